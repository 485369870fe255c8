// Pointer input: a press on a tray slot picks its piece up, moves recompute
// where it would land, and a release drops it there or sends it back.

#include "game/board/board_view.hpp"

namespace gridlark {

const Shape* BoardView::draggedShape() const {
    if (!game || !drag) return nullptr;
    const auto& piece = game->tray[static_cast<std::size_t>(drag->slot)];
    return piece ? piece->shape : nullptr;
}

void BoardView::say(std::string_view effect) {
    if (hooks_.play) hooks_.play(effect);
}

bool BoardView::beginDrag(double x, double y) {
    if (!game || (hooks_.runEnded && hooks_.runEnded())) return false;
    if (hooks_.unlock) hooks_.unlock();
    const int slot = slotAt(x, y);
    if (slot < 0 || !game->tray[static_cast<std::size_t>(slot)]) return false;
    drag = DragState{slot, x, y};
    pick.reset();  // a block chosen by keyboard goes back: the pointer takes over
    say("pick");
    updateDrag(x, y);
    return true;
}

void BoardView::updateDrag(double x, double y) {
    if (!game || !drag) return;
    drag->x = x;
    drag->y = y;
    const Shape* shape = draggedShape();
    if (!shape) {
        ghost.reset();
        return;
    }
    const BoardCell at = dropAt(*shape, x, y);
    if (!game->fits(*shape, at.x, at.y)) {
        ghost.reset();
        return;
    }
    LineSet lines = game->wouldClear(*shape, at.x, at.y);
    ghost = GhostPreview{at.x, at.y, std::move(lines.rows), std::move(lines.cols)};
}

void BoardView::endDrag() {
    if (!drag) return;
    const int slot = drag->slot;
    const std::optional<GhostPreview> last = std::move(ghost);
    drag.reset();
    ghost.reset();
    if (last && hooks_.placed && hooks_.placed(slot, last->x, last->y)) return;
    say("back");
}

void BoardView::pointer(const PointerEvent& event) {
    const bool dragging = drag.has_value();
    switch (event.type) {
        case PointerEvent::Type::Down:
            focusShown = false;  // a pointer player: the keyboard's focus marks go
            if (beginDrag(event.x, event.y) && hooks_.capture) hooks_.capture(event.pointerId);
            break;
        case PointerEvent::Type::Move:
            if (drag) updateDrag(event.x, event.y);
            break;
        case PointerEvent::Type::Up:
        case PointerEvent::Type::Cancel:
            endDrag();
            break;
    }
    // A drag started, moved or ended: the picture follows it.
    if (dragging || drag || event.type == PointerEvent::Type::Down) wake();
}

}  // namespace gridlark
