// The whole game with the real meta hub, over the fakes: boot with the menu
// bar, the daily gift opening by itself, season points and the reward toast
// from finished runs, and looks bought and used in the shop changing the
// board's colours (and "Using" bringing the game's own back).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "game/board/board_view.hpp"
#include "game/board/sound.hpp"
#include "game/flow/game_controller.hpp"
#include "game/flow/looks.hpp"
#include "game/flow/screen_ui.hpp"
#include "game/flow/themes.hpp"
#include "meta/meta_hub.hpp"
#include "platform/fake/fake_audio.hpp"
#include "platform/fake/fake_canvas.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_document.hpp"
#include "platform/fake/fake_env.hpp"
#include "platform/fake/fake_host_bridge.hpp"
#include "platform/fake/fake_http.hpp"
#include "platform/fake/fake_storage.hpp"

namespace gridlark {
namespace {

constexpr double kNoon = 12 * 3600e3;
// 20 December 2026, noon: a winter day (the winter of 2026, 90 days, base thresholds).
const double kWinterDay = FakeClock::utcMs(2026, 12, 20) + kNoon;
constexpr const char* kStoreKey = "orlune.om.gridlark";

// One program run of the page: fakes, sound engine, the real hub and the controller.
struct World {
    explicit World(FakeStorage& store, std::string query = "", double now = kWinterDay)
        : storage(store), clock(now) {
        env.queryText = std::move(query);
    }

    FakeStorage& storage;
    FakeClock clock;
    FakeTimers timers{clock};
    FakeRandom random;
    FakeDocument doc;
    FakeGraphics graphics;
    FakeAudio audio;
    FakeEnv env;
    FakeHttp http;
    FakeClipboard clipboard;
    FakeHostBridge bridge;  // the desktop program's
    std::string published;  // window.__omVersion
    std::vector<std::string> updates;  // window.__omUpdate, in order
    bool handle = false;    // window.__om
    MetaHub hub{MetaPlatform{storage, clock, timers, doc, graphics, env, random, &http, &bridge,
                             &clipboard, [this](const std::string& v) { published = v; },
                             [this](const std::string& v) { updates.push_back(v); },
                             [this] { handle = true; }}};
    Sound sound{audio, timers, random};
    GameController ctl{
        Platform{storage, clock, timers, random, doc, graphics, audio, env, &http, &bridge},
        sound, hub};

    World& boot() {
        ctl.boot();
        return *this;
    }
    bool panelOpen() { return doc.hasClass("om", "om-open"); }
    std::string panel() { return doc.html("om"); }
    nlohmann::json store() {
        return nlohmann::json::parse(storage.peek(kStoreKey).value_or("null"), nullptr, false);
    }
    // Starts a run of the mode, ends it at once and lets the results show.
    void finishRun(Mode mode, int level = -1) {
        ctl.start(mode, level);
        ctl.finish(ctl.game());
        timers.advance(700);
    }
    bool clickOm(std::string_view action, std::string_view arg = {}) {
        return doc.click("data-om", action, arg);
    }
    std::vector<std::string> toasts() {
        std::vector<std::string> out;
        for (const FoundElement& t : doc.queryFound(".om-toast")) out.push_back(t.text);
        return out;
    }
};

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

TEST(GameWithHub, BootShowsTheMenuBarAndOpensTheGiftAt1900Ms) {
    FakeStorage store;
    World w(store);
    w.boot();
    EXPECT_EQ(w.published, "0.2.4");
    EXPECT_FALSE(w.handle) << "no window.__om without the developer mode";
    const std::string menu = w.doc.html("ui");
    EXPECT_TRUE(contains(menu, "om-bar"));
    EXPECT_TRUE(contains(menu, "Winter")) << menu;
    EXPECT_TRUE(contains(menu, "om-glow")) << "a new player's gift is waiting";

    w.timers.advance(1899);
    EXPECT_FALSE(w.panelOpen());
    w.timers.advance(1);
    ASSERT_TRUE(w.panelOpen());
    EXPECT_TRUE(contains(w.panel(), "Daily gift"));

    ASSERT_TRUE(w.clickOm("take-daily"));
    EXPECT_EQ(w.store()["gems"], 10);
    EXPECT_TRUE(contains(w.panel(), "Claimed today. Come back tomorrow!"));
    // The gift's 5 season points go to the winter of 2026.
    EXPECT_EQ(w.store()["seasons"]["winter-2026"]["pts"], 5);

    // Closing rebuilds the main menu with the bar as it is now.
    ASSERT_TRUE(w.clickOm("close"));
    EXPECT_FALSE(w.panelOpen());
    const std::string rebuilt = w.doc.html("ui");
    EXPECT_FALSE(contains(rebuilt, "om-glow"));
    const auto gems = w.doc.findClass("ui", "om-gems");
    ASSERT_TRUE(gems);
    EXPECT_EQ(gems->text, "10");
}

TEST(GameWithHub, TheGiftWaitsWhenARunIsCurrentOrInDeveloperMode) {
    {
        FakeStorage store;
        World w(store);
        w.boot();
        w.ctl.start(Mode::Classic);
        w.timers.advance(2000);
        EXPECT_FALSE(w.panelOpen()) << "a run started before 1900 ms";
        // Back on the menu later, the gift is still waiting there.
        w.ctl.menu();
        EXPECT_TRUE(contains(w.doc.html("ui"), "om-glow"));
    }
    {
        FakeStorage store;
        World w(store, "?debug");
        w.boot();
        EXPECT_TRUE(w.handle) << "window.__om in developer mode";
        w.timers.advance(2000);
        EXPECT_FALSE(w.panelOpen());
        EXPECT_TRUE(w.http.requests.empty()) << "no season download in developer mode";
    }
    {
        // A gift already taken today does not open.
        FakeStorage store;
        store.put(kStoreKey, R"({"v":1,"gems":10,"daily":{"last":"2026-12-20","step":1,"total":1}})");
        World w(store);
        w.boot();
        w.timers.advance(2000);
        EXPECT_FALSE(w.panelOpen());
    }
}

TEST(GameWithHub, FinishedRunsEarnSeasonPointsAndTheRewardToast) {
    FakeStorage store;
    World w(store, "?debug");
    w.boot();
    w.finishRun(Mode::Daily);  // 3 + 4
    EXPECT_EQ(w.store()["seasons"]["winter-2026"]["pts"], 7);
    EXPECT_TRUE(w.toasts().empty()) << "tier 1 needs 10 points";
    w.finishRun(Mode::Classic);  // 3 more: tier 1 reached
    EXPECT_EQ(w.store()["seasons"]["winter-2026"]["pts"], 10);
    ASSERT_EQ(w.toasts().size(), 1u);
    EXPECT_EQ(w.toasts()[0], "Winter reward ready! Open the season to claim it.");
    w.finishRun(Mode::Adventure, 0);  // lost: 2
    EXPECT_EQ(w.store()["seasons"]["winter-2026"]["pts"], 12);
    EXPECT_EQ(w.toasts().size(), 1u) << "no new tier, no new toast";

    // The results screen carries the share button and the More-games row, once.
    const std::string results = w.doc.html("ui");
    EXPECT_TRUE(contains(results, "om-share"));
    EXPECT_TRUE(contains(results, "om-more"));

    w.ctl.menu();
    const auto badge = w.doc.findClass("ui", "om-badge");
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->text, "1");
}

TEST(GameWithHub, BoughtLooksRepaintTheBoardAndUsingRestoresTheGamesOwn) {
    FakeStorage store;
    store.put(kStoreKey, R"({"v":1,"gems":300})");
    World w(store, "?debug");
    w.boot();
    const Theme classic = THEMES[0];
    ASSERT_EQ(w.ctl.view().theme.cell, classic.cell);
    const BlockColors defaults = w.ctl.blockColors();

    ASSERT_TRUE(w.clickOm("shop"));
    ASSERT_TRUE(w.clickOm("buy", "aurora-board"));
    EXPECT_EQ(w.store()["gems"], 0);
    EXPECT_EQ(w.store()["eq"]["board"], "aurora-board");
    // The board look's colours are in force at once: base #3ad1b0, deep #0e2a3a.
    EXPECT_EQ(w.ctl.view().theme.id, "om-aurora-board");
    EXPECT_EQ(w.ctl.view().theme.bg[0], "#3ad1b0");
    EXPECT_EQ(w.ctl.view().theme.board, "#0e2a3a");
    EXPECT_EQ(w.ctl.view().theme.cell, "rgb(26,89,91)");
    EXPECT_EQ(w.ctl.blockColors().colors, defaults.colors) << "the blocks keep their colours";

    // A block set owned from the start: the block colour table changes in place.
    ASSERT_TRUE(w.clickOm("equip", "supporter-blocks"));
    const auto gold = paletteBlockColors(Palette{"#e0a225", "#3a2606", "#fff4d6", "#ffe48a",
                                                 "#fff1b8"}, 8);
    for (std::size_t k = 1; k <= 8; ++k) EXPECT_EQ(w.ctl.blockColors()[k], gold[k - 1]) << k;

    // "Using" takes each look off again.
    ASSERT_TRUE(w.clickOm("unequip", "board"));
    ASSERT_TRUE(w.clickOm("unequip", "blocks"));
    EXPECT_EQ(w.ctl.view().theme.id, classic.id);
    EXPECT_EQ(w.ctl.view().theme.cell, classic.cell);
    EXPECT_EQ(w.ctl.blockColors().colors, defaults.colors);
    EXPECT_TRUE(w.store()["eq"].empty());

    // Equipped looks are applied at the next start, before the first frame.
    ASSERT_TRUE(w.clickOm("equip", "aurora-board"));
    World again(store, "?debug");
    again.boot();
    EXPECT_EQ(again.ctl.view().theme.cell, "rgb(26,89,91)");
}

TEST(GameWithHub, OneUpdateCheckRuns2500MsAfterStart) {
    FakeStorage store;
    World w(store);
    w.bridge.answer("plugin:updater|check", FakeHostBridge::ok("null"));
    w.boot();
    w.timers.advance(2499);
    EXPECT_TRUE(w.bridge.callsOf("plugin:updater|check").empty());
    w.timers.advance(1);
    EXPECT_EQ(w.bridge.callsOf("plugin:updater|check").size(), 1u);
    EXPECT_EQ(w.updates, std::vector<std::string>{"current"});
    EXPECT_EQ(w.hub.updateStatus(), "current");
    w.timers.advance(60000);
    EXPECT_EQ(w.bridge.callsOf("plugin:updater|check").size(), 1u) << "exactly one check";
}

TEST(GameWithHub, ClosingAPanelDuringARunLeavesTheRunAlone) {
    FakeStorage store;
    World w(store, "?debug");
    w.boot();
    w.ctl.start(Mode::Classic);
    w.hub.open("shop");
    ASSERT_TRUE(w.panelOpen());
    ASSERT_TRUE(w.clickOm("close"));
    EXPECT_NE(w.ctl.game(), nullptr);
    EXPECT_TRUE(w.doc.hasClass("ui", "hidden")) << "no menu over the run";
}

}  // namespace
}  // namespace gridlark
