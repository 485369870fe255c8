#pragma once
// The five board colour themes, opened by adventure stars.

#include <array>
#include <string>
#include <string_view>

namespace gridlark {

struct Theme {
    std::string id;
    std::string name;
    int stars = 0;                  // star total at which the theme opens
    std::array<std::string, 2> bg;  // background gradient: centre, outer
    std::string board;              // the board's frame plate
    std::string cell;               // an empty board cell
    bool operator==(const Theme&) const = default;
};

inline const std::array<Theme, 5> THEMES{{
    {"classic", "Classic", 0, {"#20305e", "#0e1430"}, "#141c3a", "#1f2a52"},
    {"mint", "Mint", 20, {"#1f5e57", "#0b2523"}, "#0f302c", "#174540"},
    {"sunset", "Sunset", 50, {"#7a3157", "#251020"}, "#2e1426", "#47203a"},
    {"wood", "Wood", 90, {"#6b4a2b", "#24170c"}, "#3a2715", "#4f3720"},
    {"night", "Starlight", 140, {"#141a3a", "#05060f"}, "#0b0e22", "#161b3a"},
}};

// The theme with this id, or null.
inline const Theme* findTheme(std::string_view id) {
    for (const Theme& t : THEMES)
        if (t.id == id) return &t;
    return nullptr;
}

}  // namespace gridlark
