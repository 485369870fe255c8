// A stand-in for the Windows program in the update tests under Wine, where no WebView2 window
// can be shown: the same updater, WinHTTP fetcher, PE check and installer hand-over as
// gridlark.exe, driven from the command line instead of the page.
//
//   gridlark.exe --version   prints the version this build reports
//   gridlark.exe update      asks GRIDLARK_TEST_SERVER's windows.json for a newer release and
//                            installs it as the program would (download, signature, PE check,
//                            the installer started passively, status 0); prints the reason and
//                            ends with status 1 when there is none or it is refused
//   gridlark.exe             (as the installer starts it when done) removes the installers
//                            updates left in the temporary folder, as the program does once
//                            its page has loaded, appends its version to the file
//                            GRIDLARK_TEST_STARTED, then ends
//
// GRIDLARK_TEST_CA: the server's certificate (pinned); GRIDLARK_TEST_PUBKEY: the release key.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include "common/process_text.hpp"
#include "host/updater.hpp"
#include "host/windows/installer_update.hpp"
#include "host/windows/winhttp_fetcher.hpp"

#ifndef GRIDLARK_PROBE_VERSION
#define GRIDLARK_PROBE_VERSION std::string(gridlark::kVersion)
#endif

namespace {

using namespace gridlark::host;
using gridlark::envText;
using gridlark::fileText;

int update(const std::string& version) {
    UpdaterConfig config = defaultUpdaterConfig();
    config.endpoints = {envText("GRIDLARK_TEST_SERVER") + "/updates/gridlark/windows.json"};
    config.fetcher = std::make_shared<WinHttpFetcher>(fileText(envText("GRIDLARK_TEST_CA")));
    config.pubkey = envText("GRIDLARK_TEST_PUBKEY");
    config.currentVersion = version;
    config.exit = [](int code) {
        std::printf("update: the installer runs; ending with %d\n", code);
        std::fflush(nullptr);
        std::_Exit(code);
    };
    Updater updater(std::move(config));
    if (!updater.selfUpdating()) {
        std::printf("update: this copy does not update itself\n");
        return 1;
    }
    const CheckOutcome check = updater.checkNow();
    if (!check.error.empty()) {
        std::printf("update: check failed: %s\n", check.error.c_str());
        return 1;
    }
    if (!check.update) {
        std::printf("update: none\n");
        return 1;
    }
    std::printf("update: %s offered\n", check.update->version.c_str());
    std::fflush(stdout);

    // On success the updater ends the process through `exit`; only a failure comes back.
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::string error;
    updater.downloadAndInstall(std::to_string(check.update->rid), [&](PluginResult result) {
        std::lock_guard<std::mutex> lock(mutex);
        error = result.ok ? "reported success without ending" : result.error;
        done = true;
        changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return done; });
    std::printf("update: refused: %s\n", error.c_str());
    return 1;
}

// The program removes the update's installer once its page has loaded, long after the
// installer that started it has ended. The probe has no page: it waits for its parent (that
// installer) to end instead, 30 s at most.
void waitForParent() {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == ::GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    }
    ::CloseHandle(snapshot);
    const HANDLE process = parent != 0 ? ::OpenProcess(SYNCHRONIZE, FALSE, parent) : nullptr;
    if (process == nullptr) return;
    ::WaitForSingleObject(process, 30000);
    ::CloseHandle(process);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string version = GRIDLARK_PROBE_VERSION;
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "--version") {
        std::printf("%s\n", version.c_str());
        return 0;
    }
    if (mode == "update") return update(version);
    if (mode.empty()) {
        waitForParent();
        removeFinishedUpdateInstallers();
        const std::string started = envText("GRIDLARK_TEST_STARTED");
        if (!started.empty()) std::ofstream(started, std::ios::app) << version << '\n';
        return 0;
    }
    std::fprintf(stderr, "usage: gridlark.exe [--version | update]\n");
    return 2;
}
