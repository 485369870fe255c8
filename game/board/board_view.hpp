#pragma once
// The play screen: its geometry, the pointer input that drags tray pieces
// onto the board, and the drawing of board, tray, drag feedback and the short
// effects after a placement. Costly pictures (block images, the background,
// the board with its blocks) are drawn once into offscreen images and reused
// until their key changes.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/board/block_colors.hpp"
#include "game/flow/themes.hpp"
#include "game/rules/game.hpp"
#include "platform/canvas.hpp"
#include "platform/document.hpp"
#include "platform/random.hpp"

namespace gridlark {

// What the board asks of the rest of the game. Any member may be left empty.
struct BoardHooks {
    // Places the slot's piece with its top-left cell at (x, y); true when it landed.
    std::function<bool(int slot, int x, int y)> placed;
    // Whether the current run has ended (presses are then ignored).
    std::function<bool()> runEnded;
    // Lets sound start (the first gesture).
    std::function<void()> unlock;
    // Plays a sound effect by name ("pick", "back").
    std::function<void(std::string_view)> play;
    // Keeps this pointer's moves and release arriving at the board.
    std::function<void(int pointerId)> capture;
    // Asks for a display frame: the board's picture may have changed.
    std::function<void()> wake;
    // Tells a screen reader what keyboard play did (the chosen block, the cell, a refusal).
    std::function<void(std::string)> announce;
};

struct DragState {
    int slot = 0;  // tray slot of the dragged piece
    double x = 0;  // latest pointer position
    double y = 0;
};

struct GhostPreview {
    int x = 0;  // board cell of the piece's top-left corner
    int y = 0;
    std::vector<int> rows;  // lines the placement would complete, ascending
    std::vector<int> cols;
};

// The block chosen by keyboard and the cell its ghost stands on (its top-left cell).
struct KeyPick {
    int slot = 0;
    int x = 0;
    int y = 0;
    bool fits = false;  // the piece may be placed there
};

// A cell that a placement has just cleared, as the controller lists it.
struct ClearedCell {
    int i = 0;      // cell index 0..63
    int color = 0;  // colour index 1..8
    bool gem = false;
};

struct ClearingCell {
    int i = 0;
    int color = 0;
    bool gem = false;
    double age = 0;
    double delay = 0;
};

struct BurstParticle {
    double x = 0;
    double y = 0;
    double vx = 0;
    double vy = 0;
    double age = 0;
    std::string color;
    double size = 0;
};

struct PopText {
    std::string text;
    double x = 0;
    double y = 0;
    double age = 0;
    bool big = false;
    std::string color;
};

struct Pos {
    double x = 0;
    double y = 0;
};

struct BoardCell {
    int x = 0;  // column
    int y = 0;  // row
};

class BoardView {
public:
    BoardView(Graphics& graphics, Random& random, BlockColors& colors, BoardHooks hooks);
    BoardView(const BoardView&) = delete;
    BoardView& operator=(const BoardView&) = delete;

    // Geometry (logical pixels).
    double W = 0;
    double H = 0;
    double dpr = 1;
    static constexpr double top = 118;
    int size = 0;
    int cell = 0;
    double bx = 0;
    double by = top;
    double trayY = 0;
    double trayH = 0;
    double trayCell = 0;
    double lift = 0;

    Game* game = nullptr;
    std::optional<DragState> drag;
    // The landing preview of the held piece (dragged or chosen by keyboard) where it fits.
    std::optional<GhostPreview> ghost;
    std::optional<KeyPick> pick;
    bool keyFocus = false;  // the board has the keyboard focus
    bool focusShown = false;  // ... and shows it (focus from the keyboard, not a click)

    // Drawing state.
    Theme theme = THEMES[0];
    double time = 0;
    double shakeT = 0;
    double trayIn = 0;
    std::vector<ClearingCell> clears;
    std::vector<BurstParticle> bursts;
    std::vector<PopText> pops;

    // Image caches. Sprites are keyed "<colour index>|<pixel size>|<gem>".
    std::map<std::string, std::unique_ptr<Surface>, std::less<>> sprites;
    std::unique_ptr<Surface> bg;
    std::string bgKey;
    std::unique_ptr<Surface> layer;
    std::string layerKey;

    // Layout and hit testing.
    void layout(double width, double height, double ratio);
    Pos slotCenter(int i) const;
    int slotAt(double x, double y) const;
    BoardCell dropAt(const Shape& shape, double x, double y) const;
    Pos cellCenter(int i) const;

    // Pointer input. beginDrag returns whether a drag started.
    bool beginDrag(double x, double y);
    void updateDrag(double x, double y);
    void endDrag();
    void pointer(const PointerEvent& event);

    // Keyboard play, with the board focused: 1 / 2 / 3 or Tab (Shift: backwards) choose a
    // block, the arrows move its ghost, Enter or Space places it, Escape puts it back. Answers
    // whether the key was used: Tab past the last block, Escape with no block chosen and any
    // key while no run can be played are left to the page.
    bool key(std::string_view name, bool shift);
    // Chooses the slot's piece; false when the slot is empty or no run can be played.
    bool choose(int slot);
    void focusChanged(bool focused, bool visible);

    // Runs and effects.
    void setGame(Game* run);
    void resetArt();
    void cleared(const std::vector<ClearedCell>& list);
    void pop(std::string text, double x, double y, bool big = false, std::string color = "#ffffff");
    void shake();
    bool busy() const;

    // Whether the picture moves by itself from frame to frame: `busy` while a
    // run is shown (without a run nothing is aged, so nothing moves).
    bool animating() const { return game && busy(); }

    // Whether the next frame would show anything other than the picture last
    // drawn: something moves, the last frame drawn still showed something
    // moving, or what the picture is made of (window, theme, colours, board,
    // tray) has changed since.
    bool needsFrame();
    // Forgets the picture last drawn (the surface was resized and so
    // cleared): the next frame draws.
    void invalidate();

    // Drawing.
    void render(Surface& surface, double dt);
    Surface& sprite(int ci, double cellSize, bool gem = false);
    Surface& background();
    Surface& boardLayer();
    void drawShape(Surface& surface, const Shape& shape, int ci, double x, double y, double s,
                   double alpha = 1);

private:
    void paintSprite(Surface& img, int ci, int n, bool gem);
    void paintBackground(Surface& img);
    void paintLayer(Surface& img);
    void writeBgKey(std::string& out) const;
    void writeLayerKey(std::string& out) const;
    void blitFull(Surface& surface, const Surface& image, double offset);
    Surface& fullWindowImage(std::unique_ptr<Surface>& slot);
    void paintFrame(Surface& surface, double dt);
    void drawGhost(Surface& surface);
    void drawClears(Surface& surface, double dt);
    void drawTray(Surface& surface);
    void drawDragged(Surface& surface);
    void drawKeyFocus(Surface& surface);
    void focusRing(Surface& surface, double x, double y, double w, double h);
    int heldSlot() const;
    bool playable() const;
    void moveGhost(int dx, int dy);
    void placePick();
    void putBack();
    void previewPick();
    void announce(std::string text);
    void drawBursts(Surface& surface, double dt);
    void drawPops(Surface& surface, double dt);
    void drawCellSprite(Surface& surface, int i, int ci, bool gem);
    void appendBoardKey(std::string& out) const;
    void writeSceneKey(std::string& out) const;
    void wake();
    void addBurst(Pos at, int color);
    const Shape* draggedShape() const;
    void say(std::string_view effect);

    Graphics& graphics_;
    Random& random_;
    BlockColors& colors_;
    BoardHooks hooks_;
    std::string keyScratch_;  // reused while checking the cache keys each frame
    // What the canvas shows: the scene key of the picture last drawn, empty
    // when unknown or when that picture showed something moving.
    std::string drawnKey_;
    std::string sceneScratch_;
    bool unsettled_ = true;  // the last frame drawn showed something moving
    unsigned artVersion_ = 0;  // counts resetArt: colours and theme changed
    BoardCell keyAnchor_{};  // where the next chosen block's ghost starts looking
};

}  // namespace gridlark
