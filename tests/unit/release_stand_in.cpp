// Stands in for a newer release in the install tests: a real program for this machine that
// starts as a release of gridlark does (it settles what an update left beside it, and runs the
// previous version instead when it put that one back), notes that it ran (a line "<its own
// path> <process id>" appended to "new-release-ran" beside it), reports that it started as a
// real release does once its window shows the page, and ends cleanly, which counts towards
// its proof.
//
// Built in variants that stand in for releases that are signed but broken:
//   STAND_IN_CRASHES  dies of a segmentation fault at start (status 139)
//   STAND_IN_HANGS    notes that it ran, then never reports (a window that never comes)
// and, linked to a library that is nowhere to be found, one the system cannot even start.
//
// Other behaviours are chosen by the release itself: a file that ends in the line
// "#stand-in:<role>" (appended to a copy of this program before it is signed) plays
//   crashes-later  reports, then dies a second later (status 134), at every start
//   lies           reports something other than "ok" and goes on running
//   silent         closes its report without a word and goes on running
//   hangs          as STAND_IN_HANGS

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/linux/self_replace.hpp"

#ifdef STAND_IN_NEEDS_LIBRARY
int goneLibraryValue();
#endif

namespace {

// The role written at the end of the program's own file, or "".
std::string roleOf(const std::string& self) {
    std::ifstream in(self, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    const std::streamoff tail = std::min<std::streamoff>(size, 64);
    std::string end(static_cast<std::size_t>(tail), '\0');
    in.seekg(size - tail);
    if (!in.read(end.data(), tail)) return "";
    const std::string marker = "#stand-in:";
    const std::size_t at = end.rfind(marker);
    if (at == std::string::npos) return "";
    std::string role = end.substr(at + marker.size());
    while (!role.empty() && (role.back() == '\n' || role.back() == '\r')) role.pop_back();
    return role;
}

// The report's descriptor, when an install started this program.
int reportDescriptor() {
    const char* fd = std::getenv(gridlark::host::kStartedFdVariable);
    return fd != nullptr ? std::atoi(fd) : -1;
}

}  // namespace

int main() {
#ifdef STAND_IN_CRASHES
    std::raise(SIGSEGV);
#endif
#ifdef STAND_IN_NEEDS_LIBRARY
    if (goneLibraryValue() != 7) return 3;
#endif
    using namespace gridlark::host;
    keepStartReportPrivate();
    const std::string self = runningProgramPath();
    if (self.empty()) return 1;
    if (settleUpdateAtStart(self) == StartOutcome::restart) {
        restartAs(self);
        return 1;
    }
    const std::string folder = self.substr(0, self.rfind('/'));
    std::ofstream(folder + "/new-release-ran", std::ios::app) << self << ' ' << ::getpid() << '\n';
#ifdef STAND_IN_HANGS
    constexpr bool kAlwaysHangs = true;
#else
    constexpr bool kAlwaysHangs = false;
#endif
    const std::string role = kAlwaysHangs ? std::string("hangs") : roleOf(self);
    if (role == "hangs") {
        ::sleep(60);
        return 0;
    }
    if (role == "lies" || role == "silent") {
        const int fd = reportDescriptor();
        if (role == "lies" && fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, "no", 2);
        }
        if (fd >= 0) ::close(fd);
        ::sleep(60);
        return 0;
    }
    reportStarted();
    if (role == "crashes-later") {
        ::sleep(1);
        std::abort();
    }
    settleUpdateAtExit(self, true, 0);
    return 0;
}
