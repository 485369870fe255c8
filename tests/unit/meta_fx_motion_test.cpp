// The effect's motion apart from the page (what a frame draws and the squares it covers,
// thinning and refilling), and the page's overlay inside a desktop host that draws the effect
// itself: the host is told which effect shows, the canvas stays undrawn, a refusal brings the
// canvas back.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "meta/catalogue.hpp"
#include "meta/fx_motion.hpp"
#include "meta/fx_overlay.hpp"
#include "meta/season_calendar.hpp"
#include "platform/fake/fake_canvas.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_document.hpp"
#include "platform/fake/fake_env.hpp"
#include "platform/fake/fake_host_bridge.hpp"

namespace gridlark {
namespace {

const Palette& winter() {
    for (const Season& s : BUILTIN_SEASONS.seasons)
        if (s.id == "winter") return s.palette;
    static const Palette none;
    return none;
}

TEST(FxMotionTest, AFrameDrawsEachLiveParticleOnceAndCoversItsSquare) {
    FakeGraphics graphics;
    FakeRandom random;
    random.step = 0.137;
    FxMotion motion(graphics, random);
    motion.resize(1100, 800);
    motion.set("snow", winter());
    ASSERT_EQ(motion.particles().size(), 34u);
    EXPECT_TRUE(motion.draws().empty());  // nothing until the first step
    EXPECT_TRUE(motion.covers().empty());

    motion.particles()[3].y = 5000;  // leaves this frame: respawned, drawn from the next
    motion.step(0.033);
    ASSERT_EQ(motion.draws().size(), 33u);
    ASSERT_EQ(motion.covers().size(), 33u);
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < motion.particles().size(); ++i) {
        if (i == 3) continue;
        const Particle& p = motion.particles()[i];
        const ImageDraw& d = motion.draws()[drawn];
        EXPECT_DOUBLE_EQ(d.e, p.x);
        EXPECT_DOUBLE_EQ(d.f, p.y);
        EXPECT_DOUBLE_EQ(d.w, 2 * p.radius);
        const FxDirtyRect c = FxMotion::coverOf(p);
        const FxDirtyRect& r = motion.covers()[drawn];
        EXPECT_EQ(std::vector<double>({r.x, r.y, r.w, r.h}), std::vector<double>({c.x, c.y, c.w, c.h}));
        ++drawn;
    }
    EXPECT_DOUBLE_EQ(motion.particles()[3].y, -20);  // back in above the window

    // Painting only draws: no clearing, and the surface's transform and alpha are reset.
    FakeSurface target(0, 1100, 800);
    motion.paint(target);
    EXPECT_EQ(target.count("drawImage"), 33);
    EXPECT_EQ(target.count("clearRect"), 0);
    EXPECT_DOUBLE_EQ(target.alpha(), 1);
}

TEST(FxMotionTest, ThinsOutAndRefillsToTheAreasCount) {
    FakeGraphics graphics;
    FakeRandom random;
    random.step = 0.071;
    FxMotion motion(graphics, random);
    motion.resize(1100, 800);
    motion.set("petals", winter());
    const std::vector<Particle> before = motion.particles();
    motion.keepAtMost(5);
    ASSERT_EQ(motion.particles().size(), 5u);
    EXPECT_DOUBLE_EQ(motion.particles()[4].x, before[4].x);  // the first ones stay as they were
    motion.step(0.03);
    EXPECT_EQ(motion.covers().size(), 5u);
    motion.refill();
    EXPECT_EQ(static_cast<int>(motion.particles().size()), motion.fullCount());
    for (const Particle& p : motion.particles()) {  // spread over the window
        EXPECT_GE(p.y, 0);
        EXPECT_LE(p.y, 800);
    }
    motion.set("none", winter());
    motion.refill();
    EXPECT_TRUE(motion.particles().empty());
}

// A desktop host that says it draws the effect.
class DrawingHost : public FakeHostBridge {
public:
    bool drawsEffects() override { return true; }
};

class FxHostTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeTimers timers{clock};
    FakeDocument doc;
    FakeGraphics graphics;
    FakeEnv env;
    FakeRandom random;
    DrawingHost host;
    FakeSurface* canvas = &graphics.addCanvas("om-fx");
    std::unique_ptr<FxOverlay> fx;

    void make() {
        env.size = {1100, 800};
        host.answer(std::string(FxOverlay::kShowCommand), FakeHostBridge::ok("null"));
        fx = std::make_unique<FxOverlay>(
            FxDeps{doc, graphics, env, timers, clock, random, &host});
    }
    bool off() const { return doc.classes("om-fx").find("off") != std::string::npos; }
    nlohmann::json lastShow() const {
        const auto calls = host.callsOf(FxOverlay::kShowCommand);
        return calls.empty() ? nlohmann::json() : nlohmann::json::parse(calls.back().args);
    }
};

TEST_F(FxHostTest, TheHostIsToldWhichEffectShowsAndTheCanvasStaysUndrawn) {
    make();
    EXPECT_TRUE(fx->hostDraws());
    fx->set("snow", winter(), true);
    EXPECT_EQ(lastShow(), nlohmann::json::parse(R"({"kind":"snow","gold":true,"palette":{
        "base":")" + winter().base + R"(","deep":")" + winter().deep + R"(","light":")" +
                                               winter().light + R"(","accent":")" +
                                               winter().accent + R"(","glow":")" +
                                               winter().glow + R"("}})"));
    EXPECT_EQ(fx->kind(), "snow");
    EXPECT_TRUE(off());
    EXPECT_FALSE(fx->running());
    EXPECT_TRUE(fx->sprites().empty());  // the page keeps no sprites or particles
    EXPECT_TRUE(fx->particles().empty());
    EXPECT_EQ(timers.framesWaiting(), 0u);
    clock.advance(100);
    timers.frame();
    EXPECT_EQ(canvas->count("drawImage"), 0);

    fx->set("none", {});
    EXPECT_EQ(lastShow()["kind"], "none");
    EXPECT_EQ(host.callsOf(FxOverlay::kShowCommand).size(), 2u);
}

TEST_F(FxHostTest, ReducedMotionTellsTheHostToShowNothing) {
    env.reduced = true;
    make();
    fx->set("leaves", winter());
    EXPECT_EQ(lastShow()["kind"], "none");
}

TEST_F(FxHostTest, AHostThatRefusesLeavesTheEffectToTheCanvas) {
    make();
    host.answer(std::string(FxOverlay::kShowCommand), FakeHostBridge::fail("unknown command"));
    fx->set("bats", winter());
    EXPECT_FALSE(fx->hostDraws());
    EXPECT_EQ(fx->kind(), "bats");
    EXPECT_TRUE(fx->running());
    EXPECT_FALSE(off());
    EXPECT_FALSE(fx->particles().empty());
    clock.advance(40);
    timers.frame();
    EXPECT_GT(canvas->count("drawImage"), 0);
}

TEST_F(FxHostTest, APageOutsideADrawingHostDrawsItsOwnCanvas) {
    FakeHostBridge plain;  // a host that does not draw effects (the Windows program)
    env.size = {1100, 800};
    fx = std::make_unique<FxOverlay>(FxDeps{doc, graphics, env, timers, clock, random, &plain});
    fx->set("snow", winter());
    EXPECT_FALSE(fx->hostDraws());
    EXPECT_TRUE(fx->running());
    EXPECT_TRUE(plain.calls.empty());
}

}  // namespace
}  // namespace gridlark
