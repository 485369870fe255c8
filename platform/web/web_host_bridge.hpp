#pragma once
// The desktop host's script bridge as the page sees it: the object
// window.__gridlarkHost that the host injects ({platform, invoke(command,
// args) → Promise}). In a plain browser it is absent. Answers come back
// through the callback table, the result as JSON text.

#include <emscripten/val.h>

#include <string>

#include "platform/host_bridge.hpp"
#include "platform/web/js_callbacks.hpp"

namespace gridlark {

class WebHostBridge : public HostBridge {
public:
    explicit WebHostBridge(JsCallbacks& callbacks);
    bool present() override;
    std::string platform() override;
    // The host said so in its bridge object ({effects: true}).
    bool drawsEffects() override;
    // Without the host, fails (later, like every answer) with a message.
    void invoke(std::string_view command, std::string_view argsJson,
                std::function<void(BridgeAnswer)> done) override;

private:
    JsCallbacks& callbacks_;
    emscripten::val glue_;
};

// The answer the glue hands back: {ok, result} or {ok: false, error}.
BridgeAnswer bridgeAnswerOf(const emscripten::val& answer);

// Sets window.__omUpdate, where the update check's status can be read.
void publishUpdateStatus(const std::string& status);

}  // namespace gridlark
