// A key sync request body as the platform test server receives it: refused, or read into a
// request whose every field is within the bounds the accounts rely on.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <variant>

#include "tests/fuzz/fuzz_check.hpp"
#include "tools/platform-server/sync_request.hpp"

using namespace gridlark::server;

// Hands the raw bytes to the parser and branches on which alternative of the variant comes back. A
// refusal has to carry a reason and ends the run; an accepted request has its fields checked
// against the limits, lists element by element.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = parseSyncRequest(text);
    const auto* request = std::get_if<SyncRequest>(&parsed);
    if (request == nullptr) {
        FUZZ_CHECK(!std::get<SyncRefusal>(parsed).reason.empty());
        return 0;
    }
    // Checked only after acceptance, so an oversized body passes this target just by being
    // refused.
    FUZZ_CHECK(size <= kMaxSyncBody);
    FUZZ_CHECK(isPlayerId(request->player) && isDeviceId(request->device));
    FUZZ_CHECK(request->seq >= 1);
    FUZZ_CHECK(request->delta >= -kMaxGemChange && request->delta <= kMaxGemChange);
    FUZZ_CHECK(!request->game.empty() && request->game.size() <= kMaxSyncNameLength);
    FUZZ_CHECK(request->inv.size() <= kMaxSyncLooks && request->seasons.size() <= kMaxSyncSeasons);
    for (std::size_t i = 0; i < request->inv.size(); ++i) {
        FUZZ_CHECK(!request->inv[i].empty());
        // The search starts behind entry i, so each pair is compared once: with three entries, 0
        // meets 1 and 2, 1 meets 2, and the last searches an empty range.
        FUZZ_CHECK(std::find(request->inv.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                             request->inv.end(), request->inv[i]) == request->inv.end());
    }
    for (const SyncSeason& season : request->seasons) {
        FUZZ_CHECK(season.pts >= 0);
        for (const auto* tiers : {&season.free, &season.prem}) {
            for (std::int64_t tier : *tiers) FUZZ_CHECK(tier >= 0 && tier <= kMaxTier);
        }
    }
    FUZZ_CHECK(request->daily.step >= 0 && request->daily.step <= 6);
    // Ten is the length of a day such as "2026-12-24"; the characters themselves are not checked
    // here.
    FUZZ_CHECK(request->daily.last.empty() || request->daily.last.size() == 10);
    return 0;
}
