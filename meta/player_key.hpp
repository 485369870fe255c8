#pragma once
// The player key: a random player id that is the whole credential of an
// account on the platform server, its display form ORL-XXXXX-XXXXX-XXXXX-XXXXX,
// the reading of a typed key, the device id, and the sync request that carries
// the meta store to the account.
//
// The player id is a secret. It lives in the persistent store, is shown only
// in the shop's key tab, and leaves the device only inside the body of the
// sync request; nothing here logs it or puts it in an address.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_fields.hpp"
#include "platform/http.hpp"
#include "platform/random.hpp"
#include "platform/storage.hpp"
#include "platform/timers.hpp"

namespace gridlark {

// The ten digits and the lower-case letters without i, l, o and u.
inline constexpr std::string_view KEY_ALPHABET = "0123456789abcdefghjkmnpqrstvwxyz";

// Shared by every game of the platform on this device.
inline constexpr std::string_view kPlayerIdKey = "orlune.player";
inline constexpr std::string_view kKeyOnKey = "orlune.keyon";
inline constexpr std::string_view kDeviceIdKey = "orlune.device";

inline constexpr std::string_view kKeyPlaceholder = "ORL-XXXXX-XXXXX-XXXXX-XXXXX";

// Per game, what the sync request keeps between requests: "orlune.sync." + game id, holding
// {"attempt": the number of the last request sent, "seq", "given": the sum the answer to
// that seq said the account took from this device, "device", "key": a tag of the player id}.
inline constexpr std::string_view kSyncRecordPrefix = "orlune.sync.";

// "ok_" + 20 characters of KEY_ALPHABET, or the older "op_" + 24 of a-z 0-9.
bool isPlayerId(std::string_view id);
// 12 characters of a-z and 0-9.
bool isDeviceId(std::string_view id);

// "ORL-" + the id without its prefix in upper case, in groups of 5 (a
// 20-character id) or 6 (any other length), joined by "-".
std::string keyText(std::string_view id);

// The player id a typed key stands for: case, white space, "-", "_", "." and
// a leading "ORL" do not matter; in a key of the current form O, I, L, U read
// as 0, 1, 1, V (a key of the older form is taken as typed). None when the
// rest is neither accepted form.
std::optional<std::string> parseKey(std::string_view text);

// The longest a sync request may take, from sending to the whole answer: a server that
// hangs or trickles its answer would otherwise keep the sync in flight, and every later one
// waiting, for as long as the connection lasts. After it the sync counts as offline.
inline constexpr double kSyncDeadlineMs = 15000;

// What a sync request came back with.
struct SyncReply {
    // Stale: the server refused the request's seq as one it has passed (409) and named the
    // device's last seq.
    enum class Kind { Answer, Unknown, Stale, None };
    Kind kind = Kind::None;
    Json answer;              // the server's answer object (Kind::Answer)
    std::int64_t lastSeq = 0;  // Kind::Stale
};

// The ids and the key flag in the persistent store, and the sync request.
class PlayerKey {
public:
    // With `timers`, every sync request ends by kSyncDeadlineMs at the latest.
    PlayerKey(Storage& storage, Random& random, Http* http, Timers* timers = nullptr)
        : storage_(storage), random_(random), http_(http), timers_(timers) {}

    // The stored player id; a new random one (stored, key not turned on) when
    // there is none of an accepted form. Empty when the store cannot be used.
    std::string playerId();
    // The same for the device id (12 characters, no prefix).
    std::string deviceId();
    // "orlune.keyon" holds "1" (false when the store cannot be read).
    bool keyOn();
    // Turns the key on (a refused write is ignored).
    void turnOn();
    // Stores `id` as the player id and turns the key on.
    void adopt(std::string_view id);

    // POSTs the request to the platform server's /api/sync with `player` set
    // to the body's player (or playerId()) and `device` to deviceId(). 404:
    // Unknown; 409 naming a seq: Stale; a success status with a readable answer:
    // Answer; anything else, and no whole answer within kSyncDeadlineMs (when
    // there are timers): None, and a later answer is dropped unread. `done` is
    // called exactly once, always later than the call except when nothing
    // could be sent.
    //
    // Every request sent carries an `attempt` number higher than any this device sent for
    // the game before (recorded before it goes), so that of two requests of one seq the
    // server keeps the one sent last, whichever arrives last. A refusal naming a later
    // attempt of the same seq (this device's count went back: its storage was restored) is
    // answered once by sending again with a number past it; refused again, it is None. A
    // request of the seq after the last answered one also carries `given`, the sum that
    // answer said the account had taken from this device, so that an account restored from
    // a backup takes back what it lost.
    void postSync(Json body, bool keepalive, std::function<void(SyncReply)> done);

private:
    std::string storedId(std::string_view key, std::size_t length, std::string_view prefix,
                         bool (*accepted)(std::string_view));
    // Sends `body` (player and device set) with the next attempt number, which is above
    // `after`; `again`: whether a refusal of its attempt may be answered by sending again.
    void send(Json body, bool keepalive, std::int64_t after, bool again,
              std::function<void(SyncReply)> done);
    // The game's record (kSyncRecordPrefix), an empty object when there is none readable.
    Json syncRecord(const std::string& game);
    void saveSyncRecord(const std::string& game, const Json& record);
    // Records the sum an answer to `body` (of seq `seq`) named.
    void remember(const Json& body, std::int64_t seq, std::int64_t given);

    Storage& storage_;
    Random& random_;
    Http* http_;
    Timers* timers_;
    // The last attempt number sent per game in this run, in case the storage keeps none.
    std::map<std::string, std::int64_t> attempts_;
    // Dropped with the object: an answer that arrives later touches nothing of it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The part of a sync answer the merge reads, checked against common/sync_limits.hpp: none
// when the answer is not an object with a whole-number gems balance. Of the rest only what
// is valid is kept: look ids of an acceptable length (each once, at most the look limit);
// season records under acceptable keys whose points lie in range, with only the tiers of
// their claim lists (at most the season limit); a gift record only when its day is a real
// day (or empty) and its step and total lie in range. Whatever is dropped leaves the local
// store as it was.
struct SyncAnswer {
    std::int64_t gems = 0;
    Json inv = Json::array();       // look ids, text only
    Json seasons = Json::object();  // season key -> {"pts", "free", "prem"}, all checked
    std::optional<Json> daily;      // {"last", "step", "total"}, checked, when there is one
};
std::optional<SyncAnswer> readSyncAnswer(const Json& answer);

}  // namespace gridlark
