#pragma once
// The board's colours in force: the chosen theme, replaced by an equipped
// board look's palette, and the block colour table, replaced by an equipped
// block-colour look. Also the colour arithmetic the looks are derived with.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/board/block_colors.hpp"
#include "game/board/board_view.hpp"
#include "game/flow/save_data.hpp"
#include "meta/look.hpp"

namespace gridlark {

struct Hsl {
    double h = 0;  // degrees, [0, 360)
    double s = 0;  // [0, 1]
    double l = 0;  // [0, 1]
};

// Hue, saturation and lightness of "#rrggbb"; black for any other text.
Hsl hexToHsl(std::string_view color);
// "#rrggbb" of a hue in degrees (any value; it wraps) and s, l in [0, 1].
std::string hslToHex(double hue, double s, double l);
// "rgb(r,g,b)" t of the way from a to b, channel by channel.
std::string mixColor(std::string_view a, std::string_view b, double t);
// n block colours around the hues of the palette's base (even indices) and
// accent (odd indices), never greyer than saturation 0.55.
std::vector<std::string> paletteBlockColors(const Palette& palette, int n);

class Looks {
public:
    Looks(SaveData& save, BoardView& view, BlockColors& colors);

    // Sets the view's theme from the save's choice and the board look, and
    // makes the view repaint its cached art.
    void applyTheme();
    // Installs (look given) or removes (null) the look of a host slot:
    // "board" or "blocks"; any slot re-applies the theme.
    void apply(std::string_view slot, const Item* look);

    const Item* boardLook() const { return boardLook_ ? &*boardLook_ : nullptr; }
    // The block colours as they were at boot, before any look.
    const std::array<std::string, 9>& defaultBlockColors() const { return defaults_; }

private:
    void applyBlockColors(const Item* look);

    SaveData& save_;
    BoardView& view_;
    BlockColors& colors_;
    const std::array<std::string, 9> defaults_;
    std::optional<Item> boardLook_;
};

}  // namespace gridlark
