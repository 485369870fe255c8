/*
 * Builds a season's reward tiers from its length and look slots, and turns rewards and tiers into
 * JSON. The rewards follow a fixed list, varied only by the season id, the slot ids and the way
 * coins are paid out. The points are worked out afterwards from the base table and the season's
 * length.
 */
#include "meta/reward_track.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace gridlark {

namespace {

constexpr std::array<std::int64_t, 10> kBasePoints = {10, 25, 45, 70, 100, 135, 175, 220, 270, 330};
constexpr double kFullSeasonDays = 45;

std::int64_t roundHalfUp(double x) { return static_cast<std::int64_t>(std::floor(x + 0.5)); }

}  // namespace

std::vector<Tier> buildTrack(const CurrentSeason& season, const std::vector<LookSlot>& slots,
                             std::string_view coinName) {
    // A 14-day season has the scale 14/45 = 0.311, so the first tier needs 3 points and the last
    // 103. From 45 days on the base points hold unchanged; at 11 days or fewer the scale stays at
    // 0.25, which gives 3 and 83.
    const double scale = std::clamp(static_cast<double>(season.days) / kFullSeasonDays, 0.25, 1.0);
    auto coin = [&](std::int64_t n) {
        return coinName.empty() ? Reward::gems(roundHalfUp(static_cast<double>(n) / 10))
                                : Reward::coins(n);
    };
    const std::string& s = season.id;
    const std::string a = slots.empty() ? std::string() : slots[0].id;
    const std::string b = slots.size() > 1 ? slots[1].id : a;
    // With a single slot, b equals a, and the third tier already gives that slot's plain look, so
    // the last tier takes the "-night" look instead.
    const Reward lastFree =
        slots.size() > 1 ? Reward::look(s + "-" + b) : Reward::look(s + "-" + a + "-night");

    // The points stay 0 here until the loop below pairs entry i with kBasePoints[i]; a tier added
    // here needs a base value too, or the loop reads past the table.
    std::vector<Tier> track = {
        {0, Reward::gems(20), std::nullopt},
        {0, coin(200), Reward::look(s + "-" + a + "-deluxe")},
        {0, Reward::look(s + "-" + a), std::nullopt},
        {0, Reward::gems(30), Reward::gems(80)},
        {0, coin(400), std::nullopt},
        {0, Reward::look("fx-" + s), Reward::gems(100)},
        {0, Reward::gems(40), std::nullopt},
        {0, coin(700), Reward::look(s + "-" + b + "-deluxe")},
        {0, Reward::gems(60), std::nullopt},
        {0, lastFree, Reward::look("fx-" + s + "-gold")},
    };
    for (std::size_t i = 0; i < track.size(); ++i)
        track[i].pts =
            std::max<std::int64_t>(1, roundHalfUp(static_cast<double>(kBasePoints[i]) * scale));
    return track;
}

std::vector<Tier> buildTrack(const std::optional<CurrentSeason>& season,
                             const std::vector<LookSlot>& slots, std::string_view coinName) {
    return season ? buildTrack(*season, slots, coinName) : std::vector<Tier>{};
}

Json rewardJson(const Reward& reward) {
    switch (reward.kind) {
        case Reward::Kind::Gems:
            return Json{{"gems", reward.amount}};
        case Reward::Kind::Coins:
            return Json{{"coins", reward.amount}};
        case Reward::Kind::Item:
            return Json{{"item", reward.item}};
    }
    return Json::object();
}

Json trackJson(const std::vector<Tier>& track) {
    Json out = Json::array();
    for (const Tier& t : track) {
        out.push_back(Json{{"pts", t.pts},
                           {"free", rewardJson(t.free)},
                           {"premium", t.premium ? rewardJson(*t.premium) : Json()}});
    }
    return out;
}

}  // namespace gridlark
