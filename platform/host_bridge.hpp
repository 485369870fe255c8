#pragma once
// The desktop host's script bridge, seen from the page: present or not, and
// commands named "plugin:<plug-in>|<command>" that take one argument record
// (JSON) and answer later with a result or an error message.

#include <functional>
#include <string>
#include <string_view>

namespace gridlark {

struct BridgeAnswer {
    bool ok = false;
    std::string result;  // JSON text of the result when ok
    std::string error;   // the error message otherwise
};

class HostBridge {
public:
    virtual ~HostBridge() = default;
    // True when the page runs inside the desktop host.
    virtual bool present() = 0;
    // The platform tag of the desktop build ("linux", "windows"); empty on the web.
    virtual std::string platform() = 0;
    // True when the host draws the seasonal effect over the page itself.
    virtual bool drawsEffects() { return false; }
    virtual void invoke(std::string_view command, std::string_view argsJson,
                        std::function<void(BridgeAnswer)> done) = 0;
};

}  // namespace gridlark
