#pragma once
// 2D drawing on a visible canvas or an offscreen image, with the operations
// the board renderer, the motif painter and the effects overlay use. Colours
// are style-sheet texts ("#ff6b6b", "rgb(1,2,3)", "rgba(255,255,255,.35)").
// Coordinates go through the current transform; angles are in radians, 0
// pointing right and growing clockwise on screen; images are drawn from their
// whole backing store.

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace gridlark {

struct GradientStop {
    double offset = 0;
    std::string color;
};

// One image of a batch: drawn through the transform (a, b, c, d, e, f), as
// setTransform sets it, scaled into (x, y, w, h).
struct ImageDraw {
    int image = 0;  // index into the batch's images
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    double x = 0, y = 0, w = 0, h = 0;
};

class Surface {
public:
    virtual ~Surface() = default;

    // The backing store in device pixels; resizing clears it to transparent
    // (or to black on an opaque surface).
    virtual void resize(int width, int height) = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;

    // save() pushes the transform, alpha, colours, line and text settings;
    // restore() pops them (and does nothing when nothing is saved). Resizing
    // forgets everything saved.
    virtual void save() = 0;
    virtual void restore() = 0;

    virtual void setTransform(double a, double b, double c, double d, double e, double f) = 0;
    // These three add a step to the current transform: later coordinates are
    // moved, turned or scaled first, then go through the transform as it was.
    virtual void translate(double x, double y) = 0;
    virtual void rotate(double angle) = 0;
    virtual void scale(double x, double y) = 0;

    // Values outside 0..1 are ignored; globalAlpha() is the one in force (1 at
    // first and after a resize).
    virtual void setGlobalAlpha(double alpha) = 0;
    virtual double globalAlpha() const = 0;

    virtual void beginPath() = 0;
    virtual void moveTo(double x, double y) = 0;
    virtual void lineTo(double x, double y) = 0;
    virtual void arcTo(double x1, double y1, double x2, double y2, double r) = 0;
    // An arc of the circle around (x, y) from angle `start` to `end`, clockwise
    // unless `anticlockwise`; a sweep of 2π or more in its direction is the
    // whole circle. When the path has a current point, a line joins it to the
    // arc's start (move there first to begin a separate outline). A negative
    // radius is taken as 0.
    virtual void arc(double x, double y, double r, double start, double end,
                     bool anticlockwise) = 0;
    // The same along the ellipse with radii rx (across) and ry (down), turned by `rotation`.
    virtual void ellipse(double x, double y, double rx, double ry, double rotation, double start,
                         double end, bool anticlockwise) = 0;
    virtual void quadraticCurveTo(double cx, double cy, double x, double y) = 0;
    virtual void bezierCurveTo(double c1x, double c1y, double c2x, double c2y, double x,
                               double y) = 0;
    virtual void closePath() = 0;

    virtual void setFillColor(std::string_view color) = 0;
    virtual void setFillLinearGradient(double x0, double y0, double x1, double y1,
                                       std::span<const GradientStop> stops) = 0;
    virtual void setFillRadialGradient(double x0, double y0, double r0, double x1, double y1,
                                       double r1, std::span<const GradientStop> stops) = 0;
    virtual void fill() = 0;
    // Fills the path with the even-odd rule: areas inside an even number of
    // its outlines stay empty, whatever their direction.
    virtual void fillEvenOdd() = 0;
    virtual void setStrokeColor(std::string_view color) = 0;
    virtual void setLineWidth(double width) = 0;
    // "butt", "round" or "square"; "miter", "round" or "bevel". Others are ignored.
    virtual void setLineCap(std::string_view cap) = 0;
    virtual void setLineJoin(std::string_view join) = 0;
    virtual void stroke() = 0;
    virtual void fillRect(double x, double y, double w, double h) = 0;
    // Makes the rectangle transparent (black on an opaque surface).
    virtual void clearRect(double x, double y, double w, double h) = 0;

    // Draws the whole of `image` scaled into (x, y, w, h).
    virtual void drawImage(const Surface& image, double x, double y, double w, double h) = 0;
    // Draws each of `draws` in order, as setTransform(a..f) followed by
    // drawImage(images[image], x, y, w, h) would, at the cost of one call for
    // the batch. An index outside `images` only sets the transform. The last
    // draw's transform stays in force.
    virtual void drawImages(std::span<const Surface* const> images,
                            std::span<const ImageDraw> draws) = 0;

    // A filter for what is drawn from now on, in the style sheet's form ("blur(8px)", lengths
    // in the surface's own pixels; "none" for none). False when the surface cannot filter what
    // it draws: nothing is filtered then.
    virtual bool setFilter(std::string_view filter) {
        (void)filter;
        return false;
    }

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
