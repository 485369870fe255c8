// The window's state file on Windows: kept in a folder whose name is not ASCII (a player's
// profile folder can be named in any language), and written again over the one there is.
#include "host/window_state.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "host/windows/wide.hpp"

namespace gridlark::host {
namespace {

// Gives each test a real folder with accented and Chinese letters in its name, and the UTF-8 path
// of a state file in it.
class WindowsWindowState : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
        // The temporary path already ends in a backslash. The escapes keep the name independent of
        // the source file's encoding, and the process id keeps parallel runs apart.
        folder_ = std::wstring(temp) + L"gridlark-\u00e9t\u00e9-\u6e38\u620f-" +
                  std::to_wstring(::GetCurrentProcessId());
        // A folder left by an earlier run with the same process id is accepted.
        ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr) ||
                    ::GetLastError() == ERROR_ALREADY_EXISTS);
        path_ = windowStatePath(toUtf8(folder_));
    }
    void TearDown() override {
        ::DeleteFileW(toWide(path_).c_str());
        ::DeleteFileW(toWide(path_ + ".tmp").c_str());
        ::RemoveDirectoryW(folder_.c_str());
    }

    std::wstring folder_;
    std::string path_;
};

TEST_F(WindowsWindowState, KeptInAFolderNamedInAnyLanguageAndWrittenAgainOverTheLast) {
    WindowState first;
    first.width = 900;
    first.height = 700;
    first.x = 40;
    // Negative on purpose: a window can lie partly above the screen's origin.
    first.y = -8;
    ASSERT_TRUE(saveWindowState(path_, first));
    EXPECT_NE(::GetFileAttributesW(toWide(path_).c_str()), INVALID_FILE_ATTRIBUTES)
        << "the file is where the wide path says";

    WindowState second = first;
    second.fullscreen = true;
    second.maximized = true;
    second.width = 1280;
    ASSERT_TRUE(saveWindowState(path_, second)) << "the second save replaces the first file";
    // The fallback is a plain WindowState, so a load that failed would return something other than
    // second.
    EXPECT_EQ(loadWindowState(path_, WindowState{}), second);
    EXPECT_EQ(::GetFileAttributesW(toWide(path_ + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES)
        << "no temporary file is left";
}

// Saving reports false, and loading hands back the caller's defaults; the width of 1000 shows that
// they are the ones passed in.
TEST_F(WindowsWindowState, AFolderThatIsNotThereIsNoFailureToStart) {
    const std::string missing = windowStatePath(toUtf8(folder_ + L"\\not-there"));
    EXPECT_FALSE(saveWindowState(missing, WindowState{}));
    WindowState defaults;
    defaults.width = 1000;
    EXPECT_EQ(loadWindowState(missing, defaults), defaults);
}

}  // namespace
}  // namespace gridlark::host
