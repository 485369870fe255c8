// Applied looks: the colour arithmetic, the theme in force with and without a
// board look, and block colours replaced and restored.

#include "game/flow/looks.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/fake/fake_canvas.hpp"
#include "platform/fake/fake_env.hpp"

namespace gridlark {
namespace {

// Builds a shop-style item with just the parts these tests need. The third and fifth palette
// entries are fixed to white, since the expected colours below depend on base, deep and accent.
Item look(std::string id, std::string slot, std::string base, std::string deep,
          std::string accent) {
    Item item;
    item.id = std::move(id);
    item.slot = std::move(slot);
    item.palette = {std::move(base), std::move(deep), "#ffffff", std::move(accent), "#ffffff"};
    return item;
}

TEST(ColorMath, MixColorRoundsEachChannelHalfUp) {
    // The weight is the share of the second colour. Red goes 91 + (28 - 91) * 0.72 = 45.64, which
    // rounds to 46; green gives 73.88 and blue 126.16.
    EXPECT_EQ(mixColor("#5b8fd6", "#1c2f5c", 0.72), "rgb(46,74,126)");
    EXPECT_EQ(mixColor("#000000", "#ffffff", 0), "rgb(0,0,0)");
    EXPECT_EQ(mixColor("#000000", "#ffffff", 1), "rgb(255,255,255)");
    // 1 * 0.5 = 0.5 rounds up; 3 * 0.5 = 1.5 rounds up too.
    EXPECT_EQ(mixColor("#010300", "#000000", 0.5), "rgb(1,2,0)");
}

TEST(ColorMath, HexToHslFollowsTheChannelWithTheMaximum) {
    struct Case {
        const char* hex;
        double h, s, l;
    };
    const Case cases[] = {
        {"#ff0000", 0, 1, 0.5},
        {"#00ff00", 120, 1, 0.5},
        {"#0000ff", 240, 1, 0.5},
        {"#ff00ff", 300, 1, 0.5},  // g < b under a red maximum wraps past 360
        {"#ffff00", 60, 1, 0.5},   // red and green tie: the red rule decides
        {"#808080", 0, 0, 128 / 255.0},
        {"#ffffff", 0, 0, 1},
        {"#000000", 0, 0, 0},
        {"#5b8fd6", 214.6341, 0.6, 305 / 510.0},  // (91, 143, 214)
    };
    // Worked for #5b8fd6: the maximum is blue 214 and the minimum 91, so lightness is 305/510,
    // saturation 123/205 = 0.6 and hue 240 + 60 * (91 - 143)/123 = 214.634.
    for (const Case& c : cases) {
        const Hsl hsl = hexToHsl(c.hex);
        EXPECT_NEAR(hsl.h, c.h, 1e-3) << c.hex;
        EXPECT_NEAR(hsl.s, c.s, 1e-3) << c.hex;
        EXPECT_NEAR(hsl.l, c.l, 1e-3) << c.hex;
    }
}

TEST(ColorMath, HslRoundTripsAndHuesWrap) {
    for (const char* hex : {"#ff6b6b", "#5b8fd6", "#7fe3ff", "#9775fa", "#000000", "#ffffff",
                            "#808080", "#00ff00", "#1c2f5c"}) {
        const Hsl hsl = hexToHsl(hex);
        EXPECT_EQ(hslToHex(hsl.h, hsl.s, hsl.l), hex);
    }
    // Hues are taken modulo 360 in both directions, so callers may add or subtract an offset
    // without normalising first.
    EXPECT_EQ(hslToHex(-30, 0.8, 0.5), hslToHex(330, 0.8, 0.5));
    EXPECT_EQ(hslToHex(390, 0.8, 0.5), hslToHex(30, 0.8, 0.5));
    EXPECT_EQ(hslToHex(-720, 1, 0.5), "#ff0000");
    EXPECT_EQ(hslToHex(0, 0, 0.5), "#808080");
}

TEST(ColorMath, UnreadableColoursReadAsBlack) {
    for (const char* bad : {"", "#fff", "red", "#12345g", "5b8fd6ff"}) {
        const Hsl hsl = hexToHsl(bad);
        EXPECT_EQ(hsl.l, 0) << bad;
        // Black mixed halfway with white gives 127.5 per channel, which rounds up to 128. A wrong
        // length, a missing hash and a non-hex digit all take this path.
        EXPECT_EQ(mixColor(bad, "#ffffff", 0.5), "rgb(128,128,128)") << bad;
    }
}

TEST(ColorMath, PaletteBlockColorsFollowBaseAndAccent) {
    const Palette pal{"#5b8fd6", "#1c2f5c", "#ffffff", "#9fd8ff", "#ffffff"};
    const std::vector<std::string> want{"#3bceb7", "#34f4b5", "#6cc3da", "#16eaf3",
                                        "#548ad4", "#51b3f6", "#3b43ce", "#345ff4"};
    // Saturation alternates along the list: even indexes keep the 0.6 of the base, odd ones take
    // the accent's 1.0 cut down to 0.9.
    EXPECT_EQ(paletteBlockColors(pal, 8), want);
    EXPECT_TRUE(paletteBlockColors(pal, 0).empty());
}

// Saturation is held between 0.55 and 0.9: grey's 0 is raised to the lower bound and a pure
// colour's 1 is lowered to the upper. The tolerance absorbs the rounding to 8-bit channels.
TEST(ColorMath, GreyPalettesStillGiveSaturatedBlocks) {
    const Palette grey{"#808080", "#202020", "#ffffff", "#404040", "#ffffff"};
    for (const std::string& c : paletteBlockColors(grey, 8))
        EXPECT_NEAR(hexToHsl(c).s, 0.55, 0.01) << c;
    const Palette vivid{"#ff0000", "#202020", "#ffffff", "#00ff00", "#ffffff"};
    for (const std::string& c : paletteBlockColors(vivid, 8))
        EXPECT_NEAR(hexToHsl(c).s, 0.9, 0.01) << c;
}

// Members are constructed in declaration order, so the view and the looks must stay below the
// objects they are given. The tests change save and colors afterwards and expect looks to work on
// those same objects.
class LooksTest : public ::testing::Test {
protected:
    FakeGraphics gfx;
    FakeRandom rnd;
    BlockColors colors;
    SaveData save;
    BoardView view{gfx, rnd, colors, {}};
    Looks looks{save, view, colors};
};

TEST_F(LooksTest, ChosenThemeIsPaintedAndUnknownIdsFallBackToClassic) {
    save.theme = "sunset";
    looks.applyTheme();
    EXPECT_EQ(view.theme, THEMES[2]);
    save.theme = "galaxy";
    looks.applyTheme();
    EXPECT_EQ(view.theme, THEMES[0]);
    // The fallback affects what is painted, not the saved choice, which keeps its unknown id.
    EXPECT_EQ(save.theme, "galaxy");
}

TEST_F(LooksTest, ApplyingAThemeDropsTheCachedArt) {
    view.layout(1100, 800, 1);
    // Put a sprite in the cache and mark both keys first, so that finding them empty later shows
    // that applying the theme cleared them.
    view.sprite(1, 65);
    view.bgKey = "old";
    view.layerKey = "old";
    looks.applyTheme();
    EXPECT_TRUE(view.sprites.empty());
    EXPECT_EQ(view.bgKey, "");
    EXPECT_EQ(view.layerKey, "");
}

// A board look overrides the colours and the id, while name and star setting still come from the
// chosen theme, or from the first theme when the choice is unknown.
TEST_F(LooksTest, BoardLookReplacesTheThemeColoursWhateverTheChoice) {
    const Item item = look("ocean", "board", "#5b8fd6", "#1c2f5c", "#9fd8ff");
    for (const char* chosen : {"wood", "classic", "galaxy"}) {
        save.theme = chosen;
        looks.apply("board", &item);
        const Theme* base = findTheme(chosen);
        if (!base) base = &THEMES[0];
        EXPECT_EQ(view.theme.id, "om-ocean");
        EXPECT_EQ(view.theme.name, base->name);
        EXPECT_EQ(view.theme.stars, base->stars);
        EXPECT_EQ(view.theme.bg[0], "#5b8fd6");
        EXPECT_EQ(view.theme.bg[1], "#1c2f5c");
        EXPECT_EQ(view.theme.board, "#1c2f5c");
        // The cell colour is base mixed with deep at 0.72, the same sum as in the first colour
        // test.
        EXPECT_EQ(view.theme.cell, "rgb(46,74,126)");
    }
    ASSERT_NE(looks.boardLook(), nullptr);
    EXPECT_EQ(looks.boardLook()->id, "ocean");

    // A reset of progress chooses classic again; the look stays in force.
    save.theme = "classic";
    looks.applyTheme();
    EXPECT_EQ(view.theme.id, "om-ocean");

    // A null item takes the look off, and the theme saved at that moment is painted again.
    looks.apply("board", nullptr);
    EXPECT_EQ(looks.boardLook(), nullptr);
    EXPECT_EQ(view.theme, THEMES[0]);
}

TEST_F(LooksTest, BlockLookRewritesTheTableAndTakingItOffRestoresTheDefaults) {
    const BlockColors before = colors;
    const Item item = look("aurora", "blocks", "#5b8fd6", "#1c2f5c", "#9fd8ff");
    looks.apply("blocks", &item);
    // Index 0 stays blank; the eight palette colours fill indexes 1 to 8.
    EXPECT_EQ(colors[0], "");
    EXPECT_EQ(colors[1], "#3bceb7");
    EXPECT_EQ(colors[8], "#345ff4");
    EXPECT_EQ(view.theme, THEMES[0]);  // the board colours stay

    looks.apply("blocks", nullptr);
    EXPECT_EQ(colors.colors, before.colors);
    EXPECT_EQ(looks.defaultBlockColors(), before.colors);
}

TEST_F(LooksTest, DefaultsAreTheTableAsItWasWhenLooksWereCreated) {
    colors[3] = "#123456";  // e.g. a table changed before boot finished
    // The fixture's own looks object was built before the change and holds the older defaults, so
    // a second one is needed here.
    Looks fresh(save, view, colors);
    const Item item = look("aurora", "blocks", "#5b8fd6", "#1c2f5c", "#9fd8ff");
    fresh.apply("blocks", &item);
    fresh.apply("blocks", nullptr);
    EXPECT_EQ(colors[3], "#123456");
}

TEST_F(LooksTest, OtherSlotsOnlyReapplyTheTheme) {
    const BlockColors before = colors;
    const Item fx = look("snow", "fx", "#ffffff", "#000000", "#ffffff");
    view.bgKey = "old";
    looks.apply("fx", &fx);
    EXPECT_EQ(colors.colors, before.colors);
    EXPECT_EQ(looks.boardLook(), nullptr);
    // The cleared key shows that the theme was applied again even though the slot changes neither
    // board nor block colours.
    EXPECT_EQ(view.bgKey, "");
}

}  // namespace
}  // namespace gridlark
