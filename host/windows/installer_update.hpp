#pragma once
// The Windows install of an update: the artifact is the signed installer. It is checked to be
// a PE32+ x86-64 program, written to a folder of its own under the user's temporary folder and
// started in passive mode, marked as an update, for the folder this copy lives in; the program
// then ends so the installer can replace it.

#include <optional>
#include <string>
#include <vector>

#include "host/install_location.hpp"
#include "host/updater.hpp"

namespace gridlark::host {

class RunInstaller final : public ReleaseInstaller {
public:
    // `temporaryRoot`: where the installer's folder goes; empty: the user's temporary folder.
    explicit RunInstaller(std::string temporaryRoot = {});
    // GetModuleFileNameW of the running program.
    std::optional<std::string> runningProgram(std::string& path) override;
    // checkWindowsProgram, writeInstaller, then `start` (when set) or startInstaller.
    std::optional<std::string> install(const std::string& program, const std::string& artifact,
                                       const StartProgram& start) override;

private:
    std::string temporaryRoot_;
};

// Writes the installer into a new folder under `root` as "gridlark-update-setup.exe"; its path,
// or the reason it failed (nothing is left then).
std::optional<std::string> writeInstaller(const std::string& root, const std::string& bytes,
                                          std::string& path);

// Removes the installers updates left behind (the folders writeInstaller makes under `root`;
// empty: the user's temporary folder), called once the new version has started. A folder whose
// installer cannot be deleted (it is still running) stays for the next start; nothing else
// under `root` is touched.
void removeFinishedUpdateInstallers(const std::string& root = {});

// Starts `commandLine` (installerCommandLine) as a process of its own; fails when it cannot be
// started.
std::optional<std::string> startProcess(const std::string& commandLine);

// The folders whose programs are installed for all users: Program Files (both), Windows.
std::vector<std::string> sharedProgramFolders();

// `path` is a file in a folder where this user may create files (a file is made and removed).
bool replaceableByUser(const std::string& path);

// replaceableByUser, and "packaged" for a copy installed for all users.
InstallProbe systemInstallProbe();

}  // namespace gridlark::host
