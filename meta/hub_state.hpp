#pragma once
// What the hub and its panels share inside the meta layer: the hub's state and the small
// markup pieces every panel is built from. Not for use outside meta/.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// A panel's markup with the parts that change between two showings marked: an element's
// class list, its whole content, or the width of a fill bar (its fraction, as data-om-fill
// takes it). Two views with the same layout differ only in their parts' values, so the
// panel on screen can be brought from one to the other part by part.
struct PanelView {
    struct Part {
        enum class Kind { Classes, Content, Fill };
        std::string id;
        Kind kind = Kind::Content;
        std::string value;
        bool operator==(const Part&) const = default;
    };
    std::string markup;
    std::string layout;  // the markup without the parts' values
    std::vector<Part> parts;

    void text(std::string_view t) {
        markup += t;
        layout += t;
    }
    // Opens an element whose class list may change (closed with text("</tag>")).
    void open(std::string_view tag, std::string_view id, std::string_view classes) {
        parts.push_back({std::string(id), Part::Kind::Classes, std::string(classes)});
        const std::string start = "<" + std::string(tag) + " id=\"" + std::string(id) + "\"";
        markup += start + " class=\"" + std::string(classes) + "\">";
        layout += start + ">";
    }
    // An element whose whole content may change.
    void element(std::string_view tag, std::string_view id, std::string_view classes,
                 std::string_view content) {
        const std::string start = "<" + std::string(tag) + " id=\"" + std::string(id) +
                                  "\" class=\"" + std::string(classes) + "\">";
        const std::string end = "</" + std::string(tag) + ">";
        parts.push_back({std::string(id), Part::Kind::Content, std::string(content)});
        markup += start + std::string(content) + end;
        layout += start + end;
    }
    // The content of the element just opened, which may change.
    void content(std::string_view id, std::string_view markupInside) {
        parts.push_back({std::string(id), Part::Kind::Content, std::string(markupInside)});
        markup += markupInside;
    }
    // A fill bar of the given fraction.
    void fill(std::string_view id, std::string_view fraction) {
        parts.push_back({std::string(id), Part::Kind::Fill, std::string(fraction)});
        const std::string start = "<div id=\"" + std::string(id) + "\" class=\"om-fill\"";
        markup += start + " data-om-fill=\"" + std::string(fraction) + "\"></div>";
        layout += start + "></div>";
    }
};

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
    // The season panel as it was last put in the document (its layout and each changing
    // part), while the panel element holds it, shown or closed: the next showing changes
    // only the parts that differ.
    std::optional<PanelView> seasonShown;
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

// The width a fill bar of this fraction takes: whole percent from 0 to 100.
inline std::string fillWidth(double fraction) {
    const double percent = std::clamp(std::round(fraction * 100), 0.0, 100.0);
    return std::to_string(static_cast<int>(percent)) + "%";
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
    // The size is kept apart from width and height, which giving the pixels back sets to 0.
    return out + " width=\"" + n + "\" height=\"" + n + "\" data-om-size=\"" + n +
           "\" data-om-paint=\"" + esc(what) + "\"></canvas>";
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
