// Keyboard play of the board: a chosen block's ghost moved cell by cell and placed through the
// same hook a drag's drop uses, and what a screen reader hears of it.

#include <string>

#include "game/board/board_view.hpp"
#include "game/board/key_play.hpp"

namespace gridlark {

namespace {

// Turns a one-character digit name into a zero-based slot, so "1" gives 0; "0" or a longer name
// gives -1.
int digitSlot(std::string_view name) {
    if (name.size() != 1 || name[0] < '1' || name[0] > '0' + kTraySlots) return -1;
    return name[0] - '1';
}

}  // namespace

// Keys do nothing while a piece hangs on the pointer. Without a runEnded hook the run counts as
// still going.
bool BoardView::playable() const {
    return game && !drag && !(hooks_.runEnded && hooks_.runEnded());
}

int BoardView::heldSlot() const {
    if (drag) return drag->slot;
    return pick ? pick->slot : -1;
}

void BoardView::announce(std::string text) {
    if (hooks_.announce) hooks_.announce(std::move(text));
}

bool BoardView::key(std::string_view name, bool shift) {
    if (!playable()) return false;
    // Even a key the board leaves to the page turns the focus ring on, and comparing with this old
    // value at the end gets that change drawn.
    const bool wasShown = focusShown;
    focusShown = true;
    bool used = true;
    if (const int slot = digitSlot(name); slot >= 0) {
        // The run and the slot's range are already checked, so a refusal here means the slot is
        // empty; an earlier pick stays chosen.
        if (!choose(slot)) announce("Block " + std::to_string(slot + 1) + " is already placed.");
    } else if (name == "Tab") {
        const int next = nextSlot(*game, pick ? pick->slot : -1, shift ? -1 : 1);
        if (next >= 0) {
            choose(next);
        } else {
            // Past the last block the focus moves on, leaving nothing chosen behind.
            pick.reset();
            ghost.reset();
            used = false;
        }
    } else if (name == "ArrowLeft" || name == "ArrowRight" || name == "ArrowUp" ||
               name == "ArrowDown") {
        // The first arrow press only chooses a block; moving starts with the next one.
        if (!pick) {
            const int first = nextSlot(*game, -1, 1);
            if (first >= 0) choose(first);
        } else {
            moveGhost(name == "ArrowLeft" ? -1 : name == "ArrowRight" ? 1 : 0,
                      name == "ArrowUp" ? -1 : name == "ArrowDown" ? 1 : 0);
        }
    } else if (name == "Enter" || name == " ") {
        if (pick) {
            placePick();
        } else {
            const int first = nextSlot(*game, -1, 1);
            if (first >= 0) choose(first);
        }
    } else if (name == "Escape" && pick) {
        putBack();
    } else {
        used = false;
    }
    if (used || wasShown != focusShown) wake();
    return used;
}

bool BoardView::choose(int slot) {
    if (!playable() || slot < 0 || slot >= kTraySlots) return false;
    const auto& piece = game->tray[static_cast<std::size_t>(slot)];
    if (!piece) return false;
    if (hooks_.unlock) hooks_.unlock();
    const Shape& shape = *piece->shape;
    // Switching blocks starts the search at the current ghost's cell, otherwise at the cell where
    // a pick was last placed or put back.
    const BoardCell near = pick ? BoardCell{pick->x, pick->y} : keyAnchor_;
    const GhostStart start = ghostStart(*game, shape, near);
    pick = KeyPick{slot, start.x, start.y, start.fits};
    previewPick();
    say("pick");
    std::string text = "Block " + std::to_string(slot + 1) + ", " + describeShape(shape);
    text += start.fits ? ", at " + describeCell(start.x, start.y) + "."
                       : ": it fits nowhere on the board.";
    announce(std::move(text));
    wake();
    return true;
}

// Must run after each change of the pick's cell: it renews fits and leaves a ghost only where the
// piece fits. If the slot has become empty, the pick is dropped too.
void BoardView::previewPick() {
    ghost.reset();
    if (!pick || !game) return;
    const auto& piece = game->tray[static_cast<std::size_t>(pick->slot)];
    if (!piece) {
        pick.reset();
        return;
    }
    pick->fits = game->fits(*piece->shape, pick->x, pick->y);
    if (!pick->fits) return;
    LineSet lines = game->wouldClear(*piece->shape, pick->x, pick->y);
    ghost = GhostPreview{pick->x, pick->y, std::move(lines.rows), std::move(lines.cols)};
}

void BoardView::moveGhost(int dx, int dy) {
    const auto& piece = game->tray[static_cast<std::size_t>(pick->slot)];
    if (!piece) return;
    // A block 3 wide at column 5 of 8 asks for 6 and gets 5 back, so moved is false and the edge
    // is announced.
    const BoardCell to = keepOnBoard(*piece->shape, {pick->x + dx, pick->y + dy});
    const bool moved = to.x != pick->x || to.y != pick->y;
    pick->x = to.x;
    pick->y = to.y;
    // The text below reads fits and the ghost's lines, so they have to be renewed first.
    previewPick();
    std::string text = moved ? describeCell(to.x, to.y) : "Edge of the board, " + describeCell(to.x, to.y);
    if (!pick->fits) {
        text += ", does not fit.";
    } else if (ghost && !(ghost->rows.empty() && ghost->cols.empty())) {
        const std::size_t n = ghost->rows.size() + ghost->cols.size();
        text += ", clears " + std::to_string(n) + (n == 1 ? " line." : " lines.");
    } else {
        text += ".";
    }
    announce(std::move(text));
}

void BoardView::placePick() {
    if (!pick->fits) {
        announce("Block " + std::to_string(pick->slot + 1) + " does not fit at " +
                 describeCell(pick->x, pick->y) + ".");
        return;
    }
    // Copied because the pick is cleared before the hook runs, while the call still needs its slot
    // and cell.
    const KeyPick at = *pick;
    pick.reset();
    ghost.reset();
    keyAnchor_ = {at.x, at.y};
    // The same call a drag's drop makes: the run, its score and its stored copy cannot tell
    // the two apart.
    if (hooks_.placed && hooks_.placed(at.slot, at.x, at.y)) return;
    // Reached when the hook is empty or reports that the piece did not land.
    say("back");
}

void BoardView::putBack() {
    const int slot = pick->slot;
    // The next chosen block starts looking from this cell. Choosing did not take the piece out of
    // the tray, so clearing the pick is enough.
    keyAnchor_ = {pick->x, pick->y};
    pick.reset();
    ghost.reset();
    say("back");
    announce("Block " + std::to_string(slot + 1) + " put back.");
}

void BoardView::focusChanged(bool focused, bool visible) {
    keyFocus = focused;
    focusShown = focused && visible;
    wake();
}

}  // namespace gridlark
