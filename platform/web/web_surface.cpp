#include "platform/web/web_surface.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/web/js_callbacks.hpp"
#include "platform/web/js_value.hpp"

namespace gridlark {

using emscripten::val;

namespace {

// Registered once, so that each call passes the name without decoding it again.
EMSCRIPTEN_SYMBOL(setTransform);
EMSCRIPTEN_SYMBOL(globalAlpha);
EMSCRIPTEN_SYMBOL(beginPath);
EMSCRIPTEN_SYMBOL(moveTo);
EMSCRIPTEN_SYMBOL(lineTo);
EMSCRIPTEN_SYMBOL(arcTo);
EMSCRIPTEN_SYMBOL(closePath);
EMSCRIPTEN_SYMBOL(fillStyle);
EMSCRIPTEN_SYMBOL(strokeStyle);
EMSCRIPTEN_SYMBOL(lineWidth);
EMSCRIPTEN_SYMBOL(fill);
EMSCRIPTEN_SYMBOL(stroke);
EMSCRIPTEN_SYMBOL(fillRect);
EMSCRIPTEN_SYMBOL(drawImage);
EMSCRIPTEN_SYMBOL(font);
EMSCRIPTEN_SYMBOL(textAlign);
EMSCRIPTEN_SYMBOL(textBaseline);
EMSCRIPTEN_SYMBOL(fillText);
EMSCRIPTEN_SYMBOL(strokeText);
EMSCRIPTEN_SYMBOL(width);
EMSCRIPTEN_SYMBOL(height);

bool finite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

WebSurface::WebSurface(val canvas, val context)
    : canvas_(std::move(canvas)), context_(std::move(context)), glue_(jsGlue()) {
    live_ = !isNullish(context_);
    if (!isNullish(canvas_)) {
        width_ = std::max(0, jsInt(canvas_[width_symbol]).value_or(0));
        height_ = std::max(0, jsInt(canvas_[height_symbol]).value_or(0));
    }
}

void WebSurface::forgetState() {
    fill_.reset();
    stroke_.reset();
    font_.reset();
    align_.reset();
    baseline_.reset();
    alpha_.reset();
    lineWidth_.reset();
}

void WebSurface::resize(int width, int height) {
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    if (isNullish(canvas_)) return;
    canvas_.set(width_symbol, width_);
    canvas_.set(height_symbol, height_);
    forgetState();
}

void WebSurface::setTransform(double a, double b, double c, double d, double e, double f) {
    if (live_) context_.call<void>(setTransform_symbol, a, b, c, d, e, f);
}

void WebSurface::setGlobalAlpha(double alpha) {
    if (!live_ || alpha_ == alpha) return;
    context_.set(globalAlpha_symbol, alpha);
    // The context ignores values outside 0..1; so does what is remembered.
    if (alpha >= 0 && alpha <= 1) alpha_ = alpha;
}

void WebSurface::beginPath() {
    if (live_) context_.call<void>(beginPath_symbol);
}

void WebSurface::moveTo(double x, double y) {
    if (live_) context_.call<void>(moveTo_symbol, x, y);
}

void WebSurface::lineTo(double x, double y) {
    if (live_) context_.call<void>(lineTo_symbol, x, y);
}

void WebSurface::arcTo(double x1, double y1, double x2, double y2, double r) {
    // A negative radius throws in the browser; treat it as a sharp corner.
    if (live_) context_.call<void>(arcTo_symbol, x1, y1, x2, y2, r > 0 ? r : 0.0);
}

void WebSurface::closePath() {
    if (live_) context_.call<void>(closePath_symbol);
}

void WebSurface::setText(const char* property, std::optional<std::string>& known,
                         std::string_view value) {
    if (!live_ || (known && *known == value)) return;
    known = std::string(value);
    context_.set(property, *known);
}

void WebSurface::setFillColor(std::string_view color) { setText(fillStyle_symbol, fill_, color); }

void WebSurface::setStrokeColor(std::string_view color) {
    setText(strokeStyle_symbol, stroke_, color);
}

void WebSurface::setFont(std::string_view font) { setText(font_symbol, font_, font); }

void WebSurface::setTextAlign(std::string_view align) { setText(textAlign_symbol, align_, align); }

void WebSurface::setTextBaseline(std::string_view baseline) {
    setText(textBaseline_symbol, baseline_, baseline);
}

void WebSurface::setFillLinearGradient(double x0, double y0, double x1, double y1,
                                       std::span<const GradientStop> stops) {
    // Non-finite coordinates throw in the browser: the fill style stays as it was.
    if (!live_ || !finite({x0, y0, x1, y1})) return;
    useGradient(context_.call<val>("createLinearGradient", x0, y0, x1, y1), stops);
}

void WebSurface::setFillRadialGradient(double x0, double y0, double r0, double x1, double y1,
                                       double r1, std::span<const GradientStop> stops) {
    // So do negative radii.
    if (!live_ || !finite({x0, y0, r0, x1, y1, r1}) || r0 < 0 || r1 < 0) return;
    useGradient(context_.call<val>("createRadialGradient", x0, y0, r0, x1, y1, r1), stops);
}

void WebSurface::useGradient(val gradient, std::span<const GradientStop> stops) {
    for (const GradientStop& stop : stops) {
        if (!std::isfinite(stop.offset)) continue;
        // The glue drops a stop whose colour the browser cannot read.
        glue_.call<void>("addStop", gradient, std::clamp(stop.offset, 0.0, 1.0), stop.color);
    }
    context_.set(fillStyle_symbol, gradient);
    fill_.reset();
}

void WebSurface::fill() {
    if (live_) context_.call<void>(fill_symbol);
}

void WebSurface::setLineWidth(double width) {
    if (!live_ || lineWidth_ == width) return;
    context_.set(lineWidth_symbol, width);
    // The context ignores widths that are not positive and finite.
    if (width > 0 && std::isfinite(width)) lineWidth_ = width;
}

void WebSurface::stroke() {
    if (live_) context_.call<void>(stroke_symbol);
}

void WebSurface::fillRect(double x, double y, double w, double h) {
    if (live_) context_.call<void>(fillRect_symbol, x, y, w, h);
}

void WebSurface::drawImage(const Surface& image, double x, double y, double w, double h) {
    const auto* source = dynamic_cast<const WebSurface*>(&image);
    // Drawing from an empty canvas throws in the browser.
    if (!live_ || !source || source->width_ == 0 || source->height_ == 0) return;
    context_.call<void>(drawImage_symbol, source->canvas_, x, y, w, h);
}

void WebSurface::fillText(std::string_view text, double x, double y) {
    if (live_) context_.call<void>(fillText_symbol, std::string(text), x, y);
}

void WebSurface::strokeText(std::string_view text, double x, double y) {
    if (live_) context_.call<void>(strokeText_symbol, std::string(text), x, y);
}

}  // namespace gridlark
