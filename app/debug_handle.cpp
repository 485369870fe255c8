/*
 * Answers calls from page scripts by reading or driving the game controller it was built with.
 * Slots, coordinates, levels and modes arrive as untyped JavaScript values, so methods convert and
 * check them first and answer null, false or nothing when they do not fit. The controller is asked
 * for its current run on each call, and what comes back is copied into plain records, so a script
 * never holds a live game object. Scripts reach the methods once install() has run, under the
 * names in the binding table at the end.
 */
#include "app/debug_handle.hpp"

#include <emscripten/bind.h>

#include <cmath>
#include <memory>

#include "app/debug_records.hpp"
#include "game/board/board_view.hpp"
#include "game/flow/save_data.hpp"
#include "game/flow/screen_ui.hpp"
#include "game/rules/bot.hpp"
#include "game/rules/level.hpp"
#include "platform/web/js_callbacks.hpp"
#include "platform/web/js_value.hpp"

namespace gridlark {

using emscripten::val;

namespace {

constexpr int kDefaultBotLimit = 400;

// Usable levels are the integers 0 to kLevelCount - 1, so kLevelCount itself is refused. start()
// and levelDef() pass the result on without checking it again.
std::optional<int> levelIndex(const val& level) {
    const std::optional<int> index = jsInt(level);
    if (!index || *index < 0 || *index >= kLevelCount) return std::nullopt;
    return index;
}

}  // namespace

DebugHandle::DebugHandle(GameController& controller) : controller_(controller) {}

void DebugHandle::install() {
    // Held through a pointer that never deletes: the handle lives as long as the page.
    val self(std::shared_ptr<DebugHandle>(this, [](DebugHandle*) {}));
    // The shape records are built once, here; the others are built when a script asks for them.
    jsGlue().call<void>("installDebug", self, shapesRecord());
}

val DebugHandle::game() {
    const Game* run = controller_.game();
    return run ? gameRecord(*run) : val::null();
}

val DebugHandle::cellAt(val x, val y) {
    const Game* run = controller_.game();
    const std::optional<int> cx = jsInt(x), cy = jsInt(y);
    // The run and both optionals are tested before they are dereferenced, and an x or y equal to
    // kBoardSize already lies outside the board.
    if (!run || !cx || !cy || *cx < 0 || *cx >= kBoardSize || *cy < 0 || *cy >= kBoardSize) {
        return val::null();
    }
    return cellRecord(run->at(*cx, *cy));
}

val DebugHandle::view() { return viewRecord(controller_.view()); }

val DebugHandle::ui() { return uiRecord(controller_.ui()); }

val DebugHandle::save() {
    // Going through the JSON text gives the script an independent object with exactly the fields
    // saveToJson writes.
    return val::global("JSON").call<val>("parse", saveToJson(controller_.save()));
}

bool DebugHandle::ended() { return controller_.ended(); }

void DebugHandle::start(val mode, val level, val resume) {
    const std::optional<Mode> m = parseMode(jsText(mode));
    if (!m) return;
    // Modes other than Adventure pass -1 and ignore the level argument, even an unusable one;
    // Adventure without a valid index starts nothing.
    int index = -1;
    if (*m == Mode::Adventure) {
        const std::optional<int> checked = levelIndex(level);
        if (!checked) return;
        index = *checked;
    }
    controller_.start(*m, index, resume.as<bool>());
}

bool DebugHandle::placed(val slot, val x, val y) {
    const std::optional<int> s = jsInt(slot), cx = jsInt(x), cy = jsInt(y);
    // Checks only that all three are integers; their ranges go to the controller as given.
    return s && cx && cy && controller_.placed(*s, *cx, *cy);
}

val DebugHandle::bestMove() {
    const Game* run = controller_.game();
    if (!run) return val::null();
    // The namespace is spelled out because a plain bestMove would find this class's own method. A
    // run without a move to offer gives null, the same answer as no run.
    const std::optional<MoveChoice> move = gridlark::bestMove(*run);
    return move ? moveRecord(*move) : val::null();
}

val DebugHandle::botPlay(val limit) {
    Game* run = controller_.game();
    if (!run) return val::null();
    // An absent limit means 400 moves, a limit of 0 is accepted, and a value that is no integer
    // becomes -1, which the next line refuses together with real negatives.
    const int moves = isNullish(limit) ? kDefaultBotLimit : jsInt(limit).value_or(-1);
    if (moves < 0) return val::null();
    // Kept in a local before afterBot() runs, so the returned record describes the bot's play
    // whatever the booking does to the run.
    const BotResult result = gridlark::botPlay(*run, moves);
    // The controller books a run the bot has ended like one the player ended.
    controller_.afterBot();
    return botRecord(result);
}

val DebugHandle::levelDef(val level) {
    const std::optional<int> index = levelIndex(level);
    return index ? levelRecord(gridlark::levelDef(*index)) : val::null();
}

std::string DebugHandle::dayKey() { return controller_.dayKey(); }

void DebugHandle::storeRun() { controller_.storeRun(); }

void DebugHandle::finish() {
    if (const Game* run = controller_.game()) controller_.finish(run);
}

val DebugHandle::dragPoints(val slot, val x, val y) {
    const Game* run = controller_.game();
    const std::optional<int> s = jsInt(slot);
    // NAN marks an unusable coordinate for the isnan tests below. Fractions are let through.
    const double cx = jsNumber(x, NAN), cy = jsNumber(y, NAN);
    // The slot's range is checked before it indexes the tray, and an empty slot is refused before
    // its shape is read.
    if (!run || !s || *s < 0 || *s >= kTraySlots || !run->tray[*s] || std::isnan(cx) ||
        std::isnan(cy)) {
        return val::null();
    }
    const Shape& shape = *run->tray[*s]->shape;
    const BoardView& v = controller_.view();
    const Pos from = v.slotCenter(*s);
    val out = val::object();
    out.set("from", pointRecord(from.x, from.y));
    // Aims at the centre of the piece when its top-left cell is (x, y). With bx = 10, cell = 40, x
    // = 2 and a width of 3, that is 10 + (2 + 1.5) * 40 = 150. The lift is added to y only,
    // because the pointer is released that far below the piece's centre.
    out.set("to", pointRecord(v.bx + (cx + shape.w / 2.0) * v.cell,
                              v.by + (cy + shape.h / 2.0) * v.cell + v.lift));
    return out;
}

// The smart_ptr entry is what lets install() turn its shared_ptr into a JavaScript value; without
// it that conversion fails at run time.
EMSCRIPTEN_BINDINGS(gridlark_debug) {
    emscripten::class_<DebugHandle>("GridlarkDebug")
        .smart_ptr<std::shared_ptr<DebugHandle>>("GridlarkDebugRef")
        .function("game", &DebugHandle::game)
        .function("cellAt", &DebugHandle::cellAt)
        .function("view", &DebugHandle::view)
        .function("ui", &DebugHandle::ui)
        .function("save", &DebugHandle::save)
        .function("ended", &DebugHandle::ended)
        .function("start", &DebugHandle::start)
        .function("placed", &DebugHandle::placed)
        .function("bestMove", &DebugHandle::bestMove)
        .function("botPlay", &DebugHandle::botPlay)
        .function("levelDef", &DebugHandle::levelDef)
        .function("dayKey", &DebugHandle::dayKey)
        .function("storeRun", &DebugHandle::storeRun)
        .function("finish", &DebugHandle::finish)
        .function("dragPoints", &DebugHandle::dragPoints);
}

}  // namespace gridlark
