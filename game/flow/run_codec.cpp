/*
 * Converts run snapshots to JSON and back. Writing copies the fields out without checks; reading
 * passes each group of fields through range-checking helpers that report failure upwards, and
 * runFromJson turns a single failure into no run at all. The helpers may leave a snapshot partly
 * filled when they fail, which is harmless because runFromJson then discards it.
 */
#include "game/flow/run_codec.hpp"

#include <limits>

#include "common/json_fields.hpp"
#include "game/flow/save_data.hpp"

namespace gridlark {
namespace {

// The integer at `value` when it lies in [lo, hi].
std::optional<std::int64_t> intIn(const Json& value, std::int64_t lo, std::int64_t hi) {
    std::optional<std::int64_t> n = jsonInteger(value);
    if (!n || *n < lo || *n > hi) return std::nullopt;
    return n;
}

// A missing key and an out-of-range value give the same empty result, so callers need one check
// for both.
std::optional<std::int64_t> intAt(const Json& obj, const char* key, std::int64_t lo,
                                  std::int64_t hi) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    return intIn(*it, lo, hi);
}

std::optional<Cell> cellFrom(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    std::optional<std::int64_t> c = intAt(value, "c", 0, kColors);
    auto gem = value.find("gem");
    if (!c || gem == value.end() || !gem->is_boolean()) return std::nullopt;
    Cell cell{static_cast<int>(*c), gem->get<bool>()};
    // Colour 0 is an empty cell, which can't hold a gem.
    if (cell.gem && cell.c == 0) return std::nullopt;
    return cell;
}

bool readCells(const Json& value, std::array<Cell, kCells>& cells) {
    // The exact size is checked first because the loop indexes the array directly.
    if (!value.is_array() || value.size() != kCells) return false;
    for (int i = 0; i < kCells; ++i) {
        std::optional<Cell> cell = cellFrom(value[i]);
        if (!cell) return false;
        cells[i] = *cell;
    }
    return true;
}

// A tray entry is null (an empty slot) or [shape id, colour].
bool readSlot(const Json& value, std::optional<SnapshotPiece>& slot) {
    if (value.is_null()) {
        slot.reset();
        return true;
    }
    if (!value.is_array() || value.size() != 2) return false;
    // Shape ids start at 0 but colours at 1: a piece always has a colour, and an empty slot is
    // written as null instead of colour 0.
    std::optional<std::int64_t> id = intIn(value[0], 0, kShapeCount - 1);
    std::optional<std::int64_t> color = intIn(value[1], 1, kColors);
    if (!id || !color) return false;
    slot = SnapshotPiece{static_cast<int>(*id), static_cast<int>(*color)};
    return true;
}

bool readTray(const Json& value, std::array<std::optional<SnapshotPiece>, kTraySlots>& tray) {
    if (!value.is_array() || value.size() != kTraySlots) return false;
    for (int i = 0; i < kTraySlots; ++i) {
        if (!readSlot(value[i], tray[i])) return false;
    }
    return true;
}

// On failure `out` keeps its old value.
bool readCounter(const Json& obj, const char* key, std::int64_t& out) {
    std::optional<std::int64_t> n = intAt(obj, key, 0, kMaxStoredCounter);
    if (n) out = *n;
    return n.has_value();
}

bool readCounters(const Json& obj, RunSnapshot& snap) {
    // The generator value is read through a signed temporary because readCounter fills signed
    // integers. Its range starts at 0, so the cast below can't change it.
    std::int64_t rng = 0;
    bool ok = readCounter(obj, "score", snap.score) && readCounter(obj, "streak", snap.streak) &&
              readCounter(obj, "moves", snap.moves) && readCounter(obj, "gems", snap.gems) &&
              readCounter(obj, "rng", rng);
    snap.rng = static_cast<std::uint64_t>(rng);
    return ok;
}

// mode, level and day: the run's identity, which decides how it is rebuilt.
bool readIdentity(const Json& obj, RunSnapshot& snap) {
    auto mode = obj.find("mode");
    auto day = obj.find("day");
    if (mode == obj.end() || !mode->is_string() || day == obj.end() || !day->is_string()) {
        return false;
    }
    std::optional<Mode> parsed = parseMode(mode->get<std::string>());
    if (!parsed) return false;
    bool adventure = *parsed == Mode::Adventure;
    // An adventure level must name an existing level, since the run is rebuilt from it. Other
    // modes accept whatever fits an int, which keeps the cast below from losing digits; a missing
    // level is refused in every mode.
    std::optional<std::int64_t> level =
        adventure
            ? intAt(obj, "level", 0, kLevelCount - 1)
            : intAt(obj, "level", std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (!level) return false;
    snap.mode = modeName(*parsed);
    snap.level = static_cast<int>(*level);
    snap.day = day->get<std::string>();
    return true;
}

// `v` is kept when it is an integer and otherwise left at 1; it is never checked.
void readVersion(const Json& obj, RunSnapshot& snap) {
    // This helper returns nothing because a missing or odd version doesn't refuse the run.
    auto v = obj.find("v");
    if (v == obj.end()) return;
    std::optional<std::int64_t> n =
        intIn(*v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (n) snap.v = static_cast<int>(*n);
}

bool readBoard(const Json& obj, RunSnapshot& snap) {
    auto cells = obj.find("cells");
    auto tray = obj.find("tray");
    // Each end check stands before its dereference, and the short circuit makes that order matter.
    return cells != obj.end() && readCells(*cells, snap.cells) && tray != obj.end() &&
           readTray(*tray, snap.tray);
}

Json cellsToJson(const std::array<Cell, kCells>& cells) {
    Json out = Json::array();
    for (const Cell& cell : cells) {
        Json entry = Json::object();
        entry["c"] = cell.c;
        entry["gem"] = cell.gem;
        out.push_back(std::move(entry));
    }
    return out;
}

Json trayToJson(const std::array<std::optional<SnapshotPiece>, kTraySlots>& tray) {
    Json out = Json::array();
    for (const auto& slot : tray) {
        // Mirrors readSlot: shape 5 in colour 3 becomes [5,3] and an empty slot null, so the array
        // keeps its length and slot positions.
        out.push_back(slot ? Json::array({slot->id, slot->color}) : Json(nullptr));
    }
    return out;
}

}  // namespace

// Fields are assigned in the stored key order, so moving a line here changes the written text. A
// field added here is ignored on loading until a reader above picks it up.
Json runToJson(const RunSnapshot& snap) {
    Json out = Json::object();
    out["v"] = snap.v;
    out["mode"] = snap.mode;
    out["level"] = snap.level;
    out["day"] = snap.day;
    out["cells"] = cellsToJson(snap.cells);
    out["tray"] = trayToJson(snap.tray);
    out["score"] = snap.score;
    out["streak"] = snap.streak;
    out["moves"] = snap.moves;
    out["gems"] = snap.gems;
    // Written as an unsigned number, but readCounter refuses it on loading if it exceeds
    // kMaxStoredCounter.
    out["rng"] = snap.rng;
    return out;
}

std::optional<RunSnapshot> runFromJson(const Json& value) {
    // An exception thrown while reading also counts as an unreadable run, so callers have only the
    // empty result to handle.
    try {
        if (!value.is_object()) return std::nullopt;
        RunSnapshot snap;
        readVersion(value, snap);
        if (!readIdentity(value, snap) || !readBoard(value, snap) || !readCounters(value, snap)) {
            return std::nullopt;
        }
        // Comes last because it judges the assembled snapshot, after each field has passed its own
        // range check.
        if (!isRestorable(snap)) return std::nullopt;
        return snap;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace gridlark
