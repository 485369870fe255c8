#pragma once
// What the window remembers between starts: its size, its position and whether it was
// maximized or full screen, kept as a small JSON file beside the web view's data. Reading never
// fails: a missing or damaged file, or a damaged field, falls back to the program's defaults
// field by field, and a position that no screen shows any more (a monitor unplugged, a smaller desk) is
// dropped so the window opens centred instead of out of reach.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridlark::host {

struct WindowState {
    int width = 1100;
    int height = 800;
    std::optional<int> x;  // the window's top-left corner; none: let the system place it
    std::optional<int> y;
    bool maximized = false;
    bool fullscreen = false;
    bool operator==(const WindowState&) const = default;
};

// A screen's area in desktop coordinates.
struct ScreenArea {
    int x = 0, y = 0, width = 0, height = 0;
};

// The limits a remembered size is held to.
struct WindowLimits {
    int minWidth = 360, minHeight = 520;
    int maxWidth = 16384, maxHeight = 16384;
};

// The file's path for the web view's data folder.
std::string windowStatePath(const std::string& dataDirectory);

// The state a file's text describes, over `defaults`: each field that is missing, of another
// type or out of range keeps its default; the position is kept only when both coordinates are
// usable. Text that is not a JSON object gives `defaults`.
WindowState parseWindowState(std::string_view text, const WindowState& defaults,
                             const WindowLimits& limits = {});

// The file's text for a state (the position only when it has one).
std::string windowStateText(const WindowState& state);

// The state to open with on these screens: the size held to the largest screen, and the
// position dropped when too little of the window's top (where it is dragged from) would be on
// any screen. With no screens known, the state as it is.
WindowState fitToScreens(WindowState state, const std::vector<ScreenArea>& screens,
                         const WindowLimits& limits = {});

// The file read and parsed (defaults when there is none or it cannot be read).
WindowState loadWindowState(const std::string& path, const WindowState& defaults,
                            const WindowLimits& limits = {});
// Writes the file through a temporary file and a rename, so a crash never leaves half a file.
// False when it could not be written.
bool saveWindowState(const std::string& path, const WindowState& state);

}  // namespace gridlark::host
