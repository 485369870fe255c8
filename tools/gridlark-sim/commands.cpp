/*
 * Runs the command that parseArgs read and writes its result to the given stream. runCommand picks
 * the branch; play, deal, bench and demo build their games through startedGame, let the bot play
 * where the command calls for it, and print a line, a picture or timings, while the two seed
 * commands print what the engine's seed function returns. The functions rely on the ranges
 * parseArgs has checked and do not test them again.
 */
#include "tools/gridlark-sim/commands.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iomanip>

#include "game/rules/bot.hpp"
#include "game/rules/level.hpp"
#include "tools/gridlark-sim/game_report.hpp"
#include "game/flow/run_seeds.hpp"

namespace gridlark::sim {

namespace {

// A started run as the game makes one: adventure prefills its level's board.
// The Daily day text stays empty; it does not take part in dealing.
Game startedGame(Mode mode, std::uint32_t seed, int level) {
    const bool adventure = mode == Mode::Adventure;
    Game game(mode, seed, adventure ? level : -1);
    // levelDef is called for adventure alone, where level is a real index; the other modes carry
    // -1, which is no level.
    game.start(adventure ? std::optional<LevelDef>(levelDef(level)) : std::nullopt);
    return game;
}

void play(const SimArgs& args, std::ostream& out) {
    Game game = startedGame(args.mode, args.seed, args.level);
    botPlay(game, args.limit);
    out << playLine(game) << '\n';
}

void deal(const SimArgs& args, std::ostream& out) {
    const Game game = startedGame(args.mode, args.seed, args.level);
    out << dealLine(game) << '\n';
}

void bench(const SimArgs& args, std::ostream& out) {
    std::int64_t scoreSum = 0;
    std::int64_t moveSum = 0;
    // Wall time gives the rates; processor time shows how much of it was ours
    // when the machine is shared.
    const auto begin = std::chrono::steady_clock::now();
    const std::clock_t cpuBegin = std::clock();
    // Seeds count up from 1, so runs with the same number of games start from the same seeds and
    // their rates can be compared.
    for (std::int64_t seed = 1; seed <= args.games; ++seed) {
        Game game = startedGame(Mode::Classic, static_cast<std::uint32_t>(seed), -1);
        const BotResult result = botPlay(game);
        scoreSum += result.score;
        moveSum += result.moves;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    // The floor keeps the rates below from dividing by zero when the clock shows no time passed;
    // the means need none, as --games is at least 1.
    const double seconds = std::max(elapsed.count(), 1e-9);
    const double cpuSeconds = static_cast<double>(std::clock() - cpuBegin) / CLOCKS_PER_SEC;
    const auto games = static_cast<double>(args.games);
    out << std::fixed << std::setprecision(1) << args.games << " classic bot games in "
        << std::setprecision(3) << seconds << " s (" << cpuSeconds
        << " s of processor time): " << std::setprecision(1) << games / seconds << " games/s, "
        << static_cast<double>(moveSum) / seconds << " moves/s, mean score " << std::setprecision(2)
        << static_cast<double>(scoreSum) / games << ", mean moves "
        << static_cast<double>(moveSum) / games << '\n';
}

void demo(const SimArgs& args, std::ostream& out) {
    Game game = startedGame(Mode::Classic, args.seed, -1);
    botPlay(game);
    out << boardPicture(game) << "score " << game.score << ", moves " << game.moves << ", lines "
        << game.lines << (game.over ? ", no piece fits" : ", move limit reached") << '\n';
}

}  // namespace

int runCommand(const SimArgs& args, std::ostream& out) {
    switch (args.command) {
        case Command::Play:
            play(args, out);
            break;
        case Command::Deal:
            deal(args, out);
            break;
        case Command::DailySeed:
            out << dailySeed(args.date) << '\n';
            break;
        case Command::AdventureSeed:
            out << adventureSeed(args.level, args.start) << '\n';
            break;
        case Command::Bench:
            bench(args, out);
            break;
        case Command::Demo:
            demo(args, out);
            break;
    }
    // Flushing first makes a write that fails late, such as on a full disk, show in the stream
    // state, so that the exit status becomes 1.
    out.flush();
    return out ? 0 : 1;
}

}  // namespace gridlark::sim
