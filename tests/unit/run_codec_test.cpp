/*
 * Checks how a saved run is written to JSON and read back. Real games supply the snapshots, which
 * must survive the trip unchanged and let a game continue from the same state. The refusal tests
 * then damage a valid adventure run in one way per case and expect the reader to return nothing
 * rather than a partly filled run.
 */
#include "game/flow/run_codec.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/rules/level.hpp"

namespace gridlark {
namespace {

using Json = nlohmann::ordered_json;

// An adventure run a few moves in: gems on the board and an emptied tray slot.
RunSnapshot playedAdventureRun() {
    Game game(Mode::Adventure, 4242u, 7);
    game.start(levelDef(7));
    const Shape& shape = *game.tray[0]->shape;
    // Tries positions row by row, with i % kBoardSize as the column and i / kBoardSize as the row.
    // It stops after the first fit, so just one piece is placed and only tray slot 0 is used.
    for (int i = 0; i < kCells; ++i) {
        if (game.fits(shape, i % kBoardSize, i / kBoardSize)) {
            game.place(0, i % kBoardSize, i / kBoardSize);
            break;
        }
    }
    return game.snapshot();
}

RunSnapshot startedClassicRun() {
    Game game(Mode::Classic, 99u);
    game.start();
    return game.snapshot();
}

TEST(RunCodecTest, WritesKeysInStoredOrder) {
    RunSnapshot snap = startedClassicRun();
    Json json = runToJson(snap);
    // The JSON type is the ordered one, which keeps insertion order; the plain nlohmann type would
    // sort the keys and hide the order being tested.
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "mode", "level", "day", "cells", "tray", "score",
                                              "streak", "moves", "gems", "rng"}));
    EXPECT_EQ(json["cells"].size(), 64u);
    EXPECT_EQ(json["cells"][0].dump(), R"({"c":0,"gem":false})");
    EXPECT_EQ(json["mode"], "classic");
    // A run without an adventure level stores -1, the value the reader refuses when the mode is
    // adventure.
    EXPECT_EQ(json["level"], -1);
    EXPECT_EQ(json["rng"], snap.rng);
}

TEST(RunCodecTest, RealSnapshotsSurviveARoundTripThroughText) {
    for (const RunSnapshot& snap : {startedClassicRun(), playedAdventureRun()}) {
        SCOPED_TRACE(snap.mode);
        std::string text = runToJson(snap).dump();
        // Goes through text rather than the JSON object, so numbers are parsed afresh as they
        // would be from a stored file.
        std::optional<RunSnapshot> back = runFromJson(Json::parse(text));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, snap);
    }
}

TEST(RunCodecTest, AdventureRoundTripKeepsGemsAndEmptySlots) {
    RunSnapshot snap = playedAdventureRun();
    // These two checks guard the fixture: without gems and an empty slot the comparison below
    // would prove nothing about them.
    ASSERT_GT(snap.gems, 0);
    ASSERT_FALSE(snap.tray[0].has_value());
    Json json = runToJson(snap);
    EXPECT_TRUE(json["tray"][0].is_null());
    EXPECT_EQ(runFromJson(json), snap);
}

TEST(RunCodecTest, RestoredRunContinuesTheSameGame) {
    Game original(Mode::Daily, 2024u, -1, "2024-06-01");
    original.start();
    std::optional<RunSnapshot> snap =
        runFromJson(Json::parse(runToJson(original.snapshot()).dump()));
    ASSERT_TRUE(snap.has_value());
    // The seed differs from the original's 2024, so equal generator states below can only come
    // from restore.
    Game resumed(Mode::Daily, 1u, -1, "2024-06-01");
    ASSERT_TRUE(resumed.restore(*snap));
    EXPECT_EQ(resumed.cells, original.cells);
    EXPECT_EQ(resumed.tray, original.tray);
    EXPECT_EQ(resumed.rng.state(), original.rng.state());
    EXPECT_EQ(snap->day, "2024-06-01");
}

// Stored values that are odd but still restorable.
TEST(RunCodecTest, AcceptsTheEdgesOfTheFormat) {
    Json json = runToJson(startedClassicRun());
    // A missing version is read as 1, as checked below.
    json.erase("v");
    // The largest counter accepted, 2^53 - 1. The snapshot keeps it whole, though it is wider than
    // the generator's 32-bit state.
    json["rng"] = kMaxStoredCounter;
    json["score"] = 0;
    // A floating-point number is accepted when it has no fraction; 1.5 is refused in the cases
    // below.
    json["moves"] = 3.0;
    json["extra"] = "ignored";
    std::optional<RunSnapshot> snap = runFromJson(json);
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->v, 1);
    EXPECT_EQ(snap->rng, 9007199254740991u);
    EXPECT_EQ(snap->moves, 3);

    // The version's content is not checked, so even text there does not stop a restore.
    json["v"] = "anything";
    json["mode"] = "adventure";
    // 59 is the last adventure level accepted; 60 is among the refused cases.
    json["level"] = 59;
    EXPECT_TRUE(runFromJson(json).has_value());
}

struct RefusedCase {
    const char* name;
    // Edits a valid run in place, and may replace the whole document.
    std::function<void(Json&)> damage;
};

// GoogleTest finds this by argument type and prints the case name on failure, instead of the raw
// bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedRunTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedRunTest, IsRefused) {
    Json json = runToJson(playedAdventureRun());
    // The untouched run must be accepted first, so that the refusal below is due to the damage
    // alone.
    ASSERT_TRUE(runFromJson(json).has_value());
    GetParam().damage(json);
    EXPECT_EQ(runFromJson(json), std::nullopt) << json.dump();
}

// Index of a filled cell and of an empty one on the board of playedAdventureRun.
int cellWhere(const Json& json, bool filled) {
    // Colour 0 marks an empty cell, so the first index whose colour being non-zero matches the
    // request is returned.
    for (int i = 0; i < kCells; ++i) {
        if ((json["cells"][i]["c"] != 0) == filled) return i;
    }
    return 0;
}

// Many cases sit just past a limit: 63 and 65 cells around 64, tray sizes 2 and 4 around 3, and a
// generator state of 2^53, one above the largest accepted. Tray colour 0 is refused although a
// cell may hold it, because there it means empty.
const RefusedCase kRefusedCases[] = {
    {"NotAnObject", [](Json& j) { j = Json::parse("[1,2]"); }},
    {"Null", [](Json& j) { j = nullptr; }},
    {"UnknownMode", [](Json& j) { j["mode"] = "arcade"; }},
    {"ModeMissing", [](Json& j) { j.erase("mode"); }},
    {"ModeNotText", [](Json& j) { j["mode"] = 1; }},
    {"LevelText", [](Json& j) { j["level"] = "7"; }},
    {"LevelFraction", [](Json& j) { j["level"] = 7.5; }},
    {"AdventureLevelNegative", [](Json& j) { j["level"] = -1; }},
    {"AdventureLevel60", [](Json& j) { j["level"] = 60; }},
    {"ClassicLevelBeyondInt",
     [](Json& j) {
         // The mode changes first so that the adventure level limit does not apply. 2^40 is then
         // refused for not fitting a 32-bit int.
         j["mode"] = "classic";
         j["level"] = 1LL << 40;
     }},
    {"DayNotText", [](Json& j) { j["day"] = nullptr; }},
    {"DayMissing", [](Json& j) { j.erase("day"); }},
    {"CellsMissing", [](Json& j) { j.erase("cells"); }},
    {"CellsNotArray", [](Json& j) { j["cells"] = Json::object(); }},
    {"Only63Cells", [](Json& j) { j["cells"].erase(63); }},
    {"65Cells", [](Json& j) { j["cells"].push_back(j["cells"][0]); }},
    {"CellNotObject", [](Json& j) { j["cells"][5] = 0; }},
    {"CellColour9", [](Json& j) { j["cells"][5]["c"] = 9; }},
    {"CellColourNegative", [](Json& j) { j["cells"][5]["c"] = -1; }},
    {"CellColourText", [](Json& j) { j["cells"][5]["c"] = "1"; }},
    {"CellGemMissing", [](Json& j) { j["cells"][5].erase("gem"); }},
    {"CellGemNumber", [](Json& j) { j["cells"][5]["gem"] = 1; }},
    {"GemOnEmptyCell", [](Json& j) { j["cells"][cellWhere(j, false)]["gem"] = true; }},
    {"TrayMissing", [](Json& j) { j.erase("tray"); }},
    {"TrayOf2", [](Json& j) { j["tray"].erase(2); }},
    {"TrayOf4", [](Json& j) { j["tray"].push_back(nullptr); }},
    {"TrayEntryNumber", [](Json& j) { j["tray"][1] = 3; }},
    {"TrayEntryOf3", [](Json& j) { j["tray"][1] = Json::parse("[1,2,3]"); }},
    {"ShapeId37", [](Json& j) { j["tray"][1] = Json::parse("[37,2]"); }},
    {"ShapeIdNegative", [](Json& j) { j["tray"][1] = Json::parse("[-1,2]"); }},
    {"ShapeIdText", [](Json& j) { j["tray"][1] = Json::parse("[\"3\",2]"); }},
    {"Colour0", [](Json& j) { j["tray"][1] = Json::parse("[3,0]"); }},
    {"Colour9", [](Json& j) { j["tray"][1] = Json::parse("[3,9]"); }},
    {"ScoreNegative", [](Json& j) { j["score"] = -1; }},
    {"ScoreMissing", [](Json& j) { j.erase("score"); }},
    {"StreakText", [](Json& j) { j["streak"] = "2"; }},
    {"MovesFraction", [](Json& j) { j["moves"] = 1.5; }},
    {"GemsNull", [](Json& j) { j["gems"] = nullptr; }},
    {"Rng2To53", [](Json& j) { j["rng"] = 9007199254740992ULL; }},
    {"RngNegative", [](Json& j) { j["rng"] = -5; }},
    {"RngMissing", [](Json& j) { j.erase("rng"); }},
};

// The case name becomes the end of the test name, as in RunCodec/RefusedRunTest.IsRefused/TrayOf2.
// GoogleTest needs such names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(RunCodec, RefusedRunTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gridlark
