// The page's keys and the board's: Escape goes back (a panel closes, a screen goes back, a run
// pauses) unless the board used it to put a chosen block back; the board plays from the
// keyboard while it has the focus, and a block's number or an arrow pressed elsewhere in a run
// brings the focus there. What keyboard play does is told to a screen reader through a polite
// live region the page keeps out of sight.

#include <string>

#include "game/board/board_view.hpp"
#include "game/board/key_play.hpp"
#include "game/flow/game_controller.hpp"
#include "game/flow/screen_ui.hpp"

namespace gridlark {

namespace {

constexpr std::string_view kBoard = "game";
constexpr std::string_view kLiveRegion = "board-say";

bool bringsFocusToBoard(std::string_view key) {
    return key == "1" || key == "2" || key == "3" || key == "ArrowLeft" || key == "ArrowRight" ||
           key == "ArrowUp" || key == "ArrowDown";
}

std::string count(std::int64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

void GameController::bindKeys() {
    p_.document.onElementKey(kBoard, [this](std::string_view key, bool shift) {
        return boardKey(key, shift);
    });
    p_.document.onFocusChange(kBoard, [this](bool focused, bool visible) {
        if (view_) view_->focusChanged(focused, visible);
    });
    p_.document.onKey([this](std::string_view key) { pageKey(key); });
}

bool GameController::boardPlayable() {
    return game_ && !ended_ && !metaOpen_ && p_.document.hasClass("ui", "hidden");
}

bool GameController::boardKey(std::string_view key, bool shift) {
    if (!view_ || !boardPlayable()) return false;
    return view_->key(key, shift);
}

void GameController::pageKey(std::string_view key) {
    if (!ui_) return;
    if (key == "Escape") {
        if (!meta_.back()) ui_->back();
        return;
    }
    // With the board focused its own handler had the key first.
    if (view_->keyFocus || !bringsFocusToBoard(key) || !boardPlayable()) return;
    p_.document.focusElement(kBoard);
    view_->key(key, false);
}

void GameController::announce(std::string text) {
    // A live region reads a change only: the same words again get a no-break space more or less.
    if (text == said_) text += "\u00a0";
    said_ = text;
    p_.document.setText(kLiveRegion, said_);
}

void GameController::announcePlacement(const Game& run, int x, int y,
                                       const PlacementResult& result) {
    std::string text = "Placed at " + describeCell(x, y) + ": " +
                       count(result.points, "point", "points");
    const std::size_t lines = result.rows.size() + result.cols.size();
    if (lines > 0) text += ", " + count(static_cast<std::int64_t>(lines), "line", "lines") + " cleared";
    if (result.gems > 0) text += ", " + count(result.gems, "gem", "gems");
    if (result.cleared) text += ", the board is clear";
    text += ". Score " + p_.document.formatNumber(run.score) + ".";
    if (run.won()) {
        text += " Level complete!";
    } else if (run.over) {
        text += " No room for the blocks left: the run is over.";
    } else if (run.mode() == Mode::Adventure) {
        text += " " + count(run.gemsLeft, "gem", "gems") + " left.";
    }
    announce(std::move(text));
}

}  // namespace gridlark
