/*
 * Answers keyboard-play questions from the run and shape passed in, without keeping state.
 * ghostStart brings the wanted cell onto the board with keepOnBoard and then searches for a fit,
 * nextSlot walks the tray, and the describe functions turn shapes and cells into words.
 */
#include "game/board/key_play.hpp"

#include <algorithm>
#include <climits>
#include <string_view>

#include "game/board/board_view.hpp"

namespace gridlark {

namespace {

// The shape's family as a player would name it.
std::string_view familyName(std::string_view group) {
    struct Name {
        std::string_view group, name;
    };
    static constexpr Name kNames[] = {
        {"dot", "a single block"}, {"two", "a line"},        {"three", "a line"},
        {"four", "a line"},        {"five", "a line"},       {"sq2", "a square"},
        {"sq3", "a big square"},   {"rect", "a rectangle"},  {"corner", "a corner"},
        {"bigL", "a big corner"},  {"L", "an L"},            {"T", "a T"},
        {"S", "an S"},
    };
    for (const Name& n : kNames)
        if (n.group == group) return n.name;
    // A group missing from the table still gets a usable name.
    return "a block";
}

}  // namespace

BoardCell keepOnBoard(const Shape& shape, BoardCell at) {
    // The inner max keeps the upper bound from going below 0, which std::clamp does not allow.
    return {std::clamp(at.x, 0, std::max(0, kBoardSize - shape.w)),
            std::clamp(at.y, 0, std::max(0, kBoardSize - shape.h))};
}

GhostStart ghostStart(const Game& run, const Shape& shape, BoardCell near) {
    const BoardCell at = keepOnBoard(shape, near);
    if (run.fits(shape, at.x, at.y)) return {at.x, at.y, true};
    GhostStart best{at.x, at.y, false};
    int bestDistance = INT_MAX;
    for (int y = 0; y + shape.h <= kBoardSize; ++y) {
        for (int x = 0; x + shape.w <= kBoardSize; ++x) {
            const int d = (x - at.x) * (x - at.x) + (y - at.y) * (y - at.y);
            // Distances are squared, so 2 right and 1 down counts 5. Skipping equal ones keeps the
            // first found in reading order, and testing distance first saves calls to fits.
            if (d >= bestDistance || !run.fits(shape, x, y)) continue;
            bestDistance = d;
            best = {x, y, true};
        }
    }
    return best;
}

int nextSlot(const Game& run, int from, int step) {
    if (step == 0) return -1;
    int k = from < 0 ? (step > 0 ? 0 : kTraySlots - 1) : from + step;
    // The walk does not wrap round: running off either end gives -1, which lets Tab leave the
    // board.
    for (; k >= 0 && k < kTraySlots; k += step)
        if (run.tray[static_cast<std::size_t>(k)]) return k;
    return -1;
}

std::string describeShape(const Shape& shape) {
    std::string out(familyName(shape.group));
    if (shape.count == 1) return out;
    out += " of " + std::to_string(shape.count) + " cells, " + std::to_string(shape.w) +
           " wide and " + std::to_string(shape.h) + " high";
    return out;
}

std::string describeCell(int x, int y) {
    return "column " + std::to_string(x + 1) + ", row " + std::to_string(y + 1);
}

}  // namespace gridlark
