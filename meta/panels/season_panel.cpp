// The season panel: the season's hero, its points bar, the reward track with its free and
// gold columns, and the claims.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "meta/hub_state.hpp"

namespace gridlark {

using namespace hub;

namespace {

constexpr int kHeroSize = 88;
// The ids of the season panel's parts that change while it is open.
constexpr std::string_view kGemsId = "om-s-gems";
constexpr std::string_view kPointsId = "om-s-pts";
constexpr std::string_view kFillId = "om-s-fill";
constexpr std::string_view kFootId = "om-s-foot";

// Ids count from 0 while the shown tier numbers count from 1: the third row is om-t2, its free
// cell om-t2f and its gold cell om-t2p.
std::string tierId(std::size_t i) { return "om-t" + std::to_string(i); }
std::string cellId(std::size_t i, bool gold) { return tierId(i) + (gold ? "p" : "f"); }

}  // namespace

std::string MetaHub::seasonPanel() {
    State& s = *s_;
    if (!s.season) {
        // Dropping the remembered view makes showSeasonInPlace return false until a season has
        // been drawn in full again.
        s.seasonShown.reset();
        return head("Seasons", s.store->gems()) +
               "<p class=\"om-sub\">No season is running right now.</p>";
    }
    s.seasonShown = seasonView();
    return s.seasonShown->markup;
}

// Builds the panel's markup together with the list of parts that can change while it is open,
// without touching the document. showSeasonInPlace compares two such views, so a value that
// changes during play belongs in a part with an id and not in the fixed text.
PanelView MetaHub::seasonView() {
    State& s = *s_;
    const CurrentSeason& season = *s.season;
    // Reading the record also creates it in memory when it is missing, but does not save it.
    const SeasonRecord record = s.store->season(season.key);
    // The last tier's points stand for a full bar: 150 points of 600 fill a quarter, and more than
    // 600 stay at 1. An empty track or a last tier at 0 gives an empty bar instead of a division
    // by zero.
    const std::int64_t last = s.track.empty() ? 0 : s.track.back().pts;
    const double fill = last > 0 ? std::min(1.0, static_cast<double>(record.pts) /
                                                     static_cast<double>(last))
                                 : 0.0;
    PanelView v;
    v.text("<div class=\"om-head\"><h2>" + esc(season.name + " season") + "</h2>");
    v.text("<span id=\"" + std::string(kGemsId) + "\" class=\"om-gems\" title=\"Gems\">");
    v.content(kGemsId, "<i class=\"om-gem\"></i>" + groupDigits(s.store->gems()));
    v.text("</span>");
    v.text("<button class=\"om-x\" data-om=\"close\" aria-label=\"Close\">\u00d7</button></div>"
           "<div class=\"om-hero\">" +
           paintCanvas("", kHeroSize, "motif:" + season.id) + "<div><b>" +
           esc(season.tagline) + "</b>");
    v.element("small", kPointsId, "",
              daysLeftText(season.daysLeft) + " \u00b7 " + groupDigits(record.pts) +
                  " season points");
    v.text("<div class=\"om-bar2\">");
    v.fill(kFillId, decimal(std::max(0.0, fill)));
    v.text("</div><small>Play " + esc(s.host.title) +
           " to earn points: finish games and levels, and claim your daily "
           "gift.</small></div></div>");
    // Every player claims both columns: the gold one is no paid pass.
    v.text("<div class=\"om-cols\"><span></span><span></span><span>Free</span><span>Gold</span>"
           "</div><div class=\"om-track\">");
    const auto has = [](const std::vector<std::int64_t>& list, std::int64_t i) {
        return std::find(list.begin(), list.end(), i) != list.end();
    };
    for (std::size_t i = 0; i < s.track.size(); ++i) {
        const Tier& tier = s.track[i];
        const auto index = static_cast<std::int64_t>(i);
        const bool reached = record.pts >= tier.pts;
        // A cell shows its reward and then one of three endings: a tick when claimed, a button
        // when reached but unclaimed, nothing when still out of reach.
        const auto cell = [&](const Reward& reward, bool gold) {
            const bool done = has(gold ? record.prem : record.free, index);
            std::string cls = "om-cell";
            if (gold) cls += " prem";
            if (done) cls += " done";
            std::string inner = rewardHtml(reward);
            // A look the player has (one owned from the start) is never offered as new.
            if (!done && reward.kind == Reward::Kind::Item && s.store->owns(reward.item))
                inner += "<small class=\"om-owned\">Already yours</small>";
            // The button's argument joins the row and the column, such as 2:p for the third tier's
            // gold reward; claimTier takes it apart again.
            if (done)
                inner += "<i class=\"om-tick\"></i>";
            else if (reached)
                inner += button("om-mini", "claim", std::to_string(i) + (gold ? ":p" : ":f"),
                                "Claim");
            const std::string id = cellId(i, gold);
            v.open("div", id, cls);
            v.content(id, inner);
            v.text("</div>");
        };
        v.open("div", tierId(i), reached ? "om-tier on" : "om-tier");
        v.text("<b>" + std::to_string(i + 1) + "</b><small>" + groupDigits(tier.pts) +
               " pts</small>");
        cell(tier.free, false);
        // A tier without a gold reward still gets a cell, so the columns stay aligned. It has no
        // id because nothing in it changes.
        if (tier.premium)
            cell(*tier.premium, true);
        else
            v.text("<div class=\"om-cell empty\"></div>");
        v.text("</div>");
    }
    v.text("</div>");
    std::string foot;
    // The button for everything appears from two open rewards on; a single one has the button in
    // its own cell.
    if (s.store->claimable(season.key, s.track).size() > 1)
        foot += button("om-cta", "claim-all", "", "Claim all rewards");
    if (std::optional<NextEvent> next = nextEvent(s.file, s.p.clock, now())) {
        foot += "<p class=\"om-sub\">Next event: <b>" + esc(next->season.name) + "</b> in " +
                std::to_string(next->inDays) + " days.</p>";
    }
    foot += button("om-link", "shop", "", "Open the shop");
    v.element("div", kFootId, "om-s-foot", foot);
    return v;
}

// Brings an open season panel up to date by writing only the parts that differ from the view shown
// last. False means that nothing was written and the panel has to be drawn in full, as when the
// layout has changed.
bool MetaHub::showSeasonInPlace() {
    State& s = *s_;
    Document& doc = s.p.document;
    if (!s.season || !s.seasonShown || !doc.exists("om-panel")) return false;
    PanelView now = seasonView();
    const PanelView& was = *s.seasonShown;
    // Equal counts make the index valid in both lists below.
    if (now.layout != was.layout || now.parts.size() != was.parts.size()) return false;
    for (std::size_t i = 0; i < now.parts.size(); ++i) {
        const PanelView::Part& part = now.parts[i];
        if (part == was.parts[i]) continue;
        switch (part.kind) {
            case PanelView::Part::Kind::Classes:
                doc.setClassName(part.id, part.value);
                break;
            case PanelView::Part::Kind::Content:
                // The old art is released while its elements are still in place, since the next
                // call replaces them.
                releaseArt(part.id);
                doc.setHtml(part.id, part.value);
                break;
            case PanelView::Part::Kind::Fill:
                doc.setStyleProperty(part.id, "width",
                                     fillWidth(number(part.value).value_or(0)));
                break;
        }
    }
    // The new view is stored only after the loop, because `was` refers to the very object that
    // this overwrites.
    s.seasonShown = std::move(now);
    return true;
}

void MetaHub::claimTier(std::string_view arg) {
    State& s = *s_;
    const std::size_t colon = arg.find(':');
    const std::string_view column = colon == std::string_view::npos ? "" : arg.substr(colon + 1);
    // Without a colon the whole text is read as the number, but the column is then empty and the
    // check below rejects it.
    const std::optional<double> tier = number(std::string(arg.substr(0, colon)));
    // The value is checked before it is cast, since casting a negative or not-a-number double to
    // an unsigned type is undefined. So -1, 1.5 and 10 are all dropped; a tier past the end of a
    // shorter track gets no reward from claim.
    if (s.season && tier && *tier >= 0 && *tier < 10 && *tier == std::floor(*tier) &&
        (column == "f" || column == "p")) {
        const auto index = static_cast<std::size_t>(*tier);
        // Whether the tier's look is one the player has already (claiming it records the claim).
        std::string had;
        // Ownership has to be looked up before the claim: claiming adds a new look to the
        // inventory, and afterwards every look would seem to be owned already.
        if (index < s.track.size()) {
            const Tier& t = s.track[index];
            // The conditional makes a temporary copy, which this reference keeps alive to the end
            // of the block.
            const std::optional<Reward>& r = column == "p" ? t.premium : std::optional(t.free);
            if (r && r->kind == Reward::Kind::Item && s.store->owns(r->item)) had = r->item;
        }
        const std::optional<Reward> reward =
            s.store->claim(s.season->key, s.track, static_cast<int>(*tier), column == "p");
        if (reward && !had.empty()) {
            // A look that item does not know brings no message, though its claim has been
            // recorded.
            if (const Item* look = item(had)) toast(look->name + " is already yours.");
        } else if (reward) {
            rewarded(*reward);
        }
    }
}

void MetaHub::claimAll() {
    State& s = *s_;
    if (s.season) {
        bool any = false;
        // The list is a separate result, so claiming does not disturb the loop. claim stands on
        // the left of the "or" on purpose: with `any` first, the loop would stop claiming after
        // the first success.
        for (const Claimable& c : s.store->claimable(s.season->key, s.track))
            any = s.store->claim(s.season->key, s.track, c.tier, c.premium).has_value() || any;
        // One message stands for the whole batch, and none appears when nothing could be claimed.
        if (any) toast("All rewards claimed!");
    }
}

}  // namespace gridlark
