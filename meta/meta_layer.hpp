#pragma once
// What the game controller needs of the meta layer: the game's description
// at start-up, season points from finished runs, the daily gift's automatic
// opening, and the menu bar markup.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/look.hpp"

namespace gridlark {

struct LookSlot {
    std::string id;    // "board"
    std::string name;  // "Boards"
    std::string one;   // "board"
};

// The game as the meta layer sees it.
struct GameHost {
    std::string game;
    std::string title;
    std::string version;
    std::vector<LookSlot> slots;
    // Installs (look given) or removes (null) the look of a slot.
    std::function<void(std::string_view slot, const Item* look)> apply;
    // A meta panel closed.
    std::function<void()> onClose;
};

class MetaLayer {
public:
    virtual ~MetaLayer() = default;
    virtual void init(const GameHost& host) = 0;
    virtual void points(std::int64_t n) = 0;
    virtual void autoDaily() = 0;
    // The menu bar's markup for the main menu (empty before init).
    virtual std::string menuBar() = 0;
};

// Stands in until the meta layer exists: no bar, no points, no gift.
class NoMetaLayer : public MetaLayer {
public:
    void init(const GameHost&) override {}
    void points(std::int64_t) override {}
    void autoDaily() override {}
    std::string menuBar() override { return {}; }
};

}  // namespace gridlark
