// gridlark for Windows: opens the main window, serves the built page to its WebView2 from the
// files built into the program, and answers the page's bridge commands.

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "host/injected.hpp"
#include "host/program.hpp"
#include "host/shell.hpp"
#include "host/updater.hpp"
#include "host/windows/installer_update.hpp"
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

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The taskbar groups the window under the same id as the Start-menu shortcut.
    ::SetCurrentProcessExplicitAppUserModelID(L"com.orlune.gridlark");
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
    Program program(std::move(updates));
    int failure = 0;

    ShellHandlers handlers = program.handlers();
    // The new version has started: the installers earlier updates downloaded are done with.
    handlers.loaded = [cleaned = false]() mutable {
        if (cleaned) return;
        cleaned = true;
        removeFinishedUpdateInstallers();
    };
    // The shell loads the page again after a renderer ended and makes the view again after its
    // browser process ended; what reaches here cannot go on.
    handlers.failed = [&](const std::string& reason) {
        if (failure != 0) return;
        failure = reportStartFailure(reason);
        shell->quit(failure);
    };

    error = shell->create(config, std::move(handlers));
    if (!error.empty()) return reportStartFailure(error);
    shell->load(address);
    const int status = shell->run();
    program.stop();
    std::fflush(nullptr);
    std::_Exit(failure != 0 ? failure : status);
}
