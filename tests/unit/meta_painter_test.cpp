// The motif painter and the card art, read back from a recording canvas.

#include "meta/motif_painter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "platform/fake/fake_canvas.hpp"

namespace gridlark {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr const char* kMain = "#111111";
constexpr const char* kSecond = "#222222";

// The pointers lead into s.calls, so the surface must outlive the result, and the list holds what
// was recorded up to this moment. Draw first, then collect.
std::vector<const CanvasCall*> callsOf(const FakeSurface& s, std::string_view op) {
    std::vector<const CanvasCall*> out;
    for (const CanvasCall& c : s.calls)
        if (c.op == op) out.push_back(&c);
    return out;
}

// What was painted, in order: "fill <colour>", "fillEvenOdd <colour>",
// "stroke <colour>" or "fillRect <colour>".
std::vector<std::string> paints(const FakeSurface& s) {
    // Fills and strokes carry their colour in text, while a fillRect's colour is read from the
    // fill style recorded with it. Other calls are skipped, so setting a colour without painting
    // leaves no entry.
    std::vector<std::string> out;
    for (const CanvasCall& c : s.calls) {
        if (c.op == "fill" || c.op == "fillEvenOdd" || c.op == "stroke") {
            out.push_back(c.op + " " + c.text);
        } else if (c.op == "fillRect") {
            out.push_back("fillRect " + c.fill);
        }
    }
    return out;
}

// `n` copies of `line`, for writing expected paint lists.
std::vector<std::string> times(int n, const std::string& line) {
    return std::vector<std::string>(n, line);
}

// A braced single line such as {f2} becomes a one-element list here, so loops from times() and
// single shapes can be mixed in painting order.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The lines from index `from` on, `n` of them.
std::vector<std::string> slice(const std::vector<std::string>& lines, std::size_t from,
                               std::size_t n) {
    // A start past the end gives an empty list and the length is clipped, so a recording that is
    // too short fails the comparison instead of being read out of bounds. With 8 lines, from 6 and
    // n 3 the result has 2 lines.
    if (from >= lines.size()) return {};
    return {lines.begin() + from, lines.begin() + std::min(lines.size(), from + n)};
}

// --- starPath -------------------------------------------------------------

TEST(StarPath, CornersAlternateRadiiClockwiseFromStraightUp) {
    struct Case {
        int points;
        double inner;
    };
    for (const Case& c : {Case{5, 0.45}, Case{3, 0.5}, Case{8, 0.3}}) {
        SCOPED_TRACE(testing::Message() << c.points << " points");
        // The surface has no area, yet path calls are still recorded: the test reads coordinates,
        // not pixels.
        FakeSurface s(1, 0, 0);
        const double x = 10, y = 20, r = 8;
        starPath(s, x, y, r, c.points, c.inner);

        // One beginPath, 2n corners and one closePath make 2n + 2 calls, 12 for five points. This
        // has to be an ASSERT because the indexing below relies on the count.
        ASSERT_EQ(s.calls.size(), static_cast<std::size_t>(2 * c.points + 2));
        EXPECT_EQ(s.calls.front().op, "beginPath");
        EXPECT_EQ(s.calls[1].op, "moveTo");
        EXPECT_EQ(s.calls.back().op, "closePath");
        EXPECT_EQ(s.count("lineTo"), 2 * c.points - 1);
        // Corner 0 is the top tip.
        EXPECT_NEAR(s.calls[1].args[0], x, 1e-12);
        EXPECT_NEAR(s.calls[1].args[1], y - r, 1e-12);
        for (int k = 0; k < 2 * c.points; ++k) {
            // Call 0 is beginPath, so corner k sits at call 1 + k, whether it was a moveTo or a
            // lineTo.
            const auto& p = s.calls[1 + k].args;
            // Even corners are tips on the outer radius, odd ones notches on the inner. In the
            // first case that is 8 and 0.45 * 8 = 3.6.
            const double d = k % 2 == 0 ? r : c.inner * r;
            // Each corner is π/n further clockwise (y grows downward).
            const double a = -kPi / 2 + k * kPi / c.points;
            EXPECT_NEAR(p[0], x + d * std::cos(a), 1e-9) << "corner " << k;
            EXPECT_NEAR(p[1], y + d * std::sin(a), 1e-9) << "corner " << k;
        }
    }
}

// Neither the point count nor the ratio is passed, so the numbers below pin the defaults. Corner 1
// lies at 4.5 * sin 36° = 2.645 and -4.5 * cos 36° = -3.6406; line() gives rounded text, which is
// why a string can be compared.
TEST(StarPath, DefaultsToFivePointsAtInnerRatioPoint45) {
    FakeSurface s(1, 0, 0);
    starPath(s, 0, 0, 10);
    ASSERT_EQ(s.count("lineTo"), 9);
    // Corner 1: 4.5 from the centre, 36° clockwise from straight up.
    EXPECT_EQ(s.calls[2].line(), "lineTo 2.645 -3.6406");
}

// --- drawMotif: every motif ------------------------------------------------

struct MotifCase {
    const char* motif;
    std::vector<std::string> paints;
};

// Runs once for each MotifCase in the instantiation below. A motif whose paint list changes needs
// its entry there changed too.
class MotifPaintsTest : public testing::TestWithParam<MotifCase> {};

// Which shapes each motif paints, in which colour and order.
TEST_P(MotifPaintsTest, PaintsItsShapesInTheirColoursAndLeavesTheStateAsItWas) {
    const MotifCase& c = GetParam();
    FakeSurface s(1, 48, 48);
    // These colours and the 0.8 opacity differ from the arguments given to drawMotif, so a value
    // the motif leaves behind shows up in the checks at the end.
    s.setFillColor("#abcdef");
    s.setStrokeColor("#fedcba");
    s.setGlobalAlpha(0.8);
    s.clear();

    // The centre's x and y differ on purpose: with 24 and 24, swapped coordinates would still give
    // the expected translate.
    drawMotif(s, c.motif, 24, 25, 20, kMain, kSecond);

    EXPECT_EQ(paints(s), c.paints);
    const auto lines = s.lines();
    // Four opening lines and the closing restore are the least a drawn motif can record.
    ASSERT_GE(lines.size(), 5u);
    // Saved, moved to the centre, round ends and corners.
    EXPECT_EQ(slice(lines, 0, 4),
              (std::vector<std::string>{"save", "translate 24 25", "lineCap round",
                                        "lineJoin round"}));
    EXPECT_EQ(lines.back(), "restore");
    EXPECT_EQ(s.count("save"), 1);
    EXPECT_EQ(s.count("restore"), 1);
    // setTransform replaces the whole matrix and would throw away the transform the caller had set
    // up. A motif may only add to it, with translate and rotate between save and restore.
    EXPECT_EQ(s.count("setTransform"), 0);
    EXPECT_EQ(s.depth(), 0);
    EXPECT_EQ(s.fillStyle(), "#abcdef");
    EXPECT_EQ(s.strokeStyle(), "#fedcba");
    EXPECT_DOUBLE_EQ(s.alpha(), 0.8);
}

// Short names for expected paints: the letter is the call (f fill, s stroke, r fillRect) and the
// digit the colour (1 main, 2 second).
const std::string f1 = std::string("fill ") + kMain;
const std::string f2 = std::string("fill ") + kSecond;
const std::string s1 = std::string("stroke ") + kMain;
const std::string s2 = std::string("stroke ") + kSecond;
const std::string r1 = std::string("fillRect ") + kMain;
const std::string r2 = std::string("fillRect ") + kSecond;

// Order matters, since later shapes cover earlier ones: the lantern's glow comes first, and the
// pumpkin's face comes last, after body, shading and stem. A single entry can stand for a compound
// shape; the gift's bow is one f2 although it has two loops. The pumpkin's shading and stem have
// fixed colours that ignore both arguments. The lambda turns the motif into the test name suffix,
// so motif names here must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    AllMotifs, MotifPaintsTest,
    testing::Values(
        MotifCase{"snowflake", times(6, s1)},
        MotifCase{"firework", join({times(12, s1), times(12, f2)})},
        MotifCase{"crescent", {std::string("fillEvenOdd ") + kMain, f2}},
        MotifCase{"lantern", {f2, s1, f1, f1, f2, r1}},
        MotifCase{"blossom", join({times(5, f1), {f2}})},
        MotifCase{"sun", join({times(10, s2), {f1}})},
        MotifCase{"leaf", join({{f1}, times(3, s2)})},
        MotifCase{"pumpkin", join({times(3, f1), times(2, "stroke rgba(0,0,0,.25)"),
                                   {"fillRect #3a6b2a"}, times(3, f2)})},
        MotifCase{"star", {f1, f2}}, MotifCase{"heart", {f1}},
        MotifCase{"gift", {r1, r2, r2, f2}}, MotifCase{"bat", {f1}},
        MotifCase{"confetti", {r1}}),
    [](const testing::TestParamInfo<MotifCase>& info) { return std::string(info.param.motif); });

TEST(DrawMotif, UnknownNamesDrawNothing) {
    // Matching is exact: a capital, a trailing space or the mere beginning of "snowflake" does not
    // count.
    for (const char* name : {"", "Star", "comet", "star ", "snow"}) {
        SCOPED_TRACE(name);
        FakeSurface s(1, 48, 48);
        drawMotif(s, name, 24, 24, 20, kMain, kSecond);
        // Not even a save and restore pair is recorded, so the name must be checked before the
        // canvas is touched. knownMotif has to give the same verdict as the painter.
        EXPECT_TRUE(s.calls.empty());
        EXPECT_FALSE(knownMotif(name));
    }
}

// The star motif paints two stars, normally in different colours, so leaving out the last argument
// shows as f1 twice instead of f1 and f2.
TEST(DrawMotif, SecondColourDefaultsToTheMain) {
    FakeSurface s(1, 48, 48);
    drawMotif(s, "star", 24, 24, 20, kMain);
    EXPECT_EQ(paints(s), (std::vector<std::string>{f1, f1}));
}

// --- drawMotif: geometry -----------------------------------------------------

TEST(DrawMotif, CrescentIsTwoOppositeCirclesFilledEvenOddThenAStar) {
    // Radius 10 around the origin lets the factors be read off directly: an 8 in the output is
    // 0.8r. The other geometry tests use the same trick.
    FakeSurface s(1, 48, 48);
    drawMotif(s, "crescent", 0, 0, 10, kMain, kSecond);
    const auto lines = s.lines();
    // Starts after the four opening lines. The second circle has its centre at (3.5, -1.8) and
    // radius 6.6, so its path begins at x = 3.5 + 6.6 = 10.1. Under the even-odd rule the area
    // inside both circles counts twice and stays empty, which cuts the crescent out of the first
    // circle. The moveTo before each arc keeps a straight line from joining the circles.
    EXPECT_EQ(slice(lines, 4, 10), (std::vector<std::string>{
                                       "fillStyle #111111",
                                       "beginPath",
                                       "moveTo 8 0",
                                       "arc 0 0 8 0 6.2832 0",  // clockwise, whole circle
                                       "moveTo 10.1 -1.8",
                                       "arc 3.5 -1.8 6.6 0 -6.2832 1",  // anticlockwise
                                       "fillEvenOdd #111111",
                                       "fillStyle #222222",
                                       "beginPath",
                                       "moveTo 5.5 -7.1",  // the star's top tip
                                   }));
    // The circles use no lineTo, so these nine are the star's remaining corners after its moveTo.
    EXPECT_EQ(s.count("lineTo"), 9);
    EXPECT_EQ(lines[lines.size() - 2], "fill #222222");
}

TEST(DrawMotif, SnowflakeTurnsBySixthsBeforeEachArm) {
    // The two radii fall on either side of the minimum line width: 0.14 * 20 = 2.8 is used as it
    // is, 0.14 * 5 = 0.7 is raised to 1.
    for (double r : {20.0, 5.0}) {
        SCOPED_TRACE(r);
        FakeSurface s(1, 48, 48);
        drawMotif(s, "snowflake", 0, 0, r, kMain, kSecond);
        // The stroke is 0.14r wide, never under 1.
        ASSERT_EQ(callsOf(s, "lineWidth").size(), 1u);
        EXPECT_DOUBLE_EQ(callsOf(s, "lineWidth")[0]->args[0], std::max(1.0, 0.14 * r));

        const auto rotations = callsOf(s, "rotate");
        ASSERT_EQ(rotations.size(), 6u);
        // Turns add up on the canvas, so each one is a plain 60° and not a multiple for its arm.
        // Six of them make a full circle.
        for (const CanvasCall* c : rotations) EXPECT_DOUBLE_EQ(c->args[0], kPi / 3);
        // Every arm: the spoke up to (0, -r) and two twigs from (0, -0.55r).
        const auto moves = callsOf(s, "moveTo");
        const auto lines = callsOf(s, "lineTo");
        ASSERT_EQ(moves.size(), 18u);
        ASSERT_EQ(lines.size(), 18u);
        // Three segments per arm, so arm k starts at index 3k. The coordinates are the same for
        // each arm because the axes turn and the numbers do not. At r = 20 the twigs run from (0,
        // -11) to (-5.6, -16) and (5.6, -16).
        for (int arm = 0; arm < 6; ++arm) {
            EXPECT_EQ(moves[3 * arm]->args, (std::vector<double>{0, 0}));
            EXPECT_EQ(lines[3 * arm]->args, (std::vector<double>{0, -r}));
            EXPECT_EQ(moves[3 * arm + 1]->args, (std::vector<double>{0, -0.55 * r}));
            EXPECT_EQ(lines[3 * arm + 1]->args, (std::vector<double>{-0.28 * r, -0.8 * r}));
            EXPECT_EQ(lines[3 * arm + 2]->args, (std::vector<double>{0.28 * r, -0.8 * r}));
        }
    }
    // The turn comes before the arm is drawn.
    FakeSurface s(1, 48, 48);
    drawMotif(s, "snowflake", 0, 0, 20, kMain, kSecond);
    const auto lines = s.lines();
    // Index 6 skips the four opening lines and two more that come before the first turn.
    EXPECT_EQ(slice(lines, 6, 3),
              (std::vector<std::string>{"rotate 1.0472", "beginPath", "moveTo 0 0"}));
}

TEST(DrawMotif, LanternGlowsAt35PercentOfTheCurrentOpacityThenGoesBack) {
    // 0.18 is the opacity paintItem uses for its faint motifs, so that case covers how lanterns
    // appear on a card.
    for (double alpha : {1.0, 0.5, 0.18}) {
        SCOPED_TRACE(alpha);
        FakeSurface s(1, 48, 48);
        s.setGlobalAlpha(alpha);
        s.clear();
        drawMotif(s, "lantern", 0, 0, 10, kMain, kSecond);

        const auto fills = callsOf(s, "fill");
        ASSERT_EQ(fills.size(), 4u);
        // The glow multiplies the opacity in force: at 0.5 it is painted at 0.175. Setting a flat
        // 0.35 would make the glow of a faint lantern stronger than its body.
        EXPECT_DOUBLE_EQ(fills[0]->alpha, alpha * 0.35);  // the glow
        EXPECT_EQ(fills[0]->fill, kSecond);
        // After the glow the opacity returns to the caller's value, not to 1, which would turn a
        // faint lantern solid.
        for (std::size_t i = 1; i < fills.size(); ++i) EXPECT_DOUBLE_EQ(fills[i]->alpha, alpha);
        EXPECT_DOUBLE_EQ(callsOf(s, "stroke")[0]->alpha, alpha);
        EXPECT_DOUBLE_EQ(callsOf(s, "fillRect")[0]->alpha, alpha);
        EXPECT_DOUBLE_EQ(s.alpha(), alpha);
    }
    FakeSurface s(1, 48, 48);
    drawMotif(s, "lantern", 0, 0, 10, kMain, kSecond);
    // Glow circle around (0, 0.1r), body and light ellipses, foot.
    EXPECT_EQ(callsOf(s, "arc")[0]->line(), "arc 0 1 9.5 0 6.2832 0");
    const auto ellipses = callsOf(s, "ellipse");
    ASSERT_EQ(ellipses.size(), 2u);
    EXPECT_EQ(ellipses[0]->line(), "ellipse 0 0.5 4.2 5.8 0 0 6.2832 0");
    EXPECT_EQ(ellipses[1]->line(), "ellipse 0 0.5 2 3.6 0 0 6.2832 0");
    EXPECT_EQ(callsOf(s, "fillRect")[0]->line(), "fillRect -3 6 6 1.2");
}

TEST(DrawMotif, GiftBowIsOneShapeOfTwoTurnedEllipses) {
    FakeSurface s(1, 48, 48);
    drawMotif(s, "gift", 0, 0, 10, kMain, kSecond);
    // The box spans -7.5 to 7.5 across and -3.5 to 7.5 down. One ribbon takes its full height of
    // 11, the other its full width of 15.
    const auto rects = callsOf(s, "fillRect");
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0]->line(), "fillRect -7.5 -3.5 15 11");   // box
    EXPECT_EQ(rects[1]->line(), "fillRect -1.2 -3.5 2.4 11");  // ribbons
    EXPECT_EQ(rects[2]->line(), "fillRect -7.5 -0.5 15 2.2");

    const auto ellipses = callsOf(s, "ellipse");
    ASSERT_EQ(ellipses.size(), 2u);
    EXPECT_EQ(ellipses[0]->line(), "ellipse -2.5 -5 2.5 1.5 -0.5 0 6.2832 0");
    EXPECT_EQ(ellipses[1]->line(), "ellipse 2.5 -5 2.5 1.5 0.5 0 6.2832 0");
    // Both loops belong to one path with one fill, which is why the paint table lists a single f2
    // for the bow.
    EXPECT_EQ(s.count("beginPath"), 1);
    EXPECT_EQ(s.count("fill"), 1);
    // Each loop starts where its ellipse does, so no line joins the two.
    const auto moves = callsOf(s, "moveTo");
    ASSERT_EQ(moves.size(), 2u);
    // An ellipse starts at angle 0, which is its x radius along the turned axis. For the right
    // loop that is (2.5 + 2.5 cos 0.5, -5 + 2.5 sin 0.5), about (4.694, -3.801). On a canvas, an
    // ellipse begun elsewhere is first joined to the current point by a straight line.
    EXPECT_NEAR(moves[1]->args[0], 2.5 + 2.5 * std::cos(0.5), 1e-12);
    EXPECT_NEAR(moves[1]->args[1], -5 + 2.5 * std::sin(0.5), 1e-12);
}

TEST(DrawMotif, FireworkRaysAndDots) {
    FakeSurface s(1, 48, 48);
    drawMotif(s, "firework", 0, 0, 10, kMain, kSecond);
    EXPECT_EQ(callsOf(s, "lineWidth")[0]->args[0], 1);  // 0.1r, at least 1
    const auto moves = callsOf(s, "moveTo");
    const auto lines = callsOf(s, "lineTo");
    // Ray 0 points right, ray 3 straight down.
    EXPECT_EQ(moves[0]->line(), "moveTo 3 0");
    EXPECT_EQ(lines[0]->line(), "lineTo 8.5 0");
    // Ray k points at k * 30° and runs from 0.3r to 0.85r. At 90° the cosine is not exactly zero
    // in floating point, but the rounded text still reads 0.
    EXPECT_EQ(moves[3]->line(), "moveTo 0 3");
    EXPECT_EQ(lines[3]->line(), "lineTo 0 8.5");
    const auto dots = callsOf(s, "arc");
    ASSERT_EQ(dots.size(), 12u);
    for (int k = 0; k < 12; ++k) {
        // Rays stand 30° apart, and 0.26 radians is about 15°, so the dots fall midway between
        // them, out at the full radius.
        const double a = k * kPi / 6 + 0.26;
        EXPECT_NEAR(dots[k]->args[0], 10 * std::cos(a), 1e-9);
        EXPECT_NEAR(dots[k]->args[1], 10 * std::sin(a), 1e-9);
        EXPECT_DOUBLE_EQ(dots[k]->args[2], 0.9);
    }
}

TEST(DrawMotif, BlossomPetalsTurnByFifths) {
    FakeSurface s(1, 48, 48);
    drawMotif(s, "blossom", 0, 0, 10, kMain, kSecond);
    const auto rotations = callsOf(s, "rotate");
    ASSERT_EQ(rotations.size(), 5u);
    // As with the snowflake, the turns add up: five times 72° is a full circle, and each petal is
    // drawn with the same numbers, 5 above the centre.
    for (const CanvasCall* c : rotations) EXPECT_DOUBLE_EQ(c->args[0], 2 * kPi / 5);
    for (const CanvasCall* c : callsOf(s, "ellipse"))
        EXPECT_EQ(c->line(), "ellipse 0 -5 3.2 4.8 0 0 6.2832 0");
    EXPECT_EQ(callsOf(s, "arc")[0]->line(), "arc 0 0 2.2 0 6.2832 0");
}

TEST(DrawMotif, PumpkinFaceIsThreePointStarsAndACurvedMouth) {
    FakeSurface s(1, 48, 48);
    drawMotif(s, "pumpkin", 0, 0, 10, kMain, kSecond);
    const auto moves = callsOf(s, "moveTo");
    // Eyes: three-point stars of radius 1.4 around (±3, 0), tip up.
    std::vector<std::string> eyes;
    // An eye's path starts at its tip, which is its radius of 1.4 above height 0, so a moveTo
    // ending in -1.4 singles the eyes out from the other shapes.
    for (const CanvasCall* c : moves)
        if (c->line().ends_with(" -1.4")) eyes.push_back(c->line());
    EXPECT_EQ(eyes, (std::vector<std::string>{"moveTo -3 -1.4", "moveTo 3 -1.4"}));
    // Inner corner of the first eye: half the radius, 60° clockwise from up.
    const auto lines = s.lines();
    const auto eye = std::find(lines.begin(), lines.end(), "moveTo -3 -1.4");
    ASSERT_NE(eye, lines.end());
    // A star goes straight on from its moveTo to corner 1. With three points the step is 60° and
    // the inner radius 0.7, giving x = -3 + 0.7 * sin 60° = -2.3938 and y = -0.7 * cos 60° =
    // -0.35.
    EXPECT_EQ(*(eye + 1), "lineTo -2.3938 -0.35");
    const auto curves = callsOf(s, "quadraticCurveTo");
    ASSERT_EQ(curves.size(), 2u);
    // The first curve is pulled down towards 6.2 and the way back only towards 4.6, so the upper
    // edge of the mouth is flatter than the lower one.
    EXPECT_EQ(curves[0]->line(), "quadraticCurveTo 0 6.2 4 3.2");
    EXPECT_EQ(curves[1]->line(), "quadraticCurveTo 0 4.6 -4 3.2");
}

TEST(DrawMotif, BatOutlineIsSevenCurvesBackToItsStart) {
    FakeSurface s(1, 48, 48);
    drawMotif(s, "bat", 0, 0, 10, kMain, kSecond);
    EXPECT_EQ(callsOf(s, "moveTo")[0]->line(), "moveTo 0 -2");
    const auto curves = callsOf(s, "quadraticCurveTo");
    ASSERT_EQ(curves.size(), 7u);
    // Curves 0 and 6 mirror each other across the vertical axis, one leaving the start at (0, -2)
    // and the other returning to it. Curve 3, the middle of the seven, has its control point on
    // the axis.
    EXPECT_EQ(curves[0]->line(), "quadraticCurveTo -4 -6 -10 -3");
    EXPECT_EQ(curves[3]->line(), "quadraticCurveTo 0 1 3 2.5");
    EXPECT_EQ(curves[6]->line(), "quadraticCurveTo 4 -6 0 -2");
}

TEST(DrawMotif, LeafAndHeartOutlines) {
    FakeSurface leaf(1, 48, 48);
    drawMotif(leaf, "leaf", 0, 0, 10, kMain, kSecond);
    const auto leafCurves = callsOf(leaf, "bezierCurveTo");
    ASSERT_EQ(leafCurves.size(), 2u);
    // The second curve uses the first one's control points with x negated and in reverse order,
    // because it climbs back up the other side. A change to one half must be mirrored in the
    // other.
    EXPECT_EQ(leafCurves[0]->line(), "bezierCurveTo 9 -5 7 5 0 8");
    EXPECT_EQ(leafCurves[1]->line(), "bezierCurveTo -7 5 -9 -5 0 -10");
    // The body ends at 8, so the midrib sticks out 2 below it as a stalk.
    EXPECT_EQ(callsOf(leaf, "lineTo")[0]->line(), "lineTo 0 10");  // the midrib

    FakeSurface heart(1, 48, 48);
    drawMotif(heart, "heart", 0, 0, 10, kMain, kSecond);
    const auto heartCurves = callsOf(heart, "bezierCurveTo");
    ASSERT_EQ(heartCurves.size(), 2u);
    // The outline goes up the left side to the notch at (0, -3.5), then down the mirrored right
    // side to the tip at (0, 8.5).
    EXPECT_EQ(heartCurves[0]->line(), "bezierCurveTo -12 0 -6 -9.5 0 -3.5");
    EXPECT_EQ(heartCurves[1]->line(), "bezierCurveTo 6 -9.5 12 0 0 8.5");
}

// --- paintItem ---------------------------------------------------------------

const Palette kPalette{"#3ad1b0", "#0e2a3a", "#e6fff8", "#8a7dff", "#b8fff0"};

TEST(PaintItem, CardIsAGradientFromBaseTopLeftToDeepBottomRight) {
    FakeSurface s(1, 96, 96);
    paintItem(s, 96, 96, kPalette, "star", "shop");
    const auto lines = s.lines();
    // The corner radius is 0.16 * 96 = 15.36. The outline starts that far along the top edge, so
    // each arcTo rounds one corner and the last ends where the path began.
    EXPECT_EQ(slice(lines, 0, 10), (std::vector<std::string>{
                                       "save",
                                       "linearGradient 0 0 96 96 0:#3ad1b0 1:#0e2a3a",
                                       "beginPath",
                                       "moveTo 15.36 0",
                                       "arcTo 96 0 96 96 15.36",
                                       "arcTo 96 96 0 96 15.36",
                                       "arcTo 0 96 0 0 15.36",
                                       "arcTo 0 0 96 0 15.36",
                                       "closePath",
                                       "fill linear 0:#3ad1b0 1:#0e2a3a",
                                   }));
    EXPECT_EQ(s.calls[9].fill, "linear 0:#3ad1b0 1:#0e2a3a");
    EXPECT_EQ(lines.back(), "restore");
    EXPECT_EQ(s.depth(), 0);
    EXPECT_DOUBLE_EQ(s.alpha(), 1);
}

TEST(PaintItem, GoldFrameOnlyForDeluxeAndSupporter) {
    struct Case {
        const char* style;
        bool frame;
    };
    for (const Case& c : {Case{"deluxe", true}, Case{"supporter", true}, Case{"season", false},
                          Case{"night", false}, Case{"shop", false}, Case{"", false}}) {
        SCOPED_TRACE(c.style);
        FakeSurface s(1, 96, 96);
        // Confetti paints a fillRect and no stroke, so any stroke recorded here belongs to the
        // frame.
        paintItem(s, 96, 96, kPalette, "confetti", c.style);
        const auto strokes = callsOf(s, "stroke");
        if (!c.frame) {
            EXPECT_TRUE(strokes.empty());
            continue;
        }
        ASSERT_EQ(strokes.size(), 1u);
        EXPECT_EQ(strokes[0]->text, "#ffe48a");
        const auto lines = s.lines();
        // The frame comes right after the card's ten lines and before the motifs. Its line is 0.05
        // * 96 = 4.8 wide and runs 2 inside the edge, from 2 to 94. Its corner radius is 0.14 * 96
        // = 13.44, hence the start at 2 + 13.44 = 15.44.
        EXPECT_EQ(slice(lines, 10, 10), (std::vector<std::string>{
                                            "strokeStyle #ffe48a",
                                            "lineWidth 4.8",
                                            "beginPath",
                                            "moveTo 15.44 2",
                                            "arcTo 94 2 94 94 13.44",
                                            "arcTo 94 94 2 94 13.44",
                                            "arcTo 2 94 2 2 13.44",
                                            "arcTo 2 2 94 2 13.44",
                                            "closePath",
                                            "stroke #ffe48a",
                                        }));
    }
}

TEST(PaintItem, SixFaintMotifsThenTheMainOne) {
    FakeSurface s(1, 96, 96);
    paintItem(s, 96, 96, kPalette, "star", "season");
    const auto moves = callsOf(s, "translate");
    ASSERT_EQ(moves.size(), 7u);
    // Motif i sits at the fractional parts of 0.37i and 0.61i, scaled by the card. For i = 3 these
    // are 1.11 and 1.83, which wrap to 0.11 and 0.83, giving 10.56 and 79.68. The last entry is
    // the main motif in the middle.
    const std::vector<std::string> centres{
        "translate 0 0",         "translate 35.52 58.56", "translate 71.04 21.12",
        "translate 10.56 79.68", "translate 46.08 42.24", "translate 81.6 4.8",
        "translate 48 48"};
    for (std::size_t i = 0; i < moves.size(); ++i) EXPECT_EQ(moves[i]->line(), centres[i]);

    // A star's first corner is its radius straight up: 11.52 faint, 28.8 main.
    const auto fills = callsOf(s, "fill");
    std::vector<std::string> tips;
    // Star tips have x = 0 after the translate. The card's own path starts at 15.36 and is left
    // out.
    for (const CanvasCall* c : callsOf(s, "moveTo"))
        if (c->line().starts_with("moveTo 0 ")) tips.push_back(c->line());
    ASSERT_EQ(tips.size(), 14u);  // two stars per motif
    for (int i = 0; i < 12; i += 2) {
        EXPECT_EQ(tips[i], "moveTo 0 -11.52");
        // The second star has 0.4 of the first one's radius: 0.4 * 11.52 = 4.608. The main motif's
        // small star, 0.4 * 28.8, happens to match the large faint one.
        EXPECT_EQ(tips[i + 1], "moveTo 0 -4.608");
    }
    EXPECT_EQ(tips[12], "moveTo 0 -28.8");
    EXPECT_EQ(tips[13], "moveTo 0 -11.52");

    // Faint ones all in the light colour at 18%; the main one light and accent at full.
    ASSERT_EQ(fills.size(), 1u + 14u);
    for (int i = 1; i <= 12; ++i) {
        EXPECT_EQ(fills[i]->fill, "#e6fff8");
        EXPECT_DOUBLE_EQ(fills[i]->alpha, 0.18);
    }
    EXPECT_EQ(fills[13]->fill, "#e6fff8");
    EXPECT_EQ(fills[14]->fill, "#8a7dff");
    EXPECT_DOUBLE_EQ(fills[13]->alpha, 1);
    EXPECT_DOUBLE_EQ(fills[14]->alpha, 1);
    EXPECT_DOUBLE_EQ(fills[0]->alpha, 1);  // the card
}

TEST(PaintItem, SizesFollowTheCard) {
    struct Case {
        double w, h;
        double corner, frame, faint, main;
    };
    // The 120 by 80 card tells the sides apart: corner 0.16 * 80 and main motif 0.3 * 80 follow
    // the shorter one, frame 0.05 * 120 and faint motifs 0.12 * 120 the width. On the 30 card the
    // frame would be 1.5 and is raised to 2.
    for (const Case& c : {Case{96, 96, 15.36, 4.8, 11.52, 28.8}, Case{120, 80, 12.8, 6, 14.4, 24},
                          Case{30, 30, 4.8, 2, 3.6, 9}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        FakeSurface s(1, 0, 0);
        // The supporter style is needed for the frame, whose lineWidth is the first one recorded.
        paintItem(s, c.w, c.h, kPalette, "confetti", "supporter");
        EXPECT_DOUBLE_EQ(callsOf(s, "arcTo")[0]->args[4], c.corner);
        EXPECT_DOUBLE_EQ(callsOf(s, "lineWidth")[0]->args[0], c.frame);
        // Confetti is a rectangle r wide: six faint ones, then the main one.
        const auto rects = callsOf(s, "fillRect");
        ASSERT_EQ(rects.size(), 7u);
        EXPECT_DOUBLE_EQ(rects[0]->args[2], c.faint);
        EXPECT_DOUBLE_EQ(rects[6]->args[2], c.main);
        const auto centre = callsOf(s, "translate").back()->args;
        EXPECT_EQ(centre, (std::vector<double>{c.w / 2, c.h / 2}));
    }
}

TEST(PaintItem, FaintLanternsGlowAt35PercentOfTheFaintOpacity) {
    FakeSurface s(1, 96, 96);
    paintItem(s, 96, 96, kPalette, "lantern", "season");
    const auto fills = callsOf(s, "fill");
    // Card, then six lanterns of four fills each, then the main lantern.
    ASSERT_EQ(fills.size(), 1u + 7 * 4);
    // Fill 1 is the first faint lantern's glow, 0.18 * 0.35 = 0.063, and fill 2 its body. The main
    // lantern starts at 1 + 6 * 4 = 25, where the glow is 0.35 of full opacity.
    EXPECT_NEAR(fills[1]->alpha, 0.18 * 0.35, 1e-12);
    EXPECT_DOUBLE_EQ(fills[2]->alpha, 0.18);
    EXPECT_DOUBLE_EQ(fills[25]->alpha, 0.35);
    EXPECT_DOUBLE_EQ(fills[26]->alpha, 1);
}

TEST(PaintItem, UnknownMotifLeavesTheCardAndFrameOnly) {
    FakeSurface s(1, 96, 96);
    paintItem(s, 96, 96, kPalette, "comet", "deluxe");
    EXPECT_EQ(paints(s), (std::vector<std::string>{"fill linear 0:#3ad1b0 1:#0e2a3a",
                                                   "stroke #ffe48a"}));
    // drawMotif returns without a trace for an unknown name, so the seven calls for motifs leave
    // not even a translate.
    EXPECT_EQ(s.count("translate"), 0);
}

}  // namespace
}  // namespace gridlark
