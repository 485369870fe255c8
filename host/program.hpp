#pragma once
// What both back ends' programs build around their shell: the updater, the bridge that answers
// the page through it, and the shell's handlers that serve the built-in files under the content
// policy, keep navigation to the program's own pages, hand other links to the system and pass
// the page's messages to the bridge. The back end adds what happens when the page has loaded
// and when the web view fails.

#include <string>
#include <string_view>

#include "host/bridge.hpp"
#include "host/plugins.hpp"
#include "host/shell.hpp"
#include "host/updater.hpp"

namespace gridlark::host {

class Program {
public:
    // `updates`: the back end's settings (defaultUpdaterConfig) with the shell's `post`.
    explicit Program(UpdaterConfig updates);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // serve, decide, openExternally and message; they refer to this object, which must outlive
    // the shell's use of them.
    ShellHandlers handlers();

    // The bridge, for the back end's own commands (the effect layer on Linux).
    Bridge& bridge() { return bridge_; }

    // Stops the updater's transfers in flight (the window has gone).
    void stop() { updater_.cancel(); }

private:
    Updater updater_;
    Bridge bridge_;
    std::string policy_;
};

// Passes `message` to `bridge` when it comes from one of the program's own pages; any other
// page gets a failure.
void answerPage(Bridge& bridge, std::string_view message, std::string_view page, PluginDone reply);

}  // namespace gridlark::host
