#pragma once
// The block colour table, indexed by a cell's or piece's colour index (1..8;
// 0 is empty). It is shared by the renderer and the looks, which rewrite
// entries 1..8 when a block-colour look is equipped.

#include <array>
#include <string>
#include <string_view>

namespace gridlark {

inline constexpr std::array<std::string_view, 9> DEFAULT_BLOCK_COLORS{
    "", "#ff6b6b", "#ffa94d", "#ffd43b", "#69db7c", "#38d9a9", "#4dabf7", "#9775fa", "#f783ac"};

inline constexpr std::string_view GEM_COLOR = "#7fe3ff";

struct BlockColors {
    std::array<std::string, 9> colors;
    BlockColors() {
        for (std::size_t i = 0; i < colors.size(); ++i) colors[i] = std::string(DEFAULT_BLOCK_COLORS[i]);
    }
    const std::string& operator[](std::size_t i) const { return colors[i]; }
    std::string& operator[](std::size_t i) { return colors[i]; }
};

}  // namespace gridlark
