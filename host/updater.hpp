#pragma once
// The updater plug-in: asks the update endpoints for a release document, offers a newer
// release, then downloads its artifact, verifies the minisign signature against the built-in
// public key and hands it to the back end's ReleaseInstaller, which checks that it is a
// program for this machine, puts it in place and starts the new version. A copy that may not
// replace itself (see install_location.hpp) is never offered an update.
//
// Network and file work runs on one worker thread, one check or install at a time;
// completions are handed to `post` (when set), else called on the worker. The class knows
// nothing of the window toolkit.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/build_info.hpp"
#include "host/http_fetch.hpp"
#include "host/install_location.hpp"
#include "host/plugins.hpp"
#include "host/release_document.hpp"
#include "host/semver.hpp"

namespace gridlark::host {

// Starts the installed program (or the installer) at `path`; the reason when it cannot.
using StartProgram = std::function<std::optional<std::string>(const std::string& path)>;

// The system's part of an install, supplied by each back end.
class ReleaseInstaller {
public:
    virtual ~ReleaseInstaller() = default;
    // The running program's file, or the reason it cannot be found.
    virtual std::optional<std::string> runningProgram(std::string& path) = 0;
    // Checks that the verified `artifact` is a program for this machine, puts it in place of
    // `program` and starts the new version (through `start` when set, else the back end's
    // own way). Returns the reason it failed, or nothing: the program is to end now.
    virtual std::optional<std::string> install(const std::string& program,
                                               const std::string& artifact,
                                               const StartProgram& start) = 0;
};

struct UpdaterConfig {
    // Tried in order; "{{current_version}}", "{{target}}", "{{arch}}", "{{bundle_type}}" (or
    // with braces written %7B / %7D) are replaced. Every one must use https.
    std::vector<std::string> endpoints;
    std::string pubkey;  // minisign public key (see parseMinisignPublicKey); empty: no installs
    std::string currentVersion = std::string(kVersion);
    std::string target = "linux";
    std::string arch = "x86_64";
    std::string bundleType = "bin";
    std::shared_ptr<Fetcher> fetcher;
    // Runs a completion on the shell's main thread; empty: completions run on the worker.
    std::function<void(std::function<void()>)> post;
    // Ends the program once the new version has started (through `post`).
    std::function<void(int)> exit;
    // Puts a verified release in place; empty: installs fail.
    std::shared_ptr<ReleaseInstaller> installer;
    // Starts the installed program; empty: the installer's own way.
    StartProgram start;
    std::string executablePath;  // the file to replace; empty: the running program
    // Asked once, before the first check: may that file be replaced? Empty questions do not
    // forbid it; the deployment settings ask the system (systemInstallProbe).
    InstallProbe installProbe;
    std::size_t maxDocumentBytes = 1024 * 1024;
    std::size_t maxDownloadBytes = 200 * 1024 * 1024;
    long checkTimeoutSeconds = 30;
    // The page covers the whole window while the download runs, so the download has a hard
    // bound: one that cannot finish in this time (a server trickling just above the stall
    // rule) is abandoned, the player is told, and the game goes on.
    long downloadTimeoutSeconds = 60;
};

// The deployment settings, defined by each back end: the platform server's endpoint for this
// system, the built-in public key, the build's version (kVersion), the system's HTTPS client
// with its certificate authorities, an exit that ends the process at once (no destructors run
// while other threads may still be live), the system's install probe and installer. The shell
// adds `post` (and, in test builds, its own CA file and public key).
UpdaterConfig defaultUpdaterConfig();

// The public key built into this program (GRIDLARK_UPDATE_PUBKEY); empty when none is.
std::string builtInUpdateKey();

struct UpdateInfo {
    std::uint32_t rid = 0;  // the handle download-and-install names
    std::string version;
    std::string currentVersion;
    std::optional<std::string> date;
    std::optional<std::string> body;
    nlohmann::ordered_json rawJson;
};

// {rid, version, currentVersion, date, body, rawJson} with null for a missing date or body.
nlohmann::ordered_json updateRecord(const UpdateInfo& info);

struct CheckOutcome {
    std::string error;                 // empty when the check worked
    std::optional<UpdateInfo> update;  // nothing: no update is offered
};

// The bridge's answer to a check: null, the update record as JSON text, or the error.
PluginResult pluginResult(const CheckOutcome& outcome);

struct InstallOutcome {
    std::string error;  // empty: installed and started; the program is about to end
};

class Updater final : public UpdaterPlugin {
public:
    static constexpr const char* kBusy = "an update check or install is already running";
    static constexpr const char* kCancelled = "the updater has stopped";

    explicit Updater(UpdaterConfig config);
    ~Updater() override;  // cancels work still running and waits for it to stop
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Runs checkNow on the worker; `done` gets null or the update record (updateRecord) as
    // JSON. While a check or install runs, `done` gets kBusy at once.
    void check(PluginDone done) override;
    // Runs installNow on the worker. On success `done` is not called: `exit(0)` is delivered
    // instead. On failure `done` gets the error (at once for a handle never offered, or
    // kBusy while a check or install runs).
    void downloadAndInstall(std::string rid, PluginDone done) override;

    // Stops transfers in flight (within about a second) and refuses new work; completions
    // of stopped work are dropped. Returns at once; safe from any thread.
    void cancel();

    // The same work, blocking, on the calling thread. A copy that may not replace itself gets
    // no update and asks no endpoint.
    CheckOutcome checkNow();
    InstallOutcome installNow(std::uint32_t rid);

    // Whether this copy of the program replaces itself; decided on first use, then kept.
    bool selfUpdating();

private:
    struct Pending {
        SemVer version;
        ReleaseDownload download;
    };

    UpdateInfo offer(const ReleaseDocument& doc, const ReleaseDownload& download);
    std::optional<Pending> pending(std::uint32_t rid);
    std::optional<std::uint32_t> offeredHandle(const std::string& rid);
    std::optional<std::string> install(const Pending& release);
    std::optional<std::string> runningProgram(std::string& path);
    // Starts `work` on the worker thread; the reason when it cannot (busy, cancelled).
    std::optional<std::string> startWork(std::function<void()> work);
    // Ends the worker's turn, then hands `completion` on (dropped once cancelled).
    void finishWork(std::function<void()> completion);
    void deliver(std::function<void()> completion);

    UpdaterConfig config_;
    std::atomic<bool> cancel_{false};  // read by transfers in flight
    std::mutex mutex_;                 // guards everything below
    std::map<std::uint32_t, Pending> pending_;
    std::uint32_t nextRid_ = 1;
    std::thread worker_;  // the last worker; joined before the next one starts
    bool busy_ = false;   // a check or install is running
    bool cancelled_ = false;
    std::once_flag locationChecked_;
    bool selfUpdating_ = false;
};

// Checks a downloaded artifact: the release's signature field (Base64 of the signature file
// text) against `pubkey`, then that the trusted comment states no version other than
// `version`. Returns the failure, or nothing when the artifact may be installed.
std::optional<std::string> verifyArtifact(const std::string& pubkey,
                                          const std::string& signatureField,
                                          const std::string& bytes, const SemVer& version);

}  // namespace gridlark::host
