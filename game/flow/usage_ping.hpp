#pragma once
// The daily usage ping: once per UTC day the game tells the platform server
// that it was started, with its id, the platform tag and whether this is the
// installation's first report. Fire-and-forget: nothing waits for it and
// every failure is silent.

#include <string>
#include <string_view>

#include "common/build_info.hpp"
#include "platform/clock.hpp"
#include "platform/env.hpp"
#include "platform/host_bridge.hpp"
#include "platform/http.hpp"
#include "platform/storage.hpp"

namespace gridlark {

struct PingDeps {
    Storage& storage;
    Clock& clock;
    Env& env;
    Http* http = nullptr;          // none: nothing is stored or sent
    HostBridge* bridge = nullptr;  // present: the desktop program's platform tag
    std::string_view serverUrl = kServerUrl;
};

// Sends today's report unless one was already sent today (or the page is in
// debug mode or driven by automation). Returns at once.
void usagePing(std::string_view gameId, const PingDeps& deps);

// The storage key holding the date of the last report: "orlune.hello.<game id>".
std::string pingKey(std::string_view gameId);

// The platform tag reported: the desktop host's when its bridge is present
// (and names one), else "web".
std::string platformTag(HostBridge* bridge);

}  // namespace gridlark
