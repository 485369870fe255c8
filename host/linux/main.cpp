// gridlark: the desktop program. Opens the main window, serves the built page to its web view
// from the files built into the executable, and answers the page's bridge commands.

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host/asset_table.hpp"
#include "host/injected.hpp"
#include "host/linux/curl_fetcher.hpp"
#include "host/linux/gtk_shell.hpp"
#include "host/linux/self_replace.hpp"
#include "host/program.hpp"
#include "host/shell.hpp"
#include "host/updater.hpp"

#ifdef GRIDLARK_TEST_HOOKS
#include "host/test_hooks.hpp"
#endif

namespace {

using namespace gridlark::host;

constexpr const char* kIdentifier = "com.orlune.gridlark";
constexpr const char* kStartAddress = "gridlark://app/index.html";

#if defined(GRIDLARK_TEST_HOOKS) || !defined(NDEBUG)
constexpr bool kDeveloperBuild = true;
#else
constexpr bool kDeveloperBuild = false;
#endif

int startFailure(const std::string& reason) {
    std::fprintf(stderr, "gridlark could not start: %s\n", reason.c_str());
    return 1;
}

std::string builtInFile(const char* path) {
    const Asset* asset = findAsset(builtInAssets(), path);
    auto bytes = asset != nullptr ? decompress(*asset) : std::nullopt;
    return bytes ? *bytes : std::string();
}

ShellConfig shellConfig() {
    ShellConfig config;
    config.identifier = kIdentifier;
    config.window.iconPng = builtInFile("icon-512.png");
    char* data = g_build_filename(g_get_user_data_dir(), kIdentifier, nullptr);
    config.dataDirectory = data;
    g_free(data);
    config.startScripts = {std::string(kBridgeScript), std::string(kLinkClickScript)};
    config.developerExtras = kDeveloperBuild;
    return config;
}

// Runs `fn` on the main loop's thread (the updater finishes its work there).
void onMainLoop(std::function<void()> fn) {
    auto* task = new std::function<void()>(std::move(fn));
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
            (*owned)();
            return G_SOURCE_REMOVE;
        },
        task);
}

// Ends the program as its window's close button would on the usual requests to stop (the
// session ending, an interrupt), so that the run counts as one that ended cleanly.
void quitOnSignals(Shell& shell) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                static_cast<Shell*>(data)->quit(0);
                return G_SOURCE_CONTINUE;
            },
            &shell);
    }
}

#ifdef GRIDLARK_TEST_HOOKS
// GRIDLARK_TEST_UPDATE_HOLD names a moment of the install (see ReplaceInPlace::Pause) at which
// an install stops for good, once it has created the file GRIDLARK_TEST_UPDATE_HELD: the
// update tests end the program there.
ReplaceInPlace::Pause holdForTests() {
    const char* moment = std::getenv("GRIDLARK_TEST_UPDATE_HOLD");
    const char* held = std::getenv("GRIDLARK_TEST_UPDATE_HELD");
    if (moment == nullptr || held == nullptr) return {};
    return [moment = std::string(moment), held = std::string(held)](std::string_view at) {
        if (at != moment) return;
        std::ofstream(held) << at << '\n';
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    };
}
#endif

}  // namespace

int main() {
    const auto start = std::chrono::steady_clock::now();
    keepStartReportPrivate();
    // What an earlier update left beside the program is finished or undone first; when the
    // previous version was put back in place of this one, that one runs instead.
    const std::string self = runningProgramPath();
    if (settleUpdateAtStart(self) == StartOutcome::restart) restartAs(self);

    // The desktop matches the window to its menu entry and icon by this name: it becomes the
    // Wayland application id and the X11 window class.
    g_set_prgname(kIdentifier);
    std::string error;
    auto shell = makeShell(error);
    if (!shell) return startFailure(error);

    ShellConfig config = shellConfig();
    std::string address = kStartAddress;
#ifdef GRIDLARK_TEST_HOOKS
    const TestHooks hooks = TestHooks::fromEnvironment();
    if (!hooks.dataDirectory.empty()) config.dataDirectory = hooks.dataDirectory;
    if (!hooks.query.empty()) address += "?" + hooks.query;
    config.trustedCertificatePem = hooks.certificatePem;
    config.firstFramePng = hooks.firstFrameFile;
#else
    (void)start;
#endif

    UpdaterConfig updates = defaultUpdaterConfig();
    updates.post = onMainLoop;
#ifdef GRIDLARK_TEST_HOOKS
    auto installer = std::make_shared<ReplaceInPlace>(kStartDeadlineMs, holdForTests());
#else
    auto installer = std::make_shared<ReplaceInPlace>();
#endif
    updates.installer = installer;
#ifdef GRIDLARK_TEST_HOOKS
    if (!hooks.certificateFile.empty()) {
        updates.fetcher = std::make_shared<CurlFetcher>(hooks.certificateFile);
    }
    if (!hooks.updateKey.empty()) updates.pubkey = hooks.updateKey;
#endif
    Program program(std::move(updates));
    bool started = false;
    std::chrono::steady_clock::time_point loadedAt;
    int failure = 0;

    ShellHandlers handlers = program.handlers();
    handlers.loaded = [&] {
        // An update that started this program waits for this before it lets the previous
        // program go: the window is up and the page has loaded.
        if (!started) {
            reportStarted();
            loadedAt = std::chrono::steady_clock::now();
        }
        started = true;
#ifdef GRIDLARK_TEST_HOOKS
        automate(*shell, hooks, start);
#endif
    };
    handlers.failed = [&](const std::string& reason) {
        if (started) return shell->load(address);  // a crash after start: load the page again
        failure = startFailure(reason);
        shell->quit(failure);
    };

    error = shell->create(config, std::move(handlers));
    if (!error.empty()) return startFailure(error);
    // The page says which seasonal effect shows; the shell draws it over the view.
    if (auto* gtk = dynamic_cast<GtkShell*>(shell.get())) {
        FxLayer& effects = gtk->effects();
        program.bridge().setShowEffect([&effects](const EffectRequest& r) { effects.show(r); });
#ifdef GRIDLARK_TEST_HOOKS
        // GRIDLARK_TEST_FX_SHOTS: the folder where the stats command saves the window's pictures;
        // GRIDLARK_TEST_FX_REST_MS: how long the window must be left before the effect rests;
        // GRIDLARK_TEST_FX_SEED: the particles' random numbers from this seed.
        const char* shots = std::getenv("GRIDLARK_TEST_FX_SHOTS");
        program.bridge().setEffectStats([&effects, shots = std::string(shots ? shots : "")](
                                            const std::string& shot) {
            if (!shot.empty() && !shots.empty())
                effects.saveWindowPicture(shots + "/" + shot + ".png");
            return effects.statsJson();
        });
        if (const char* ms = std::getenv("GRIDLARK_TEST_FX_REST_MS"))
            effects.setRestAfter(std::max(0, std::atoi(ms)));
        if (const char* seed = std::getenv("GRIDLARK_TEST_FX_SEED"))
            effects.seed(std::strtoull(seed, nullptr, 10));
#endif
    }
#ifdef GRIDLARK_TEST_HOOKS
    watchForClose(*shell, hooks);
#endif
    quitOnSignals(*shell);
    shell->load(address);
    const int status = shell->run();
    // The window has gone. Nothing may hold the program now: transfers in flight stop, an
    // install in flight is undone, and it ends without running destructors, which would wait
    // for the updater's worker or race with it (the page has stored what it keeps when the
    // window closed).
    program.stop();
    installer->windUp();
    const int code = failure != 0 ? failure : status;
    // A run of a new version that has not proved itself yet counts for or against it.
    const auto up = std::chrono::steady_clock::now() - loadedAt;
    settleUpdateAtExit(
        self, started && code == 0,
        started ? static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(up).count())
                : 0);
#ifdef GRIDLARK_TEST_HOOKS
    reportClosed();
#endif
    std::fflush(nullptr);
    std::_Exit(code);
}
