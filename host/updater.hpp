#pragma once
// The updater plug-in: asks the update endpoints for a release document, offers a newer
// release, then downloads its artifact, verifies the minisign signature against the built-in
// public key and puts the new executable in place of the running one. A copy that may not
// replace itself (see install_location.hpp) is never offered an update.
//
// Network and file work runs on worker threads; completions are handed to `post` (when set),
// else called on the worker. The class knows nothing of the window toolkit.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/build_info.hpp"
#include "host/http_fetch.hpp"
#include "host/install_location.hpp"
#include "host/plugins.hpp"
#include "host/release_document.hpp"
#include "host/semver.hpp"

namespace gridlark::host {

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
    std::string executablePath;  // the file to replace; empty: the running program
    // Asked once, before the first check: may that file be replaced? Empty questions do not
    // forbid it; the deployment settings ask the system (systemInstallProbe).
    InstallProbe installProbe;
    std::size_t maxDocumentBytes = 1024 * 1024;
    std::size_t maxDownloadBytes = 200 * 1024 * 1024;
    long checkTimeoutSeconds = 30;
    long downloadTimeoutSeconds = 600;
};

// The deployment settings: the platform server's Linux endpoint, the built-in public key,
// the build's version (kVersion), libcurl with the system's certificate authorities, std::exit, the system's
// install probe. The shell adds `post` (and, in test builds, its own CA file and public key).
UpdaterConfig defaultUpdaterConfig();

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
    explicit Updater(UpdaterConfig config);
    ~Updater() override;  // waits for work still running
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Runs checkNow on a worker; `done` gets null or the update record (updateRecord) as JSON.
    void check(PluginDone done) override;
    // Runs installNow on a worker. On success `done` is not called: `exit(0)` is delivered
    // instead. On failure `done` gets the error.
    void downloadAndInstall(std::string rid, PluginDone done) override;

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
    InstallOutcome installByHandle(const std::string& rid);
    void runOnWorker(std::function<void()> work);
    void deliver(std::function<void()> completion);

    UpdaterConfig config_;
    std::mutex mutex_;  // guards pending_, nextRid_, workers_
    std::map<std::uint32_t, Pending> pending_;
    std::uint32_t nextRid_ = 1;
    std::vector<std::thread> workers_;
    std::once_flag locationChecked_;
    bool selfUpdating_ = false;
};

// Checks a downloaded artifact: the release's signature field (Base64 of the signature file
// text) against `pubkey`, then that the trusted comment states no version other than
// `version`. Returns the failure, or nothing when the artifact may be installed.
std::optional<std::string> verifyArtifact(const std::string& pubkey,
                                          const std::string& signatureField,
                                          const std::string& bytes, const SemVer& version);

// Writes `bytes` beside `target` under a temporary name, makes it executable and renames it
// over `target` in one step. On failure `target` is untouched and the temporary file removed.
std::optional<std::string> replaceExecutable(const std::string& target, const std::string& bytes);

// Starts `path` with no arguments in a new session, not as our child; fails when it cannot be
// executed.
std::optional<std::string> startDetached(const std::string& path);

}  // namespace gridlark::host
