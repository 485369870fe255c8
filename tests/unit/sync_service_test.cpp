// The key sync service of the platform test server: reading requests, the accounts in their
// database file, and the route's answers, driven without the network.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "common/sync_limits.hpp"
#include "tests/unit/postgres_scratch.hpp"
#include "tools/platform-server/platform_routes.hpp"
#include "tools/platform-server/postgres_store.hpp"
#include "tools/platform-server/sqlite_store.hpp"
#include "tools/platform-server/records.hpp"
#include "tools/platform-server/sync_accounts.hpp"
#include "tools/platform-server/sync_request.hpp"

namespace gridlark::server {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kPlayer = "ok_0123456789abcdefghjk";
constexpr const char* kOtherPlayer = "ok_mnpqrstvwxyz01234567";
constexpr const char* kDevice = "dev000000001";
constexpr const char* kOtherDevice = "dev000000002";

// A request as the page sends it, fields in the page's order; tests change what they need.
Json requestJson(std::int64_t delta, std::int64_t seq, bool join = false,
                 const char* player = kPlayer, const char* device = kDevice) {
    return {{"game", "gridlark"},
            {"delta", delta},
            {"seq", seq},
            {"inv", Json::array()},
            {"seasons", Json::object()},
            {"daily", {{"last", ""}, {"step", 0}, {"total", 0}}},
            {"join", join},
            {"player", player},
            {"device", device}};
}

SyncRequest parsed(const Json& doc) {
    auto result = parseSyncRequest(doc.dump());
    if (auto* refusal = std::get_if<SyncRefusal>(&result)) {
        ADD_FAILURE() << "refused: " << refusal->reason << " for " << doc.dump();
        return {};
    }
    return std::get<SyncRequest>(result);
}

// ---- reading requests ----

TEST(SyncRequestRead, TakesEveryFieldOfAPageRequest) {
    Json doc = requestJson(-15, 4);
    doc["inv"] = {"winter-2026-board", "aurora", "aurora"};
    doc["seasons"] = {{"winter-2026", {{"pts", 120}, {"free", {0, 1, 1}}, {"prem", {1}}}},
                      {"halloween-2026", Json::object()}};
    doc["daily"] = {{"last", "2026-12-24"}, {"step", 3}, {"total", 10}};
    doc["extra"] = "ignored";
    SyncRequest r = parsed(doc);
    EXPECT_EQ(r.game, "gridlark");
    EXPECT_EQ(r.delta, -15);
    EXPECT_EQ(r.seq, 4);
    EXPECT_EQ(r.inv, (std::vector<std::string>{"winter-2026-board", "aurora"}));
    ASSERT_EQ(r.seasons.size(), 2u);
    EXPECT_EQ(r.seasons[0].key, "winter-2026");
    EXPECT_EQ(r.seasons[0].pts, 120);
    EXPECT_EQ(r.seasons[0].free, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(r.seasons[0].prem, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(r.seasons[1].pts, 0) << "a record without fields counts as empty";
    EXPECT_EQ(r.daily.last, "2026-12-24");
    EXPECT_EQ(r.daily.step, 3);
    EXPECT_EQ(r.daily.total, 10);
    EXPECT_FALSE(r.join);
    EXPECT_EQ(r.player, kPlayer);
    EXPECT_EQ(r.device, kDevice);
}

TEST(SyncRequestRead, AcceptsBothPlayerIdFormsAndOnlyThem) {
    struct Case {
        std::string id;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"ok_0123456789abcdefghjk", true},
        {"ok_zzzzzzzzzzzzzzzzzzzz", true},
        {"op_abcdefghijklmnopqrstuvwx", true},  // the older form takes i, l, o, u
        {"op_000000000000000000000000", true},
        {"ok_0123456789abcdefghji", false},  // i is not in the key alphabet
        {"ok_0123456789abcdefghjl", false},
        {"ok_0123456789abcdefghjo", false},
        {"ok_0123456789abcdefghju", false},
        {"ok_0123456789ABCDEFGHJK", false},
        {"ok_0123456789abcdefghj", false},    // 19
        {"ok_0123456789abcdefghjkm", false},  // 21
        {"op_abcdefghijklmnopqrstuvw", false},
        {"op_abcdefghijklmnopqrstuvwxy", false},
        {"op_ABCDEFGHIJKLMNOPQRSTUVWX", false},
        {"0123456789abcdefghjk", false},
        {"ORL-01234-56789-ABCDE-FGHJK", false},
        {"ok_0123456789abcdefgh'k", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPlayerId(c.id), c.accepted) << c.id;
        Json doc = requestJson(0, 1);
        doc["player"] = c.id;
        EXPECT_EQ(std::holds_alternative<SyncRequest>(parseSyncRequest(doc.dump())), c.accepted)
            << c.id;
    }
}

TEST(SyncRequestRead, DeviceIdsAreTwelveOfLowerCaseLettersAndDigits) {
    struct Case {
        std::string id;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"abcdefghijkl", true},  {"0123456789az", true},
        {"abcdefghijk", false},  {"abcdefghijklm", false},
        {"ABCDEFGHIJKL", false}, {"abcdef-hijkl", false},
        {"abcdef hijkl", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isDeviceId(c.id), c.accepted) << c.id;
}

TEST(SyncRequestRead, RefusesBodiesThatAreNoValidRequest) {
    auto with = [](const char* field, Json value) {
        Json doc = requestJson(5, 2);
        doc[field] = std::move(value);
        return doc.dump();
    };
    auto without = [](const char* field) {
        Json doc = requestJson(5, 2);
        doc.erase(field);
        return doc.dump();
    };
    auto season = [&with](Json record) { return with("seasons", {{"winter-2026", record}}); };
    auto daily = [&with](Json last, Json step, Json total) {
        return with("daily", {{"last", last}, {"step", step}, {"total", total}});
    };
    std::string deep(40, '[');
    deep += std::string(40, ']');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty body", ""},
        {"not JSON", "game=gridlark&delta=5"},
        {"cut short", requestJson(5, 2).dump().substr(0, 40)},
        {"an array", "[1,2]"},
        {"a string", "\"ok_0123456789abcdefghjk\""},
        {"nested too deep", deep},
        {"missing game", without("game")},
        {"missing delta", without("delta")},
        {"missing seq", without("seq")},
        {"missing inv", without("inv")},
        {"missing seasons", without("seasons")},
        {"missing daily", without("daily")},
        {"missing join", without("join")},
        {"missing player", without("player")},
        {"missing device", without("device")},
        {"game a number", with("game", 7)},
        {"game empty", with("game", "")},
        {"game too long", with("game", std::string(101, 'g'))},
        {"delta as text", with("delta", "5")},
        {"delta a fraction", with("delta", 1.5)},
        {"delta a whole float", with("delta", 5.0)},
        {"delta too large", with("delta", kMaxGemChange + 1)},
        {"delta too small", with("delta", -kMaxGemChange - 1)},
        {"delta beyond 64 bits", with("delta", 18446744073709551615ull)},
        {"delta of a billion gems", with("delta", 1'000'000'000)},
        {"seq zero", with("seq", 0)},
        {"seq negative", with("seq", -3)},
        {"seq as text", with("seq", "2")},
        {"seq null", with("seq", nullptr)},
        {"inv an object", with("inv", Json::object())},
        {"inv holding a number", with("inv", {"aurora", 3})},
        {"inv holding an empty id", with("inv", {""})},
        {"inv holding a NUL", with("inv", {std::string("au\0ra", 5)})},
        {"game holding a NUL", with("game", std::string("grid\0lark", 9))},
        {"season key holding a NUL",
         with("seasons", {{std::string("winter\0-2026", 12), Json::object()}})},
        {"inv too long", with("inv", Json(std::vector<std::string>(kMaxSyncLooks + 1, "a")))},
        {"seasons a list", with("seasons", Json::array())},
        {"season record a number", season(5)},
        {"season pts negative", season({{"pts", -1}})},
        {"season pts as text", season({{"pts", "10"}})},
        {"season pts above the limit", season({{"pts", sync_limits::kMaxSeasonPoints + 1}})},
        {"season key too long",
         with("seasons", {{std::string(sync_limits::kMaxNameLength + 1, 'k'), Json::object()}})},
        {"too many seasons",
         [&] {
             Json all = Json::object();
             for (std::size_t i = 0; i <= sync_limits::kMaxSeasons; ++i)
                 all["s-" + std::to_string(i)] = Json::object();
             return with("seasons", all);
         }()},
        {"free tier above 9", season({{"free", {10}}})},
        {"prem tier negative", season({{"prem", {-1}}})},
        {"free tier as text", season({{"free", {"1"}}})},
        {"free an object", season({{"free", Json::object()}})},
        {"daily a list", with("daily", Json::array())},
        {"daily last a number", daily(20261224, 0, 0)},
        {"daily last not a day", daily("2026/12/24", 0, 0)},
        {"daily last letters", daily("zzzz", 0, 0)},
        {"daily last of no calendar", daily("2026-02-30", 0, 0)},
        {"daily last in year 0", daily("0000-01-01", 0, 0)},
        {"daily step above 6", daily("2026-12-24", 7, 1)},
        {"daily total negative", daily("2026-12-24", 1, -1)},
        {"daily without total", with("daily", {{"last", ""}, {"step", 0}})},
        {"join as text", with("join", "true")},
        {"join a number", with("join", 1)},
        {"player a number", with("player", 5)},
        {"device a number", with("device", 5)},
        {"device too short", with("device", "abc")},
    };
    for (const auto& [name, body] : cases) {
        auto result = parseSyncRequest(body);
        ASSERT_TRUE(std::holds_alternative<SyncRefusal>(result)) << name;
        EXPECT_EQ(std::get<SyncRefusal>(result).reason.find("ok_0123"), std::string::npos)
            << name << ": the refusal must not echo the player id";
    }
    std::string big = requestJson(5, 2).dump();
    big.insert(big.size() - 1, ",\"pad\":\"" + std::string(kMaxSyncBody, ' ') + "\"");
    EXPECT_TRUE(std::holds_alternative<SyncRefusal>(parseSyncRequest(big)));
}

// ---- the accounts ----

// The back ends every accounts test runs against: the same rules must give the same answers.
enum class Backend { sqlite, postgres };

std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL";
}

// The rows of a query on a PostgreSQL database, each row's columns joined by '|'.
std::vector<std::string> pgRows(const std::string& address, const char* sql) {
    std::vector<std::string> rows;
    PGconn* conn = PQconnectdb(address.c_str());
    PGresult* result = PQexec(conn, sql);
    EXPECT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << PQerrorMessage(conn);
    for (int row = 0; row < PQntuples(result); ++row) {
        std::string line;
        for (int column = 0; column < PQnfields(result); ++column) {
            if (column > 0) line += "|";
            line += PQgetvalue(result, row, column);
        }
        rows.push_back(line);
    }
    PQclear(result);
    PQfinish(conn);
    return rows;
}

// Runs statements that give no rows on a PostgreSQL database.
void pgExec(const std::string& address, const std::string& sql) {
    PGconn* conn = PQconnectdb(address.c_str());
    PGresult* result = PQexec(conn, sql.c_str());
    EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQerrorMessage(conn);
    PQclear(result);
    PQfinish(conn);
}

// The rows of a query on an SQLite file, each row's columns joined by '|'.
std::vector<std::string> sqliteRows(const fs::path& file, const char* sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* read = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &read, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(read) == SQLITE_ROW) {
        std::string line;
        for (int column = 0; column < sqlite3_column_count(read); ++column) {
            if (column > 0) line += "|";
            const unsigned char* text = sqlite3_column_text(read, column);
            line += text != nullptr ? reinterpret_cast<const char*>(text) : "";
        }
        rows.push_back(line);
    }
    sqlite3_finalize(read);
    sqlite3_close(db);
    return rows;
}

class AccountsTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "sync-accounts-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        if (GetParam() == Backend::postgres) {
            std::string error;
            database = testing::newScratchDatabase(error);
            ASSERT_FALSE(database.empty()) << error;
        }
        accounts = openAccounts();
        ASSERT_NE(accounts, nullptr);
    }
    void TearDown() override {
        accounts.reset();
        fs::remove_all(dir);
    }

    std::unique_ptr<SyncAccounts> openAccounts() {
        std::string error;
        auto opened = GetParam() == Backend::sqlite
                          ? SyncAccounts::open(dir / "sync.sqlite", error)
                          : SyncAccounts::openDatabase(database, error);
        EXPECT_NE(opened, nullptr) << error;
        if (opened) opened->setToday([this] { return today; });
        return opened;
    }

    SyncOutcome sync(const Json& doc) { return accounts->sync(parsed(doc)); }

    // The rows of a query on the test's store, as sqliteRows and pgRows give them.
    std::vector<std::string> rows(const char* sql) {
        return GetParam() == Backend::sqlite ? sqliteRows(dir / "sync.sqlite", sql)
                                             : pgRows(database, sql);
    }

    // The answer of a sync that must be merged.
    Json merged(const Json& doc) {
        SyncOutcome outcome = sync(doc);
        EXPECT_EQ(outcome.result, SyncResult::merged) << doc.dump();
        return outcome.answer;
    }

    // The account as it stands, read with a request that changes nothing. Uses a device of its
    // own that always sends seq 1 with no change.
    Json account(const char* player = kPlayer) {
        return merged(requestJson(0, 1, false, player, "peek00000000"));
    }

    fs::path dir;
    std::string database;  // PostgreSQL: the test's own database
    std::string today = "2027-06-01";  // the server's latest day anywhere
    std::unique_ptr<SyncAccounts> accounts;
};

TEST_P(AccountsTest, AFirstSyncCreatesTheAccountWithTheWholeBalance) {
    Json doc = requestJson(40, 1);
    doc["inv"] = {"aurora"};
    Json answer = merged(doc);
    EXPECT_EQ(answer.dump(), R"({"gems":40,"inv":["aurora"],"seasons":{},)"
                             R"("daily":{"last":"","step":0,"total":0}})");
}

TEST_P(AccountsTest, AJoinOfAnUnknownIdIsRefusedAndCreatesNothing) {
    EXPECT_EQ(sync(requestJson(40, 1, true)).result, SyncResult::unknown);
    EXPECT_EQ(sync(requestJson(40, 1, true)).result, SyncResult::unknown)
        << "the refused join must not have created the account";
    merged(requestJson(10, 1, false, kPlayer, kOtherDevice));
    Json joined = merged(requestJson(40, 1, true));
    EXPECT_EQ(joined["gems"], 50) << "a join of a known id takes the whole balance";
}

TEST_P(AccountsTest, EachSeqTakesItsChangeExactlyOnce) {
    // Steps of one device; "gems" is the account's balance after each.
    struct Step {
        const char* what;
        std::int64_t delta;
        std::int64_t seq;
        std::optional<std::int64_t> gems;  // none: refused as stale
    };
    const std::vector<Step> steps = {
        {"first sync", 100, 1, 100},
        {"retry of seq 1 after a lost answer", 100, 1, 100},
        {"next sync", 20, 2, 120},
        {"retry of seq 2", 20, 2, 120},
        {"retry of seq 2 after earning 5 more meanwhile", 25, 2, 125},
        {"retry of seq 2 after spending 30 meanwhile", -5, 2, 95},
        {"next sync", -10, 3, 85},
        {"a late copy of seq 2", 25, 2, std::nullopt},
        {"seq skipping ahead", 7, 9, 92},
        {"lower seq", 7, 8, std::nullopt},
        {"retry of seq 9", 7, 9, 92},
    };
    for (const Step& step : steps) {
        SyncOutcome outcome = sync(requestJson(step.delta, step.seq));
        if (step.gems) {
            ASSERT_EQ(outcome.result, SyncResult::merged) << step.what;
            EXPECT_EQ(outcome.answer["gems"], *step.gems) << step.what;
        } else {
            EXPECT_EQ(outcome.result, SyncResult::stale) << step.what;
            EXPECT_TRUE(outcome.answer.is_null()) << step.what;
        }
    }
    EXPECT_EQ(account()["gems"], 92);
}

TEST_P(AccountsTest, ARefusedSeqStoresNothingAtAll) {
    merged(requestJson(10, 5));
    Json late = requestJson(500, 4);
    late["inv"] = {"aurora"};
    late["seasons"] = {{"winter-2026", {{"pts", 900}, {"free", {3}}, {"prem", Json::array()}}}};
    late["daily"] = {{"last", "2027-01-01"}, {"step", 4}, {"total", 9}};
    EXPECT_EQ(sync(late).result, SyncResult::stale);
    EXPECT_EQ(account().dump(), R"({"gems":10,"inv":[],"seasons":{},)"
                                R"("daily":{"last":"","step":0,"total":0}})");
}

TEST_P(AccountsTest, SeqOneStartsOverOnlyADeviceTheAccountDoesNotKnow) {
    // A device the account knows that sends seq 1 again is either a late copy of its first
    // request or a store that started over; both are refused with the last seq, and a store
    // that started over goes on after it.
    merged(requestJson(30, 1));
    merged(requestJson(5, 2));
    merged(requestJson(5, 3));
    SyncOutcome replay = sync(requestJson(30, 1));
    EXPECT_EQ(replay.result, SyncResult::stale) << "a replayed seq 1 takes nothing again";
    EXPECT_EQ(replay.lastSeq, 3);
    EXPECT_EQ(account()["gems"], 40);
    EXPECT_EQ(merged(requestJson(40, 4))["gems"], 80) << "the start over, after the named seq";
    EXPECT_EQ(merged(requestJson(40, 4))["gems"], 80) << "and its retry takes nothing twice";
    EXPECT_EQ(merged(requestJson(1, 5))["gems"], 81);
    EXPECT_EQ(merged(requestJson(7, 1, false, kPlayer, kOtherDevice))["gems"], 88)
        << "a device the account has not seen starts at 1";
}

TEST_P(AccountsTest, CountsAreKeptPerDeviceAndPerGame) {
    merged(requestJson(10, 7));
    Json otherGame = requestJson(3, 1);
    otherGame["game"] = "tilefall";
    EXPECT_EQ(merged(otherGame)["gems"], 13) << "another game on the device counts from 1";
    EXPECT_EQ(merged(requestJson(4, 1, false, kPlayer, kOtherDevice))["gems"], 17)
        << "another device counts from 1";
    EXPECT_EQ(sync(requestJson(1, 6)).result, SyncResult::stale);
}

TEST_P(AccountsTest, ADeviceThatComesBackToAKeyGoesOnAfterItsLastSeq) {
    // The device synced under its own key up to seq 3, joins another, later comes back.
    merged(requestJson(10, 1, false, kPlayer));
    merged(requestJson(5, 2, false, kPlayer));
    merged(requestJson(5, 3, false, kPlayer));
    merged(requestJson(0, 1, false, kOtherPlayer, kOtherDevice));
    EXPECT_EQ(merged(requestJson(20, 1, true, kOtherPlayer))["gems"], 20);
    SyncOutcome back = sync(requestJson(25, 1, true, kPlayer));
    ASSERT_EQ(back.result, SyncResult::stale);
    EXPECT_EQ(back.lastSeq, 3);
    EXPECT_EQ(merged(requestJson(25, 4, true, kPlayer))["gems"], 45);
    EXPECT_EQ(account(kOtherPlayer)["gems"], 20) << "the other key keeps its gems";
}

TEST_P(AccountsTest, ARequestNeverChangesTheRecordsOfAnotherAccount) {
    // Device ids are not secrets: someone joining their own key with another player's device
    // id must not touch that player's records of it.
    merged(requestJson(20, 1, false, kPlayer, kDevice));
    merged(requestJson(5, 2, false, kPlayer, kDevice));
    merged(requestJson(0, 1, false, kOtherPlayer, kOtherDevice));
    merged(requestJson(3, 1, true, kOtherPlayer, kDevice));
    EXPECT_EQ(merged(requestJson(5, 2, false, kPlayer, kDevice))["gems"], 25)
        << "the victim's retry of seq 2 is still a retry";
    EXPECT_EQ(sync(requestJson(20, 1, false, kPlayer, kDevice)).result, SyncResult::stale);
    EXPECT_EQ(account()["gems"], 25);
}

TEST_P(AccountsTest, TheBalanceNeverGoesBelowZero) {
    merged(requestJson(30, 1));
    EXPECT_EQ(merged(requestJson(-50, 1, false, kPlayer, kOtherDevice))["gems"], 0);
    EXPECT_EQ(merged(requestJson(12, 2))["gems"], 12);
}

TEST_P(AccountsTest, LooksSeasonsAndTheDailyGiftMerge) {
    Json a = requestJson(0, 1);
    a["inv"] = {"aurora", "winter-2026-board"};
    a["seasons"] = {{"winter-2026", {{"pts", 300}, {"free", {0, 1}}, {"prem", {1}}}}};
    a["daily"] = {{"last", "2026-12-20"}, {"step", 3}, {"total", 3}};
    merged(a);

    Json b = requestJson(0, 1, false, kPlayer, kOtherDevice);
    b["inv"] = {"candy", "aurora"};
    b["seasons"] = {{"winter-2026", {{"pts", 120}, {"free", {2, 0}}, {"prem", {3}}}},
                    {"halloween-2026", {{"pts", 40}, {"free", {0}}, {"prem", Json::array()}}}};
    b["daily"] = {{"last", "2026-12-19"}, {"step", 6}, {"total", 9}};
    Json answer = merged(b);
    EXPECT_EQ(answer["inv"], Json({"aurora", "winter-2026-board", "candy"}))
        << "a union, in the order the account gained them";
    EXPECT_EQ(answer["seasons"].dump(), R"({"winter-2026":{"pts":300,"free":[0,1,2],"prem":[1,3]},)"
                                        R"("halloween-2026":{"pts":40,"free":[0],"prem":[]}})");
    EXPECT_EQ(answer["daily"].dump(), R"({"last":"2026-12-20","step":3,"total":3})")
        << "an earlier day leaves the account's gift progress";

    struct DailyCase {
        const char* what;
        Json sent;
        const char* kept;
    };
    const std::vector<DailyCase> days = {
        {"an equal day keeps the account's step",
         {{"last", "2026-12-20"}, {"step", 5}, {"total", 8}},
         R"({"last":"2026-12-20","step":3,"total":3})"},
        {"no day yet changes nothing",
         {{"last", ""}, {"step", 0}, {"total", 0}},
         R"({"last":"2026-12-20","step":3,"total":3})"},
        {"a later day wins whole",
         {{"last", "2026-12-21"}, {"step", 4}, {"total", 4}},
         R"({"last":"2026-12-21","step":4,"total":4})"},
        {"a new year is later",
         {{"last", "2027-01-02"}, {"step", 0}, {"total", 11}},
         R"({"last":"2027-01-02","step":0,"total":11})"},
    };
    for (const DailyCase& day : days) {
        Json doc = requestJson(0, 1, false, kPlayer, kOtherDevice);
        doc["daily"] = day.sent;
        EXPECT_EQ(merged(doc)["daily"].dump(), day.kept) << day.what;
    }
}

TEST_P(AccountsTest, AGiftDayAfterTheLatestTodayCountsAsThatToday) {
    // A device with its clock years ahead must not leave every other device's gift ready
    // again day after day.
    Json ahead = requestJson(0, 1);
    ahead["daily"] = {{"last", "2030-01-01"}, {"step", 4}, {"total", 4}};
    EXPECT_EQ(merged(ahead)["daily"].dump(), R"({"last":"2027-06-01","step":4,"total":4})");
    today = "2027-06-02";
    Json next = requestJson(0, 1, false, kPlayer, kOtherDevice);
    next["daily"] = {{"last", "2027-06-02"}, {"step", 5}, {"total", 5}};
    EXPECT_EQ(merged(next)["daily"].dump(), R"({"last":"2027-06-02","step":5,"total":5})")
        << "the next real day is later again";
}

TEST_P(AccountsTest, AnAccountNeverHoldsMoreThanARequestMayCarry) {
    // Two requests within the limits whose union is over them: the account keeps the
    // seasons of the latest years and the looks gained last, and its answer is one the page
    // can send back whole.
    auto filled = [](const char* device, const char* prefix, int year) {
        Json doc = requestJson(0, 1, false, kPlayer, device);
        doc["inv"] = Json::array();
        for (std::size_t i = 0; i < sync_limits::kMaxLooks; ++i)
            doc["inv"].push_back(std::string(prefix) + "-look-" + std::to_string(i));
        doc["seasons"] = Json::object();
        for (std::size_t i = 0; i < sync_limits::kMaxSeasons; ++i) {
            doc["seasons"][std::string(prefix) + std::to_string(i) + "-" + std::to_string(year)] =
                {{"pts", 10}, {"free", {0}}, {"prem", Json::array()}};
        }
        return doc;
    };
    merged(filled(kDevice, "new", 2026));
    SyncOutcome outcome = sync(filled(kOtherDevice, "old", 2020));
    ASSERT_EQ(outcome.result, SyncResult::merged);
    EXPECT_EQ(outcome.trimmed, "seasons 400->200, looks 4000->2000");
    const Json& answer = outcome.answer;
    ASSERT_EQ(answer["seasons"].size(), sync_limits::kMaxSeasons);
    for (const auto& [key, record] : answer["seasons"].items())
        EXPECT_TRUE(key.starts_with("new")) << key << ": seasons of the latest years stay";
    ASSERT_EQ(answer["inv"].size(), sync_limits::kMaxLooks);
    EXPECT_EQ(answer["inv"][0], "old-look-0") << "the looks gained last stay";

    Json back = requestJson(0, 2);
    back["inv"] = answer["inv"];
    back["seasons"] = answer["seasons"];
    EXPECT_LE(back.dump().size(), kMaxSyncBody);
    EXPECT_TRUE(std::holds_alternative<SyncRequest>(parseSyncRequest(back.dump())))
        << "what the account holds is a request the server accepts";

    Request request{"POST", "/api/sync", "application/json", requestJson(0, 3).dump()};
    Response response = syncAnswer(accounts.get(), request);
    EXPECT_FALSE(exchangeRecord(request, response).contains("trimmed"))
        << "an account within the limits is left as it is";
}

TEST_P(AccountsTest, AccountsOutliveTheServer) {
    Json doc = requestJson(70, 1);
    doc["inv"] = {"aurora"};
    Json before = merged(doc);
    accounts = openAccounts();
    ASSERT_NE(accounts, nullptr);
    EXPECT_EQ(merged(requestJson(70, 1))["gems"], 70) << "the device's count was kept too";
    EXPECT_EQ(account(), before);
}

TEST_P(AccountsTest, ConcurrentSyncsOfOneAccountAllLand) {
    // Two handles on one file, as two server processes would have, and several threads on
    // each: every change must land once.
    std::unique_ptr<SyncAccounts> second = openAccounts();
    ASSERT_NE(second, nullptr);
    merged(requestJson(0, 1));
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            SyncAccounts& target = t % 2 == 0 ? *accounts : *second;
            std::string device = "conc0000000" + std::to_string(t);
            for (int round = 1; round <= kRounds; ++round) {
                Json doc = requestJson(round == 1 ? 1 : 2, round, false, kPlayer, device.c_str());
                doc["inv"] = {"look-" + std::to_string(t)};
                if (target.sync(parsed(doc)).result != SyncResult::merged) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    Json answer = account();
    EXPECT_EQ(answer["gems"], kThreads * (1 + 2 * (kRounds - 1)));
    EXPECT_EQ(answer["inv"].size(), static_cast<std::size_t>(kThreads));
}

TEST_P(AccountsTest, TheDatabaseHoldsNoPlayerIdAndNoDeviceId) {
    merged(requestJson(1, 1));
    merged(requestJson(1, 1, false, "op_abcdefghijklmnopqrstuvwx"));
    std::string stored;
    if (GetParam() == Backend::sqlite) {
        ASSERT_TRUE(fs::exists(dir / "sync.sqlite-wal")) << "the file is in write-ahead log mode";
        accounts.reset();  // moves everything into the main file
        std::ifstream in(dir / "sync.sqlite", std::ios::binary);
        stored.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        for (const std::string& row :
             pgRows(database, "SELECT a.player, d.device FROM accounts a JOIN devices d ON "
                              "d.account = a.id"))
            stored += row + "\n";
    }
    ASSERT_NE(stored.find(storedDeviceKey(kDevice)), std::string::npos)
        << "the store holds the rows";
    EXPECT_NE(stored.find(storedPlayerKey(kPlayer)), std::string::npos);
    EXPECT_EQ(stored.find("0123456789abcdefghjk"), std::string::npos);
    EXPECT_EQ(stored.find("abcdefghijklmnopqrstuvwx"), std::string::npos);
    EXPECT_EQ(stored.find(kDevice), std::string::npos) << "no device id in the clear";
    accounts = openAccounts();
    EXPECT_EQ(account()["gems"], 1) << "the account is still found by its id";
    EXPECT_EQ(sync(requestJson(1, 1)).answer["gems"], 1)
        << "the device's record is still found by its id: the retry takes nothing again";
}

// The tables of a PostgreSQL database of version 1, made by the first servers with PostgreSQL.
constexpr const char* kPostgresFirstSchema = R"sql(
CREATE TABLE schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version VALUES (1);
CREATE TABLE accounts (id BIGSERIAL PRIMARY KEY, player TEXT NOT NULL UNIQUE,
  gems BIGINT NOT NULL DEFAULT 0, daily_last TEXT NOT NULL DEFAULT '',
  daily_step BIGINT NOT NULL DEFAULT 0, daily_total BIGINT NOT NULL DEFAULT 0);
CREATE TABLE looks (pos BIGSERIAL PRIMARY KEY, account BIGINT NOT NULL REFERENCES accounts(id),
  look TEXT NOT NULL, UNIQUE (account, look));
CREATE TABLE seasons (pos BIGSERIAL PRIMARY KEY,
  account BIGINT NOT NULL REFERENCES accounts(id), season TEXT NOT NULL, pts BIGINT NOT NULL,
  UNIQUE (account, season));
CREATE TABLE claims (pos BIGSERIAL PRIMARY KEY, account BIGINT NOT NULL REFERENCES accounts(id),
  season TEXT NOT NULL, gold INTEGER NOT NULL, tier BIGINT NOT NULL,
  UNIQUE (account, season, gold, tier));
CREATE TABLE devices (account BIGINT NOT NULL REFERENCES accounts(id), device TEXT NOT NULL,
  game TEXT NOT NULL, seq BIGINT NOT NULL, delta BIGINT NOT NULL,
  PRIMARY KEY (account, device, game));
)sql";

// The SQLite tables of version 1: those of the first servers with a version table.
std::string sqliteFirstVersionSchema();

TEST_P(AccountsTest, AStoreOfVersionOneKeepsItsDeviceRecordsUnderTheirHash) {
    // Two accounts as a version 1 server stored them, device ids in the clear; one device id
    // is on both accounts, and one is of a form no server takes today.
    accounts.reset();
    if (GetParam() == Backend::sqlite) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "sync.sqlite").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sqliteFirstVersionSchema().c_str(), nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    } else {
        pgExec(database, "DROP TABLE devices, claims, seasons, looks, accounts, schema_version;" +
                             std::string(kPostgresFirstSchema));
    }
    const std::string rowsSql =
        "INSERT INTO accounts (id, player, gems) VALUES (7, '" + storedPlayerKey(kPlayer) +
        "', 120), (8, '" + storedPlayerKey(kOtherPlayer) +
        "', 30);"
        "INSERT INTO looks (account, look) VALUES (7, 'candy');"
        "INSERT INTO devices (account, device, game, seq, delta) VALUES "
        "(7, 'dev000000001', 'gridlark', 5, 20), (7, 'dev000000002', 'gridlark', 3, 0),"
        "(8, 'dev000000001', 'gridlark', 9, 10), (8, 'old \"id\\, {x}', 'gridlark', 2, 0);";
    if (GetParam() == Backend::sqlite) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "sync.sqlite").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, rowsSql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    } else {
        pgExec(database, rowsSql);
    }

    accounts = openAccounts();
    ASSERT_NE(accounts, nullptr);
    const std::string one = storedDeviceKey(kDevice);
    const std::string two = storedDeviceKey(kOtherDevice);
    EXPECT_EQ(rows("SELECT account, device, seq, delta FROM devices ORDER BY account, seq"),
              (std::vector<std::string>{"7|" + two + "|3|0", "7|" + one + "|5|20",
                                        "8|" + storedDeviceKey("old \"id\\, {x}") + "|2|0",
                                        "8|" + one + "|9|10"}))
        << "every record is kept, under the hash of its device id";
    EXPECT_EQ(rows("SELECT version FROM schema_version"),
              std::vector<std::string>{std::to_string(
                  GetParam() == Backend::sqlite ? kSqliteSchemaVersion : kPostgresSchemaVersion)});

    // The records are honoured as before the upgrade.
    EXPECT_EQ(sync(requestJson(20, 5)).answer["gems"], 120) << "a retry takes nothing again";
    SyncOutcome stale = sync(requestJson(1, 4));
    EXPECT_EQ(stale.result, SyncResult::stale);
    EXPECT_EQ(stale.lastSeq, 5);
    SyncOutcome otherStale = sync(requestJson(1, 1, false, kPlayer, kOtherDevice));
    EXPECT_EQ(otherStale.result, SyncResult::stale) << "seq 1 of a known device is refused";
    EXPECT_EQ(otherStale.lastSeq, 3);
    EXPECT_EQ(sync(requestJson(10, 9, false, kOtherPlayer)).answer["gems"], 30)
        << "the other account's record of the same device is its own";
    EXPECT_EQ(sync(requestJson(4, 6)).answer["gems"], 124);
    EXPECT_EQ(rows("SELECT count(*) FROM devices WHERE account = 7"), std::vector<std::string>{"2"})
        << "the device records were updated, not added again";

    accounts = openAccounts();
    ASSERT_NE(accounts, nullptr) << "a second start finds the upgraded store";
    EXPECT_EQ(sync(requestJson(4, 6)).answer["gems"], 124) << "nothing is hashed twice";
}

TEST_P(AccountsTest, AnswersWhetherTheDatabaseIsReachable) {
    EXPECT_TRUE(accounts->reachable()) << accounts->lastError();
}

// ---- the route ----

TEST_P(AccountsTest, TheRouteAnswersEachOutcomeWithItsStatus) {
    merged(requestJson(10, 3));
    Json stale = requestJson(1, 2);
    Json join = requestJson(1, 1, true, kOtherPlayer);
    Json bad = requestJson(1, 4);
    bad["delta"] = "1";
    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* result;  // the log note, none for a body that is no request
    };
    const std::vector<Case> cases = {
        {"a sync", requestJson(2, 4).dump(), 200, "merged"},
        {"a lower seq", stale.dump(), 409, "stale"},
        {"a join of an unknown id", join.dump(), 404, "unknown"},
        {"a bad field", bad.dump(), 400, nullptr},
        {"not JSON", "{", 400, nullptr},
        {"too large", std::string(kMaxSyncBody + 1, ' '), 413, nullptr},
    };
    for (const Case& c : cases) {
        Request request{"POST", "/api/sync", "application/json", c.body};
        Response response = syncAnswer(accounts.get(), request);
        EXPECT_EQ(response.status, c.status) << c.what;
        Json record = exchangeRecord(request, response);
        EXPECT_EQ(record.dump().find("ok_"), std::string::npos)
            << c.what << ": the log shows no player id";
        EXPECT_EQ(response.body.find("ok_"), std::string::npos) << c.what;
        if (c.result != nullptr) {
            EXPECT_EQ(record["sync"], c.result) << c.what;
            EXPECT_EQ(record["account"].get<std::string>().size(), 12u) << c.what;
            EXPECT_EQ(record["device"].get<std::string>().size(), 12u) << c.what;
            EXPECT_EQ(record.dump().find("dev00000000"), std::string::npos)
                << c.what << ": the log shows no device id";
        } else {
            EXPECT_FALSE(record.contains("sync")) << c.what;
        }
    }
    Request request{"POST", "/api/sync", "application/json", requestJson(0, 5).dump()};
    Response answer = syncAnswer(accounts.get(), request);
    EXPECT_EQ(answer.contentType, "application/json");
    EXPECT_EQ(Json::parse(answer.body)["gems"], 12);
    EXPECT_EQ(syncAnswer(nullptr, request).status, 503);
    Response refused = syncAnswer(accounts.get(), {"POST", "/api/sync", "application/json",
                                                 requestJson(0, 1).dump()});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body, R"({"seq":5})") << "a refused seq names the device's last one";
}

// ---- the stored schema ----

// The tables as the servers before the version table made them.
constexpr const char* kFirstSchema = R"sql(
CREATE TABLE accounts (id INTEGER PRIMARY KEY, player TEXT NOT NULL UNIQUE,
  gems INTEGER NOT NULL DEFAULT 0, daily_last TEXT NOT NULL DEFAULT '',
  daily_step INTEGER NOT NULL DEFAULT 0, daily_total INTEGER NOT NULL DEFAULT 0);
CREATE TABLE looks (account INTEGER NOT NULL REFERENCES accounts(id), look TEXT NOT NULL,
  UNIQUE (account, look));
CREATE TABLE seasons (account INTEGER NOT NULL REFERENCES accounts(id), season TEXT NOT NULL,
  pts INTEGER NOT NULL, UNIQUE (account, season));
CREATE TABLE claims (account INTEGER NOT NULL REFERENCES accounts(id), season TEXT NOT NULL,
  gold INTEGER NOT NULL, tier INTEGER NOT NULL, UNIQUE (account, season, gold, tier));
CREATE TABLE devices (account INTEGER NOT NULL REFERENCES accounts(id), device TEXT NOT NULL,
  game TEXT NOT NULL, seq INTEGER NOT NULL, delta INTEGER NOT NULL,
  PRIMARY KEY (account, device, game));
)sql";

std::string sqliteFirstVersionSchema() {
    return std::string(kFirstSchema) +
           "CREATE TABLE schema_version (version INTEGER NOT NULL);"
           "INSERT INTO schema_version VALUES (1);";
}

class SqliteFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "sync-schema-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs `sql` on the file, as another program would.
    void write(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "sync.sqlite").c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    }

    // The version the file records; -1 when it records none.
    int version() {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open((dir / "sync.sqlite").c_str(), &db), SQLITE_OK);
        sqlite3_stmt* read = nullptr;
        int found = -1;
        if (sqlite3_prepare_v2(db, "SELECT version FROM schema_version", -1, &read, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(read) == SQLITE_ROW)
            found = sqlite3_column_int(read, 0);
        sqlite3_finalize(read);
        sqlite3_close(db);
        return found;
    }

    fs::path dir;
};

TEST_F(SqliteFileTest, AFileOfTheFirstServersOpensWithEverythingKept) {
    // An account as the first servers stored it: looks, a season with claims, a claim of a
    // season without points, the gift and the device's last seq.
    write(kFirstSchema);
    write("INSERT INTO accounts VALUES (7, '" + storedPlayerKey(kPlayer) +
          "', 120, '2026-12-20', 3, 8);"
          "INSERT INTO looks VALUES (7, 'candy'), (7, 'aurora');"
          "INSERT INTO seasons VALUES (7, 'winter-2026', 300);"
          "INSERT INTO claims VALUES (7, 'winter-2026', 0, 2), (7, 'winter-2026', 1, 1),"
          " (7, 'winter-2026', 0, 0), (7, 'autumn-2026', 0, 4);"
          "INSERT INTO devices VALUES (7, 'dev000000001', 'gridlark', 5, 20);");
    std::string error;
    auto accounts = SyncAccounts::open(dir / "sync.sqlite", error);
    ASSERT_NE(accounts, nullptr) << error;
    accounts->setToday([] { return std::string("2027-06-01"); });

    EXPECT_EQ(
        sqliteRows(dir / "sync.sqlite", "SELECT account, device, game, seq, delta FROM devices"),
        std::vector<std::string>{"7|" + storedDeviceKey(kDevice) + "|gridlark|5|20"})
        << "the device record is kept under the hash of its id";

    SyncOutcome retry = accounts->sync(parsed(requestJson(20, 5)));
    ASSERT_EQ(retry.result, SyncResult::merged);
    EXPECT_EQ(retry.answer.dump(),
              R"({"gems":120,"inv":["candy","aurora"],)"
              R"("seasons":{"winter-2026":{"pts":300,"free":[2,0],"prem":[1]},)"
              R"("autumn-2026":{"pts":0,"free":[4],"prem":[]}},)"
              R"("daily":{"last":"2026-12-20","step":3,"total":8}})")
        << "a retry of the stored seq takes nothing again";
    SyncOutcome stale = accounts->sync(parsed(requestJson(1, 4)));
    EXPECT_EQ(stale.result, SyncResult::stale);
    EXPECT_EQ(stale.lastSeq, 5);
    EXPECT_EQ(accounts->sync(parsed(requestJson(4, 6))).answer["gems"], 124);

    accounts.reset();
    accounts = SyncAccounts::open(dir / "sync.sqlite", error);
    ASSERT_NE(accounts, nullptr) << "a second start finds the upgraded file: " << error;
    EXPECT_TRUE(accounts->reachable());
    accounts.reset();
    EXPECT_EQ(version(), kSqliteSchemaVersion);
}

TEST_F(SqliteFileTest, AFileOfALaterServerIsRefusedAndLeftAsItIs) {
    write(kFirstSchema);
    write("CREATE TABLE schema_version (version INTEGER NOT NULL);"
          "INSERT INTO schema_version VALUES (" +
          std::to_string(kSqliteSchemaVersion + 1) + ");");
    const auto before = fs::file_size(dir / "sync.sqlite");
    std::string error;
    EXPECT_EQ(SyncAccounts::open(dir / "sync.sqlite", error), nullptr);
    EXPECT_NE(error.find("newer than this server"), std::string::npos) << error;
    EXPECT_EQ(fs::file_size(dir / "sync.sqlite"), before);
}

TEST(PostgresSchema, ServersStartingAtOnceOverAnEmptyDatabaseAllOpenIt) {
    std::string error;
    const std::string database = testing::newScratchDatabase(error);
    ASSERT_FALSE(database.empty()) << error;
    constexpr int kServers = 4;
    std::vector<std::unique_ptr<SyncAccounts>> opened(kServers);
    std::vector<std::string> errors(kServers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kServers; ++i) {
        threads.emplace_back(
            [&, i] { opened[i] = SyncAccounts::openDatabase(database, errors[i]); });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kServers; ++i) EXPECT_NE(opened[i], nullptr) << errors[i];
    EXPECT_EQ(pgRows(database, "SELECT version FROM schema_version"),
              std::vector<std::string>{std::to_string(kPostgresSchemaVersion)});
}

TEST(PostgresSchema, ADatabaseOfALaterServerIsRefused) {
    std::string error;
    const std::string database = testing::newScratchDatabase(error);
    ASSERT_FALSE(database.empty()) << error;
    ASSERT_NE(SyncAccounts::openDatabase(database, error), nullptr) << error;
    pgRows(database, "UPDATE schema_version SET version = version + 1 RETURNING version");
    EXPECT_EQ(SyncAccounts::openDatabase(database, error), nullptr);
    EXPECT_NE(error.find("newer than this server"), std::string::npos) << error;
}

TEST(PostgresConnections, AServerThatEndedTheKeptConnectionsIsReachedAgain) {
    std::string error;
    const std::string database = testing::newScratchDatabase(error);
    ASSERT_FALSE(database.empty()) << error;
    auto accounts = SyncAccounts::openDatabase(database, error);
    ASSERT_NE(accounts, nullptr) << error;
    ASSERT_EQ(accounts->sync(parsed(requestJson(5, 1))).result, SyncResult::merged);
    // The database ends every session of this test's database, as a restart would, before
    // each kind of request the server makes.
    const std::string name = database.substr(database.rfind('=') + 1);
    const std::string endSessions =
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name + "'";
    pgRows(testing::scratchAdminAddress(), endSessions.c_str());
    EXPECT_TRUE(accounts->reachable()) << accounts->lastError();
    pgRows(testing::scratchAdminAddress(), endSessions.c_str());
    EXPECT_EQ(accounts->accountCount(), 1) << accounts->lastError();
    pgRows(testing::scratchAdminAddress(), endSessions.c_str());
    SyncOutcome outcome = accounts->sync(parsed(requestJson(5, 2)));
    EXPECT_EQ(outcome.result, SyncResult::merged) << accounts->lastError();
    EXPECT_EQ(outcome.answer["gems"], 10);
}

TEST(PostgresAddress, NoPasswordIsEverShown) {
    struct Case {
        std::string address;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"postgresql://gl:s3cret-pw@db.example:5432/gridlark",
         "postgresql://gl:***@db.example:5432/gridlark"},
        {"postgres://gl:s3cret-pw@db.example/gridlark?sslmode=require",
         "postgres://gl:***@db.example/gridlark?sslmode=require"},
        {"postgresql://gl@db.example/gridlark?password=s3cret-pw&sslmode=require",
         "postgresql://gl@db.example/gridlark?password=***&sslmode=require"},
        {"postgresql://gl@127.0.0.1:5432/gridlark", "postgresql://gl@127.0.0.1:5432/gridlark"},
        {"host=db.example user=gl password=s3cret-pw dbname=gridlark",
         "host=db.example user=gl password=*** dbname=gridlark"},
        {"host=db.example password = 's3cret pw' dbname=gridlark",
         "host=db.example password=*** dbname=gridlark"},
        {"host=db.example dbname=gridlark", "host=db.example dbname=gridlark"},
    };
    for (const Case& c : cases) EXPECT_EQ(redactedAddress(c.address), c.shown) << c.address;

    // Addresses that fail, in parsing or connecting: the error names no password.
    const std::vector<std::string> failing = {
        "host=127.0.0.1 port=1 user=gl password=s3cret-pw connect_timeout=2",
        "postgresql://gl:s3cret-pw@127.0.0.1:1/gridlark?connect_timeout=2",
        "host=127.0.0.1 password=s3cret-pw nonsense",
        "postgresql://gl:s3cret-pw@127.0.0.1:1/gridlark?unknown_option=s3cret-pw",
        "host=127.0.0.1 password='s3cret-pw",
    };
    for (const std::string& address : failing) {
        std::string error;
        EXPECT_EQ(SyncAccounts::openDatabase(address, error), nullptr) << address;
        EXPECT_FALSE(error.empty()) << address;
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, AccountsTest,
                         ::testing::Values(Backend::sqlite, Backend::postgres), backendName);

TEST(AccountTag, IsStableShortAndHidesTheId) {
    std::string a = accountTag(kPlayer);
    EXPECT_EQ(a, accountTag(kPlayer));
    EXPECT_NE(a, accountTag(kOtherPlayer));
    EXPECT_EQ(a.size(), 12u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(std::string(kPlayer).find(a), std::string::npos);
}

}  // namespace
}  // namespace gridlark::server
