#pragma once
// Every browser service of the page, made once and kept for the page's life.
// The callback table comes first: the others hand it their callbacks.

#include "game/flow/game_controller.hpp"
#include "platform/web/js_callbacks.hpp"
#include "platform/web/web_audio.hpp"
#include "platform/web/web_clipboard.hpp"
#include "platform/web/web_clock.hpp"
#include "platform/web/web_document.hpp"
#include "platform/web/web_env.hpp"
#include "platform/web/web_graphics.hpp"
#include "platform/web/web_host_bridge.hpp"
#include "platform/web/web_http.hpp"
#include "platform/web/web_random.hpp"
#include "platform/web/web_storage.hpp"
#include "platform/web/web_timers.hpp"

namespace gridlark {

struct WebPlatform {
    JsCallbacks callbacks;
    WebStorage storage;
    WebClock clock;
    WebTimers timers{callbacks};
    WebRandom random;
    WebHttp http{callbacks};
    WebEnv env;
    WebClipboard clipboard{callbacks};
    WebDocument document{callbacks};
    WebGraphics graphics;
    WebAudio audio{callbacks};
    WebHostBridge bridge{callbacks};

    Platform platform() {
        return Platform{storage,  clock, timers, random, document, graphics,
                        audio,    env,   &http,  &bridge, &publishUpdateStatus};
    }
};

}  // namespace gridlark
