// The shop's key tab: the player's orlune key with its copy button, or the offer of one, and
// the field to use a key from another device.

#include <optional>
#include <string>

#include "meta/hub_state.hpp"

namespace gridlark {

using namespace hub;

namespace {

// Both ids also stand as plain text in keyTab's markup and must match it, or selecting the key and
// reading the field find no element.
constexpr std::string_view kKeyText = "om-keytext";
constexpr std::string_view kKeyField = "om-keyin";

}  // namespace

std::string MetaHub::keyTab() {
    State& s = *s_;
    std::string out;
    // The id stays empty while the key is off, which leads to the offer of a key below.
    const std::string id = s.key.keyOn() ? s.key.playerId() : std::string();
    if (!id.empty()) {
        // A line may break only after a dash: the key's groups are never split.
        std::string shown;
        // The text is escaped before the break tags go in, so the tags themselves remain markup.
        for (const char c : esc(keyText(id))) {
            shown += c;
            if (c == '-') shown += "<wbr>";
        }
        out += "<div class=\"om-key\"><small>Your orlune key</small><b id=\"om-keytext\">" +
               shown + "</b>" + button("om-cta", "copykey", "", "Copy key") +
               "</div>";
        // A key made (or last changed) without a connection lives on this device only until
        // a sync reaches the account.
        if (!s.store->synced() && !s.syncing) {
            out += "<p class=\"om-sub om-offline\">Not linked to your account yet: this "
                   "happens by itself once the program is online.</p>";
        }
        out += "<p class=\"om-sub\"><b>Keep it private</b>: anyone with your key gets your "
               "things.</p>";
    } else {
        out += "<p class=\"om-sub\">Get a free orlune key to keep your gems, looks and season "
               "progress safe and use them on any device. No email or password needed.</p>" +
               button("om-cta", "makekey", "", "Get my orlune key");
    }
    out += "<h3 id=\"om-keyhead\">Have a key from another device?</h3><div class=\"om-keyin\">"
           "<input id=\"om-keyin\" type=\"text\" maxlength=\"40\" placeholder=\"" +
           std::string(kKeyPlaceholder) +
           "\" autocomplete=\"off\" autocorrect=\"off\" spellcheck=\"false\" "
           "autocapitalize=\"characters\" aria-labelledby=\"om-keyhead\">" +
           button("om-mini", "usekey", "", "Use my key") +
           "</div><p class=\"om-sub\">Your things from that key are added to this device. Gems "
           "and looks you already have here are kept.</p>";
    return out;
}

// Turns the key on and shows the shop at once, without waiting for the sync, then shows it again
// when the answer arrives.
void MetaHub::makeKey() {
    State& s = *s_;
    s.key.turnOn();
    std::weak_ptr<bool> alive = s.alive;
    sync({}, [this, alive](std::string_view result) {
        // The answer may come after the hub is gone, so this check has to stand before anything
        // that uses the captured this.
        if (alive.expired()) return;
        if (result != "ok") {
            toast("No connection right now. Your key is kept here and will be linked to your "
                  "account once you are online.");
        }
        // The shop is opened again after a failure too, because keyTab's note about an unlinked
        // key depends on how the sync ended.
        open("shop");
    });
    return open("shop");
}

// Copies through the clipboard where the platform has one. Without one, or when the write is
// refused, the key's text is selected so that the player can copy it by hand.
void MetaHub::copyKey() {
    State& s = *s_;
    if (!s.store || !s.key.keyOn()) return;
    const std::string text = keyText(s.key.playerId());
    if (!s.p.clipboard) return selectKey();
    std::weak_ptr<bool> alive = s.alive;
    s.p.clipboard->writeTextThen(text, [this, alive](bool copied) {
        if (alive.expired()) return;
        if (copied)
            toast("Key copied. Keep it somewhere safe.");
        else
            selectKey();
    });
}

void MetaHub::selectKey() {
    Document& doc = s_->p.document;
    // When this runs from the clipboard's answer, the panel with the key may already have been
    // closed.
    if (!doc.exists(kKeyText)) return;
    doc.selectText(kKeyText);
    toast("Key selected: copy it with your device.");
}

// Reads the typed key and starts a sync with it. Text that does not parse and the device's own key
// end here with a message, before any request is made.
void MetaHub::useKey() {
    State& s = *s_;
    Document& doc = s.p.document;
    if (!s.store || !doc.exists(kKeyField)) return;
    const std::optional<std::string> typed = doc.fieldValue(kKeyField);
    if (!typed) return;
    const std::optional<std::string> id = parseKey(*typed);
    if (!id) return toast("That does not look like a orlune key. It starts with ORL-.");
    if (s.key.keyOn() && *id == s.key.playerId())
        return toast("That is already this device's key.");
    toast("Checking your key\u2026");
    std::weak_ptr<bool> alive = s.alive;
    sync({*id, false}, [this, alive](std::string_view result) {
        if (alive.expired()) return;
        // An unknown key must be tested before the general failure, or a mistyped key would be
        // reported as a missing connection.
        if (result == "unknown") return toast("That key was not found. Check it and try again.");
        if (result != "ok") return toast("No connection right now. Try again in a moment.");
        toast("Welcome back! Your things from that key are here.");
        s_->shopTab = "key";
        open("shop");
    });
}

}  // namespace gridlark
