// The host's drawing of the seasonal effect, without a display: style-sheet colours, the
// canvas operations over Cairo (alpha, paths kept across fills, saved states, arcs, gradients),
// the effect's frames drawn through it (every pixel a frame changes lies in the squares the
// host invalidates) and the bridge's checks of the page's effect messages.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/bridge.hpp"
#include "host/linux/cairo_surface.hpp"
#include "meta/fx_motion.hpp"

namespace gridlark::host {
namespace {

// A pixel of an image surface, straight (not premultiplied) 0..255 channels.
struct Pixel {
    int r, g, b, a;
};

Pixel pixel(const CairoSurface& s, int x, int y) {
    cairo_surface_t* image = s.image();
    cairo_surface_flush(image);
    const unsigned char* row =
        cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
    const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(row)[x];
    const int a = static_cast<int>(v >> 24);
    const auto un = [a](std::uint32_t c) {
        return a == 0 ? 0 : static_cast<int>(std::lround(static_cast<double>(c & 0xff) * 255 / a));
    };
    return {un(v >> 16), un(v >> 8), un(v), a};
}

TEST(CssColourTest, ReadsTheColourTextsThePainterUses) {
    struct Case {
        const char* text;
        std::optional<std::array<int, 4>> rgba;  // 0..255, alpha ×255
    };
    const Case cases[] = {
        {"#ff6b6b", {{255, 107, 107, 255}}},
        {"#FFF", {{255, 255, 255, 255}}},
        {"#0f08", {{0, 255, 0, 136}}},
        {"#11223344", {{17, 34, 51, 68}}},
        {"rgba(0,0,0,.25)", {{0, 0, 0, 64}}},
        {" rgb( 1 , 2 , 3 ) ", {{1, 2, 3, 255}}},
        {"rgb(255 128 0 / 50%)", {{255, 128, 0, 128}}},
        {"rgba(100%,0%,50%,1)", {{255, 0, 128, 255}}},
        {"rgba(300,-5,0,2)", {{255, 0, 0, 255}}},  // clamped as style sheets do
        {"transparent", {{0, 0, 0, 0}}},
        {"White", {{255, 255, 255, 255}}},
        {"", std::nullopt},
        {"#12", std::nullopt},
        {"#ggg", std::nullopt},
        {"rgb(1,2)", std::nullopt},
        {"rgb(1,2,x)", std::nullopt},
        {"url(#x)", std::nullopt},
        {"rgb(1,2,3", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parseCssColour(c.text);
        ASSERT_EQ(got.has_value(), c.rgba.has_value());
        if (!got) continue;
        EXPECT_EQ(std::lround(got->r * 255), (*c.rgba)[0]);
        EXPECT_EQ(std::lround(got->g * 255), (*c.rgba)[1]);
        EXPECT_EQ(std::lround(got->b * 255), (*c.rgba)[2]);
        EXPECT_EQ(std::lround(got->a * 255), (*c.rgba)[3]);
    }
}

TEST(CairoSurfaceTest, DrawsAsTheCanvasDoes) {
    CairoSurface s(40, 40);
    // Global alpha applies to fills; a text that is no colour keeps the colour.
    s.setFillColor("#ff0000");
    s.setFillColor("not a colour");
    s.setGlobalAlpha(0.5);
    s.setGlobalAlpha(7);  // ignored
    s.fillRect(0, 0, 10, 10);
    Pixel p = pixel(s, 5, 5);
    EXPECT_EQ(p.r, 255);
    EXPECT_NEAR(p.a, 128, 1);

    // The path stays after a fill (and fillRect does not touch it): filled twice, it darkens.
    s.setGlobalAlpha(1);
    s.setFillColor("rgba(0,0,255,.5)");
    s.beginPath();
    s.moveTo(20, 0);
    s.lineTo(30, 0);
    s.lineTo(30, 10);
    s.lineTo(20, 10);
    s.closePath();
    s.fill();
    s.fillRect(35, 35, 2, 2);
    s.fill();
    EXPECT_NEAR(pixel(s, 25, 5).a, 191, 2);

    // save/restore bring back the alpha, the colour and the transform.
    s.save();
    s.translate(0, 20);
    s.setGlobalAlpha(0.25);
    s.setFillColor("#00ff00");
    s.restore();
    s.fillRect(0, 12, 4, 4);  // blue at half alpha, not translated
    p = pixel(s, 2, 14);
    EXPECT_EQ(p.b, 255);
    EXPECT_NEAR(p.a, 128, 1);
    EXPECT_EQ(pixel(s, 2, 34).a, 0);

    // clearRect makes the rectangle transparent, whatever the alpha.
    s.setGlobalAlpha(0.3);
    s.clearRect(0, 0, 40, 40);
    EXPECT_EQ(pixel(s, 5, 5).a, 0);
    EXPECT_EQ(pixel(s, 25, 5).a, 0);
    EXPECT_DOUBLE_EQ(s.globalAlpha(), 0.3);
}

TEST(CairoSurfaceTest, ArcsCornersAndGradients) {
    CairoSurface s(60, 60);
    s.setFillColor("#ffffff");
    // A sweep of more than a whole turn is one circle.
    s.beginPath();
    s.arc(15, 15, 10, 0, 20, false);
    s.fill();
    EXPECT_EQ(pixel(s, 15, 15).a, 255);
    EXPECT_EQ(pixel(s, 15, 6).a, 255);
    EXPECT_EQ(pixel(s, 15, 27).a, 0);
    // A rounded square: its corner is cut, its middle edge is not.
    s.beginPath();
    s.moveTo(34, 4);
    s.arcTo(56, 4, 56, 26, 8);
    s.arcTo(56, 26, 34, 26, 8);
    s.arcTo(34, 26, 34, 4, 8);
    s.arcTo(34, 4, 56, 4, 8);
    s.closePath();
    s.fill();
    EXPECT_EQ(pixel(s, 55, 5).a, 0);
    EXPECT_EQ(pixel(s, 45, 5).a, 255);
    EXPECT_EQ(pixel(s, 45, 15).a, 255);
    // An ellipse wider than high.
    s.beginPath();
    s.ellipse(15, 45, 12, 4, 0, 0, 2 * M_PI, false);
    s.fill();
    EXPECT_EQ(pixel(s, 25, 45).a, 255);
    EXPECT_EQ(pixel(s, 15, 41 - 2).a, 0);
    // A gradient under a global alpha is faded too.
    const GradientStop stops[] = {{0, "#000000"}, {1, "#ffffff"}};
    s.setFillLinearGradient(34, 0, 56, 0, stops);
    s.setGlobalAlpha(0.5);
    s.fillRect(34, 40, 22, 10);
    const Pixel left = pixel(s, 35, 45), right = pixel(s, 55, 45);
    EXPECT_NEAR(left.a, 128, 1);
    EXPECT_LT(left.r, 30);
    EXPECT_GT(right.r, 225);
}

// The host invalidates, per frame, the squares the sprites covered and the squares they cover
// now: every pixel that changes from one frame to the next must lie in one of them.
TEST(CairoSurfaceTest, EveryPixelAFrameChangesLiesInTheSquaresTheHostRedraws) {
    const int w = 360, h = 300;
    for (const char* kind : {"snow", "lanterns", "bats", "sunbeams", "confetti"}) {
        SCOPED_TRACE(kind);
        CairoGraphics graphics;
        struct Lcg : Random {
            std::mt19937_64 engine{42};
            double uniform() override {
                return std::uniform_real_distribution<double>(0, 1)(engine);
            }
            bool secureBytes(std::span<std::uint8_t>) override { return false; }
        } random;
        FxMotion motion(graphics, random);
        motion.resize(w, h);
        motion.set(kind, {"#c0392b", "#2c3e50", "#e8f4ff", "#9fd8ff", "#f1c40f"});
        auto before = std::make_unique<CairoSurface>(w, h);
        auto after = std::make_unique<CairoSurface>(w, h);
        motion.step(0.033);
        motion.paint(*before);
        int changed = 0;
        for (int frame = 0; frame < 12; ++frame) {
            const std::vector<FxDirtyRect> old = motion.covers();
            motion.step(0.045);
            after->resize(w, h);
            motion.paint(*after);
            const auto inside = [&](int x, int y) {
                for (const auto* list : {&old, &motion.covers()})
                    for (const FxDirtyRect& r : *list)
                        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return true;
                return false;
            };
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const Pixel a = pixel(*before, x, y), b = pixel(*after, x, y);
                    if (a.a == b.a && a.r == b.r && a.g == b.g && a.b == b.b) continue;
                    ++changed;
                    ASSERT_TRUE(inside(x, y)) << "frame " << frame << " pixel " << x << "," << y;
                }
            }
            std::swap(before, after);
        }
        EXPECT_GT(changed, 0);
    }
}

class EffectBridgeTest : public ::testing::Test {
protected:
    NoUpdater updater;
    Bridge bridge{[](std::string_view) { return std::string(); }, updater};
    std::vector<EffectRequest> shown;

    PluginResult send(const std::string& message) {
        PluginResult out = PluginResult::failure("no answer");
        bridge.dispatch(message, [&](PluginResult r) { out = std::move(r); });
        return out;
    }
};

TEST_F(EffectBridgeTest, WithoutALayerTheCommandIsUnknown) {
    const PluginResult r = send(R"({"cmd":"plugin:fx|show","args":{"kind":"snow","palette":{}}})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "unknown command: plugin:fx|show");
    EXPECT_FALSE(send(R"({"cmd":"plugin:fx|stats"})").ok);
}

TEST_F(EffectBridgeTest, ShowsAWellFormedEffectAndRefusesTheRest) {
    bridge.setShowEffect([this](const EffectRequest& r) { shown.push_back(r); });
    PluginResult r = send(R"j({"cmd":"plugin:fx|show","args":{"kind":"snow","gold":true,
        "palette":{"base":"#112233","deep":"#000","light":"rgba(1,2,3,.5)","accent":"#abc",
        "glow":"#def"}}})j");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.json, "null");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "snow");
    EXPECT_TRUE(shown[0].gold);
    EXPECT_EQ(shown[0].light, "rgba(1,2,3,.5)");
    EXPECT_EQ(shown[0].glow, "#def");

    const std::string longColour(65, 'a');
    const char* bad[] = {
        R"({"cmd":"plugin:fx|show","args":{"palette":{}}})",
        R"({"cmd":"plugin:fx|show","args":{"kind":"","palette":{}}})",
        R"({"cmd":"plugin:fx|show","args":{"kind":"Snow","palette":{}}})",
        R"({"cmd":"plugin:fx|show","args":{"kind":"snow<script>","palette":{}}})",
        R"({"cmd":"plugin:fx|show","args":{"kind":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","palette":{}}})",
        R"({"cmd":"plugin:fx|show","args":{"kind":"snow"}})",
        R"({"cmd":"plugin:fx|show","args":{"kind":"snow","palette":[]}})",
        R"({"cmd":"plugin:fx|show","args":{"kind":"snow","palette":{"base":5}}})",
        R"({"cmd":"plugin:fx|show","args":{"kind":"snow","palette":{"base":"#fff\n"}}})",
        R"({"cmd":"plugin:fx|show","args":{"kind":"snow","gold":"yes","palette":{}}})",
        R"({"cmd":"plugin:fx|show","args":7})",
    };
    for (const char* message : bad) {
        SCOPED_TRACE(message);
        EXPECT_FALSE(send(message).ok);
    }
    EXPECT_FALSE(send(R"({"cmd":"plugin:fx|show","args":{"kind":"snow","palette":{"base":")" +
                      longColour + R"("}}})")
                     .ok);
    EXPECT_EQ(shown.size(), 1u);  // none of them reached the layer

    std::vector<std::string> shots;
    bridge.setEffectStats([&shots](const std::string& shot) {
        shots.push_back(shot);
        return std::string(R"({"frames":3})");
    });
    r = send(R"({"cmd":"plugin:fx|stats"})");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.json, R"({"frames":3})");
    EXPECT_TRUE(send(R"({"cmd":"plugin:fx|stats","args":{"shot":"resting"}})").ok);
    EXPECT_FALSE(send(R"({"cmd":"plugin:fx|stats","args":{"shot":"../x"}})").ok);
    EXPECT_FALSE(send(R"({"cmd":"plugin:fx|stats","args":{"shot":3}})").ok);
    EXPECT_EQ(shots, (std::vector<std::string>{"", "resting"}));
}

}  // namespace
}  // namespace gridlark::host
