// The player key and the sync over the platform fakes: ids and their text
// forms, the sync request, the merge of the account's answer, when syncs go
// out, and the shop's key tab with its actions.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/build_info.hpp"
#include "common/sync_limits.hpp"
#include "meta/meta_hub.hpp"
#include "meta/player_key.hpp"
#include "meta/reward_track.hpp"
#include "platform/fake/fake_canvas.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_document.hpp"
#include "platform/fake/fake_env.hpp"
#include "platform/fake/fake_host_bridge.hpp"
#include "platform/fake/fake_http.hpp"
#include "platform/fake/fake_storage.hpp"

namespace gridlark {
namespace {

// Drives the key and the hub from outside: a test seeds fake storage, starts a World, queues the
// server's replies, acts through syncs, clicks, hides or timers, and then compares the requests
// sent with what was stored. The saved store sits under this storage key, while the player id,
// device id, key switch and attempt record have keys of their own, so a test can seed or damage
// one without touching the others. The lower-level tests build a PlayerKey alone, with no hub
// around it.
constexpr char kStoreKey[] = "orlune.om.gridlark";
// syncBodies() compares request addresses with this string exactly, so a request to any other
// address, such as the season list, is not counted as a sync.
const std::string kSyncUrl = std::string(kServerUrl) + "/api/sync";
// A key of another device's account, in both forms.
constexpr char kOtherId[] = "ok_abcdefghjkmnpqrstvwx";
// The same twenty characters as in kOtherId after its "ok_", in upper case and groups of five.
// Tests convert in both directions, so the two constants must change together.
constexpr char kOtherText[] = "ORL-ABCDE-FGHJK-MNPQR-STVWX";
// This device's own key and device id.
constexpr char kOwnId[] = "ok_0123456789abcdefghjk";
// Twelve characters from a-z and 0-9, which is an accepted device id, so a stored copy is kept and
// no random bytes are drawn for it.
constexpr char kDevice[] = "dev000000001";

// Secure bytes handed out from a script, in order; none when too few are left.
class ScriptedRandom : public FakeRandom {
public:
    // Used up from the front. Tests assign to it to start a new script, which also discards
    // whatever the last step left over.
    std::vector<std::uint8_t> bytes;
    bool secureBytes(std::span<std::uint8_t> out) override {
        // Checked before anything is copied, so a refused draw leaves both the script and the
        // caller's buffer as they were.
        if (bytes.size() < out.size()) return false;
        std::copy_n(bytes.begin(), out.size(), out.begin());
        // Dropping the used bytes makes the next draw go on where this one ended. It also lets a
        // test show that a repeated call drew nothing: with the script empty, a new draw would
        // fail.
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(out.size()));
        return true;
    }
};

// ---- text forms ----

TEST(PlayerKeyText, TypedKeysReadAsThePlayerIdTheyStandFor) {
    struct Case {
        const char* typed;
        std::optional<std::string> id;
    };
    // Length decides the form once separators and a leading ORL are gone: 20 characters give an
    // "ok_" id, 24 an "op_" id, and 19, 21 or 22 give none. "orlaaa bbbbbb cccccc dddddd" is
    // already 24 long, so its "orl" belongs to the id; with ORL- in front it is 27 long and only
    // the first three letters go. "ORL ORL-ABCDE-..." loses one prefix, is left with 23 and is no
    // key.
    const Case cases[] = {
        {kOtherText, kOtherId},
        {"orl-abcde-fghjk-mnpqr-stvwx", kOtherId},
        {"  orl abcde fghjk mnpqr stvwx  ", kOtherId},
        {"ORL.abcde_fghjk.mnpqr_stvwx", kOtherId},
        {"abcdefghjkmnpqrstvwx", kOtherId},
        {"ABCDE-FGHJK-MNPQR-STVWX", kOtherId},
        {"\tORL-ABCDE-FGHJK\n-MNPQR-STVWX\r", kOtherId},
        // Pasted with no-break and thin spaces.
        {"ORL\xC2\xA0" "ABCDE\xE2\x80\x89" "FGHJK MNPQR STVWX", kOtherId},
        // O, I, L and U read as 0, 1, 1 and V.
        {"ORL-OILUA-BCDEF-GHJKM-NPQRS", "ok_011vabcdefghjkmnpqrs"},
        {"orl-oilua-bcdef-ghjkm-npqrs", "ok_011vabcdefghjkmnpqrs"},
        // The older 24-character form, whose ids use every letter: taken as typed.
        {"ORL-ABCDEF-123456-GHJKMN-789012", "op_abcdef123456ghjkmn789012"},
        {"orl abcdef ghijkl mnopqr stuvwx", "op_abcdefghijklmnopqrstuvwx"},
        {"ORL-OOOOOO-IIIIII-LLLLLL-UUUUUU", "op_ooooooiiiiiilllllluuuuuu"},
        // An older id that itself starts with "orl", with and without the display prefix.
        {"ORL-ORLAAA-BBBBBB-CCCCCC-DDDDDD", "op_orlaaabbbbbbccccccdddddd"},
        {"ORL-ORLAAA-BBBBBB-CCCCCC-DDDDDD", parseKey("orlaaa-bbbbbb-cccccc-dddddd")},
        {"orlaaa bbbbbb cccccc dddddd", "op_orlaaabbbbbbccccccdddddd"},
        {"ORLAAABBBBBBCCCCCCDDDDDD", "op_orlaaabbbbbbccccccdddddd"},
        // Not keys.
        {"", std::nullopt},
        {"ORL-", std::nullopt},
        {"abcdef123456ghjkmn7890", std::nullopt},        // 22 characters
        {"ORL-ABCDE-FGHJK-MNPQR-STVW", std::nullopt},    // 19
        {"ORL-ABCDE-FGHJK-MNPQR-STVWXY", std::nullopt},  // 21
        {"ORL-ABCDE-FGHJK-MNPQR-STVW!", std::nullopt},
        {"ORL-ABCDE-FGHJK-MNPQR-STVW\xC3\xA9", std::nullopt},
        {"ORL-ABCDE/FGHJK-MNPQR-STVWX", std::nullopt},
        {"XRL-ABCDE-FGHJK-MNPQR-STVWX", std::nullopt},
        {"ORL ORL-ABCDE-FGHJK-MNPQR-STVWX", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseKey(c.typed), c.id) << "typed: " << c.typed;
}

TEST(PlayerKeyText, DisplayFormGroupsByFiveOrSixAndReadsBack) {
    struct Case {
        const char* id;
        const char* text;
    };
    // Group size follows from the id's length, always in four groups: 20 characters make groups of
    // five, 24 make groups of six. The "ok_" or "op_" is not shown, so reading back has to recover
    // it from the length.
    const Case cases[] = {
        {kOtherId, kOtherText},
        {kOwnId, "ORL-01234-56789-ABCDE-FGHJK"},
        {"op_abcdef123456ghjkmn789012", "ORL-ABCDEF-123456-GHJKMN-789012"},
        {"op_abcdefghijklmnopqrstuvwx", "ORL-ABCDEF-GHIJKL-MNOPQR-STUVWX"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyText(c.id), c.text);
        // Parses the table's text rather than the result of keyText(), so a mistake in one
        // direction does not hide or cause a failure in the other.
        EXPECT_EQ(parseKey(c.text), std::optional<std::string>(c.id)) << c.text;
    }
}

// ---- ids from the secure source ----

class PlayerKeyStoreTest : public ::testing::Test {
protected:
    FakeStorage storage;
    ScriptedRandom random;
    // Built from storage and random, so it must stay declared after them: members are initialised
    // in declaration order. The null is the HTTP client, which these tests can do without because
    // they never send a request.
    PlayerKey key{storage, random, nullptr};
};

TEST_F(PlayerKeyStoreTest, NewIdsTakeEachByteModuloThirtyTwoAndStay) {
    // Twenty bytes, one for each character. The alphabet is 0-9 and then a-z without i, l, o and
    // u, so 8 gives 8, 18 gives j, 20 gives m, 27 gives v and 31 gives z. 63 and 255 both leave 31
    // modulo 32 and give z as well; 64, 96, 128, 160, 192 and 224 all give 0. As 256 is a multiple
    // of 32, each character is equally likely.
    random.bytes = {0, 31, 32, 63, 255, 8, 18, 19, 20, 27, 64, 96, 128, 160, 192, 224, 1, 2, 3, 4};
    EXPECT_EQ(key.playerId(), "ok_0z0zz8jkmv0000001234");
    EXPECT_EQ(storage.peek("orlune.player"), "ok_0z0zz8jkmv0000001234");
    EXPECT_FALSE(key.keyOn());  // making an id does not turn the key on
    EXPECT_EQ(key.playerId(), "ok_0z0zz8jkmv0000001234");  // no bytes left: the stored one

    // Exactly one device id: twelve characters with no prefix. 17 gives h and 18 gives j because i
    // is left out; 19 gives k and 20 gives m because l is. The second call finds the script empty,
    // so it has to return the id made by the first.
    random.bytes = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    EXPECT_EQ(key.deviceId(), "abcdefghjkmn");
    EXPECT_EQ(key.deviceId(), "abcdefghjkmn");
}

TEST_F(PlayerKeyStoreTest, StoredIdsOfAnAcceptedFormStayOthersAreReplaced) {
    struct Case {
        const char* stored;
        bool kept;
    };
    // An "ok_" id needs 20 characters of the reduced alphabet, an "op_" id 24 of any a-z or 0-9.
    // That is why the letter i is fine in the second row but not in the fourth. Stored ids are
    // matched strictly: upper case is not folded here, unlike in a typed key.
    const Case players[] = {
        {kOtherId, true},
        {"op_abcdefghijklmnopqrstuvwx", true},  // the older form
        {"ok_abcdefghjkmnpqrstvw", false},      // 19 characters
        {"ok_abcdefghjkmnpqrstvwi", false},     // i is not in the alphabet
        {"OK_ABCDEFGHJKMNPQRSTVWX", false},
        {"op_abcdefghijklmnopqrstuvw-", false},
        {"", false},
    };
    for (const Case& c : players) {
        // The same PlayerKey serves all rows while the stored value changes beneath it, so the id
        // has to be looked up in storage on every call; one remembered from the first row would
        // fail the later ones.
        storage.put("orlune.player", c.stored);
        // Refilled for every row because rows that keep their id draw nothing. Byte 1 gives the
        // character 1, so a replacement is always twenty ones and cannot be mistaken for a stored
        // value.
        random.bytes.assign(20, 1);
        EXPECT_EQ(key.playerId(), c.kept ? std::string(c.stored) : "ok_11111111111111111111")
            << c.stored;
    }
    // Checking is wider than making: i and l never appear in a new device id but are accepted in a
    // stored one. The last row is thirteen characters long, as its trailing space is not trimmed
    // away.
    const Case devices[] = {
        {"abcdefghijkl", true},  // any 12 of a-z 0-9
        {"abcdefghijk", false},
        {"ABCDEFGHJKMN", false},
        {"abcdefghjkmn ", false},
    };
    for (const Case& c : devices) {
        storage.put("orlune.device", c.stored);
        random.bytes.assign(12, 2);
        EXPECT_EQ(key.deviceId(), c.kept ? std::string(c.stored) : "222222222222") << c.stored;
    }
}

TEST_F(PlayerKeyStoreTest, UnusableStoreOrRandomSourceGivesNoId) {
    // Far more bytes than the calls below can use, so the empty ids come from the storage failures
    // and not from a script that ran out.
    random.bytes.assign(100, 5);
    storage.failWrites(true);
    EXPECT_EQ(key.playerId(), "");
    EXPECT_EQ(key.deviceId(), "");
    storage.failWrites(false);
    // Writes work again but reads do not, so a new id is stored and cannot be confirmed. An id
    // handed out in that state could differ on the next call, hence the empty string.
    storage.failReads(true);
    EXPECT_EQ(key.playerId(), "");  // written but not readable: no id to rely on
    EXPECT_FALSE(key.keyOn());
    storage.failReads(false);

    random.bytes.clear();
    // The step with failing reads left an id in storage. Without removing it, the call below would
    // return that one and the empty random source would not be tested.
    storage.remove("orlune.player");
    EXPECT_EQ(key.playerId(), "");
    // A failed draw must store nothing; a partial or empty id must not be left behind.
    EXPECT_FALSE(storage.peek("orlune.player").has_value());
}

TEST_F(PlayerKeyStoreTest, AdoptingStoresTheIdAndTurnsTheKeyOn) {
    storage.put("orlune.player", kOwnId);
    EXPECT_FALSE(key.keyOn());
    key.adopt(kOtherId);
    EXPECT_TRUE(key.keyOn());
    EXPECT_EQ(storage.peek("orlune.keyon"), "1");
    EXPECT_EQ(key.playerId(), kOtherId);
    // Only the exact text "1" means on. Any code that sets the switch directly has to write that
    // value.
    storage.put("orlune.keyon", "true");
    EXPECT_FALSE(key.keyOn());
}

// ---- the hub's sync ----

Json answer(std::int64_t gems, Json inv = Json::array(), Json seasons = Json::object(),
            std::optional<Json> daily = std::nullopt) {
    // Builds the body of a successful answer. "gems" is the one field an answer cannot do without,
    // as the table of unreadable answers shows; "daily" is left out altogether unless given, so a
    // test can tell an account that sends no gift record from one that sends an empty one.
    Json out = {{"gems", gems}, {"inv", std::move(inv)}, {"seasons", std::move(seasons)}};
    if (daily) out["daily"] = *daily;
    return out;
}

// One program run over fresh fakes (each case of a table gets its own).
struct World {
    FakeStorage storage;
    // Noon on 2026-12-20 UTC, hours away from midnight on both sides. The daily gift tests use
    // this date as today, so moving the clock changes what they mean.
    FakeClock clock{FakeClock::utcMs(2026, 12, 20) + 12 * 3600e3};
    FakeTimers timers{clock};
    FakeDocument doc;
    FakeGraphics graphics;
    FakeEnv env;
    FakeRandom random;
    FakeHttp http;
    FakeHostBridge bridge;
    FakeClipboard clipboard;
    std::vector<std::string> applied;  // "slot:id"
    std::vector<std::string> results;  // what each sync reported
    // Declared last so that it is destroyed first, while the fakes it was given are still alive.
    std::unique_ptr<MetaHub> hub;

    World() {
        bridge.isPresent = false;
        // Answered by address, apart from the replies that tests queue for syncs. With no season
        // list from the server the hub knows only its own looks, and the first-join test needs
        // "lostseason-board" to be unknown.
        http.replyTo(std::string(kServerUrl) + "/seasons.json", FakeHttp::ok("", 404));
        // Fixed here so that no device id is made at random and requests can be compared with
        // kDevice.
        storage.put("orlune.device", kDevice);
    }
    // Tests seed the store before calling this. The key is different: it may be switched on or off
    // in storage afterwards, as the hiding test does, because its state is looked up when a sync
    // is wanted. Passing false leaves the platform with a null clipboard.
    MetaHub& start(bool withClipboard = true) {
        hub = std::make_unique<MetaHub>(MetaPlatform{storage, clock, timers, doc, graphics, env,
                                                     random, &http, &bridge,
                                                     withClipboard ? &clipboard : nullptr});
        GameHost h;
        h.game = "gridlark";
        h.title = "gridlark";
        h.version = "0.2.4";
        h.slots = {{"board", "Boards", "board"}, {"blocks", "Block colors", "block set"}};
        // Records each look the hub applies; a null look means the slot has none and is noted as
        // "none". The callback holds a pointer to this World, so a World must stay where it was
        // built.
        h.apply = [this](std::string_view slot, const Item* look) {
            applied.push_back(std::string(slot) + ":" + (look ? look->id : "none"));
        };
        hub->init(h);
        return *hub;
    }
    // Writes the two storage entries directly instead of calling adopt(), so it needs no hub and
    // works both before and after start().
    void keyOn(const char* id = kOwnId) {
        storage.put("orlune.player", id);
        storage.put("orlune.keyon", "1");
    }
    // Replaces the whole store rather than merging into it; fields not named are absent, not kept
    // from before. Inside this method doc is the JSON being built and hides the World's document
    // of the same name.
    void seedStore(const Json& fields) {
        Json doc = {{"v", 1}};
        for (const auto& [k, v] : fields.items()) doc[k] = v;
        storage.put(kStoreKey, doc.dump());
    }
    // An absent store reads as JSON null, so a test that expected one fails on its comparison
    // instead of on a parse error.
    Json store() const { return Json::parse(storage.peek(kStoreKey).value_or("null")); }
    std::vector<Json> syncBodies() const {
        std::vector<Json> out;
        for (const HttpRequest& r : http.requests)
            if (r.url == kSyncUrl) out.push_back(Json::parse(r.body));
        return out;
    }
    std::size_t syncCount() const { return syncBodies().size(); }
    // The latest request of any kind, not only a sync, and there must be at least one. Tests check
    // syncCount() first or use it right after a sync.
    const HttpRequest& lastRequest() const { return http.requests.back(); }
    // Replies are used up in the order they are queued. A deferred one is held back until the test
    // releases it, which is how tests act while a sync is out.
    void replySync(const Json& body, bool deferred = false) {
        http.reply(FakeHttp::ok(body.dump()), deferred);
    }
    // With a reply that is not deferred the whole sync, including the report, is over when this
    // returns. The reported text is copied because the callback gets only a view of it.
    void sync(SyncOptions options = {}) {
        hub->sync(std::move(options), [this](std::string_view r) { results.emplace_back(r); });
    }
    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const FoundElement& e : doc.findAllClass("om-toasts", "om-toast")) out.push_back(e.text);
        return out;
    }
    void openKeyTab() { hub->onClick("tab", "key"); }
};

bool holds(const Json& list, std::string_view id) {
    return std::find(list.begin(), list.end(), Json(std::string(id))) != list.end();
}

TEST(KeySync, RequestCarriesTheStoreInItsFieldOrderAndTheKeyOnlyInTheBody) {
    World w;
    w.keyOn();
    // "synced" is true, so the account already holds 25 of the 40 gems and only the 15 pending
    // ones may be sent. Without that flag the whole balance would go.
    w.seedStore({{"gems", 40}, {"pend", 15}, {"synced", true}, {"seq", 6},
                 {"inv", {"aurora-board"}},
                 {"seasons", {{"winter-2026", {{"pts", 12}, {"free", {0}}, {"prem", Json::array()}}},
                              // Damaged records go out in the shape the account reads.
                              {"autumn-2026", {{"pts", "many"}, {"free", {1, "2", 2.5, 3}}}},
                              {"summer-2026", 7}}},
                 {"daily", {{"last", "2026-12-19"}, {"step", 3}, {"total", 9}}}});
    w.start();
    w.replySync(answer(40));
    w.sync();
    ASSERT_EQ(w.syncCount(), 1u);
    const HttpRequest& r = w.lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, kSyncUrl);
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"Content-Type", "application/json"}}));
    EXPECT_FALSE(r.keepAlive);
    const Json body = Json::parse(r.body);
    std::vector<std::string> fields;
    // The expected list is in sending order, so the comparison below fails on a reordered field as
    // well as on an added or dropped one.
    for (const auto& [k, v] : body.items()) fields.push_back(k);
    EXPECT_EQ(fields, (std::vector<std::string>{"game", "delta", "seq", "inv", "seasons", "daily",
                                                "join", "player", "device", "attempt"}));
    EXPECT_EQ(body["game"], "gridlark");
    EXPECT_EQ(body["delta"], 15);  // synced before: only what is pending
    EXPECT_EQ(body["seq"], 7);
    // Looks for the one seeded item instead of comparing the list, so the test does not depend on
    // what else the hub puts in it.
    EXPECT_TRUE(holds(body["inv"], "aurora-board"));
    // Damaged parts are mended one by one: points that are text become 0, the list {1, "2", 2.5,
    // 3} keeps only its whole numbers 1 and 3, a missing list becomes empty, and a record that is
    // just the number 7 becomes an empty record.
    EXPECT_EQ(body["seasons"],
              Json({{"winter-2026", {{"pts", 12}, {"free", {0}}, {"prem", Json::array()}}},
                    {"autumn-2026", {{"pts", 0}, {"free", {1, 3}}, {"prem", Json::array()}}},
                    {"summer-2026", {{"pts", 0}, {"free", Json::array()}, {"prem", Json::array()}}}}));
    EXPECT_EQ(body["daily"], Json({{"last", "2026-12-19"}, {"step", 3}, {"total", 9}}));
    EXPECT_EQ(body["join"], false);
    EXPECT_EQ(body["player"], kOwnId);
    EXPECT_EQ(body["device"], kDevice);
    // Covers every request made, not just the sync. The text searched for is the first nineteen
    // characters after "ok_", so the id is found with or without its prefix.
    for (const HttpRequest& req : w.http.requests) {
        EXPECT_EQ(req.url.find("0123456789abcdefghj"), std::string::npos) << req.url;
        for (const auto& [name, value] : req.headers)
            EXPECT_EQ(value.find("0123456789abcdefghj"), std::string::npos);
    }
    EXPECT_EQ(w.results, std::vector<std::string>{"ok"});
    // The new seq is stored once the answer is in, and the 15 gems that were sent leave the
    // pending amount. A failed sync stores neither, as the next test shows.
    EXPECT_EQ(w.store()["seq"], 7);
    EXPECT_EQ(w.store()["pend"], 0);
}

TEST(KeySync, FailedOrUnreadableAnswersChangeNothing) {
    // Copying or printing a document this deep would overflow the stack.
    const std::string deepAnswer =
        R"({"gems":12,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    struct Case {
        const char* name;
        HttpResponse response;
        const char* result;
    };
    // Only 404 is reported as "unknown", meaning the account does not exist. The 500 and 409 rows
    // carry a body that would otherwise be accepted, so it is the status alone that rejects them;
    // the rows after them have a good status and a body without whole-number gems.
    const Case cases[] = {
        {"not found", FakeHttp::ok("{}", 404), "unknown"},
        {"server error", FakeHttp::ok(answer(5).dump(), 500), "offline"},
        {"refused", FakeHttp::ok(answer(5).dump(), 409), "offline"},
        {"no network", FakeHttp::offline(), "offline"},
        {"not JSON", FakeHttp::ok("<html>"), "offline"},
        {"a list", FakeHttp::ok("[1,2]"), "offline"},
        {"no gems", FakeHttp::ok(R"({"inv":["aurora-board"]})"), "offline"},
        {"gems as text", FakeHttp::ok(R"({"gems":"12"})"), "offline"},
        {"fractional gems", FakeHttp::ok(R"({"gems":1.5})"), "offline"},
        {"cut short", FakeHttp::ok(R"({"gems":12,"inv":[)"), "offline"},
        {"nested too deep", FakeHttp::ok(deepAnswer), "offline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.keyOn();
        w.seedStore({{"gems", 30}, {"pend", 30}});
        w.start();
        // Taken after start(), which may write to the store itself. Comparing the raw text means
        // that even the seq may not move on a failure; the attempt count can, since it is stored
        // under its own key.
        const std::optional<std::string> before = w.storage.peek(kStoreKey);
        w.http.reply(c.response);
        w.sync({kOtherId, false});
        EXPECT_EQ(w.results, std::vector<std::string>{c.result});
        EXPECT_EQ(w.storage.peek(kStoreKey), before);
        EXPECT_EQ(w.storage.peek("orlune.player"), kOwnId);  // the join did not happen
        EXPECT_TRUE(w.hub->dirty());
        EXPECT_FALSE(w.hub->syncing());
        // The next sync is possible at once and still sends everything.
        w.replySync(answer(30));
        w.sync();
        // The failed request was a join, and this one goes out under the device's own key again.
        // All 30 gems are sent because nothing has been confirmed.
        EXPECT_EQ(w.syncBodies().back()["delta"], 30);
        EXPECT_EQ(w.results.back(), "ok");
    }
}

TEST(KeySync, NothingIsSentWithoutAKeyInUseOrAUsableStore) {
    World w;
    w.start();
    w.sync();  // key not in use
    w.storage.put("orlune.keyon", "1");
    // Comes after the key switch is stored, otherwise that write would fail too. The device id is
    // already there, so the player id is the only thing that cannot be made. Both calls report at
    // once, without a request.
    w.storage.failWrites(true);  // no player id can be made
    w.sync();
    EXPECT_EQ(w.syncCount(), 0u);
    EXPECT_EQ(w.results, (std::vector<std::string>{"offline", "offline"}));
    EXPECT_FALSE(w.hub->syncing());
}

TEST(KeySync, FirstJoinAddsTheWholeBalanceAndMergesTheAccount) {
    World w;
    w.storage.put("orlune.player", kOwnId);  // made earlier, never used
    w.seedStore({{"gems", 70}, {"pend", 70}, {"inv", {"candy-board"}},
                 {"eq", {{"board", "aurora-board"}}},
                 {"seasons", {{"winter-2026", {{"pts", 30}, {"free", {0, 2}}, {"prem", {0}}}}}},
                 {"daily", {{"last", "2026-12-20"}, {"step", 4}, {"total", 4}}}});
    w.start();
    // Starting applies looks as well; clearing the list leaves only what the merge applies.
    w.applied.clear();
    ASSERT_EQ(w.hub->item("lostseason-board"), nullptr);
    // The account held 100 gems and gains the 70 sent, so it answers 170. The lists overlap with
    // the local ones in part, so the merge has to add what is new without repeating what is
    // already there.
    w.replySync(answer(170, {"aurora-board", "candy-board", "lostseason-board"},
                       {{"winter-2026", {{"pts", 25}, {"free", {1, 0}}, {"prem", {3}}}},
                        {"autumn-2026", {{"pts", 80}, {"free", {0}}}}},
                       Json{{"last", "2026-12-19"}, {"step", 6}, {"total", 20}}));
    w.sync({kOtherId, false});
    ASSERT_EQ(w.syncCount(), 1u);
    const Json sent = w.syncBodies()[0];
    EXPECT_EQ(sent["delta"], 70);
    EXPECT_EQ(sent["seq"], 1);
    EXPECT_EQ(sent["join"], true);
    // The request already goes out under the key being joined, though that id is stored only after
    // a good answer.
    EXPECT_EQ(sent["player"], kOtherId);

    EXPECT_EQ(w.results, std::vector<std::string>{"ok"});
    const Json s = w.store();
    EXPECT_EQ(s["gems"], 170);
    EXPECT_EQ(s["pend"], 0);
    EXPECT_EQ(s["synced"], true);
    EXPECT_EQ(s["seq"], 1);
    EXPECT_EQ(s["inv"].back(), "aurora-board");
    EXPECT_FALSE(holds(s["inv"], "lostseason-board"));  // this device's seasons lack it
    // Points take the larger value, 30 against 25. Lists are joined with the local entries first:
    // {0, 2} and {1, 0} give {0, 2, 1}, as 0 is already present, and {0} and {3} give {0, 3}.
    EXPECT_EQ(s["seasons"]["winter-2026"],
              Json({{"pts", 30}, {"free", {0, 2, 1}}, {"prem", {0, 3}}}));
    // A season known only to the account is taken over whole, with the list it did not name stored
    // as empty.
    EXPECT_EQ(s["seasons"]["autumn-2026"],
              Json({{"pts", 80}, {"free", {0}}, {"prem", Json::array()}}));
    EXPECT_EQ(s["daily"]["step"], 4);  // the account's gift day is older
    EXPECT_EQ(w.storage.peek("orlune.player"), kOtherId);
    EXPECT_EQ(w.storage.peek("orlune.keyon"), "1");
    // The seeded store had this look in use without owning it. The answer brings ownership, so it
    // is applied now, exactly once and without a click.
    EXPECT_EQ(w.applied, std::vector<std::string>{"board:aurora-board"});
    EXPECT_FALSE(w.hub->dirty());
}

TEST(KeySync, JoiningAfterSyncingUnderOwnKeyHandsBackTheOldKeysPart) {
    World w;
    w.keyOn();
    // All 100 gems are already in the account of the device's own key. Adding them for good to the
    // joined account would count them twice, which is what the steps below undo.
    w.seedStore({{"gems", 100}, {"pend", 0}, {"synced", true}, {"seq", 5}});
    w.start();
    // The joined account had 50; it first takes over the whole balance.
    w.replySync(answer(150));
    w.sync({kOtherId, false});
    EXPECT_EQ(w.syncBodies().back()["delta"], 100);
    // The seq starts again at 1, because the 5 reached so far belongs to the old key's account.
    EXPECT_EQ(w.syncBodies().back()["seq"], 1);
    // The account answers 50 + 100 = 150, of which 100 belong to the old key. So 100 is put down
    // as pending with a minus sign, and the balance shown is 150 - 100 = 50 straight away.
    EXPECT_EQ(w.store()["gems"], 50);
    EXPECT_EQ(w.store()["pend"], -100);

    // The next sync takes the old key's part back out of the joined account.
    w.replySync(answer(50));
    w.sync();
    EXPECT_EQ(w.syncBodies().back()["delta"], -100);
    EXPECT_EQ(w.syncBodies().back()["seq"], 2);
    EXPECT_EQ(w.syncBodies().back()["player"], kOtherId);
    EXPECT_EQ(w.store()["gems"], 50);
    EXPECT_EQ(w.store()["pend"], 0);

    // Gems earned from then on come on top of the joined account's balance.
    w.hub->onClick("take-daily", "");
    // Read from the store rather than written as a number, so the test holds whatever the gift is
    // worth. The pending amount was 0 just before, so all of it is the gift.
    const std::int64_t gift = w.store()["pend"].get<std::int64_t>();
    EXPECT_GT(gift, 0);
    w.replySync(answer(50 + gift));
    w.sync();
    EXPECT_EQ(w.syncBodies().back()["delta"], gift);
    EXPECT_EQ(w.store()["gems"], 50 + gift);
    EXPECT_EQ(w.results, (std::vector<std::string>{"ok", "ok", "ok"}));
}

TEST(KeySync, SpendingDuringAnInFlightSyncIsDeductedByTheNextOne) {
    World w;
    w.keyOn();
    w.seedStore({{"gems", 1000}, {"pend", 0}, {"synced", true}, {"seq", 1}});
    w.start();
    w.hub->onClick("take-daily", "");  // day 1: +10
    w.replySync(answer(1010), true);
    w.sync();
    EXPECT_EQ(w.syncBodies().back()["delta"], 10);
    // The item and its price may each be absent, so both are checked before being read. The price
    // is taken from the hub, so changing it does not break the test as long as it stays within
    // 1010.
    ASSERT_TRUE(w.hub->item("aurora-board") && w.hub->item("aurora-board")->gems);
    const std::int64_t price = *w.hub->item("aurora-board")->gems;
    ASSERT_LE(price, 1010);
    w.hub->onClick("buy", "aurora-board");
    // The answer of 1010 knows nothing of the purchase. The new balance is the answer plus what
    // became pending since the request left, 1010 - price; taking the answer as it stands would
    // give the look away for free.
    ASSERT_TRUE(w.http.releaseNext());
    EXPECT_EQ(w.store()["gems"], 1010 - price);
    EXPECT_EQ(w.store()["pend"], -price);
    w.replySync(answer(1010 - price));
    w.sync();
    EXPECT_EQ(w.syncBodies().back()["delta"], -price);
    EXPECT_EQ(w.store()["gems"], 1010 - price);
    EXPECT_EQ(w.store()["pend"], 0);
}

TEST(KeySync, BalanceAfterTheMergeIsNeverNegative) {
    // A look bought here while the request was out, from an account that was
    // spent down to 5 elsewhere meanwhile: the balance shows 0, never a debt,
    // and the price is still owed by the next sync.
    World probe;
    // Used only to learn the price. The second World needs a store holding exactly that many gems
    // before it starts, when its own hub cannot be asked yet.
    probe.start();
    ASSERT_TRUE(probe.hub->item("aurora-board") && probe.hub->item("aurora-board")->gems);
    const std::int64_t price = *probe.hub->item("aurora-board")->gems;
    // The account answers 5, so a price above 5 is what takes the sum 5 - price below zero.
    ASSERT_GT(price, 5);
    World w;
    w.keyOn();
    w.seedStore({{"gems", price}, {"pend", 0}, {"synced", true}, {"seq", 3}});
    w.start();
    w.replySync(answer(5), true);
    w.sync();
    w.hub->onClick("buy", "aurora-board");
    ASSERT_EQ(w.store()["gems"], 0);
    ASSERT_TRUE(w.http.releaseNext());
    // The balance shown stops at 0, but the pending amount keeps the full price. Cutting both to
    // zero would lose the part the account still has to be charged.
    EXPECT_EQ(w.store()["gems"], 0);
    EXPECT_EQ(w.store()["pend"], -price);
    EXPECT_TRUE(holds(w.store()["inv"], "aurora-board"));
}

TEST(KeySync, ChangesDuringAnInFlightSyncStayPendingButAreInTheSignature) {
    World w;
    w.keyOn();
    // Of the 120 gems the account holds 100; the other 20 go out with this sync and are answered
    // with 120.
    w.seedStore({{"gems", 120}, {"pend", 20}, {"synced", true}, {"seq", 2}});
    w.start();
    w.replySync(answer(120), true);
    w.sync();
    EXPECT_TRUE(w.hub->syncing());
    // A second sync while one is out reports offline at once and sends nothing.
    w.sync();
    EXPECT_EQ(w.syncCount(), 1u);
    EXPECT_EQ(w.results, std::vector<std::string>{"offline"});

    w.hub->onClick("take-daily", "");  // +10 while the request is out
    ASSERT_TRUE(w.http.releaseNext());
    // The refused second call reports first, at once; the first call reports only when its answer
    // arrives.
    EXPECT_EQ(w.results, (std::vector<std::string>{"offline", "ok"}));
    EXPECT_EQ(w.store()["pend"], 10);
    // The answer of 120 plus the 10 earned while waiting. Those 10 were not in the request, so
    // they stay pending although the sync succeeded.
    EXPECT_EQ(w.store()["gems"], 130);
    // Already part of the signature: hiding alone sends nothing ...
    EXPECT_FALSE(w.hub->dirty());
    w.doc.hide();
    EXPECT_EQ(w.syncCount(), 1u);
    // ... a further change and a hide carry it.
    w.hub->points(3);
    w.doc.hide();
    ASSERT_EQ(w.syncCount(), 2u);
    // The change that sets off this sync is the three points, yet the gift of 10 is carried too.
    // Leaving it out of the trigger delays it but does not lose it.
    EXPECT_EQ(w.syncBodies().back()["delta"], 10);
    // A sync sent on hiding has to survive the page going away, so it asks to be kept alive.
    // Ordinary and start syncs do not.
    EXPECT_TRUE(w.lastRequest().keepAlive);
}

TEST(KeySync, AnswersDailyReplacesTheLocalOneOnlyWhenLater) {
    struct Case {
        Json theirs;
        Json kept;
    };
    const Json local = {{"last", "2026-12-20"}, {"step", 2}, {"total", 7}};
    // Every row here keeps the local record. The opposite case, a later day that does replace it,
    // is covered by the test of a gift day in the future, where the local day is 2026-12-19.
    const Case cases[] = {
        {{{"last", "2026-12-20"}, {"step", 5}, {"total", 30}}, local},  // equal: local step
        {{{"last", "2026-12-19"}, {"step", 5}, {"total", 30}}, local},
        {{{"last", ""}, {"step", 5}, {"total", 30}}, local},
        {{{"step", 5}}, local},
        // A day after today (the World's clock is on 2026-12-20) counts as today: no later
        // than the local one, so the local step stays.
        {{{"last", "2026-12-21"}, {"step", 5}, {"total", 30}}, local},
        {{{"last", "2026-12-22"}}, local},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theirs.dump());
        World w;
        w.keyOn();
        w.seedStore({{"daily", local}});
        w.start();
        w.replySync(answer(0, Json::array(), Json::object(), c.theirs));
        w.sync();
        EXPECT_EQ(w.results, std::vector<std::string>{"ok"});
        EXPECT_EQ(w.store()["daily"], c.kept);
    }
}

// ---- when syncs happen ----

TEST(KeySyncTriggers, StartSyncComesAfterTwelveHundredMillisecondsWithTheKeyOn) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        World w;
        if (on) w.keyOn();
        w.seedStore({{"gems", 5}, {"pend", 5}});
        w.start();
        // One millisecond short and then the last one, which pins the delay to exactly 1200. The
        // row without a key passes the same moment and must send nothing.
        w.timers.advance(1199);
        EXPECT_EQ(w.syncCount(), 0u);
        w.timers.advance(1);
        EXPECT_EQ(w.syncCount(), on ? 1u : 0u);
        if (on) {
            EXPECT_FALSE(w.lastRequest().keepAlive);
        }
    }
}

TEST(KeySyncTriggers, HidingSendsOnlyWhatTheAccountHasNotSeen) {
    World w;
    w.start();
    w.doc.hide();  // key not in use
    EXPECT_EQ(w.syncCount(), 0u);

    w.keyOn();
    // Before the first successful sync every hide sends one.
    w.http.reply(FakeHttp::offline());
    w.doc.hide();
    w.replySync(answer(0));
    w.doc.hide();
    EXPECT_EQ(w.syncCount(), 2u);
    EXPECT_TRUE(w.lastRequest().keepAlive);
    // Hiding twice without a change in between sends nothing more.
    w.doc.hide();
    w.doc.hide();
    EXPECT_EQ(w.syncCount(), 2u);
    // The look and effect in use are not part of what is synced.
    w.hub->onClick("fx", "off");
    w.doc.hide();
    EXPECT_EQ(w.syncCount(), 2u);
    // The gift changes the balance and the daily record, both of which are synced, so the next
    // hide has something to send.
    w.hub->onClick("take-daily", "");
    w.doc.hide();
    EXPECT_EQ(w.syncCount(), 3u);
}

// ---- the key tab and its actions ----

TEST(KeyTab, OffersAKeyThenShowsItAndMakingOneSyncsTheWholeBalance) {
    World w;
    w.seedStore({{"gems", 45}, {"pend", 45}});
    w.start();
    w.hub->open("shop");
    w.openKeyTab();
    const std::string offer = w.doc.html("om");
    EXPECT_NE(offer.find("<p class=\"om-sub\">Get a free orlune key to keep your gems, looks and "
                         "season progress safe and use them on any device. No email or password "
                         "needed.</p>"),
              std::string::npos);
    const std::vector<FoundElement> buttons = w.doc.actions("om", "data-om");
    // Action, label and class must all match on the same button; finding them spread over several
    // would not do.
    const auto has = [&](const char* act, const char* label, const char* cls) {
        return std::any_of(buttons.begin(), buttons.end(), [&](const FoundElement& e) {
            return e.attr("data-om") == std::optional<std::string>(act) && e.text == label &&
                   e.classes == cls;
        });
    };
    EXPECT_TRUE(has("makekey", "Get my orlune key", "om-cta"));
    EXPECT_TRUE(has("usekey", "Use my key", "om-mini"));
    EXPECT_FALSE(has("copykey", "Copy key", "om-cta"));
    EXPECT_FALSE(w.doc.exists("om-keytext"));
    ASSERT_TRUE(w.doc.findClass("om", "om-keyin"));
    EXPECT_NE(offer.find("<h3 id=\"om-keyhead\">Have a key from another device?</h3>"),
              std::string::npos);
    EXPECT_NE(offer.find("<p class=\"om-sub\">Your things from that key are added to this "
                         "device. Gems and looks you already have here are kept.</p>"),
              std::string::npos);
    std::optional<FoundElement> field;
    for (const FoundElement& e : w.doc.elements("om"))
        if (e.id == "om-keyin") field = e;
    ASSERT_TRUE(field);
    EXPECT_EQ(field->tag, "input");
    EXPECT_EQ(field->attr("maxlength"), "40");
    EXPECT_EQ(field->attr("placeholder"), "ORL-XXXXX-XXXXX-XXXXX-XXXXX");
    EXPECT_EQ(field->attr("autocomplete"), "off");
    EXPECT_EQ(field->attr("spellcheck"), "false");
    EXPECT_EQ(field->attr("autocapitalize"), "characters");
    EXPECT_EQ(w.storage.peek("orlune.player"), std::nullopt);  // showing the offer makes no id

    // Held back so that the test can look at the shop between the click and the answer.
    w.replySync(answer(45), true);
    ASSERT_TRUE(w.doc.click("data-om", "makekey"));
    EXPECT_EQ(w.storage.peek("orlune.keyon"), "1");
    const std::string id = w.storage.peek("orlune.player").value_or("");
    // The id is random here, so only its form is checked, and later checks use the stored value.
    ASSERT_TRUE(isPlayerId(id));
    // The shop shows the new key at once ...
    EXPECT_EQ(w.doc.text("om-keytext"), keyText(id));
    EXPECT_NE(w.doc.html("om").find("<p class=\"om-sub\"><b>Keep it private</b>: anyone with "
                                    "your key gets your things.</p>"),
              std::string::npos);
    EXPECT_NE(w.doc.html("om").find("<small>Your orlune key</small>"), std::string::npos);
    // ... while the first sync of the new key carries the whole balance.
    ASSERT_EQ(w.syncCount(), 1u);
    // A new key has no account behind it yet, so all 45 gems go with seq 1. It is not a join, as
    // the key was made on this device.
    EXPECT_EQ(w.syncBodies()[0]["delta"], 45);
    EXPECT_EQ(w.syncBodies()[0]["seq"], 1);
    EXPECT_EQ(w.syncBodies()[0]["join"], false);
    EXPECT_EQ(w.syncBodies()[0]["player"], id);
    // Counts how often the panel has been drawn so far. The shop is then closed, so the check
    // after the answer can tell a real new drawing from html left in place.
    const std::size_t shown = w.doc.callsOf("setHtml", "om").size();
    w.hub->close();
    ASSERT_TRUE(w.http.releaseNext());
    EXPECT_EQ(w.doc.classes("om"), "om-open");  // shown again when the sync ended
    EXPECT_GT(w.doc.callsOf("setHtml", "om").size(), shown + 1);
    EXPECT_EQ(w.hub->shopTab(), "key");
}

TEST(KeyTab, CopyPutsTheKeyOnTheClipboardOrSelectsIt) {
    struct Case {
        const char* name;
        bool clipboard;
        bool refuse;
        const char* toast;
    };
    // A clipboard that refuses and one that is not there end the same way: the key text is
    // selected for copying by hand and the toast says so.
    const Case cases[] = {
        {"copied", true, false, "Key copied. Keep it somewhere safe."},
        {"refused", true, true, "Key selected: copy it with your device."},
        {"no clipboard", false, false, "Key selected: copy it with your device."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.keyOn(kOtherId);
        w.clipboard.refuse = c.refuse;
        w.start(c.clipboard);
        w.hub->open("shop");
        w.openKeyTab();
        ASSERT_TRUE(w.doc.click("data-om", "copykey"));
        EXPECT_EQ(w.toasts(), std::vector<std::string>{c.toast});
        // Exactly one of the two outcomes is expected in each row: text on the clipboard with no
        // selection, or a selection with an empty clipboard.
        const bool copied = c.clipboard && !c.refuse;
        EXPECT_EQ(w.clipboard.text, copied ? kOtherText : "");
        EXPECT_EQ(w.doc.selections,
                  copied ? std::vector<std::string>{} : std::vector<std::string>{"om-keytext"});
    }
    // Nothing to select when the key is not on screen.
    World w;
    w.keyOn();
    // Started without a clipboard so that copyKey() would have to fall back on selecting. The shop
    // was never opened, so there is nothing to select and it does nothing, without even a toast.
    w.start(false);
    w.hub->copyKey();
    EXPECT_TRUE(w.doc.selections.empty());
    EXPECT_TRUE(w.toasts().empty());
}

TEST(KeyTab, UsingAKeyReportsEveryOutcome) {
    constexpr char kChecking[] = "Checking your key\u2026";
    struct Case {
        const char* name;
        std::string typed;
        // Empty when the typed text must be turned down on the device. Such rows expect no request
        // and no "Checking" toast.
        std::optional<HttpResponse> reply;
        std::vector<std::string> toasts;
        const char* player;  // stored afterwards
    };
    // The third row types the own key in lower case with spaces, so the comparison has to be made
    // on the parsed id, not on the text. Toasts add up, so rows that ask the server list the
    // checking notice before the outcome.
    const Case cases[] = {
        {"not a key", "ORL-HELLO", std::nullopt,
         {"That does not look like a orlune key. It starts with ORL-."}, kOwnId},
        {"empty", "", std::nullopt,
         {"That does not look like a orlune key. It starts with ORL-."}, kOwnId},
        {"own key", "orl 01234 56789 abcde fghjk", std::nullopt,
         {"That is already this device's key."}, kOwnId},
        {"unknown", "orl abcde fghjk mnpqr stvwx", FakeHttp::ok("", 404),
         {kChecking, "That key was not found. Check it and try again."}, kOwnId},
        {"offline", "ORL-ABCDE-FGHJK-MNPQR-STVWX", FakeHttp::offline(),
         {kChecking, "No connection right now. Try again in a moment."}, kOwnId},
        {"server error", "ORL-ABCDE-FGHJK-MNPQR-STVWX", FakeHttp::ok("", 503),
         {kChecking, "No connection right now. Try again in a moment."}, kOwnId},
        {"found", "orl.abcde.fghjk.mnpqr.stvwx", FakeHttp::ok(answer(90).dump()),
         {kChecking, "Welcome back! Your things from that key are here."}, kOtherId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.keyOn();
        w.start();
        w.hub->open("shop");
        w.openKeyTab();
        w.doc.typed["om-keyin"] = c.typed;
        if (c.reply) w.http.reply(*c.reply);
        ASSERT_TRUE(w.doc.click("data-om", "usekey"));
        EXPECT_EQ(w.toasts(), c.toasts);
        EXPECT_EQ(w.syncCount(), c.reply ? 1u : 0u);
        EXPECT_EQ(w.storage.peek("orlune.player"), c.player);
        // Made into a string so that the characters are compared; two plain character pointers
        // would be compared by address.
        if (std::string(c.player) == kOtherId) {
            EXPECT_EQ(w.store()["gems"], 90);
            EXPECT_EQ(w.hub->shopTab(), "key");
            EXPECT_EQ(w.doc.classes("om"), "om-open");
            EXPECT_EQ(w.doc.text("om-keytext"), kOtherText);
        }
    }
}

TEST(KeyTab, EnterInTheFieldUsesTheKeyAndABusySyncSaysNoConnection) {
    World w;
    w.keyOn();
    w.start();
    w.hub->useKey();  // the field is not on screen: nothing
    EXPECT_TRUE(w.toasts().empty());
    w.hub->open("shop");
    w.openKeyTab();
    w.doc.typed["om-keyin"] = kOtherText;
    w.replySync(answer(0), true);
    w.sync();  // a background sync is out
    // A key other than Enter must leave the typed text alone and start nothing.
    ASSERT_TRUE(w.doc.fieldKey("om", "a"));
    EXPECT_TRUE(w.toasts().empty());
    // The background sync is still out, so this try reports at once that there is no connection,
    // and the request count stays at 1.
    ASSERT_TRUE(w.doc.fieldKey("om", "Enter"));
    EXPECT_EQ(w.toasts(), (std::vector<std::string>{
                              "Checking your key\u2026",
                              "No connection right now. Try again in a moment."}));
    EXPECT_EQ(w.syncCount(), 1u);
    ASSERT_TRUE(w.http.releaseNext());
    w.replySync(answer(0));
    // The field still holds the text typed before, so pressing Enter again is enough. With the
    // first sync answered, the join goes out this time.
    ASSERT_TRUE(w.doc.fieldKey("om", "Enter"));
    EXPECT_EQ(w.syncCount(), 2u);
    EXPECT_EQ(w.storage.peek("orlune.player"), kOtherId);
}

TEST(KeySync, AHungServerCountsAsOfflineAfterTheDeadlineAndTheNextSyncMayGo) {
    World w;
    w.keyOn();
    w.seedStore({{"gems", 30}, {"pend", 30}});
    w.start();
    w.replySync(answer(5), /*deferred=*/true);  // never answers in time
    w.sync();
    EXPECT_TRUE(w.hub->syncing());
    w.timers.advance(kSyncDeadlineMs);
    EXPECT_EQ(w.results, std::vector<std::string>{"offline"});
    EXPECT_FALSE(w.hub->syncing());
    EXPECT_TRUE(w.hub->dirty()) << "the changes stay pending";
    w.replySync(answer(30));
    w.sync();
    EXPECT_EQ(w.results.back(), "ok");
    EXPECT_EQ(w.syncBodies().back()["delta"], 30);
    // Delivers the first request's answer, which names 5 gems, after the second has already
    // succeeded. Taking it would add a third result and overwrite the balance of 30.
    w.http.releaseAll();
    EXPECT_EQ(w.results.size(), 2u) << "the late answer of the first is dropped";
    EXPECT_EQ(w.store()["gems"], 30);
}

TEST(KeySync, AStartOverTheAccountRefusesGoesOnAfterTheSeqItNames) {
    // A store that lost its sync state on a device the account knows: seq 1 is refused
    // (it could be a late copy of the first request), and the sync goes on after the seq
    // the server named, with the whole balance.
    World w;
    w.keyOn();
    w.seedStore({{"gems", 40}, {"pend", 40}});
    w.start();
    // The refusal and the good answer are both used by the one sync() call below: the repeat
    // happens inside it, so the caller hears a single "ok".
    w.http.reply(FakeHttp::ok(R"({"seq":6})", 409));
    w.replySync(answer(90));
    w.sync();
    const std::vector<Json> sent = w.syncBodies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["seq"], 1);
    // One past the 6 the server named. The whole 40 goes again because the refused request changed
    // nothing, and the account's 50 plus 40 gives the 90 stored below.
    EXPECT_EQ(sent[1]["seq"], 7);
    EXPECT_EQ(sent[1]["delta"], 40);
    EXPECT_EQ(w.results, std::vector<std::string>{"ok"});
    EXPECT_EQ(w.store()["seq"], 7);
    EXPECT_EQ(w.store()["gems"], 90);

    // A later seq refused is no start over: it stays offline, as before.
    w.http.reply(FakeHttp::ok(R"({"seq":9})", 409));
    w.sync();
    EXPECT_EQ(w.syncCount(), 3u);
    EXPECT_EQ(w.results.back(), "offline");
}

// The attempt number of each sync request sent, in order.
std::vector<std::int64_t> attempts(const World& w) {
    std::vector<std::int64_t> out;
    for (const Json& body : w.syncBodies()) out.push_back(body["attempt"].get<std::int64_t>());
    return out;
}

TEST(KeySyncAttempts, EveryRequestIsNumberedPastEveryOneBeforeItAcrossRuns) {
    World w;
    w.keyOn();
    w.seedStore({{"gems", 30}, {"pend", 5}, {"synced", true}, {"seq", 6}});
    w.start();
    // seq 7 gets no answer, by the deadline or a network error; its retries are later attempts.
    w.replySync(answer(30), /*deferred=*/true);
    w.sync();
    // Stored first so that a program ending in mid-request cannot use the number again. The record
    // is kept apart from the store, which a failed sync leaves untouched.
    EXPECT_EQ(Json::parse(*w.storage.peek("orlune.sync.gridlark"))["attempt"], 1)
        << "the number is kept before the request goes";
    w.timers.advance(kSyncDeadlineMs);
    w.http.reply(FakeHttp::offline());
    w.sync();
    EXPECT_EQ(attempts(w), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(w.results, (std::vector<std::string>{"offline", "offline"}));
    // The program ends with the sync still unanswered; the next run, over the same storage,
    // goes on counting.
    World next;
    // Copying every entry stands for a restart on the same device: the id, the store and the
    // attempt record carry over, while anything held only in memory is gone.
    for (const std::string& key : w.storage.keys()) next.storage.put(key, *w.storage.peek(key));
    next.start();
    next.replySync(answer(38));
    next.sync();
    next.replySync(answer(39));
    next.hub->onClick("take-daily", "");
    next.sync();
    const std::vector<Json> sent = next.syncBodies();
    ASSERT_EQ(sent.size(), 2u);
    // Attempts count requests, not seqs. The third request repeats the unanswered seq 7, the
    // fourth is the first for seq 8, and the count does not go back when the seq moves on.
    EXPECT_EQ(attempts(next), (std::vector<std::int64_t>{3, 4}));
    EXPECT_EQ(sent[0]["seq"], 7);
    EXPECT_EQ(sent[1]["seq"], 8);
    EXPECT_EQ(next.results, (std::vector<std::string>{"ok", "ok"}));
}

TEST(KeySyncAttempts, AStoreThatTakesNoWritesStillNumbersUpWithinARun) {
    World w;
    w.keyOn();
    w.seedStore({{"gems", 30}, {"pend", 5}, {"synced", true}, {"seq", 6}});
    w.storage.put("orlune.sync.gridlark", R"({"attempt":40})");
    w.start();
    // Set after start(), with both ids already stored, so syncs can still be sent. The 40 read
    // from storage then has to be counted up in memory, giving 41, 42 and 43 with nothing saved
    // between them.
    w.storage.failWrites(true);
    for (int i = 0; i < 3; ++i) {
        w.http.reply(FakeHttp::offline());
        w.sync();
    }
    EXPECT_EQ(attempts(w), (std::vector<std::int64_t>{41, 42, 43}));
}

TEST(KeySyncAttempts, ARefusalNamingALaterAttemptOfTheSeqIsAnsweredOnceByOneAfterIt) {
    struct Case {
        const char* name;
        std::vector<HttpResponse> replies;
        std::vector<std::int64_t> attempts;
        const char* result;
    };
    // Seq 6 is stored, so each row first sends seq 7 as attempt 1. A refusal naming seq 7 and
    // attempt 12 is answered with attempt 13, one past it. A second refusal ends the sync instead
    // of starting a loop, and one naming seq 9 is not about this request, so nothing is repeated.
    const std::vector<Case> cases = {
        {"taken the second time",
         {FakeHttp::ok(R"({"seq":7,"attempt":12})", 409), FakeHttp::ok(answer(44).dump())},
         {1, 13},
         "ok"},
        {"refused again: no third request, and offline",
         {FakeHttp::ok(R"({"seq":7,"attempt":12})", 409),
          FakeHttp::ok(R"({"seq":7,"attempt":20})", 409)},
         {1, 13},
         "offline"},
        {"naming another seq: no second request",
         {FakeHttp::ok(R"({"seq":9,"attempt":12})", 409)},
         {1},
         "offline"},
    };
    for (const Case& c : cases) {
        World w;
        w.keyOn();
        // A store restored from a copy: its sync state is older than the account's.
        w.seedStore({{"gems", 30}, {"pend", 5}, {"synced", true}, {"seq", 6}});
        w.start();
        for (const HttpResponse& reply : c.replies) w.http.reply(reply);
        w.sync();
        EXPECT_EQ(attempts(w), c.attempts) << c.name;
        EXPECT_EQ(w.results, std::vector<std::string>{c.result}) << c.name;
        for (const Json& body : w.syncBodies()) {
            // The repeat is the same change under a higher attempt number. A new seq or another
            // delta could make the account count the five gems twice.
            EXPECT_EQ(body["seq"], 7) << c.name;
            EXPECT_EQ(body["delta"], 5) << c.name;
        }
    }
}

TEST(KeySyncAttempts, AStartOverRefusedForItsAttemptIsNoStartOver) {
    // Seq 1 refused because a later attempt of seq 1 was taken: the account has not seen
    // the device go further, so the request must not move on to seq 2 with the same change.
    World w;
    w.keyOn();
    w.seedStore({{"gems", 40}, {"pend", 40}});
    w.start();
    w.http.reply(FakeHttp::ok(R"({"seq":1,"attempt":3})", 409));
    w.http.reply(FakeHttp::ok(R"({"seq":1,"attempt":9})", 409));
    w.sync();
    const std::vector<Json> sent = w.syncBodies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["seq"], 1);
    // One past the attempt 3 that was named. Compare the start over above, where a refusal naming
    // only seq 6 moved the request on to seq 7; here the named seq is the one just sent, so it
    // stays.
    EXPECT_EQ(sent[1]["attempt"], 4);
    EXPECT_EQ(w.results, std::vector<std::string>{"offline"});
    EXPECT_EQ(w.store()["pend"], 40);
}

TEST(KeySyncGiven, TheSeqAfterAnAnsweredOneCarriesTheSumItsAnswerNamed) {
    World w;
    w.keyOn();
    w.seedStore({{"gems", 30}, {"pend", 5}, {"synced", true}, {"seq", 6}});
    w.start();
    // An ordinary answer plus the "given" sum, which the request for the following seq has to
    // repeat.
    const auto withGiven = [](std::int64_t gems, std::int64_t given) {
        Json out = answer(gems);
        out["given"] = given;
        return out;
    };
    w.replySync(withGiven(35, 57));  // seq 7: the first this page knows nothing before
    w.sync();
    w.hub->onClick("take-daily", "");
    // Leaves seq 8 unanswered, so the next sync sends seq 8 again and must carry the same 57. Only
    // an answer replaces the sum: 72 then goes with seq 9.
    w.http.reply(FakeHttp::offline());  // seq 8, unanswered
    w.sync();
    w.replySync(withGiven(50, 72));  // seq 8 again
    w.sync();
    w.hub->onClick("take-daily", "");
    // An answer without a sum clears the one before it. Sending 72 again with seq 10 would name
    // the sum of a seq that is no longer the last one answered.
    w.replySync(answer(60));  // seq 9, from a server that names no sum
    w.sync();
    w.hub->onClick("take-daily", "");
    w.replySync(answer(70));  // seq 10
    w.sync();
    const std::vector<Json> sent = w.syncBodies();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_FALSE(sent[0].contains("given")) << "nothing answered before seq 7";
    EXPECT_EQ(sent[1]["seq"], 8);
    EXPECT_EQ(sent[1]["given"], 57);
    EXPECT_EQ(sent[2]["seq"], 8);
    EXPECT_EQ(sent[2]["given"], 57) << "a retry carries the same sum";
    EXPECT_EQ(sent[3]["seq"], 9);
    EXPECT_EQ(sent[3]["given"], 72);
    EXPECT_EQ(sent[4]["seq"], 10);
    EXPECT_FALSE(sent[4].contains("given")) << "the answer to seq 9 named none";
}

TEST(KeySyncGiven, ASumIsSentOnlyForTheDeviceAndKeyItWasNamedFor) {
    const auto record = [](const char* device, const char* player) {
        // Seq 6 matches the seq in the store of the Worlds below, so the device and the key are
        // the only things that can make the sum unusable.
        Json out = {{"attempt", 3}, {"seq", 6}, {"given", 90}, {"device", device}};
        // The tag of the player id the sum was named under, as the page writes it.
        World probe;
        probe.keyOn(player);
        // Starts at seq 5 so that this run's own sync is seq 6, the one the record is about.
        probe.seedStore({{"gems", 0}, {"pend", 0}, {"synced", true}, {"seq", 5}});
        probe.start();
        Json named = answer(0);
        named["given"] = 1;
        probe.replySync(named);
        probe.sync();
        // Taken from a real run instead of being worked out here, so the test does not need to
        // know how the tag is made.
        out["key"] = Json::parse(*probe.storage.peek("orlune.sync.gridlark"))["key"];
        return out;
    };
    struct Case {
        const char* name;
        Json record;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"this device, this key", record(kDevice, kOwnId), true},
        {"another device id", record("dev000000002", kOwnId), false},
        {"another key", record(kDevice, kOtherId), false},
        {"no tag", {{"attempt", 3}, {"seq", 6}, {"given", 90}, {"device", kDevice}}, false},
    };
    for (const Case& c : cases) {
        World w;
        w.keyOn();
        w.seedStore({{"gems", 30}, {"pend", 5}, {"synced", true}, {"seq", 6}});
        w.storage.put("orlune.sync.gridlark", c.record.dump());
        w.start();
        w.replySync(answer(35));
        w.sync();
        const Json body = w.syncBodies().at(0);
        EXPECT_EQ(body.contains("given"), c.sent) << c.name;
        // The count goes on from 3 in every row, even where the sum is dropped: the attempt number
        // does not depend on whose sum the record holds.
        EXPECT_EQ(body["attempt"], 4) << c.name;
    }
    // A damaged record is no record.
    World w;
    w.keyOn();
    w.seedStore({{"gems", 30}, {"pend", 5}, {"synced", true}, {"seq", 6}});
    w.storage.put("orlune.sync.gridlark", "{\"attempt\":");
    w.start();
    // No reply is queued, as only the request matters. A record that cannot be read starts the
    // count at 1 and offers no sum.
    w.sync();
    EXPECT_EQ(w.syncBodies().at(0)["attempt"], 1);
    EXPECT_FALSE(w.syncBodies().at(0).contains("given"));
}

TEST(KeySync, AGiftDayInTheFutureFromAnAnswerCountsAsToday) {
    // The World's clock is 2026-12-20: an account whose day is 2999-01-01 must not let this
    // device take the gift again after every sync.
    World w;
    w.keyOn();
    w.seedStore({{"gems", 10}, {"pend", 0}, {"synced", true}, {"seq", 1},
                 {"daily", {{"last", "2026-12-19"}, {"step", 1}, {"total", 1}}}});
    w.start();
    // The answered day is cut back to today, 2026-12-20. That is later than the local 2026-12-19,
    // so the account's record still replaces the local one, bringing step 2 with it.
    w.replySync(answer(10, Json::array(), Json::object(),
                       Json{{"last", "2999-01-01"}, {"step", 2}, {"total", 2}}));
    w.sync();
    EXPECT_EQ(w.store()["daily"]["last"], "2026-12-20");
    // With today stored as the last gift day this click gives nothing: the balance stays at 10 and
    // the step at 2. Had 2999-01-01 been dropped, the local day before would have allowed another
    // gift.
    w.hub->onClick("take-daily", "");
    EXPECT_EQ(w.store()["gems"], 10) << "today's gift counts as taken";
    EXPECT_EQ(w.store()["daily"]["step"], 2);
}

TEST(KeySync, AHostileAnswerLeavesNothingTheServerWouldRefuse) {
    World w;
    w.keyOn();
    w.seedStore({{"gems", 10}, {"pend", 0}, {"synced", true}, {"seq", 1}});
    w.start();
    Json seasons = Json::object();
    seasons[std::string(101, 'k')] = {{"pts", 1}};
    // Put in before the 300 junk seasons, so it is among those kept when the number is cut to the
    // limit. Of its list {10, 0} only 0 is a valid entry.
    seasons["winter-2026"] = {{"pts", 30}, {"free", {10, 0}}, {"prem", Json::array()}};
    for (int i = 0; i < 300; ++i) seasons["junk" + std::to_string(i) + "-2026"] = {{"pts", 1}};
    // "zzzz" sorts after any date when compared as text, so without a check of its form it would
    // count as later than every real day.
    w.replySync(answer(10, Json::array(), seasons, Json{{"last", "zzzz"}, {"step", 99}, {"total", 1}}));
    w.sync();
    EXPECT_EQ(w.results, std::vector<std::string>{"ok"});
    const Json s = w.store();
    EXPECT_LE(s["seasons"].size(), sync_limits::kMaxSeasons);
    EXPECT_EQ(s["seasons"]["winter-2026"]["free"], Json({0}));
    EXPECT_FALSE(s["seasons"].contains(std::string(101, 'k')));
    EXPECT_EQ(s["daily"]["last"], "");
    EXPECT_EQ(s["daily"]["step"], 0);
    // And the next request is one the server takes.
    w.replySync(answer(10));
    // Sends back what was just stored, so anything over the limits that had slipped into the store
    // would show up in this request.
    w.sync();
    const Json next = w.syncBodies().back();
    EXPECT_LE(next["seasons"].size(), sync_limits::kMaxSeasons);
    for (const auto& [key, record] : next["seasons"].items()) EXPECT_LE(key.size(), 100u);
}

// ---- the sync request on its own ----

struct KeyOnly {
    FakeStorage storage;
    FakeClock clock{FakeClock::utcMs(2026, 12, 20)};
    FakeTimers timers{clock};
    FakeRandom random;
    FakeHttp http;
    // Unlike the key in the storage tests, this one gets an HTTP client and timers, since the
    // deadline runs on them. It stays declared after the fakes it is built from.
    PlayerKey key{storage, random, &http, &timers};
    std::vector<SyncReply> replies;

    KeyOnly() {
        storage.put("orlune.player", kOwnId);
        storage.put("orlune.device", kDevice);
    }
    // The body is as small as it can be, because these tests look only at how the reply is read.
    // Replies are collected in a list so that a second report for one request would be noticed.
    void post() {
        key.postSync(Json{{"game", "gridlark"}}, false,
                     [this](SyncReply r) { replies.push_back(std::move(r)); });
    }
};

TEST(KeySyncRequest, AnAnswerThatDoesNotArriveWithinTheDeadlineCountsAsOffline) {
    // A hung or trickling server must not keep the sync in flight for the rest of the run.
    KeyOnly k;
    k.http.reply(FakeHttp::ok(R"({"gems":5})"), /*deferred=*/true);
    k.post();
    // One millisecond before the deadline nothing may be reported; the next one ends the wait.
    k.timers.advance(kSyncDeadlineMs - 1);
    EXPECT_TRUE(k.replies.empty());
    k.timers.advance(1);
    ASSERT_EQ(k.replies.size(), 1u);
    EXPECT_EQ(k.replies[0].kind, SyncReply::Kind::None);
    EXPECT_TRUE(k.http.releaseNext());
    EXPECT_EQ(k.replies.size(), 1u) << "the late answer is dropped unread";

    KeyOnly quick;
    quick.http.reply(FakeHttp::ok(R"({"gems":5})"), /*deferred=*/true);
    quick.post();
    // The opposite order: the answer arrives halfway through. The deadline must then be cancelled,
    // since a timer still running would report the finished request a second time as unanswered.
    quick.timers.advance(kSyncDeadlineMs / 2);
    EXPECT_TRUE(quick.http.releaseNext());
    ASSERT_EQ(quick.replies.size(), 1u);
    EXPECT_EQ(quick.replies[0].kind, SyncReply::Kind::Answer);
    EXPECT_EQ(quick.timers.pendingCount(), 0u) << "the deadline goes with the answer";
    quick.timers.advance(kSyncDeadlineMs);
    EXPECT_EQ(quick.replies.size(), 1u);
}

TEST(KeySyncRequest, ARefusedSeqNamesTheDevicesLastOne) {
    struct Case {
        const char* what;
        HttpResponse response;
        SyncReply::Kind kind;
        // Stays 0 unless the reply is Stale, so it must not be read without checking the kind
        // first.
        std::int64_t lastSeq;
    } cases[] = {
        {"names a seq", FakeHttp::ok(R"({"seq":7})", 409), SyncReply::Kind::Stale, 7},
        {"names none", FakeHttp::ok("seq already passed", 409), SyncReply::Kind::None, 0},
        {"names no seq", FakeHttp::ok(R"({"seq":0})", 409), SyncReply::Kind::None, 0},
    };
    // A 409 counts as Stale only when its body is JSON naming a seq above 0. Plain text and seq 0
    // give the sync nothing to go on from, so they are treated like no answer.
    for (const Case& c : cases) {
        KeyOnly k;
        k.http.reply(c.response);
        k.post();
        ASSERT_EQ(k.replies.size(), 1u) << c.what;
        EXPECT_EQ(k.replies[0].kind, c.kind) << c.what;
        EXPECT_EQ(k.replies[0].lastSeq, c.lastSeq) << c.what;
    }
}

TEST(KeySyncRequest, AnAnswerIsTakenOnlyAsFarAsItIsValid) {
    // What a hostile or damaged answer holds beyond the limits is dropped, so that it is
    // never stored and sent back to be refused at every later sync.
    Json seasons = Json::object();
    // Of {0, 1, 10, 1} the 10 is out of range and the second 1 is a repeat, leaving [0, 1]; of
    // {-1, 2} only 2 is left. The record itself is kept.
    seasons["ok-2026"] = {{"pts", 30}, {"free", {0, 1, 10, 1}}, {"prem", {-1, 2}}};
    seasons[std::string(sync_limits::kMaxNameLength + 1, 'k')] = {{"pts", 1}};
    seasons["too-many-points-2026"] = {{"pts", sync_limits::kMaxSeasonPoints + 1}};
    seasons["claims-no-list-2026"] = {{"free", 3}};
    seasons["not-a-record-2026"] = 5;
    // Ten more than fit, added after the record that is checked below, so that one is within the
    // limit. The dropped records take up no places: the result still has exactly kMaxSeasons.
    for (std::size_t i = 0; i < sync_limits::kMaxSeasons + 10; ++i)
        seasons["s" + std::to_string(i) + "-2026"] = {{"pts", 1}};
    // Only the first "a" is usable: the others are empty, too long, a number and a repeat. That is
    // why "l0" comes directly after it at index 1.
    Json inv = Json::array({"a", "", std::string(sync_limits::kMaxNameLength + 1, 'x'), 3, "a"});
    for (std::size_t i = 0; i < sync_limits::kMaxLooks + 10; ++i) inv.push_back("l" + std::to_string(i));
    const std::optional<SyncAnswer> read = readSyncAnswer(
        {{"gems", 12}, {"inv", inv}, {"seasons", seasons},
         {"daily", {{"last", "2026-12-19"}, {"step", 3}, {"total", 9}}}});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->inv.size(), sync_limits::kMaxLooks);
    EXPECT_EQ(read->inv[0], "a");
    EXPECT_EQ(read->inv[1], "l0");
    EXPECT_EQ(read->seasons.size(), sync_limits::kMaxSeasons);
    // Compared as text, which also fixes the order of the fields and the empty space between them,
    // not just the values.
    EXPECT_EQ(read->seasons["ok-2026"].dump(), R"({"pts":30,"free":[0,1],"prem":[2]})");
    for (const char* dropped : {"too-many-points-2026", "claims-no-list-2026", "not-a-record-2026"})
        EXPECT_FALSE(read->seasons.contains(dropped)) << dropped;
    EXPECT_EQ(read->daily->dump(), R"({"last":"2026-12-19","step":3,"total":9})");

    struct DailyCase {
        const char* what;
        Json daily;
    } bad[] = {
        {"a day that is no day", {{"last", "zzzz"}, {"step", 1}, {"total", 1}}},
        {"step 99", {{"last", "2026-12-19"}, {"step", 99}, {"total", 1}}},
        {"a negative total", {{"last", "2026-12-19"}, {"step", 1}, {"total", -1}}},
        {"a day of no calendar", {{"last", "2026-13-01"}, {"step", 1}, {"total", 1}}},
    };
    for (const DailyCase& c : bad) {
        // A bad gift record costs only itself: the answer is still read and its gems count, but
        // daily is left empty. The last row has the shape of a date and fails on month 13, so
        // checking the shape alone is not enough.
        const auto answer = readSyncAnswer({{"gems", 1}, {"daily", c.daily}});
        ASSERT_TRUE(answer) << c.what;
        EXPECT_FALSE(answer->daily) << c.what;
    }
}

}  // namespace
}  // namespace gridlark
