// Stands in for a newer release in the install tests: a real program for this machine that
// notes that it ran (its own path, in "new-release-ran" beside it), reports that it started
// as a real release does once its window shows the page, and ends.
//
// Built in variants that stand in for releases that are signed but broken:
//   STAND_IN_CRASHES  dies of a segmentation fault at start (status 139)
//   STAND_IN_HANGS    notes that it ran, then never reports (a window that never comes)
// and, linked to a library that is nowhere to be found, one the system cannot even start.

#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#ifdef STAND_IN_NEEDS_LIBRARY
int goneLibraryValue();
#endif

int main() {
#ifdef STAND_IN_CRASHES
    std::raise(SIGSEGV);
#endif
#ifdef STAND_IN_NEEDS_LIBRARY
    if (goneLibraryValue() != 7) return 3;
#endif
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    const std::string path(self, static_cast<std::size_t>(n));
    const std::string folder = path.substr(0, path.rfind('/'));
    std::ofstream(folder + "/new-release-ran") << path << '\n';
#ifdef STAND_IN_HANGS
    ::sleep(60);
    return 0;
#endif
    if (const char* fd = std::getenv("GRIDLARK_STARTED_FD")) {
        [[maybe_unused]] const ssize_t written = ::write(std::atoi(fd), "ok", 2);
    }
    return 0;
}
