#pragma once
// The drawing surface of the platform's canvas interface over Cairo, so that the painters the
// page uses (the motif painter, the effect's motion) draw the same pictures in the host: an
// offscreen ARGB image, or a Cairo context owned elsewhere (a widget being drawn). The calls map
// onto Cairo as the canvas's 2D context defines them: transforms, global alpha on every fill,
// stroke and image, paths kept across fills, sources fixed at fill time, colours as style-sheet
// texts (a text that is no colour leaves the colour as it was).

#include <cairo.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/canvas.hpp"

namespace gridlark::host {

struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
};

// A style-sheet colour: #rgb, #rgba, #rrggbb, #rrggbbaa, rgb()/rgba() with numbers or
// percentages (commas or spaces, "/ alpha"), and a few names. Nothing for other texts.
std::optional<Rgba> parseCssColour(std::string_view text);

class CairoSurface final : public Surface {
public:
    // A transparent offscreen image of width × height (at least 1 × 1 is allocated).
    CairoSurface(int width, int height);
    // Draws through `cr` (not owned; kept as long as this object) onto an area of
    // width × height; its transform at this moment is the surface's origin.
    CairoSurface(cairo_t* cr, int width, int height);
    ~CairoSurface() override;
    CairoSurface(const CairoSurface&) = delete;
    CairoSurface& operator=(const CairoSurface&) = delete;

    // The offscreen image (null for a borrowed context).
    cairo_surface_t* image() const { return image_; }

    void resize(int width, int height) override;
    int width() const override { return width_; }
    int height() const override { return height_; }
    void save() override;
    void restore() override;
    void setTransform(double a, double b, double c, double d, double e, double f) override;
    void translate(double x, double y) override { cairo_translate(cr_, x, y); }
    void rotate(double angle) override { cairo_rotate(cr_, angle); }
    void scale(double x, double y) override;
    void setGlobalAlpha(double alpha) override;
    double globalAlpha() const override { return state_.alpha; }
    void beginPath() override { cairo_new_path(cr_); }
    void moveTo(double x, double y) override { cairo_move_to(cr_, x, y); }
    void lineTo(double x, double y) override { cairo_line_to(cr_, x, y); }
    void arcTo(double x1, double y1, double x2, double y2, double r) override;
    void arc(double x, double y, double r, double start, double end, bool anticlockwise) override;
    void ellipse(double x, double y, double rx, double ry, double rotation, double start,
                 double end, bool anticlockwise) override;
    void quadraticCurveTo(double cx, double cy, double x, double y) override;
    void bezierCurveTo(double c1x, double c1y, double c2x, double c2y, double x,
                       double y) override {
        cairo_curve_to(cr_, c1x, c1y, c2x, c2y, x, y);
    }
    void closePath() override { cairo_close_path(cr_); }
    void setFillColor(std::string_view color) override;
    void setFillLinearGradient(double x0, double y0, double x1, double y1,
                               std::span<const GradientStop> stops) override;
    void setFillRadialGradient(double x0, double y0, double r0, double x1, double y1, double r1,
                               std::span<const GradientStop> stops) override;
    void fill() override { fillWith(CAIRO_FILL_RULE_WINDING); }
    void fillEvenOdd() override { fillWith(CAIRO_FILL_RULE_EVEN_ODD); }
    void setStrokeColor(std::string_view color) override;
    void setLineWidth(double width) override;
    void setLineCap(std::string_view cap) override;
    void setLineJoin(std::string_view join) override;
    void stroke() override;
    void fillRect(double x, double y, double w, double h) override;
    void clearRect(double x, double y, double w, double h) override;
    void drawImage(const Surface& image, double x, double y, double w, double h) override;
    void drawImages(std::span<const Surface* const> images,
                    std::span<const ImageDraw> draws) override;
    void setFont(std::string_view font) override { state_.font = std::string(font); }
    void setTextAlign(std::string_view align) override { state_.align = std::string(align); }
    void setTextBaseline(std::string_view baseline) override {
        state_.baseline = std::string(baseline);
    }
    void fillText(std::string_view text, double x, double y) override;
    void strokeText(std::string_view text, double x, double y) override;

private:
    struct State {
        double alpha = 1;
        Rgba fill{0, 0, 0, 1};
        cairo_pattern_t* fillPattern = nullptr;  // a gradient, owned; null: the fill colour
        Rgba stroke{0, 0, 0, 1};
        std::string font = "10px sans-serif";
        std::string align = "start";
        std::string baseline = "alphabetic";
    };

    void reset();
    void fillWith(cairo_fill_rule_t rule);
    void setSource(const Rgba& colour, double alpha);
    // Runs `draw` on a path of its own, leaving the current path as it was.
    template <typename Draw>
    void apart(Draw draw);
    void text(std::string_view text, double x, double y, bool stroke);

    cairo_surface_t* image_ = nullptr;
    cairo_t* cr_ = nullptr;
    bool owned_ = false;
    cairo_matrix_t origin_{};
    int width_ = 0, height_ = 0;
    State state_;
    std::vector<State> saved_;
};

// Offscreen images for the painters; the host has no page canvases.
class CairoGraphics final : public Graphics {
public:
    Surface* canvas(std::string_view, bool) override { return nullptr; }
    std::unique_ptr<Surface> createSurface(int width, int height) override {
        return std::make_unique<CairoSurface>(width, height);
    }
};

}  // namespace gridlark::host
