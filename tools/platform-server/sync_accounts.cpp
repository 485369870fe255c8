#include "tools/platform-server/sync_accounts.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "common/sync_limits.hpp"
#include "tools/platform-server/postgres_store.hpp"
#include "tools/platform-server/sqlite_store.hpp"

namespace gridlark::server {

namespace {

using Json = nlohmann::ordered_json;

// Saturating, so that no sequence of changes can overflow the balance.
std::int64_t addClamped(std::int64_t gems, std::int64_t change) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (change > 0 && gems > kMax - change) return kMax;
    return std::max<std::int64_t>(0, gems + change);
}

// A device's count of what it gave, held to what a request may say.
std::int64_t heldGiven(std::int64_t given) {
    return std::clamp(given, -kMaxGivenTotal, kMaxGivenTotal);
}

// What a request does to its account, by the device's record (see sync_accounts.hpp).
struct Decision {
    SyncResult result = SyncResult::merged;  // merged (take it), stale or superseded
    std::int64_t change = 0;                 // the gem change to take
    StoredDevice record;                     // the device's record after it
};

Decision decide(const StoredAccount& account, const SyncRequest& request) {
    const std::optional<StoredDevice>& last = account.device;
    if (last && request.seq < last->seq) return {SyncResult::stale, 0, {}};
    if (last && request.seq == last->seq) {
        // Another attempt of the seq taken last: the later sent of the two counts, whichever
        // arrives last. Attempts unnumbered (0) count in the order they arrive.
        if (request.attempt != 0 && request.attempt < last->attempt)
            return {SyncResult::superseded, 0, {}};
        const std::int64_t change = request.delta - last->delta;
        std::optional<std::int64_t> given;
        if (last->given) given = heldGiven(*last->given + change);
        return {SyncResult::merged, change, {request.seq, request.delta, request.attempt, given}};
    }
    // A new seq. The page's next seq is always one after the last the account answered, so
    // a gap means the account lost what it had taken since (a restore from a backup): what
    // the device says it has given, over what the record says, is put back.
    std::int64_t change = request.delta;
    std::optional<std::int64_t> before = last ? last->given : std::optional<std::int64_t>(0);
    const bool gap = request.seq > (last ? last->seq : 0) + 1;
    if (gap && request.given && before)
        change += sync_limits::boundedGemChange(*request.given - *before);
    // A record an older server made starts counting here: from what the device says when it
    // says it (nothing is put back, the record cannot tell what was lost), else from 0.
    if (!before) before = request.given.value_or(0);
    return {SyncResult::merged, change,
            {request.seq, request.delta, request.attempt, heldGiven(*before + change)}};
}

using ClaimKey = std::tuple<std::string, bool, std::int64_t>;

ClaimKey claimKey(const StoredClaim& claim) { return {claim.season, claim.gold, claim.tier}; }

// Takes the request into the account: the gem change, a union of looks in the order gained,
// per season the higher points and the union of claims, and the later gift day.
void mergeRequest(StoredAccount& account, const SyncRequest& request, const Decision& decision,
                  const std::string& today) {
    account.gems = addClamped(account.gems, decision.change);
    account.device = decision.record;

    std::unordered_set<std::string> looks(account.looks.begin(), account.looks.end());
    for (const std::string& look : request.inv) {
        if (looks.insert(look).second) account.looks.push_back(look);
    }

    std::set<ClaimKey> claims;
    for (const StoredClaim& claim : account.claims) claims.insert(claimKey(claim));
    for (const SyncSeason& season : request.seasons) {
        auto stored = std::find_if(account.seasons.begin(), account.seasons.end(),
                                   [&](const StoredSeason& s) { return s.key == season.key; });
        if (stored == account.seasons.end()) {
            account.seasons.push_back({season.key, season.pts});
        } else {
            stored->pts = std::max(stored->pts, season.pts);
        }
        for (bool gold : {false, true}) {
            for (std::int64_t tier : gold ? season.prem : season.free) {
                StoredClaim claim{season.key, gold, tier};
                if (claims.insert(claimKey(claim)).second) account.claims.push_back(claim);
            }
        }
    }

    // Day keys compare as text; only a later one replaces the account's progress. A day
    // after the latest today anywhere comes from a clock set ahead and counts as that today:
    // kept as sent, it would leave every other device's gift ready again day after day.
    const SyncDaily& daily = request.daily;
    if (!daily.last.empty()) {
        const std::string last = std::min(daily.last, today);
        if (account.daily.last < last) account.daily = {last, daily.step, daily.total};
    }
}

void note(std::string& notes, const std::string& what) {
    if (!notes.empty()) notes += ", ";
    notes += what;
}

// Over the season limit: the seasons of the latest years stay (season keys end with the
// year they start in), and among one year those stored last.
void trimSeasons(StoredAccount& account, std::string& notes) {
    struct Kept {
        std::string key;
        int year;
        std::size_t row;  // 0 for a season known only from its claims
    };
    std::vector<Kept> seasons;
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < account.seasons.size(); ++i) {
        const std::string& key = account.seasons[i].key;
        seen.insert(key);
        seasons.push_back({key, sync_limits::seasonKeyYear(key), i + 1});
    }
    // Claims of a season without a points row count as a season too.
    for (const StoredClaim& claim : account.claims) {
        if (seen.insert(claim.season).second)
            seasons.push_back({claim.season, sync_limits::seasonKeyYear(claim.season), 0});
    }
    if (seasons.size() <= sync_limits::kMaxSeasons) return;
    std::stable_sort(seasons.begin(), seasons.end(), [](const Kept& a, const Kept& b) {
        return a.year != b.year ? a.year > b.year : a.row > b.row;
    });
    std::unordered_set<std::string> dropped;
    for (std::size_t i = sync_limits::kMaxSeasons; i < seasons.size(); ++i)
        dropped.insert(seasons[i].key);
    std::erase_if(account.seasons,
                  [&](const StoredSeason& season) { return dropped.contains(season.key); });
    std::erase_if(account.claims,
                  [&](const StoredClaim& claim) { return dropped.contains(claim.season); });
    note(notes, "seasons " + std::to_string(seasons.size()) + "->" +
                    std::to_string(sync_limits::kMaxSeasons));
}

// Over the look limit: the looks gained last stay.
void trimLooks(StoredAccount& account, std::string& notes) {
    const std::size_t looks = account.looks.size();
    if (looks <= sync_limits::kMaxLooks) return;
    account.looks.erase(
        account.looks.begin(),
        account.looks.begin() + static_cast<std::ptrdiff_t>(looks - sync_limits::kMaxLooks));
    note(notes, "looks " + std::to_string(looks) + "->" + std::to_string(sync_limits::kMaxLooks));
}

// Points and gift totals stored before the limits are held to their ranges, and a gift day
// after the latest today (or no day at all) moves back to it.
void holdRanges(StoredAccount& account, const std::string& today, std::string& notes) {
    bool held = false;
    for (StoredSeason& season : account.seasons) {
        if (season.pts > sync_limits::kMaxSeasonPoints) {
            season.pts = sync_limits::kMaxSeasonPoints;
            held = true;
        }
    }
    if (held) note(notes, "season points held");
    SyncDaily daily = account.daily;
    if (!daily.last.empty() && !sync_limits::isDayKey(daily.last)) daily.last.clear();
    if (daily.last > today) daily.last = today;
    daily.step = std::clamp<std::int64_t>(daily.step, 0, sync_limits::kMaxDailyStep);
    daily.total = std::clamp<std::int64_t>(daily.total, 0, sync_limits::kMaxDailyTotal);
    if (daily.last == account.daily.last && daily.step == account.daily.step &&
        daily.total == account.daily.total)
        return;
    account.daily = daily;
    note(notes, "daily held");
}

// Brings the account within the limits a request must keep to, so that its answer is one the
// page takes whole and its next request one this server accepts. Returns what was trimmed.
std::string keepWithinLimits(StoredAccount& account, const std::string& today) {
    std::string notes;
    trimSeasons(account, notes);
    trimLooks(account, notes);
    holdRanges(account, today, notes);
    return notes;
}

// What turns `before` into `after`, for the back end to write.
AccountChanges changesBetween(const StoredAccount& before, const StoredAccount& after) {
    AccountChanges changes;
    std::unordered_set<std::string> keptSeasons;
    for (const StoredSeason& season : after.seasons) keptSeasons.insert(season.key);
    for (const StoredClaim& claim : after.claims) keptSeasons.insert(claim.season);
    std::unordered_set<std::string> removed;
    auto removeSeason = [&](const std::string& key) {
        if (!keptSeasons.contains(key) && removed.insert(key).second)
            changes.removedSeasons.push_back(key);
    };
    for (const StoredSeason& season : before.seasons) removeSeason(season.key);
    for (const StoredClaim& claim : before.claims) removeSeason(claim.season);

    std::unordered_set<std::string> looksAfter(after.looks.begin(), after.looks.end());
    for (const std::string& look : before.looks) {
        if (!looksAfter.contains(look)) changes.removedLooks.push_back(look);
    }
    std::unordered_set<std::string> looksBefore(before.looks.begin(), before.looks.end());
    for (const std::string& look : after.looks) {
        if (!looksBefore.contains(look)) changes.addedLooks.push_back(look);
    }

    if (after.gems != before.gems) changes.gems = after.gems;
    if (after.daily.last != before.daily.last || after.daily.step != before.daily.step ||
        after.daily.total != before.daily.total)
        changes.daily = after.daily;

    for (const StoredSeason& season : after.seasons) {
        auto old = std::find_if(before.seasons.begin(), before.seasons.end(),
                                [&](const StoredSeason& s) { return s.key == season.key; });
        if (old == before.seasons.end() || old->pts != season.pts)
            changes.seasonPoints.push_back(season);
    }
    std::set<ClaimKey> claimsBefore;
    for (const StoredClaim& claim : before.claims) claimsBefore.insert(claimKey(claim));
    for (const StoredClaim& claim : after.claims) {
        if (!claimsBefore.contains(claimKey(claim))) changes.addedClaims.push_back(claim);
    }
    if (after.device != before.device) changes.device = after.device;
    return changes;
}

// The answer to the page: {"gems", "inv", "seasons": {key: {"pts", "free", "prem"}}, "daily"}.
Json answerOf(const StoredAccount& account) {
    Json answer = Json::object();
    answer["gems"] = account.gems;
    answer["inv"] = account.looks;
    answer["seasons"] = Json::object();
    for (const StoredSeason& season : account.seasons) {
        answer["seasons"][season.key] = {
            {"pts", season.pts}, {"free", Json::array()}, {"prem", Json::array()}};
    }
    for (const StoredClaim& claim : account.claims) {
        Json& season = answer["seasons"][claim.season];
        if (!season.contains("pts")) {
            season = {{"pts", 0}, {"free", Json::array()}, {"prem", Json::array()}};
        }
        season[claim.gold ? "prem" : "free"].push_back(claim.tier);
    }
    answer["daily"] = {
        {"last", account.daily.last}, {"step", account.daily.step}, {"total", account.daily.total}};
    return answer;
}

}  // namespace

namespace {

// An unkeyed BLAKE2b hash of `text`, in hex: the same on every server and after every restart.
std::string hashHex(std::string_view text) {
    std::array<unsigned char, crypto_generichash_BYTES> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                       0);
    std::array<char, hash.size() * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
    return std::string(hex.data(), hash.size() * 2);
}

}  // namespace

// The id is the player's whole credential and the server never has to give it back, so the
// database holds no id in the clear; ids are random enough (100 bits and more) that an
// unsalted hash reveals nothing.
std::string storedPlayerKey(std::string_view player) { return hashHex(player); }

// Device ids are no secret, but the server never has to give them back either, so they are
// not kept in the clear: the record of a device is found by the hash of its id.
std::string storedDeviceKey(std::string_view device) { return hashHex(device); }

SyncAccounts::SyncAccounts(std::unique_ptr<AccountStore> store) : store_(std::move(store)) {}

std::unique_ptr<SyncAccounts> SyncAccounts::open(const std::filesystem::path& file,
                                                 std::string& error) {
    if (sodium_init() < 0) {
        error = "libsodium could not start";
        return nullptr;
    }
    std::unique_ptr<AccountStore> store = openSqliteStore(file, error);
    if (!store) return nullptr;
    return std::make_unique<SyncAccounts>(std::move(store));
}

std::unique_ptr<SyncAccounts> SyncAccounts::openDatabase(const std::string& address,
                                                         std::string& error) {
    if (sodium_init() < 0) {
        error = "libsodium could not start";
        return nullptr;
    }
    std::unique_ptr<AccountStore> store = openPostgresStore(address, error);
    if (!store) return nullptr;
    return std::make_unique<SyncAccounts>(std::move(store));
}

bool SyncAccounts::reachable() { return store_->reachable(); }

std::optional<std::int64_t> SyncAccounts::accountCount() { return store_->accountCount(); }

std::string SyncAccounts::lastError() const { return store_->lastError(); }

SyncOutcome SyncAccounts::sync(const SyncRequest& request) {
    SyncOutcome outcome;
    const std::string today = today_ ? today_() : latestDayAt(std::time(nullptr));
    const std::string playerKey = storedPlayerKey(request.player);
    const std::string deviceKey = storedDeviceKey(request.device);
    bool stored = store_->run([&](AccountTransaction& tx) {
        outcome = SyncOutcome{};
        std::optional<StoredAccount> account;
        if (!tx.load(playerKey, deviceKey, request.game, account)) {
            return TransactionEnd::failed;
        }
        if (!account) {
            if (request.join) {
                outcome.result = SyncResult::unknown;
                return TransactionEnd::rollback;
            }
            if (!tx.create(playerKey) || !tx.load(playerKey, deviceKey, request.game, account) ||
                !account) {
                return TransactionEnd::failed;
            }
            outcome.created = true;
        }
        const Decision decision = decide(*account, request);
        if (decision.result != SyncResult::merged) {
            outcome.result = decision.result;
            outcome.lastSeq = account->device->seq;
            outcome.lastAttempt = account->device->attempt;
            return TransactionEnd::rollback;
        }
        StoredAccount after = *account;
        mergeRequest(after, request, decision, today);
        outcome.trimmed = keepWithinLimits(after, today);
        if (!tx.apply(account->id, deviceKey, request.game, changesBetween(*account, after))) {
            return TransactionEnd::failed;
        }
        outcome.result = SyncResult::merged;
        outcome.answer = answerOf(after);
        // For pages that number their attempts (the pages that read it); older pages get the
        // account alone, as before.
        if (request.attempt != 0) outcome.answer["given"] = *after.device->given;
        return TransactionEnd::commit;
    });
    if (!stored) outcome = SyncOutcome{};
    if (outcome.result != SyncResult::merged) {
        outcome.answer = nullptr;
        outcome.trimmed.clear();
        outcome.created = false;
    }
    return outcome;
}

namespace {

// A short keyed hash for the log: one random key per server run, made on first use.
std::string logTag(std::string_view text) {
    static const std::array<unsigned char, crypto_generichash_KEYBYTES> key = [] {
        std::array<unsigned char, crypto_generichash_KEYBYTES> bytes{};
        if (sodium_init() < 0) return bytes;
        randombytes_buf(bytes.data(), bytes.size());
        return bytes;
    }();
    std::array<unsigned char, crypto_generichash_BYTES_MIN> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(), key.data(),
                       key.size());
    // Six bytes tell accounts apart in a log well enough.
    constexpr std::size_t kTagBytes = 6;
    std::array<char, kTagBytes * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), kTagBytes);
    return std::string(hex.data(), kTagBytes * 2);
}

}  // namespace

// Accounts and devices are tagged apart, so a device id that happens to equal some text
// never shares a tag with an account.
std::string accountTag(std::string_view player) { return logTag("account:" + std::string(player)); }

std::string deviceTag(std::string_view device) { return logTag("device:" + std::string(device)); }

std::string latestDayAt(std::int64_t unixSeconds) {
    // UTC+14 (the Line Islands) is the first to reach each day.
    const std::time_t ahead = static_cast<std::time_t>(unixSeconds + 14 * 3600);
    std::tm parts{};
    gmtime_r(&ahead, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

}  // namespace gridlark::server
