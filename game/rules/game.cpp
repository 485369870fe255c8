/*
 * Carries out the rules of one run on a board held as 64 cells, which are turned into bit sets
 * whenever lines, fit or emptiness are tested. A run begins with start or restore; each place call
 * then fills cells, clears lines, scores, deals again once the tray is empty and works out whether
 * the run is over. Snapshots carry the state between sessions and are checked before they are
 * loaded.
 */
#include "game/rules/game.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace gridlark {

// These names are written into snapshots and parseMode accepts only the exact same text, so
// changing one leaves stored runs unrecognised.
std::string_view modeName(Mode mode) {
    switch (mode) {
        case Mode::Adventure: return "adventure";
        case Mode::Daily: return "daily";
        case Mode::Classic: break;
    }
    return "classic";
}

std::optional<Mode> parseMode(std::string_view text) {
    if (text == "classic") return Mode::Classic;
    if (text == "adventure") return Mode::Adventure;
    if (text == "daily") return Mode::Daily;
    return std::nullopt;
}

int LineBits::count() const { return std::popcount(rows) + std::popcount(cols); }

Bits LineBits::cells() const {
    Bits out = 0;
    for (int i = 0; i < kBoardSize; ++i) {
        // OR-ing means a cell where a full row and a full column cross appears once, so its gem is
        // counted once.
        if (rows & (1u << i)) out |= kRow0 << (i * 8);
        if (cols & (1u << i)) out |= kCol0 << i;
    }
    return out;
}

LineBits fullLineBits(Bits full) {
    LineBits lines;
    for (int i = 0; i < kBoardSize; ++i) {
        // Row i is shifted down to the lowest byte, column i to bit 0 of every byte, so one mask
        // serves all eight.
        if (((full >> (i * 8)) & kRow0) == kRow0) lines.rows |= 1u << i;
        if (((full >> i) & kCol0) == kCol0) lines.cols |= 1u << i;
    }
    return lines;
}

namespace {

LineSet toLineSet(const LineBits& bits) {
    LineSet set;
    for (int i = 0; i < kBoardSize; ++i)
        if (bits.rows & (1u << i)) set.rows.push_back(i);
    for (int i = 0; i < kBoardSize; ++i)
        if (bits.cols & (1u << i)) set.cols.push_back(i);
    return set;
}

bool inBounds(const Shape& shape, int x, int y) {
    return x >= 0 && y >= 0 && x + shape.w <= kBoardSize && y + shape.h <= kBoardSize;
}

bool storable(std::int64_t counter) { return counter >= 0 && counter <= kMaxRunCounter; }

// counter + n, stopped at kMaxRunCounter (both are at most a few kMaxRunCounter).
std::int64_t capped(std::int64_t counter, std::int64_t n) {
    return std::min(counter + n, kMaxRunCounter);
}

}  // namespace

std::int64_t lineScore(int n, std::int64_t s) {
    if (n == 0) return 0;
    // For example, two lines at streak 3 give 10 * 2 * 3 / 2 = 30, times 3 = 90. A streak of 0
    // counts as 1.
    return 10 * n * (n + 1) / 2 * std::max<std::int64_t>(1, s);
}

bool isRestorable(const RunSnapshot& snap) {
    for (const Cell& cell : snap.cells) {
        if (cell.c < 0 || cell.c > kColors) return false;
        if (cell.gem && cell.c == 0) return false;
    }
    for (const auto& piece : snap.tray) {
        if (!piece) continue;
        if (piece->id < 0 || piece->id >= kShapeCount) return false;
        if (piece->color < 1 || piece->color > kColors) return false;
    }
    // Mode, level and day are not examined here.
    return storable(snap.score) && storable(snap.streak) && storable(snap.moves) &&
           storable(snap.gems) && snap.rng <= static_cast<std::uint64_t>(kMaxRunCounter);
}

Game::Game(Mode mode, std::uint32_t seed, int level, std::string day)
    : rng(seed), mode_(mode), level_(level), day_(std::move(day)) {}

Bits Game::occupancy() const {
    Bits bits = 0;
    for (int i = 0; i < kCells; ++i)
        if (cells[i].c != 0) bits |= Bits{1} << i;
    return bits;
}

Bits Game::gemBits() const {
    Bits bits = 0;
    for (int i = 0; i < kCells; ++i)
        if (cells[i].gem) bits |= Bits{1} << i;
    return bits;
}

bool Game::fits(const Shape& shape, int x, int y) const {
    // Must come first, because at() does no bounds check.
    if (!inBounds(shape, x, y)) return false;
    for (const Point& p : shape.points())
        if (at(x + p.x, y + p.y).c != 0) return false;
    return true;
}

bool Game::canPlace(const Shape& shape) const {
    const Bits occ = occupancy();
    // The loop limits keep the shifted mask from wrapping into the next row: a shape three cells
    // wide is tried at x 0 to 5.
    for (int y = 0; y + shape.h <= kBoardSize; ++y)
        for (int x = 0; x + shape.w <= kBoardSize; ++x)
            if (((shape.mask << (y * 8 + x)) & occ) == 0) return true;
    return false;
}

// Works as a preview on a copy of the bits: cells off the board are skipped, and overlap with
// filled cells is not refused.
LineSet Game::wouldClear(const Shape& shape, int x, int y) const {
    Bits full = occupancy();
    for (const Point& p : shape.points()) {
        const int cx = x + p.x, cy = y + p.y;
        if (cx >= 0 && cy >= 0 && cx < kBoardSize && cy < kBoardSize)
            full |= Bits{1} << (cy * 8 + cx);
    }
    return toLineSet(fullLineBits(full));
}

LineSet Game::fullLines() const { return toLineSet(fullLineBits(occupancy())); }

int Game::filled() const { return std::popcount(occupancy()); }

// A won run is not over, and an empty tray counts as over, so the tray must be dealt before this
// is asked.
bool Game::isOver() const {
    if (won()) return false;
    for (const auto& piece : tray)
        if (piece && canPlace(*piece->shape)) return false;
    return true;
}

std::optional<PlacementResult> Game::place(int slot, int x, int y) {
    if (slot < 0 || slot >= kTraySlots || !tray[slot]) return std::nullopt;
    const TrayPiece piece = *tray[slot];
    if (!fits(*piece.shape, x, y)) return std::nullopt;

    for (const Point& p : piece.shape->points()) at(x + p.x, y + p.y) = {piece.color, false};

    // All full lines are found before any cell is emptied, so a row and a column that cross both
    // count.
    const LineBits full = fullLineBits(occupancy());
    const Bits clear = full.cells();
    int gems = 0;
    for (int i = 0; i < kCells; ++i) {
        if (!(clear & (Bits{1} << i))) continue;
        if (cells[i].gem) ++gems;
        cells[i] = {};
    }

    const int n = full.count();
    // Raised before scoring, so the first clearing placement scores at streak 1. A four-cell piece
    // that clears two lines and lifts the streak to 2 earns 4 + 60 = 64.
    streak = n > 0 ? capped(streak, 1) : 0;
    std::int64_t points = piece.shape->count + lineScore(n, streak);
    const bool boardClear = n > 0 && occupancy() == 0;
    if (boardClear) points += 300;

    // The counters stop where a stored run's reader stops accepting them.
    score = capped(score, points);
    moves = capped(moves, 1);
    lines += n;
    // Lowered before dealing and isOver, which both depend on the gems left.
    gemsLeft = std::max<std::int64_t>(0, gemsLeft - gems);
    tray[slot].reset();
    if (!tray[0] && !tray[1] && !tray[2]) deal();
    over = isOver();

    const LineSet set = toLineSet(full);
    return PlacementResult{set.rows, set.cols, points, gems, boardClear};
}

void Game::start(const std::optional<LevelDef>& level) {
    if (level) {
        // The board and `help` must be set before deal, which weighs how full the board is and may
        // offer a piece that clears a gem.
        prefill(*level);
        help = level->help;
    }
    deal();
    over = isOver();
}

RunSnapshot Game::snapshot() const {
    RunSnapshot snap;
    snap.mode = std::string(modeName(mode_));
    snap.level = level_;
    snap.day = day_;
    snap.cells = cells;
    for (int i = 0; i < kTraySlots; ++i)
        if (tray[i]) snap.tray[i] = SnapshotPiece{tray[i]->shape->id, tray[i]->color};
    snap.score = score;
    snap.streak = streak;
    snap.moves = moves;
    snap.gems = gemsLeft;
    // Keeping the generator's state lets a restored run go on with the same sequence of draws.
    snap.rng = rng.state();
    return snap;
}

bool Game::restore(const RunSnapshot& snap) {
    // Checked before anything is written; the check also keeps the SHAPES index below in range.
    if (!isRestorable(snap)) return false;
    cells = snap.cells;
    for (int i = 0; i < kTraySlots; ++i) {
        tray[i].reset();
        if (snap.tray[i]) tray[i] = TrayPiece{&SHAPES[snap.tray[i]->id], snap.tray[i]->color};
    }
    score = snap.score;
    streak = snap.streak;
    moves = snap.moves;
    gemsLeft = snap.gems;
    rng.setState(snap.rng);
    // Not part of the snapshot, so it is worked out again from the board and tray.
    over = isOver();
    return true;
}

int Game::stars(int par) const {
    if (moves <= par) return 3;
    // With par 10, up to 10 moves earn three stars, 11 to 16 two, and 17 or more one.
    if (static_cast<double>(moves) <= 1.6 * par) return 2;
    return 1;
}

}  // namespace gridlark
