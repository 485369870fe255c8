/*
 * Decides on Windows paths purely as text, without looking anything up on disk. insideFolder
 * compares normalized copies of both paths, and installedForAllUsers applies it to each shared
 * folder until one matches. installerCommandLine keeps the paths as they were given and only
 * refuses those that do not fit its quoting.
 */
#include "host/windows/install_rules.hpp"

#include <cctype>

namespace gridlark::host {
namespace {

bool separator(char c) { return c == '\\' || c == '/'; }

// Lower case ASCII letters and one kind of separator, no trailing separator.
std::string normalized(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        out += separator(c) ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    while (out.size() > 1 && out.back() == '\\') out.pop_back();
    return out;
}

// The cast keeps bytes from 0x80 up out of the control range where char is signed, so UTF-8 names
// pass.
bool writable(std::string_view path) {
    if (path.empty()) return false;
    for (const char c : path) {
        if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// "C:\..." or "\\server\share\...".
bool absolute(std::string_view path) {
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        separator(path[2])) {
        return true;
    }
    return path.size() > 2 && separator(path[0]) && separator(path[1]);
}

}  // namespace

bool insideFolder(std::string_view path, std::string_view folder) {
    if (folder.empty()) return false;
    const std::string p = normalized(path);
    const std::string f = normalized(folder);
    // The size test keeps the index in range and means a folder is not inside itself. The
    // separator test stops a match in the middle of a name: "C:\Windows" has 10 characters, and in
    // "C:\Windows.old\x" the character at index 10 is a dot.
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '\\';
}

bool installedForAllUsers(std::string_view program, const std::vector<std::string>& sharedFolders) {
    for (const std::string& folder : sharedFolders) {
        if (insideFolder(program, folder)) return true;
    }
    return false;
}

std::string folderOf(std::string_view path) {
    const std::size_t at = path.find_last_of("\\/");
    if (at == std::string_view::npos) return {};
    // The separator is dropped too, so "C:\a.exe" gives "C:", which installerCommandLine refuses
    // as not absolute.
    return std::string(path.substr(0, at));
}

std::optional<std::string> installerCommandLine(std::string_view installer,
                                                std::string_view installFolder) {
    if (!writable(installer) || !writable(installFolder) || !absolute(installFolder)) {
        return std::nullopt;
    }
    return "\"" + std::string(installer) + "\" /P /UPDATE /D=" + std::string(installFolder);
}

}  // namespace gridlark::host
