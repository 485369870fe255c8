// Stands in for a newer release in the install tests: a real program for this machine that
// notes that it ran (its own path, in "new-release-ran" beside it) and ends.

#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

int main() {
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    const std::string path(self, static_cast<std::size_t>(n));
    const std::string folder = path.substr(0, path.rfind('/'));
    std::ofstream(folder + "/new-release-ran") << path << '\n';
    return 0;
}
