#pragma once
// Canvas elements of the page and offscreen images (canvas elements that are
// never attached to the document).

#include <emscripten/val.h>

#include <map>
#include <memory>
#include <string>

#include "platform/canvas.hpp"
#include "platform/web/web_surface.hpp"

namespace gridlark {

class WebGraphics : public Graphics {
public:
    WebGraphics();

    // The surface of a page canvas is made once per id and kept.
    Surface* canvas(std::string_view elementId, bool opaque) override;
    std::unique_ptr<Surface> createSurface(int width, int height) override;

private:
    emscripten::val document_;
    std::map<std::string, std::unique_ptr<WebSurface>, std::less<>> canvases_;
};

}  // namespace gridlark
