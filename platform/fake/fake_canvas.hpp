#pragma once
// Recording canvases for native tests. Every drawing call is kept as a Call
// (name, numbers, text, and the fill colour and alpha in force) and can be
// read back as a text line such as "fillRect 0 0 10 10", "fill #ff6b6b" or
// "drawImage 3 0 0 65 65" (3 being the drawn surface's id). Each line starts
// with the context's name for the operation ("globalAlpha", "lineCap",
// "arc"); a direction flag is written 1 for anticlockwise, 0 for clockwise.
// The fill colour, stroke colour and alpha follow save() and restore() as in
// a browser; the transform is only recorded.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas.hpp"

namespace gridlark {

struct CanvasCall {
    std::string op;            // the operation's name, e.g. "fillRect"
    std::vector<double> args;  // its numbers in order
    std::string text;          // its text: a colour, font, string or gradient
    int image = -1;            // drawImage: the drawn surface's id
    std::string fill;          // fill style in force when the call was made
    double alpha = 1;          // global alpha in force when the call was made
    std::string line() const;  // the readable form
};

class FakeSurface : public Surface {
public:
    FakeSurface(int id, int width, int height) : id_(id), width_(width), height_(height) {}

    int id() const { return id_; }
    std::vector<CanvasCall> calls;

    // The calls as text lines, in order.
    std::vector<std::string> lines() const;
    // How many calls were made with this operation name.
    int count(std::string_view op) const;
    void clear() { calls.clear(); }
    double alpha() const { return state_.alpha; }
    const std::string& fillStyle() const { return state_.fill; }
    const std::string& strokeStyle() const { return state_.stroke; }
    // How many save() calls are not yet restored.
    int depth() const { return static_cast<int>(saved_.size()); }

    void resize(int width, int height) override;
    int width() const override { return width_; }
    int height() const override { return height_; }
    void save() override;
    void restore() override;
    void setTransform(double a, double b, double c, double d, double e, double f) override;
    void translate(double x, double y) override { record("translate", {x, y}); }
    void rotate(double angle) override { record("rotate", {angle}); }
    void scale(double x, double y) override { record("scale", {x, y}); }
    void setGlobalAlpha(double alpha) override;
    double globalAlpha() const override { return state_.alpha; }
    void beginPath() override { record("beginPath", {}); }
    void moveTo(double x, double y) override { record("moveTo", {x, y}); }
    void lineTo(double x, double y) override { record("lineTo", {x, y}); }
    void arcTo(double x1, double y1, double x2, double y2, double r) override {
        record("arcTo", {x1, y1, x2, y2, r});
    }
    void arc(double x, double y, double r, double start, double end, bool anticlockwise) override {
        record("arc", {x, y, r, start, end, anticlockwise ? 1.0 : 0.0});
    }
    void ellipse(double x, double y, double rx, double ry, double rotation, double start,
                 double end, bool anticlockwise) override {
        record("ellipse", {x, y, rx, ry, rotation, start, end, anticlockwise ? 1.0 : 0.0});
    }
    void quadraticCurveTo(double cx, double cy, double x, double y) override {
        record("quadraticCurveTo", {cx, cy, x, y});
    }
    void bezierCurveTo(double c1x, double c1y, double c2x, double c2y, double x,
                       double y) override {
        record("bezierCurveTo", {c1x, c1y, c2x, c2y, x, y});
    }
    void closePath() override { record("closePath", {}); }
    void setFillColor(std::string_view color) override;
    void setFillLinearGradient(double x0, double y0, double x1, double y1,
                               std::span<const GradientStop> stops) override;
    void setFillRadialGradient(double x0, double y0, double r0, double x1, double y1, double r1,
                               std::span<const GradientStop> stops) override;
    void fill() override { record("fill", {}, state_.fill); }
    void fillEvenOdd() override { record("fillEvenOdd", {}, state_.fill); }
    void setStrokeColor(std::string_view color) override;
    void setLineWidth(double width) override { record("lineWidth", {width}); }
    void setLineCap(std::string_view cap) override { record("lineCap", {}, std::string(cap)); }
    void setLineJoin(std::string_view join) override { record("lineJoin", {}, std::string(join)); }
    void stroke() override { record("stroke", {}, state_.stroke); }
    void fillRect(double x, double y, double w, double h) override {
        record("fillRect", {x, y, w, h});
    }
    void clearRect(double x, double y, double w, double h) override {
        record("clearRect", {x, y, w, h});
    }
    void drawImage(const Surface& image, double x, double y, double w, double h) override;
    // Recorded as the setTransform and drawImage calls it stands for.
    void drawImages(std::span<const Surface* const> images,
                    std::span<const ImageDraw> draws) override;
    void setFont(std::string_view font) override { record("font", {}, std::string(font)); }
    void setTextAlign(std::string_view align) override {
        record("textAlign", {}, std::string(align));
    }
    void setTextBaseline(std::string_view baseline) override {
        record("textBaseline", {}, std::string(baseline));
    }
    void fillText(std::string_view text, double x, double y) override {
        record("fillText", {x, y}, std::string(text));
    }
    void strokeText(std::string_view text, double x, double y) override {
        record("strokeText", {x, y}, std::string(text));
    }

private:
    void record(std::string op, std::vector<double> args, std::string text = {}, int image = -1);

    struct State {
        double alpha = 1;
        std::string fill = "#000000";
        std::string stroke = "#000000";
    };

    int id_;
    int width_;
    int height_;
    State state_;
    std::vector<State> saved_;
};

// Hands out recording surfaces: page canvases by element id (the test
// registers them; "game" is there from the start) and offscreen images with
// ids 1, 2, 3... in order of creation. The fake keeps no ownership of the
// offscreen images it hands out.
class FakeGraphics : public Graphics {
public:
    FakeGraphics();

    // Registers (or replaces) the page canvas with this element id.
    FakeSurface& addCanvas(std::string_view elementId, int width = 0, int height = 0);
    FakeSurface* find(std::string_view elementId);

    Surface* canvas(std::string_view elementId, bool opaque) override;
    std::unique_ptr<Surface> createSurface(int width, int height) override;

    int created = 0;                 // offscreen images made so far
    std::vector<std::string> asked;  // canvas requests: "<id> opaque" or "<id> alpha"

private:
    std::map<std::string, std::unique_ptr<FakeSurface>, std::less<>> canvases_;
    int nextCanvasId_ = 1000;
};

// The id of a surface made by the fakes, or -1 for any other surface.
int fakeId(const Surface& surface);

}  // namespace gridlark
