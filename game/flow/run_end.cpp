// The end of a run: its bookkeeping, written at once, and what the player sees and hears of it
// a moment later (the closing sound, the results).

#include "common/calendar.hpp"
#include "game/board/board_view.hpp"
#include "game/board/sound.hpp"
#include "game/flow/game_controller.hpp"
#include "game/flow/run_booking.hpp"
#include "game/flow/screen_ui.hpp"

namespace gridlark {

namespace {

constexpr double kResultsMs = 700;

}  // namespace

void GameController::scheduleFinish(double ms) {
    const std::uint64_t id = runId_;
    p_.timers.after(ms, [this, id] {
        if (id == runId_) finish(game_.get());
    });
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
    const std::string yesterday = formatDay(previousDay(p_.clock.localDate(p_.clock.nowMs())));
    Booking booking = bookRun(save_, *game_, yesterday);
    meta_.points(booking.seasonPoints);
    runs_.dropLatest();
    writeSave(p_.storage, save_);
    result_ = std::move(booking.result);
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

}  // namespace gridlark
