/*
 * Draws canvas-style calls through a Cairo context, either on an image it creates itself or on a
 * context handed in. Path, transform and line settings live in the Cairo context, while colours,
 * gradient, alpha and text settings live in state_ and reach Cairo when something is painted. save
 * and restore therefore move both stores together, one saved_ entry for one cairo_save. Colour and
 * gradient fills pass through fillWith, and operations that need a path of their own run inside
 * apart. The transform found at construction stays in origin_, from which setTransform and reset
 * start.
 */
#include "host/linux/cairo_surface.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

namespace gridlark::host {
namespace {

constexpr double kTau = 2 * std::numbers::pi;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Expects lower-case digits without the "#". A short form doubles each digit, which is a factor of
// 17: "f80" gives 255, 136 and 0 out of 255.
std::optional<Rgba> hexColour(const std::string& h) {
    std::vector<int> d;
    for (char c : h) {
        const int v = hexDigit(c);
        if (v < 0) return std::nullopt;
        d.push_back(v);
    }
    Rgba out;
    if (d.size() == 3 || d.size() == 4) {
        out = {d[0] * 17 / 255.0, d[1] * 17 / 255.0, d[2] * 17 / 255.0,
               d.size() == 4 ? d[3] * 17 / 255.0 : 1.0};
    } else if (d.size() == 6 || d.size() == 8) {
        const auto byte = [&](std::size_t i) { return (d[i] * 16 + d[i + 1]) / 255.0; };
        out = {byte(0), byte(2), byte(4), d.size() == 8 ? byte(6) : 1.0};
    } else {
        return std::nullopt;
    }
    return out;
}

// One number of rgb(): a whole or decimal number, or a percentage of `full`.
std::optional<double> channel(std::string_view text, double full) {
    if (text.empty()) return std::nullopt;
    const bool percent = text.back() == '%';
    if (percent) text.remove_suffix(1);
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // The number must use up the whole text, so "12px" fails, as does a lone "%", which leaves s
    // empty. strtod also reads "inf" and "nan", which isfinite turns away.
    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    return percent ? v / 100 * full : v;
}

// The inside of rgb(…) or rgba(…): three channels and an optional alpha, separated by commas,
// spaces or a slash.
std::optional<Rgba> functionalColour(std::string_view args) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    // Runs one step past the last character so that the end closes the last part. Neighbouring
    // separators make no empty parts: "255, 0 0 / 50%" yields 255, 0, 0 and 50%.
    for (std::size_t i = 0; i <= args.size(); ++i) {
        const bool gap = i == args.size() || args[i] == ',' || args[i] == '/' ||
                         std::isspace(static_cast<unsigned char>(args[i]));
        if (!gap) continue;
        if (i > from) parts.push_back(args.substr(from, i - from));
        from = i + 1;
    }
    if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
    Rgba out;
    double* rgb[] = {&out.r, &out.g, &out.b};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto v = channel(parts[i], 255);
        if (!v) return std::nullopt;
        *rgb[i] = std::clamp(*v, 0.0, 255.0) / 255;
    }
    if (parts.size() == 4) {
        const auto a = channel(parts[3], 1);
        if (!a) return std::nullopt;
        out.a = std::clamp(*a, 0.0, 1.0);
    }
    return out;
}

}  // namespace

std::optional<Rgba> parseCssColour(std::string_view text) {
    std::string t;
    for (char c : text) t.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    const auto first = t.find_first_not_of(" \t\n\r\f");
    if (first == std::string::npos) return std::nullopt;
    t = t.substr(first, t.find_last_not_of(" \t\n\r\f") - first + 1);
    if (t.size() > 1 && t[0] == '#') return hexColour(t.substr(1));
    // The text between the brackets is passed as a view into t, which stays alive for the call.
    for (std::string_view fn : {"rgba(", "rgb("}) {
        if (t.rfind(fn, 0) == 0 && t.back() == ')')
            return functionalColour(std::string_view(t).substr(fn.size(), t.size() - fn.size() - 1));
    }
    if (t == "transparent") return Rgba{0, 0, 0, 0};
    if (t == "black") return Rgba{0, 0, 0, 1};
    if (t == "white") return Rgba{1, 1, 1, 1};
    if (t == "red") return Rgba{1, 0, 0, 1};
    if (t == "gold") return Rgba{1, 215 / 255.0, 0, 1};
    return std::nullopt;
}

CairoSurface::CairoSurface(int width, int height) : owned_(true) {
    // A size of 0 is remembered as 0 although the image still gets one pixel; drawImage goes by
    // the remembered size and draws nothing from such a surface.
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    image_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, width_),
                                        std::max(1, height_));
    cr_ = cairo_create(image_);
    cairo_get_matrix(cr_, &origin_);
    reset();
}

CairoSurface::CairoSurface(cairo_t* cr, int width, int height)
    : cr_(cairo_reference(cr)), width_(std::max(0, width)), height_(std::max(0, height)) {
    cairo_save(cr_);
    cairo_get_matrix(cr_, &origin_);
    reset();
}

CairoSurface::~CairoSurface() {
    // State has no destructor, so the current state and each saved one give up their pattern
    // reference by hand.
    if (state_.fillPattern) cairo_pattern_destroy(state_.fillPattern);
    for (State& s : saved_)
        if (s.fillPattern) cairo_pattern_destroy(s.fillPattern);
    if (!owned_) cairo_restore(cr_);
    cairo_destroy(cr_);
    if (image_) cairo_surface_destroy(image_);
}

// Releases the patterns before State{} overwrites their pointers. The line width is set because
// Cairo starts at 2 where the canvas starts at 1. Cairo's own saved states are not unwound here,
// so resize deals with them first.
void CairoSurface::reset() {
    if (state_.fillPattern) cairo_pattern_destroy(state_.fillPattern);
    for (State& s : saved_)
        if (s.fillPattern) cairo_pattern_destroy(s.fillPattern);
    saved_.clear();
    state_ = State{};
    cairo_set_matrix(cr_, &origin_);
    cairo_new_path(cr_);
    cairo_set_line_width(cr_, 1);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr_, 10);
}

void CairoSurface::resize(int width, int height) {
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    if (owned_) {
        // A new image also clears the drawing, as resizing a canvas does. Pointers obtained from
        // image() earlier refer to the old one.
        cairo_destroy(cr_);
        cairo_surface_destroy(image_);
        image_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, width_),
                                            std::max(1, height_));
        cr_ = cairo_create(image_);
        cairo_get_matrix(cr_, &origin_);
    } else {
        // Cairo's own saved states are unwound to the origin's.
        for (std::size_t i = 0; i < saved_.size(); ++i) cairo_restore(cr_);
        clearRect(0, 0, width_, height_);
    }
    reset();
}

void CairoSurface::save() {
    // The copy shares the pattern pointer, so it takes a reference of its own: the current and the
    // saved state each release one.
    State copy = state_;
    if (copy.fillPattern) cairo_pattern_reference(copy.fillPattern);
    saved_.push_back(std::move(copy));
    cairo_save(cr_);
}

void CairoSurface::restore() {
    // An unmatched restore is ignored, as on the canvas; Cairo would undo a save not made here or
    // go into an error state.
    if (saved_.empty()) return;
    if (state_.fillPattern) cairo_pattern_destroy(state_.fillPattern);
    state_ = std::move(saved_.back());
    saved_.pop_back();
    // The path is not part of Cairo's saved state, as on the canvas.
    cairo_restore(cr_);
}

// Replaces the transform but stays relative to the origin: with an origin shifted by (100, 50), a
// matrix that only moves by (10, 0) puts the point (0, 0) at (110, 50).
void CairoSurface::setTransform(double a, double b, double c, double d, double e, double f) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, a, b, c, d, e, f);
    cairo_set_matrix(cr_, &origin_);
    cairo_transform(cr_, &m);
}

void CairoSurface::scale(double x, double y) {
    // A scale by 0 would leave Cairo unable to draw at all; the canvas then draws nothing.
    if (x == 0 || y == 0 || !std::isfinite(x) || !std::isfinite(y)) return;
    cairo_scale(cr_, x, y);
}

void CairoSurface::setGlobalAlpha(double alpha) {
    // NaN fails both comparisons and so leaves the alpha unchanged, like a value out of range.
    if (alpha >= 0 && alpha <= 1) state_.alpha = alpha;
}

// Rounds the corner at (x1, y1) with a circle that touches both legs. From (0, 0) round (10, 0)
// towards (10, 10) with r = 5, half is 45 degrees, reach is 5, the tangent points are (5, 0) and
// (10, 5), and the centre is (5, 5).
void CairoSurface::arcTo(double x1, double y1, double x2, double y2, double r) {
    if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, x1, y1);
    double x0 = 0, y0 = 0;
    cairo_get_current_point(cr_, &x0, &y0);
    const double ax = x0 - x1, ay = y0 - y1, bx = x2 - x1, by = y2 - y1;
    const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    const double cross = ax * by - ay * bx;
    // Without a radius, or with an empty leg or legs on one line, there is no such circle and the
    // divisions below would break down. Comparing with la * lb keeps the test independent of the
    // drawing's size.
    if (r <= 0 || la == 0 || lb == 0 || std::abs(cross) < 1e-9 * la * lb) {
        cairo_line_to(cr_, x1, y1);
        return;
    }
    const double cosine = std::clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0);
    const double half = std::acos(cosine) / 2;  // half the angle at (x1, y1)
    const double reach = r / std::tan(half);    // from the corner to each tangent point
    const double t1x = x1 + ax / la * reach, t1y = y1 + ay / la * reach;
    const double t2x = x1 + bx / lb * reach, t2y = y1 + by / lb * reach;
    // The sum of the two unit vectors points along the bisector, where the centre lies.
    const double mx = ax / la + bx / lb, my = ay / la + by / lb;
    const double ml = std::hypot(mx, my);
    const double centre = r / std::sin(half);
    const double cx = x1 + mx / ml * centre, cy = y1 + my / ml * centre;
    const double a0 = std::atan2(t1y - cy, t1x - cx), a1 = std::atan2(t2y - cy, t2x - cx);
    cairo_line_to(cr_, t1x, t1y);
    // The sign tells which way the path turns. In the example above cross is -100, and the arc
    // runs from -90 up to 0 degrees.
    if (cross < 0) {
        cairo_arc(cr_, cx, cy, r, a0, a1);
    } else {
        cairo_arc_negative(cr_, cx, cy, r, a0, a1);
    }
}

void CairoSurface::arc(double x, double y, double r, double start, double end,
                       bool anticlockwise) {
    r = std::max(0.0, r);
    // A sweep of a full turn or more is cut to exactly one turn, so the circle is not traced
    // repeatedly.
    if (!anticlockwise && end - start >= kTau) end = start + kTau;
    if (anticlockwise && start - end >= kTau) end = start - kTau;
    if (anticlockwise) {
        cairo_arc_negative(cr_, x, y, r, start, end);
    } else {
        cairo_arc(cr_, x, y, r, start, end);
    }
}

void CairoSurface::ellipse(double x, double y, double rx, double ry, double rotation,
                           double start, double end, bool anticlockwise) {
    if (rx < 0 || ry < 0) return;  // the canvas refuses these
    // Scaling by 0 would put the Cairo context into an error state, so a flat ellipse takes a path
    // without a scale.
    if (rx == 0 || ry == 0) {
        const double c = std::cos(rotation), s = std::sin(rotation);
        const double ex = rx * std::cos(end), ey = ry * std::sin(end);
        cairo_line_to(cr_, x + ex * c - ey * s, y + ex * s + ey * c);
        return;
    }
    cairo_matrix_t saved;
    cairo_get_matrix(cr_, &saved);
    cairo_translate(cr_, x, y);
    cairo_rotate(cr_, rotation);
    cairo_scale(cr_, rx, ry);
    arc(0, 0, 1, start, end, anticlockwise);
    // The points already added stay in place when the matrix changes. Putting it back now keeps a
    // later stroke from being stretched by rx and ry.
    cairo_set_matrix(cr_, &saved);
}

// Cairo offers only cubic curves, so the control point is split in two, each two thirds of the way
// from an end to it: from 0 by 30 to 60 gives 20 and 40.
void CairoSurface::quadraticCurveTo(double cx, double cy, double x, double y) {
    if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, cx, cy);
    double x0 = 0, y0 = 0;
    cairo_get_current_point(cr_, &x0, &y0);
    cairo_curve_to(cr_, x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0),
                   x + 2.0 / 3 * (cx - x), y + 2.0 / 3 * (cy - y), x, y);
}

void CairoSurface::setFillColor(std::string_view color) {
    const auto c = parseCssColour(color);
    // Leaves before the gradient is dropped, so an unreadable colour keeps a gradient fill too.
    if (!c) return;
    if (state_.fillPattern) cairo_pattern_destroy(state_.fillPattern);
    state_.fillPattern = nullptr;
    state_.fill = *c;
}

namespace {
void addStops(cairo_pattern_t* pattern, std::span<const GradientStop> stops) {
    for (const GradientStop& stop : stops) {
        const auto c = parseCssColour(stop.color);
        if (!c) continue;
        cairo_pattern_add_color_stop_rgba(pattern, std::clamp(stop.offset, 0.0, 1.0), c->r, c->g,
                                          c->b, c->a);
    }
}
}  // namespace

void CairoSurface::setFillLinearGradient(double x0, double y0, double x1, double y1,
                                         std::span<const GradientStop> stops) {
    if (state_.fillPattern) cairo_pattern_destroy(state_.fillPattern);
    // Cairo ties a pattern to the transform when it becomes the source, so the gradient follows
    // the transform in force at the fill, not the one at this call.
    state_.fillPattern = cairo_pattern_create_linear(x0, y0, x1, y1);
    addStops(state_.fillPattern, stops);
}

void CairoSurface::setFillRadialGradient(double x0, double y0, double r0, double x1, double y1,
                                         double r1, std::span<const GradientStop> stops) {
    if (state_.fillPattern) cairo_pattern_destroy(state_.fillPattern);
    state_.fillPattern = cairo_pattern_create_radial(x0, y0, r0, x1, y1, r1);
    addStops(state_.fillPattern, stops);
}

void CairoSurface::setSource(const Rgba& colour, double alpha) {
    // The two opacities multiply: a colour at 0.5 under a global alpha of 0.5 is painted at 0.25.
    cairo_set_source_rgba(cr_, colour.r, colour.g, colour.b, colour.a * alpha);
}

// Each branch preserves the path, so that a caller can fill and then stroke the same shape.
void CairoSurface::fillWith(cairo_fill_rule_t rule) {
    cairo_set_fill_rule(cr_, rule);
    if (!state_.fillPattern) {
        setSource(state_.fill, state_.alpha);
        cairo_fill_preserve(cr_);
        return;
    }
    cairo_set_source(cr_, state_.fillPattern);
    if (state_.alpha >= 1) {
        cairo_fill_preserve(cr_);
        return;
    }
    // A gradient under a global alpha: painted faded within the path.
    cairo_save(cr_);
    // The clip uses the fill rule set above. The restore lifts the clip but does not touch the
    // path.
    cairo_clip_preserve(cr_);
    cairo_paint_with_alpha(cr_, state_.alpha);
    cairo_restore(cr_);
}

void CairoSurface::setStrokeColor(std::string_view color) {
    if (const auto c = parseCssColour(color)) state_.stroke = *c;
}

void CairoSurface::setLineWidth(double width) {
    if (width > 0 && std::isfinite(width)) cairo_set_line_width(cr_, width);
}

void CairoSurface::setLineCap(std::string_view cap) {
    if (cap == "butt") cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
    if (cap == "round") cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
    if (cap == "square") cairo_set_line_cap(cr_, CAIRO_LINE_CAP_SQUARE);
}

void CairoSurface::setLineJoin(std::string_view join) {
    if (join == "miter") cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    if (join == "round") cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    if (join == "bevel") cairo_set_line_join(cr_, CAIRO_LINE_JOIN_BEVEL);
}

void CairoSurface::stroke() {
    setSource(state_.stroke, state_.alpha);
    cairo_stroke_preserve(cr_);
}

template <typename Draw>
void CairoSurface::apart(Draw draw) {
    cairo_path_t* path = cairo_copy_path(cr_);
    cairo_new_path(cr_);
    draw();
    // Drops what draw left behind, since fillWith preserves its path; otherwise a filled rectangle
    // would join the caller's path.
    cairo_new_path(cr_);
    if (path != nullptr) {
        if (path->status == CAIRO_STATUS_SUCCESS) cairo_append_path(cr_, path);
        cairo_path_destroy(path);
    }
}

void CairoSurface::fillRect(double x, double y, double w, double h) {
    apart([&] {
        cairo_rectangle(cr_, x, y, w, h);
        fillWith(CAIRO_FILL_RULE_WINDING);
    });
}

void CairoSurface::clearRect(double x, double y, double w, double h) {
    apart([&] {
        cairo_save(cr_);
        // The operator belongs to Cairo's saved state, so the restore below returns later drawing
        // to normal painting.
        cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
        cairo_rectangle(cr_, x, y, w, h);
        cairo_fill(cr_);
        cairo_restore(cr_);
    });
}

void CairoSurface::drawImage(const Surface& image, double x, double y, double w, double h) {
    const auto* source = dynamic_cast<const CairoSurface*>(&image);
    // A surface on a borrowed context has no image and cannot serve as a source. Refusing a zero w
    // or h also avoids a scale by 0.
    if (source == nullptr || source->image_ == nullptr || source->width_ <= 0 ||
        source->height_ <= 0 || w == 0 || h == 0) {
        return;
    }
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    cairo_scale(cr_, w / source->width_, h / source->height_);
    // Set after the scale so that the image is scaled with it: 100 pixels drawn at w = 50 shrink
    // by 0.5.
    cairo_set_source_surface(cr_, source->image_, 0, 0);
    // Smoothed as the canvas smooths a scaled image by default.
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_BILINEAR);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, 0, 0, source->width_, source->height_);
    cairo_clip(cr_);
    cairo_paint_with_alpha(cr_, state_.alpha);
    cairo_restore(cr_);
}

void CairoSurface::drawImages(std::span<const Surface* const> images,
                              std::span<const ImageDraw> draws) {
    // The image rectangle above replaces the path, which the canvas keeps: kept apart here.
    apart([&] {
        // Each entry's transform starts from the origin again, so entries do not build on one
        // another. An index out of range or a null image skips only that entry's drawing.
        for (const ImageDraw& d : draws) {
            setTransform(d.a, d.b, d.c, d.d, d.e, d.f);
            if (d.image < 0 || static_cast<std::size_t>(d.image) >= images.size() ||
                images[static_cast<std::size_t>(d.image)] == nullptr) {
                continue;
            }
            drawImage(*images[static_cast<std::size_t>(d.image)], d.x, d.y, d.w, d.h);
        }
    });
}

void CairoSurface::text(std::string_view text, double x, double y, bool stroke) {
    // The size and weight from the font text ("700 20px Fredoka"); the family is the system's.
    double size = 10;
    bool bold = false;
    std::size_t px = state_.font.find("px");
    // Walks back from "px" over digits and dots: in "700 20px Fredoka" it stops at the space and
    // reads 20. Without "px" the size stays 10, and without digits before it atof gives 0, which
    // is raised to 1.
    if (px != std::string::npos) {
        std::size_t from = px;
        while (from > 0 && (std::isdigit(static_cast<unsigned char>(state_.font[from - 1])) ||
                            state_.font[from - 1] == '.')) {
            --from;
        }
        size = std::max(1.0, std::atof(state_.font.substr(from, px - from).c_str()));
    }
    bold = state_.font.find("bold") != std::string::npos ||
           state_.font.find("700") != std::string::npos ||
           state_.font.find("600") != std::string::npos;
    // Cairo needs text that ends in a null character, which a string_view does not promise.
    const std::string body(text);
    apart([&] {
        cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, size);
        cairo_text_extents_t ext;
        cairo_text_extents(cr_, body.c_str(), &ext);
        cairo_font_extents_t font;
        cairo_font_extents(cr_, &font);
        const std::string& a = state_.align;
        // Cairo places text by its left end and baseline, so other anchors become offsets. With an
        // advance of 40, "center" at x = 100 starts at 80; with ascent 18 and descent 4, "middle"
        // moves y down by 7.
        if (a == "center") x -= ext.x_advance / 2;
        if (a == "right" || a == "end") x -= ext.x_advance;
        const std::string& b = state_.baseline;
        if (b == "middle") y += (font.ascent - font.descent) / 2;
        if (b == "top" || b == "hanging") y += font.ascent;
        if (b == "bottom" || b == "ideographic") y -= font.descent;
        cairo_move_to(cr_, x, y);
        cairo_text_path(cr_, body.c_str());
        if (stroke) {
            setSource(state_.stroke, state_.alpha);
            cairo_stroke(cr_);
        } else {
            // The glyph outlines form an ordinary path, so text takes gradients and global alpha
            // as shapes do.
            fillWith(CAIRO_FILL_RULE_WINDING);
        }
    });
}

void CairoSurface::fillText(std::string_view body, double x, double y) { text(body, x, y, false); }

void CairoSurface::strokeText(std::string_view body, double x, double y) {
    text(body, x, y, true);
}

}  // namespace gridlark::host
