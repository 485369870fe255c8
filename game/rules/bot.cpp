// Move evaluator: each legal placement is rated on the board it would leave
// behind, using bit sets of the 64 cells so a whole tray is rated in a few
// microseconds.

#include "game/rules/bot.hpp"

#include <bit>

namespace gridlark {

namespace {

constexpr Bits kColA = kCol0;                // x == 0
constexpr Bits kColH = kCol0 << 7;           // x == 7
constexpr Bits kRowTop = kRow0;              // y == 0
constexpr Bits kRowBottom = kRow0 << 56;     // y == 7

struct Rating {
    int lines = 0;
    int gems = 0;
    int holes = 0;
    int contacts = 0;
    int free = 0;
};

// Counts for the board after placing `placed` on `occ` and clearing its lines.
Rating rate(Bits occ, Bits gemBits, Bits placed) {
    const LineBits lines = fullLineBits(occ | placed);
    const Bits clear = lines.cells();
    const Bits after = (occ | placed) & ~clear;
    const Bits freeCells = ~after;

    // Cells whose right / left / lower / upper neighbour is occupied.
    const Bits right = (after & ~kColA) >> 1;
    const Bits left = (after & ~kColH) << 1;
    const Bits below = after >> 8;
    const Bits above = after << 8;

    Rating r;
    r.lines = lines.count();
    r.gems = std::popcount(clear & gemBits);
    r.contacts = std::popcount(freeCells & right) + std::popcount(freeCells & left) +
                 std::popcount(freeCells & below) + std::popcount(freeCells & above);
    r.holes = std::popcount(freeCells & (right | kColH) & (left | kColA) &
                            (below | kRowBottom) & (above | kRowTop));
    r.free = std::popcount(freeCells);
    return r;
}

double value(const Rating& r, int shapeCells) {
    return r.lines * 12.0 + r.gems * 40.0 - r.holes * 9.0 - r.contacts * 0.6 + r.free * 0.3 +
           shapeCells * 0.5;
}

}  // namespace

std::optional<MoveChoice> bestMove(const Game& game) {
    const Bits occ = game.occupancy();
    const Bits gems = game.gemBits();
    std::optional<MoveChoice> best;
    for (int slot = 0; slot < kTraySlots; ++slot) {
        if (!game.tray[slot]) continue;
        const Shape& shape = *game.tray[slot]->shape;
        for (int y = 0; y + shape.h <= kBoardSize; ++y) {
            for (int x = 0; x + shape.w <= kBoardSize; ++x) {
                const Bits placed = shape.mask << (y * 8 + x);
                if (placed & occ) continue;
                const double v = value(rate(occ, gems, placed), shape.count);
                if (!best || v > best->v) best = MoveChoice{slot, x, y, v};
            }
        }
    }
    return best;
}

BotResult botPlay(Game& game, std::int64_t limit) {
    while (!game.over && !game.won() && game.moves < limit) {
        const auto move = bestMove(game);
        if (!move) break;
        game.place(move->slot, move->x, move->y);
    }
    return BotResult{game.won(), game.score, game.moves, game.over};
}

}  // namespace gridlark
