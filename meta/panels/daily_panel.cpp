// The daily gift panel: the week of gifts, today's marked, and its claim.

#include <optional>
#include <string>

#include "meta/hub_state.hpp"

namespace gridlark {

using namespace hub;

std::string MetaHub::dailyPanel() {
    State& s = *s_;
    const bool ready = s.store->dailyReady(now());
    // The remainder of a negative number is negative in C++, so 7 is added and the remainder taken
    // again: -1 becomes 6. The result stays within 0 to 6.
    const std::int64_t step = ((s.store->daily().step % 7) + 7) % 7;
    // This is the day to mark: the next gift while it can be claimed, otherwise the one taken
    // last. After day 1 is claimed the step is 1, and (1 + 6) % 7 = 0 points back at day 1.
    const std::int64_t c = ready ? step : (step + 6) % 7;
    std::string out = "<div class=\"om-panel\">" + head("Daily gift", s.store->gems()) +
                      "<p class=\"om-sub\">A gift every day you play. Day 7 is the big one, then "
                      "the week starts again.</p><div class=\"om-days\">";
    for (std::int64_t i = 0; i < 7; ++i) {
        std::string cls = "om-day";
        if (i < c || (!ready && i == c)) cls += " done";
        if (ready && i == c) cls += " now";
        out += "<div class=\"" + cls + "\"><small>Day " + std::to_string(i + 1) + "</small>" +
               rewardHtml(DAILY_GIFTS[static_cast<std::size_t>(i)]) + "</div>";
    }
    out += "</div>";
    out += ready ? button("om-cta", "take-daily", "", "Claim today's gift")
                 : "<p class=\"om-sub\">Claimed today. Come back tomorrow!</p>";
    out += button("om-link", "shop", "", "Spend gems in the shop");
    return out + "</div>";
}

void MetaHub::takeDaily() {
    State& s = *s_;
    // claimDaily returns none when today's gift is already taken, so a repeated press brings
    // neither a reward nor season points.
    if (std::optional<Reward> gift = s.store->claimDaily(now())) {
        rewarded(*gift);
        if (s.season) points(5);
    }
}

}  // namespace gridlark
