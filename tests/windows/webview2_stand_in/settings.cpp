/*
 * Keeps the BOOL settings of one Settings object, starting from a shared table of defaults. Reads
 * and writes arrive by property name without the get_ or put_ prefix; known names pass the life
 * check in enter() and then use the object's own values. Names outside the table go to the base
 * class, which records them as not implemented.
 */
#include <utility>

#include "tests/windows/webview2_stand_in/web_objects.hpp"

namespace gridlark::stand_in {
namespace {

// The BOOL settings of ICoreWebView2Settings..Settings9 and the runtime's defaults.
const std::map<std::string, bool>& defaults() {
    static const std::map<std::string, bool> table = {
        {"IsScriptEnabled", true},
        {"IsWebMessageEnabled", true},
        {"AreDefaultScriptDialogsEnabled", true},
        {"IsStatusBarEnabled", true},
        {"AreDevToolsEnabled", true},
        {"AreDefaultContextMenusEnabled", true},
        {"AreHostObjectsAllowed", true},
        {"IsZoomControlEnabled", true},
        {"IsBuiltInErrorPageEnabled", true},
        {"AreBrowserAcceleratorKeysEnabled", true},  // Settings3
        {"IsPasswordAutosaveEnabled", false},        // Settings4
        {"IsGeneralAutofillEnabled", true},
        {"IsPinchZoomEnabled", true},                // Settings5
        {"IsSwipeNavigationEnabled", true},          // Settings6
        {"IsReputationCheckingRequired", true},      // Settings8
        {"IsNonClientRegionSupportEnabled", false},  // Settings9
    };
    return table;
}

}  // namespace

// The table is copied, so changing one object's settings leaves the defaults and other objects
// alone.
Settings::Settings(std::vector<std::shared_ptr<Life>> lives)
    : NotImplemented("Settings", std::move(lives)), values_(defaults()) {}

Json Settings::values() const {
    Json out = Json::object();
    for (const auto& [name, value] : values_) out[name] = value;
    return out;
}

HRESULT Settings::getBool(const char* name, BOOL* value) {
    // Tested with count() because indexing with an unknown name would add it as a setting.
    if (values_.count(name) == 0) return Object::getBool(name, value);
    // The call is recorded and the dead state reported before the pointer is checked, so a dead
    // object given null answers with its dead-object error.
    if (HRESULT dead = enter((std::string("get_") + name).c_str()); FAILED(dead)) return dead;
    if (value == nullptr) return E_POINTER;
    *value = values_[name] ? TRUE : FALSE;
    return S_OK;
}

HRESULT Settings::putBool(const char* name, BOOL value) {
    if (values_.count(name) == 0) return Object::putBool(name, value);
    if (HRESULT dead = enter((std::string("put_") + name).c_str(), {{"value", value != FALSE}});
        FAILED(dead)) {
        return dead;
    }
    // Any nonzero BOOL is stored as true, so a put of 2 reads back as TRUE, which is 1.
    values_[name] = value != FALSE;
    return S_OK;
}

}  // namespace gridlark::stand_in
