#pragma once
// Adventure levels: 60 levels in 5 chapters of 12, each computed from its
// index. Nothing about a level is stored; its starting board comes from its
// own seed, so every play of a level starts from the same board.

#include <array>
#include <string_view>

namespace gridlark {

inline constexpr int kLevelCount = 60;
inline constexpr int kChapterSize = 12;
inline constexpr std::array<std::string_view, 5> CHAPTER_NAMES{
    "Sunny Fields", "Crystal Caves", "Coral Reef", "Sky Temple", "Starry Night"};

struct LevelDef {
    int seed = 0;       // seed of the prefill generator
    double fill = 0;    // share of the 64 cells filled before play
    int gems = 0;       // gems to place
    bool sym = false;   // prefill in mirrored pairs
    int par = 0;        // move count for three stars
    double help = 0;    // chance per deal of a gem-clearing piece
};

// The parameters of level 0..59.
LevelDef levelDef(int level);

}  // namespace gridlark
