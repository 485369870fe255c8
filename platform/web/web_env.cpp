/*
 * Reads facts about the page from window at each call and caches none, so a resize or a changed
 * motion preference shows in the next answer.
 */
#include "platform/web/web_env.hpp"

#include "platform/web/js_value.hpp"

namespace gridlark {

using emscripten::val;

WebEnv::WebEnv() : window_(val::global("window")) {}

std::string WebEnv::query() {
    const std::string search = jsText(window_["location"]["search"]);
    // "?a=1&b=2" gives "a=1&b=2"; percent escapes are left as they are.
    return !search.empty() && search[0] == '?' ? search.substr(1) : search;
}

bool WebEnv::automated() { return window_["navigator"]["webdriver"].isTrue(); }

bool WebEnv::reducedMotion() {
    // Without matchMedia the preference cannot be asked, so motion stays on.
    if (window_["matchMedia"].typeOf().as<std::string>() != "function") return false;
    const val list =
        window_.call<val>("matchMedia", std::string("(prefers-reduced-motion: reduce)"));
    return !isNullish(list) && list["matches"].isTrue();
}

double WebEnv::pixelRatio() { return jsNumber(window_["devicePixelRatio"], 0); }

WindowSize WebEnv::windowSize() {
    return WindowSize{jsNumber(window_["innerWidth"], 0), jsNumber(window_["innerHeight"], 0)};
}

}  // namespace gridlark
