#pragma once
// The Linux install of an update: the artifact is the new program itself (an ELF executable),
// written beside the running one and renamed over it; the previous one is kept until the new
// one has started.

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

class ReplaceInPlace final : public ReleaseInstaller {
public:
    explicit ReplaceInPlace(int startDeadlineMs = kStartDeadlineMs)
        : startDeadlineMs_(startDeadlineMs) {}

    // The running program is /proc/self/exe.
    std::optional<std::string> runningProgram(std::string& path) override;
    // checkRunnable against the running program, replaceExecutable, then the start (by default
    // startConfirmed); a start that fails puts the previous program back, and this one goes on.
    std::optional<std::string> install(const std::string& program, const std::string& artifact,
                                       const StartProgram& start) override;

private:
    int startDeadlineMs_;
};

// Whether `artifact` is a program this machine can run: an ELF executable (fixed or
// position-independent) of the same class, byte order and machine as `reference` (the start
// of the running program's file), for Linux. Returns the reason it is not, or nothing.
std::optional<std::string> checkRunnable(std::string_view artifact, std::string_view reference);

// Writes `bytes` beside `target` under a temporary name, makes it executable, keeps the
// current `target` under previousPath(target) (a second name for the same file) and renames
// the new file over `target` in one step. On failure `target` is untouched and neither extra
// file is left.
std::optional<std::string> replaceExecutable(const std::string& target, const std::string& bytes);

// Where replaceExecutable keeps the previous program: ".<name>.previous" beside `target`.
std::string previousPath(const std::string& target);
// Puts the kept previous program back in place of `target` (a start that failed).
std::optional<std::string> restorePrevious(const std::string& target);
// Removes the kept previous program (the new one has started).
void dropPrevious(const std::string& target);

// Starts `path` with no arguments in a new session, not as our child; fails when it cannot be
// executed.
std::optional<std::string> startDetached(const std::string& path);

// Starts `path` like startDetached and waits until it reports that it has started (see
// kStartedFdVariable), up to `deadlineMs`. A program that cannot be executed, that ends
// before it reports (a library missing, a crash at start) or that does not report in time
// (it is stopped then) has failed to start: the reason is returned. A signed release can
// be broken in all these ways, and the previous program must then stay.
std::optional<std::string> startConfirmed(const std::string& path, int deadlineMs);

// In a program that was started by an install: reports that it has started, once; nothing
// when it was started any other way.
void reportStarted();
// Keeps the report's descriptor out of the programs this one starts (called early in main).
void keepStartReportPrivate();

}  // namespace gridlark::host
