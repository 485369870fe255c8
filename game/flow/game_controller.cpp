#include "game/flow/game_controller.hpp"

#include <algorithm>
#include <cmath>

#include "common/build_info.hpp"
#include "common/calendar.hpp"
#include "game/board/board_view.hpp"
#include "game/board/sound.hpp"
#include "game/flow/looks.hpp"
#include "game/flow/run_codec.hpp"
#include "game/flow/run_seeds.hpp"
#include "game/flow/screen_ui.hpp"
#include "game/flow/themes.hpp"
#include "game/flow/usage_ping.hpp"

namespace gridlark {

namespace {

constexpr double kSplashFadeMs = 1300, kSplashRemoveMs = 1800;
constexpr double kAutoDailyMs = 1900;
constexpr double kHintMs = 600;
constexpr double kFinishAfterClearMs = 700, kFinishMs = 400, kResultsMs = 700;

std::string bigLinesText(int lines) {
    switch (lines) {
        case 2: return "Double!";
        case 3: return "Triple!";
        case 4: return "Amazing!";
        default: return "Incredible!";
    }
}

std::int64_t seasonPoints(Mode mode, bool won, int stars, std::int64_t score) {
    if (mode == Mode::Adventure) return won ? 4 + 2 * stars : 2;
    const std::int64_t base = std::min<std::int64_t>(12, 3 + score / 500);
    return mode == Mode::Daily ? base + 4 : base;
}

}  // namespace

GameController::GameController(Platform platform, Sound& sound, MetaLayer& meta)
    : p_(platform), sound_(sound), meta_(meta) {}

GameController::~GameController() = default;

std::string GameController::dayKey() { return formatDay(p_.clock.localDate(p_.clock.nowMs())); }

ScreenActions GameController::actions() {
    ScreenActions a;
    // Each mode's button goes on with that mode's stored run when there is one.
    a.classic = [this] { start(Mode::Classic, -1, storedRunOf(Mode::Classic, -1).has_value()); };
    a.adventure = [this](int level) {
        if (level >= 0 && level < kLevelCount)
            start(Mode::Adventure, level, storedRunOf(Mode::Adventure, level).has_value());
    };
    a.daily = [this] { start(Mode::Daily, -1, storedRunOf(Mode::Daily, -1).has_value()); };
    a.resume = [this] { resumeStored(); };
    a.persist = [this] {
        writeSave(p_.storage, save_);
        sound_.setSound(save_.settings.sound);
        sound_.setMusic(save_.settings.music);
        if (save_.settings.music && game_) sound_.startMusic();
        if (!save_.settings.music) sound_.stopMusic();
    };
    a.menu = [this] { menu(); };
    a.next = [this] {
        if (game_) start(Mode::Adventure, std::min(kLevelCount - 1, game_->level() + 1));
    };
    a.retry = [this] {
        if (!game_) return;
        const Mode mode = game_->mode();
        const int level = game_->level();
        // Starting over drops this run's stored position; a run of another mode (set aside,
        // or the latest since this one ended) stays.
        const auto stored = storedRun();
        if (!stored || stored->mode == modeName(mode)) save_.run = nullptr;
        start(mode, level);
    };
    a.setTheme = [this] { looks_->applyTheme(); };
    return a;
}

void GameController::boot() {
    // The first gesture anywhere wakes the audio (and starts the tune once).
    p_.document.onGesture([this] { sound_.unlock(); });
    // Escape goes back: the open meta panel closes, else the screen showing goes back, else a
    // run pauses.
    p_.document.onKey([this](std::string_view key) {
        if (key != "Escape" || !ui_) return;
        if (!meta_.back()) ui_->back();
    });

    canvas_ = p_.graphics.canvas("game", true);
    winW_ = winH_ = 0;
    dpr_ = 1;
    BoardHooks hooks;
    hooks.placed = [this](int slot, int x, int y) { return placed(slot, x, y); };
    hooks.runEnded = [this] { return !game_ || ended_; };
    hooks.unlock = [this] { sound_.unlock(); };
    hooks.play = [this](std::string_view name) { sound_.play(name); };
    hooks.capture = [this](int id) { p_.document.capturePointer("game", id); };
    hooks.wake = [this] { requestFrame(); };
    view_ = std::make_unique<BoardView>(p_.graphics, p_.random, colors_, std::move(hooks));

    save_ = loadSave(p_.storage);
    looks_ = std::make_unique<Looks>(save_, *view_, colors_);
    p_.document.onResize([this] { fitCanvas(); });
    looks_->applyTheme();
    sound_.setSound(save_.settings.sound);
    sound_.setMusic(save_.settings.music);

    game_.reset();
    ended_ = false;
    ScreenHooks screenHooks;
    screenHooks.unlock = [this] { sound_.unlock(); };
    screenHooks.play = [this](std::string_view name) { sound_.play(name); };
    screenHooks.menuBar = [this] { return meta_.menuHtml(); };
    screenHooks.dayKey = [this] { return dayKey(); };
    screenHooks.websiteUrl = [] { return std::string(kWebsiteUrl); };
    screenHooks.panel = [this] { coverFinishedRun(); };
    ui_ = std::make_unique<ScreenUi>(p_.document, p_.timers, save_, actions(),
                                     std::move(screenHooks));

    p_.document.onPointer("game", [this](const PointerEvent& e) { view_->pointer(e); });
    p_.document.onHidden([this] {
        storeRun();
        // A hidden page may lose its canvas's picture; the frame asked for
        // here comes once the page is shown again and draws it afresh.
        view_->invalidate();
    });
    p_.document.onPageHide([this] { storeRun(); });
    frameClock_ = p_.clock.monotonicMs();

    GameHost host;
    host.game = std::string(kGameId);
    host.title = std::string(kProductName);
    host.version = std::string(kVersion);
    host.slots = {{"board", "Boards", "board"}, {"blocks", "Block colors", "block set"}};
    host.apply = [this](std::string_view slot, const Item* look) { looks_->apply(slot, look); };
    host.onClose = [this] {
        if (!game_) menu();
    };
    meta_.init(host);

    fitCanvas();
    menu();
    requestFrame();
    const bool queryDebug = p_.env.query().find("debug") != std::string::npos;
    debugMode_ = queryDebug || p_.storage.get("gridlark.debug").value_or("") == "1";

    // The splash is part of the start document, on screen while the program loads, so the
    // start's timers count from the page's start rather than from here: a load that took a
    // while does not hold the splash up longer. It always gets its whole fade, and the daily
    // gift still opens a moment after it has gone.
    double fade = 0, gone = 50, gift = kAutoDailyMs;  // debug mode: the splash goes at once
    if (!debugMode_) {
        const double loaded = std::max(0.0, p_.clock.pageMs());
        fade = std::max(0.0, kSplashFadeMs - loaded);
        gone = std::max(fade + (kSplashRemoveMs - kSplashFadeMs), kSplashRemoveMs - loaded);
        gift = std::max(kAutoDailyMs - loaded, gone + (kAutoDailyMs - kSplashRemoveMs));
    }
    p_.timers.after(gift, [this] {
        if (!game_) meta_.autoDaily();
    });
    if (p_.document.exists("splash")) {
        p_.timers.after(fade, [this] { p_.document.addClass("splash", "out"); });
        p_.timers.after(gone, [this] { p_.document.remove("splash"); });
    }

    usagePing(kGameId, PingDeps{p_.storage, p_.clock, p_.env, p_.http, p_.bridge});
}

void GameController::fitCanvas() {
    const WindowSize size = p_.env.windowSize();
    const double ratio = p_.env.pixelRatio();
    winW_ = size.width;
    winH_ = size.height;
    dpr_ = std::min(2.0, ratio > 0 ? ratio : 1.0);
    if (canvas_) {
        canvas_->resize(static_cast<int>(std::floor(winW_ * dpr_ + 0.5)),
                        static_cast<int>(std::floor(winH_ * dpr_ + 0.5)));
    }
    view_->layout(winW_, winH_, dpr_);
    // Resizing the canvas cleared it: the next frame draws whatever the key says.
    view_->invalidate();
}

std::optional<RunSnapshot> GameController::storedRun() {
    if (save_.run.is_null()) return std::nullopt;
    return runFromJson(save_.run);
}

void GameController::resumeStored() {
    const auto run = storedRun();
    if (!run) {
        // Nothing to continue, or a stored run that cannot be restored: drop it.
        save_.run = nullptr;
        menu();
        return;
    }
    start(*parseMode(run->mode), run->mode == "adventure" ? run->level : -1, true);
}

void GameController::start(Mode mode, int level, bool resume) {
    sound_.unlock();
    ended_ = false;
    booked_ = false;
    presented_ = false;
    const std::string today = dayKey();
    if (mode != Mode::Adventure) level = -1;

    std::uint32_t seed = 0;
    switch (mode) {
        case Mode::Daily: seed = dailySeed(today); break;
        case Mode::Adventure: seed = adventureSeed(level, ++adventureStarts_); break;
        case Mode::Classic: seed = classicSeed(p_.clock.nowMs(), p_.random.uniform()); break;
    }
    auto run = std::make_unique<Game>(mode, seed, level, mode == Mode::Daily ? today : "");
    const std::optional<LevelDef> def =
        mode == Mode::Adventure ? std::optional(levelDef(level)) : std::nullopt;

    if (resume) bringForward(mode);
    const auto stored = resume ? storedRun() : std::nullopt;
    const bool resumed = stored && stored->mode == modeName(mode) &&
                         (mode != Mode::Adventure || stored->level == level);
    run->start(def);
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
    view_->setGame(game_.get());
    ui_->showHud(*game_);
    ui_->updateHud(*game_);
    sound_.startMusic();

    if (save_.games == 0 && !resumed) {
        p_.timers.after(kHintMs, [this] { ui_->toast("Drag a block onto the board."); });
    }
    if (game_->over) scheduleFinish(kHintMs);
}

void GameController::scheduleFinish(double ms) {
    const std::uint64_t id = runId_;
    p_.timers.after(ms, [this, id] {
        if (id == runId_) finish(game_.get());
    });
}

bool GameController::placed(int slot, int x, int y) {
    if (!game_ || ended_ || slot < 0 || slot >= kTraySlots || !game_->tray[slot]) return false;
    Game& run = *game_;
    const TrayPiece piece = *run.tray[slot];
    const auto before = run.cells;
    const bool lastPiece =
        std::count_if(run.tray.begin(), run.tray.end(), [](const auto& p) { return p.has_value(); }) == 1;

    const auto result = run.place(slot, x, y);
    if (!result) return false;

    std::vector<ClearedCell> cells;
    std::array<bool, kCells> listed{};
    auto add = [&](int i) {
        if (listed[i]) return;
        listed[i] = true;
        cells.push_back({i, before[i].c != 0 ? before[i].c : piece.color, before[i].gem});
    };
    for (int r : result->rows)
        for (int cx = 0; cx < kBoardSize; ++cx) add(r * kBoardSize + cx);
    for (int c : result->cols)
        for (int cy = 0; cy < kBoardSize; ++cy) add(cy * kBoardSize + c);

    const int lines = static_cast<int>(result->rows.size() + result->cols.size());
    const Shape& shape = *piece.shape;
    const double cx = view_->bx + (x + shape.w / 2.0) * view_->cell;
    const double cy = view_->by + (y + shape.h / 2.0) * view_->cell;
    const std::string points = "+" + std::to_string(result->points);
    if (lines > 0) {
        view_->cleared(cells);
        sound_.play("clear", lines);
        save_.lines = saturatingAdd(save_.lines, lines);
        view_->pop(points, cx, cy, false, "#ffffff");
        const double mid = winW_ / 2;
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

    if (run.won() || run.over) {
        endRun(lines > 0 ? kFinishAfterClearMs : kFinishMs);
    } else {
        storeRun();
    }
    requestFrame();
    return true;
}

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

// The move that ended the run counts at once: its result is booked and
// written, and the stored run no longer offers the position before it, so
// closing the window during the pause that follows cannot take the move
// back. Only what the player sees and hears waits for `finish`.
void GameController::endRun(double finishAfterMs) {
    ended_ = true;
    book();
    scheduleFinish(finishAfterMs);
}

void GameController::bookDaily(std::int64_t score, bool& newBest) {
    DailyRecord& d = save_.daily;
    const std::string& day = game_->day();
    if (d.last != day) {
        const std::string yesterday =
            formatDay(previousDay(p_.clock.localDate(p_.clock.nowMs())));
        d.streak = d.last == yesterday ? saturatingAdd(d.streak, 1) : 1;
        d.last = day;
        d.played = saturatingAdd(d.played, 1);
    }
    if (d.bestDay != day) {
        d.bestDay = day;
        d.best = 0;
    }
    if (score > d.best) {
        newBest = d.best > 0;
        d.best = score;
    }
}

void GameController::finish(const Game* run) {
    // Only the current run, and each part only once: a second call books and
    // shows nothing again.
    if (!run || run != game_.get()) return;
    ended_ = true;
    book();
    if (presented_) return;
    presented_ = true;
    present(result_);
}

// The run's bookkeeping: games, season points, stars and themes, bests and the
// daily streak, written at once with the stored run cleared.
void GameController::book() {
    if (!game_ || booked_) return;
    booked_ = true;
    save_.games = saturatingAdd(save_.games, 1);

    Game& g = *game_;
    const bool won = g.won();
    int stars = 0;
    if (g.mode() == Mode::Adventure && won) stars = g.stars(levelDef(g.level()).par);
    meta_.points(seasonPoints(g.mode(), won, stars, g.score));

    bool newBest = false;
    std::string newTheme;
    switch (g.mode()) {
        case Mode::Adventure:
            if (won) {
                const std::int64_t before = totalStars(save_);
                const std::string key = std::to_string(g.level());
                const std::int64_t had = levelStars(save_, g.level()).value_or(0);
                if (stars > had) save_.stars[key] = stars;
                const std::int64_t after = totalStars(save_);
                for (const Theme& t : THEMES) {
                    if (t.stars > before && t.stars <= after) {
                        newTheme = t.name;
                        break;
                    }
                }
            }
            break;
        case Mode::Daily:
            bookDaily(g.score, newBest);
            break;
        case Mode::Classic:
            if (g.score > save_.best) {
                newBest = save_.best > 0;
                save_.best = g.score;
            }
            break;
    }

    save_.run = nullptr;
    promoteSetAside();
    writeSave(p_.storage, save_);

    result_ = RunResult{};
    result_.mode = g.mode();
    result_.won = won;
    result_.score = g.score;
    result_.best = newBest;
    result_.level = g.level();
    result_.stars = stars;
    result_.moves = g.moves;
    result_.newTheme = newTheme;
    result_.lines = g.lines;
}

// What the player hears and sees of the end: the closing sound (and a shake
// for a lost level), the tune stopping, and the results 700 ms later.
void GameController::present(const RunResult& result) {
    const bool win = result.mode == Mode::Adventure ? result.won : result.best;
    sound_.play(win ? "win" : "lose");
    if (result.mode == Mode::Adventure && !result.won) view_->shake();
    sound_.stopMusic();
    const std::uint64_t id = runId_;
    p_.timers.after(kResultsMs, [this, id, result] {
        if (id == runId_ && game_) ui_->showResults(result);
    });
}

// A panel screen (the level select from the results) is opened over a run
// that can no longer be played: the board shows its background alone, as
// under the same screen opened from the menu, instead of the finished board
// and tray showing through the panel.
void GameController::coverFinishedRun() {
    if (game_ && ended_) view_->setGame(nullptr);
}

void GameController::storeRun() {
    if (!game_ || ended_ || game_->moves < 1) return;
    const Mode mode = game_->mode();
    setAsideOtherThan(mode);
    save_.runs.erase(std::string(modeName(mode)));  // this run replaces its mode's own
    save_.run = runToJson(game_->snapshot());
    writeSave(p_.storage, save_);
}

std::optional<RunSnapshot> GameController::storedRunOf(Mode mode, int level) {
    const std::string name(modeName(mode));
    std::optional<RunSnapshot> run = storedRun();
    if (!run || run->mode != name) {
        const auto it = save_.runs.find(name);
        run = it == save_.runs.end() ? std::nullopt : runFromJson(*it);
    }
    if (!run || run->mode != name) return std::nullopt;
    if (mode == Mode::Adventure && run->level != level) return std::nullopt;
    if (mode == Mode::Daily && run->day != dayKey()) return std::nullopt;
    return run;
}

void GameController::setAsideOtherThan(Mode mode) {
    const auto latest = storedRun();
    if (latest && latest->mode != modeName(mode) && parseMode(latest->mode)) {
        save_.runs.erase(latest->mode);  // set aside last: at the end
        save_.runs[latest->mode] = save_.run;
        save_.run = nullptr;
    }
}

void GameController::bringForward(Mode mode) {
    const std::string name(modeName(mode));
    const auto latest = storedRun();
    if (latest && latest->mode == name) return;
    const auto it = save_.runs.find(name);
    if (it == save_.runs.end()) return;
    const nlohmann::ordered_json run = *it;
    save_.runs.erase(name);
    setAsideOtherThan(mode);
    save_.run = run;
}

void GameController::promoteSetAside() {
    if (!save_.run.is_null()) return;
    while (!save_.runs.empty()) {
        const auto last = std::prev(save_.runs.end());
        const std::string mode = last.key();
        const nlohmann::ordered_json run = last.value();
        save_.runs.erase(mode);
        const auto snapshot = runFromJson(run);
        if (!snapshot || snapshot->mode != mode || !parseMode(mode)) continue;
        if (mode == "daily" && snapshot->day != dayKey()) continue;
        save_.run = run;
        return;
    }
}

std::string GameController::resumeLabel() {
    auto run = storedRun();
    // An unreadable stored run, or a Daily run of another day, is not offered; a run set
    // aside takes its place.
    if (!run || (run->mode == "daily" && run->day != dayKey())) {
        save_.run = nullptr;
        promoteSetAside();
        run = storedRun();
        if (!run) return {};
    }
    if (run->mode == "adventure") {
        return "Level " + std::to_string(run->level + 1) + " · " + std::to_string(run->gems) +
               " gems left";
    }
    return std::string(run->mode == "daily" ? "Daily challenge" : "Classic") + " · " +
           p_.document.formatNumber(run->score) + " points";
}

void GameController::menu() {
    storeRun();
    game_.reset();
    ++runId_;
    ended_ = false;
    view_->setGame(nullptr);
    sound_.stopMusic();
    ui_->showMenu(resumeLabel());
}

void GameController::requestFrame() {
    if (frameAsked_) return;
    // The loop was stopped: the first frame's step counts from now, as if the
    // loop had never stopped, not from the last frame drawn long ago.
    frameClock_ = p_.clock.monotonicMs();
    frameAsked_ = true;
    p_.timers.nextFrame([this](double t) { onFrame(t); });
}

void GameController::onFrame(double timeStamp) {
    frameAsked_ = false;
    const double elapsed = std::max(0.0, (timeStamp - frameClock_) / 1000);
    frameClock_ = timeStamp;
    const double step = std::min(0.1, elapsed);
    if (!canvas_) return;
    // A frame whose picture would be the same as the one on the canvas draws
    // nothing; the loop goes on only while something on the board moves and
    // starts again at the next input, timer or change (`requestFrame`).
    if (view_->needsFrame()) {
        canvas_->setTransform(dpr_, 0, 0, dpr_, 0, 0);
        view_->render(*canvas_, step);
    } else {
        view_->time += step;
    }
    if (view_->needsFrame()) {
        frameAsked_ = true;
        p_.timers.nextFrame([this](double t) { onFrame(t); });
    }
}

}  // namespace gridlark
