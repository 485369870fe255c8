#pragma once
// What the hub and its panels share inside the meta layer: the hub's state and the small
// markup pieces every panel is built from. Not for use outside meta/.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/markup.hpp"
#include "meta/catalogue.hpp"
#include "meta/fx_overlay.hpp"
#include "meta/meta_hub.hpp"
#include "meta/meta_store.hpp"
#include "meta/reward_track.hpp"
#include "meta/season_calendar.hpp"
#include "meta/update_check.hpp"

namespace gridlark {

struct MetaHub::State {
    explicit State(MetaPlatform platform)
        : p(std::move(platform)), key(p.storage, p.random, p.http, &p.timers) {}

    MetaPlatform p;
    PlayerKey key;
    bool syncing = false;  // a sync request is in flight (never longer than kSyncDeadlineMs)
    std::string lastSig;   // sig() after the last successful sync of this run
    bool ready = false;
    bool debug = false;
    bool shown = false;  // a panel is open
    GameHost host;
    std::unique_ptr<MetaStore> store;
    SeasonFile file = BUILTIN_SEASONS;
    std::optional<CurrentSeason> season;
    std::vector<Tier> track;
    std::vector<Item> items;
    std::optional<double> pinned;  // the debug clock
    std::string tab = "season";
    std::string shopTab = "looks";
    std::string updateStatus;
    std::unique_ptr<UpdateCheck> updates;
    std::unique_ptr<FxOverlay> fx;  // made by init, kept for the program run
    int toastCount = 0;
    std::deque<std::string> toasts;  // ids of the toasts showing, oldest first
    // Delayed answers (the season download) run only while the hub exists.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

namespace hub {

inline std::string esc(std::string_view text) { return escapeMarkup(text); }

// A decimal without exponent and without trailing zeros ("96", "0.0758").
inline std::string decimal(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    std::string out = buf;
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out == "-0" ? "0" : out;
}

inline std::optional<double> number(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text->c_str(), &end);
    if (end != text->c_str() + text->size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

inline std::string daysLeftText(std::int64_t daysLeft) {
    return groupDigits(daysLeft) + (daysLeft == 1 ? " day left" : " days left");
}

inline std::string gemsPill(std::int64_t gems) {
    return "<span class=\"om-gems\" title=\"Gems\"><i class=\"om-gem\"></i>" + groupDigits(gems) +
           "</span>";
}

inline std::string paintCanvas(std::string_view cls, int size, std::string_view what) {
    const std::string n = std::to_string(size);
    std::string out = "<canvas";
    if (!cls.empty()) out += " class=\"" + std::string(cls) + "\"";
    return out + " width=\"" + n + "\" height=\"" + n + "\" data-om-paint=\"" + esc(what) +
           "\"></canvas>";
}

inline std::string button(std::string_view cls, std::string_view action, std::string_view arg,
                          std::string_view inner) {
    std::string out = "<button class=\"" + std::string(cls) + "\" data-om=\"" +
                      std::string(action) + "\"";
    if (!arg.empty()) out += " data-arg=\"" + esc(arg) + "\"";
    return out + ">" + std::string(inner) + "</button>";
}

// A panel's header: its title, the gem count and the close button.
inline std::string head(std::string_view title, std::int64_t gems) {
    return "<div class=\"om-head\"><h2>" + esc(title) + "</h2>" + gemsPill(gems) +
           "<button class=\"om-x\" data-om=\"close\" aria-label=\"Close\">\u00d7</button></div>";
}

}  // namespace hub

}  // namespace gridlark
