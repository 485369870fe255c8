/*
 * Tests the gridlark-sim tool from its parts up to the finished program: argument parsing, decimal
 * texts, seed derivation, output lines and the executable itself. Parsing is driven by tables that
 * pair each accepted word list with the full SimArgs it must give, and each refused one with a
 * piece of its message. The report tests set fields on a Game or start one from a seed, then
 * compare the text. The last group goes through runSim(), which uses a shell and so needs a POSIX
 * system and a built program at GRIDLARK_SIM_EXE. Some numbers appear both there and in the
 * earlier tests, so the two levels must agree.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "game/rules/rng.hpp"
#include "tools/gridlark-sim/args.hpp"
#include "tools/gridlark-sim/game_report.hpp"
#include "tools/gridlark-sim/integer_text.hpp"
#include "game/flow/run_seeds.hpp"

namespace gridlark::sim {
namespace {

// Takes a vector so that a test can hand over its table row directly; the views point at string
// literals, which outlive the call.
ParseOutcome parse(std::vector<std::string_view> words) { return parseArgs(words); }

// ---- Argument parsing --------------------------------------------------------

struct GoodCase {
    std::vector<std::string_view> words;
    SimArgs expected;
};

// Leaves limit, games, start and date at the defaults of SimArgs, so a case that does not set them
// also checks those defaults.
SimArgs make(Command command, Mode mode, std::uint32_t seed, int level) {
    SimArgs a;
    a.command = command;
    a.mode = mode;
    a.seed = seed;
    a.level = level;
    return a;
}

std::vector<GoodCase> goodCases() {
    std::vector<GoodCase> cases;
    cases.push_back(
        {{"play", "--mode", "classic", "--seed", "1"}, make(Command::Play, Mode::Classic, 1, -1)});
    // Any order; negative and over-long seeds reduce modulo 2^32.
    SimArgs daily = make(Command::Play, Mode::Daily, 4294967295u, -1);
    // Zero is a valid limit and must stay distinct from the default, which the cases without
    // --limit expect.
    daily.limit = 0;
    cases.push_back({{"play", "--limit", "0", "--seed", "-1", "--mode", "daily"}, daily});
    // This seed is larger than 2^64, so it cannot be read into a 64-bit integer first and reduced
    // afterwards; the remainder has to be built up from the digits.
    cases.push_back(
        {{"play", "--level", "59", "--seed", "98765432109876543210", "--mode", "adventure"},
         make(Command::Play, Mode::Adventure, 3844505322u, 59)});
    // Classic and daily run without a level whatever --level says.
    cases.push_back({{"deal", "--mode", "classic", "--seed", "+5", "--level", "7"},
                     make(Command::Deal, Mode::Classic, 5, -1)});
    // 4294967296 is exactly 2^32, so the seed becomes 0. A level of -1 is accepted here, though
    // the refused cases show that adventure mode rejects it.
    cases.push_back({{"deal", "--mode", "daily", "--seed", "4294967296", "--level", "-1"},
                     make(Command::Deal, Mode::Daily, 0, -1)});
    SimArgs huge = make(Command::Play, Mode::Classic, 2, -1);
    // A limit saturates where a seed wraps: twenty nines exceed 2^63 - 1 and become that maximum,
    // not a remainder.
    huge.limit = std::numeric_limits<std::int64_t>::max();
    cases.push_back(
        {{"play", "--mode", "classic", "--seed", "2", "--limit", "99999999999999999999"}, huge});
    // Commands that take no mode or seed still expect Classic and 1, the values SimArgs must hold
    // when nothing sets them.
    SimArgs date = make(Command::DailySeed, Mode::Classic, 1, -1);
    date.date = "2025-03-09";
    cases.push_back({{"daily-seed", "2025-03-09"}, date});
    SimArgs start = make(Command::AdventureSeed, Mode::Classic, 1, 2);
    start.start = 1;  // 2^32 + 1 wraps
    cases.push_back({{"adventure-seed", "--start", "4294967297", "--level", "2"}, start});
    cases.push_back({{"bench"}, make(Command::Bench, Mode::Classic, 1, -1)});
    SimArgs games = make(Command::Bench, Mode::Classic, 1, -1);
    games.games = 2000;
    cases.push_back({{"bench", "--games", "2000"}, games});
    cases.push_back({{"demo"}, make(Command::Demo, Mode::Classic, 1, -1)});
    cases.push_back(
        {{"demo", "--seed", "-3"}, make(Command::Demo, Mode::Classic, 4294967293u, -1)});
    return cases;
}

std::string joined(const std::vector<std::string_view>& words) {
    std::string out;
    for (std::string_view w : words) (out += w) += ' ';
    return out;
}

TEST(SimArgs, GoodArgumentListsParse) {
    for (const GoodCase& c : goodCases()) {
        SCOPED_TRACE(joined(c.words));
        const ParseOutcome out = parse(c.words);
        // Stops the whole test at the first refused list, because reading an empty optional on the
        // next line would be undefined. The trace names the list that failed.
        ASSERT_TRUE(out.args.has_value()) << out.error;
        const SimArgs& a = *out.args;
        EXPECT_EQ(a.command, c.expected.command);
        EXPECT_EQ(a.mode, c.expected.mode);
        EXPECT_EQ(a.seed, c.expected.seed);
        EXPECT_EQ(a.level, c.expected.level);
        EXPECT_EQ(a.limit, c.expected.limit);
        EXPECT_EQ(a.games, c.expected.games);
        EXPECT_EQ(a.start, c.expected.start);
        EXPECT_EQ(a.date, c.expected.date);
    }
}

struct BadCase {
    std::vector<std::string_view> words;
    std::string_view reason;  // part of the message
};

TEST(SimArgs, BadArgumentListsAreRefusedWithAReason) {
    // Where the reason is just an option's name, the row pins which option gets the blame and
    // leaves the wording free. A level is range-checked even for classic, which then ignores it:
    // 60 is refused while 7 passes in the accepted cases.
    const std::vector<BadCase> cases = {
        {{}, "missing command"},
        {{"fly"}, "unknown command"},
        {{"--mode", "classic"}, "unknown command"},
        {{"play", "--seed", "1"}, "missing --mode"},
        {{"play", "--mode", "classic"}, "missing --seed"},
        {{"play", "--mode", "arcade", "--seed", "1"}, "unknown mode"},
        {{"play", "--mode", "classic", "--seed"}, "needs a value"},
        {{"play", "--mode", "classic", "--seed", ""}, "--seed"},
        {{"play", "--mode", "classic", "--seed", "1.5"}, "--seed"},
        {{"play", "--mode", "classic", "--seed", "0x10"}, "--seed"},
        {{"play", "--mode", "classic", "--seed", " 1"}, "--seed"},
        {{"play", "--mode", "classic", "--seed", "-"}, "--seed"},
        {{"play", "--mode", "adventure", "--seed", "1"}, "missing --level"},
        {{"play", "--mode", "adventure", "--seed", "1", "--level", "60"}, "--level"},
        {{"play", "--mode", "adventure", "--seed", "1", "--level", "-1"}, "--level"},
        {{"play", "--mode", "classic", "--seed", "1", "--level", "60"}, "--level"},
        {{"play", "--mode", "classic", "--seed", "1", "--level", "x"}, "--level"},
        {{"play", "--mode", "classic", "--seed", "1", "--limit", "-1"}, "--limit"},
        {{"play", "--mode", "classic", "--seed", "1", "--limit", "ten"}, "--limit"},
        {{"play", "--mode", "classic", "--seed", "1", "--games", "3"}, "unknown option --games"},
        {{"play", "--mode", "classic", "--seed", "1", "--seed", "2"}, "given twice"},
        {{"play", "--mode", "classic", "--seed", "1", "extra"}, "unexpected argument"},
        {{"deal", "--mode", "classic", "--seed", "1", "--limit", "3"}, "unknown option --limit"},
        {{"daily-seed"}, "missing date"},
        {{"daily-seed", "2025-03-09", "2025-03-10"}, "unexpected argument"},
        {{"daily-seed", "--date", "2025-03-09"}, "unknown option"},
        {{"adventure-seed", "--level", "0"}, "missing --start"},
        {{"adventure-seed", "--start", "1"}, "missing --level"},
        {{"adventure-seed", "--level", "0", "--start", "0"}, "--start"},
        {{"adventure-seed", "--level", "0", "--start", "-1"}, "--start"},
        {{"adventure-seed", "--level", "60", "--start", "1"}, "--level"},
        {{"bench", "--games", "0"}, "--games"},
        {{"bench", "--games", "-3"}, "--games"},
        {{"demo", "--seed", "abc"}, "--seed"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(joined(c.words));
        const ParseOutcome out = parse(c.words);
        EXPECT_FALSE(out.args.has_value());
        EXPECT_NE(out.error.find(c.reason), std::string::npos) << out.error;
    }
}

TEST(SimArgs, DateKeysNeedDigitsAndPlausibleMonthAndDay) {
    // The check covers the layout and the ranges 1 to 12 and 1 to 31, not the calendar, so
    // 2025-02-31 passes.
    for (std::string_view good : {"2025-03-09", "0000-01-01", "9999-12-31", "2025-02-31"}) {
        EXPECT_TRUE(isDateKey(good)) << good;
    }
    for (std::string_view bad :
         {"2025-3-09", "2025-00-10", "2025-13-01", "2025-12-00", "2025-12-32", "2025/03/09",
          "20a5-03-09", "2025-03-09x", "", "-2025-03-09"}) {
        EXPECT_FALSE(isDateKey(bad)) << bad;
    }
}

// ---- Integer texts -----------------------------------------------------------

TEST(IntegerText, SplitsSignedDecimalsOnly) {
    // One optional sign followed by at least one digit is the whole grammar; spaces, exponents,
    // separators and a second sign are refused.
    for (std::string_view bad : {"", "-", "+", " 1", "1 ", "1e3", "--1", "+-1", "1_000"}) {
        EXPECT_FALSE(splitInteger(bad).has_value()) << '"' << bad << '"';
    }
    const auto split = splitInteger("-0042");
    ASSERT_TRUE(split.has_value());
    EXPECT_TRUE(split->negative);
    // Leading zeros are kept in the digits, so code that judges size by length has to allow for
    // them.
    EXPECT_EQ(split->digits, "0042");
    // The sign and the number of zeros do not matter to isZero(), which is why "-000" counts as
    // zero.
    EXPECT_TRUE(splitInteger("-000")->isZero());
    EXPECT_FALSE(splitInteger("100")->isZero());
}

TEST(IntegerText, ClampsToThe64BitRange) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::string_view text;
        std::int64_t value;
    };
    // The negative side reaches one further than the positive one: 9223372036854775808 is clamped
    // to the maximum, while the same digits with a minus sign are exactly the minimum.
    for (const Case& c : {Case{"0", 0}, Case{"-0", 0}, Case{"00042", 42}, Case{"-17", -17},
                          Case{"9223372036854775807", kMax}, Case{"9223372036854775808", kMax},
                          Case{"123456789012345678901234567890", kMax},
                          Case{"-9223372036854775808", kMin}, Case{"-9223372036854775809", kMin}}) {
        EXPECT_EQ(toInt64Clamped(*splitInteger(c.text)), c.value) << c.text;
    }
}

// ---- Seeds -------------------------------------------------------------------

TEST(SimSeeds, DailySeedHashesThePrefixedDate) {
    // The first check ties the seed to hashText(), and the literal values below catch a change to
    // the hash itself, which would alter both sides of this line alike.
    EXPECT_EQ(dailySeed("2025-03-09"), hashText(std::string_view{"gridlark-daily-2025-03-09"}));
    EXPECT_EQ(dailySeed("2025-03-09"), 1366373573u);  // published 32-bit FNV-1a of that text
    EXPECT_EQ(dailySeed("2025-03-10"), 3195281139u);
}

// With level 0 and start 1 the sum is 31007 + 104729 = 135736. For start 41013 the product is
// 4295250477, which is 283181 past 2^32, so the seed comes out as 314188.
TEST(SimSeeds, AdventureSeedCountsStartsAndWraps) {
    EXPECT_EQ(adventureSeed(0, 1), 1000u * 31 + 7 + 1 * 104729);
    EXPECT_EQ(adventureSeed(0, 2), 1000u * 31 + 7 + 2 * 104729);
    // Level 59's seed is 1000 + 59 * 7919.
    EXPECT_EQ(adventureSeed(59, 1), (1000u + 59 * 7919) * 31 + 7 + 104729);
    // Only the count modulo 2^32 matters.
    EXPECT_EQ(adventureSeed(0, (std::int64_t{1} << 32) + 1), adventureSeed(0, 1));
    EXPECT_EQ(adventureSeed(0, (std::int64_t{1} << 40) + 3), adventureSeed(0, 3));
    // 41013 * 104729 passes 2^32: the product wraps.
    EXPECT_EQ(adventureSeed(0, 41013),
              static_cast<std::uint32_t>((31007ull + 41013ull * 104729ull) % 4294967296ull));
}

// ---- Output lines ------------------------------------------------------------

TEST(GameReport, PlayLineListsTheCountersInOrder) {
    // The counters are written straight into the game and no move is played, so the line is tested
    // apart from the rules. A classic game has no gems left either, yet must not report a win.
    Game classic(Mode::Classic, 1);
    classic.score = 1234;
    classic.moves = 56;
    classic.lines = 7;
    classic.over = true;
    EXPECT_EQ(playLine(classic),
              R"({"score":1234,"moves":56,"lines":7,"won":false,"over":true,"gemsLeft":0})");

    Game adventure(Mode::Adventure, 1, 0);
    adventure.gemsLeft = 0;  // no gem left: won
    EXPECT_EQ(playLine(adventure),
              R"({"score":0,"moves":0,"lines":0,"won":true,"over":false,"gemsLeft":0})");
    // Printing the same game again after the count rises from 0 to 3 turns won back to false, so
    // the flag has to follow gemsLeft.
    adventure.gemsLeft = 3;
    EXPECT_NE(playLine(adventure).find(R"("won":false,"over":false,"gemsLeft":3})"),
              std::string::npos);
}

TEST(GameReport, DealLineOfAFreshClassicRun) {
    Game game(Mode::Classic, 1);
    // The rng value pins how many draws the deal took: one draw more or fewer would show there
    // even if the tray came out the same.
    game.start();
    // Six draws from seed 1: 1 + 6 * 0x6D2B79F5 modulo 2^32.
    EXPECT_EQ(dealLine(game), R"({"tray":[[12,8],[0,8],[9,3]],"cells":")" + std::string(64, '0') +
                                  R"(","gems":[],"rng":2399460287})");
}

TEST(GameReport, DealLineShowsPrefilledCellsAndGemsInIndexOrder) {
    Game game(Mode::Adventure, 1, 0);
    game.start(levelDef(0));
    // Cells are a flat string of 64 digits with '0' for empty. The indices 0 and 7 reappear in the
    // gems list, which must be in ascending order.
    std::string cells(64, '0');
    cells[0] = cells[7] = '4';
    cells[49] = cells[54] = '6';
    const std::string line = dealLine(game);
    // The search text ends at the rng key and starts at cells, so the tray and the generator state
    // are left open here.
    EXPECT_NE(line.find(R"("cells":")" + cells + R"(","gems":[0,7],"rng":)"), std::string::npos)
        << line;
}

TEST(GameReport, EmptyTraySlotsAreNull) {
    // Seed 0 shows up as state 1, which is why seeds 0 and 1 deal the same tray in the
    // executable's tests.
    Game game(Mode::Daily, 0);  // never started: nothing dealt, state 1
    EXPECT_EQ(dealLine(game), R"({"tray":[null,null,null],"cells":")" + std::string(64, '0') +
                                  R"(","gems":[],"rng":1})");
}

TEST(GameReport, BoardPictureIsRowByRow) {
    Game game(Mode::Classic, 1);
    // The first argument of at() is the column and the second the row: (7,0) ends the top line and
    // (1,7) is second in the bottom one. Empty cells print as '.' here but as '0' in dealLine().
    game.at(0, 0).c = 3;
    game.at(7, 0).c = 1;
    game.at(1, 7).c = 8;
    EXPECT_EQ(boardPicture(game),
              "3......1\n"
              "........\n"
              "........\n"
              "........\n"
              "........\n"
              "........\n"
              "........\n"
              ".8......\n");
}

// ---- The built executable ----------------------------------------------------

struct RunOutput {
    // Stays -1 when the shell could not be started, and is set to -1 when the process ended
    // without a normal exit, so it cannot be mistaken for an exit code.
    int status = -1;
    std::string out;
};

// Runs gridlark-sim with `args` (shell words); `redirect` picks the stream read.
RunOutput runSim(const std::string& args, const char* redirect = "2>/dev/null") {
    // The quotes keep a path with spaces in one piece, while args stays bare so that the shell
    // splits it into words.
    const std::string command = std::string("'") + GRIDLARK_SIM_EXE + "' " + args + ' ' + redirect;
    RunOutput result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    // The output is read to its end before pclose(), so the program cannot block on a full pipe
    // while it is being waited for.
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    // pclose() returns a wait status, not the exit code, so the code has to be taken out with the
    // wait macros.
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(SimCli, BadArgumentsExitWith2AndPrintOnlyUsage) {
    for (const char* args :
         {"", "fly", "play --mode classic", "play --mode adventure --seed 1 --level 60",
          "play --mode classic --seed 1 --limit -1", "deal --mode classic --seed 1x",
          "daily-seed 2025-13-01", "adventure-seed --level 0 --start 0", "bench --games 0",
          "play --mode classic --seed 1 --bogus 2", "play --mode classic --seed"}) {
        SCOPED_TRACE(args);
        const RunOutput out = runSim(args);
        EXPECT_EQ(out.status, 2);
        EXPECT_EQ(out.out, "");
        // The order of the redirections matters: stderr is first joined to the pipe, then stdout
        // alone is discarded. The other way round both would go to /dev/null and nothing could be
        // read.
        const RunOutput err = runSim(args, "2>&1 >/dev/null");
        EXPECT_NE(err.out.find("usage:"), std::string::npos) << err.out;
    }
}

TEST(SimCli, PrintsOneExactLinePerCommand) {
    struct Case {
        const char* args;
        std::string line;
    };
    // Limit 0 keeps the bot from moving, so the play lines show the untouched start. Level 0
    // starts with two gems, matching the two indices in the dealLine() test. The adventure seed is
    // 31007 + 2 * 104729 = 240465.
    const std::vector<Case> cases = {
        {"deal --mode classic --seed 1", R"({"tray":[[12,8],[0,8],[9,3]],"cells":")" +
                                             std::string(64, '0') +
                                             R"(","gems":[],"rng":2399460287})"},
        // Seed 2^32 reduces to 0, which deals as seed 1.
        {"deal --seed 4294967296 --mode daily", R"({"tray":[[12,8],[0,8],[9,3]],"cells":")" +
                                                    std::string(64, '0') +
                                                    R"(","gems":[],"rng":2399460287})"},
        {"play --mode classic --seed 1 --limit 0",
         R"({"score":0,"moves":0,"lines":0,"won":false,"over":false,"gemsLeft":0})"},
        {"play --mode adventure --level 0 --seed 1 --limit 0",
         R"({"score":0,"moves":0,"lines":0,"won":false,"over":false,"gemsLeft":2})"},
        {"daily-seed 2025-03-09", "1366373573"},
        {"adventure-seed --level 0 --start 2", "240465"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunOutput out = runSim(c.args);
        EXPECT_EQ(out.status, 0);
        // Comparing the whole output with one newline added also rules out extra lines before or
        // after.
        EXPECT_EQ(out.out, c.line + '\n');
    }
}

TEST(SimCli, BotPlayIsRepeatableForASeed) {
    const RunOutput first = runSim("play --mode daily --seed 20250309");
    // Without this stop, two failed runs would both give empty output and count as equal below.
    ASSERT_EQ(first.status, 0);
    // The options are swapped on purpose, so the result must depend on their values and not on
    // their order.
    EXPECT_EQ(runSim("play --seed 20250309 --mode daily").out, first.out);
    // The bot made moves and the daily run is never won.
    EXPECT_EQ(first.out.find(R"("moves":0,)"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find(R"("won":false,)"), std::string::npos) << first.out;
}

}  // namespace
}  // namespace gridlark::sim
