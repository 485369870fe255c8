/*
 * Connects the updater, the bridge and the policy text, and hands them to the shell as callbacks.
 * A file request is answered from the built-in assets with the stored policy, while a page message
 * must pass an address check before it reaches the bridge.
 */
#include "host/program.hpp"

#include <utility>

#include "common/build_info.hpp"
#include "host/asset_table.hpp"
#include "host/file_server.hpp"
#include "host/navigation.hpp"
#include "host/opener.hpp"
#include "host/policy.hpp"

namespace gridlark::host {

// updater_ is declared before bridge_, so it already exists when the bridge receives it and is
// destroyed after it.
Program::Program(UpdaterConfig updates)
    : updater_(std::move(updates)),
      bridge_([](std::string_view url) { return openExternally(url); }, updater_),
      policy_(contentSecurityPolicy(kServerUrl, kWebsiteUrl)) {}

ShellHandlers Program::handlers() {
    ShellHandlers handlers;
    handlers.serve = [this](std::string_view uri) {
        return serveBuiltInFile(builtInAssets(), uri, policy_);
    };
    handlers.decide = decideNavigation;
    handlers.openExternally = [](std::string_view uri) { openExternally(uri); };
    handlers.message = [this](std::string_view message, std::string_view page, PluginDone reply) {
        answerPage(bridge_, message, page, std::move(reply));
    };
    return handlers;
}

void answerPage(Bridge& bridge, std::string_view message, std::string_view page, PluginDone reply) {
    if (!isLocalAddress(page)) {
        reply(PluginResult::failure("the host answers only the program's own pages"));
        return;
    }
    bridge.dispatch(message, std::move(reply));
}

}  // namespace gridlark::host
