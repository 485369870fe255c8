// fx-look-frame KIND SEED WIDTH HEIGHT FRAMES OUT: runs the effect's motion from a seed for
// FRAMES frames of 33 ms and writes the last frame twice: OUT.png as the Linux host draws it
// (through Cairo) and OUT.js, the same canvas calls as the page makes them, as the body of a
// function of a 2D context `c` (sprites included), for a browser to draw beside it.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "host/linux/cairo_surface.hpp"
#include "host/linux/seeded_random.hpp"
#include "meta/fx_motion.hpp"

namespace {

using namespace gridlark;

// Seventeen significant digits let a double survive the trip through text unchanged, so the
// browser computes with the same values as the host: 0.1 becomes 0.10000000000000001. The longest
// such text has about 24 characters, well inside the buffer.
std::string num(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Builds a double-quoted JavaScript string literal. A backslash goes before each quote and
// backslash, so a font such as 12px "A" cannot end the literal early; other characters pass
// through as they are.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Writes each call as the page's canvas surface makes it.
class ScriptSurface final : public Surface {
public:
    // Writes nothing itself: `name` must already be a 2D context in the script, either declared by
    // createSurface or the function's parameter. The stream is held by reference and must outlive
    // the surface.
    ScriptSurface(std::ostringstream& out, std::string name, int w, int h)
        : out_(out), name_(std::move(name)), w_(w), h_(h) {}
    const std::string& name() const { return name_; }

    // Written even when the size is unchanged, because in a browser assigning a canvas's width or
    // height clears it and resets its context.
    void resize(int w, int h) override {
        w_ = w;
        h_ = h;
        out_ << name_ << ".canvas.width=" << w << ";" << name_ << ".canvas.height=" << h << ";\n";
    }
    int width() const override { return w_; }
    int height() const override { return h_; }
    void save() override { call("save", {}); }
    void restore() override { call("restore", {}); }
    void setTransform(double a, double b, double c, double d, double e, double f) override {
        call("setTransform", {a, b, c, d, e, f});
    }
    void translate(double x, double y) override { call("translate", {x, y}); }
    void rotate(double a) override { call("rotate", {a}); }
    void scale(double x, double y) override { call("scale", {x, y}); }
    // A canvas ignores an alpha outside 0 to 1, so the stored value that globalAlpha() reports
    // follows the same rule: after 0.5, a call with 1.5 still reports 0.5. The assignment is
    // written either way, leaving the browser to ignore it.
    void setGlobalAlpha(double a) override {
        if (a >= 0 && a <= 1) alpha_ = a;
        out_ << name_ << ".globalAlpha=" << num(a) << ";\n";
    }
    double globalAlpha() const override { return alpha_; }
    void beginPath() override { call("beginPath", {}); }
    void moveTo(double x, double y) override { call("moveTo", {x, y}); }
    void lineTo(double x, double y) override { call("lineTo", {x, y}); }
    // A negative radius makes the canvas call throw, which would end the script there, so it is
    // written as 0. arc() does the same.
    void arcTo(double a, double b, double c, double d, double r) override {
        call("arcTo", {a, b, c, d, r < 0 ? 0 : r});
    }
    // The direction flag travels as the tail because the argument list of call() holds numbers
    // alone.
    void arc(double x, double y, double r, double s, double e, bool ac) override {
        call("arc", {x, y, r < 0 ? 0 : r, s, e}, ac ? ",true" : ",false");
    }
    void ellipse(double x, double y, double rx, double ry, double rot, double s, double e,
                 bool ac) override {
        call("ellipse", {x, y, rx, ry, rot, s, e}, ac ? ",true" : ",false");
    }
    void quadraticCurveTo(double a, double b, double c, double d) override {
        call("quadraticCurveTo", {a, b, c, d});
    }
    void bezierCurveTo(double a, double b, double c, double d, double e, double f) override {
        call("bezierCurveTo", {a, b, c, d, e, f});
    }
    void closePath() override { call("closePath", {}); }
    void setFillColor(std::string_view c) override {
        out_ << name_ << ".fillStyle=" << quoted(c) << ";\n";
    }
    void setFillLinearGradient(double x0, double y0, double x1, double y1,
                               std::span<const GradientStop> stops) override {
        gradient("createLinearGradient(" + num(x0) + "," + num(y0) + "," + num(x1) + "," +
                     num(y1) + ")",
                 stops);
    }
    void setFillRadialGradient(double x0, double y0, double r0, double x1, double y1, double r1,
                               std::span<const GradientStop> stops) override {
        gradient("createRadialGradient(" + num(x0) + "," + num(y0) + "," + num(r0) + "," +
                     num(x1) + "," + num(y1) + "," + num(r1) + ")",
                 stops);
    }
    void fill() override { call("fill", {}); }
    void fillEvenOdd() override { out_ << name_ << ".fill(\"evenodd\");\n"; }
    void setStrokeColor(std::string_view c) override {
        out_ << name_ << ".strokeStyle=" << quoted(c) << ";\n";
    }
    void setLineWidth(double w) override { out_ << name_ << ".lineWidth=" << num(w) << ";\n"; }
    void setLineCap(std::string_view c) override {
        out_ << name_ << ".lineCap=" << quoted(c) << ";\n";
    }
    void setLineJoin(std::string_view j) override {
        out_ << name_ << ".lineJoin=" << quoted(j) << ";\n";
    }
    void stroke() override { call("stroke", {}); }
    void fillRect(double x, double y, double w, double h) override { call("fillRect", {x, y, w, h}); }
    void clearRect(double x, double y, double w, double h) override {
        call("clearRect", {x, y, w, h});
    }
    // The image must itself be a ScriptSurface, since its script name is needed; another kind
    // makes the cast throw std::bad_cast. The name stands for a context, hence `.canvas` to reach
    // the element that drawImage takes.
    void drawImage(const Surface& image, double x, double y, double w, double h) override {
        const auto& source = dynamic_cast<const ScriptSurface&>(image);
        out_ << name_ << ".drawImage(" << source.name() << ".canvas," << num(x) << "," << num(y)
             << "," << num(w) << "," << num(h) << ");\n";
    }
    // Unrolls the batch into single calls. Each draw replaces the whole transform, and the last
    // one stays in force afterwards. An index outside `images`, such as -1, skips the picture but
    // still sets its transform.
    void drawImages(std::span<const Surface* const> images,
                    std::span<const ImageDraw> draws) override {
        for (const ImageDraw& d : draws) {
            setTransform(d.a, d.b, d.c, d.d, d.e, d.f);
            if (d.image >= 0 && static_cast<std::size_t>(d.image) < images.size())
                drawImage(*images[static_cast<std::size_t>(d.image)], d.x, d.y, d.w, d.h);
        }
    }
    void setFont(std::string_view f) override { out_ << name_ << ".font=" << quoted(f) << ";\n"; }
    void setTextAlign(std::string_view a) override {
        out_ << name_ << ".textAlign=" << quoted(a) << ";\n";
    }
    void setTextBaseline(std::string_view b) override {
        out_ << name_ << ".textBaseline=" << quoted(b) << ";\n";
    }
    void fillText(std::string_view t, double x, double y) override {
        out_ << name_ << ".fillText(" << quoted(t) << "," << num(x) << "," << num(y) << ");\n";
    }
    void strokeText(std::string_view t, double x, double y) override {
        out_ << name_ << ".strokeText(" << quoted(t) << "," << num(x) << "," << num(y) << ");\n";
    }

private:
    // Joins the numbers with commas and puts `tail` straight after them, so a tail must bring its
    // own comma: "arc" with 1, 2, 3, 0, 4 and ",true" on surface c gives c.arc(1,2,3,0,4,true);
    void call(const char* op, std::initializer_list<double> args, const char* tail = "") {
        out_ << name_ << "." << op << "(";
        bool first = true;
        for (double a : args) {
            out_ << (first ? "" : ",") << num(a);
            first = false;
        }
        out_ << tail << ");\n";
    }
    // The braces give each `g` its own scope, so many gradients can follow one another in one
    // function without redeclaring a const. Each stop has its own try, so a colour the browser
    // cannot parse loses that stop and not the rest of the script.
    void gradient(const std::string& make, std::span<const GradientStop> stops) {
        out_ << "{const g=" << name_ << "." << make << ";";
        for (const GradientStop& s : stops)
            out_ << "try{g.addColorStop(" << num(s.offset) << "," << quoted(s.color) << ")}catch(e){}";
        out_ << name_ << ".fillStyle=g;}\n";
    }

    // Shared with the other surfaces of the same script, which keeps their calls in the order they
    // were made, as drawing one canvas into another requires.
    std::ostringstream& out_;
    std::string name_;
    int w_, h_;
    // Starts at 1, the default of a fresh canvas context.
    double alpha_ = 1;
};

class ScriptGraphics final : public Graphics {
public:
    explicit ScriptGraphics(std::ostringstream& out) : out_(out) {}
    // There are no page canvases to look up here; main passes the target to paint() directly.
    Surface* canvas(std::string_view, bool) override { return nullptr; }
    // Declares the sprite in the script at the moment it is created, so the declaration precedes
    // any call on it. The counter gives s0, s1 and so on, because all these consts share one
    // function body. The size is set on the element before its context is taken.
    std::unique_ptr<Surface> createSurface(int w, int h) override {
        const std::string name = "s" + std::to_string(next_++);
        out_ << "const " << name << "=Object.assign(document.createElement(\"canvas\"),{width:"
             << w << ",height:" << h << "}).getContext(\"2d\");\n";
        return std::make_unique<ScriptSurface>(out_, name, w, h);
    }

private:
    std::ostringstream& out_;
    int next_ = 0;
};

}  // namespace

// Runs two FxMotion objects through the same steps, one over Cairo and one over the script writer,
// then paints each once. Returns 2 for a wrong argument count and 1 when the PNG cannot be
// written.
int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: fx-look-frame KIND SEED WIDTH HEIGHT FRAMES OUT\n");
        return 2;
    }
    const std::string kind = argv[1];
    // Text that is not a number reads as 0 here and in the atoi calls below; with 0 frames the
    // effect is painted without any step.
    const auto seed = std::strtoull(argv[2], nullptr, 10);
    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]), frames = std::atoi(argv[5]);
    const std::string out = argv[6];
    const Palette palette{"#7a5cff", "#1d1640", "#e8f4ff", "#9fd8ff", "#ffd166"};

    host::CairoGraphics cairo;
    // Each motion has its own generator with the same seed. With a shared one, the numbers drawn
    // by the first motion would shift those of the second and the two pictures would differ.
    host::SeededRandom cairoRandom;
    cairoRandom.seed(seed);
    FxMotion drawn(cairo, cairoRandom);
    std::ostringstream script;
    ScriptGraphics page(script);
    host::SeededRandom pageRandom;
    pageRandom.seed(seed);
    FxMotion written(page, pageRandom);
    // Both motions get identical calls in identical order, so that their random draws stay
    // matched. Steps are in seconds: 30 frames make 0.99 s of motion.
    for (FxMotion* m : {&drawn, &written}) {
        m->resize(w, h);
        m->set(kind, palette);
        for (int i = 0; i < frames; ++i) m->step(0.033);
    }
    host::CairoSurface image(w, h);
    drawn.paint(image);
    // The PNG comes first; if it fails, the program stops before writing the script.
    if (cairo_surface_write_to_png(image.image(), (out + ".png").c_str()) != CAIRO_STATUS_SUCCESS)
        return 1;
    // Named after the function's parameter, so nothing declares it in the script. Its calls follow
    // whatever the steps above have already written to the same stream.
    ScriptSurface target(script, "c", w, h);
    written.paint(target);
    // The temporary stream flushes and closes the file at the end of this statement.
    std::ofstream(out + ".js") << script.str();
    return 0;
}
