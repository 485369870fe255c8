#pragma once
// One run of the puzzle: the 8x8 board, the tray of three, score and
// counters, and the run's own generator. No clock, drawing or storage: the
// caller constructs, starts, places and snapshots.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/rules/level.hpp"
#include "game/rules/rng.hpp"
#include "game/rules/shapes.hpp"

namespace gridlark {

inline constexpr int kBoardSize = 8;
inline constexpr int kCells = 64;
inline constexpr int kTraySlots = 3;
inline constexpr int kColors = 8;

enum class Mode { Classic, Adventure, Daily };

std::string_view modeName(Mode mode);
std::optional<Mode> parseMode(std::string_view text);

struct Cell {
    int c = 0;         // 0 empty, 1..8 the colour of the piece that filled it
    bool gem = false;  // only ever on a filled cell of an adventure board
    bool operator==(const Cell&) const = default;
};

struct TrayPiece {
    const Shape* shape = nullptr;  // an entry of SHAPES, never a copy
    int color = 0;                 // 1..8
    bool operator==(const TrayPiece&) const = default;
};

struct LineSet {
    std::vector<int> rows;  // ascending
    std::vector<int> cols;  // ascending
    int count() const { return static_cast<int>(rows.size() + cols.size()); }
};

struct PlacementResult {
    std::vector<int> rows;
    std::vector<int> cols;
    std::int64_t points = 0;  // bonus included
    int gems = 0;             // gems removed by the clearing
    bool cleared = false;     // cleared a line and left the board empty
};

// A stored tray entry: [shape id, colour].
struct SnapshotPiece {
    int id = 0;
    int color = 0;
    bool operator==(const SnapshotPiece&) const = default;
};

// The plain, stored copy of a run.
struct RunSnapshot {
    int v = 1;
    std::string mode;
    int level = -1;
    std::string day;
    std::array<Cell, kCells> cells{};
    std::array<std::optional<SnapshotPiece>, kTraySlots> tray{};
    std::int64_t score = 0;
    std::int64_t streak = 0;
    std::int64_t moves = 0;
    std::int64_t gems = 0;
    std::uint64_t rng = 0;  // any value up to 2^53 - 1; stands for its remainder mod 2^32
    bool operator==(const RunSnapshot&) const = default;
};

// The largest score, streak, move count or generator value a run keeps
// (2^53 - 1, the largest whole number a stored document holds exactly).
// Placing stops the counters there, so every snapshot reads back.
inline constexpr std::int64_t kMaxRunCounter = (std::int64_t{1} << 53) - 1;

// Whether `restore` can take the snapshot: cells with c 0..8 and a gem only
// on a filled cell, tray ids 0..36 with colours 1..8, counters in
// 0..kMaxRunCounter and an rng value up to kMaxRunCounter.
bool isRestorable(const RunSnapshot& snap);

// Bit y*8+x set for each cell; the row and column masks of the board.
using Bits = std::uint64_t;
inline constexpr Bits kRow0 = 0xFFull;
inline constexpr Bits kCol0 = 0x0101010101010101ull;

// Rows and columns that are completely full in `full`, as bit sets 0..7.
struct LineBits {
    unsigned rows = 0;
    unsigned cols = 0;
    int count() const;
    Bits cells() const;  // every cell of those lines
};
LineBits fullLineBits(Bits full);

class Game {
public:
    // `seed` is already reduced to 32 bits (see reduceSeed); 0 acts as 1.
    Game(Mode mode, std::uint32_t seed, int level = -1, std::string day = {});

    Mode mode() const { return mode_; }
    int level() const { return level_; }
    const std::string& day() const { return day_; }

    Cell& at(int x, int y) { return cells[y * kBoardSize + x]; }
    const Cell& at(int x, int y) const { return cells[y * kBoardSize + x]; }

    bool fits(const Shape& shape, int x, int y) const;
    // Allocation-free; stops at the first fitting position.
    bool canPlace(const Shape& shape) const;
    LineSet wouldClear(const Shape& shape, int x, int y) const;
    std::optional<PlacementResult> place(int slot, int x, int y);
    LineSet fullLines() const;
    bool won() const { return mode_ == Mode::Adventure && gemsLeft <= 0; }
    bool isOver() const;
    int filled() const;

    // Deals the first set; with a level definition, prefills the board first.
    void start(const std::optional<LevelDef>& level = std::nullopt);
    RunSnapshot snapshot() const;
    // Loads a snapshot; refuses (returns false, changes nothing) one that
    // isRestorable rejects.
    bool restore(const RunSnapshot& snap);

    // Dealing.
    const Shape& pick(std::span<const Shape* const> list);
    void deal();
    bool gemMove(const Shape& shape) const;

    // Adventure.
    void prefill(const LevelDef& def);
    int stars(int par) const;

    // Board bits: filled cells, and cells carrying a gem.
    Bits occupancy() const;
    Bits gemBits() const;

    std::array<Cell, kCells> cells{};
    std::array<std::optional<TrayPiece>, kTraySlots> tray{};
    std::int64_t score = 0;
    std::int64_t streak = 0;
    std::int64_t moves = 0;
    std::int64_t gemsLeft = 0;
    std::int64_t gemsTotal = 0;
    std::int64_t lines = 0;
    Rng rng;
    bool over = false;
    double help = 0;

private:
    Mode mode_;
    int level_;
    std::string day_;
};

// The weighted choice behind `pick`: walks the list subtracting weights from
// draw x total until it reaches zero; rounding leftovers go to the last entry.
const Shape& pickByWeight(std::span<const Shape* const> list, double draw);

// Points for clearing n lines at once at streak s (before the shape's cells).
std::int64_t lineScore(int n, std::int64_t s);

}  // namespace gridlark
