#include "host/linux/self_replace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include "common/build_info.hpp"
#include "host/linux/curl_fetcher.hpp"
#include "host/linux/install_probe.hpp"

namespace gridlark::host {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- what this machine runs ----

// ELF header fields (the same offsets for 32- and 64-bit files).
constexpr std::size_t kElfClass = 4;
constexpr std::size_t kElfData = 5;
constexpr std::size_t kElfVersion = 6;
constexpr std::size_t kElfOsAbi = 7;
constexpr std::size_t kElfType = 16;     // 2 bytes
constexpr std::size_t kElfMachine = 18;  // 2 bytes
constexpr std::size_t kElfHeadStart = 20;
constexpr unsigned char kOsAbiSystemV = 0;
constexpr unsigned char kOsAbiLinux = 3;
constexpr unsigned kTypeExecutable = 2;
constexpr unsigned kTypeShared = 3;  // position-independent executables are of this type

bool isElf(std::string_view bytes) {
    return bytes.size() >= kElfHeadStart && bytes.substr(0, 4) == "\177ELF";
}

unsigned byteAt(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

// A two-byte field in the file's byte order (1: little end first, 2: big end first).
unsigned halfWord(std::string_view bytes, std::size_t at) {
    const unsigned first = byteAt(bytes, at);
    const unsigned second = byteAt(bytes, at + 1);
    return byteAt(bytes, kElfData) == 2 ? (first << 8) | second : (second << 8) | first;
}

constexpr const char* kNotRunnable = "the update is not a program for this system: ";

// The start of the running program's file, the model a new version must match.
std::optional<std::string> runningProgramStart(std::string& head) {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    head.assign(kElfHeadStart, '\0');
    if (!in.read(head.data(), static_cast<std::streamsize>(head.size()))) {
        return std::string("the running program could not be read");
    }
    return std::nullopt;
}

// ---- files ----

constexpr const char* kNotWritten = "the new version could not be written";
constexpr const char* kUnderWay = "the update is already under way in another copy of gridlark";
constexpr const char* kStopped = "the updater has stopped";
constexpr std::size_t kLeftoverSuffix = 6;  // mkostemp's XXXXXX
constexpr std::size_t kMaxStateBytes = 4096;

std::string errnoText(const std::string& what, int error) {
    return what + ": " + std::generic_category().message(error);
}

std::string besideProgram(const std::string& target, const char* suffix) {
    const std::filesystem::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + suffix)).string();
}

std::string folderOf(const std::string& target) {
    std::string folder = std::filesystem::path(target).parent_path().string();
    return folder.empty() ? "." : folder;
}

// The temporary file sits in the target's folder so that the rename stays on one file system.
std::string temporaryTemplate(const std::string& target) {
    return besideProgram(target, ".update-XXXXXX");
}

// A file's identity as the update's state records it: "<device>:<inode>".
std::string identityOf(const struct stat& info) {
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

std::optional<std::string> fileIdentity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return identityOf(info);
}

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::optional<std::string> writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return errnoText(kNotWritten, n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

// Makes the folder's entries (a rename, a new name) last through a crash.
void syncFolder(const std::string& target) {
    const int fd = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::optional<std::string> writeState(const std::string& program, const UpdateState& state) {
    const std::string path = updateStatePath(program);
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return errnoText("the update's state could not be written", errno);
    std::optional<std::string> problem = writeAll(fd, formatUpdateState(state));
    if (!problem && ::fsync(fd) != 0) {
        problem = errnoText("the update's state could not be written", errno);
    }
    ::close(fd);
    return problem;
}

// The state's text; nothing when there is none or it is not a small regular file.
std::optional<std::string> readState(const std::string& program) {
    const int fd = ::open(updateStatePath(program).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text(kMaxStateBytes + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == text.size()) break;
    }
    ::close(fd);
    if (got > kMaxStateBytes) return std::string();  // no state of ours is that long
    text.resize(got);
    return text;
}

void removeLeftovers(const std::string& program) {
    const std::string folder = folderOf(program);
    const std::string name = std::filesystem::path(program).filename().string();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(dir)) {
        if (isLeftoverDownload(name, entry->d_name)) leftovers.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& file : leftovers) ::unlink((folder + "/" + file).c_str());
}

bool anyLeftover(const std::string& program) {
    const std::string folder = folderOf(program);
    const std::string name = std::filesystem::path(program).filename().string();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (isLeftoverDownload(name, entry->d_name)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// ---- the lock ----

// The update lock of one program file, taken with flock. Its holder removes the file before
// unlocking it, so whoever opened the file before that and locked it after must open it anew.
class UpdateLock {
public:
    UpdateLock() = default;
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;
    ~UpdateLock() { release(); }

    // Takes the lock beside `program`, waiting up to `waitMs`. The errno value on failure:
    // EWOULDBLOCK while another holds it.
    int take(const std::string& program, int waitMs) {
        path_ = updateLockPath(program);
        const auto deadline = Clock::now() + milliseconds(waitMs);
        for (;;) {
            const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) return errno;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int error = errno;
                ::close(fd);
                if (error != EWOULDBLOCK && error != EINTR) return error;
                if (Clock::now() >= deadline) return EWOULDBLOCK;
                std::this_thread::sleep_for(milliseconds(20));
                continue;
            }
            struct stat held {
            }, named{};
            if (::fstat(fd, &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                fd_ = fd;
                return 0;
            }
            ::close(fd);  // its last holder removed it meanwhile: lock the file there now
        }
    }
    bool held() const { return fd_ >= 0; }
    void release() {
        if (fd_ < 0) return;
        ::unlink(path_.c_str());
        ::close(fd_);
        fd_ = -1;
    }

private:
    std::string path_;
    int fd_ = -1;
};

// ---- processes ----

// Whether process `pid` runs the program file `identity` (a process that has ended, even one
// not reaped yet, runs nothing).
bool runsProgram(long long pid, const std::string& identity) {
    if (pid <= 0) return false;
    return fileIdentity("/proc/" + std::to_string(pid) + "/exe") == identity;
}

// Ends process `pid` if it runs `identity`, and waits (a little) until it has gone.
void endProcessRunning(long long pid, const std::string& identity) {
    if (!runsProgram(pid, identity)) return;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    for (int i = 0; i < 100 && runsProgram(pid, identity); ++i) {
        std::this_thread::sleep_for(milliseconds(20));
    }
}

// Waits up to `waitMs` for our child `pid` to end; true when it has (and is reaped).
bool childEnded(pid_t pid, int waitMs) {
    const auto deadline = Clock::now() + milliseconds(waitMs);
    for (;;) {
        const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
        if (got == pid || (got < 0 && errno == ECHILD)) return true;
        if (got < 0 && errno == EINTR) continue;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

void endChild(pid_t pid) {
    if (childEnded(pid, 0)) return;
    ::kill(pid, SIGKILL);
    childEnded(pid, 5000);
}

// In the forked child (only async-signal-safe calls): a new session, then a grandchild that
// runs the program, so that it is nobody's child once this one has ended.
[[noreturn]] void forkAndExec(char* argv[], int reportFd) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);  // keep our descriptors out of it
        ::execv(argv[0], argv);
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(reportFd, &error, sizeof error);
        ::_exit(127);
    }
    ::_exit(0);
}

// A new version started by an install: our child, in a session of its own, with the write end
// of its report pipe.
struct Started {
    pid_t pid = -1;
    int report = -1;  // the read end
};

std::optional<std::string> launch(const std::string& path, Started& started) {
    int execReport[2], report[2];
    if (::pipe2(execReport, O_CLOEXEC) != 0) {
        return errnoText("the new version could not start", errno);
    }
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(execReport[0]);
        ::close(execReport[1]);
        return errnoText("the new version could not start", error);
    }
    // Our environment, with the descriptor to report on.
    const std::string variable = std::string(kStartedFdVariable) + "=";
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::string_view(*entry).substr(0, variable.size()) != variable)
            environment.emplace_back(*entry);
    }
    environment.push_back(variable + std::to_string(report[1]));
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = path;
    char* argv[] = {program.data(), nullptr};

    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);  // keep our descriptors out of it
        ::fcntl(report[1], F_SETFD, 0);
        ::execve(argv[0], argv, envp.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(execReport[1], &error, sizeof error);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(execReport[1]);
    ::close(report[1]);
    if (child < 0) {
        ::close(execReport[0]);
        ::close(report[0]);
        return errnoText("the new version could not start", forkError);
    }
    int execError = 0;
    ssize_t n = 0;
    while ((n = ::read(execReport[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    ::close(execReport[0]);
    if (n > 0) {
        ::close(report[0]);
        childEnded(child, 5000);
        return errnoText("the new version could not start", execError);
    }
    started.pid = child;
    started.report = report[0];
    return std::nullopt;
}

// Waits for the started program's report until `deadlineMs` pass or `stop` turns true. Returns
// the reason it failed to start, having ended it if it still runs; nothing when it reported
// "ok" (it goes on running). Closes the report's descriptor.
std::optional<std::string> judgeStart(const Started& started, int deadlineMs,
                                      const std::atomic<bool>* stop) {
    const auto deadline = Clock::now() + milliseconds(deadlineMs);
    std::string said;
    bool closed = false;
    while (said.size() < 2 && std::string_view("ok").starts_with(said)) {
        if (stop != nullptr && stop->load()) {
            ::close(started.report);
            return std::string(kStopped);
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd wait{started.report, POLLIN, 0};
        const int ready =
            ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (ready <= 0) continue;
        char buffer[2];
        const ssize_t n = ::read(started.report, buffer, 2 - said.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closed = true;
            break;
        }
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(started.report);
    // The program is ending, and its new version was ended with it.
    if (stop != nullptr && stop->load()) return std::string(kStopped);
    if (said == "ok") return std::nullopt;
    constexpr const char* kFailed = "the new version could not start: ";
    if (!said.empty()) {
        const bool wasRunning = !childEnded(started.pid, 0);
        endChild(started.pid);
        return std::string(kFailed) + "it reported something other than having started" +
               (wasRunning ? ", and was ended" : "");
    }
    if (closed) {
        // The report closes as the program ends; give its end a moment to show.
        if (childEnded(started.pid, 1000)) return std::string(kFailed) + "it ended at once";
        endChild(started.pid);
        return std::string(kFailed) + "it closed its report without a word, and was ended";
    }
    // Hung, or too slow to be told from hung: it goes, and the previous program stays.
    endChild(started.pid);
    return std::string(kFailed) + "it did not open its window within " +
           std::to_string(deadlineMs / 1000) + " s";
}

// A program that started well is left to run; a thread of ours waits for its end so that it
// never lingers as our zombie while this program still runs.
void letRun(pid_t pid) {
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

// ---- names ----

std::string previousPath(const std::string& target) { return besideProgram(target, ".previous"); }
std::string updateStatePath(const std::string& target) {
    return besideProgram(target, ".update-state");
}
std::string updateLockPath(const std::string& target) {
    return besideProgram(target, ".update-lock");
}

bool isLeftoverDownload(std::string_view programName, std::string_view fileName) {
    const std::string prefix = "." + std::string(programName) + ".update-";
    if (programName.empty() || !fileName.starts_with(prefix) ||
        fileName.size() != prefix.size() + kLeftoverSuffix) {
        return false;
    }
    return std::all_of(
        fileName.begin() + static_cast<std::ptrdiff_t>(prefix.size()), fileName.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
}

// ---- the install ----

UpdaterConfig defaultUpdaterConfig() {
    UpdaterConfig config;
    config.endpoints = {std::string(kServerUrl) + "/updates/gridlark/linux.json"};
    config.pubkey = builtInUpdateKey();
    config.currentVersion = std::string(kVersion);
    config.fetcher = std::make_shared<CurlFetcher>();
    // std::exit would run static destructors while other threads (the web view's, a worker
    // finishing) still use what they free.
    config.exit = [](int code) {
        std::fflush(nullptr);
        std::_Exit(code);
    };
    config.installProbe = systemInstallProbe();
    config.installer = std::make_shared<ReplaceInPlace>();
    return config;
}

// What an install in flight has put on disk, so that it can be undone from any step.
struct ReplaceInPlace::Install {
    std::string program;
    UpdateLock lock;
    std::string temp;  // the new version while it is written; empty once renamed
    int fd = -1;       // the new version's file
    std::size_t size = 0;
    void* mapped = nullptr;
    std::string identity;  // of the new version's file
    bool stateWritten = false;
    bool kept = false;      // the previous program has its second name
    bool replaced = false;  // the new version is in place
    pid_t started = -1;     // the new version's process, until it has reported
    bool settled = false;   // finished or undone: nothing more to do on disk

    // Puts everything back as it was; the reason when the previous program could not be put
    // back.
    std::optional<std::string> undo() {
        std::optional<std::string> problem;
        if (started > 0) endChild(started);
        started = -1;
        if (replaced && ::rename(previousPath(program).c_str(), program.c_str()) != 0) {
            problem = errnoText("the previous version could not be put back", errno);
        } else if (kept && !replaced) {
            ::unlink(previousPath(program).c_str());
        }
        if (!temp.empty()) ::unlink(temp.c_str());
        if (stateWritten && !problem) ::unlink(updateStatePath(program).c_str());
        syncFolder(program);
        lock.release();
        settled = true;
        return problem;
    }
    void close() {
        if (mapped != nullptr) ::munmap(mapped, size);
        mapped = nullptr;
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The download as the Updater sees it; dropping it undoes an install that did not finish.
class ReplaceInPlace::Download final : public ReceivedRelease {
public:
    explicit Download(ReplaceInPlace& owner) : owner_(owner) {}
    ~Download() override { owner_.abandon(); }
    bool append(std::string_view piece) override { return owner_.append(piece); }
    std::optional<std::string_view> contents() override { return owner_.contents(); }
    std::string error() const override { return owner_.downloadError(); }

private:
    ReplaceInPlace& owner_;
};

ReplaceInPlace::ReplaceInPlace(int startDeadlineMs, Pause pause)
    : startDeadlineMs_(startDeadlineMs), pause_(std::move(pause)), running_(runningProgramPath()) {}

ReplaceInPlace::~ReplaceInPlace() { abandon(); }

std::optional<std::string> ReplaceInPlace::runningProgram(std::string& path) {
    if (running_.empty()) return std::string("the running program could not be found");
    path = running_;
    return std::nullopt;
}

std::unique_ptr<ReceivedRelease> ReplaceInPlace::receive(const std::string& program,
                                                         std::string& error) {
    if (closing_) {
        error = kStopped;
        return nullptr;
    }
    // Another copy's update has put a new version there since this one started (this
    // process's file now has another name): the player gets that one at the next start.
    if (program == running_ && fileIdentity(program) != fileIdentity("/proc/self/exe")) {
        error = "gridlark has been updated meanwhile: the new version starts next time";
        return nullptr;
    }
    auto install = std::make_unique<Install>();
    install->program = program;
    if (const int failed = install->lock.take(program, 0)) {
        error = failed == EWOULDBLOCK ? std::string(kUnderWay) : errnoText(kNotWritten, failed);
        return nullptr;
    }
    if (exists(updateStatePath(program))) {
        error = "the last update has not proved itself yet";
        return nullptr;
    }
    removeLeftovers(program);
    std::string temp = temporaryTemplate(program);
    install->fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (install->fd < 0) {
        error = errnoText(kNotWritten, errno);
        return nullptr;
    }
    install->temp = temp;
    struct stat info {};
    ::fstat(install->fd, &info);
    install->identity = identityOf(info);
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_ || install_) {
        install->undo();
        install->close();
        error = closing_ ? kStopped : kUnderWay;
        return nullptr;
    }
    install_ = std::move(install);
    error_.clear();
    return std::make_unique<Download>(*this);
}

bool ReplaceInPlace::append(std::string_view piece) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!install_ || install_->settled || closing_) {
        if (error_.empty()) error_ = kStopped;
        return false;
    }
    if (!error_.empty()) return false;
    if (auto problem = writeAll(install_->fd, piece)) {
        error_ = *problem;
        return false;
    }
    install_->size += piece.size();
    return true;
}

std::optional<std::string_view> ReplaceInPlace::contents() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!install_ || install_->settled) {
        if (error_.empty()) error_ = kStopped;
        return std::nullopt;
    }
    if (!error_.empty()) return std::nullopt;
    if (install_->size == 0) return std::string_view();
    if (install_->mapped == nullptr) {
        // Read through the page cache: the download is never copied into our memory. The
        // mapping keeps its descriptor's file open, and a program file open for writing
        // cannot be run: it is mapped through one opened for reading only.
        const int reading = ::open(install_->temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        void* mapped = reading < 0
                           ? MAP_FAILED
                           : ::mmap(nullptr, install_->size, PROT_READ, MAP_PRIVATE, reading, 0);
        const int error = errno;
        if (reading >= 0) ::close(reading);
        if (mapped == MAP_FAILED) {
            error_ = errnoText("the new version could not be read", error);
            return std::nullopt;
        }
        install_->mapped = mapped;
    }
    return std::string_view(static_cast<const char*>(install_->mapped), install_->size);
}

std::string ReplaceInPlace::downloadError() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

void ReplaceInPlace::abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!install_) return;
    if (!install_->settled) install_->undo();
    install_->close();
    install_.reset();
}

void ReplaceInPlace::windUp() {
    closing_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (install_ && !install_->settled) install_->undo();
}

std::optional<std::string> ReplaceInPlace::step(
    const std::function<std::optional<std::string>(Install&)>& work) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!install_ || install_->settled || closing_) return std::string(kStopped);
    return work(*install_);
}

std::optional<std::string> ReplaceInPlace::installReceived(const std::string& program,
                                                           ReceivedRelease& release,
                                                           const StartProgram& start) {
    const std::optional<std::string_view> bytes = release.contents();
    if (!bytes) return release.error();
    std::string model;
    if (auto problem = runningProgramStart(model)) return problem;
    if (auto problem = checkRunnable(*bytes, model)) return problem;
    const auto failed = [this](std::string reason) -> std::optional<std::string> {
        std::lock_guard<std::mutex> lock(mutex_);
        if (install_ && !install_->settled) {
            if (auto undone = install_->undo()) reason += "; " + *undone;
        }
        return reason;
    };
    const auto pause = [this](std::string_view moment) {
        if (pause_) pause_(moment);
    };

    // The state first: from here on a start or an end of whichever program is there can
    // finish or undo what follows.
    if (auto problem = step([&](Install& in) -> std::optional<std::string> {
            if (::fchmod(in.fd, 0755) != 0) {
                return errnoText("the new version could not be marked", errno);
            }
            if (::fsync(in.fd) != 0) return errnoText(kNotWritten, errno);
            // No descriptor open for writing may remain: the system refuses to run a program
            // file that is (the mapping of the download stays readable).
            ::close(in.fd);
            in.fd = -1;
            if (auto bad =
                    writeState(program, UpdateState{UpdatePhase::trying, in.identity, 0, 0})) {
                return bad;
            }
            in.stateWritten = true;
            return std::nullopt;
        })) {
        return failed(*problem);
    }
    pause("written");
    // A second name for the running program, so that it can be put back. One left over from
    // an interrupted install goes first.
    if (auto problem = step([&](Install& in) -> std::optional<std::string> {
            const std::string previous = previousPath(program);
            ::unlink(previous.c_str());
            if (::link(program.c_str(), previous.c_str()) != 0) {
                return errnoText("the previous version could not be kept", errno);
            }
            in.kept = true;
            return std::nullopt;
        })) {
        return failed(*problem);
    }
    pause("kept");
    if (auto problem = step([&](Install& in) -> std::optional<std::string> {
            if (::rename(in.temp.c_str(), program.c_str()) != 0) {
                return errnoText("the new version could not replace the program", errno);
            }
            in.temp.clear();
            in.replaced = true;
            syncFolder(program);
            return std::nullopt;
        })) {
        return failed(*problem);
    }
    pause("replaced");

    std::optional<std::string> startFailed = start ? start(program) : startAndJudge(program);
    if (startFailed) return failed(*startFailed);
    // It has reported: from now on its own runs are judged (see UpdateState); this program
    // lets go of the update and ends.
    if (auto problem = step([&](Install& in) -> std::optional<std::string> {
            const long long trial = in.started > 0 ? in.started : 0;
            if (auto bad =
                    writeState(program, UpdateState{UpdatePhase::proving, in.identity, trial, 0})) {
                return bad;
            }
            if (in.started > 0) letRun(in.started);
            in.started = -1;
            in.settled = true;
            in.lock.release();
            return std::nullopt;
        })) {
        return failed(*problem);
    }
    pause("confirmed");
    return std::nullopt;
}

std::optional<std::string> ReplaceInPlace::startAndJudge(const std::string& program) {
    Started started;
    if (auto problem = step([&](Install& in) -> std::optional<std::string> {
            if (auto bad = launch(program, started)) return bad;
            in.started = started.pid;
            // The process goes into the state, so that a start after this program was killed
            // can end it.
            return writeState(program,
                              UpdateState{UpdatePhase::trying, in.identity, started.pid, 0});
        })) {
        if (started.report >= 0) ::close(started.report);
        return problem;
    }
    std::optional<std::string> problem = judgeStart(started, startDeadlineMs_, &closing_);
    std::lock_guard<std::mutex> lock(mutex_);
    // Ended by judgeStart, or still running after "ok" (and then still ours to end until the
    // state says it reported).
    if (problem && install_ && install_->started == started.pid) install_->started = -1;
    return problem;
}

std::optional<std::string> ReplaceInPlace::install(const std::string& program,
                                                   const std::string& artifact,
                                                   const StartProgram& start) {
    std::string error;
    const std::unique_ptr<ReceivedRelease> received = receive(program, error);
    if (!received) return error;
    if (!received->append(artifact)) return received->error();
    return installReceived(program, *received, start);
}

std::optional<std::string> checkRunnable(std::string_view artifact, std::string_view reference) {
    if (!isElf(reference)) return std::string("the running program could not be read");
    if (!isElf(artifact)) return std::string(kNotRunnable) + "not an ELF executable";
    if (byteAt(artifact, kElfClass) != byteAt(reference, kElfClass)) {
        return std::string(kNotRunnable) + "made for another word size";
    }
    if (byteAt(artifact, kElfData) != byteAt(reference, kElfData) ||
        byteAt(artifact, kElfVersion) != 1) {
        return std::string(kNotRunnable) + "made for another byte order";
    }
    const unsigned abi = byteAt(artifact, kElfOsAbi);
    if (abi != kOsAbiSystemV && abi != kOsAbiLinux) {
        return std::string(kNotRunnable) + "made for another operating system";
    }
    const unsigned type = halfWord(artifact, kElfType);
    if (type != kTypeExecutable && type != kTypeShared) {
        return std::string(kNotRunnable) + "not an executable";
    }
    if (halfWord(artifact, kElfMachine) != halfWord(reference, kElfMachine)) {
        return std::string(kNotRunnable) + "made for another processor";
    }
    return std::nullopt;
}

// ---- settling at start and at the end ----

std::string runningProgramPath() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

StartOutcome settleUpdateAtStart(const std::string& program) {
    // A program started by an install is the new version being tried: the program that
    // installed it decides (an older one keeps no state, only the previous program).
    if (std::getenv(kStartedFdVariable) != nullptr) return StartOutcome::goOn;
    if (program.empty() ||
        ::faccessat(AT_FDCWD, folderOf(program).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return StartOutcome::goOn;  // nothing of ours can be there
    }
    const std::string previous = previousPath(program);
    const std::string statePath = updateStatePath(program);
    if (!exists(previous) && !exists(statePath) && !exists(updateLockPath(program)) &&
        !anyLeftover(program)) {
        return StartOutcome::goOn;
    }
    UpdateLock lock;
    if (lock.take(program, 0) != 0) return StartOutcome::goOn;  // another copy is at it
    removeLeftovers(program);

    StartFindings found;
    const std::optional<std::string> text = readState(program);
    found.stateFound = text.has_value();
    if (text) found.state = parseUpdateState(*text);
    const std::optional<std::string> programIdentity = fileIdentity(program);
    found.previousKept = isRegularFile(previous);
    found.previousIsProgram = found.previousKept && fileIdentity(previous) == programIdentity;
    if (found.state) {
        found.programIsNew = programIdentity == found.state->program;
        found.trialRunning = runsProgram(found.state->trial, found.state->program);
    }

    switch (decideAtStart(found)) {
        case StartStep::none:
        case StartStep::wait:
            return StartOutcome::goOn;
        case StartStep::forget:
            ::unlink(previous.c_str());
            ::unlink(statePath.c_str());
            return StartOutcome::goOn;
        case StartStep::tryNew: {
            UpdateState state = *found.state;
            state.trial = ::getpid();
            if (writeState(program, state)) ::unlink(statePath.c_str());
            return StartOutcome::goOn;
        }
        case StartStep::rollBack:
            break;
    }
    if (found.state) endProcessRunning(found.state->trial, found.state->program);
    if (::rename(previous.c_str(), program.c_str()) != 0) {
        std::fprintf(stderr, "gridlark: the previous version could not be put back: %s\n",
                     std::generic_category().message(errno).c_str());
        return StartOutcome::goOn;
    }
    ::unlink(statePath.c_str());
    syncFolder(program);
    std::fprintf(stderr,
                 "gridlark: the new version did not prove itself; the previous one is "
                 "back\n");
    // This process runs the version that was taken out: the one now there starts instead.
    return fileIdentity("/proc/self/exe") != fileIdentity(program) ? StartOutcome::restart
                                                                   : StartOutcome::goOn;
}

void restartAs(const std::string& program) {
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    ::execv(argv[0], argv);
    std::fprintf(stderr, "gridlark: %s could not be started: %s\n", program.c_str(),
                 std::generic_category().message(errno).c_str());
}

void settleUpdateAtExit(const std::string& program, bool clean, long upSeconds,
                        long provenAfterSeconds) {
    const std::string statePath = updateStatePath(program);
    if (program.empty() || !exists(statePath)) return;
    // The program that installed this one may still be letting go of the update.
    UpdateLock lock;
    if (lock.take(program, 3000) != 0) return;
    ExitFindings found;
    if (const std::optional<std::string> text = readState(program)) {
        found.state = parseUpdateState(*text);
    }
    if (!found.state) return;
    found.isTrial = found.state->trial == ::getpid();
    found.programIsNew = fileIdentity(program) == found.state->program;
    found.previousKept = isRegularFile(previousPath(program));
    found.clean = clean;
    found.upSeconds = upSeconds;
    switch (decideAtExit(found, provenAfterSeconds)) {
        case ExitStep::none:
            return;
        case ExitStep::confirm:
            // The previous program goes first: a state without one is finished at any start.
            ::unlink(previousPath(program).c_str());
            ::unlink(statePath.c_str());
            syncFolder(program);
            return;
        case ExitStep::countCleanRun: {
            UpdateState state = *found.state;
            state.trial = 0;
            state.cleanRuns += 1;
            writeState(program, state);
            return;
        }
        case ExitStep::rollBack:
            if (::rename(previousPath(program).c_str(), program.c_str()) == 0) {
                ::unlink(statePath.c_str());
                syncFolder(program);
            }
            return;
    }
}

// ---- starting a program ----

std::optional<std::string> startDetached(const std::string& path) {
    int report[2];  // the grandchild writes errno here when exec fails; closed by exec
    if (::pipe2(report, O_CLOEXEC) != 0) return errnoText("the new version could not start", errno);
    std::string program = path;
    char* argv[] = {program.data(), nullptr};
    const pid_t child = ::fork();
    if (child == 0) forkAndExec(argv, report[1]);
    const int forkError = errno;
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return errnoText("the new version could not start", forkError);
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    int execError = 0;
    ssize_t n = 0;
    while ((n = ::read(report[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n > 0) return errnoText("the new version could not start", execError);
    return std::nullopt;
}

std::optional<std::string> startConfirmed(const std::string& path, int deadlineMs) {
    Started started;
    if (auto problem = launch(path, started)) return problem;
    std::optional<std::string> problem = judgeStart(started, deadlineMs, nullptr);
    if (!problem) letRun(started.pid);
    return problem;
}

void reportStarted() {
    const char* text = std::getenv(kStartedFdVariable);
    if (text == nullptr) return;
    char* end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    ::unsetenv(kStartedFdVariable);
    if (end == text || *end != '\0' || fd < 3 || fd > 1 << 20) return;
    const int descriptor = static_cast<int>(fd);
    // Only a pipe is ours to write to: a stale variable must not make us write into some file.
    struct stat info{};
    if (::fstat(descriptor, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
    [[maybe_unused]] const ssize_t n = ::write(descriptor, "ok", 2);
    ::close(descriptor);
}

void keepStartReportPrivate() {
    const char* text = std::getenv(kStartedFdVariable);
    if (text == nullptr) return;
    const long fd = std::strtol(text, nullptr, 10);
    if (fd >= 3 && fd <= 1 << 20) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

}  // namespace gridlark::host
