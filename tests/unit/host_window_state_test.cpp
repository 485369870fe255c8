// What the window remembers between starts: the file's text read with fallbacks field by
// field, written back, and a remembered position dropped when no screen shows it any more.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "host/window_state.hpp"

namespace gridlark::host {
namespace {

const WindowState kDefaults{};  // 1100 x 800, no position, not maximized

WindowState at(int w, int h, std::optional<int> x, std::optional<int> y, bool max = false,
                bool full = false) {
    return WindowState{w, h, x, y, max, full};
}

TEST(WindowState, ReadsEachFieldWithItsOwnFallback) {
    struct Case {
        const char* text;
        WindowState expected;
    };
    const Case cases[] = {
        {R"({"width":900,"height":700,"x":40,"y":60,"maximized":true})", at(900, 700, 40, 60, true)},
        {R"({"width":900,"height":700})", at(900, 700, {}, {})},
        // A position needs both coordinates.
        {R"({"width":900,"height":700,"x":40})", at(900, 700, {}, {})},
        // Negative coordinates are a monitor left of or above the primary one.
        {R"({"x":-1500,"y":-20})", at(1100, 800, -1500, -20)},
        // Out of range, wrong types and fractions keep the defaults.
        {R"({"width":10,"height":999999,"x":"4","y":5,"maximized":1})", at(1100, 800, {}, {})},
        {R"({"width":900.5,"height":-700})", kDefaults},
        {R"({"x":99999999999,"y":0})", kDefaults},
        {"", kDefaults},
        {"not json", kDefaults},
        {"[1,2]", kDefaults},
        {R"({"width":{"width":{"width":{"width":{}}}}})", kDefaults},
        // Full screen is read beside the rest; a file written before it existed opens
        // windowed, and a damaged value is dropped alone.
        {R"({"width":900,"height":700,"maximized":false,"fullscreen":true})",
         at(900, 700, {}, {}, false, true)},
        {R"({"width":900,"height":700,"maximized":true})", at(900, 700, {}, {}, true, false)},
        {R"({"width":900,"height":700,"fullscreen":"yes"})", at(900, 700, {}, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseWindowState(c.text, kDefaults), c.expected);
    }
}

TEST(WindowState, WrittenTextReadsBackTheSame) {
    for (const WindowState& s : {at(900, 700, 40, 60, true), at(1280, 720, {}, {}),
                                 at(360, 520, -1900, 12), at(800, 600, 5, 5, false, true)}) {
        EXPECT_EQ(parseWindowState(windowStateText(s), kDefaults), s);
    }
}

TEST(WindowState, APositionNoScreenShowsIsDropped) {
    const std::vector<ScreenArea> one{{0, 0, 1920, 1080}};
    const std::vector<ScreenArea> two{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        const char* what;
        WindowState stored;
        std::vector<ScreenArea> screens;
        WindowState expected;
    };
    const Case cases[] = {
        {"on the screen", at(1100, 800, 100, 50), one, at(1100, 800, 100, 50)},
        {"on the second screen", at(1100, 800, 2000, 100), two, at(1100, 800, 2000, 100)},
        {"the second screen unplugged", at(1100, 800, 2000, 100), one, at(1100, 800, {}, {})},
        {"only a sliver of its top on screen", at(1100, 800, 1850, 100), one,
         at(1100, 800, {}, {})},
        {"its top above every screen", at(1100, 800, 100, -600), one, at(1100, 800, {}, {})},
        {"partly off, its top still reachable", at(1100, 800, 1500, 700), one,
         at(1100, 800, 1500, 700)},
        {"larger than every screen", at(3000, 2000, 0, 0), one, at(1920, 1080, 0, 0)},
        {"no screens known", at(1100, 800, 5000, 5000), {}, at(1100, 800, 5000, 5000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fitToScreens(c.stored, c.screens), c.expected);
    }
}

TEST(WindowState, FileIsWrittenWholeAndReadBack) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("gridlark-window-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = windowStatePath(dir.string());
    EXPECT_EQ(loadWindowState(path, kDefaults), kDefaults) << "no file yet";
    ASSERT_TRUE(saveWindowState(path, at(1000, 640, 30, 40, true)));
    EXPECT_EQ(loadWindowState(path, kDefaults), at(1000, 640, 30, 40, true));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    {
        std::ofstream damaged(path, std::ios::trunc);
        damaged << "{\"width\":1000,";  // cut off while written by an older program
    }
    EXPECT_EQ(loadWindowState(path, kDefaults), kDefaults);
    EXPECT_FALSE(saveWindowState((dir / "missing" / "window.json").string(), kDefaults));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace gridlark::host
