/*
 * Copies game state into new JavaScript objects and arrays, with larger records built from smaller
 * ones: a run's record holds cell and tray records, and the catalogue holds shape records. No
 * record refers back to the C++ value, so it shows the moment it was made, and a script that
 * changes it does not change the game. The property names set here are what scripts read, so
 * renaming one breaks them. Optional parts that are absent appear as null.
 */
#include "app/debug_records.hpp"

#include <string>

namespace gridlark {

using emscripten::val;

namespace {

// An ordinary JavaScript number is a double, so 64-bit counters are converted first. Integers up
// to 2^53 (9007199254740992) stay exact; larger ones may be rounded.
val number(std::int64_t n) { return val(static_cast<double>(n)); }

val trayRecord(const std::optional<TrayPiece>& piece) {
    // An empty slot and a piece without a shape both give null, so the shape pointer is never
    // followed when it is null.
    if (!piece || !piece->shape) return val::null();
    val out = val::object();
    out.set("id", piece->shape->id);
    out.set("color", piece->color);
    out.set("w", piece->shape->w);
    out.set("h", piece->shape->h);
    return out;
}

val shapeRecord(const Shape& shape) {
    val cells = val::array();
    for (const Point& p : shape.points()) {
        // Each point needs an array of its own: JavaScript arrays are held by reference, so
        // pushing one shared array would make all entries show the last point.
        val xy = val::array();
        xy.call<void>("push", p.x, p.y);
        cells.call<void>("push", xy);
    }
    val out = val::object();
    out.set("id", shape.id);
    out.set("cells", cells);
    out.set("w", shape.w);
    out.set("h", shape.h);
    out.set("weight", shape.weight);
    // Copied into a std::string, which embind turns into a JavaScript string.
    out.set("group", std::string(shape.group));
    return out;
}

}  // namespace

val cellRecord(const Cell& cell) {
    val out = val::object();
    out.set("c", cell.c);
    out.set("gem", cell.gem);
    return out;
}

val gameRecord(const Game& game) {
    val out = val::object();
    out.set("mode", std::string(modeName(game.mode())));
    out.set("level", game.level());
    out.set("day", game.day());
    out.set("score", number(game.score));
    out.set("streak", number(game.streak));
    out.set("moves", number(game.moves));
    out.set("gemsLeft", number(game.gemsLeft));
    out.set("gemsTotal", number(game.gemsTotal));
    out.set("lines", number(game.lines));
    out.set("over", game.over);
    out.set("won", game.won());
    out.set("help", game.help);
    val cells = val::array();
    // One flat list in the order of game.cells, so a position in the array is the same index
    // there.
    for (const Cell& cell : game.cells) cells.call<void>("push", cellRecord(cell));
    out.set("cells", cells);
    val tray = val::array();
    // Empty slots are pushed as null, not skipped, so index i of the array is still tray slot i.
    // With only slot 2 filled, a script sees [null, null, piece] and can pass 2 to placed().
    for (const auto& piece : game.tray) tray.call<void>("push", trayRecord(piece));
    out.set("tray", tray);
    return out;
}

val viewRecord(const BoardView& view) {
    val out = val::object();
    out.set("W", view.W);
    out.set("H", view.H);
    out.set("dpr", view.dpr);
    // A static member, the same for each view, hence read through the class.
    out.set("top", BoardView::top);
    out.set("size", view.size);
    out.set("cell", view.cell);
    out.set("bx", view.bx);
    out.set("by", view.by);
    out.set("trayY", view.trayY);
    out.set("trayH", view.trayH);
    out.set("trayCell", view.trayCell);
    out.set("lift", view.lift);
    out.set("trayIn", view.trayIn);
    out.set("busy", view.busy());
    val pops = val::array();
    for (const PopText& p : view.pops) {
        val pop = val::object();
        pop.set("text", p.text);
        pop.set("x", p.x);
        pop.set("y", p.y);
        pop.set("big", p.big);
        pop.set("color", p.color);
        pop.set("age", p.age);
        pops.call<void>("push", pop);
    }
    out.set("pops", pops);
    // Keyboard play: the chosen block and its ghost's cell, the landing preview where the held
    // block fits, and whether the board has the focus and shows it.
    if (view.pick) {
        val pick = val::object();
        pick.set("slot", view.pick->slot);
        pick.set("x", view.pick->x);
        pick.set("y", view.pick->y);
        pick.set("fits", view.pick->fits);
        out.set("pick", pick);
    } else {
        // Set explicitly, so the property exists either way and a script can compare it with null
        // instead of meeting undefined.
        out.set("pick", val::null());
    }
    if (view.ghost) {
        val ghost = val::object();
        ghost.set("x", view.ghost->x);
        ghost.set("y", view.ghost->y);
        // The iterator form copies the elements into a JavaScript array, which stays valid after
        // the ghost is gone.
        ghost.set("rows", val::array(view.ghost->rows.begin(), view.ghost->rows.end()));
        ghost.set("cols", val::array(view.ghost->cols.begin(), view.ghost->cols.end()));
        out.set("ghost", ghost);
    } else {
        out.set("ghost", val::null());
    }
    out.set("keyFocus", view.keyFocus);
    out.set("focusShown", view.focusShown);
    return out;
}

val uiRecord(const ScreenUi& ui) {
    val out = val::object();
    out.set("chapter", ui.chapter);
    out.set("resetArmed", ui.resetArmed);
    out.set("lastHud", ui.lastHud);
    return out;
}

val levelRecord(const LevelDef& def) {
    val out = val::object();
    out.set("seed", def.seed);
    out.set("fill", def.fill);
    out.set("gems", def.gems);
    out.set("sym", def.sym);
    out.set("par", def.par);
    out.set("help", def.help);
    return out;
}

val moveRecord(const MoveChoice& move) {
    val out = val::object();
    out.set("slot", move.slot);
    out.set("x", move.x);
    out.set("y", move.y);
    out.set("v", move.v);
    return out;
}

val botRecord(const BotResult& result) {
    val out = val::object();
    out.set("won", result.won);
    // Score and moves take the same route as the counters in gameRecord, so scripts can compare
    // the two records as plain numbers.
    out.set("score", number(result.score));
    out.set("moves", number(result.moves));
    out.set("over", result.over);
    return out;
}

val shapesRecord() {
    val out = val::array();
    // Builds the whole list anew on each call, in the order of SHAPES.
    for (const Shape& shape : SHAPES) out.call<void>("push", shapeRecord(shape));
    return out;
}

// The coordinates pass through unchanged, so their units and origin are the caller's.
val pointRecord(double x, double y) {
    val out = val::object();
    out.set("x", x);
    out.set("y", y);
    return out;
}

}  // namespace gridlark
