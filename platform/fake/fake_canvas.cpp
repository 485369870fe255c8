/*
 * Turns canvas calls into recorded entries that a test can read back as text. Setters for colour
 * and alpha update state_ before they call record, and record stamps each entry with the fill and
 * alpha then in force, so the entry for a colour change already carries the new colour.
 * FakeGraphics hands out the surfaces: page canvases stay in its own map, while offscreen ones
 * belong to the caller.
 */
#include "platform/fake/fake_canvas.hpp"

#include <algorithm>
#include <cstdio>

namespace gridlark {

namespace {

// Up to four decimals, trailing zeros dropped: 25.5556, 65, -2.5.
std::string num(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", x);
    std::string s(buf);
    while (s.back() == '0') s.pop_back();
    // The zero loop stops at the decimal point, so whole numbers keep their own zeros: 100 prints
    // as "100.0000", shrinks to "100." and ends as "100".
    if (s.back() == '.') s.pop_back();
    // A tiny negative such as -0.00001 prints as "-0.0000" and trims to "-0"; it must read the
    // same as plain zero.
    if (s == "-0") s = "0";
    return s;
}

// Stops at 0 and 1 in #fff and #000 read "0:#fff 1:#000".
std::string stopsText(std::span<const GradientStop> stops) {
    std::string out;
    for (const GradientStop& s : stops) {
        if (!out.empty()) out += ' ';
        out += num(s.offset);
        out += ':';
        out += s.color;
    }
    return out;
}

}  // namespace

std::string CanvasCall::line() const {
    std::string out = op;
    auto word = [&out](const std::string& w) {
        out += ' ';
        out += w;
    };
    // A negative id means there is no surface to name, so nothing is written in its place.
    if (image >= 0) word(std::to_string(image));
    for (double a : args) word(num(a));
    if (!text.empty()) word(text);
    return out;
}

std::vector<std::string> FakeSurface::lines() const {
    std::vector<std::string> out;
    out.reserve(calls.size());
    for (const CanvasCall& c : calls) out.push_back(c.line());
    return out;
}

int FakeSurface::count(std::string_view op) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [op](const CanvasCall& c) { return c.op == op; }));
}

void FakeSurface::record(std::string op, std::vector<double> args, std::string text, int image) {
    calls.push_back(
        {std::move(op), std::move(args), std::move(text), image, state_.fill, state_.alpha});
}

void FakeSurface::resize(int width, int height) {
    width_ = width;
    height_ = height;
    // As in a browser, a resize resets the drawing state.
    state_ = State{};
    // With the stack gone, a restore() after a resize finds nothing to pop and leaves the defaults
    // in force.
    saved_.clear();
    record("resize", {static_cast<double>(width), static_cast<double>(height)});
}

void FakeSurface::save() {
    saved_.push_back(state_);
    record("save", {});
}

void FakeSurface::restore() {
    // An unmatched restore() leaves the state alone but is still recorded.
    if (!saved_.empty()) {
        state_ = std::move(saved_.back());
        saved_.pop_back();
    }
    record("restore", {});
}

void FakeSurface::setTransform(double a, double b, double c, double d, double e, double f) {
    record("setTransform", {a, b, c, d, e, f});
}

void FakeSurface::setGlobalAlpha(double alpha) {
    // A browser ignores values outside 0..1 (and NaN).
    if (alpha >= 0 && alpha <= 1) state_.alpha = alpha;
    // The value is recorded as asked even when it was refused: 2 gives "globalAlpha 2", while the
    // entry's alpha field keeps the old value.
    record("globalAlpha", {alpha});
}

void FakeSurface::setFillColor(std::string_view color) {
    state_.fill = std::string(color);
    record("fillStyle", {}, state_.fill);
}

void FakeSurface::setFillLinearGradient(double x0, double y0, double x1, double y1,
                                        std::span<const GradientStop> stops) {
    state_.fill = "linear " + stopsText(stops);
    record("linearGradient", {x0, y0, x1, y1}, stopsText(stops));
}

void FakeSurface::setFillRadialGradient(double x0, double y0, double r0, double x1, double y1,
                                        double r1, std::span<const GradientStop> stops) {
    state_.fill = "radial " + stopsText(stops);
    record("radialGradient", {x0, y0, r0, x1, y1, r1}, stopsText(stops));
}

void FakeSurface::setStrokeColor(std::string_view color) {
    state_.stroke = std::string(color);
    record("strokeStyle", {}, state_.stroke);
}

void FakeSurface::drawImage(const Surface& image, double x, double y, double w, double h) {
    record("drawImage", {x, y, w, h}, {}, fakeId(image));
}

void FakeSurface::drawImages(std::span<const Surface* const> images,
                             std::span<const ImageDraw> draws) {
    for (const ImageDraw& d : draws) {
        // Recorded before the image is checked, so a draw with a bad index or a null image leaves
        // a setTransform entry and no drawImage.
        setTransform(d.a, d.b, d.c, d.d, d.e, d.f);
        if (d.image < 0 || static_cast<std::size_t>(d.image) >= images.size() ||
            !images[static_cast<std::size_t>(d.image)]) {
            continue;
        }
        drawImage(*images[static_cast<std::size_t>(d.image)], d.x, d.y, d.w, d.h);
    }
}

int fakeId(const Surface& surface) {
    const auto* fake = dynamic_cast<const FakeSurface*>(&surface);
    return fake ? fake->id() : -1;
}

FakeGraphics::FakeGraphics() { addCanvas("game"); }

FakeSurface& FakeGraphics::addCanvas(std::string_view elementId, int width, int height) {
    auto surface = std::make_unique<FakeSurface>(nextCanvasId_++, width, height);
    // The surface lives on the heap, so this reference outlasts the move into the map; registering
    // the same id again destroys the surface.
    FakeSurface& ref = *surface;
    canvases_.insert_or_assign(std::string(elementId), std::move(surface));
    return ref;
}

FakeSurface* FakeGraphics::find(std::string_view elementId) {
    auto it = canvases_.find(elementId);
    return it == canvases_.end() ? nullptr : it->second.get();
}

Surface* FakeGraphics::canvas(std::string_view elementId, bool opaque) {
    // The request is noted before the lookup, so asking for an unknown canvas shows up too.
    asked.push_back(std::string(elementId) + (opaque ? " opaque" : " alpha"));
    return find(elementId);
}

std::unique_ptr<Surface> FakeGraphics::createSurface(int width, int height) {
    return std::make_unique<FakeSurface>(++created, width, height);
}

}  // namespace gridlark
