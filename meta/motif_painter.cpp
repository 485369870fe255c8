/*
 * Draws small pictures by name, and the card art that shows one. drawMotif looks the name up in a
 * table of functions, moves the origin to the wanted centre and hands the function a Pen;
 * coordinates there are fractions of the radius, so one outline serves every size. The drawing
 * functions change rotation, opacity, colours and line widths without putting them back, because
 * the save and restore around the call undo it. paintItem lays down a gradient card first and then
 * draws a known motif seven times, six faint copies and the main one.
 */
#include "meta/motif_painter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "common/canvas_paths.hpp"

namespace gridlark {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTurn = 2 * kPi;
constexpr std::string_view kGoldFrame = "#ffe48a";

// Everything a motif is drawn with, centred on the origin.
struct Pen {
    // The surface is held by reference and the colours as views, so a Pen is only good for the
    // drawMotif call that builds it.
    Surface& s;
    double r;
    std::string_view c1;
    std::string_view c2;
};

// Each helper below adds a separate outline: it moves to the shape's start
// first, so no joining line lands in the path.
void circle(Surface& s, double x, double y, double radius, bool anticlockwise = false) {
    s.moveTo(x + radius, y);
    // By the canvas rule a full circle drawn anticlockwise needs an end angle one turn below its
    // start; with a positive turn the arc would have no length.
    s.arc(x, y, radius, 0, anticlockwise ? -kTurn : kTurn, anticlockwise);
}

void oval(Surface& s, double x, double y, double rx, double ry, double rotation = 0) {
    // This is the ellipse's point at angle 0, the end of its x radius after the rotation; with no
    // rotation it is simply (x + rx, y).
    s.moveTo(x + rx * std::cos(rotation), y + rx * std::sin(rotation));
    s.ellipse(x, y, rx, ry, rotation, 0, kTurn, false);
}

void fillCircle(Surface& s, double x, double y, double radius) {
    s.beginPath();
    circle(s, x, y, radius);
    s.fill();
}

void fillOval(Surface& s, double x, double y, double rx, double ry) {
    s.beginPath();
    oval(s, x, y, rx, ry);
    s.fill();
}

void strokeOval(Surface& s, double x, double y, double rx, double ry) {
    s.beginPath();
    oval(s, x, y, rx, ry);
    s.stroke();
}

void strokeLine(Surface& s, double x0, double y0, double x1, double y1) {
    s.beginPath();
    s.moveTo(x0, y0);
    s.lineTo(x1, y1);
    s.stroke();
}

// A ray at `angle` from distance `from` to distance `to`.
void strokeRay(Surface& s, double angle, double from, double to) {
    const double c = std::cos(angle);
    const double n = std::sin(angle);
    strokeLine(s, c * from, n * from, c * to, n * to);
}

void strokeWith(Pen& p, std::string_view color, double width) {
    p.s.setStrokeColor(color);
    // The width never drops below one unit, so thin lines survive on small motifs: a factor of
    // 0.08 at r = 5 gives 0.4 and is drawn as 1.
    p.s.setLineWidth(std::max(1.0, width));
}

void snowflake(Pen& p) {
    const double r = p.r;
    strokeWith(p, p.c1, 0.14 * r);
    for (int arm = 0; arm < 6; ++arm) {
        // The turns add up: each arm is drawn straight up in a frame 60 degrees further round, and
        // after six the frame has made a full turn.
        p.s.rotate(kPi / 3);
        p.s.beginPath();
        p.s.moveTo(0, 0);
        p.s.lineTo(0, -r);
        p.s.moveTo(0, -0.55 * r);
        p.s.lineTo(-0.28 * r, -0.8 * r);
        p.s.moveTo(0, -0.55 * r);
        p.s.lineTo(0.28 * r, -0.8 * r);
        p.s.stroke();
    }
}

void firework(Pen& p) {
    const double r = p.r;
    strokeWith(p, p.c1, 0.1 * r);
    for (int k = 0; k < 12; ++k) strokeRay(p.s, k * kPi / 6, 0.3 * r, 0.85 * r);
    p.s.setFillColor(p.c2);
    for (int k = 0; k < 12; ++k) {
        // 0.26 radians is about 15 degrees, half the 30 degree step between rays, so each dot sits
        // in the gap between two of them.
        const double a = k * kPi / 6 + 0.26;
        fillCircle(p.s, std::cos(a) * r, std::sin(a) * r, 0.09 * r);
    }
}

void crescent(Pen& p) {
    const double r = p.r;
    p.s.setFillColor(p.c1);
    p.s.beginPath();
    circle(p.s, 0, 0, 0.8 * r);
    circle(p.s, 0.35 * r, -0.18 * r, 0.66 * r, true);
    // Even-odd filling leaves the area covered by both circles empty, which cuts the hollow of the
    // moon.
    p.s.fillEvenOdd();
    p.s.setFillColor(p.c2);
    starPath(p.s, 0.55 * r, -0.45 * r, 0.26 * r);
    p.s.fill();
}

void lantern(Pen& p) {
    const double r = p.r;
    const double alpha = p.s.globalAlpha();
    // The glow multiplies the current opacity instead of replacing it, so it also fades in
    // paintItem's faint copies: 0.18 * 0.35 = 0.063 when the caller draws at 1.
    p.s.setGlobalAlpha(alpha * 0.35);
    p.s.setFillColor(p.c2);
    fillCircle(p.s, 0, 0.1 * r, 0.95 * r);
    // The opacity must come back here, since drawMotif restores it only after the whole lantern is
    // drawn.
    p.s.setGlobalAlpha(alpha);

    strokeWith(p, p.c1, 0.08 * r);
    strokeLine(p.s, 0, -r, 0, -0.75 * r);

    p.s.setFillColor(p.c1);
    p.s.beginPath();
    p.s.moveTo(-0.3 * r, -0.75 * r);
    p.s.lineTo(0.3 * r, -0.75 * r);
    p.s.lineTo(0.42 * r, -0.55 * r);
    p.s.lineTo(-0.42 * r, -0.55 * r);
    p.s.closePath();
    p.s.fill();
    fillOval(p.s, 0, 0.05 * r, 0.42 * r, 0.58 * r);
    p.s.setFillColor(p.c2);
    fillOval(p.s, 0, 0.05 * r, 0.2 * r, 0.36 * r);
    p.s.setFillColor(p.c1);
    p.s.fillRect(-0.3 * r, 0.6 * r, 0.6 * r, 0.12 * r);
}

void blossom(Pen& p) {
    const double r = p.r;
    p.s.setFillColor(p.c1);
    for (int petal = 0; petal < 5; ++petal) {
        // Five turns of 72 degrees close the circle. Each petal spans 0.02 r to 0.98 r from the
        // centre, and the disc drawn last covers the place where they meet.
        p.s.rotate(kTurn / 5);
        fillOval(p.s, 0, -0.5 * r, 0.32 * r, 0.48 * r);
    }
    p.s.setFillColor(p.c2);
    fillCircle(p.s, 0, 0, 0.22 * r);
}

void sun(Pen& p) {
    const double r = p.r;
    strokeWith(p, p.c2, 0.12 * r);
    for (int k = 0; k < 10; ++k) strokeRay(p.s, k * kPi / 5, 0.62 * r, 0.95 * r);
    p.s.setFillColor(p.c1);
    fillCircle(p.s, 0, 0, 0.48 * r);
}

void leaf(Pen& p) {
    const double r = p.r;
    p.s.setFillColor(p.c1);
    p.s.beginPath();
    p.s.moveTo(0, -r);
    p.s.bezierCurveTo(0.9 * r, -0.5 * r, 0.7 * r, 0.5 * r, 0, 0.8 * r);
    p.s.bezierCurveTo(-0.7 * r, 0.5 * r, -0.9 * r, -0.5 * r, 0, -r);
    p.s.closePath();
    p.s.fill();
    strokeWith(p, p.c2, 0.08 * r);
    strokeLine(p.s, 0, -0.8 * r, 0, r);
    strokeLine(p.s, 0, -0.1 * r, 0.35 * r, -0.4 * r);
    strokeLine(p.s, 0, 0.25 * r, -0.35 * r, -0.05 * r);
}

void pumpkin(Pen& p) {
    const double r = p.r;
    p.s.setFillColor(p.c1);
    for (double x : {-0.42, 0.42, 0.0}) fillOval(p.s, x * r, 0.1 * r, 0.48 * r, 0.68 * r);
    // The ribs and the stem keep fixed colours whatever the palette; the lobes follow c1 and the
    // face c2.
    strokeWith(p, "rgba(0,0,0,.25)", 0.06 * r);
    for (double x : {-0.22, 0.22}) strokeOval(p.s, x * r, 0.1 * r, 0.2 * r, 0.62 * r);
    p.s.setFillColor("#3a6b2a");
    p.s.fillRect(-0.08 * r, -0.78 * r, 0.16 * r, 0.24 * r);
    p.s.setFillColor(p.c2);
    for (double x : {-0.3, 0.3}) {
        // With three tips and an inner factor of 0.5 the inner corners fall on the middle of the
        // sides, so this star is a plain upright triangle.
        starPath(p.s, x * r, 0, 0.14 * r, 3, 0.5);
        p.s.fill();
    }
    p.s.beginPath();
    p.s.moveTo(-0.4 * r, 0.32 * r);
    // The mouth's lower edge dips to 0.47 r and the way back to 0.39 r, which leaves it 0.08 r
    // thick in the middle.
    p.s.quadraticCurveTo(0, 0.62 * r, 0.4 * r, 0.32 * r);
    p.s.quadraticCurveTo(0, 0.46 * r, -0.4 * r, 0.32 * r);
    p.s.closePath();
    p.s.fill();
}

void star(Pen& p) {
    p.s.setFillColor(p.c1);
    starPath(p.s, 0, 0, p.r);
    p.s.fill();
    p.s.setFillColor(p.c2);
    starPath(p.s, 0, 0, 0.4 * p.r);
    p.s.fill();
}

void heart(Pen& p) {
    const double r = p.r;
    p.s.setFillColor(p.c1);
    p.s.beginPath();
    p.s.moveTo(0, 0.85 * r);
    p.s.bezierCurveTo(-1.2 * r, 0, -0.6 * r, -0.95 * r, 0, -0.35 * r);
    p.s.bezierCurveTo(0.6 * r, -0.95 * r, 1.2 * r, 0, 0, 0.85 * r);
    p.s.closePath();
    p.s.fill();
}

void gift(Pen& p) {
    const double r = p.r;
    p.s.setFillColor(p.c1);
    p.s.fillRect(-0.75 * r, -0.35 * r, 1.5 * r, 1.1 * r);
    p.s.setFillColor(p.c2);
    p.s.fillRect(-0.12 * r, -0.35 * r, 0.24 * r, 1.1 * r);
    p.s.fillRect(-0.75 * r, -0.05 * r, 1.5 * r, 0.22 * r);
    // The bow is one shape of two loops.
    p.s.beginPath();
    // The opposite rotations make the outer ends of the loops hang lower than the inner ones.
    oval(p.s, -0.25 * r, -0.5 * r, 0.25 * r, 0.15 * r, -0.5);
    oval(p.s, 0.25 * r, -0.5 * r, 0.25 * r, 0.15 * r, 0.5);
    p.s.fill();
}

void bat(Pen& p) {
    const double r = p.r;
    // Control point, then end point, of each curve of the outline.
    static constexpr std::array<std::array<double, 4>, 7> kCurves{{
        {-0.4, -0.6, -1, -0.3},
        {-0.75, -0.1, -0.8, 0.2},
        {-0.5, 0, -0.3, 0.25},
        {0, 0.1, 0.3, 0.25},
        {0.5, 0, 0.8, 0.2},
        {0.75, -0.1, 1, -0.3},
        {0.4, -0.6, 0, -0.2},
    }};
    p.s.setFillColor(p.c1);
    p.s.beginPath();
    p.s.moveTo(0, -0.2 * r);
    // The last curve ends at (0, -0.2 r), where the outline began. The table's two halves mirror
    // each other, so a change to one wing needs the same change, with x negated, in the other.
    for (const auto& c : kCurves) p.s.quadraticCurveTo(c[0] * r, c[1] * r, c[2] * r, c[3] * r);
    p.s.closePath();
    p.s.fill();
}

void confetti(Pen& p) {
    p.s.setFillColor(p.c1);
    p.s.fillRect(-0.5 * p.r, -0.25 * p.r, p.r, 0.5 * p.r);
}

struct Motif {
    std::string_view name;
    void (*draw)(Pen&);
};

// A new motif needs a function, an entry and a larger count here. A count above the number of
// entries still compiles, but adds an entry with an empty name and a null function, which an empty
// motif name would then find and call.
constexpr std::array<Motif, 13> kMotifs{{
    {"snowflake", snowflake},
    {"firework", firework},
    {"crescent", crescent},
    {"lantern", lantern},
    {"blossom", blossom},
    {"sun", sun},
    {"leaf", leaf},
    {"pumpkin", pumpkin},
    {"star", star},
    {"heart", heart},
    {"gift", gift},
    {"bat", bat},
    {"confetti", confetti},
}};

// The result points into the constant table, so it stays valid for the whole run; null means the
// name is unknown.
const Motif* findMotif(std::string_view name) {
    for (const Motif& m : kMotifs) {
        if (m.name == name) return &m;
    }
    return nullptr;
}

}  // namespace

void starPath(Surface& s, double x, double y, double r, int points, double inner) {
    s.beginPath();
    // A count of zero or less gives no corners, so the loop with its division by points is never
    // entered and the path stays empty.
    const int corners = 2 * std::max(points, 0);
    for (int k = 0; k < corners; ++k) {
        // Corners are half a tip apart, starting straight up: five tips give steps of 36 degrees,
        // so k = 0 is a tip at -90 degrees and k = 1 an inner corner at -54.
        const double angle = -kPi / 2 + k * kPi / points;
        const double d = k % 2 == 0 ? r : inner * r;
        const double cx = x + std::cos(angle) * d;
        const double cy = y + std::sin(angle) * d;
        if (k == 0) {
            s.moveTo(cx, cy);
        } else {
            s.lineTo(cx, cy);
        }
    }
    s.closePath();
}

bool knownMotif(std::string_view motif) { return findMotif(motif) != nullptr; }

void drawMotif(Surface& s, std::string_view motif, double x, double y, double r,
               std::string_view main, std::string_view second) {
    const Motif* m = findMotif(motif);
    if (!m) return;
    s.save();
    // The origin moves before the motif runs, so the rotations in snowflake and blossom turn
    // around the motif's own centre.
    s.translate(x, y);
    s.setLineCap("round");
    s.setLineJoin("round");
    Pen pen{s, r, main, second};
    m->draw(pen);
    s.restore();
}

void drawMotif(Surface& s, std::string_view motif, double x, double y, double r,
               std::string_view main) {
    drawMotif(s, motif, x, y, r, main, main);
}

void paintItem(Surface& s, double w, double h, const Palette& palette, std::string_view motif,
               std::string_view style) {
    const double side = std::min(w, h);
    // Faint and main motifs are relative to the opacity the caller draws at.
    const double alpha = s.globalAlpha();
    s.save();

    const GradientStop stops[] = {{0, palette.base}, {1, palette.deep}};
    s.setFillLinearGradient(0, 0, w, h, stops);
    roundRectPath(s, 0, 0, w, h, 0.16 * side);
    s.fill();

    if (style == "deluxe" || style == "supporter") {
        s.setStrokeColor(kGoldFrame);
        s.setLineWidth(std::max(2.0, 0.05 * w));
        // The line straddles a path 2 units inside the card: at w = 80 it is 4 wide and covers the
        // outermost 4 units.
        roundRectPath(s, 2, 2, w - 4, h - 4, 0.14 * side);
        s.stroke();
    }

    if (knownMotif(motif)) {
        s.setGlobalAlpha(alpha * 0.18);
        for (int a = 0; a < 6; ++a) {
            // Fixed multiples modulo 100 scatter the copies without random numbers, so a card
            // looks the same at every painting: a = 1 lands at 0.37 w and 0.61 h, a = 3 at 0.11 w
            // and 0.83 h.
            const double fx = (a * 37 % 100) / 100.0 * w;
            const double fy = (a * 61 % 100) / 100.0 * h;
            drawMotif(s, motif, fx, fy, 0.12 * w, palette.light);
        }
        s.setGlobalAlpha(alpha);
        drawMotif(s, motif, w / 2, h / 2, 0.3 * side, palette.light, palette.accent);
    }

    s.restore();
}

}  // namespace gridlark
