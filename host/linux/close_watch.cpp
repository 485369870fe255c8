// The test builds' close request for the GTK back end: a GLib timer looks for the close file.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "host/test_hooks.hpp"

namespace gridlark::host {

using Clock = std::chrono::steady_clock;

namespace {

std::optional<Clock::time_point> closeAsked;

struct CloseWatch {
    Shell& shell;
    std::string file;
};

}  // namespace

void watchForClose(Shell& shell, const TestHooks& hooks) {
    if (hooks.closeFile.empty()) return;
    auto* watch = new CloseWatch{shell, hooks.closeFile};  // lives until the program ends
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto* watch = static_cast<CloseWatch*>(data);
            if (!g_file_test(watch->file.c_str(), G_FILE_TEST_EXISTS)) return G_SOURCE_CONTINUE;
            closeAsked = Clock::now();
            std::fprintf(stderr, "gridlark test: closing the window\n");
            watch->shell.quit(0);
            return G_SOURCE_REMOVE;
        },
        watch);
}

void reportClosed() {
    if (!closeAsked) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *closeAsked);
    std::fprintf(stderr, "gridlark test: ended %lld ms after the close request\n",
                 static_cast<long long>(ms.count()));
}

}  // namespace gridlark::host
