// gridlark for Windows: opens the main window, serves the built page to its WebView2 from the
// files built into the program, and answers the page's bridge commands.

#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "common/build_info.hpp"
#include "host/asset_table.hpp"
#include "host/bridge.hpp"
#include "host/file_server.hpp"
#include "host/injected.hpp"
#include "host/navigation.hpp"
#include "host/opener.hpp"
#include "host/plugins.hpp"
#include "host/policy.hpp"
#include "host/shell.hpp"
#include "host/updater.hpp"
#include "host/windows/local_origin.hpp"
#include "host/windows/start_failure.hpp"
#include "host/windows/wide.hpp"
#include "host/windows/winhttp_fetcher.hpp"

#ifdef GRIDLARK_TEST_HOOKS
#include "host/test_hooks.hpp"
#endif

namespace gridlark::host {
void postToShell(Shell& shell, std::function<void()> fn);
}

namespace {

using namespace gridlark::host;
using gridlark::kServerUrl;
using gridlark::kWebsiteUrl;

constexpr const char* kIdentifier = "com.orlune.gridlark";
constexpr const char* kStartAddress = "gridlark://app/index.html";

#if defined(GRIDLARK_TEST_HOOKS) || !defined(NDEBUG)
constexpr bool kDeveloperBuild = true;
#else
constexpr bool kDeveloperBuild = false;
#endif

// %LOCALAPPDATA%\com.orlune.gridlark: the web view's storage, which holds the player's
// progress; outside the install folder, so updates and reinstalls keep it.
std::string dataFolder() {
    PWSTR local = nullptr;
    std::string out;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
        out = toUtf8(local) + "\\" + kIdentifier;
    }
    ::CoTaskMemFree(local);
    return out;
}

ShellConfig shellConfig() {
    ShellConfig config;
    config.identifier = kIdentifier;
    config.dataDirectory = dataFolder();
    config.startScripts = {std::string(kWindowsBridgeScript), std::string(kLinkClickScript)};
    config.developerExtras = kDeveloperBuild;
    return config;
}

void onMessage(Bridge& bridge, std::string_view message, std::string_view page, PluginDone reply) {
    if (!isLocalAddress(page)) {
        reply(PluginResult::failure("the host answers only the program's own pages"));
        return;
    }
    bridge.dispatch(message, std::move(reply));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    std::string error;
    auto shell = makeShell(error);
    if (!shell) return reportStartFailure(error);

    ShellConfig config = shellConfig();
    std::string address = kStartAddress;
#ifdef GRIDLARK_TEST_HOOKS
    const TestHooks hooks = TestHooks::fromEnvironment();
    if (!hooks.dataDirectory.empty()) config.dataDirectory = hooks.dataDirectory;
    if (!hooks.query.empty()) address += "?" + hooks.query;
#endif

    UpdaterConfig updates = defaultUpdaterConfig();
    gridlark::host::Shell* view = shell.get();
    updates.post = [view](std::function<void()> fn) { postToShell(*view, std::move(fn)); };
#ifdef GRIDLARK_TEST_HOOKS
    if (!hooks.certificatePem.empty()) {
        updates.fetcher = std::make_shared<WinHttpFetcher>(hooks.certificatePem);
    }
    if (!hooks.updateKey.empty()) updates.pubkey = hooks.updateKey;
#endif
    Updater updater(std::move(updates));
    Bridge bridge([](std::string_view url) { return openExternally(url); }, updater);
    const std::string policy = contentSecurityPolicy(kServerUrl, kWebsiteUrl);
    bool started = false;
    int failure = 0;

    ShellHandlers handlers;
    handlers.serve = [&](std::string_view uri) {
        return serveBuiltInFile(builtInAssets(), uri, policy);
    };
    handlers.decide = decideNavigation;
    handlers.openExternally = [](std::string_view uri) { openExternally(uri); };
    handlers.message = [&](std::string_view message, std::string_view page, PluginDone reply) {
        onMessage(bridge, message, page, std::move(reply));
    };
    handlers.loaded = [&] { started = true; };
    handlers.failed = [&](const std::string& reason) {
        if (started) return shell->load(address);  // a crash after start: load the page again
        failure = reportStartFailure(reason);
        shell->quit(failure);
    };

    error = shell->create(config, std::move(handlers));
    if (!error.empty()) return reportStartFailure(error);
    shell->load(address);
    const int status = shell->run();
    updater.cancel();
    std::fflush(nullptr);
    std::_Exit(failure != 0 ? failure : status);
}
