#pragma once
// The host's side of the script bridge: a message from the page is JSON text
// {"cmd": "plugin:<plug-in>|<command>", "args": {...}}; the bridge checks the command and every
// argument, then hands the call to its plug-in. Each message gets exactly one answer.

#include <functional>
#include <string>
#include <string_view>

#include "host/plugins.hpp"

namespace gridlark::host {

// Opens an address with the system's handler; empty on success, else the reason.
using OpenUrl = std::function<std::string(std::string_view url)>;

class Bridge {
public:
    Bridge(OpenUrl openUrl, UpdaterPlugin& updater);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Handles one message; `done` gets the answer, possibly later and on another thread.
    void dispatch(std::string_view message, PluginDone done);

private:
    void openUrl(const std::string& url, PluginDone done);

    OpenUrl openUrl_;
    UpdaterPlugin& updater_;
};

}  // namespace gridlark::host
