// The SQLite accounts file as a running server uses it: one connection that keeps its
// prepared statements across syncs, next to the operator's checks, another server over the
// same file, and other programs changing the file meanwhile.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tools/platform-server/sync_accounts.hpp"
#include "tools/platform-server/sync_request.hpp"

namespace gridlark::server {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kPlayer = "ok_0123456789abcdefghjk";

std::string playerNumber(int n) {
    std::string player = "ok_mnpqrstvwxyz01234567";
    player.back() = static_cast<char>('a' + n);
    return player;
}

std::string deviceNumber(int n) { return "dev" + std::string(8, '0') + std::to_string(n); }

SyncRequest request(std::int64_t delta, std::int64_t seq, const std::string& player = kPlayer,
                    const std::string& device = deviceNumber(1)) {
    const Json doc = {{"game", "gridlark"},
                      {"delta", delta},
                      {"seq", seq},
                      {"inv", Json::array({"aurora"})},
                      {"seasons", {{"winter-2026", {{"pts", 40}, {"free", {0}}, {"prem", {1}}}}}},
                      {"daily", {{"last", "2026-12-24"}, {"step", 2}, {"total", 9}}},
                      {"join", false},
                      {"player", player},
                      {"device", device}};
    auto result = parseSyncRequest(doc.dump());
    if (auto* refusal = std::get_if<SyncRefusal>(&result)) {
        ADD_FAILURE() << "refused: " << refusal->reason;
        return {};
    }
    return std::get<SyncRequest>(result);
}

class SqliteStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "sqlite-store-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        accounts = open();
        ASSERT_NE(accounts, nullptr);
    }
    void TearDown() override {
        accounts.reset();
        fs::remove_all(dir);
    }

    std::unique_ptr<SyncAccounts> open() {
        std::string error;
        auto opened = SyncAccounts::open(file(), error);
        EXPECT_NE(opened, nullptr) << error;
        if (opened) opened->setToday([] { return std::string("2027-01-01"); });
        return opened;
    }

    fs::path file() const { return dir / "sync.sqlite"; }

    // Runs `sql` on the file, as another program would while the server runs.
    void write(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10'000);
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    }

    std::int64_t gems(SyncAccounts& store, std::int64_t seq) {
        SyncOutcome outcome = store.sync(request(0, seq, kPlayer, deviceNumber(9)));
        EXPECT_EQ(outcome.result, SyncResult::merged);
        return outcome.answer.value("gems", std::int64_t{-1});
    }

    fs::path dir;
    std::unique_ptr<SyncAccounts> accounts;
};

TEST_F(SqliteStoreTest, TheOperatorsChecksAnswerEveryTimeAndSeeTheSyncsMadeMeanwhile) {
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(accounts->reachable()) << "check " << round << ": " << accounts->lastError();
        EXPECT_EQ(accounts->accountCount(), round) << accounts->lastError();
        ASSERT_EQ(accounts->sync(request(3, 1, playerNumber(round))).result, SyncResult::merged);
    }
    EXPECT_EQ(accounts->accountCount(), 3);
    // A check that held on to what it read would keep every later write in the log.
    write("PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_EQ(fs::file_size(dir / "sync.sqlite-wal"), 0u)
        << "a checkpoint runs through: no reading is left open";
}

TEST_F(SqliteStoreTest, AFailedSyncStoresNothingAndTheNextOneIsTaken) {
    // A write the file refuses (as a full disk or a damaged page would), at one balance only.
    write(
        "CREATE TRIGGER refuse_13 BEFORE UPDATE OF gems ON accounts WHEN NEW.gems = 13 "
        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    ASSERT_EQ(accounts->sync(request(5, 1)).result, SyncResult::merged);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(accounts->sync(request(8, 2)).result, SyncResult::failed);
        EXPECT_NE(accounts->lastError().find("refused by the test"), std::string::npos)
            << accounts->lastError();
    }
    SyncOutcome next = accounts->sync(request(9, 2));
    ASSERT_EQ(next.result, SyncResult::merged) << accounts->lastError();
    EXPECT_EQ(next.answer["gems"], 14) << "the failed syncs took nothing";
    EXPECT_EQ(accounts->sync(request(1, 3)).answer["gems"], 15);
    // A first sync that fails leaves no account behind either.
    write(
        "CREATE TRIGGER refuse_new BEFORE INSERT ON devices WHEN NEW.delta = 7 "
        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    EXPECT_EQ(accounts->sync(request(7, 1, playerNumber(1))).result, SyncResult::failed);
    EXPECT_EQ(accounts->accountCount(), 1);
    EXPECT_EQ(accounts->sync(request(6, 1, playerNumber(1))).answer["gems"], 6);
}

TEST_F(SqliteStoreTest, SyncsGoOnAcrossAChangeOfTheFilesTablesByAnotherProgram) {
    ASSERT_EQ(accounts->sync(request(5, 1)).result, SyncResult::merged);
    // What a later server's upgrade or an operator's maintenance may do to a file in use.
    write(
        "ALTER TABLE devices ADD COLUMN note TEXT;"
        "CREATE INDEX looks_by_name ON looks (look);"
        "ALTER TABLE accounts ADD COLUMN made TEXT NOT NULL DEFAULT '';"
        "VACUUM;");
    SyncOutcome next = accounts->sync(request(4, 2));
    ASSERT_EQ(next.result, SyncResult::merged) << accounts->lastError();
    EXPECT_EQ(next.answer["gems"], 9);
    EXPECT_EQ(next.answer["inv"], Json::array({"aurora"}));
    EXPECT_EQ(accounts->sync(request(4, 2)).answer["gems"], 9) << "a retry takes nothing";
    EXPECT_TRUE(accounts->reachable());
}

TEST_F(SqliteStoreTest, TwoServersOverOneFileTakeEveryChangeOfOneAccount) {
    std::unique_ptr<SyncAccounts> other = open();
    ASSERT_NE(other, nullptr);
    constexpr int kSyncs = 40;
    std::vector<std::thread> devices;
    for (int d = 0; d < 4; ++d) {
        // Each device alternates between the two servers, as behind a proxy.
        devices.emplace_back([&, d] {
            for (int seq = 1; seq <= kSyncs; ++seq) {
                SyncAccounts& server = (seq + d) % 2 == 0 ? *accounts : *other;
                SyncOutcome outcome = server.sync(request(2, seq, kPlayer, deviceNumber(d)));
                EXPECT_EQ(outcome.result, SyncResult::merged) << server.lastError();
            }
        });
    }
    for (std::thread& device : devices) device.join();
    EXPECT_EQ(gems(*accounts, 1), 4 * kSyncs * 2);
    EXPECT_EQ(gems(*other, 2), 4 * kSyncs * 2);
}

}  // namespace
}  // namespace gridlark::server
