/*
 * Carries a downloaded update from bytes in memory to a running installer, and clears up after it
 * on a later start. RunInstaller::install checks the artifact, has writeInstaller put it into a
 * fresh folder, and starts it with a command line built from the running program's own folder.
 * Functions that return an optional string here give the reason for a failure, and nothing on
 * success. writeInstaller and removeFinishedUpdateInstallers share the folder prefix and the
 * installer's file name, so a change to the naming has to reach updateFolderName as well.
 * defaultUpdaterConfig ties these pieces together for the updater.
 */
#include "host/windows/installer_update.hpp"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/build_info.hpp"
#include "host/windows/install_rules.hpp"
#include "host/windows/pe_check.hpp"
#include "host/windows/wide.hpp"
#include "host/windows/winhttp_fetcher.hpp"

namespace gridlark::host {
namespace {

constexpr const char* kInstallerName = "gridlark-update-setup.exe";
constexpr std::wstring_view kFolderPrefix = L"gridlark-update-";

// The folder as UTF-8, or empty when the lookup fails. The buffer is released in both cases;
// CoTaskMemFree accepts null.
std::string knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::string out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) out = toUtf8(path);
    ::CoTaskMemFree(path);
    return out;
}

std::string temporaryFolder() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD size = ::GetTempPathW(MAX_PATH + 1, buffer);
    return size > 0 ? toUtf8(std::wstring_view(buffer, size)) : std::string();
}

// "gridlark-update-<process>-<tick>-<attempt>", as writeInstaller names its folders.
bool updateFolderName(std::wstring_view name) {
    if (!name.starts_with(kFolderPrefix)) return false;
    name.remove_prefix(kFolderPrefix.size());
    int numbers = 0;
    bool digits = false;
    for (const wchar_t c : name) {
        if (c >= L'0' && c <= L'9') {
            digits = true;
        } else if (c == L'-' && digits) {
            ++numbers;
            digits = false;
        } else {
            return false;
        }
    }
    // Exactly three numbers: two were closed by a dash and the third is still open at the end.
    // "812-90441-0" passes; "812-90441" has one dash too few, and "812-90441-" ends without a
    // digit.
    return digits && numbers == 2;
}

}  // namespace

RunInstaller::RunInstaller(std::string temporaryRoot) : temporaryRoot_(std::move(temporaryRoot)) {}

std::optional<std::string> RunInstaller::runningProgram(std::string& path) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (size == 0) return "the running program could not be found: " + systemMessage(::GetLastError());
        // A path that does not fit is cut and the buffer's full size is returned, so only a
        // smaller result is known to be whole. Otherwise the buffer doubles and the call is made
        // again.
        if (size < buffer.size()) {
            path = toUtf8(std::wstring_view(buffer.data(), size));
            return std::nullopt;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> RunInstaller::install(const std::string& program,
                                                 const std::string& artifact,
                                                 const StartProgram& start) {
    // Comes before anything is written, so a refused artifact leaves no folder behind.
    if (auto problem = checkWindowsProgram(artifact)) return problem;
    const std::string folder = folderOf(program);
    std::string installer;
    const std::string root = temporaryRoot_.empty() ? temporaryFolder() : temporaryRoot_;
    if (auto problem = writeInstaller(root, artifact, installer)) return problem;
    // A given start function receives just the installer's path; the command line with the target
    // folder is built only for startProcess.
    if (start) return start(installer);
    // Here an empty result is the failure, unlike the calls around it that return a problem.
    const std::optional<std::string> command = installerCommandLine(installer, folder);
    if (!command) return "the update cannot be installed into " + folder;
    return startProcess(*command);
}

std::optional<std::string> writeInstaller(const std::string& root, const std::string& bytes,
                                          std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path base = fs::path(toWide(root));
    fs::path folder;
    for (unsigned attempt = 0;; ++attempt) {
        folder =
            base / (std::wstring(kFolderPrefix) + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                    std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(attempt));
        // True only when this call made the folder, so an existing one is never reused. False
        // without an error means the name is taken, and the next attempt number is tried; a real
        // error ends the loop at once.
        if (fs::create_directory(folder, error)) break;
        if (error || attempt > 100) {
            return "the new version could not be written: " +
                   (error ? error.message() : std::string("no free folder name"));
        }
    }
    const fs::path file = folder / kInstallerName;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        // Checked after the flush, so a full disk is noticed here. The stream is closed before the
        // folder is removed because Windows does not delete a file that is still held open this
        // way.
        if (!out) {
            out.close();
            fs::remove_all(folder, error);
            return std::string("the new version could not be written");
        }
    }
    path = toUtf8(file.native());
    return std::nullopt;
}

void removeFinishedUpdateInstallers(const std::string& root) {
    namespace fs = std::filesystem;
    const std::string base = root.empty() ? temporaryFolder() : root;
    if (base.empty()) return;
    // Collected first and deleted afterwards, so the directory does not change while it is being
    // listed.
    std::vector<fs::path> folders;
    std::error_code error;
    fs::directory_iterator entries(fs::path(toWide(base)), error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::error_code ignored;
        // Both the name and the kind must match. symlink_status does not follow links, so a
        // symbolic link with a fitting name is left alone.
        if (updateFolderName(entries->path().filename().native()) &&
            entries->symlink_status(ignored).type() == fs::file_type::directory) {
            folders.push_back(entries->path());
        }
    }
    for (const fs::path& folder : folders) {
        // A running installer's file cannot be deleted; its folder then stays as it is.
        std::error_code failed;
        // A missing installer is not an error for remove, so a folder that is already empty goes
        // as well. The folder is removed without its contents, so one that holds any other file
        // stays.
        fs::remove(folder / kInstallerName, failed);
        if (!failed) fs::remove(folder, failed);  // only once it is empty
    }
}

std::optional<std::string> startProcess(const std::string& commandLine) {
    // CreateProcessW may write into the command line it is given, so it gets a buffer of its own.
    // With no application name passed, the program is taken from the quoted start of that line.
    std::wstring command = toWide(commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                          CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr, nullptr, &startup,
                          &process)) {
        return "the new version could not start: " + systemMessage(::GetLastError());
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return std::nullopt;
}

// A folder that could not be looked up is an empty string here, which insideFolder never matches.
std::vector<std::string> sharedProgramFolders() {
    return {knownFolder(FOLDERID_ProgramFiles), knownFolder(FOLDERID_ProgramFilesX86),
            knownFolder(FOLDERID_Windows)};
}

bool replaceableByUser(const std::string& path) {
    const std::wstring wide = toWide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return false;
    }
    // Rights on Windows are lists that only a real attempt answers reliably.
    const std::wstring probe =
        toWide(folderOf(path)) + L"\\.gridlark-write-check-" + std::to_wstring(::GetCurrentProcessId());
    // CREATE_NEW fails if the name exists, so no existing file is opened or lost, and the answer
    // is then false. The probe disappears when its handle is closed, which
    // FILE_FLAG_DELETE_ON_CLOSE takes care of.
    const HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

InstallProbe systemInstallProbe() {
    return {replaceableByUser, [](const std::string& path) {
                return installedForAllUsers(path, sharedProgramFolders());
            }};
}

// Leaves post for the caller: wWinMain sets it, to bring work back to the shell, before the
// configuration goes to Program.
UpdaterConfig defaultUpdaterConfig() {
    UpdaterConfig config;
    config.endpoints = {std::string(kServerUrl) + "/updates/gridlark/windows.json"};
    config.pubkey = builtInUpdateKey();
    config.currentVersion = std::string(kVersion);
    config.target = "windows";
    config.arch = "x86_64";
    config.bundleType = "nsis";
    config.fetcher = std::make_shared<WinHttpFetcher>();
    // _Exit runs no destructors or exit handlers and need not flush C streams, so they are flushed
    // first.
    config.exit = [](int code) {
        std::fflush(nullptr);
        std::_Exit(code);
    };
    config.installProbe = systemInstallProbe();
    config.installer = std::make_shared<RunInstaller>();
    return config;
}

}  // namespace gridlark::host
