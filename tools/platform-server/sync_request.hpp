#pragma once
// A key sync request as the page sends it to POST /api/sync, read and checked in full before
// anything is stored: a request the server cannot take whole is refused whole.
//
//   {"game", "delta", "seq", "inv", "seasons", "daily", "join", "player", "device"}
//   and, from pages that send them, "attempt" and "given"
//
// Every field of the first line is required; every field must have its type and lie within
// the limits of common/sync_limits.hpp. Fields the server does not know are ignored.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/sync_limits.hpp"

namespace gridlark::server {

// The bounds live in common/sync_limits.hpp, shared with the page.
inline constexpr std::size_t kMaxSyncBody = sync_limits::kMaxRequestBytes;
inline constexpr std::size_t kMaxSyncLooks = sync_limits::kMaxLooks;
inline constexpr std::size_t kMaxSyncSeasons = sync_limits::kMaxSeasons;
inline constexpr std::size_t kMaxSyncNameLength = sync_limits::kMaxNameLength;
inline constexpr std::int64_t kMaxGemChange = sync_limits::kMaxGemChange;
inline constexpr std::int64_t kMaxTier = sync_limits::kMaxTier;
// What a device may say it has given in all: a billion requests of the largest change.
inline constexpr std::int64_t kMaxGivenTotal = kMaxGemChange * 1'000'000'000;

struct SyncSeason {
    std::string key;
    std::int64_t pts = 0;
    std::vector<std::int64_t> free;  // tier indexes 0..9
    std::vector<std::int64_t> prem;
};

struct SyncDaily {
    std::string last;  // YYYY-MM-DD or empty
    std::int64_t step = 0;
    std::int64_t total = 0;
};

struct SyncRequest {
    std::string game;
    std::int64_t delta = 0;
    std::int64_t seq = 0;
    std::vector<std::string> inv;
    std::vector<SyncSeason> seasons;
    SyncDaily daily;
    bool join = false;
    std::string player;
    std::string device;
    // Which sending of `seq` this is: the page numbers every request it sends with a number
    // it never uses again, so of two requests of one seq the later sent has the higher one.
    // 0 when the page does not send it (older pages).
    std::int64_t attempt = 0;
    // The sum of the changes the account took from this device before `seq`, as the last
    // answer the device received said ("given" there); none when the page does not know it.
    std::optional<std::int64_t> given;
};

// Why a request was refused: a short text for the answer's body. Never holds the request's
// own values, so the player id never comes back in an error.
struct SyncRefusal {
    std::string reason;
};

// The request, or why it is refused. `body` is the request body as received.
std::variant<SyncRequest, SyncRefusal> parseSyncRequest(std::string_view body);

// "ok_" + 20 characters of the key alphabet, or "op_" + 24 of a-z and 0-9.
bool isPlayerId(std::string_view text);
// 12 characters of a-z and 0-9.
bool isDeviceId(std::string_view text);

}  // namespace gridlark::server
