// The shop panel: its tabs (looks, seasons, effects and the key tab), the look cards, and
// buying, using and putting away looks and effects.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "meta/hub_state.hpp"

namespace gridlark {

using namespace hub;

namespace {

constexpr int kCardSize = 96;

}  // namespace

// Builds one look's markup, with at most one action, the first match winning: unequip, equip, the
// season note, then buy. A look that is not owned, is no current season reward and has no price
// gets no action. The "Using" button passes the slot, since unequip() works on slots; the other
// buttons pass the look's id.
std::string MetaHub::card(const Item& look) {
    State& s = *s_;
    const bool owned = s.store->owns(look.id);
    const std::optional<std::string> eq = s.store->eq(look.slot);
    // An effect can be on in two ways: through its slot, or through the fx setting, which may hold
    // an effect's id instead of "auto" or "off".
    const bool on = (eq && *eq == look.id) || (look.slot == "fx" && s.store->fx() == look.id);
    std::string cls = "om-item";
    if (owned) cls += " own";
    if (owned && on) cls += " on";
    std::string out = "<div class=\"" + cls + "\">" +
                      paintCanvas("", kCardSize, "item:" + look.id) + "<b>" + esc(look.name) +
                      "</b>";
    if (look.note && !owned) out += "<small>" + esc(*look.note) + "</small>";
    // Tested before the price, so a "season" look of the running season that costs 300 gems still
    // shows the note and not a buy button. Once another season runs, the same look shows its 300.
    const bool seasonal = look.style == "season" || look.style == "night";
    if (owned && on) {
        out += button("om-mini on", "unequip", look.slot, "Using");
    } else if (owned) {
        out += button("om-mini", "equip", look.id, "Use");
    } else if (seasonal && s.season && look.season == s.season->id) {
        out += "<small class=\"om-note\">Season reward</small>";
    } else if (look.gems) {
        out += button("om-mini", "buy", look.id,
                      "<i class=\"om-gem\"></i>" + groupDigits(*look.gems));
    }
    return out + "</div>";
}

std::string MetaHub::shopPanel() {
    State& s = *s_;
    std::string out = "<div class=\"om-panel om-wide\">" + head("Shop", s.store->gems()) +
                      "<div class=\"om-tabs\">";
    static constexpr std::pair<std::string_view, std::string_view> kTabs[] = {
        {"looks", "Looks"}, {"season", "Seasons"}, {"fx", "Effects"}, {"key", "My key"}};
    for (const auto& [id, label] : kTabs)
        out += button(s.shopTab == id ? "om-tab on" : "om-tab", "tab", id, label);
    out += "</div>";
    // Cards keep the order of s.items; when nothing passes the test the grid is an empty div.
    const auto grid = [&](const auto& keep) {
        std::string g = "<div class=\"om-grid\">";
        for (const Item& look : s.items)
            if (keep(look)) g += card(look);
        return g + "</div>";
    };
    // Empty when no season runs, so in the season tab every look tied to a named season then
    // counts as one from another season.
    const std::string current = s.season ? s.season->id : std::string();
    if (s.shopTab == "looks") {
        for (const LookSlot& slot : s.host.slots) {
            // Owned looks are listed whatever their style, so a season look that was gained can be
            // used or put away here too.
            out += "<h3>" + esc(slot.name) + "</h3>" + grid([&](const Item& look) {
                       return look.slot == slot.id &&
                              (look.style == "shop" || look.style == "supporter" ||
                               s.store->owns(look.id));
                   });
        }
        out += "<p class=\"om-sub\">" +
               esc("Using a look replaces the one picked in the game. Tap \"Using\" to go back "
                   "to it.") +
               "</p>";
    } else if (s.shopTab == "season") {
        if (s.season) {
            out += "<h3>" + esc(s.season->name + " (now)") + "</h3>" +
                   grid([&](const Item& look) {
                       return look.slot != "fx" && look.season == current;
                   });
        }
        out += "<h3>From other seasons</h3><p class=\"om-sub\">Missed a season? Its looks come "
               "to the shop for gems when it ends.</p>" +
               grid([&](const Item& look) {
                   return look.slot != "fx" && look.season && *look.season != current &&
                          look.style != "deluxe";
               });
    } else if (s.shopTab == "fx") {
        // When this is an effect's id, neither button below is marked on; that effect's card shows
        // "Using" instead.
        const std::string fx = s.store->fx();
        out += "<div class=\"om-seg\">" +
               button(fx == "auto" ? "om-tab on" : "om-tab", "fx", "auto", "This season") +
               button(fx == "off" ? "om-tab on" : "om-tab", "fx", "off", "Off") +
               "</div><p class=\"om-sub\">Effects fall gently over the game. Turn them off any "
               "time.</p>" +
               grid([&](const Item& look) {
                   // A deluxe effect is listed only while its own season runs; the other effects
                   // are always listed.
                   return look.slot == "fx" &&
                          (look.style != "deluxe" || (s.season && look.season == current));
               });
    } else {
        out += keyTab();
    }
    return out + "</div>";
}

// An unknown name leaves the tab as it was. Stored, it would open the key tab, which shopPanel()
// shows for anything but the other three.
void MetaHub::showShopTab(std::string_view arg) {
    State& s = *s_;
    if (arg == "looks" || arg == "season" || arg == "fx" || arg == "key")
        s.shopTab = std::string(arg);
}

void MetaHub::buy(std::string_view arg) {
    State& s = *s_;
    if (const Item* found = item(arg)) {
        // Copied so that the steps below do not depend on the pointer staying valid while the
        // store changes.
        const Item look = *found;
        if (s.store->owns(look.id)) {
            // A panel built before the look was gained: never charge twice.
            equip(look);
        } else if (look.gems && s.store->spend(*look.gems)) {
            // Reached only after spend() has succeeded, so a refused payment gives nothing. The
            // look is given before it is equipped, so it is already owned when put on.
            s.store->give(Reward::look(look.id));
            toast(look.name + " is yours!");
            equip(look);
        } else {
            toast("Not enough gems yet. Claim your daily gift and season rewards.");
        }
    }
}

// Checks ownership itself, whatever the card showed; an unknown id does nothing.
void MetaHub::equipOwned(std::string_view arg) {
    State& s = *s_;
    const Item* look = item(arg);
    if (look && s.store->owns(look->id)) equip(*look);
}

void MetaHub::unequip(std::string_view arg) {
    State& s = *s_;
    if (arg == "fx") {
        // Both the slot and the setting are reset, because card() treats an effect as on through
        // either one. applyFx() comes last so that it runs on the new state.
        s.store->equip("fx", std::nullopt);
        s.store->setFx("auto");
        applyFx();
    } else if (std::any_of(s.host.slots.begin(), s.host.slots.end(),
                           [&](const LookSlot& slot) { return slot.id == arg; })) {
        // Only slots the host lists get here. The null look passed to the host stands for no shop
        // look in that slot.
        s.store->equip(arg, std::nullopt);
        if (s.host.apply) s.host.apply(arg, nullptr);
    }
}

// Takes only the two general choices; an effect's id is ignored here.
void MetaHub::setFxSetting(std::string_view arg) {
    State& s = *s_;
    if (arg == "auto" || arg == "off") {
        s.store->setFx(arg);
        applyFx();
    }
}

}  // namespace gridlark
