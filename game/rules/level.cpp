// Adventure levels: parameters from the index, the prefilled starting board
// from the level's own generator, and stars by move count.

#include "game/rules/level.hpp"

#include <cmath>

#include "game/rules/game.hpp"

namespace gridlark {

// Over levels 0 to 59, t runs from 0 to 1 and drives everything except seed and sym. Level 0 gets
// fill 0.06, 2 gems, par 14 and help 0.6; level 59 gets about 0.36, 11, 30 and 0.2. Every third
// level (2, 5, 8...) is not mirrored.
LevelDef levelDef(int level) {
    const double t = level / 59.0;
    LevelDef def;
    def.seed = 1000 + level * 7919;
    def.fill = 0.06 + t * 0.3;
    def.gems = 2 + static_cast<int>(std::floor(t * 9));
    def.sym = level % 3 != 2;
    def.par = 14 + static_cast<int>(std::floor(t * 16));
    def.help = 0.6 - t * 0.4;
    return def;
}

namespace {
constexpr int kPrefillAttempts = 200;
constexpr int kPrefillDraws = 1000;
}  // namespace

void Game::prefill(const LevelDef& def) {
    // Created once, outside the attempt loop, so a rejected board is followed by fresh draws while
    // the whole series still repeats from the seed.
    Rng g(static_cast<std::int64_t>(def.seed));
    // Rounded to the nearest cell: level 0 gives 3.84, so 4 cells.
    const int target = static_cast<int>(std::floor(def.fill * 8 * 8 + 0.5));
    for (int attempt = 0; attempt < kPrefillAttempts; ++attempt) {
        cells.fill(Cell{});
        int count = 0;
        for (int i = 0; i < kPrefillDraws && count < target; ++i) {
            const int x = static_cast<int>(g.index(8));
            const int y = static_cast<int>(g.index(8));
            const int color = 1 + static_cast<int>(g.index(8));
            // On 8 columns x and 7 - x always differ, so a pair can take count one past target.
            for (int cx : {x, def.sym ? 7 - x : -1}) {
                if (cx < 0) continue;
                Cell& cell = at(cx, y);
                if (cell.c == 0) {
                    cell.c = color;
                    ++count;
                }
            }
        }
        if (fullLineBits(occupancy()).count() > 0) continue;

        std::vector<int> free;
        for (int i = 0; i < kCells; ++i)
            if (cells[i].c != 0) free.push_back(i);
        if (static_cast<int>(free.size()) < def.gems) continue;

        for (int k = 0; k < def.gems; ++k) {
            // Erasing each chosen position keeps two gems off one cell.
            const auto pos = g.index(static_cast<std::uint32_t>(free.size()));
            cells[free[pos]].gem = true;
            free.erase(free.begin() + pos);
        }
        gemsLeft = gemsTotal = def.gems;
        return;
    }
}

}  // namespace gridlark
