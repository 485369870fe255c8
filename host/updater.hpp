#pragma once
// The updater plug-in: asks the update endpoints for a release document, offers a newer
// release, then downloads its artifact into the place the back end's ReleaseInstaller gives
// (as it arrives, with a fetcher that can hand it over so), verifies the minisign signature
// against the built-in public key and hands it to the installer, which checks that it is a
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

// A fetcher that hands the body over piece by piece as it arrives, so that a download is never
// held in memory whole. `write` gets each piece; false stops the transfer, which then fails.
// The response's body stays empty.
class StreamingFetcher : public Fetcher {
public:
    using Write = std::function<bool(std::string_view piece)>;
    virtual FetchResponse fetchTo(const FetchRequest& request, const Write& write) = 0;
};

// A release on its way in: the download is appended as it arrives, then read whole for the
// checks and handed to the installer. Dropping it undoes whatever it holds (a temporary file,
// a lock).
class ReceivedRelease {
public:
    virtual ~ReceivedRelease() = default;
    // Keeps the next piece; false when it cannot (error() says why).
    virtual bool append(std::string_view piece) = 0;
    // Everything appended, valid while this object lives; nothing when it cannot be read.
    virtual std::optional<std::string_view> contents() = 0;
    // Why a piece could not be kept or the whole not read; empty while all is well.
    virtual std::string error() const = 0;
};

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
    // Where the download of a new version of `program` goes; nothing, with the reason in
    // `error`, when no install can begin. By default the download is held in memory.
    virtual std::unique_ptr<ReceivedRelease> receive(const std::string& program,
                                                     std::string& error);
    // install() for a release received through receive() and verified. By default its
    // contents go to install().
    virtual std::optional<std::string> installReceived(const std::string& program,
                                                       ReceivedRelease& release,
                                                       const StartProgram& start);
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
                                          const std::string& signatureField, std::string_view bytes,
                                          const SemVer& version);

// ---- an update that has not proved itself yet ----
//
// From the moment an install starts to swap the program's files until the new version has
// proved itself, the back end keeps the update's state on disk beside the program, so that
// the next start of whichever program is there, or the end of a run, finishes or undoes it,
// even when the program that installed it was killed or its window closed meanwhile. The
// previous program is kept beside the new one until then.

enum class UpdatePhase {
    trying,   // the installing program swaps the files and waits for the new one's report
    proving,  // the new version reported that it started; now its runs are judged
};

struct UpdateState {
    UpdatePhase phase = UpdatePhase::trying;
    std::string program;  // the new program file's identity, in the back end's form
    long long trial = 0;  // the process whose run of the new version is judged; 0: none
    int cleanRuns = 0;    // runs of the new version that ended cleanly
};

// The state's text (a JSON object), and back; nothing for text that is not a state.
std::string formatUpdateState(const UpdateState& state);
std::optional<UpdateState> parseUpdateState(std::string_view text);

// A new version has proved itself after this many runs that ended cleanly, or after one that
// ended cleanly having shown its page this long.
inline constexpr int kProvenAfterCleanRuns = 2;
inline constexpr long kProvenAfterSeconds = 60;

// What a start finds beside the program, gathered while it holds the update lock (so no
// install of another copy is under way).
struct StartFindings {
    bool stateFound = false;
    std::optional<UpdateState> state;  // nothing: none found, or one that could not be read
    bool previousKept = false;         // the previous program is kept beside this one
    bool previousIsProgram = false;    // ... and is a second name of the program file itself
    bool programIsNew = false;         // the program file is the state's new version
    bool trialRunning = false;         // the state's trial process runs the new version now
};

enum class StartStep {
    none,      // nothing is pending
    forget,    // nothing to undo: the state and a kept previous program go
    rollBack,  // end the trial if it runs, put the previous program back, the state goes
    wait,      // another run of the new version is being judged: everything stays as it is
    tryNew,    // this run of the new version is the one judged: it becomes the trial
};

// A new version that never reported, or whose last judged run died, is put back; one that
// reported and whose runs so far ended cleanly is tried again.
StartStep decideAtStart(const StartFindings& found);

// What a run of the program finds as it ends.
struct ExitFindings {
    std::optional<UpdateState> state;
    bool isTrial = false;       // this process is the state's trial
    bool programIsNew = false;  // the program file is the state's new version
    bool previousKept = false;
    bool clean = false;  // the page loaded, and the program ends normally
    long upSeconds = 0;  // since the page loaded
};

enum class ExitStep {
    none,
    confirm,        // the new version has proved itself: the previous program and state go
    countCleanRun,  // one more clean run; the next start is judged again
    rollBack,       // the judged run failed: the previous program goes back, the state goes
};

ExitStep decideAtExit(const ExitFindings& found, long provenAfterSeconds = kProvenAfterSeconds);

}  // namespace gridlark::host
