#pragma once
// A canvas element and its 2D context. Every operation maps onto one
// CanvasRenderingContext2D call; the style state (colours, alpha, font, text
// alignment, line width) is remembered so that setting an unchanged value
// costs no call into the browser. save() and restore() keep what is
// remembered in step with the context's own stack. Resizing resets the
// context's state, and with it what is remembered.

#include <emscripten/val.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/canvas.hpp"

namespace gridlark {

class WebSurface : public Surface {
public:
    // `context` is the canvas's 2D context; null makes a surface that draws nothing.
    WebSurface(emscripten::val canvas, emscripten::val context);

    void resize(int width, int height) override;
    int width() const override { return width_; }
    int height() const override { return height_; }

    void save() override;
    void restore() override;

    void setTransform(double a, double b, double c, double d, double e, double f) override;
    void translate(double x, double y) override;
    void rotate(double angle) override;
    void scale(double x, double y) override;
    void setGlobalAlpha(double alpha) override;
    double globalAlpha() const override { return state_.alpha; }

    void beginPath() override;
    void moveTo(double x, double y) override;
    void lineTo(double x, double y) override;
    void arcTo(double x1, double y1, double x2, double y2, double r) override;
    void arc(double x, double y, double r, double start, double end, bool anticlockwise) override;
    void ellipse(double x, double y, double rx, double ry, double rotation, double start,
                 double end, bool anticlockwise) override;
    void quadraticCurveTo(double cx, double cy, double x, double y) override;
    void bezierCurveTo(double c1x, double c1y, double c2x, double c2y, double x, double y) override;
    void closePath() override;

    void setFillColor(std::string_view color) override;
    void setFillLinearGradient(double x0, double y0, double x1, double y1,
                               std::span<const GradientStop> stops) override;
    void setFillRadialGradient(double x0, double y0, double r0, double x1, double y1, double r1,
                               std::span<const GradientStop> stops) override;
    void fill() override;
    void fillEvenOdd() override;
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

    bool setFilter(std::string_view filter) override;
    void setFont(std::string_view font) override;
    void setTextAlign(std::string_view align) override;
    void setTextBaseline(std::string_view baseline) override;
    void fillText(std::string_view text, double x, double y) override;
    void strokeText(std::string_view text, double x, double y) override;

    const emscripten::val& canvasElement() const { return canvas_; }

private:
    // The style state as far as it is known; an empty value is unknown. The
    // alpha is always known: the context starts at 1 and ignores what it
    // does not take.
    struct State {
        std::optional<std::string> fill;  // none after a gradient or a reset
        std::optional<std::string> stroke;
        std::optional<std::string> font;
        std::optional<std::string> align;
        std::optional<std::string> baseline;
        std::optional<std::string> cap;
        std::optional<std::string> join;
        std::optional<double> lineWidth;
        double alpha = 1;
    };

    // Adds the stops to `gradient` and makes it the fill style.
    void useGradient(emscripten::val gradient, std::span<const GradientStop> stops);
    // Sets a text-valued context property unless `known` already holds `value`.
    void setText(const char* property, std::optional<std::string>& known, std::string_view value);

    emscripten::val canvas_;
    emscripten::val context_;
    emscripten::val glue_;
    bool live_ = false;
    int width_ = 0;
    int height_ = 0;

    State state_;
    std::vector<State> saved_;  // one entry per save() not yet restored
    std::vector<double> batch_;  // drawImages' numbers, kept to reuse its storage
};

}  // namespace gridlark
