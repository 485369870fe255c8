#pragma once
// Rewards and the season reward track: ten tiers of season points, each with
// a free reward and on every second tier a gold one, scaled to the length of
// the season (shorter seasons need fewer points).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fields.hpp"
#include "meta/meta_layer.hpp"
#include "meta/season_calendar.hpp"

namespace gridlark {

// Exactly one of gems, coins (games with a coin currency of their own) or a look.
struct Reward {
    enum class Kind { Gems, Coins, Item };
    Kind kind = Kind::Gems;
    std::int64_t amount = 0;  // gems or coins
    std::string item;         // look id

    static Reward gems(std::int64_t n) { return {Kind::Gems, n, {}}; }
    static Reward coins(std::int64_t n) { return {Kind::Coins, n, {}}; }
    static Reward look(std::string id) { return {Kind::Item, 0, std::move(id)}; }
    bool operator==(const Reward&) const = default;
};

struct Tier {
    std::int64_t pts = 0;  // season points needed
    Reward free;
    std::optional<Reward> premium;  // the gold column
    bool operator==(const Tier&) const = default;
};

// A reward that can be claimed: a tier index (0..9) and the column.
struct Claimable {
    int tier = 0;
    bool premium = false;
    bool operator==(const Claimable&) const = default;
};

// The ten tiers of a season's track. A coin reward is paid in coins when the
// host names a coin currency (`coinName` not empty), else in gems at one tenth.
std::vector<Tier> buildTrack(const CurrentSeason& season, const std::vector<LookSlot>& slots,
                             std::string_view coinName);
// An empty track when no season is current.
std::vector<Tier> buildTrack(const std::optional<CurrentSeason>& season,
                             const std::vector<LookSlot>& slots, std::string_view coinName);

// {"gems": n}, {"coins": n} or {"item": id}.
Json rewardJson(const Reward& reward);
// [{"pts": n, "free": reward, "premium": reward or null}, ...]
Json trackJson(const std::vector<Tier>& track);

}  // namespace gridlark
