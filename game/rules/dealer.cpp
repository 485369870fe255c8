// Dealing: three pieces by weight, with the fairness rules, drawing from the
// run's generator in a fixed order so a seed always deals the same sets.

#include "game/rules/game.hpp"

namespace gridlark {

namespace {

// A fixed-capacity list of catalogue entries, kept in catalogue order.
struct ShapeList {
    std::array<const Shape*, kShapeCount> items{};
    std::size_t size = 0;
    void push(const Shape& s) { items[size++] = &s; }
    std::span<const Shape* const> view() const { return {items.data(), size}; }
};

// Shapes of six or more cells stay out of the first picks on a crowded board.
constexpr double kCrowdedFill = 0.55;
// On a board more than half full the dealer makes sure of two fitting pieces.
constexpr double kHalfFill = 0.5;

}  // namespace

const Shape& Game::pick(std::span<const Shape* const> list) {
    return pickByWeight(list, rng.next());
}

const Shape& pickByWeight(std::span<const Shape* const> list, double draw) {
    double total = 0;
    for (const Shape* s : list) total += s->weight;
    double n = draw * total;
    for (const Shape* s : list) {
        n -= s->weight;
        if (n <= 0) return *s;
    }
    return *list.back();
}

bool Game::gemMove(const Shape& shape) const {
    const Bits occ = occupancy();
    const Bits gems = gemBits();
    if (gems == 0) return false;
    for (int y = 0; y + shape.h <= kBoardSize; ++y) {
        for (int x = 0; x + shape.w <= kBoardSize; ++x) {
            const Bits placed = shape.mask << (y * 8 + x);
            if (placed & occ) continue;
            if (fullLineBits(occ | placed).cells() & gems) return true;
        }
    }
    return false;
}

void Game::deal() {
    const double fill = filled() / 64.0;

    ShapeList candidates;
    for (const Shape& s : SHAPES)
        if (!(fill > kCrowdedFill && s.count >= 6)) candidates.push(s);

    std::array<const Shape*, kTraySlots> chosen{};
    for (auto& slot : chosen) slot = &pick(candidates.view());

    int fitting = 0;
    for (const Shape* s : chosen)
        if (canPlace(*s)) ++fitting;

    if (fitting == 0 || (fill > kHalfFill && fitting < 2)) {
        ShapeList rescue;
        for (const Shape& s : SHAPES)
            if (canPlace(s)) rescue.push(s);
        if (rescue.size > 0) {
            const Shape& piece = pick(rescue.view());
            for (auto& slot : chosen) {
                if (!canPlace(*slot)) {
                    slot = &piece;
                    break;
                }
            }
        }
    }

    if (mode() == Mode::Adventure && gemsLeft > 0 && rng.next() < help) {
        ShapeList helpers;
        for (const Shape& s : SHAPES)
            if (gemMove(s)) helpers.push(s);
        if (helpers.size > 0) {
            const std::uint32_t slot = rng.index(kTraySlots);
            chosen[slot] = &pick(helpers.view());
        }
    }

    for (int i = 0; i < kTraySlots; ++i) {
        const int color = 1 + static_cast<int>(rng.index(kColors));
        tray[i] = TrayPiece{chosen[i], color};
    }
}

}  // namespace gridlark
