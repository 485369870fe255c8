#pragma once
// 2D drawing on a visible canvas or an offscreen image, with the operations
// the board renderer uses. Colours are style-sheet texts ("#ff6b6b",
// "rgb(1,2,3)", "rgba(255,255,255,.35)"). Coordinates go through the current
// transform; images are drawn from their whole backing store.

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace gridlark {

struct GradientStop {
    double offset = 0;
    std::string color;
};

class Surface {
public:
    virtual ~Surface() = default;

    // The backing store in device pixels; resizing clears it to transparent
    // (or to black on an opaque surface).
    virtual void resize(int width, int height) = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;

    virtual void setTransform(double a, double b, double c, double d, double e, double f) = 0;
    virtual void setGlobalAlpha(double alpha) = 0;

    virtual void beginPath() = 0;
    virtual void moveTo(double x, double y) = 0;
    virtual void lineTo(double x, double y) = 0;
    virtual void arcTo(double x1, double y1, double x2, double y2, double r) = 0;
    virtual void closePath() = 0;

    virtual void setFillColor(std::string_view color) = 0;
    virtual void setFillLinearGradient(double x0, double y0, double x1, double y1,
                                       std::span<const GradientStop> stops) = 0;
    virtual void setFillRadialGradient(double x0, double y0, double r0, double x1, double y1,
                                       double r1, std::span<const GradientStop> stops) = 0;
    virtual void fill() = 0;
    virtual void setStrokeColor(std::string_view color) = 0;
    virtual void setLineWidth(double width) = 0;
    virtual void stroke() = 0;
    virtual void fillRect(double x, double y, double w, double h) = 0;

    // Draws the whole of `image` scaled into (x, y, w, h).
    virtual void drawImage(const Surface& image, double x, double y, double w, double h) = 0;

    virtual void setFont(std::string_view font) = 0;
    virtual void setTextAlign(std::string_view align) = 0;
    virtual void setTextBaseline(std::string_view baseline) = 0;
    virtual void fillText(std::string_view text, double x, double y) = 0;
    virtual void strokeText(std::string_view text, double x, double y) = 0;
};

class Graphics {
public:
    virtual ~Graphics() = default;
    // The page's canvas element with this id; `opaque` asks for a context
    // without an alpha channel. Null when there is no such element.
    virtual Surface* canvas(std::string_view elementId, bool opaque) = 0;
    // A new transparent offscreen image of the given device-pixel size.
    virtual std::unique_ptr<Surface> createSurface(int width, int height) = 0;
};

}  // namespace gridlark
