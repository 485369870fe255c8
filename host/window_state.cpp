/*
 * Turns the remembered window into JSON text and back, and keeps it in a file. loadWindowState
 * reads the bytes and hands them to parseWindowState, which starts from the defaults and
 * overwrites only the fields that pass their checks; saveWindowState writes what windowStateText
 * produces. fitToScreens works on a state alone and touches no file, so it can follow a load once
 * the screens are known. Width and height are handled separately throughout, while x and y are
 * kept or dropped as a pair.
 */
#include "host/window_state.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <iterator>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/json_depth.hpp"

namespace gridlark::host {
namespace {

using Json = nlohmann::json;

// How much of the window's top strip must be on a screen for the position to be kept.
constexpr int kVisibleStripWidth = 120;
constexpr int kVisibleStripHeight = 40;
// Coordinates beyond this are damage, not a desk.
constexpr int kMaxCoordinate = 1 << 20;

// An integer within [lo, hi], or nothing; 1100.0 is a floating-point number to the parser and is
// refused. The check is made on the 64-bit value before it is narrowed, so 4294968396 is out of
// range instead of wrapping to 1100. The parser stores non-negative integers as unsigned, hence
// the two branches. hi must not be negative, since the unsigned comparison would turn it into a
// huge bound.
std::optional<int> intIn(const Json& doc, const char* key, int lo, int hi) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(hi) || (lo > 0 && v < static_cast<std::uint64_t>(lo)))
            return std::nullopt;
        return static_cast<int>(v);
    }
    const auto v = it->get<std::int64_t>();
    if (v < lo || v > hi) return std::nullopt;
    return static_cast<int>(v);
}

// A UTF-8 path as the system's own: on Windows the wide path, so a folder named in any
// language opens (a narrow path there goes through the ANSI code page).
std::filesystem::path systemPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Length shared by [a0, a1) and [b0, b1), zero when they only touch or lie apart: 0 to 1100
// against 1000 to 2920 gives 100.
int overlap(int a0, int a1, int b0, int b1) { return std::max(0, std::min(a1, b1) - std::max(a0, b0)); }

}  // namespace

std::string windowStatePath(const std::string& dataDirectory) {
    return dataDirectory + "/window.json";
}

WindowState parseWindowState(std::string_view text, const WindowState& defaults,
                             const WindowLimits& limits) {
    WindowState out = defaults;
    const Json doc = parseJsonLimited<Json>(text, 4);
    if (doc.is_discarded() || !doc.is_object()) return out;
    if (auto w = intIn(doc, "width", limits.minWidth, limits.maxWidth)) out.width = *w;
    if (auto h = intIn(doc, "height", limits.minHeight, limits.maxHeight)) out.height = *h;
    const auto x = intIn(doc, "x", -kMaxCoordinate, kMaxCoordinate);
    const auto y = intIn(doc, "y", -kMaxCoordinate, kMaxCoordinate);
    if (x && y) {
        out.x = x;
        out.y = y;
    } else {
        // Also clears a position that came with the defaults, so a single usable coordinate is
        // never paired with one from elsewhere.
        out.x.reset();
        out.y.reset();
    }
    for (auto [key, field] : {std::pair{"maximized", &out.maximized},
                              std::pair{"fullscreen", &out.fullscreen}}) {
        if (const auto it = doc.find(key); it != doc.end() && it->is_boolean())
            *field = it->get<bool>();
    }
    return out;
}

std::string windowStateText(const WindowState& state) {
    Json doc = Json::object();
    doc["width"] = state.width;
    doc["height"] = state.height;
    if (state.x && state.y) {
        doc["x"] = *state.x;
        doc["y"] = *state.y;
    }
    doc["maximized"] = state.maximized;
    doc["fullscreen"] = state.fullscreen;
    return doc.dump() + "\n";
}

WindowState fitToScreens(WindowState state, const std::vector<ScreenArea>& screens,
                         const WindowLimits& limits) {
    if (screens.empty()) return state;
    int maxW = 0, maxH = 0;
    for (const ScreenArea& s : screens) {
        maxW = std::max(maxW, s.width);
        maxH = std::max(maxH, s.height);
    }
    // The minimum is applied last and wins over a small screen: with a widest screen of 320 and a
    // minimum of 360 the width becomes 360. The widest and the tallest screen may be two different
    // ones.
    if (maxW > 0) state.width = std::max(limits.minWidth, std::min(state.width, maxW));
    if (maxH > 0) state.height = std::max(limits.minHeight, std::min(state.height, maxH));
    if (state.x && state.y) {
        // The strip the player drags the window by: its top, across its width.
        const int x0 = *state.x, x1 = *state.x + state.width;
        const int y0 = *state.y, y1 = *state.y + std::min(state.height, kVisibleStripHeight);
        // One screen must show enough of the strip by itself; parts on two screens are not added
        // up. On a screen from 0 to 1920, a window 1100 wide at x = 1800 shows 120 and stays, at
        // 1801 it shows 119 and loses its position. A window smaller than the strip has to show
        // its whole width or height.
        const bool reachable = std::any_of(screens.begin(), screens.end(), [&](const ScreenArea& s) {
            return overlap(x0, x1, s.x, s.x + s.width) >= std::min(kVisibleStripWidth, state.width) &&
                   overlap(y0, y1, s.y, s.y + s.height) >= std::min(kVisibleStripHeight, y1 - y0);
        });
        if (!reachable) {
            state.x.reset();
            state.y.reset();
        }
    }
    return state;
}

WindowState loadWindowState(const std::string& path, const WindowState& defaults,
                            const WindowLimits& limits) {
    std::ifstream in(systemPath(path), std::ios::binary);
    if (!in) return defaults;
    // The file is a few dozen bytes; anything far larger is not ours.
    std::string text;
    text.resize(64 * 1024);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // End of file is reported only when the read wanted more bytes than there were, so a file that
    // fills the 64 KiB buffer, even exactly, gives the defaults.
    if (!in.eof()) return defaults;
    return parseWindowState(text, defaults, limits);
}

bool saveWindowState(const std::string& path, const WindowState& state) {
    const std::filesystem::path target = systemPath(path);
    // Beside the target, so the rename stays within one folder.
    const std::filesystem::path temporary = systemPath(path + ".tmp");
    std::error_code ignored;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << windowStateText(state);
        // Pushes buffered bytes out so that a failed write shows in the check below. The block
        // then closes the file before it is renamed.
        out.flush();
        if (!out) {
            out.close();
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    // Replaces the file there is (std::rename does not on Windows).
    std::error_code failed;
    std::filesystem::rename(temporary, target, failed);
    if (failed) {
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

}  // namespace gridlark::host
