// The seasonal effects overlay over the platform fakes: its canvas, particle
// counts, sprite sets, spawning and motion, the frame loop and its step cap,
// hidden documents, reduced motion and resizing; then the hub's choice of
// effect for every effect setting.

#include "meta/fx_overlay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "meta/catalogue.hpp"
#include "meta/meta_hub.hpp"
#include "meta/motif_painter.hpp"
#include "meta/season_calendar.hpp"
#include "platform/fake/fake_canvas.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_document.hpp"
#include "platform/fake/fake_env.hpp"
#include "platform/fake/fake_storage.hpp"

namespace gridlark {
namespace {

const Palette& paletteOf(std::string_view season) {
    for (const Season& s : BUILTIN_SEASONS.seasons)
        if (s.id == season) return s.palette;
    static const Palette none;
    ADD_FAILURE() << "no built-in season " << season;
    return none;
}

// The calls a sprite should hold: the motif drawn on a fresh 48 × 48 image.
std::vector<std::string> motifLines(std::string_view motif, std::string_view main,
                                    std::string_view second) {
    FakeSurface s(0, 48, 48);
    drawMotif(s, motif, 24, 24, 20, main, second);
    return s.lines();
}

const FakeSurface& fake(const Surface& s) { return dynamic_cast<const FakeSurface&>(s); }

// The overlay alone, on a window of the fake environment's size.
class FxTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeTimers timers{clock};
    FakeDocument doc;
    FakeGraphics graphics;
    FakeEnv env;
    FakeRandom random;
    FakeSurface* canvas = &graphics.addCanvas("om-fx");
    std::unique_ptr<FxOverlay> fx;

    FxOverlay& make(double w = 1100, double h = 800) {
        env.size = {w, h};
        fx = std::make_unique<FxOverlay>(FxDeps{doc, graphics, env, timers, clock, random});
        return *fx;
    }
    // One display frame 16 ms after the last one, through the overlay's own loop.
    void tick(double ms = 16) {
        clock.advance(ms);
        timers.frame();
    }
    std::vector<const CanvasCall*> draws() const {
        std::vector<const CanvasCall*> out;
        for (const CanvasCall& c : canvas->calls)
            if (c.op == "drawImage") out.push_back(&c);
        return out;
    }
    bool off() const { return doc.classes("om-fx").find("off") != std::string::npos; }
};

TEST_F(FxTest, CanvasIsAppendedHiddenFromAssistiveTechnologyAndSizedToTheWindow) {
    env.ratio = 2;  // no scaling for dense displays
    make(1100, 800);
    const auto found = doc.queryFound("canvas");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "om-fx");
    EXPECT_EQ(found[0].attr("aria-hidden"), "true");
    EXPECT_TRUE(off());  // nothing to show until a kind is set
    EXPECT_EQ(canvas->width(), 1100);
    EXPECT_EQ(canvas->height(), 800);
    EXPECT_EQ(timers.framesWaiting(), 0u);

    fx->set("snow", paletteOf("winter"));
    EXPECT_FALSE(off());
    fx->set("none", {});
    EXPECT_TRUE(off());
}

TEST_F(FxTest, ParticleCountFollowsTheWindowAreaWithAFewerSunbeams) {
    struct Case {
        double w, h;
        std::string_view kind;
        std::size_t count;
    };
    const Case cases[] = {
        {1100, 800, "snow", 34},      // 33.8
        {1100, 800, "sunbeams", 14},  // 13.5
        {1920, 1080, "bats", 46},     // capped
        {1920, 1080, "sunbeams", 18},
        {360, 520, "petals", 7},
        {360, 520, "sunbeams", 3},
        {546, 500, "leaves", 11},  // exactly 10.5: halves go up
        {0, 0, "snow", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        make(c.w, c.h).set(c.kind, paletteOf("summer"));
        EXPECT_EQ(fx->particles().size(), c.count);
    }
}

TEST_F(FxTest, SpritesAreDrawnOncePerSetFromTheKindsMotifsAndColours) {
    const Palette& winter = paletteOf("winter");
    const Palette& halloween = paletteOf("halloween");
    const Palette& autumn = paletteOf("autumn");
    const Palette& newyear = paletteOf("newyear");
    const Palette& eid = paletteOf("eid");
    struct Sprite {
        std::string_view motif;
        std::string main;
    };
    struct Case {
        std::string_view kind;
        Palette palette;
        bool gold;
        std::vector<Sprite> sprites;
        std::string second;
    };
    const std::vector<Case> cases = {
        {"snow", winter, false, {{"snowflake", "#e8f4ff"}, {"snowflake", "#9fd8ff"}}, "#9fd8ff"},
        {"snow", winter, true, {{"snowflake", "#ffe48a"}, {"snowflake", "#e0a225"}}, "#e0a225"},
        {"bats",
         halloween,
         true,
         {{"bat", "#1a1024"}, {"bat", "#ff7a1a"}, {"pumpkin", "#1a1024"}, {"pumpkin", "#ff7a1a"}},
         "#e0a225"},
        {"leaves",
         autumn,
         true,
         {{"leaf", autumn.base}, {"leaf", autumn.accent}, {"leaf", "#e8b030"}},
         "#e0a225"},
        {"confetti",
         newyear,
         false,
         {{"confetti", newyear.accent},
          {"confetti", newyear.glow},
          {"confetti", newyear.base},
          {"confetti", "#7ee0a8"},
          {"firework", newyear.accent},
          {"firework", newyear.glow},
          {"firework", newyear.base},
          {"firework", "#7ee0a8"}},
         newyear.accent},
        {"lanterns",
         eid,
         false,
         {{"lantern", eid.light}, {"lantern", eid.accent}, {"star", eid.light}, {"star", eid.accent}},
         eid.accent},
        {"stars",
         GOLD,
         true,
         {{"star", "#ffe48a"}, {"star", "#e0a225"}, {"crescent", "#ffe48a"}, {"crescent", "#e0a225"}},
         "#e0a225"},
        {"petals", paletteOf("spring"), false,
         {{"blossom", paletteOf("spring").light}, {"blossom", paletteOf("spring").accent}},
         paletteOf("spring").accent},
        {"sunbeams", paletteOf("summer"), false,
         {{"sun", paletteOf("summer").light}, {"sun", paletteOf("summer").accent}},
         paletteOf("summer").accent},
        // A kind from a newer season file falls back to the sun.
        {"glitter", winter, false, {{"sun", winter.light}, {"sun", winter.accent}}, winter.accent},
    };
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.gold ? " gold" : ""));
        const int before = graphics.created;
        fx->set(c.kind, c.palette, c.gold);
        ASSERT_EQ(fx->sprites().size(), c.sprites.size());
        EXPECT_EQ(graphics.created - before, static_cast<int>(c.sprites.size()));
        for (std::size_t i = 0; i < c.sprites.size(); ++i) {
            SCOPED_TRACE(i);
            const FakeSurface& s = fake(*fx->sprites()[i]);
            EXPECT_EQ(s.width(), 48);
            EXPECT_EQ(s.height(), 48);
            EXPECT_EQ(s.lines(), motifLines(c.sprites[i].motif, c.sprites[i].main, c.second));
        }
    }
    // Frames only copy them.
    const int made = graphics.created;
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(graphics.created, made);
}

TEST_F(FxTest, SpawnPlacesAndLaunchesEachKind) {
    // rnd is the same at every use, so each value is its formula at that rnd.
    struct Case {
        std::string_view kind;
        double rnd;
        double radius, vx, vy;
        double yEntering;  // y of a particle that is not initial
    };
    const Case cases[] = {
        {"snow", 0, 4, -9, 18, -20},
        {"snow", 0.5, 7.5, 0, 33, -20},
        {"lanterns", 0, 9, -9, -18, 820},
        {"lanterns", 0.75, 15, 4.5, -40.5, 820},
        {"bats", 0, 8, -30, 10, -20},
        {"bats", 0.75, 14, 15, 10, -20},  // always 10 px/s down
        {"sunbeams", 0.5, 17, 0, -33, 820},
        {"petals", 0.5, 9.5, 0, 33, -20},
        {"confetti", 0, 6, -9, 18, -20},
    };
    make(1100, 800);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " rnd " + std::to_string(c.rnd));
        random.value = c.rnd;
        fx->set(c.kind, paletteOf("winter"));
        const std::size_t sprites = fx->sprites().size();
        for (bool initial : {true, false}) {
            const Particle p = fx->spawn(initial);
            EXPECT_DOUBLE_EQ(p.radius, c.radius);
            EXPECT_DOUBLE_EQ(p.x, c.rnd * 1100);
            EXPECT_DOUBLE_EQ(p.y, initial ? c.rnd * 800 : c.yEntering);
            EXPECT_DOUBLE_EQ(p.vx, c.vx);
            EXPECT_DOUBLE_EQ(p.vy, c.vy);
            EXPECT_DOUBLE_EQ(p.rotation, 6 * c.rnd);
            EXPECT_DOUBLE_EQ(p.spin, (c.rnd - 0.5) * 1.5);
            EXPECT_EQ(p.sprite, static_cast<int>(std::floor(c.rnd * sprites)));
            EXPECT_DOUBLE_EQ(p.phase, 6 * c.rnd);
        }
    }
    // The sprite index stays inside the list for the largest draw.
    random.value = 0.999999;
    fx->set("confetti", paletteOf("newyear"));
    EXPECT_EQ(fx->spawn(false).sprite, 7);
}

TEST_F(FxTest, FrameMovesSwaysTurnsAndDrawsEachParticle) {
    struct Case {
        std::string_view kind;
        double alpha;
        bool rocks;
    };
    const Case cases[] = {
        {"snow", 0.8, false},  {"leaves", 0.8, false},    {"bats", 0.8, true},
        {"lanterns", 0.75, true}, {"sunbeams", 0.22, false},
    };
    make(1100, 800);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        fx->set(c.kind, paletteOf("winter"));
        fx->particles().resize(1);
        Particle& p = fx->particles()[0];
        p = Particle{500, 300, 20, -30, 10, 1, 0.5, 1, 2};
        canvas->clear();
        tick(20);  // 0.02 s
        const double dt = 0.02, phase = 2 + dt;
        EXPECT_DOUBLE_EQ(p.phase, phase);
        EXPECT_DOUBLE_EQ(p.x, 500 + (20 + 12 * std::sin(1.3 * phase)) * dt);
        EXPECT_DOUBLE_EQ(p.y, 300 - 30 * dt);
        EXPECT_DOUBLE_EQ(p.rotation, 1 + 0.5 * dt);

        const auto lines = canvas->lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(canvas->count("clearRect"), 0);  // set() left the surface clear
        const auto drawn = draws();
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_DOUBLE_EQ(drawn[0]->alpha, c.alpha);
        EXPECT_EQ(drawn[0]->image, fakeId(*fx->sprites()[1]));
        EXPECT_EQ(drawn[0]->args, (std::vector<double>{-10, -10, 20, 20}));
        // The transform in force: origin at the particle, turned by the
        // rocking angle or by the rotation.
        const CanvasCall* transform = nullptr;
        for (const CanvasCall& call : canvas->calls) {
            if (&call == drawn[0]) break;
            if (call.op == "setTransform") transform = &call;
        }
        ASSERT_NE(transform, nullptr);
        const double turn = c.rocks ? 0.2 * std::sin(phase) : p.rotation;
        EXPECT_NEAR(transform->args[0], std::cos(turn), 1e-12);
        EXPECT_NEAR(transform->args[1], std::sin(turn), 1e-12);
        EXPECT_NEAR(transform->args[2], -std::sin(turn), 1e-12);
        EXPECT_NEAR(transform->args[3], std::cos(turn), 1e-12);
        EXPECT_DOUBLE_EQ(transform->args[4], p.x);
        EXPECT_DOUBLE_EQ(transform->args[5], p.y);
        // Opacity and transform are back to normal after the frame.
        EXPECT_DOUBLE_EQ(canvas->alpha(), 1);
        EXPECT_EQ(canvas->calls.back().op, "globalAlpha");
    }
}

TEST_F(FxTest, BatsFallAtTenPixelsASecondAndDriftWithinTheirSway) {
    make(1920, 1080);
    random.value = 0.13;
    random.step = 0.137;
    fx->set("bats", paletteOf("halloween"));
    ASSERT_EQ(fx->particles().size(), 46u);
    const std::vector<Particle> before = fx->particles();
    tick(50);
    for (std::size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        const Particle& a = before[i];
        const Particle& b = fx->particles()[i];
        if (b.y < 0) continue;  // left the window and came back at the top
        EXPECT_DOUBLE_EQ(b.vy, 10);
        EXPECT_NEAR(b.y - a.y, 0.5, 1e-9);
        EXPECT_LE(std::abs(b.vx), 30);
        EXPECT_LE(std::abs(b.x - a.x), (30 + 12) * 0.05 + 1e-9);
        EXPECT_DOUBLE_EQ(b.rotation, a.rotation + a.spin * 0.05);  // kept, but not drawn
    }
}

TEST_F(FxTest, ParticlesLeavingTheWindowComeBackAtTheEdgeTheyEnterFrom) {
    make(1100, 800);
    random.value = 0.25;
    struct Case {
        std::string_view kind;
        Particle leaving;
        double y;  // where its replacement starts
    };
    const Case cases[] = {
        {"snow", {1139, 400, 40, 20, 5, 0, 0, 0, 0}, -20},   // out at the right side
        {"snow", {-39, 400, -40, 20, 5, 0, 0, 0, 0}, -20},   // out at the left side
        {"snow", {300, 829.9, 0, 40, 5, 0, 0, 0, 0}, -20},   // out at the bottom
        {"lanterns", {300, -39.9, 0, -40, 9, 0, 0, 0, 0}, 820},  // risen past the top
        {"sunbeams", {300, -39.9, 0, -40, 9, 0, 0, 0, 0}, 820},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        fx->set(c.kind, paletteOf("eid"));
        fx->particles() = {c.leaving, Particle{500, 400, 0, 20, 5, 0, 0, 0, 0}};
        canvas->clear();
        tick(50);
        const Particle& back = fx->particles()[0];
        EXPECT_DOUBLE_EQ(back.y, c.y);
        EXPECT_DOUBLE_EQ(back.x, 0.25 * 1100);
        EXPECT_EQ(draws().size(), 1u);  // the newcomer waits for the next frame
        tick(34);
        EXPECT_EQ(draws().size(), 3u);
    }
}

TEST_F(FxTest, AFrameLoopRunsOnlyWhileAKindIsShownAndNeverTwice) {
    make();
    fx->set("snow", paletteOf("winter"));
    EXPECT_TRUE(fx->running());
    EXPECT_EQ(timers.framesWaiting(), 1u);
    fx->set("stars", paletteOf("ramadan"));  // a second set replaces the loop
    fx->set("snow", paletteOf("winter"));
    for (int i = 0; i < 3; ++i) {
        canvas->clear();
        tick(34);  // a frame the loop draws
        EXPECT_EQ(timers.framesWaiting(), 1u);
        // One frame drawn, not three.
        EXPECT_LE(draws().size(), fx->particles().size());
        EXPECT_GT(draws().size(), 0u);
    }
    fx->set("none", {});
    EXPECT_FALSE(fx->running());
    EXPECT_TRUE(fx->particles().empty());
    canvas->clear();
    tick();
    EXPECT_EQ(timers.framesWaiting(), 0u);
    EXPECT_TRUE(canvas->calls.empty());
}

TEST_F(FxTest, OnA60HzDisplayEveryOtherFrameDrawsWithTheMotionOfBoth) {
    make();
    fx->set("snow", paletteOf("winter"));
    fx->particles() = {Particle{500, 400, 0, 30, 5, 0, 0, 0, 0}};
    std::vector<int> drawnPerFrame;
    for (int i = 0; i < 6; ++i) {
        canvas->clear();
        tick(1000.0 / 60);
        drawnPerFrame.push_back(static_cast<int>(draws().size()));
        EXPECT_EQ(timers.framesWaiting(), 1u);  // the loop asks for every display frame
    }
    EXPECT_EQ(drawnPerFrame, (std::vector<int>{1, 0, 1, 0, 1, 0}));
    // Five frames drawn of six: the particle has moved by the time of the fifth.
    EXPECT_NEAR(fx->particles()[0].y, 400 + 30 * 5 / 60.0, 1e-9);
    // A slower display draws at each of its frames.
    for (int i = 0; i < 3; ++i) {
        canvas->clear();
        tick(1000.0 / 30);
        EXPECT_EQ(draws().size(), 1u);
    }
}

TEST_F(FxTest, NothingMovesWhileHiddenAndTheFirstStepAfterwardsIsCapped) {
    make();
    fx->set("snow", paletteOf("winter"));
    tick();
    // One particle in mid-window, falling at 30 px/s: how far it moves tells the step.
    const Particle still{500, 400, 0, 30, 5, 0, 0, 0, 0};
    const auto stepped = [&](double seconds) {
        ASSERT_EQ(fx->particles().size(), 1u);
        const Particle& p = fx->particles()[0];
        EXPECT_DOUBLE_EQ(p.phase, seconds);
        EXPECT_DOUBLE_EQ(p.y, 400 + 30 * seconds);
    };

    fx->particles() = {still};
    doc.hide();
    canvas->clear();
    for (int i = 0; i < 3; ++i) tick(20000);  // a hidden minute of frames
    EXPECT_TRUE(canvas->calls.empty());
    EXPECT_EQ(timers.framesWaiting(), 1u);  // the loop goes on
    stepped(0);

    // A browser runs no frames at all while hidden; showing again restarts the clock, so the
    // first frame moves by its own 16 ms.
    clock.advance(60000);
    doc.show();
    tick(16);
    stepped(0.016);
    EXPECT_EQ(draws().size(), 1u);

    // A frame a minute after the one before moves by 0.05 s.
    fx->particles() = {still};
    tick(60000);
    stepped(0.05);
}

TEST_F(FxTest, ReducedMotionKeepsTheOverlayHiddenWhateverIsSet) {
    env.reduced = true;
    make();
    EXPECT_TRUE(fx->reduce());
    env.reduced = false;  // read once, at creation
    for (std::string_view kind : {"snow", "bats", "lanterns", "sunbeams", "confetti", "none"}) {
        SCOPED_TRACE(kind);
        fx->set(kind, paletteOf("winter"), true);
        EXPECT_EQ(fx->kind(), "none");
        EXPECT_TRUE(off());
        EXPECT_TRUE(fx->particles().empty());
        EXPECT_TRUE(fx->sprites().empty());
        EXPECT_EQ(timers.framesWaiting(), 0u);
    }
}

TEST_F(FxTest, AfterAResizeTheParticlesSpreadOverTheNewAreaInItsCount) {
    struct Case {
        double fromW, fromH, toW, toH;
        std::string_view kind;
        std::size_t before, after;
    };
    const Case cases[] = {
        {1100, 800, 360, 520, "snow", 34, 7},        // shrinking: no blizzard over the buttons
        {360, 520, 1920, 1080, "snow", 7, 46},       // enlarging: fills the new area
        {1100, 800, 1920, 1080, "sunbeams", 14, 18}, // the sunbeams' share of the count
        {1100, 800, 1100, 800, "leaves", 34, 34},    // the same size changes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " to " + std::to_string(c.toW) + "x" +
                     std::to_string(c.toH));
        random.value = 0.05;
        random.step = 0.0937;  // positions spread over the window
        make(c.fromW, c.fromH).set(c.kind, paletteOf("winter"));
        ASSERT_EQ(fx->particles().size(), c.before);
        const std::vector<Particle> before = fx->particles();

        env.size = {c.toW, c.toH};
        doc.resize();
        EXPECT_EQ(canvas->width(), c.toW);
        EXPECT_EQ(canvas->height(), c.toH);
        const auto& now = fx->particles();
        ASSERT_EQ(now.size(), c.after);
        // Every particle lies inside the new window, and they reach across all of it rather
        // than staying in the corner the old window covered.
        double maxX = 0, maxY = 0;
        for (const Particle& p : now) {
            EXPECT_GE(p.x, 0);
            EXPECT_LE(p.x, c.toW);
            EXPECT_GE(p.y, 0);
            EXPECT_LE(p.y, c.toH);
            maxX = std::max(maxX, p.x);
            maxY = std::max(maxY, p.y);
        }
        EXPECT_GT(maxX, c.toW * 0.75);
        EXPECT_GT(maxY, c.toH * 0.75);
        // The particles that stay keep their motion: only their place scales.
        for (std::size_t i = 0; i < std::min(before.size(), now.size()); ++i) {
            EXPECT_DOUBLE_EQ(now[i].x, before[i].x * c.toW / c.fromW);
            EXPECT_DOUBLE_EQ(now[i].vy, before[i].vy);
            EXPECT_DOUBLE_EQ(now[i].radius, before[i].radius);
        }
    }
    // Switched off, a resize only sizes the surface.
    fx->set("none", {});
    env.size = {800, 600};
    doc.resize();
    EXPECT_TRUE(fx->particles().empty());
    EXPECT_EQ(canvas->width(), 800);
}

TEST_F(FxTest, EachFrameClearsOnlyWhatTheFrameBeforeDrew) {
    make(1100, 800);
    fx->set("snow", paletteOf("winter"));
    fx->particles().resize(2);
    fx->particles()[0] = Particle{500, 300, 0, 30, 10, 1, 0.5, 0, 2};
    fx->particles()[1] = Particle{100.5, 700.25, 0, 30, 4, 1, 0.5, 1, 2};
    canvas->clear();
    tick(34);  // the surface was cleared by set: nothing to wipe yet
    EXPECT_EQ(canvas->count("clearRect"), 0);
    EXPECT_EQ(draws().size(), 2u);
    const std::vector<FxOverlay::DirtyRect> drawn = fx->drawn();
    ASSERT_EQ(drawn.size(), 2u);
    // Each square holds the sprite turned any way: centred on the particle, at least
    // 2√2 × radius wide, on whole pixels.
    for (std::size_t i = 0; i < 2; ++i) {
        const Particle& p = fx->particles()[i];
        const FxOverlay::DirtyRect& r = drawn[i];
        const double reach = p.radius * std::sqrt(2.0);
        EXPECT_LE(r.x, p.x - reach);
        EXPECT_LE(r.y, p.y - reach);
        EXPECT_GE(r.x + r.w, p.x + reach);
        EXPECT_GE(r.y + r.h, p.y + reach);
        EXPECT_LE(r.w, 2 * reach + 4);
        EXPECT_EQ(r.x, std::floor(r.x));
        EXPECT_EQ(r.w, std::floor(r.w));
    }

    canvas->clear();
    tick(34);
    std::vector<std::vector<double>> cleared;
    for (const CanvasCall& call : canvas->calls) {
        if (call.op == "drawImage") break;  // every clear comes before the drawing
        if (call.op == "clearRect") cleared.push_back(call.args);
    }
    ASSERT_EQ(cleared.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(cleared[i], (std::vector<double>{drawn[i].x, drawn[i].y, drawn[i].w, drawn[i].h}));
    }
    EXPECT_EQ(canvas->count("clearRect"), 2);

    // A particle that leaves is not drawn, so its square is cleared once and then forgotten.
    fx->particles()[0].y = 2000;
    canvas->clear();
    tick(34);
    EXPECT_EQ(draws().size(), 1u);
    EXPECT_EQ(fx->drawn().size(), 1u);
    // Resizing clears the whole surface: nothing is left to wipe.
    env.size = {900, 700};
    doc.resize();
    EXPECT_TRUE(fx->drawn().empty());
}

TEST_F(FxTest, WithoutACanvasNothingRuns) {
    FakeGraphics bare;  // the page has no overlay canvas
    fx = std::make_unique<FxOverlay>(FxDeps{doc, bare, env, timers, clock, random});
    fx->set("snow", paletteOf("winter"));
    EXPECT_EQ(fx->kind(), "snow");
    EXPECT_FALSE(fx->running());
    EXPECT_EQ(timers.framesWaiting(), 0u);
}

// ---- the hub's choice ----

constexpr char kStoreKey[] = "orlune.om.gridlark";

double noonOf(int y, int m, int d) { return FakeClock::utcMs(y, m, d) + 12 * 3600e3; }

// A season file, newer than the built-in one, with one all-year season.
std::string oneSeasonFile() {
    Json doc = {{"v", 1},
                {"updated", "2027-01-01"},
                {"seasons",
                 Json::array({{{"id", "forever"},
                               {"name", "Forever"},
                               {"kind", "base"},
                               {"from", "01-01"},
                               {"to", "12-31"},
                               {"motif", "star"},
                               {"particles", "petals"},
                               {"palette",
                                {{"base", "#112233"},
                                 {"deep", "#000000"},
                                 {"light", "#ffffff"},
                                 {"accent", "#445566"},
                                 {"glow", "#778899"}}}}})}};
    return doc.dump();
}

class HubFxTest : public ::testing::Test {
protected:
    FakeStorage storage;
    FakeClock clock{noonOf(2026, 12, 20)};  // winter
    FakeTimers timers{clock};
    FakeDocument doc;
    FakeGraphics graphics;
    FakeEnv env;
    FakeRandom random;
    std::unique_ptr<MetaHub> hub;

    HubFxTest() { graphics.addCanvas("om-fx"); }

    MetaHub& start() {
        hub = std::make_unique<MetaHub>(
            MetaPlatform{storage, clock, timers, doc, graphics, env, random});
        GameHost h;
        h.game = "gridlark";
        h.title = "gridlark";
        h.version = "0.2.4";
        h.slots = {{"board", "Boards", "board"}, {"blocks", "Block colors", "block set"}};
        h.apply = [](std::string_view, const Item*) {};
        hub->init(h);
        return *hub;
    }
    // What the overlay shows: its kind and the main colour of its first sprite
    // (gold shows in it), or just "none".
    std::string shown() const {
        const FxOverlay* fx = hub->fx();
        if (!fx) return "no overlay";
        if (fx->kind() == "none") return "none";
        std::string out = fx->kind();
        if (fx->sprites().empty()) return out;
        for (const CanvasCall& c : fake(*fx->sprites()[0]).calls) {
            if (c.op == "fill" || c.op == "stroke" || c.op == "fillEvenOdd") {
                return out + " " + c.text;
            }
        }
        return out;
    }
    bool off() const { return doc.classes("om-fx").find("off") != std::string::npos; }
};

TEST_F(HubFxTest, EveryEffectSettingChoosesItsEffect) {
    struct Case {
        std::string name;
        Json fx;                  // the effect setting stored
        std::vector<std::string> inv;  // looks owned besides the starter looks
        double day;
        bool newFile;  // the season file in use is the one-season file
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"auto in winter", "auto", {}, noonOf(2026, 12, 20), false, "snow #e8f4ff"},
        {"auto at halloween", "auto", {}, noonOf(2026, 10, 25), false, "bats #1a1024"},
        {"auto in summer", "auto", {}, noonOf(2027, 7, 1), false, "sunbeams"},
        {"off", "off", {}, noonOf(2026, 12, 20), false, "none"},
        {"an owned season effect all year", "fx-halloween", {"fx-halloween"},
         noonOf(2026, 12, 20), false, "bats #1a1024"},
        {"a golden effect (owned from the start)", "fx-winter-gold", {}, noonOf(2027, 7, 1),
         false, "snow #ffe48a"},
        {"the supporter sparkle", "fx-supporter", {}, noonOf(2026, 12, 20), false,
         "stars #ffe48a"},
        {"a look not owned", "fx-spring", {}, noonOf(2026, 12, 20), false, "snow #e8f4ff"},
        {"a look not in the catalogue", "fx-nowhere", {"fx-nowhere"}, noonOf(2026, 12, 20),
         false, "snow #e8f4ff"},
        {"a look of another slot", "winter-board", {"winter-board"}, noonOf(2026, 7, 1), false,
         "sunbeams"},
        {"a look whose season is gone", "fx-halloween", {"fx-halloween"}, noonOf(2026, 12, 20),
         true, "petals #ffffff"},
        {"a damaged setting", 7, {}, noonOf(2026, 12, 20), false, "snow #e8f4ff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub.reset();
        storage = FakeStorage{};
        doc = FakeDocument{};
        clock.set(c.day);
        if (c.newFile) storage.put(std::string(kSeasonsKey), oneSeasonFile());
        Json inv = Json::array();
        for (const std::string& id : c.inv) inv.push_back(id);
        storage.put(kStoreKey, Json{{"v", 1}, {"fx", c.fx}, {"inv", inv}}.dump());
        start();
        EXPECT_EQ(shown().substr(0, c.shown.size()), c.shown);
        EXPECT_EQ(off(), c.shown == "none");
    }
}

TEST_F(HubFxTest, NoSeasonTodayShowsNothingOnAuto) {
    Json file = Json::parse(oneSeasonFile());
    file["seasons"][0]["kind"] = "event";
    file["seasons"][0].erase("from");
    file["seasons"][0].erase("to");
    file["seasons"][0]["dates"] = Json::array({Json::array({"2030-01-01", "2030-01-02"})});
    storage.put(std::string(kSeasonsKey), file.dump());
    start();
    EXPECT_EQ(shown(), "none");
    EXPECT_TRUE(off());
}

TEST_F(HubFxTest, ReducedMotionHidesTheOverlayForEverySetting) {
    env.reduced = true;
    start();
    for (std::string_view arg : {"auto", "off"}) {
        hub->onClick("fx", arg);
        EXPECT_EQ(shown(), "none");
        EXPECT_TRUE(off());
    }
    hub->equip(*hub->item("fx-winter-gold"));
    EXPECT_EQ(shown(), "none");
    EXPECT_TRUE(hub->setNow("2026-10-25"));
    EXPECT_EQ(shown(), "none");
    EXPECT_EQ(timers.framesWaiting(), 0u);
}

TEST_F(HubFxTest, ThePlayersChoicesAndTheDebugClockReapplyTheEffect) {
    start();
    EXPECT_EQ(shown(), "snow #e8f4ff");
    EXPECT_EQ(hub->fx()->particles().size(), 34u);

    hub->onClick("fx", "off");
    EXPECT_EQ(shown(), "none");
    EXPECT_TRUE(off());
    hub->onClick("fx", "auto");
    EXPECT_EQ(shown(), "snow #e8f4ff");

    hub->equip(*hub->item("fx-halloween-gold"));
    EXPECT_EQ(shown(), "bats #1a1024");
    // Gold shows in the pumpkins' faces.
    const FxOverlay& fx = *hub->fx();
    ASSERT_EQ(fx.sprites().size(), 4u);
    EXPECT_EQ(fake(*fx.sprites()[3]).lines(), motifLines("pumpkin", "#ff7a1a", "#e0a225"));

    // "Off" keeps the look equipped but shows nothing; "Using" goes back to the season.
    hub->onClick("fx", "off");
    EXPECT_EQ(shown(), "none");
    hub->equip(*hub->item("fx-halloween-gold"));
    hub->onClick("unequip", "fx");
    EXPECT_EQ(shown(), "snow #e8f4ff");

    EXPECT_TRUE(hub->setNow("2027-03-10"));  // Eid al-Fitr
    EXPECT_EQ(hub->fx()->kind(), "lanterns");
    clock.advance(16);
    timers.frame();
    EXPECT_EQ(timers.framesWaiting(), 1u);  // one loop, however often it was set
}

}  // namespace
}  // namespace gridlark
