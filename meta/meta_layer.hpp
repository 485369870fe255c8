#pragma once
// What a game sees of the meta layer: the description it hands over at
// start-up (GameHost) and the few operations it calls (MetaLayer). The real
// layer is MetaHub (meta/meta_hub.hpp).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/look.hpp"

namespace gridlark {

class Surface;

// One kind of look a game can wear ("board", "blocks").
struct LookSlot {
    std::string id;    // "board"
    std::string name;  // plural heading: "Boards"
    std::string one;   // singular word in look names: "board"
};

// The game as the meta layer sees it.
struct GameHost {
    std::string game;     // game id: store key, sync, share and game links
    std::string title;    // display name, used in texts
    std::string version;  // handed to the update check
    std::vector<LookSlot> slots;  // display order; at least one
    // Installs (look given) or removes (null) the look of a slot.
    std::function<void(std::string_view slot, const Item* look)> apply;
    // Optional: a meta panel closed (called every time).
    std::function<void()> onClose;
    // Optional: a panel opened while none was open.
    std::function<void()> onOpen;
    // Optional: draws a look's card itself on `surface` (w × h layout pixels,
    // already scaled for the display) and answers true; false leaves the
    // card to the meta layer's painter.
    std::function<bool(std::string_view slot, const Item& look, Surface& surface, double w,
                       double h)>
        preview;
    // Optional: receives coin rewards (games with a coin currency).
    std::function<void(std::int64_t n)> addCoins;
    // Optional: the game's coin currency; when given, the track pays coins.
    std::optional<std::string> coinName;
};

class MetaLayer {
public:
    virtual ~MetaLayer() = default;
    // Sets the layer up for this game; once per program run.
    virtual void init(const GameHost& host) = 0;
    // Season points from a finished run.
    virtual void points(std::int64_t n) = 0;
    // Opens the daily gift panel when a gift is waiting and no panel is open.
    virtual void autoDaily() = 0;
    // The menu bar's markup for the main menu (empty before init).
    virtual std::string menuHtml() = 0;
    // Claimable track rewards plus 1 while the daily gift is ready; 0 before init.
    virtual int readyCount() = 0;
    // Escape: closes the open panel; false when none was open.
    virtual bool back() { return false; }
};

}  // namespace gridlark
