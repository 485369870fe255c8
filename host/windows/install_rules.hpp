#pragma once
// The Windows install decisions that need no system call: which folders are installs for all
// users, and the installer's command line for an update. Plain string work, tested under Wine
// with the rest of the back end.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridlark::host {

// Whether `path` lies inside `folder` (a Windows path): letter case, "/" against "\" and a
// trailing separator do not matter; "C:\Program Files2\x" is not inside "C:\Program Files".
bool insideFolder(std::string_view path, std::string_view folder);

// Whether `program` is installed for all users: inside one of `sharedFolders` (Program Files,
// Program Files (x86), the Windows folder). Empty folders are skipped.
bool installedForAllUsers(std::string_view program, const std::vector<std::string>& sharedFolders);

// The folder of a Windows path ("C:\a\b.exe" gives "C:\a"); empty when there is none.
std::string folderOf(std::string_view path);

// The command line that runs the downloaded installer for an update: the installer quoted,
// "/P" (passive: progress only, no questions, starts gridlark when done), "/UPDATE" and, last
// as NSIS requires, "/D=<folder>" unquoted, so the update goes where this copy is. Nothing when
// a path cannot be written there (empty, a quote, a control character, or a folder that is
// not absolute).
std::optional<std::string> installerCommandLine(std::string_view installer,
                                                std::string_view installFolder);

}  // namespace gridlark::host
