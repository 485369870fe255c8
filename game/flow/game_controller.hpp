#pragma once
// The game's top level: starts, resumes and ends runs and turns placements
// into effects, sounds, statistics and stored snapshots, wiring the board, the
// screens and the meta layer together. Its concerns live in their own files:
// the boot and the frame loop (game_boot.cpp), the end of a run
// (run_end.cpp, over run_booking), the stored runs (stored_runs).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "game/board/block_colors.hpp"
#include "game/flow/save_data.hpp"
#include "game/flow/screen_actions.hpp"
#include "game/flow/stored_runs.hpp"
#include "game/rules/bot.hpp"
#include "game/rules/game.hpp"
#include "meta/meta_layer.hpp"
#include "platform/audio.hpp"
#include "platform/canvas.hpp"
#include "platform/clock.hpp"
#include "platform/document.hpp"
#include "platform/env.hpp"
#include "platform/host_bridge.hpp"
#include "platform/http.hpp"
#include "platform/random.hpp"
#include "platform/storage.hpp"
#include "platform/timers.hpp"

namespace gridlark {

class BoardView;
class ScreenUi;
class Sound;
class Looks;

// The platform services the game runs on.
struct Platform {
    Storage& storage;
    Clock& clock;
    Timers& timers;
    Random& random;
    Document& document;
    Graphics& graphics;
    Audio& audio;
    Env& env;
    // Requests to the platform server and the desktop host's bridge; either
    // may be missing (then the usage ping and the update check stay idle).
    Http* http = nullptr;
    HostBridge* bridge = nullptr;
    // Where the update check's status is published for the page's scripts.
    std::function<void(const std::string&)> publishUpdate{};
};

class GameController {
public:
    GameController(Platform platform, Sound& sound, MetaLayer& meta);
    ~GameController();
    GameController(const GameController&) = delete;
    GameController& operator=(const GameController&) = delete;

    // Runs the boot sequence once.
    void boot();

    void start(Mode mode, int level = -1, bool resume = false);
    bool placed(int slot, int x, int y);
    // The end of `run`, which must still be the current run: its bookkeeping
    // (unless the final placement already booked it) and then what the player
    // sees and hears of it, the results 700 ms later.
    void finish(const Game* run);
    // After the auto-player changed the current run: refresh the HUD and end
    // the run when it is over or won.
    void afterBot();
    void storeRun();
    void menu();
    std::string resumeLabel();
    void onFrame(double timeStamp);
    // Asks for a display frame: the board's picture may have changed. The
    // frame loop runs only while something on the board moves.
    void requestFrame();
    // Sizes the canvas to the window and lays the board out again.
    void fitCanvas();

    // Today's local date as YYYY-MM-DD.
    std::string dayKey();

    Game* game() { return game_.get(); }
    bool ended() const { return ended_; }
    SaveData& save() { return save_; }
    BoardView& view() { return *view_; }
    ScreenUi& ui() { return *ui_; }
    Looks& looks() { return *looks_; }
    // The block colour table the renderer draws with (rewritten by block-colour looks).
    const BlockColors& blockColors() const { return colors_; }
    bool debugMode() const { return debugMode_; }
    int adventureStarts() const { return adventureStarts_; }

    // The screens' callbacks (also what the tests tap through).
    ScreenActions actions();

    // Whether the board takes keyboard play now: a run goes on with no screen or panel over it.
    bool boardPlayable();

private:
    // Keyboard play: the board's own keys and the page-wide ones (Escape goes back; a block's
    // number or an arrow brings the focus to the board).
    void bindKeys();
    bool boardKey(std::string_view key, bool shift);
    void pageKey(std::string_view key);
    // Tells a screen reader `text` through the board's polite live region.
    void announce(std::string text);
    void announcePlacement(const Game& run, int x, int y, const PlacementResult& result);
    void resumeStored();
    void scheduleFinish(double ms);
    void endRun(double finishAfterMs);
    void book();
    void present(const RunResult& result);
    void coverFinishedRun();

    Platform p_;
    Sound& sound_;
    MetaLayer& meta_;
    SaveData save_;
    StoredRuns runs_;  // the runs kept in save_, one per mode
    BlockColors colors_;
    std::unique_ptr<Game> game_;
    std::uint64_t runId_ = 0;    // counts runs started; delayed work checks it
    bool booked_ = false;        // the current run's result has been booked
    bool presented_ = false;     // ... and its end shown (sounds, results)
    RunResult result_;           // the booked result
    bool ended_ = false;
    int adventureStarts_ = 0;
    double frameClock_ = 0;
    bool frameAsked_ = false;  // a display frame has been asked for
    double winW_ = 0, winH_ = 0, dpr_ = 1;
    bool debugMode_ = false;
    bool metaOpen_ = false;  // a meta panel is open
    std::string said_;  // the live region's text
    Surface* canvas_ = nullptr;
    std::unique_ptr<BoardView> view_;
    std::unique_ptr<ScreenUi> ui_;
    std::unique_ptr<Looks> looks_;
};

}  // namespace gridlark
