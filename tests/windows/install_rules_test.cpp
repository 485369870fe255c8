// Which Windows copies may update themselves, and the installer's command line for an update.
#include "host/windows/install_rules.hpp"

#include <gtest/gtest.h>

namespace gridlark::host {
namespace {

// A match must end at a separator: "C:\Program Files2" shares all 16 characters of "C:\Program
// Files" and is still outside. A trailing backslash on the folder changes nothing, and an empty
// folder contains no path.
TEST(WindowsInstallRules, InsideFolderIgnoresCaseAndSeparatorsButNotPrefixes) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    };
    const Case cases[] = {
        {R"(C:\Program Files\gridlark\gridlark.exe)", R"(C:\Program Files)", true},
        {R"(c:\program files\gridlark\gridlark.exe)", R"(C:\Program Files\)", true},
        {"C:/Program Files/gridlark/gridlark.exe", R"(C:\Program Files)", true},
        {R"(C:\Program Files2\gridlark.exe)", R"(C:\Program Files)", false},
        {R"(C:\Program Files)", R"(C:\Program Files)", false},  // the folder itself
        {R"(C:\Users\p\AppData\Local\Programs\gridlark\gridlark.exe)", R"(C:\Program Files)", false},
        {R"(D:\Program Files\gridlark.exe)", R"(C:\Program Files)", false},
        {R"(C:\Program Files\gridlark.exe)", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(insideFolder(c.path, c.folder), c.inside) << c.path;
}

TEST(WindowsInstallRules, OnlyCopiesOutsideTheSharedFoldersAreTheUsers) {
    // The empty entry must match nothing. If it matched every path, the copy under C:\Users below
    // would count as shared.
    const std::vector<std::string> shared = {R"(C:\Program Files)", R"(C:\Program Files (x86))",
                                             "", R"(C:\Windows)"};
    EXPECT_TRUE(installedForAllUsers(R"(C:\Program Files\gridlark\gridlark.exe)", shared));
    EXPECT_TRUE(installedForAllUsers(R"(C:\Program Files (x86)\gridlark\gridlark.exe)", shared));
    EXPECT_TRUE(installedForAllUsers(R"(C:\Windows\gridlark.exe)", shared));
    EXPECT_FALSE(installedForAllUsers(
        R"(C:\Users\p\AppData\Local\Programs\gridlark\gridlark.exe)", shared));
    EXPECT_FALSE(installedForAllUsers(R"(C:\Games\gridlark.exe)", {}));
}

// Cuts at the last separator of either kind and drops it, leaving the others as written. A bare
// file name has no separator and gives an empty string.
TEST(WindowsInstallRules, FolderOf) {
    EXPECT_EQ(folderOf(R"(C:\a\b\gridlark.exe)"), R"(C:\a\b)");
    EXPECT_EQ(folderOf("C:/a/gridlark.exe"), "C:/a");
    EXPECT_EQ(folderOf("gridlark.exe"), "");
}

// The folder may contain spaces, as in "Ann Lee", and has no quotes to mark its end, so a switch
// placed after it could not be told from the path. The installer path comes first and is quoted,
// which keeps "u 1" in one piece.
TEST(WindowsInstallRules, InstallerCommandLinePutsTheFolderLastAndUnquoted) {
    EXPECT_EQ(installerCommandLine(R"(C:\Temp\u 1\gridlark-update-setup.exe)",
                                   R"(C:\Users\Ann Lee\AppData\Local\Programs\gridlark)"),
              R"("C:\Temp\u 1\gridlark-update-setup.exe" /P /UPDATE /D=C:\Users\Ann Lee\AppData\Local\Programs\gridlark)");
    // A network share counts as a full path although it has no drive letter.
    EXPECT_EQ(installerCommandLine(R"(C:\T\setup.exe)", R"(\\server\share\gridlark)"),
              R"("C:\T\setup.exe" /P /UPDATE /D=\\server\share\gridlark)");
    // What the installer's command line cannot carry, or a folder that is not one.
    struct Case {
        const char* installer;
        const char* folder;
    };
    // A quote in either part would upset the quoting, and in the folder it could turn the
    // remaining text into further switches such as /S. The last two rows are relative:
    // "C:gridlark" has a drive but no separator after it, so Windows resolves it against the
    // current folder of that drive.
    const Case refused[] = {
        {"", R"(C:\g)"},
        {R"(C:\T\setup.exe)", ""},
        {R"(C:\T\set"up.exe)", R"(C:\g)"},
        {R"(C:\T\setup.exe)", "C:\\g\" /S \"x"},
        {R"(C:\T\setup.exe)", "C:\\g\n/S"},
        {R"(C:\T\setup.exe)", "gridlark"},
        {R"(C:\T\setup.exe)", "C:gridlark"},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(installerCommandLine(c.installer, c.folder), std::nullopt) << c.folder;
    }
}

}  // namespace
}  // namespace gridlark::host
