// The page's entry point: builds the browser services, the sound engine, the
// meta layer and the game controller, boots the game and leaves it running.
// Everything here lives for the whole life of the page: the module is built
// so that returning from main keeps the runtime (and these statics) alive,
// and from then on the game runs from browser callbacks only.

#include <emscripten/val.h>

#include "app/debug_handle.hpp"
#include "app/meta_debug.hpp"
#include "app/web_platform.hpp"
#include "game/board/sound.hpp"
#include "game/flow/game_controller.hpp"
#include "meta/meta_hub.hpp"

int main() {
    using namespace gridlark;
    static WebPlatform web;
    static Sound sound(web.audio, web.timers, web.random);
    // The hub publishes itself as window.__om from its init (developer mode only), which the
    // boot below runs; the handle exists by then.
    static MetaDebugHandle* metaHandle = nullptr;
    static MetaHub meta(MetaPlatform{
        web.storage, web.clock, web.timers, web.document, web.graphics, web.env, web.random,
        &web.http, &web.bridge, &web.clipboard,
        [](const std::string& v) { emscripten::val::global("window").set("__omVersion", v); },
        &publishUpdateStatus, [] {
            if (metaHandle) metaHandle->install();
        }});
    static MetaDebugHandle metaDebug(meta, web.clock);
    metaHandle = &metaDebug;
    static GameController controller(web.platform(), sound, meta);
    controller.boot();
    static DebugHandle debug(controller);
    if (controller.debugMode()) debug.install();
    return 0;
}
