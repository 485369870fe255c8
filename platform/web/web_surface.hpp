#pragma once
// A canvas element and its 2D context. Every operation maps onto one
// CanvasRenderingContext2D call; the style state (colours, alpha, font, text
// alignment, line width) is remembered so that setting an unchanged value
// costs no call into the browser. Resizing resets the context's state, and
// with it what is remembered.

#include <emscripten/val.h>

#include <optional>

#include "platform/canvas.hpp"

namespace gridlark {

class WebSurface : public Surface {
public:
    // `context` is the canvas's 2D context; null makes a surface that draws nothing.
    WebSurface(emscripten::val canvas, emscripten::val context);

    void resize(int width, int height) override;
    int width() const override { return width_; }
    int height() const override { return height_; }

    void setTransform(double a, double b, double c, double d, double e, double f) override;
    void setGlobalAlpha(double alpha) override;

    void beginPath() override;
    void moveTo(double x, double y) override;
    void lineTo(double x, double y) override;
    void arcTo(double x1, double y1, double x2, double y2, double r) override;
    void closePath() override;

    void setFillColor(std::string_view color) override;
    void setFillLinearGradient(double x0, double y0, double x1, double y1,
                               std::span<const GradientStop> stops) override;
    void setFillRadialGradient(double x0, double y0, double r0, double x1, double y1, double r1,
                               std::span<const GradientStop> stops) override;
    void fill() override;
    void setStrokeColor(std::string_view color) override;
    void setLineWidth(double width) override;
    void stroke() override;
    void fillRect(double x, double y, double w, double h) override;

    void drawImage(const Surface& image, double x, double y, double w, double h) override;

    void setFont(std::string_view font) override;
    void setTextAlign(std::string_view align) override;
    void setTextBaseline(std::string_view baseline) override;
    void fillText(std::string_view text, double x, double y) override;
    void strokeText(std::string_view text, double x, double y) override;

    const emscripten::val& canvasElement() const { return canvas_; }

private:
    // Forgets the remembered style state (the context's is unknown or default).
    void forgetState();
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

    std::optional<std::string> fill_;  // none after a gradient or a reset
    std::optional<std::string> stroke_;
    std::optional<std::string> font_;
    std::optional<std::string> align_;
    std::optional<std::string> baseline_;
    std::optional<double> alpha_;
    std::optional<double> lineWidth_;
};

}  // namespace gridlark
