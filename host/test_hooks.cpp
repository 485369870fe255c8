/*
 * Drives an automated run configured by environment variables: wait for the menu, run a script,
 * write its result, save a picture, quit. Each step is started from the completion callback of the
 * one before, which keeps them in order. The callbacks share one Run object that is created once
 * and kept until the program ends.
 */
#include "host/test_hooks.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/process_text.hpp"

namespace gridlark::host {
namespace {

using Clock = std::chrono::steady_clock;

// Resolves once the main menu is shown and the splash has gone, two frames later.
constexpr const char* kWaitForMenu = R"js(
const started = performance.now();
const ready = () => document.querySelector('#ui.menu-bg .screen.menu') &&
    !document.getElementById('splash');
while (!ready()) {
  if (performance.now() - started > 30000) throw new Error('the main menu never appeared');
  await new Promise((done) => setTimeout(done, 20));
}
await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
return true;
)js";

void writeResult(const std::string& file, const PluginResult& result) {
    nlohmann::json out = {{"ok", result.ok}};
    if (result.ok) {
        // The value arrives as JSON text. Parsing it nests it in the output; assigned directly, it
        // would be written as a quoted string.
        out["value"] = nlohmann::json::parse(result.json, nullptr, false);
    } else {
        out["error"] = result.error;
    }
    std::ofstream(file, std::ios::trunc) << out.dump() << '\n';
}

struct Run {
    // The shell is held by reference and must outlive the run; the hooks are a copy, so the
    // caller's may go.
    Shell& shell;
    TestHooks hooks;
    Clock::time_point start;

    void menuShown(const PluginResult& waited) {
        // Measured and printed before the outcome is checked, so a failed wait reports its time
        // too.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        std::fprintf(stderr, "gridlark test: main menu after %lld ms\n",
                     static_cast<long long>(ms.count()));
        if (!waited.ok) {
            std::fprintf(stderr, "gridlark test: %s\n", waited.error.c_str());
            if (!hooks.resultFile.empty()) writeResult(hooks.resultFile, waited);
            shell.quit(1);
            return;
        }
        if (hooks.scriptFile.empty()) return takeSnapshot();
        // A failed script does not stop the run: its outcome goes to the result file, and the
        // picture and exit status do not depend on it.
        shell.runScript(fileText(hooks.scriptFile), [this](PluginResult result) {
            if (!hooks.resultFile.empty()) writeResult(hooks.resultFile, result);
            takeSnapshot();
        });
    }

    void takeSnapshot() {
        if (hooks.snapshotFile.empty()) return shell.quit(0);
        shell.snapshot(hooks.snapshotFile, [this](bool saved) { shell.quit(saved ? 0 : 1); });
    }
};

}  // namespace

TestHooks TestHooks::fromEnvironment() {
    TestHooks hooks;
    hooks.dataDirectory = envText("GRIDLARK_TEST_DATA_DIR");
    hooks.query = envText("GRIDLARK_TEST_QUERY");
    std::string ca = envText("GRIDLARK_TEST_CA");
    if (!ca.empty()) hooks.certificatePem = fileText(ca);
    hooks.certificateFile = ca;
    hooks.updateKey = envText("GRIDLARK_TEST_PUBKEY");
    hooks.scriptFile = envText("GRIDLARK_TEST_SCRIPT");
    hooks.resultFile = envText("GRIDLARK_TEST_RESULT");
    hooks.snapshotFile = envText("GRIDLARK_TEST_SNAPSHOT");
    hooks.closeFile = envText("GRIDLARK_TEST_CLOSE_ON");
    hooks.firstFrameFile = envText("GRIDLARK_TEST_FIRST_FRAME");
    return hooks;
}

// Only these three start the automation; a data folder, query, key or close file alone does not.
bool TestHooks::automated() const {
    return !scriptFile.empty() || !resultFile.empty() || !snapshotFile.empty();
}

void automate(Shell& shell, const TestHooks& hooks, Clock::time_point start) {
    // Lives until the program ends: the callbacks refer to it.
    static std::unique_ptr<Run> run;
    // Later calls do nothing, so another document load can neither start a second run nor replace
    // the object the callbacks use.
    if (run || !hooks.automated()) return;
    // Stored before the script starts, because the callback reaches the object through `run`.
    run = std::make_unique<Run>(Run{shell, hooks, start});
    shell.runScript(kWaitForMenu, [](PluginResult waited) { run->menuShown(waited); });
}

}  // namespace gridlark::host
