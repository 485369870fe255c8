#pragma once
// The still picture behind the pause screen: the board as it was when the screen came up,
// blurred once into a canvas of its own that lies over the board canvas. The screen then needs
// no backdrop filter, which would blur the board again at every repaint of anything drawn
// above it (the season's effect falls over the pause screen many times a second). Its canvas
// gives its pixels back when the screen goes.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/canvas.hpp"
#include "platform/document.hpp"
#include "platform/timers.hpp"

namespace gridlark {

class Backdrop {
public:
    // The blur of the picture in logical pixels, as the screen's backdrop filter had it.
    static constexpr double kBlurPx = 4;
    static constexpr std::string_view kId = "backdrop";

    // `pixelRatio` gives the board canvas's device pixels per logical pixel.
    Backdrop(Document& doc, Graphics& graphics, Timers& timers,
             std::function<double()> pixelRatio);
    ~Backdrop();
    Backdrop(const Backdrop&) = delete;
    Backdrop& operator=(const Backdrop&) = delete;

    // Draws the board canvas blurred into the picture and shows it. False when the page
    // cannot blur a drawing or there is no board to draw (the picture stays empty and
    // hidden). Once the window changes size, the picture is drawn again from the board laid
    // out anew.
    bool show();
    // Hides the picture and gives its pixels back (nothing when it is not shown).
    void hide();
    bool shown() const { return shown_; }

private:
    bool draw();

    Document& doc_;
    Graphics& graphics_;
    Timers& timers_;
    std::function<double()> pixelRatio_;
    bool shown_ = false;
    // Frame callbacks run only while the backdrop exists.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace gridlark
