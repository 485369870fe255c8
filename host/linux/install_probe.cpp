#include "host/linux/install_probe.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

extern char** environ;

namespace gridlark::host {
namespace {

constexpr const char* kDpkgQuery = "/usr/bin/dpkg-query";

// dpkg-query -S reads its argument as a shell pattern: a backslash makes each wildcard
// character stand for itself.
std::string literalPattern(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Runs `argv` with its output thrown away; true when it exits with status 0.
bool runsSuccessfully(char* const argv[]) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // none of our descriptors
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

InstallProbe systemInstallProbe() { return {replaceableByUser, ownedByDpkg}; }

bool replaceableByUser(const std::string& path) {
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
    if (file.st_uid != ::geteuid()) return false;
    // A program file its owner has made read-only is not to be replaced (the folder's rights
    // alone would allow it, and root's even without the owner's write bit).
    if ((file.st_mode & S_IWUSR) == 0) return false;
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool ownedByDpkg(const std::string& path) {
    if (path.empty() || ::access(kDpkgQuery, X_OK) != 0) return false;
    std::string program = kDpkgQuery;
    std::string search = "-S";
    std::string end = "--";
    std::string pattern = literalPattern(path);
    char* const argv[] = {program.data(), search.data(), end.data(), pattern.data(), nullptr};
    return runsSuccessfully(argv);
}

}  // namespace gridlark::host
