// The controller's start and its display frames: the boot sequence that wires the page's
// events, the board and the screens, and the frame loop that runs only while something on
// the board moves.

#include <algorithm>
#include <cmath>

#include "common/build_info.hpp"
#include "game/board/board_view.hpp"
#include "game/board/sound.hpp"
#include "game/flow/game_controller.hpp"
#include "game/flow/looks.hpp"
#include "game/flow/screen_ui.hpp"
#include "game/flow/usage_ping.hpp"

namespace gridlark {

namespace {

constexpr double kSplashFadeMs = 1300, kSplashRemoveMs = 1800;
constexpr double kAutoDailyMs = 1900;

}  // namespace

void GameController::boot() {
    // The first gesture anywhere wakes the audio (and starts the tune once).
    p_.document.onGesture([this] { sound_.unlock(); });
    bindKeys();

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
    hooks.announce = [this](std::string text) { announce(std::move(text)); };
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
    screenHooks.graphics = &p_.graphics;
    screenHooks.pixelRatio = [this] { return dpr_; };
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
    host.onOpen = [this] { metaOpen_ = true; };
    host.onClose = [this] {
        metaOpen_ = false;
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
