#include "host/linux/self_replace.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/build_info.hpp"
#include "host/linux/curl_fetcher.hpp"
#include "host/linux/install_probe.hpp"

namespace gridlark::host {
namespace {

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

// ---- installing ----

std::string errnoText(const std::string& what, int error) {
    return what + ": " + std::generic_category().message(error);
}

std::optional<std::string> writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return errnoText("the new version could not be written", errno);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return errnoText("the new version could not be written", errno);
    if (::fchmod(fd, 0755) != 0) return errnoText("the new version could not be marked", errno);
    return std::nullopt;
}

// The temporary file sits in the target's folder so that the rename stays on one file system.
std::string temporaryTemplate(const std::string& target) {
    const std::filesystem::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + ".update-XXXXXX")).string();
}

// In the forked child (only async-signal-safe calls): a new session, then a grandchild that
// runs the program, so that it is nobody's child once this one has ended.
// With `envp`, the program gets that environment and keeps `keepFd` open; the grandchild's
// process id goes to `pidFd` when there is one.
[[noreturn]] void forkAndExec(char* argv[], int reportFd, char* envp[] = nullptr,
                              int keepFd = -1, int pidFd = -1) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);  // keep our descriptors out of it
        if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
        if (envp != nullptr)
            ::execve(argv[0], argv, envp);
        else
            ::execv(argv[0], argv);
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(reportFd, &error, sizeof error);
        ::_exit(127);
    }
    if (pidFd >= 0 && grandchild > 0) {
        [[maybe_unused]] const ssize_t n = ::write(pidFd, &grandchild, sizeof grandchild);
    }
    ::_exit(0);
}

}  // namespace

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

std::optional<std::string> ReplaceInPlace::runningProgram(std::string& path) {
    std::error_code error;
    path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) return "the running program could not be found: " + error.message();
    return std::nullopt;
}

std::optional<std::string> ReplaceInPlace::install(const std::string& program,
                                                   const std::string& artifact,
                                                   const StartProgram& start) {
    std::string model;
    if (auto problem = runningProgramStart(model)) return problem;
    if (auto problem = checkRunnable(artifact, model)) return problem;
    if (auto problem = replaceExecutable(program, artifact)) return problem;
    // The previous program stays beside the new one until the new one has started: shown its
    // window with the page loaded, which is when it reports back.
    std::optional<std::string> started =
        start ? start(program) : startConfirmed(program, startDeadlineMs_);
    if (!started) {
        dropPrevious(program);
        return std::nullopt;
    }
    if (auto undone = restorePrevious(program)) *started += "; " + *undone;
    return started;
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

std::string previousPath(const std::string& target) {
    const std::filesystem::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + ".previous")).string();
}

std::optional<std::string> replaceExecutable(const std::string& target, const std::string& bytes) {
    std::string temp = temporaryTemplate(target);
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errnoText("the new version could not be written", errno);
    std::optional<std::string> problem = writeAll(fd, bytes);
    if (::close(fd) != 0 && !problem) {
        problem = errnoText("the new version could not be written", errno);
    }
    // A second name for the running program, so that it can be put back should the new one
    // not start. One left over from an interrupted install goes first.
    const std::string previous = previousPath(target);
    ::unlink(previous.c_str());
    if (!problem && ::link(target.c_str(), previous.c_str()) != 0) {
        problem = errnoText("the previous version could not be kept", errno);
    }
    if (!problem && ::rename(temp.c_str(), target.c_str()) != 0) {
        problem = errnoText("the new version could not replace the program", errno);
        ::unlink(previous.c_str());
    }
    if (problem) ::unlink(temp.c_str());
    return problem;
}

std::optional<std::string> restorePrevious(const std::string& target) {
    if (::rename(previousPath(target).c_str(), target.c_str()) != 0) {
        return errnoText("the previous version could not be put back", errno);
    }
    return std::nullopt;
}

void dropPrevious(const std::string& target) { ::unlink(previousPath(target).c_str()); }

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

namespace {

// Reads what arrives on `fd` until it closes or `deadline` passes; true when the deadline
// passed first.
bool readUntil(int fd, std::chrono::steady_clock::time_point deadline, std::string& got) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[16];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got.append(buffer, static_cast<std::size_t>(n));
        if (got.size() >= 2) return false;
    }
}

}  // namespace

std::optional<std::string> startConfirmed(const std::string& path, int deadlineMs) {
    int report[2], pid[2], confirm[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errnoText("the new version could not start", errno);
    if (::pipe2(pid, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return errnoText("the new version could not start", error);
    }
    if (::pipe2(confirm, O_CLOEXEC) != 0) {
        const int error = errno;
        for (int fd : {report[0], report[1], pid[0], pid[1]}) ::close(fd);
        return errnoText("the new version could not start", error);
    }
    // Our environment, with the descriptor to report on.
    const std::string variable = std::string(kStartedFdVariable) + "=";
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::string_view(*entry).substr(0, variable.size()) != variable)
            environment.emplace_back(*entry);
    }
    environment.push_back(variable + std::to_string(confirm[1]));
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = path;
    char* argv[] = {program.data(), nullptr};

    const pid_t child = ::fork();
    if (child == 0) forkAndExec(argv, report[1], envp.data(), confirm[1], pid[1]);
    const int forkError = errno;
    ::close(report[1]);
    ::close(pid[1]);
    ::close(confirm[1]);
    auto closeRest = [&] {
        ::close(report[0]);
        ::close(pid[0]);
        ::close(confirm[0]);
    };
    if (child < 0) {
        closeRest();
        return errnoText("the new version could not start", forkError);
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_t started = 0;
    while (::read(pid[0], &started, sizeof started) < 0 && errno == EINTR) {
    }
    int execError = 0;
    ssize_t n = 0;
    while ((n = ::read(report[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
        closeRest();
        return errnoText("the new version could not start", execError);
    }
    std::string got;
    const bool late = readUntil(
        confirm[0], std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs), got);
    closeRest();
    if (got.substr(0, 2) == "ok") return std::nullopt;
    if (late) {
        // Hung, or too slow to be told from hung: it goes, and the previous program stays.
        if (started > 0) ::kill(started, SIGKILL);
        return "the new version could not start: it did not open its window within " +
               std::to_string(deadlineMs / 1000) + " s";
    }
    return std::string("the new version could not start: it ended at once");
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
