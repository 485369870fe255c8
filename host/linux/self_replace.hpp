#pragma once
// The Linux install of an update: the artifact is the new program itself (an ELF executable),
// downloaded into a file beside the running one and renamed over it; the previous program is
// kept under a second name until the new one has proved itself (see UpdateState).
//
// Beside the program `<folder>/<name>`, only while an update is on its way:
//   .<name>.update-XXXXXX  the new version while it downloads (one left by a killed install is
//                          removed at the next start or install)
//   .<name>.previous       the previous program, until the new one has proved itself
//   .<name>.update-state   the update's state, until then too
//   .<name>.update-lock    locked (flock) by whoever installs or settles an update of this
//                          program file: one at a time; removed by the holder that unlocks it

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/updater.hpp"

namespace gridlark::host {

// The environment variable through which a program started by an install learns the
// descriptor to report on: it writes "ok" there once its window shows the loaded page.
inline constexpr const char* kStartedFdVariable = "GRIDLARK_STARTED_FD";
// How long an installed program has to report that it started.
inline constexpr int kStartDeadlineMs = 20000;

// The files an update keeps beside `target` (see above).
std::string previousPath(const std::string& target);
std::string updateStatePath(const std::string& target);
std::string updateLockPath(const std::string& target);
// Whether `fileName` is a new version of the program `programName` left while it was written.
bool isLeftoverDownload(std::string_view programName, std::string_view fileName);

class ReplaceInPlace final : public ReleaseInstaller {
public:
    // Called at each moment of an install, outside any lock: "written" (the new version is
    // complete beside the program, the state written), "kept" (the previous program has its
    // second name), "replaced" (the new version is in place, not started yet) and "confirmed"
    // (the new version has reported, the lock is released, the program is about to end).
    // Test builds hold an install there to end the program at that moment.
    using Pause = std::function<void(std::string_view moment)>;

    explicit ReplaceInPlace(int startDeadlineMs = kStartDeadlineMs, Pause pause = {});
    ~ReplaceInPlace() override;
    ReplaceInPlace(const ReplaceInPlace&) = delete;
    ReplaceInPlace& operator=(const ReplaceInPlace&) = delete;

    // The running program: /proc/self/exe as it was when this object was made (an update by
    // another copy later gives this process's file another name).
    std::optional<std::string> runningProgram(std::string& path) override;
    // Takes the update lock beside `program` (refused while another copy installs, or while
    // the last update has not proved itself), removes what killed installs left there, and
    // opens the file the download goes to. The running program's file must still be the one
    // this process runs.
    std::unique_ptr<ReceivedRelease> receive(const std::string& program,
                                             std::string& error) override;
    // checkRunnable against the running program; the state written; the previous program
    // kept; the new one renamed over `program`; then the start (through `start` when set,
    // else the new version is started and must report "ok" within the deadline). A start
    // that fails ends the new version if it still runs and puts the previous program back,
    // and this one goes on.
    std::optional<std::string> installReceived(const std::string& program, ReceivedRelease& release,
                                               const StartProgram& start) override;
    // receive, the bytes, installReceived.
    std::optional<std::string> install(const std::string& program, const std::string& artifact,
                                       const StartProgram& start) override;

    // The program is ending (its window has gone): undoes at once what an install in flight
    // has changed, ending a new version it started that has not reported yet, and refuses
    // further installs. An install whose new version has reported is left to that version.
    void windUp();

private:
    struct Install;
    class Download;

    bool append(std::string_view piece);
    std::optional<std::string_view> contents();
    std::string downloadError();
    void abandon();
    // The steps of installReceived, each under the lock of this object.
    std::optional<std::string> step(
        const std::function<std::optional<std::string>(Install&)>& work);
    std::optional<std::string> startAndJudge(const std::string& program);

    int startDeadlineMs_;
    Pause pause_;
    std::string running_;               // the running program's file when this was made
    std::atomic<bool> closing_{false};  // windUp has run
    std::mutex mutex_;                  // guards everything below
    std::unique_ptr<Install> install_;
    std::string error_;  // why the download could not be kept
};

// Whether `artifact` is a program this machine can run: an ELF executable (fixed or
// position-independent) of the same class, byte order and machine as `reference` (the start
// of the running program's file), for Linux. Returns the reason it is not, or nothing.
std::optional<std::string> checkRunnable(std::string_view artifact, std::string_view reference);

// The running program's file (/proc/self/exe), or empty.
std::string runningProgramPath();

enum class StartOutcome {
    goOn,     // start as usual
    restart,  // the previous program was put back in place of this one: start it instead
};

// Early at start: settles what an update left beside `program` (the running program's file),
// unless another copy holds the update lock or this program was started by an install (which
// then decides): removes leftover downloads; puts back the previous program of an update that
// never confirmed or whose last judged run died (ending a new version still waiting to
// report); or makes this run of a new version the judged one.
StartOutcome settleUpdateAtStart(const std::string& program);
// Starts `program` in place of this process, with the same environment; returns only when it
// cannot (the reason goes to the error output).
void restartAs(const std::string& program);
// At the end of a run: a judged run of a new version that ended cleanly (`clean`: its page
// loaded and it ends normally) counts towards its proof, and confirms it once proved (the
// previous program goes); one that did not puts the previous program back.
void settleUpdateAtExit(const std::string& program, bool clean, long upSeconds,
                        long provenAfterSeconds = kProvenAfterSeconds);

// Starts `path` with no arguments in a new session, not as our child; fails when it cannot be
// executed.
std::optional<std::string> startDetached(const std::string& path);

// Starts `path` in a new session and waits until it reports that it has started (see
// kStartedFdVariable), up to `deadlineMs`. A program that cannot be executed, that ends before
// it reports (a library missing, a crash at start), that reports anything but "ok", that
// closes its report without a word or that does not report in time has failed to start: the
// reason is returned, and a program that still runs is ended first. A signed release can be
// broken in all these ways, and the previous program must then stay.
std::optional<std::string> startConfirmed(const std::string& path, int deadlineMs);

// In a program that was started by an install: reports that it has started, once; nothing
// when it was started any other way.
void reportStarted();
// Keeps the report's descriptor out of the programs this one starts (called early in main).
void keepStartReportPrivate();

}  // namespace gridlark::host
