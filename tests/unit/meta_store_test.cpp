// The meta store (loading damaged documents, purse, looks, daily gift, season
// records and claims) and the season reward track.

#include "meta/meta_store.hpp"
#include "common/sync_limits.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/calendar.hpp"
#include "meta/reward_track.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_storage.hpp"

namespace gridlark {
namespace {

// Stands for the point where 64-bit counters stop, and in one row for a stored daily step that is
// far outside the cycle.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// The key a store opened as "gridlark" reads and writes. The fixture seeds and reads storage under
// it directly, so if the store used another key, the seeded documents would go unseen and the
// tests would find defaults.
const std::string kKey = "orlune.om.gridlark";
// The order matters: in the winter track the first slot supplies the looks of tiers 2 and 3, the
// second those of tier 8 (premium) and tier 10 (free). The first text of a slot goes into the look
// ids, as in "winter-board-deluxe".
const std::vector<LookSlot> kSlots = {{"board", "Boards", "board"},
                                      {"blocks", "Block colors", "block set"}};

// The key gets a fixed year, while the claim tests pass the store keys such as "winter-2026". That
// works because a store takes the season key as its own argument and the track's look ids are
// built from the id alone.
CurrentSeason seasonOfDays(std::string id, std::int64_t days) {
    CurrentSeason s;
    s.id = std::move(id);
    s.key = s.id + "-2027";
    s.days = days;
    return s;
}

// Stores opened in one test share this storage, clock and coin list. The test framework builds a
// new fixture for each test, but a loop over table rows stays inside one, so loops that count
// writes or look for leftovers put in a new FakeStorage themselves.
class MetaStoreTest : public ::testing::Test {
protected:
    // Without a text the storage is left as it is, so the store loads whatever is already there.
    // Coins given through the store end up in the coins list, in order.
    MetaStore open(std::optional<std::string> stored = std::nullopt) {
        // Seeding is not counted by writes(): tests that open a text and then count see only the
        // saves of the store itself.
        if (stored) storage.put(kKey, *stored);
        return MetaStore(storage, clock, "gridlark",
                         [this](std::int64_t n) { coins.push_back(n); });
    }
    // A moment on the fake clock's local calendar, so an offset must be set before calling this.
    // Noon as the default keeps a moment well away from the change of day on both sides.
    double at(std::string_view day, int hour = 12, int minute = 0) {
        return clock.localMoment(parseDay(day).value(), hour, minute, 0);
    }
    // Reads what was really written, not the store's copy in memory, so it tells a saved change
    // from one that is only held. It needs a document under the key.
    Json stored() { return Json::parse(storage.peek(kKey).value()); }

    FakeStorage storage;
    FakeClock clock;
    std::vector<std::int64_t> coins;
};

// Comparing the dumped text rather than parsed values also fixes the order of the fields, which
// later saves have to keep.
TEST_F(MetaStoreTest, FreshDocumentHoldsTheDefaultsAndIsNotWrittenByLoading) {
    MetaStore store = open();
    EXPECT_EQ(store.key(), kKey);
    EXPECT_EQ(
        store.json().dump(),
        R"({"v":1,"gems":0,"inv":[],"eq":{},"fx":"auto","daily":{"last":"","step":0,"total":0},)"
        R"("seasons":{},"pend":0,"synced":false,"seq":0})");
    // Loading must not write: a document that could not be read would otherwise be replaced by
    // defaults before the player did anything.
    EXPECT_EQ(storage.writeAttempts(), 0);
    EXPECT_EQ(store.fx(), "auto");
    EXPECT_FALSE(store.synced());
    // An empty last day means that no gift was taken yet, so the first one is ready at once.
    EXPECT_TRUE(store.dailyReady(at("2027-03-01")));
}

// The version decides first: unless "v" is the number 1 (1.0 counts), the whole document is
// replaced by defaults. After that each field stands alone, so gems stored as "40" become 0 while
// the pend of 3 beside them is kept. A number that does not fit is dropped, not cut:
// 9223372036854775808 is one above the limit and gives 0, while 9223372036854775807 is kept.
TEST_F(MetaStoreTest, DamagedDocumentsFallBackFieldByField) {
    const struct {
        const char* name;
        const char* text;
        std::int64_t gems;
        std::vector<std::string> inv;
        const char* fx;
        const char* last;
        std::int64_t step;
        std::int64_t total;
        std::int64_t pend;
    } rows[] = {
        {"empty text", "", 0, {}, "auto", "", 0, 0, 0},
        {"not JSON", "{\"v\":1,\"gems\":", 0, {}, "auto", "", 0, 0, 0},
        {"null", "null", 0, {}, "auto", "", 0, 0, 0},
        {"array", "[1,2]", 0, {}, "auto", "", 0, 0, 0},
        {"number", "7", 0, {}, "auto", "", 0, 0, 0},
        {"version 2", R"({"v":2,"gems":500,"inv":["aurora-board"]})", 0, {}, "auto", "", 0, 0, 0},
        {"version as text", R"({"v":"1","gems":500})", 0, {}, "auto", "", 0, 0, 0},
        {"no version", R"({"gems":500})", 0, {}, "auto", "", 0, 0, 0},
        {"version as whole float", R"({"v":1.0,"gems":500})", 500, {}, "auto", "", 0, 0, 0},
        {"good document",
         R"({"v":1,"gems":40,"inv":["a","b"],"fx":"off","pend":-5,)"
         R"("daily":{"last":"2027-01-02","step":3,"total":10}})",
         40,
         {"a", "b"},
         "off",
         "2027-01-02",
         3,
         10,
         -5},
        {"gems as text", R"({"v":1,"gems":"40","pend":3})", 0, {}, "auto", "", 0, 0, 3},
        {"gems as whole float", R"({"v":1,"gems":40.0})", 40, {}, "auto", "", 0, 0, 0},
        {"gems as fraction", R"({"v":1,"gems":40.5})", 0, {}, "auto", "", 0, 0, 0},
        {"gems huge float", R"({"v":1,"gems":1e300})", 0, {}, "auto", "", 0, 0, 0},
        {"gems beyond 64 bits",
         R"({"v":1,"gems":9223372036854775808})",
         0,
         {},
         "auto",
         "",
         0,
         0,
         0},
        {"gems at the 64-bit limit",
         R"({"v":1,"gems":9223372036854775807})",
         kMax,
         {},
         "auto",
         "",
         0,
         0,
         0},
        {"inv as text", R"({"v":1,"inv":"a"})", 0, {}, "auto", "", 0, 0, 0},
        {"inv with junk and repeats",
         R"({"v":1,"inv":[1,"a",null,"a","b",{"x":1}]})",
         0,
         {"a", "b"},
         "auto",
         "",
         0,
         0,
         0},
        {"fx as number", R"({"v":1,"fx":3})", 0, {}, "auto", "", 0, 0, 0},
        {"daily as text", R"({"v":1,"daily":"x"})", 0, {}, "auto", "", 0, 0, 0},
        {"daily without total",
         R"({"v":1,"daily":{"last":"2027-01-02","step":4}})",
         0,
         {},
         "auto",
         "2027-01-02",
         4,
         0,
         0},
        {"daily fields of wrong types",
         R"({"v":1,"daily":{"last":5,"step":"2","total":3}})",
         0,
         {},
         "auto",
         "",
         0,
         3,
         0},
        {"pend as boolean", R"({"v":1,"gems":9,"pend":true})", 9, {}, "auto", "", 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new storage for each row, so that no copy set aside for an unreadable earlier row is
        // still around.
        storage = FakeStorage();
        MetaStore store = open(row.text);
        EXPECT_EQ(store.gems(), row.gems);
        EXPECT_EQ(store.inv(), row.inv);
        EXPECT_EQ(store.fx(), row.fx);
        EXPECT_EQ(store.daily().last, row.last);
        EXPECT_EQ(store.daily().step, row.step);
        EXPECT_EQ(store.daily().total, row.total);
        EXPECT_EQ(store.pend(), row.pend);
        // Every known field has its type in the document.
        const Json& doc = store.json();
        // Holds for the "version 2" row too, because there the defaults have taken the place of
        // the stored document.
        EXPECT_EQ(doc["v"], 1);
        // Loading also rewrites the value: the JSON library does not count 40.0 as an integer, so
        // the "gems as whole float" row passes only if 40 was put into the document.
        EXPECT_TRUE(doc["gems"].is_number_integer());
        EXPECT_TRUE(doc["inv"].is_array());
        EXPECT_TRUE(doc["eq"].is_object());
        EXPECT_TRUE(doc["fx"].is_string());
        EXPECT_TRUE(doc["daily"]["last"].is_string());
        EXPECT_TRUE(doc["seasons"].is_object());
        EXPECT_TRUE(doc["pend"].is_number_integer());
        EXPECT_TRUE(doc["synced"].is_boolean());
        EXPECT_TRUE(doc["seq"].is_number_integer());
    }
}

// Starting from defaults would destroy the old text at the first save. The store therefore puts
// the original text under a second key, and the main key can then be overwritten.
TEST_F(MetaStoreTest, UnreadableTextIsKeptAsideBeforeTheFirstSave) {
    const std::string aside = std::string(kKey) + ".unreadable";
    // Three ways to be unreadable: another version, text cut off in the middle, and valid JSON
    // that is not an object.
    for (const char* text : {R"({"v":2,"gems":900,"inv":["aurora-board"]})", "{\"v\":1,\"gems\":", "[1,2]"}) {
        SCOPED_TRACE(text);
        storage = FakeStorage();
        MetaStore store = open(text);
        EXPECT_EQ(store.gems(), 0);
        // The first save. It replaces the text under the main key, so from here on the copy is the
        // one place where the old text exists.
        store.give(Reward::gems(10));
        EXPECT_EQ(stored()["gems"], 10);
        EXPECT_EQ(storage.peek(aside), text);  // what the player had is not gone
    }
    // A readable store, or none at all, leaves nothing aside.
    for (std::optional<std::string> text : {std::optional<std::string>(R"({"v":1,"gems":3})"),
                                            std::optional<std::string>()}) {
        // Needed here because the loop above left a copy under the aside key, which would make the
        // check below fail.
        storage = FakeStorage();
        MetaStore store = open(text);
        store.give(Reward::gems(1));
        EXPECT_FALSE(storage.peek(aside));
    }
}

// A wrong type gives the empty value of the right type and is not converted: "yes" does not become
// true, and 2.5 is neither rounded nor cut to 2.
TEST_F(MetaStoreTest, WrongTypedMapsAndFlags) {
    MetaStore store = open(R"({"v":1,"eq":["board"],"seasons":"x","synced":"yes","seq":2.5})");
    EXPECT_EQ(store.json()["eq"], Json::object());
    EXPECT_EQ(store.json()["seasons"], Json::object());
    EXPECT_FALSE(store.synced());
    EXPECT_EQ(store.seq(), 0);
    EXPECT_FALSE(store.eq("board"));
}

// The document is changed in place and saved whole, so fields this code does not know pass
// through. That holds at the top level as well as inside "daily", "eq" and a season record.
TEST_F(MetaStoreTest, UnknownFieldsSurviveASave) {
    MetaStore store = open(
        R"({"zeta":{"deep":[1,2]},"v":1,"gems":5,"eq":{"board":"aurora-board","blocks":7,"odd":"x"},)"
        R"("daily":{"last":"2027-01-02","step":3,"mood":"sunny"},"seasons":{"winter-2026":{"pts":12,"free":[0],"note":1}},)"
        R"("synced":true,"seq":4,"alpha":null})");
    EXPECT_EQ(store.eq("board"), "aurora-board");
    // The 7 is not a look id, so reading the slot gives nothing, yet the value itself stays in the
    // document and is saved again below.
    EXPECT_FALSE(store.eq("blocks"));
    EXPECT_TRUE(store.synced());
    EXPECT_EQ(store.seq(), 4);
    // Any saving call would do. This one changes gems from 5 to 6, which shows that the text read
    // back below is the new one.
    store.give(Reward::gems(1));
    const Json doc = stored();
    EXPECT_EQ(doc["zeta"], Json::parse(R"({"deep":[1,2]})"));
    EXPECT_TRUE(doc.contains("alpha"));
    EXPECT_EQ(doc["eq"]["odd"], "x");
    EXPECT_EQ(doc["eq"]["blocks"], 7);
    // The missing total was filled in with 0 when loading, next to the unknown "mood" that was
    // kept.
    EXPECT_EQ(doc["daily"],
              Json::parse(R"({"last":"2027-01-02","step":3,"total":0,"mood":"sunny"})"));
    EXPECT_EQ(doc["seasons"]["winter-2026"]["note"], 1);
    EXPECT_EQ(doc["seasons"]["winter-2026"]["pts"], 12);
    EXPECT_EQ(doc["gems"], 6);
    // Known fields keep their place, unknown ones follow in stored order.
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    // "zeta" stood before "v" in the stored text and comes after the known fields now. "alpha"
    // follows it although it sorts earlier, so the order is the stored one and not the alphabet.
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "gems", "inv", "eq", "fx", "daily", "seasons",
                                              "pend", "synced", "seq", "zeta", "alpha"}));
}

// Nothing is carried over from another version: the gift of 10 gives 10 gems and not 510, and the
// look is not owned.
TEST_F(MetaStoreTest, OtherVersionIsOverwrittenByTheNextSave) {
    MetaStore store = open(R"({"v":2,"gems":500,"inv":["aurora-board"]})");
    EXPECT_EQ(store.gems(), 0);
    EXPECT_FALSE(store.owns("aurora-board"));
    store.give(Reward::gems(10));
    EXPECT_EQ(stored()["v"], 1);
    EXPECT_EQ(stored()["gems"], 10);
}

// A price is paid in full or not at all. pend falls by the same amount as gems, so paying 350 from
// 350 leaves 0 gems and a pend of -350. A negative price is refused, because subtracting it would
// add gems; a price of 0 succeeds.
TEST_F(MetaStoreTest, SpendNeedsTheWholePrice) {
    const struct {
        const char* name;
        std::int64_t gems;
        std::int64_t price;
        bool ok;
        std::int64_t gemsAfter;
        std::int64_t pendAfter;
    } rows[] = {
        {"one short", 349, 350, false, 349, 0},
        {"exactly the price", 350, 350, true, 0, -350},
        {"more than the price", 1000, 350, true, 650, -350},
        {"nothing for free", 0, 0, true, 0, 0},
        {"negative price", 10, -5, false, 10, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        storage = FakeStorage();
        MetaStore store = open(Json{{"v", 1}, {"gems", row.gems}, {"synced", true}}.dump());
        EXPECT_EQ(store.spend(row.price), row.ok);
        EXPECT_EQ(store.gems(), row.gemsAfter);
        EXPECT_EQ(store.pend(), row.pendAfter);
        // A refused purchase does not touch storage, while an accepted one is saved exactly once,
        // even when the price is 0.
        EXPECT_EQ(storage.writes(), row.ok ? 1 : 0);
        if (row.ok) {
            EXPECT_EQ(stored()["gems"], row.gemsAfter);
        }
    }
}

// pend holds the part of the gems that is not confirmed yet, so gems minus pend must stay the same
// through gifts, purchases and daily gifts. Here it is 100 - 30 = 70 before; afterwards gems are
// 75 and pend is 30 + 25 - 60 + 10 = 5, which is 70 again.
TEST_F(MetaStoreTest, GiveKeepsPendWithGemsAndSavesEveryTime) {
    MetaStore store = open(R"({"v":1,"gems":100,"pend":30})");
    const std::int64_t confirmed = store.gems() - store.pend();
    store.give(Reward::gems(25));
    store.give(Reward::coins(200));
    store.give(Reward::look("aurora-board"));
    // The second gift of the same look adds nothing to the inventory but still saves. That is why
    // six calls make six writes.
    store.give(Reward::look("aurora-board"));
    store.spend(60);
    store.claimDaily(at("2027-03-01"));
    EXPECT_EQ(storage.writes(), 6);
    EXPECT_EQ(store.gems(), 100 + 25 - 60 + 10);
    EXPECT_EQ(store.gems() - store.pend(), confirmed);
    // Coins do not enter the document: they go to the callback given to the store, and neither
    // gems nor pend move.
    EXPECT_EQ(coins, (std::vector<std::int64_t>{200}));
    EXPECT_EQ(store.inv(), (std::vector<std::string>{"aurora-board"}));
    EXPECT_EQ(stored(), store.json());
}

// The coin callback is optional. Without one the amount is lost, but give() still saves as it does
// for other rewards.
TEST_F(MetaStoreTest, CoinsWithoutASinkAreDropped) {
    MetaStore store(storage, clock, "gridlark");
    store.give(Reward::coins(400));
    EXPECT_EQ(store.gems(), 0);
    EXPECT_EQ(storage.writes(), 1);
}

// Signed overflow is undefined in C++, so the counters have to stop at the limit before the
// addition is done. 9223372036854775800 + 100 would be 93 too many and becomes kMax.
TEST_F(MetaStoreTest, CountersSaturate) {
    MetaStore store = open(
        R"({"v":1,"gems":9223372036854775800,"pend":9223372036854775807,)"
        R"("daily":{"total":9223372036854775807},"seasons":{"w-1":{"pts":9223372036854775800}}})");
    store.give(Reward::gems(100));
    EXPECT_EQ(store.gems(), kMax);
    EXPECT_EQ(store.pend(), kMax);
    // Season points stop at the limit the server accepts, not at the end of 64 bits.
    EXPECT_EQ(store.addPoints("w-1", 100), sync_limits::kMaxSeasonPoints);
    // 1e30 does not fit into 64 bits, and converting such a double to an integer is undefined, so
    // it has to be limited while it is still a double. The season "w-2" is created by this call.
    EXPECT_EQ(store.addPoints("w-2", 1e30), sync_limits::kMaxSeasonPoints);
    // Gems are already at the limit, so this gift cannot add any. That is why spending exactly
    // kMax below leaves 0.
    store.claimDaily(at("2027-03-01"));
    EXPECT_EQ(store.daily().total, kMax);
    EXPECT_TRUE(store.spend(kMax));
    EXPECT_EQ(store.gems(), 0);

    // The lower end: -9223372036854775800 - 10 would pass the smallest 64-bit value by 2, so pend
    // stops there. The purchase itself still goes through.
    MetaStore low = open(R"({"v":1,"gems":10,"pend":-9223372036854775800})");
    EXPECT_TRUE(low.spend(10));
    EXPECT_EQ(low.pend(), std::numeric_limits<std::int64_t>::min());
}

TEST_F(MetaStoreTest, EquipAndEffectSetting) {
    MetaStore store = open();
    store.equip("board", "aurora-board");
    EXPECT_EQ(store.eq("board"), "aurora-board");
    EXPECT_EQ(stored()["eq"], Json::parse(R"({"board":"aurora-board"})"));
    // Taking a look off removes the slot's entry and does not leave a null, so the saved map is
    // empty again.
    store.equip("board", std::nullopt);
    EXPECT_FALSE(store.eq("board"));
    EXPECT_EQ(stored()["eq"], Json::object());
    store.setFx("off");
    EXPECT_EQ(store.fx(), "off");
    EXPECT_EQ(stored()["fx"], "off");
    EXPECT_EQ(storage.writes(), 3);
}

// When storage refuses, the store goes on with its document in memory and the next save that works
// writes everything missed. The balance is 50 + 10 - 20 = 40.
TEST_F(MetaStoreTest, RefusedWritesKeepTheDocumentInMemory) {
    MetaStore store = open(R"({"v":1,"gems":50})");
    storage.failWrites(true);
    store.give(Reward::gems(10));
    // The result tells whether the price was paid, not whether the save worked. A caller that
    // needs to know about the save has to look at what save() returns.
    EXPECT_TRUE(store.spend(20));
    store.equip("board", "x");
    EXPECT_FALSE(store.save());
    EXPECT_EQ(store.gems(), 40);
    // A refused write leaves the earlier text whole, so a restart at this point would load the 50
    // gems again.
    EXPECT_EQ(storage.peek(kKey), R"({"v":1,"gems":50})");
    storage.failWrites(false);
    EXPECT_TRUE(store.save());
    EXPECT_EQ(stored()["gems"], 40);
    EXPECT_EQ(stored()["eq"]["board"], "x");
}

// The result tells whether the look was new. Unlike give(), own() leaves saving to the caller, so
// a look added this way is lost unless a save follows.
TEST_F(MetaStoreTest, OwnAddsWithoutSaving) {
    MetaStore store = open();
    EXPECT_TRUE(store.own("a"));
    EXPECT_FALSE(store.own("a"));
    EXPECT_TRUE(store.owns("a"));
    EXPECT_FALSE(store.owns("b"));
    EXPECT_EQ(storage.writeAttempts(), 0);
}

// The seven gifts are 10, 15, 20, 25, 30, 40 and 60 gems, 200 in all. step is the place of the
// next gift in that row, while total counts the gifts ever taken and does not start again.
TEST_F(MetaStoreTest, DailyGiftCycle) {
    MetaStore store = open();
    EXPECT_EQ(store.claimDaily(at("2027-03-01", 12)), Reward::gems(10));
    EXPECT_FALSE(store.dailyReady(at("2027-03-01", 23, 59)));
    EXPECT_FALSE(store.claimDaily(at("2027-03-01", 23, 59)));
    // Two minutes after the refusal above. What counts is the change of the calendar day and not
    // 24 hours since the last gift.
    EXPECT_TRUE(store.dailyReady(at("2027-03-02", 0, 1)));
    EXPECT_EQ(store.claimDaily(at("2027-03-02", 0, 1)), Reward::gems(15));
    EXPECT_EQ(store.gems(), 25);
    EXPECT_EQ(store.daily().last, "2027-03-02");

    // Missed days neither reset nor skip; after the seventh gift the cycle restarts.
    const std::vector<std::int64_t> rest = {20, 25, 30, 40, 60, 10};
    const char* days[] = {"2027-03-05", "2027-03-20", "2027-04-01",
                          "2027-04-02", "2027-05-01", "2027-05-02"};
    for (std::size_t i = 0; i < rest.size(); ++i) {
        SCOPED_TRACE(days[i]);
        EXPECT_EQ(store.claimDaily(at(days[i])), Reward::gems(rest[i]));
        // Two gifts were taken before the loop, so i == 4 is the seventh: 25 + 20 + 25 + 30 + 40 +
        // 60 = 200 gems, and step goes back to 0 while total stays at 7.
        if (i == 4) {
            EXPECT_EQ(store.daily().step, 0);
            EXPECT_EQ(store.daily().total, 7);
            EXPECT_EQ(store.gems(), 200);
        }
    }
    EXPECT_EQ(store.daily().step, 1);
    EXPECT_EQ(store.daily().total, 8);
    // Nothing was confirmed in between, so pend equals the balance: 200 from the full cycle and 10
    // from the first gift of the next.
    EXPECT_EQ(store.pend(), 210);
}

TEST_F(MetaStoreTest, DailyGiftFollowsTheLocalDay) {
    clock.setUtcOffset(10 * 60);  // ten hours east of UTC
    MetaStore store = open();
    const double late = at("2027-03-01", 23, 30);  // 13:30 UTC
    const double early = late + 40 * 60000.0;      // 00:10 local on 03-02, still 03-01 in UTC
    // Makes sure of the premise: both moments lie on the same UTC day, so a store that counted UTC
    // days would refuse the second gift.
    EXPECT_EQ(clock.utcDate(early), (CalendarDate{2027, 3, 1}));
    EXPECT_TRUE(store.claimDaily(late));
    EXPECT_TRUE(store.dailyReady(early));
    EXPECT_EQ(store.claimDaily(early), Reward::gems(15));
}

// A stored step is taken modulo 7 and made non-negative. 9 becomes 2, which gives 20 gems and
// leaves 3. In C++ -8 % 7 is -1, which has to be lifted to 6, giving 60 and leaving 0. For kMax
// the remainder must be taken before adding 1, or the addition would overflow.
TEST_F(MetaStoreTest, DailyStepOutOfRangeWrapsIntoTheCycle) {
    const struct {
        std::int64_t step;
        std::int64_t gift;
        std::int64_t next;
    } rows[] = {{6, 60, 0},
                {9, 20, 3},
                {-1, 60, 0},
                {-8, 60, 0},
                {kMax, 10, 1}};  // 2^63 - 1 is a multiple of 7
    for (const auto& row : rows) {
        SCOPED_TRACE(row.step);
        storage = FakeStorage();
        MetaStore store = open(Json{{"v", 1}, {"daily", {{"step", row.step}}}}.dump());
        EXPECT_EQ(store.claimDaily(at("2027-03-01")), Reward::gems(row.gift));
        EXPECT_EQ(store.daily().step, row.next);
    }
}

// Asking for a season that is not there puts an empty record into the document, so callers need no
// case for a missing one. Damaged records are read as far as possible: from [1,"2",3.0] the whole
// numbers 1 and 3 remain, and a record that is just 5 counts as empty.
TEST_F(MetaStoreTest, SeasonRecordsAreCreatedInMemoryAndReadLeniently) {
    MetaStore store =
        open(R"({"v":1,"seasons":{"a-1":{"pts":"9","free":"x","prem":[1,"2",3.0],"keep":true},)"
             R"("b-1":5}})");
    SeasonRecord a = store.season("a-1");
    EXPECT_EQ(a.pts, 0);
    EXPECT_TRUE(a.free.empty());
    EXPECT_EQ(a.prem, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(store.season("b-1").pts, 0);
    SeasonRecord fresh = store.season("winter-2026");
    EXPECT_EQ(fresh.pts, 0);
    EXPECT_EQ(store.json()["seasons"]["winter-2026"],
              Json::parse(R"({"pts":0,"free":[],"prem":[]})"));
    EXPECT_EQ(store.json()["seasons"]["a-1"]["keep"], true);
    // Looking at seasons does not save. The new records reach storage with the next save made for
    // another reason.
    EXPECT_EQ(storage.writeAttempts(), 0);
}

// Each row starts from 10 points. 2.5 rounds to 3 and gives 13, while 0.49 rounds to 0. Negative
// numbers and NaN add nothing, so a faulty score cannot lower the total or damage it.
TEST_F(MetaStoreTest, AddPointsRoundsHalfUpAndNeverSubtracts) {
    const struct {
        double n;
        std::int64_t pts;
    } rows[] = {{4, 14},    {2.5, 13},  {2.4, 12}, {0.5, 11},
                {0.49, 10}, {-0.4, 10}, {-3, 10},  {std::numeric_limits<double>::quiet_NaN(), 10}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.n);
        storage = FakeStorage();
        MetaStore store = open(R"({"v":1,"seasons":{"w-1":{"pts":10}}})");
        EXPECT_EQ(store.addPoints("w-1", row.n), row.pts);
        EXPECT_EQ(stored()["seasons"]["w-1"]["pts"], row.pts);
    }
}

// Tiers are counted from 0 in the code and from 1 in the row names. With 25 points the thresholds
// 10 and 25 are reached, which opens the free rewards of both tiers and one premium reward, as the
// first tier has none.
TEST_F(MetaStoreTest, ClaimableAndClaims) {
    const auto track = buildTrack(seasonOfDays("winter", 90), kSlots, "");
    MetaStore store = open(R"({"v":1,"seasons":{"winter-2026":{"pts":25}}})");
    const std::vector<Claimable> reached = {{0, false}, {1, false}, {1, true}};
    EXPECT_EQ(store.claimable("winter-2026", track), reached);

    const struct {
        const char* name;
        int tier;
        bool premium;
        std::optional<Reward> reward;
    } rows[] = {
        {"tier out of range", 10, false, std::nullopt},
        {"negative tier", -1, false, std::nullopt},
        {"tier not reached", 2, false, std::nullopt},
        {"no gold on tier 1", 0, true, std::nullopt},
        {"free of tier 1", 0, false, Reward::gems(20)},
        {"again", 0, false, std::nullopt},
        {"gold of tier 2", 1, true, Reward::look("winter-board-deluxe")},
        {"free of tier 2", 1, false, Reward::gems(20)},
    };
    // The rows run in order on one store and build on each other: "again" is refused because the
    // row before it took that reward. They cannot be reordered freely.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(store.claim("winter-2026", track, row.tier, row.premium), row.reward);
    }
    EXPECT_TRUE(store.claimable("winter-2026", track).empty());
    // Two free rewards of 20 gems each. The premium look changes the inventory and leaves gems and
    // pend alone.
    EXPECT_EQ(store.gems(), 40);
    EXPECT_EQ(store.pend(), 40);
    EXPECT_EQ(stored()["seasons"]["winter-2026"],
              Json::parse(R"({"pts":25,"free":[0,1],"prem":[1]})"));
    EXPECT_TRUE(store.owns("winter-board-deluxe"));
}

// The reward is returned and the claim is recorded even though the look is already owned. Without
// the record the tier would stay claimable for good. The inventory must not list the look twice.
TEST_F(MetaStoreTest, ClaimingAnOwnedLookRecordsTheClaimOnly) {
    const auto track = buildTrack(seasonOfDays("winter", 90), kSlots, "");
    MetaStore store =
        open(R"({"v":1,"inv":["winter-board-deluxe"],"seasons":{"winter-2026":{"pts":25}}})");
    EXPECT_EQ(store.claim("winter-2026", track, 1, true), Reward::look("winter-board-deluxe"));
    EXPECT_EQ(store.inv(), (std::vector<std::string>{"winter-board-deluxe"}));
    EXPECT_EQ(store.season("winter-2026").prem, (std::vector<std::int64_t>{1}));
}

// For 8 days the first thresholds are 3, 6, 11 and 18. 8 points reach two tiers with three
// rewards, 12 reach the third tier, which has a free reward only, and 16 are still short of 18, so
// the count stays at 4.
TEST_F(MetaStoreTest, PointsOnAShortSeasonOpenTheNextTier) {
    const auto track = buildTrack(seasonOfDays("newyear", 8), kSlots, "");
    MetaStore store = open(R"({"v":1,"seasons":{"newyear-2026":{"pts":8}}})");
    EXPECT_EQ(store.claimable("newyear-2026", track).size(), 3u);
    store.addPoints("newyear-2026", 4);
    EXPECT_EQ(store.claimable("newyear-2026", track).size(), 4u);
    EXPECT_EQ(store.claimable("newyear-2026", track).back(), (Claimable{2, false}));
    store.addPoints("newyear-2026", 4);
    EXPECT_EQ(store.claimable("newyear-2026", track).size(), 4u);
}

// Writes the whole track out, so a change to any reward or threshold shows here. Premium rewards
// sit on every second tier, and the deluxe look of a slot comes before its plain one.
TEST(RewardTrack, WinterTrackOfThisGame) {
    const auto track = buildTrack(seasonOfDays("winter", 90), kSlots, "");
    const std::vector<Tier> expected = {
        {10, Reward::gems(20), std::nullopt},
        {25, Reward::gems(20), Reward::look("winter-board-deluxe")},
        {45, Reward::look("winter-board"), std::nullopt},
        {70, Reward::gems(30), Reward::gems(80)},
        {100, Reward::gems(40), std::nullopt},
        {135, Reward::look("fx-winter"), Reward::gems(100)},
        {175, Reward::gems(40), std::nullopt},
        {220, Reward::gems(70), Reward::look("winter-blocks-deluxe")},
        {270, Reward::gems(60), std::nullopt},
        {330, Reward::look("winter-blocks"), Reward::look("fx-winter-gold")},
    };
    EXPECT_EQ(track, expected);
    const Json json = trackJson(track);
    // A tier without a premium reward carries an explicit null, so each tier has the same three
    // fields.
    EXPECT_EQ(json[0].dump(), R"({"pts":10,"free":{"gems":20},"premium":null})");
    EXPECT_EQ(json[9].dump(),
              R"({"pts":330,"free":{"item":"winter-blocks"},"premium":{"item":"fx-winter-gold"}})");
}

TEST(RewardTrack, ThresholdsFollowTheSeasonLength) {
    const struct {
        std::int64_t days;
        std::vector<std::int64_t> pts;
    } rows[] = {
        {90, {10, 25, 45, 70, 100, 135, 175, 220, 270, 330}},
        {45, {10, 25, 45, 70, 100, 135, 175, 220, 270, 330}},
        {29, {6, 16, 29, 45, 64, 87, 113, 142, 174, 213}},
        {14, {3, 8, 14, 22, 31, 42, 54, 68, 84, 103}},
        {11, {3, 6, 11, 18, 25, 34, 44, 55, 68, 83}},
        {8, {3, 6, 11, 18, 25, 34, 44, 55, 68, 83}},
        {1, {3, 6, 11, 18, 25, 34, 44, 55, 68, 83}},
        {0, {3, 6, 11, 18, 25, 34, 44, 55, 68, 83}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.days);
        std::vector<std::int64_t> pts;
        for (const Tier& t : buildTrack(seasonOfDays("s", row.days), kSlots, ""))
            pts.push_back(t.pts);
        EXPECT_EQ(pts, row.pts);
    }
}

// The coin amounts checked here are ten times the gems the winter track has on the same tiers: 20
// becomes 200, 70 becomes 700.
TEST(RewardTrack, CoinsAndASingleSlot) {
    const std::vector<LookSlot> one = {{"deck", "Decks", "deck"}};
    const auto track = buildTrack(seasonOfDays("spring", 92), one, "coins");
    EXPECT_EQ(track[1].free, Reward::coins(200));
    EXPECT_EQ(track[4].free, Reward::coins(400));
    EXPECT_EQ(track[7].free, Reward::coins(700));
    EXPECT_EQ(track[1].premium, Reward::look("spring-deck-deluxe"));
    EXPECT_EQ(track[2].free, Reward::look("spring-deck"));
    // With no second slot, tier 8 repeats the deluxe look of tier 2. A player who claims both owns
    // it once, as claiming an owned look only records the claim.
    EXPECT_EQ(track[7].premium, Reward::look("spring-deck-deluxe"));
    // The plain look was already given on tier 3, so the last tier uses a variant of its own.
    EXPECT_EQ(track[9].free, Reward::look("spring-deck-night"));
    EXPECT_EQ(rewardJson(track[1].free).dump(), R"({"coins":200})");
    // Without a current season there is no track, and the result is empty.
    EXPECT_TRUE(buildTrack(std::optional<CurrentSeason>(), one, "").empty());
}

// ---- what a sync takes and carries ----

TEST_F(MetaStoreTest, AGiftDayAfterTodayCountsAsToday) {
    // A clock that was set ahead and then back, or an answer from a device ahead of it,
    // must not make the gift ready again at every sync.
    MetaStore store = open(R"({"v":1,"daily":{"last":"2030-01-01","step":2,"total":9}})");
    // The stored day lies years ahead of the asked one. Treating it as today refuses the gift now
    // and lets it come back after one day, where a plain comparison would block it until 2030.
    EXPECT_FALSE(store.dailyReady(at("2027-03-01")));
    EXPECT_FALSE(store.claimDaily(at("2027-03-01")));

    MetaStore fresh = open(R"({"v":1,"daily":{"last":"2027-02-27","step":1,"total":1}})");
    // The day is first cut to today, 2027-03-01. That is later than the stored 2027-02-27, so the
    // progress is taken.
    EXPECT_TRUE(fresh.mergeDaily({"2999-01-01", 2, 2}, at("2027-03-01")));
    EXPECT_EQ(fresh.daily().last, "2027-03-01") << "taken as today";
    EXPECT_FALSE(fresh.dailyReady(at("2027-03-01", 23, 59)));
    EXPECT_TRUE(fresh.dailyReady(at("2027-03-02", 0, 1))) << "and ready again tomorrow";
    // Cut to today once more, the day equals the stored one. Higher step and total numbers alone
    // are no reason to take the progress.
    EXPECT_FALSE(fresh.mergeDaily({"2999-01-01", 3, 3}, at("2027-03-01")))
        << "the same answer again is no later day";
}

// Progress is taken whole or refused whole. Most of these days would sort after the stored
// 2027-02-01, so it is the check of the values, not their age, that has to refuse them.
TEST_F(MetaStoreTest, OnlyValidGiftProgressIsTaken) {
    struct Case {
        const char* what;
        DailyState theirs;
    } cases[] = {
        {"letters for a day", {"zzzz", 1, 1}},
        {"no calendar day", {"2027-02-30", 1, 1}},
        {"step 99", {"2027-02-28", 99, 1}},
        {"negative total", {"2027-02-28", 1, -1}},
        {"no day at all", {"", 1, 1}},
    };
    for (const Case& c : cases) {
        MetaStore store = open(R"({"v":1,"daily":{"last":"2027-02-01","step":1,"total":1}})");
        EXPECT_FALSE(store.mergeDaily(c.theirs, at("2027-03-01"))) << c.what;
        EXPECT_EQ(store.daily().last, "2027-02-01") << c.what;
        EXPECT_EQ(store.daily().step, 1) << c.what;
    }
    // Compared as text, "zzzz" sorts after every date and would look like a gift taken in the
    // future. Loading turns it into the empty day.
    MetaStore poisoned = open(R"({"v":1,"daily":{"last":"zzzz","step":2,"total":4}})");
    EXPECT_EQ(poisoned.daily().last, "") << "a stored day that is no day is no gift taken";
    EXPECT_TRUE(poisoned.dailyReady(at("2027-03-01")));
}

// Tiers run from 0 to 9, so 10 and -1 are dropped, as are the second 1 and the text "2". Points,
// name length and the number of seasons each have a limit of their own.
TEST_F(MetaStoreTest, MergedSeasonsStayWithinTheLimits) {
    MetaStore store = open();
    EXPECT_TRUE(store.mergeSeason("w-2027", 50, Json{1, 10, -1, 1, 3, 9}, Json{"2", 4}));
    const SeasonRecord w = store.season("w-2027");
    EXPECT_EQ(w.free, (std::vector<std::int64_t>{1, 3, 9})) << "only tiers, each once";
    EXPECT_EQ(w.prem, (std::vector<std::int64_t>{4}));
    EXPECT_FALSE(store.mergeSeason(std::string(sync_limits::kMaxNameLength + 1, 'k'), 5,
                                   Json::array(), Json::array()));
    store.mergeSeason("w-2027", kMax, Json::array(), Json::array());
    EXPECT_EQ(store.season("w-2027").pts, sync_limits::kMaxSeasonPoints);

    // Starts at 1 because "w-2027" already takes one place, so the loop fills the store exactly to
    // the limit. Json{} is null and not an empty array, which shows that a missing claim list is
    // accepted too.
    for (std::size_t i = 1; i < sync_limits::kMaxSeasons; ++i)
        EXPECT_TRUE(store.mergeSeason("s" + std::to_string(i) + "-2027", 1, Json{0}, Json{}));
    EXPECT_FALSE(store.mergeSeason("one-too-many-2027", 1, Json{0}, Json{}))
        << "a new season beyond the limit is not taken";
    // The limit holds for new keys only. A full store must still be able to take claims for the
    // seasons it has.
    EXPECT_TRUE(store.mergeSeason("w-2027", 1, Json{2}, Json{}))
        << "a season the store has still merges";
    EXPECT_EQ(store.json()["seasons"].size(), sync_limits::kMaxSeasons);
}

TEST_F(MetaStoreTest, MergingHugeClaimListsIsLinear) {
    // A list of 200,000 claims (what a hostile answer or an old store may hold) merges at
    // once: a search per entry would take minutes.
    Json huge = Json::array();
    // Each of the ten tiers appears 20,000 times, so a correct result has ten entries however long
    // the input is.
    for (int i = 0; i < 200000; ++i) huge.push_back(i % 10);
    Json doc = {{"v", 1}, {"seasons", {{"w-2027", {{"pts", 5}, {"free", huge}, {"prem", huge}}}}}};
    MetaStore store = open(doc.dump());
    EXPECT_EQ(store.season("w-2027").free.size(), 10u);
    EXPECT_TRUE(store.mergeSeason("w-2027", 5, huge, huge));
    EXPECT_EQ(store.season("w-2027").prem.size(), 10u);
}

TEST_F(MetaStoreTest, MergedLooksStayWithinTheLimitAndNeedTheCatalogue) {
    MetaStore store = open(R"({"v":1,"inv":["a"]})");
    std::vector<std::string> ids = {"a", "b", "", std::string(sync_limits::kMaxNameLength + 1, 'x'),
                                    "unknown", "c", "b"};
    // Of the seven ids two are new: "b" and "c". "a" is owned, the empty and the overlong id are
    // no names, "unknown" is refused by the filter and the second "b" is a repeat.
    EXPECT_EQ(store.mergeLooks(ids, [](std::string_view id) { return id != "unknown"; }), 2u);
    EXPECT_EQ(store.inv(), (std::vector<std::string>{"a", "b", "c"}));
    std::vector<std::string> many;
    for (std::size_t i = 0; i < sync_limits::kMaxLooks + 50; ++i) many.push_back("l" + std::to_string(i));
    // The list is 50 longer than the limit and three looks are already held, so the store has to
    // stop partway through. With {} in place of a filter, no id is refused for being unknown.
    store.mergeLooks(many, {});
    EXPECT_EQ(store.inv().size(), sync_limits::kMaxLooks);
}

TEST_F(MetaStoreTest, ARequestNeverCarriesMoreThanTheServerAccepts) {
    // A store filled before there were limits: 400 seasons, 2,500 looks, claims out of
    // range, a gift step of 99 and a day that is no day.
    Json seasons = Json::object();
    // The keys run from "s-2000" to "s-2399". The last one carries the oversized points, so it is
    // among the seasons sent and its points must be cut.
    for (int i = 0; i < 400; ++i) {
        seasons["s-" + std::to_string(2000 + i)] = {
            {"pts", i == 399 ? kMax : 5}, {"free", {0, 0, 12}}, {"prem", Json::array()}};
    }
    seasons[std::string(sync_limits::kMaxNameLength + 1, 'k')] = {{"pts", 5}};
    Json inv = Json::array();
    for (int i = 0; i < 2500; ++i) inv.push_back("look-" + std::to_string(i));
    Json doc = {{"v", 1}, {"inv", inv}, {"seasons", seasons},
                {"daily", {{"last", "2027-01-01"}, {"step", 99}, {"total", -4}}}};
    MetaStore store = open(doc.dump());

    const Json sent = store.syncSeasons(true);
    // More than kMaxSeasons are stored, so the request has to be filled exactly to the limit. The
    // overlong key added after the loop must not take one of the places.
    ASSERT_EQ(sent.size(), sync_limits::kMaxSeasons);
    for (const auto& [key, record] : sent.items()) {
        EXPECT_TRUE(sync_limits::isName(key));
        // The years from 2200 on are the last 200 of the 400, so this bound fits a limit of at
        // most 200 seasons.
        EXPECT_GE(sync_limits::seasonKeyYear(key), 2200) << key << ": the latest years are sent";
        EXPECT_LE(record["pts"].get<std::int64_t>(), sync_limits::kMaxSeasonPoints);
        // From the stored [0,0,12] the repeat and the tier outside the track are removed before
        // sending.
        EXPECT_EQ(record["free"], Json({0})) << key;
    }
    const std::vector<std::string> looks = store.syncLooks();
    // An assertion that stops the test, because back() on an empty vector is undefined.
    ASSERT_EQ(looks.size(), sync_limits::kMaxLooks);
    EXPECT_EQ(looks.back(), "look-2499") << "the looks gained last are sent";
    // 99 modulo 7 is 1, the same wrapping the daily gift uses, and the negative total becomes 0.
    EXPECT_EQ(store.syncDaily().dump(), R"({"last":"2027-01-01","step":1,"total":0})");
}

}  // namespace
}  // namespace gridlark
