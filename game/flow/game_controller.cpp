/*
 * Carries a run from its start, fresh or restored, through each placement to its end or back to
 * the menu. The screens reach it through the callbacks built in actions(), the board through
 * placed(). Both work on game_, which is null while no run is on; ended_ keeps a finished run from
 * being played or stored again. Positions go into save_ through runs_ and from there to storage,
 * so a run left early can be offered again by the menu.
 */
#include "game/flow/game_controller.hpp"

#include <algorithm>
#include <cmath>

#include "common/calendar.hpp"
#include "game/board/board_view.hpp"
#include "game/board/sound.hpp"
#include "game/flow/looks.hpp"
#include "game/flow/run_seeds.hpp"
#include "game/flow/screen_ui.hpp"

namespace gridlark {

namespace {

constexpr double kHintMs = 600;
constexpr double kFinishAfterClearMs = 700, kFinishMs = 400;

// Meant for two or more lines, as the caller checks; the default covers five and up.
std::string bigLinesText(int lines) {
    switch (lines) {
        case 2: return "Double!";
        case 3: return "Triple!";
        case 4: return "Amazing!";
        default: return "Incredible!";
    }
}

}  // namespace

// The date is passed as a callback, so it is worked out whenever it is asked for and a session
// running past midnight sees the new day.
GameController::GameController(Platform platform, Sound& sound, MetaLayer& meta)
    : p_(platform), sound_(sound), meta_(meta), runs_(save_, [this] { return dayKey(); }) {}

GameController::~GameController() = default;

std::string GameController::dayKey() { return formatDay(p_.clock.localDate(p_.clock.nowMs())); }

ScreenActions GameController::actions() {
    ScreenActions a;
    // Each mode's button goes on with that mode's stored run when there is one.
    a.classic = [this] { start(Mode::Classic, -1, runs_.of(Mode::Classic, -1).has_value()); };
    // A level outside 0 to kLevelCount - 1 is ignored and the current screen stays.
    a.adventure = [this](int level) {
        if (level >= 0 && level < kLevelCount)
            start(Mode::Adventure, level, runs_.of(Mode::Adventure, level).has_value());
    };
    a.daily = [this] { start(Mode::Daily, -1, runs_.of(Mode::Daily, -1).has_value()); };
    a.resume = [this] { resumeStored(); };
    // setMusic() comes before startMusic(), which does nothing while music is off. Switching music
    // on starts the tune only in a run; the menu stays quiet.
    a.persist = [this] {
        writeSave(p_.storage, save_);
        sound_.setSound(save_.settings.sound);
        sound_.setMusic(save_.settings.music);
        if (save_.settings.music && game_) sound_.startMusic();
        if (!save_.settings.music) sound_.stopMusic();
    };
    a.menu = [this] { menu(); };
    // After the last level the clamp gives that same level again.
    a.next = [this] {
        if (game_) start(Mode::Adventure, std::min(kLevelCount - 1, game_->level() + 1));
    };
    a.retry = [this] {
        if (!game_) return;
        const Mode mode = game_->mode();
        const int level = game_->level();
        // Starting over drops this run's stored position; a run of another mode (set aside,
        // or the latest since this one ended) stays.
        runs_.startOver(mode);
        start(mode, level);
    };
    a.setTheme = [this] { looks_->applyTheme(); };
    return a;
}

void GameController::resumeStored() {
    const auto run = runs_.latest();
    if (!run) {
        // Nothing to continue, or a stored run that cannot be restored: drop it.
        runs_.discardLatest();
        menu();
        return;
    }
    // Only an adventure run has a level; the other modes use -1.
    start(*parseMode(run->mode), run->mode == "adventure" ? run->level : -1, true);
}

// With `resume` set, a stored run is restored only if its mode, and in adventure its level, match
// the request; otherwise a fresh run begins.
void GameController::start(Mode mode, int level, bool resume) {
    // Comes first because startMusic() below needs the audio context that this call creates.
    sound_.unlock();
    ended_ = false;
    booked_ = false;
    presented_ = false;
    // Read once, so a daily run's seed and its recorded day agree even if midnight passes during
    // the start.
    const std::string today = dayKey();
    if (mode != Mode::Adventure) level = -1;

    std::uint32_t seed = 0;
    switch (mode) {
        case Mode::Daily: seed = dailySeed(today); break;
        // The counter goes up with each start, so replaying a level does not pass the same pair of
        // values again.
        case Mode::Adventure: seed = adventureSeed(level, ++adventureStarts_); break;
        case Mode::Classic: seed = classicSeed(p_.clock.nowMs(), p_.random.uniform()); break;
    }
    auto run = std::make_unique<Game>(mode, seed, level, mode == Mode::Daily ? today : "");
    const std::optional<LevelDef> def =
        mode == Mode::Adventure ? std::optional(levelDef(level)) : std::nullopt;

    // Must precede latest(), which is then checked against the requested mode.
    if (resume) runs_.bringForward(mode);
    const auto stored = resume ? runs_.latest() : std::nullopt;
    const bool resumed = stored && stored->mode == modeName(mode) &&
                         (mode != Mode::Adventure || stored->level == level);
    run->start(def);
    // restore() works on a run already started; the gem total and help are then set again from the
    // level's definition, not from the stored position.
    if (resumed) {
        run->restore(*stored);
        if (def) {
            run->gemsTotal = def->gems;
            run->help = def->help;
        }
    }
    // A fresh run leaves the stored run as it is: that is replaced only when
    // the new run is stored itself (at its first placement) or ends. A run
    // without moves is never stored, so backing out of one must not cost the
    // player the run they can still continue.

    game_ = std::move(run);
    ++runId_;
    // The board takes the focus in a run (Tab reaches it), and not under the menu.
    p_.document.setAttributeOf("game", "tabindex", "0");
    // The view gets a bare pointer while game_ keeps ownership, so it has to be set anew whenever
    // game_ changes.
    view_->setGame(game_.get());
    ui_->showHud(*game_);
    ui_->updateHud(*game_);
    sound_.startMusic();

    if (save_.games == 0 && !resumed) {
        p_.timers.after(kHintMs, [this] { ui_->toast("Drag a block onto the board."); });
    }
    // A restored position may already be over; no placement would follow to end it, so the finish
    // is scheduled here.
    if (game_->over) scheduleFinish(kHintMs);
}

// Returns false when the placement is refused, before any score, sound or save is touched.
bool GameController::placed(int slot, int x, int y) {
    if (!game_ || ended_ || slot < 0 || slot >= kTraySlots || !game_->tray[slot]) return false;
    Game& run = *game_;
    const TrayPiece piece = *run.tray[slot];
    // Copied before place() changes the board: the cleared cells are drawn with the colours and
    // gems they had.
    const auto before = run.cells;
    // The guard above has shown this slot to be filled, so a count of 1 means this piece is the
    // last.
    const bool lastPiece =
        std::count_if(run.tray.begin(), run.tray.end(), [](const auto& p) { return p.has_value(); }) == 1;

    const auto result = run.place(slot, x, y);
    if (!result) return false;

    std::vector<ClearedCell> cells;
    std::array<bool, kCells> listed{};
    // A cell where a cleared row and column cross is listed once: row 2 and column 5 both give 2 *
    // kBoardSize + 5. A cell that was empty before takes the placed piece's colour.
    auto add = [&](int i) {
        if (listed[i]) return;
        listed[i] = true;
        cells.push_back({i, before[i].c != 0 ? before[i].c : piece.color, before[i].gem});
    };
    for (int r : result->rows)
        for (int cx = 0; cx < kBoardSize; ++cx) add(r * kBoardSize + cx);
    for (int c : result->cols)
        for (int cy = 0; cy < kBoardSize; ++cy) add(cy * kBoardSize + c);

    // Rows and columns count alike: one of each makes 2 and shows "Double!".
    const int lines = static_cast<int>(result->rows.size() + result->cols.size());
    const Shape& shape = *piece.shape;
    // Centre of the piece on screen: x = 3 with a width of 2 lies 4 cells from the board's left
    // edge.
    const double cx = view_->bx + (x + shape.w / 2.0) * view_->cell;
    const double cy = view_->by + (y + shape.h / 2.0) * view_->cell;
    const std::string points = "+" + std::to_string(result->points);
    if (lines > 0) {
        view_->cleared(cells);
        sound_.play("clear", lines);
        save_.lines = saturatingAdd(save_.lines, lines);
        view_->pop(points, cx, cy, false, "#ffffff");
        const double mid = winW_ / 2;
        // The large messages sit at different heights (0.3, 0.4 and 0.55 of the board), since one
        // placement can raise all three.
        if (lines >= 2) view_->pop(bigLinesText(lines), mid, view_->by + 0.4 * view_->size, true, "#ffe48a");
        if (run.streak >= 2) {
            view_->pop("Combo x" + std::to_string(run.streak), mid, view_->by + 0.55 * view_->size,
                       true, "#7fe3ff");
            sound_.play("combo");
        }
        if (result->cleared) {
            view_->pop("Board clear! +300", mid, view_->by + 0.3 * view_->size, true, "#9cff9c");
        }
        if (result->gems > 0) {
            sound_.play("gem");
            save_.gems = saturatingAdd(save_.gems, result->gems);
        }
    } else {
        sound_.play("place");
        view_->pop(points, cx, cy, false, "#ffffff");
    }
    if (lastPiece) view_->trayIn = 1;
    ui_->updateHud(run);
    announcePlacement(run, x, y, *result);

    // A finished run goes to endRun() instead of being stored as one to continue; after a clear
    // the finish waits 700 ms rather than 400.
    if (run.won() || run.over) {
        endRun(lines > 0 ? kFinishAfterClearMs : kFinishMs);
    } else {
        storeRun();
    }
    requestFrame();
    return true;
}

// Makes no move itself: it brings the HUD, the stored run and the frame loop in line with what
// game_ now holds.
void GameController::afterBot() {
    if (!game_ || ended_) return;
    ui_->updateHud(*game_);
    if (game_->won() || game_->over) {
        endRun(kFinishMs);
    } else {
        storeRun();
    }
    requestFrame();
}

// Also called when the page is hidden or left, so it must cope with having no run, an ended one or
// one without moves.
void GameController::storeRun() {
    if (!game_ || ended_ || game_->moves < 1) return;
    runs_.store(game_->mode(), game_->snapshot());
    writeSave(p_.storage, save_);
}

// Empty when there is nothing to offer. Levels count from 0 inside, so level 4 reads "Level 5".
std::string GameController::resumeLabel() {
    // An unreadable stored run, or a Daily run of another day, is not offered; a run set
    // aside takes its place.
    const auto run = runs_.resumable();
    if (!run) return {};
    if (run->mode == "adventure") {
        return "Level " + std::to_string(run->level + 1) + " · " + std::to_string(run->gems) +
               " gems left";
    }
    return std::string(run->mode == "daily" ? "Daily challenge" : "Classic") + " · " +
           p_.document.formatNumber(run->score) + " points";
}

// The order matters: storeRun() needs game_ before it is reset, and resumeLabel() comes last so
// that the run just left can be offered.
void GameController::menu() {
    storeRun();
    game_.reset();
    ++runId_;
    ended_ = false;
    view_->setGame(nullptr);
    p_.document.setAttributeOf("game", "tabindex", "-1");
    sound_.stopMusic();
    ui_->showMenu(resumeLabel());
}

}  // namespace gridlark
