// The season panel: the season's hero, its points bar, the reward track with its free and
// gold columns, and the claims.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "meta/hub_state.hpp"

namespace gridlark {

using namespace hub;

namespace {

constexpr int kHeroSize = 88;

}  // namespace

std::string MetaHub::seasonPanel() {
    State& s = *s_;
    if (!s.season) {
        return "<div class=\"om-panel\">" + head("Seasons", s.store->gems()) +
               "<p class=\"om-sub\">No season is running right now.</p></div>";
    }
    const CurrentSeason& season = *s.season;
    const SeasonRecord record = s.store->season(season.key);
    const std::int64_t last = s.track.empty() ? 0 : s.track.back().pts;
    const double fill = last > 0 ? std::min(1.0, static_cast<double>(record.pts) /
                                                     static_cast<double>(last))
                                 : 0.0;
    std::string out = "<div class=\"om-panel om-wide\">" +
                      head(season.name + " season", s.store->gems()) +
                      "<div class=\"om-hero\">" + paintCanvas("", kHeroSize, "motif:" + season.id) +
                      "<div><b>" + esc(season.tagline) + "</b><small>" +
                      daysLeftText(season.daysLeft) + " \u00b7 " + groupDigits(record.pts) +
                      " season points</small><div class=\"om-bar2\"><div class=\"om-fill\" "
                      "data-om-fill=\"" +
                      decimal(std::max(0.0, fill)) + "\"></div></div><small>Play " +
                      esc(s.host.title) +
                      " to earn points: finish games and levels, and claim your daily "
                      "gift.</small></div></div>";
    out += "<div class=\"om-cols\"><span></span><span></span><span>Free</span><span>Gold "
           "pass</span></div><div class=\"om-track\">";
    const auto has = [](const std::vector<std::int64_t>& list, std::int64_t i) {
        return std::find(list.begin(), list.end(), i) != list.end();
    };
    for (std::size_t i = 0; i < s.track.size(); ++i) {
        const Tier& tier = s.track[i];
        const auto index = static_cast<std::int64_t>(i);
        const bool reached = record.pts >= tier.pts;
        const auto cell = [&](const Reward& reward, bool gold) {
            const bool done = has(gold ? record.prem : record.free, index);
            std::string cls = "om-cell";
            if (gold) cls += " prem";
            if (done) cls += " done";
            std::string inner = rewardHtml(reward);
            if (done)
                inner += "<i class=\"om-tick\"></i>";
            else if (reached)
                inner += button("om-mini", "claim", std::to_string(i) + (gold ? ":p" : ":f"),
                                "Claim");
            return "<div class=\"" + cls + "\">" + inner + "</div>";
        };
        out += std::string("<div class=\"om-tier") + (reached ? " on" : "") + "\"><b>" +
               std::to_string(i + 1) + "</b><small>" + groupDigits(tier.pts) + " pts</small>" +
               cell(tier.free, false) +
               (tier.premium ? cell(*tier.premium, true)
                             : std::string("<div class=\"om-cell empty\"></div>")) +
               "</div>";
    }
    out += "</div>";
    if (s.store->claimable(season.key, s.track).size() > 1)
        out += button("om-cta", "claim-all", "", "Claim all rewards");
    if (std::optional<NextEvent> next = nextEvent(s.file, s.p.clock, now())) {
        out += "<p class=\"om-sub\">Next event: <b>" + esc(next->season.name) + "</b> in " +
               std::to_string(next->inDays) + " days.</p>";
    }
    out += button("om-link", "shop", "", "Open the shop");
    return out + "</div>";
}

void MetaHub::claimTier(std::string_view arg) {
    State& s = *s_;
    const std::size_t colon = arg.find(':');
    const std::string_view column = colon == std::string_view::npos ? "" : arg.substr(colon + 1);
    const std::optional<double> tier = number(std::string(arg.substr(0, colon)));
    if (s.season && tier && *tier >= 0 && *tier < 10 && *tier == std::floor(*tier) &&
        (column == "f" || column == "p")) {
        const std::optional<Reward> reward =
            s.store->claim(s.season->key, s.track, static_cast<int>(*tier), column == "p");
        if (reward) rewarded(*reward);
    }
}

void MetaHub::claimAll() {
    State& s = *s_;
    if (s.season) {
        bool any = false;
        for (const Claimable& c : s.store->claimable(s.season->key, s.track))
            any = s.store->claim(s.season->key, s.track, c.tier, c.premium).has_value() || any;
        if (any) toast("All rewards claimed!");
    }
}

}  // namespace gridlark
