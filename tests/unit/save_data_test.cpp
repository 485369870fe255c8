/*
 * Checks how a player's save is read from and written to storage through loadSave, writeSave and
 * saveToJson. A typical test puts raw JSON text under kSaveKey in a FakeStorage, loads it, and
 * compares the result with defaultSave() or with single fields. The writing tests compare the
 * stored text byte for byte, so field order counts as much as the values. The fake's counters show
 * whether a call tried to write. The parameterised suite at the end gives one damaged document per
 * case and builds the expected save by editing the defaults.
 */
#include "game/flow/save_data.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "platform/fake/fake_storage.hpp"

namespace gridlark {

// Failure messages show the document as it would be stored.
void PrintTo(const SaveData& save, std::ostream* os) { *os << saveToJson(save); }

namespace {

// Compared byte for byte, so adding, renaming or reordering a stored field means changing this
// literal and the longer documents spelled out in the tests below.
constexpr const char* kDefaultText =
    R"({"v":1,"best":0,"stars":{},"games":0,"lines":0,"gems":0,"theme":"classic",)"
    R"("daily":{"last":"","streak":0,"played":0,"best":0,"bestDay":""},"run":null,)"
    R"("settings":{"sound":true,"music":true}})";

// googletest builds a new fixture for each test, so storage contents and counters do not carry
// over from one test to the next.
class SaveDataTest : public ::testing::Test {
protected:
    // Stores `text` under the save key as if an earlier program run had written it.
    SaveData loadFrom(const std::string& text) {
        // put does not count as a write attempt, which is why tests that load through here can
        // still expect writeAttempts() to be 0.
        storage.put(kSaveKey, text);
        return loadSave(storage);
    }

    FakeStorage storage;
};

TEST_F(SaveDataTest, NoStoredDocumentGivesDefaults) {
    SaveData save = loadSave(storage);
    EXPECT_EQ(save, defaultSave());
    EXPECT_EQ(save.best, 0);
    EXPECT_TRUE(save.stars.empty());
    EXPECT_EQ(save.theme, "classic");
    EXPECT_TRUE(save.settings.sound);
    EXPECT_TRUE(save.settings.music);
    EXPECT_TRUE(save.run.is_null());
    EXPECT_TRUE(isLevelUnlocked(save, 0));
    EXPECT_FALSE(isLevelUnlocked(save, 1));
    // Loading must not write the defaults back; the document first appears when writeSave is
    // called.
    EXPECT_EQ(storage.writeAttempts(), 0);
}

TEST_F(SaveDataTest, DefaultDocumentIsWrittenCompactInFieldOrder) {
    writeSave(storage, defaultSave());
    EXPECT_EQ(storage.peek(kSaveKey), kDefaultText);
}

TEST_F(SaveDataTest, UnreadableTextGivesDefaultsAndIsLeftInStorage) {
    // Covers empty text, broken syntax, valid JSON whose top level is not an object, an object cut
    // short, and bytes that are not UTF-8.
    for (const std::string text :
         {"", "{not json", "[1,2,3]", "42", "null", "\"text\"", "{\"best\":5", "\xff\xfe"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(loadFrom(text), defaultSave());
        EXPECT_EQ(storage.peek(kSaveKey), text);
    }
    EXPECT_EQ(storage.writeAttempts(), 0);
}

TEST_F(SaveDataTest, FailingReadsGiveDefaults) {
    // The stored document is valid, so the defaults can come only from the refused read; otherwise
    // best would be 900.
    storage.put(kSaveKey, R"({"best":900})");
    storage.failReads(true);
    EXPECT_EQ(loadSave(storage), defaultSave());
}

TEST_F(SaveDataTest, NestedRecordsAreMergedFieldByField) {
    // The stored settings name music alone. Sound must keep its default of true, which it would
    // lose if the stored record replaced the default one whole.
    SaveData save = loadFrom(R"({"best":77,"settings":{"music":false}})");
    EXPECT_EQ(save.best, 77);
    EXPECT_TRUE(save.settings.sound);
    EXPECT_FALSE(save.settings.music);
    EXPECT_EQ(save.daily, DailyRecord{});
    EXPECT_TRUE(save.stars.empty());

    save = loadFrom(R"({"daily":{"streak":4,"last":"2024-05-01"}})");
    EXPECT_EQ(save.daily.streak, 4);
    EXPECT_EQ(save.daily.last, "2024-05-01");
    EXPECT_EQ(save.daily.played, 0);
    EXPECT_EQ(save.daily.bestDay, "");
}

TEST_F(SaveDataTest, StarsDecideTotalsAndUnlocking) {
    SaveData save = loadFrom(R"({"stars":{"0":3,"1":1}})");
    EXPECT_EQ(totalStars(save), 4);
    EXPECT_TRUE(isLevelUnlocked(save, 0));
    EXPECT_TRUE(isLevelUnlocked(save, 1));
    // Level 2 has no entry of its own; it is open because level 1 has a star. Level 3 stays shut
    // because level 2 has none.
    EXPECT_TRUE(isLevelUnlocked(save, 2));
    EXPECT_FALSE(isLevelUnlocked(save, 3));
    EXPECT_EQ(levelStars(save, 1), 1);
    // A level without an entry reads as nullopt, not as 0 stars.
    EXPECT_EQ(levelStars(save, 2), std::nullopt);
}

TEST_F(SaveDataTest, ZeroStarsDoNotOpenTheNextLevel) {
    // Level 0's two stars open level 1, but the 0 stored for level 1 does not open level 2. Key 11
    // shows the same rule across a chapter border: its one star opens level 12.
    SaveData save = loadFrom(R"({"stars":{"0":2,"1":0,"11":1}})");
    EXPECT_TRUE(isLevelUnlocked(save, 1));
    EXPECT_FALSE(isLevelUnlocked(save, 2));
    EXPECT_TRUE(isLevelUnlocked(save, 12));  // first level of the second chapter
    EXPECT_FALSE(isLevelUnlocked(save, 13));
}

TEST_F(SaveDataTest, TotalStarsSaturatesOnDamagedValues) {
    // The first value is the largest int64. Adding 5 would overflow, which is undefined for signed
    // integers, so the sum has to stop at the maximum.
    SaveData save = loadFrom(R"({"stars":{"0":9223372036854775807,"1":5}})");
    EXPECT_EQ(totalStars(save), std::numeric_limits<std::int64_t>::max());
}

TEST_F(SaveDataTest, ResetRestoresDefaultsAndDropsUnknownKeys) {
    SaveData save =
        loadFrom(R"({"best":50,"stars":{"0":3},"theme":"night","run":{"mode":"classic"},)"
                 R"("settings":{"sound":false,"x":1},"daily":{"streak":2,"y":2},"future":true})");
    // Were the load to fall back to the defaults, the reset check below would pass without proving
    // anything.
    ASSERT_NE(save, defaultSave());
    resetSave(save);
    EXPECT_EQ(save, defaultSave());
    writeSave(storage, save);
    EXPECT_EQ(storage.peek(kSaveKey), kDefaultText);
    EXPECT_EQ(loadSave(storage), defaultSave());
}

TEST_F(SaveDataTest, UnknownKeysSurviveARoundTripAfterTheKnownOnes) {
    const std::string stored =
        R"({"zeta":[1,{"b":2}],"best":10,"settings":{"haptics":"on","music":false},)"
        R"("alpha":null,"daily":{"note":"x","played":3}})";
    // Known fields come out first in their fixed order, with missing ones filled in. Unknown keys
    // follow in stored order at each level: zeta before alpha, note after bestDay, haptics after
    // music.
    writeSave(storage, loadFrom(stored));
    EXPECT_EQ(storage.peek(kSaveKey),
              R"({"v":1,"best":10,"stars":{},"games":0,"lines":0,"gems":0,"theme":"classic",)"
              R"("daily":{"last":"","streak":0,"played":3,"best":0,"bestDay":"","note":"x"},)"
              R"("run":null,"settings":{"sound":true,"music":false,"haptics":"on"},)"
              R"("zeta":[1,{"b":2}],"alpha":null})");
}

// The stored runs of other modes sit after the known fields, only while there are any; a
// damaged entry is dropped.
TEST_F(SaveDataTest, RunsSetAsideAreWrittenOnlyWhenThereAreAny) {
    const std::string stored =
        R"({"run":{"mode":"daily","score":4},"runs":{"classic":{"mode":"classic","score":9},)"
        R"("adventure":7},"zeta":1})";
    // The 7 under adventure is the damaged entry, which leaves one run. The unknown key zeta shows
    // that runs are written before unknown keys.
    SaveData save = loadFrom(stored);
    ASSERT_EQ(save.runs.size(), 1u);
    EXPECT_EQ(save.runs["classic"]["score"], 9);
    writeSave(storage, save);
    EXPECT_EQ(storage.peek(kSaveKey),
              R"({"v":1,"best":0,"stars":{},"games":0,"lines":0,"gems":0,"theme":"classic",)"
              R"("daily":{"last":"","streak":0,"played":0,"best":0,"bestDay":""},)"
              R"("run":{"mode":"daily","score":4},"settings":{"sound":true,"music":true},)"
              R"("runs":{"classic":{"mode":"classic","score":9}},"zeta":1})");
    save.runs = nlohmann::ordered_json::object();
    writeSave(storage, save);
    EXPECT_EQ(storage.peek(kSaveKey)->find("runs"), std::string::npos);
    // A list in place of the runs object reads as no runs at all.
    EXPECT_TRUE(loadFrom(R"({"runs":[1,2]})").runs.empty());
}

TEST_F(SaveDataTest, WrittenDocumentLoadsBackEqual) {
    SaveData save = defaultSave();
    save.best = 1234;
    // Key 5 goes in before key 0 so that the last check can tell insertion order from sorted
    // order.
    save.stars["5"] = 2;
    save.stars["0"] = 3;
    save.games = 9;
    save.lines = 40;
    save.gems = 7;
    save.theme = "ocean";
    save.daily = {"2024-02-29", 3, 10, 800, "2024-02-29", nlohmann::ordered_json::object()};
    save.run = {{"mode", "daily"}, {"score", 12}};
    save.settings.sound = false;
    save.extra["later"] = "kept";
    writeSave(storage, save);
    SaveData loaded = loadSave(storage);
    EXPECT_EQ(loaded, save);
    EXPECT_EQ(loaded.stars.begin()->first, "5");  // stored order, not sorted
}

TEST_F(SaveDataTest, RefusedWritesAreSwallowedAndTheNextWriteStoresEverything) {
    SaveData save = defaultSave();
    save.best = 10;
    writeSave(storage, save);
    storage.failWrites(true);
    save.best = 20;
    save.lines = 5;
    writeSave(storage, save);
    // Both calls reached storage, and the refused one returned normally instead of throwing.
    EXPECT_EQ(storage.writeAttempts(), 2);
    EXPECT_EQ(loadSave(storage).best, 10);  // storage still holds the older document
    EXPECT_EQ(save.best, 20);               // memory keeps going

    storage.failWrites(false);
    save.games = 1;
    writeSave(storage, save);
    // writes() counts accepted writes: three attempts less the refused second one.
    EXPECT_EQ(storage.writes(), 2);
    EXPECT_EQ(storage.lastValue(), saveToJson(save));
    EXPECT_EQ(loadSave(storage), save);
}

TEST_F(SaveDataTest, KnownKeysInExtraNeverDuplicateAField) {
    SaveData save = defaultSave();
    // Written as they stand, these would give best and sound twice in the JSON. The real field
    // wins and the extra entry is left out, at the top level and inside settings.
    save.extra["best"] = "shadow";
    save.settings.extra["sound"] = 0;
    EXPECT_EQ(saveToJson(save), kDefaultText);
}

// A stored document whose fields are damaged: each bad field reads as its
// default while its neighbours keep their stored values.
struct DamagedCase {
    // Becomes part of the googletest test name, so it must be unique and hold letters and digits
    // only.
    const char* name;
    const char* stored;
    std::function<void(SaveData&)> expect;  // applied to the defaults
};

// googletest finds this by argument-dependent lookup and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedFieldTest : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedFieldTest, DegradesFieldByField) {
    FakeStorage storage;
    storage.put(kSaveKey, GetParam().stored);
    SaveData expected = defaultSave();
    // Whatever the case's edit leaves alone must read as its default.
    GetParam().expect(expected);
    EXPECT_EQ(loadSave(storage), expected);
    EXPECT_EQ(storage.writeAttempts(), 0);
}

// A float with a whole value counts, so 12.0 gives 12, while 12.5 falls back to 0.
// 18446744073709551615 and 1e300 do not fit an int64 and give 0 too. Negative numbers pass
// unchanged. Bad star entries are dropped one by one. run is not checked on loading: even a plain
// 5 is kept.
const DamagedCase kDamagedCases[] = {
    {"BestAsText", R"({"best":"12","games":3})", [](SaveData& s) { s.games = 3; }},
    {"BestAsBoolean", R"({"best":true})", [](SaveData&) {}},
    {"BestAsIntegralFloat", R"({"best":12.0})", [](SaveData& s) { s.best = 12; }},
    {"BestAsFraction", R"({"best":12.5})", [](SaveData&) {}},
    {"BestBeyond64Bits", R"({"best":18446744073709551615})", [](SaveData&) {}},
    {"BestHugeFloat", R"({"best":1e300})", [](SaveData&) {}},
    {"NegativeKeptAsStored", R"({"lines":-4})", [](SaveData& s) { s.lines = -4; }},
    {"VersionAsText", R"({"v":"two","gems":2})", [](SaveData& s) { s.gems = 2; }},
    {"ThemeAsNumber", R"({"theme":5})", [](SaveData&) {}},
    {"StarsAsList", R"({"stars":[3,3],"best":1})", [](SaveData& s) { s.best = 1; }},
    {"StarsWithBadEntries", R"({"stars":{"4":"x","0":3,"1":null,"7":[1],"2":2}})",
     [](SaveData& s) {
         s.stars["0"] = 3;
         s.stars["2"] = 2;
     }},
    {"SettingsNull", R"({"settings":null})", [](SaveData&) {}},
    {"SoundAsNumber", R"({"settings":{"sound":0,"music":false}})",
     [](SaveData& s) { s.settings.music = false; }},
    {"DailyAsText", R"({"daily":"yesterday"})", [](SaveData&) {}},
    {"DailyFieldsOfWrongType", R"({"daily":{"streak":"3","last":7,"played":4,"bestDay":null}})",
     [](SaveData& s) { s.daily.played = 4; }},
    {"RunTakenAsStored", R"({"run":{"mode":"bogus","cells":3}})",
     [](SaveData& s) { s.run = nlohmann::ordered_json::parse(R"({"mode":"bogus","cells":3})"); }},
    {"RunOfWrongTypeTakenAsStored", R"({"run":5})", [](SaveData& s) { s.run = 5; }},
};

// A case shows up as SaveData/DamagedFieldTest.DegradesFieldByField/BestAsText, which also works
// as a filter to run it alone.
INSTANTIATE_TEST_SUITE_P(SaveData, DamagedFieldTest, ::testing::ValuesIn(kDamagedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gridlark
