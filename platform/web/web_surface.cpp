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
EMSCRIPTEN_SYMBOL(save);
EMSCRIPTEN_SYMBOL(restore);
EMSCRIPTEN_SYMBOL(setTransform);
EMSCRIPTEN_SYMBOL(translate);
EMSCRIPTEN_SYMBOL(rotate);
EMSCRIPTEN_SYMBOL(scale);
EMSCRIPTEN_SYMBOL(globalAlpha);
EMSCRIPTEN_SYMBOL(beginPath);
EMSCRIPTEN_SYMBOL(moveTo);
EMSCRIPTEN_SYMBOL(lineTo);
EMSCRIPTEN_SYMBOL(arcTo);
EMSCRIPTEN_SYMBOL(arc);
EMSCRIPTEN_SYMBOL(ellipse);
EMSCRIPTEN_SYMBOL(quadraticCurveTo);
EMSCRIPTEN_SYMBOL(bezierCurveTo);
EMSCRIPTEN_SYMBOL(closePath);
EMSCRIPTEN_SYMBOL(fillStyle);
EMSCRIPTEN_SYMBOL(strokeStyle);
EMSCRIPTEN_SYMBOL(lineWidth);
EMSCRIPTEN_SYMBOL(lineCap);
EMSCRIPTEN_SYMBOL(lineJoin);
EMSCRIPTEN_SYMBOL(fill);
EMSCRIPTEN_SYMBOL(stroke);
EMSCRIPTEN_SYMBOL(fillRect);
EMSCRIPTEN_SYMBOL(clearRect);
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

// A negative radius throws in the browser; NaN passes through (the browser skips the call).
double radius(double r) { return r < 0 ? 0.0 : r; }

const std::string kEvenOdd = "evenodd";

}  // namespace

WebSurface::WebSurface(val canvas, val context)
    : canvas_(std::move(canvas)), context_(std::move(context)), glue_(jsGlue()) {
    live_ = !isNullish(context_);
    if (!isNullish(canvas_)) {
        width_ = std::max(0, jsInt(canvas_[width_symbol]).value_or(0));
        height_ = std::max(0, jsInt(canvas_[height_symbol]).value_or(0));
    }
}

void WebSurface::resize(int width, int height) {
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    if (isNullish(canvas_)) return;
    canvas_.set(width_symbol, width_);
    canvas_.set(height_symbol, height_);
    // The context is back at its defaults with nothing saved.
    state_ = State{};
    saved_.clear();
}

void WebSurface::save() {
    if (!live_) return;
    context_.call<void>(save_symbol);
    saved_.push_back(state_);
}

void WebSurface::restore() {
    if (!live_ || saved_.empty()) return;
    context_.call<void>(restore_symbol);
    state_ = std::move(saved_.back());
    saved_.pop_back();
}

void WebSurface::setTransform(double a, double b, double c, double d, double e, double f) {
    if (live_) context_.call<void>(setTransform_symbol, a, b, c, d, e, f);
}

void WebSurface::translate(double x, double y) {
    if (live_) context_.call<void>(translate_symbol, x, y);
}

void WebSurface::rotate(double angle) {
    if (live_) context_.call<void>(rotate_symbol, angle);
}

void WebSurface::scale(double x, double y) {
    if (live_) context_.call<void>(scale_symbol, x, y);
}

void WebSurface::setGlobalAlpha(double alpha) {
    // The context ignores values outside 0..1 (and NaN); so does what is remembered.
    if (!live_ || !(alpha >= 0 && alpha <= 1) || state_.alpha == alpha) return;
    context_.set(globalAlpha_symbol, alpha);
    state_.alpha = alpha;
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

void WebSurface::arc(double x, double y, double r, double start, double end, bool anticlockwise) {
    if (live_) context_.call<void>(arc_symbol, x, y, radius(r), start, end, anticlockwise);
}

void WebSurface::ellipse(double x, double y, double rx, double ry, double rotation, double start,
                         double end, bool anticlockwise) {
    if (live_) {
        context_.call<void>(ellipse_symbol, x, y, radius(rx), radius(ry), rotation, start, end,
                            anticlockwise);
    }
}

void WebSurface::quadraticCurveTo(double cx, double cy, double x, double y) {
    if (live_) context_.call<void>(quadraticCurveTo_symbol, cx, cy, x, y);
}

void WebSurface::bezierCurveTo(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    if (live_) context_.call<void>(bezierCurveTo_symbol, c1x, c1y, c2x, c2y, x, y);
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

void WebSurface::setFillColor(std::string_view color) {
    setText(fillStyle_symbol, state_.fill, color);
}

void WebSurface::setStrokeColor(std::string_view color) {
    setText(strokeStyle_symbol, state_.stroke, color);
}

void WebSurface::setFont(std::string_view font) { setText(font_symbol, state_.font, font); }

void WebSurface::setTextAlign(std::string_view align) {
    setText(textAlign_symbol, state_.align, align);
}

void WebSurface::setTextBaseline(std::string_view baseline) {
    setText(textBaseline_symbol, state_.baseline, baseline);
}

void WebSurface::setLineCap(std::string_view cap) {
    // The context ignores other words; remembering one would go out of step.
    if (cap == "butt" || cap == "round" || cap == "square") {
        setText(lineCap_symbol, state_.cap, cap);
    }
}

void WebSurface::setLineJoin(std::string_view join) {
    if (join == "miter" || join == "round" || join == "bevel") {
        setText(lineJoin_symbol, state_.join, join);
    }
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
    state_.fill.reset();
}

void WebSurface::fill() {
    if (live_) context_.call<void>(fill_symbol);
}

void WebSurface::fillEvenOdd() {
    if (live_) context_.call<void>(fill_symbol, kEvenOdd);
}

void WebSurface::setLineWidth(double width) {
    if (!live_ || state_.lineWidth == width) return;
    context_.set(lineWidth_symbol, width);
    // The context ignores widths that are not positive and finite.
    if (width > 0 && std::isfinite(width)) state_.lineWidth = width;
}

void WebSurface::stroke() {
    if (live_) context_.call<void>(stroke_symbol);
}

void WebSurface::fillRect(double x, double y, double w, double h) {
    if (live_) context_.call<void>(fillRect_symbol, x, y, w, h);
}

void WebSurface::clearRect(double x, double y, double w, double h) {
    if (live_) context_.call<void>(clearRect_symbol, x, y, w, h);
}

void WebSurface::drawImage(const Surface& image, double x, double y, double w, double h) {
    const auto* source = dynamic_cast<const WebSurface*>(&image);
    // Drawing from an empty canvas throws in the browser.
    if (!live_ || !source || source->width_ == 0 || source->height_ == 0) return;
    context_.call<void>(drawImage_symbol, source->canvas_, x, y, w, h);
}

void WebSurface::drawImages(std::span<const Surface* const> images,
                            std::span<const ImageDraw> draws) {
    if (!live_ || draws.empty()) return;
    // The images as canvases; one that cannot be drawn (another kind of
    // surface, or empty: drawing from an empty canvas throws) is null, and
    // the glue skips it.
    val canvases = val::array();
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto* source = dynamic_cast<const WebSurface*>(images[i]);
        const bool drawable = source && source->width_ > 0 && source->height_ > 0;
        canvases.set(static_cast<int>(i), drawable ? source->canvas_ : val::null());
    }
    batch_.clear();
    for (const ImageDraw& d : draws) {
        const bool known = d.image >= 0 && static_cast<std::size_t>(d.image) < images.size();
        batch_.insert(batch_.end(), {known ? static_cast<double>(d.image) : -1.0, d.a, d.b, d.c,
                                     d.d, d.e, d.f, d.x, d.y, d.w, d.h});
    }
    // A view of the numbers in the module's memory: valid for this call only.
    glue_.call<void>("drawImages", context_, canvases,
                     val(emscripten::typed_memory_view(batch_.size(), batch_.data())));
}

bool WebSurface::setFilter(std::string_view filter) {
    if (!live_) return false;
    // A context that filters has the property ("none" at first); one that does not would
    // keep whatever is set as a plain value, so it is told apart before setting.
    if (!context_["filter"].isString()) return false;
    context_.set("filter", std::string(filter));
    return true;
}

void WebSurface::fillText(std::string_view text, double x, double y) {
    if (live_) context_.call<void>(fillText_symbol, std::string(text), x, y);
}

void WebSurface::strokeText(std::string_view text, double x, double y) {
    if (live_) context_.call<void>(strokeText_symbol, std::string(text), x, y);
}

}  // namespace gridlark
