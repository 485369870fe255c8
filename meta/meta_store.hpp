#pragma once
// The player's purse and locker for one game: gems, owned and equipped looks,
// the effect setting, the daily gift and the season tracks, stored as one JSON
// text under kMetaStorePrefix + game id.
//
// Loading never fails: missing, unparsable, non-object or other-version text
// gives the defaults (the unreadable text is kept aside, see kUnreadableSuffix); a known field of the wrong type reads as its default, and
// unknown fields are kept and written back unchanged. Every changing operation
// except season() saves the whole document at once; a refused write is dropped
// and the document in memory stays as it is. Every change of `gems` is made to
// `pend` too (gems - pend is the balance last confirmed by a sync). Counters
// saturate at the limits of 64 bits instead of overflowing.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fields.hpp"
#include "meta/reward_track.hpp"
#include "platform/clock.hpp"
#include "platform/storage.hpp"

namespace gridlark {

inline constexpr std::string_view kMetaStorePrefix = "orlune.om.";
// Stored text that loads as a fresh document (damaged, other version) is kept
// under the store's key + this suffix before the first save replaces it.
inline constexpr std::string_view kUnreadableSuffix = ".unreadable";

// The daily gift's cycle, day 1 to day 7: 10, 15, 20, 25, 30, 40, 60 gems.
extern const std::array<Reward, 7> DAILY_GIFTS;

struct DailyState {
    std::string last;        // day of the last gift taken, or empty
    std::int64_t step = 0;   // index of the next gift, 0..6
    std::int64_t total = 0;  // gifts taken so far
};

// Progress of one season occurrence (key such as winter-2026).
struct SeasonRecord {
    std::int64_t pts = 0;
    std::vector<std::int64_t> free;  // tiers whose free reward is claimed
    std::vector<std::int64_t> prem;  // tiers whose gold reward is claimed
};

class MetaStore {
public:
    // Receives coin rewards (the host's addCoins); may be empty.
    using CoinSink = std::function<void(std::int64_t)>;

    // Loads the document of `gameId`. Moments given to the daily operations are
    // turned into local days through `clock`.
    MetaStore(Storage& storage, Clock& clock, std::string_view gameId, CoinSink coins = {});

    // The storage key: "orlune.om." + game id.
    const std::string& key() const { return key_; }
    // The whole document, as saved.
    const Json& json() const { return doc_; }

    // Writes the whole document; false when the store refused it (ignored by
    // the operations below).
    bool save();

    std::int64_t gems() const;
    std::int64_t pend() const;
    bool synced() const;
    std::int64_t seq() const;
    std::vector<std::string> inv() const;
    bool owns(std::string_view id) const;
    // eq[slot], none when absent or not text.
    std::optional<std::string> eq(std::string_view slot) const;
    // "auto", "off" or an effect look id.
    std::string fx() const;
    DailyState daily() const;

    // Gems: gems and pend grow by n; coins: handed to the coin sink; a look:
    // appended to inv unless owned. Saves in every case.
    void give(const Reward& reward);
    // False and nothing changed when gems < n; else gems and pend drop by n, saved.
    bool spend(std::int64_t n);
    // Sets or (none) removes eq[slot], then saves. Ownership is the caller's concern.
    void equip(std::string_view slot, const std::optional<std::string>& id);
    // Sets the effect setting, then saves.
    void setFx(std::string_view fx);
    // Appends `id` to inv when missing, without saving; true when it did.
    bool own(std::string_view id);

    // The record under `key`, created in memory (pts 0, nothing claimed) when
    // missing or not a record; not saved by itself.
    SeasonRecord season(std::string_view key);
    // Adds n rounded half up (nothing when that is negative or n is not a
    // number), saves, and returns the new points.
    std::int64_t addPoints(std::string_view key, double n);
    // Unclaimed rewards of every tier reached: lower tiers first, free before gold.
    std::vector<Claimable> claimable(std::string_view key, const std::vector<Tier>& track);
    // Records and gives a reached, unclaimed reward; none (nothing changed) otherwise.
    // A look already owned is recorded and returned but not added twice.
    std::optional<Reward> claim(std::string_view key, const std::vector<Tier>& track, int tier,
                                bool premium);

    // ---- the merge of a sync answer (nothing here saves) ----
    // Everything taken from an answer stays within common/sync_limits.hpp, so that the
    // store never holds what the server would refuse in the next request.
    // A sync that carried `delta` came back with the account's `balance`:
    // pend drops by delta (changes made meanwhile stay pending), gems become
    // balance + pend (at least 0), synced turns true and seq becomes `seq`.
    void settleSync(std::int64_t delta, std::int64_t balance, std::int64_t seq);
    // The season record under `key` (created when missing) takes the larger
    // of the two point counts (held to the limit) and every claimed tier it lacks, in order;
    // anything in `free` and `prem` that is no tier is dropped. Linear in the lists' length.
    // False, with nothing changed, for a key that is no season key or a new season beyond
    // the season limit.
    bool mergeSeason(std::string_view key, std::int64_t pts, const Json& free, const Json& prem);
    // Appends, in order, the ids of `ids` that inv lacks, that are acceptable look ids and
    // that `known` accepts (every id when it is empty), while inv is below the look limit.
    // Returns how many it added. Linear in the sizes of inv and `ids`.
    std::size_t mergeLooks(const std::vector<std::string>& ids,
                           const std::function<bool(std::string_view)>& known);
    void setDaily(const DailyState& daily);
    // Takes an answer's gift progress when it is valid (a real day, step and total in range)
    // and its day is later than the stored one; a day after today (the local day of
    // `moment`) counts as today. True when it was taken.
    bool mergeDaily(DailyState theirs, double moment);

    // ---- what a sync request carries: never more than the server accepts ----
    // The season records as pts, free and prem, each within its range; records that are no
    // season key are left out, and of more than the season limit those of the latest years
    // (then the latest gained) are sent. Without `keepEmpty`, records with no points and no
    // claims are left out.
    Json syncSeasons(bool keepEmpty) const;
    // The owned look ids, each once; of more than the look limit the last gained.
    std::vector<std::string> syncLooks() const;
    // The gift progress, with a `last` that is no day sent as empty and step and total held
    // to their ranges.
    Json syncDaily() const;

    // Whether today's gift (the local day of `moment`) is still to be taken: the stored day
    // is before today (a stored day after today counts as today).
    bool dailyReady(double moment) const;
    // Takes today's gift: the next of DAILY_GIFTS, given and saved; none when
    // it was taken already today.
    std::optional<Reward> claimDaily(double moment);

private:
    Json& seasonJson(std::string_view key);
    void addGems(std::int64_t n);

    Storage& storage_;
    Clock& clock_;
    std::string key_;
    CoinSink coins_;
    Json doc_;
};

// The document loaded from stored text by the rules above (none: nothing stored).
Json metaStoreFromText(const std::optional<std::string>& text);

}  // namespace gridlark
