/*
 * Talks to the desktop host through the glue. A command goes out with a one-shot callback id, and
 * the record that comes back is turned into a BridgeAnswer before the caller's function sees it.
 * The host counts as present when the glue reports a platform.
 */
#include "platform/web/web_host_bridge.hpp"

#include <utility>

#include "platform/web/js_value.hpp"

namespace gridlark {

using emscripten::val;

WebHostBridge::WebHostBridge(JsCallbacks& callbacks) : callbacks_(callbacks), glue_(jsGlue()) {}

bool WebHostBridge::present() { return !isNullish(glue_.call<val>("hostPlatform")); }

std::string WebHostBridge::platform() { return jsText(glue_.call<val>("hostPlatform")); }

bool WebHostBridge::drawsEffects() { return glue_.call<val>("hostDrawsEffects").isTrue(); }

void WebHostBridge::invoke(std::string_view command, std::string_view argsJson,
                           std::function<void(BridgeAnswer)> done) {
    const int id = callbacks_.addOnce([done = std::move(done)](const JsArgs& args) {
        if (done) done(bridgeAnswerOf(args.value));
    });
    glue_.call<void>("hostInvoke", id, std::string(command), std::string(argsJson));
}

BridgeAnswer bridgeAnswerOf(const val& answer) {
    BridgeAnswer out;
    if (isNullish(answer)) {
        out.error = "no answer from the desktop host";
        return out;
    }
    out.ok = answer["ok"].isTrue();
    // One text is filled, never both. A record whose ok is missing or not the boolean true takes
    // the error branch.
    if (out.ok) {
        out.result = jsText(answer["result"]);
    } else {
        out.error = jsText(answer["error"]);
    }
    return out;
}

void publishUpdateStatus(const std::string& status) {
    val::global("window").set("__omUpdate", status);
}

}  // namespace gridlark
