#pragma once
// The host's side of the script bridge: a message from the page is JSON text
// {"cmd": "plugin:<plug-in>|<command>", "args": {...}}; the bridge checks the command and every
// argument, then hands the call to its plug-in. Each message gets exactly one answer.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "host/plugins.hpp"

namespace gridlark::host {

// Opens an address with the system's handler; empty on success, else the reason.
using OpenUrl = std::function<std::string(std::string_view url)>;

// The seasonal effect the page shows, for a host that draws it over the page: its kind
// ("none" for nothing), the season's colours and whether it is the golden one.
struct EffectRequest {
    std::string kind;
    std::string base, deep, light, accent, glow;
    bool gold = false;
};
using ShowEffect = std::function<void(const EffectRequest&)>;
// The effect layer's state as JSON text (test builds); `shot`, when not empty, a short word
// naming a picture of the window to save beside the test's files.
using EffectStats = std::function<std::string(const std::string& shot)>;

class Bridge {
public:
    Bridge(OpenUrl openUrl, UpdaterPlugin& updater);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Handles one message; `done` gets the answer, possibly later and on another thread.
    void dispatch(std::string_view message, PluginDone done);
    // Where "plugin:fx|show" goes; without it the command fails (the page then draws the
    // effect itself).
    void setShowEffect(ShowEffect show) { showEffect_ = std::move(show); }
    // Where "plugin:fx|stats" goes; without it the command fails.
    void setEffectStats(EffectStats stats) { effectStats_ = std::move(stats); }

private:
    void openUrl(const std::string& url, PluginDone done);

    OpenUrl openUrl_;
    UpdaterPlugin& updater_;
    ShowEffect showEffect_;
    EffectStats effectStats_;
};

}  // namespace gridlark::host
