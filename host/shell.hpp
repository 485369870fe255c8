#pragma once
// The desktop shell: one window holding one web view, the built-in files served under the
// program's own scheme, the navigation lock and the script bridge's transport. Everything the
// host needs from a window system sits behind this interface, so each platform supplies one
// back end (GTK + WebKitGTK here) and the rest of the host is shared.
//
// All calls and callbacks happen on the shell's main thread, except Reply, which may be called
// from any thread and delivers its answer on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/navigation.hpp"
#include "host/plugins.hpp"

namespace gridlark::host {

struct WindowConfig {
    std::string label = "main";
    std::string title = "gridlark";
    int width = 1100;
    int height = 800;
    int minWidth = 360;
    int minHeight = 520;
    std::uint32_t background = 0x131824;  // 0xRRGGBB, opaque
    std::string iconPng;                  // the window's icon, PNG bytes; empty for none
};

struct ShellConfig {
    WindowConfig window;
    std::string identifier = "com.orlune.gridlark";
    std::string scheme = "gridlark";          // served by the scheme handler, treated as secure
    std::string dataDirectory;                // persistent storage of the web view
    std::vector<std::string> startScripts;    // placed in the top document before its own scripts
    std::string messageChannel = "gridlark";  // the page posts bridge messages here
    bool developerExtras = false;             // inspector and context menu
    std::string trustedCertificatePem;        // test builds: a certificate trusted for 127.0.0.1
    std::string firstFramePng;  // test builds: a picture of the window as it is first shown
};

// A served file or an error page.
struct SchemeResponse {
    int status = 404;
    std::string contentType = "text/plain";
    std::string body = "not found";
    std::vector<std::pair<std::string, std::string>> headers;
};

using SchemeHandler = std::function<SchemeResponse(std::string_view uri)>;
using NavigationHandler = std::function<void(std::string_view uri)>;
// A bridge message from the page, the view's address when it came, and where the answer goes.
using MessageHandler =
    std::function<void(std::string_view message, std::string_view pageUri, PluginDone reply)>;
// The outcome of a script run in the page: JSON text of its value, or an error.
using ScriptDone = std::function<void(PluginResult)>;

struct ShellHandlers {
    SchemeHandler serve;
    // Decides where every navigation and new-window request goes.
    std::function<Navigation(std::string_view uri, bool newWindow)> decide;
    NavigationHandler openExternally;  // for Navigation::OpenExternally
    MessageHandler message;
    std::function<void()> loaded;  // a document of the program has finished loading
    // The web view cannot go on: its process ended or the start document failed to load.
    std::function<void(std::string reason)> failed;
};

class Shell {
public:
    virtual ~Shell() = default;
    // Creates the window and its web view; empty on success, else the reason it failed.
    virtual std::string create(const ShellConfig& config, ShellHandlers handlers) = 0;
    virtual void load(std::string_view uri) = 0;
    // Runs the event loop until quit(); the program's exit status.
    virtual int run() = 0;
    // Closes the page as the player would (its unload handlers run), then ends run().
    virtual void quit(int status) = 0;

    // Automation for test builds: run an async function body in the page, save a picture of it.
    virtual void runScript(std::string body, ScriptDone done) = 0;
    virtual void snapshot(std::string pngPath, std::function<void(bool saved)> done) = 0;
};

// The shell of this platform. Fails (nullptr and a reason) when there is no display.
std::unique_ptr<Shell> makeShell(std::string& error);

}  // namespace gridlark::host
