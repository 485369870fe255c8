// The whole game wired together over the fakes: controller, screens, board
// view, looks and sound, driven by taps, pointer events and a hand-moved clock.

#include <gtest/gtest.h>

#include <algorithm>

#include "game/board/board_view.hpp"
#include "game/board/sound.hpp"
#include "game/flow/game_controller.hpp"
#include "game/flow/run_codec.hpp"
#include "game/flow/run_seeds.hpp"
#include "game/flow/screen_ui.hpp"
#include "platform/fake/fake_audio.hpp"
#include "platform/fake/fake_canvas.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_document.hpp"
#include "platform/fake/fake_env.hpp"
#include "platform/fake/fake_storage.hpp"
#include "tests/unit/board_fixture.hpp"

namespace gridlark {
namespace {

using test::drawBoard;

class RecordingMeta : public MetaLayer {
public:
    std::vector<std::int64_t> awarded;
    int autoDailyCalls = 0;
    bool initialised = false;
    void init(const GameHost& host) override {
        initialised = host.game == "gridlark" && host.slots.size() == 2;
    }
    void points(std::int64_t n) override { awarded.push_back(n); }
    void autoDaily() override { ++autoDailyCalls; }
    std::string menuHtml() override { return "<div class=\"om-bar\"></div>"; }
    int readyCount() override { return 0; }
};

constexpr double kNoon = 12 * 3600e3;

// One program run: the platform fakes, the sound engine and the controller.
struct World {
    explicit World(FakeStorage& store, double now = FakeClock::utcMs(2025, 3, 9) + kNoon)
        : storage(store), clock(now) {}

    FakeStorage& storage;
    FakeClock clock;
    FakeTimers timers{clock};
    FakeRandom random;
    FakeDocument doc;
    FakeGraphics graphics;
    FakeAudio audio;
    FakeEnv env;
    RecordingMeta meta;
    Sound sound{audio, timers, random};
    GameController ctl{Platform{storage, clock, timers, random, doc, graphics, audio, env},
                       sound, meta};

    World& boot() {
        ctl.boot();
        return *this;
    }
    Game& run() { return *ctl.game(); }

    // A real drag of a tray piece onto (x, y): press on the slot, move, release.
    void drag(int slot, int x, int y) {
        BoardView& v = ctl.view();
        const Shape& s = *run().tray[slot]->shape;
        const Pos from = v.slotCenter(slot);
        const double tx = v.bx + (x + s.w / 2.0) * v.cell;
        const double ty = v.by + (y + s.h / 2.0) * v.cell + v.lift;
        doc.pointer("game", {PointerEvent::Type::Down, 1, from.x, from.y});
        doc.pointer("game", {PointerEvent::Type::Move, 1, tx, ty});
        doc.pointer("game", {PointerEvent::Type::Up, 1, tx, ty});
    }

    // Leaves the run one placement from its end: a board where only the dot
    // fits, and a tray of the dot and a square.
    void nearTheEnd() {
        drawBoard(run(), {"1.1.1.1.", ".1.1.1.1", "1.1.1.1.", ".1.1.1.1", "1.1.1.1.",
                          ".1.1.1.1", "1.1.1.1.", ".1.1.1.."});
        test::setTray(run(), 0, 9, -1);
    }

    std::vector<std::string> popTexts() {
        std::vector<std::string> out;
        for (const PopText& p : ctl.view().pops) out.push_back(p.text);
        return out;
    }
};

bool hasAction(FakeDocument& doc, std::string_view act) {
    return doc.findAction("ui", act).has_value();
}

TEST(Boot, FreshSaveShowsTheMenuAndTheSplashGoes) {
    FakeStorage store;
    World w(store);
    w.boot();
    EXPECT_TRUE(w.meta.initialised);
    EXPECT_TRUE(w.doc.hasClass("ui", "menu-bg"));
    EXPECT_TRUE(w.doc.hasClass("hud", "hidden"));
    EXPECT_FALSE(hasAction(w.doc, "resume"));
    EXPECT_NE(w.doc.html("ui").find("om-bar"), std::string::npos);
    EXPECT_EQ(w.ctl.game(), nullptr);

    w.timers.advance(1299);
    EXPECT_FALSE(w.doc.hasClass("splash", "out"));
    w.timers.advance(1);
    EXPECT_TRUE(w.doc.hasClass("splash", "out"));
    w.timers.advance(500);
    EXPECT_FALSE(w.doc.exists("splash"));
    w.timers.advance(100);
    EXPECT_EQ(w.meta.autoDailyCalls, 1);  // no run current at 1900 ms
    EXPECT_FALSE(w.ctl.debugMode());
}

TEST(Boot, DebugSwitchShortensTheSplash) {
    FakeStorage store;
    store.put("gridlark.debug", "1");
    World w(store);
    w.boot();
    EXPECT_TRUE(w.ctl.debugMode());
    w.timers.advance(50);
    EXPECT_FALSE(w.doc.exists("splash"));
}

TEST(Play, ClassicRunFromTheMenuWithRealDrags) {
    FakeStorage store;
    World w(store);
    w.boot();
    ASSERT_TRUE(w.doc.tap("ui", "classic"));
    ASSERT_NE(w.ctl.game(), nullptr);
    EXPECT_FALSE(w.doc.hasClass("hud", "hidden"));
    EXPECT_TRUE(w.doc.hasClass("ui", "hidden"));
    w.timers.advance(600);
    EXPECT_NE(w.doc.html("toasts").find("Drag a block onto the board."), std::string::npos);

    // Place the first piece wherever it fits, by dragging it there.
    const auto move = bestMove(w.run());
    ASSERT_TRUE(move);
    w.drag(move->slot, move->x, move->y);
    EXPECT_EQ(w.run().moves, 1);
    EXPECT_GT(w.run().score, 0);
    EXPECT_EQ(w.doc.text("score"), std::to_string(w.run().score));
    // The run was stored with its snapshot.
    const SaveData stored = loadSave(store);
    ASSERT_TRUE(runFromJson(stored.run));
    EXPECT_EQ(runFromJson(stored.run)->moves, 1);
}

TEST(Play, LineClearShowsPopUpsAndCountsStatistics) {
    FakeStorage store;
    World w(store);
    w.boot();
    w.doc.tap("ui", "classic");
    Game& g = w.run();
    // Two rows one cell short and a column that the same dot completes.
    drawBoard(g, {"1111111.", "1111111.", ".......1", ".......1", ".......1", "3......1",
                  ".......1", ".......1"});
    test::setTray(g, 2, 0, 0);
    g.streak = 1;  // the previous placement cleared too
    ASSERT_TRUE(w.ctl.placed(0, 7, 0));  // vertical two: rows 0, 1 and column 7
    const auto pops = w.popTexts();
    ASSERT_GE(pops.size(), 3u);
    EXPECT_EQ(pops[0], "+" + std::to_string(2 + 60 * 2));
    EXPECT_EQ(pops[1], "Triple!");
    EXPECT_EQ(pops[2], "Combo x2");
    EXPECT_EQ(w.ctl.save().lines, 3);
    // Rows first, then the column; crossings listed once.
    EXPECT_EQ(w.ctl.view().clears.size(), 8u + 8u + 6u);
}

TEST(Play, RefusedPlacementsChangeNothing) {
    FakeStorage store;
    World w(store);
    w.boot();
    EXPECT_FALSE(w.ctl.placed(0, 0, 0));  // no run
    w.doc.tap("ui", "classic");
    EXPECT_FALSE(w.ctl.placed(0, -1, 0));
    EXPECT_FALSE(w.ctl.placed(5, 0, 0));
    EXPECT_EQ(w.run().moves, 0);
    EXPECT_EQ(store.writes(), 0);
}

TEST(Finish, FirstClassicScoreIsStoredButIsNoNewBest) {
    FakeStorage store;
    World w(store);
    w.boot();
    w.doc.tap("ui", "classic");
    w.nearTheEnd();
    w.run().score = 799;
    ASSERT_TRUE(w.ctl.placed(0, 7, 7));
    EXPECT_TRUE(w.ctl.ended());
    EXPECT_FALSE(w.ctl.placed(1, 0, 0));  // refused while ending
    w.timers.advance(399);
    EXPECT_EQ(w.ctl.save().games, 0);
    w.timers.advance(1);
    EXPECT_EQ(w.ctl.save().best, 800);
    EXPECT_EQ(w.ctl.save().games, 1);
    EXPECT_EQ(w.meta.awarded, (std::vector<std::int64_t>{4}));
    EXPECT_TRUE(w.ctl.save().run.is_null());
    w.timers.advance(700);
    EXPECT_NE(w.doc.html("ui").find("No more room"), std::string::npos);

    // A better run is a new best; an equal one changes nothing.
    for (auto [score, title] : {std::pair{899, "New best!"}, std::pair{800, "No more room"}}) {
        w.doc.tap("ui", "retry");
        w.nearTheEnd();
        w.run().score = score;
        w.ctl.placed(0, 7, 7);
        w.timers.advance(1100);
        EXPECT_NE(w.doc.html("ui").find(title), std::string::npos) << score;
    }
    EXPECT_EQ(w.ctl.save().best, 900);
    EXPECT_EQ(loadSave(store).games, 3);
}

TEST(Finish, IsBookedOnceAndOnlyForTheCurrentRun) {
    FakeStorage store;
    World w(store);
    w.boot();
    w.doc.tap("ui", "classic");
    w.nearTheEnd();
    ASSERT_TRUE(w.ctl.placed(0, 7, 7));
    w.ctl.finish(w.ctl.game());      // an early call books the run...
    w.timers.advance(400);           // ...and the scheduled one does not book it again
    w.ctl.finish(w.ctl.game());
    EXPECT_EQ(w.ctl.save().games, 1);

    // Leaving during the finish delay: nothing is booked.
    w.doc.tap("ui", "retry");
    w.nearTheEnd();
    w.ctl.placed(0, 7, 7);
    w.ctl.menu();
    w.timers.advance(2000);
    EXPECT_EQ(w.ctl.save().games, 1);
}

TEST(Finish, SeasonPointsByMode) {
    struct Case {
        Mode mode;
        std::int64_t score;
        std::int64_t points;
    };
    for (const Case& c : {Case{Mode::Classic, 4999, 12}, Case{Mode::Classic, 499, 3},
                          Case{Mode::Daily, 0, 7}, Case{Mode::Daily, 1000, 9}}) {
        FakeStorage store;
        World w(store);
        w.boot();
        w.ctl.start(c.mode);
        w.nearTheEnd();
        w.run().score = c.score - 1;  // the dot adds one point
        w.ctl.placed(0, 7, 7);
        w.timers.advance(400);
        EXPECT_EQ(w.meta.awarded, (std::vector<std::int64_t>{c.points})) << c.score;
    }
}

TEST(Daily, SameDaySameBlocksAndTheStreak) {
    FakeStorage store;
    World w(store, FakeClock::utcMs(2025, 3, 10) + kNoon);
    w.boot();
    w.ctl.save().daily.last = "2025-03-09";
    w.ctl.save().daily.streak = 4;

    w.doc.tap("ui", "daily");
    EXPECT_EQ(w.run().day(), "2025-03-10");
    Game expected(Mode::Daily, dailySeed("2025-03-10"), -1, "2025-03-10");
    expected.start();
    EXPECT_EQ(w.run().snapshot(), expected.snapshot());

    w.nearTheEnd();
    w.run().score = 849;
    w.ctl.placed(0, 7, 7);
    w.timers.advance(1100);
    const DailyRecord& d = w.ctl.save().daily;
    EXPECT_EQ(d.streak, 5);
    EXPECT_EQ(d.played, 1);
    EXPECT_EQ(d.last, "2025-03-10");
    EXPECT_EQ(d.best, 850);
    EXPECT_EQ(d.bestDay, "2025-03-10");
    EXPECT_NE(w.doc.html("ui").find("5 day streak"), std::string::npos);

    // Play again: the same blocks; a second finish that day changes no streak.
    w.doc.tap("ui", "retry");
    EXPECT_EQ(w.run().snapshot(), expected.snapshot());
    w.nearTheEnd();
    w.ctl.placed(0, 7, 7);
    w.timers.advance(1100);
    EXPECT_EQ(d.streak, 5);
    EXPECT_EQ(d.played, 1);

    // A gap of days starts the streak again.
    w.ctl.save().daily.last = "2025-03-07";
    w.doc.tap("ui", "retry");
    w.nearTheEnd();
    w.ctl.placed(0, 7, 7);
    w.timers.advance(1100);
    EXPECT_EQ(d.streak, 1);
}

TEST(Adventure, SeedsCountStartsAndAWinBooksStarsAndThemes) {
    FakeStorage store;
    World w(store);
    w.boot();
    for (int k = 1; k <= 2; ++k) {
        w.ctl.start(Mode::Adventure, 0);
        Game expected(Mode::Adventure, 1000u * 31 + 7 + k * 104729u, 0);
        expected.start(levelDef(0));
        EXPECT_EQ(w.run().snapshot(), expected.snapshot()) << k;
        EXPECT_EQ(adventureSeed(0, k), 1000u * 31 + 7 + k * 104729u);
    }

    // 19 stars so far; winning level 5 with 2 stars opens "Mint".
    for (int level = 0; level < 5; ++level) w.ctl.save().stars[std::to_string(level)] = 3;
    w.ctl.save().stars["6"] = 3;
    w.ctl.save().stars["7"] = 1;
    ASSERT_EQ(totalStars(w.ctl.save()), 19);
    w.ctl.start(Mode::Adventure, 5);
    Game& g = w.run();
    drawBoard(g, {"*111111.", "........", "........", "........", "........", "........",
                  "........", "........"});
    g.gemsLeft = 1;
    g.moves = levelDef(5).par;  // one over par: two stars
    test::setTray(g, 0, 9, 9);
    ASSERT_TRUE(w.ctl.placed(0, 7, 0));
    EXPECT_TRUE(g.won());
    w.timers.advance(700);
    EXPECT_EQ(levelStars(w.ctl.save(), 5), 2);
    EXPECT_EQ(w.meta.awarded.back(), 8);
    w.timers.advance(700);
    const std::string results = w.doc.html("ui");
    EXPECT_NE(results.find("Great job!"), std::string::npos);
    EXPECT_NE(results.find("New theme open: Mint"), std::string::npos);
    EXPECT_TRUE(hasAction(w.doc, "next"));

    w.doc.tap("ui", "next");
    EXPECT_EQ(w.run().level(), 6);
}

TEST(Storing, MenuStoresAndAReloadResumesTheSameRun) {
    FakeStorage store;
    RunSnapshot before;
    {
        World w(store);
        w.boot();
        w.doc.tap("ui", "classic");
        for (int i = 0; i < 4; ++i) {
            const auto m = bestMove(w.run());
            w.drag(m->slot, m->x, m->y);
        }
        before = w.run().snapshot();
        w.doc.tap("hud", "pause");
        w.doc.tap("ui", "menu");
        EXPECT_EQ(w.ctl.game(), nullptr);
        const auto resume = w.doc.findAction("ui", "resume");
        ASSERT_TRUE(resume);
        EXPECT_NE(resume->text.find("Classic · " + w.doc.formatNumber(before.score) + " points"),
                  std::string::npos);
    }
    World again(store);
    again.boot();
    ASSERT_TRUE(hasAction(again.doc, "resume"));
    again.doc.tap("ui", "resume");
    ASSERT_NE(again.ctl.game(), nullptr);
    EXPECT_EQ(again.run().snapshot(), before);
    EXPECT_EQ(again.run().lines, 0);
}

TEST(Storing, RunsWithoutMovesAreNotStoredAndOldDailyRunsAreNotOffered) {
    FakeStorage store;
    World w(store);
    w.boot();
    w.doc.tap("ui", "classic");
    w.ctl.menu();
    EXPECT_EQ(store.writes(), 0);
    EXPECT_FALSE(hasAction(w.doc, "resume"));

    Game old(Mode::Daily, 5u, -1, "2025-03-08");
    old.start();
    old.place(0, 0, 0) || old.place(1, 0, 0) || old.place(2, 0, 0);
    w.ctl.save().run = runToJson(old.snapshot());
    w.ctl.menu();
    EXPECT_FALSE(hasAction(w.doc, "resume"));
    EXPECT_TRUE(w.ctl.save().run.is_null());
}

TEST(Storing, DamagedStoredRunsAreDropped) {
    for (const char* run : {R"({"mode":"classic","score":"lots"})", R"("x")",
                            R"({"mode":"arcade","level":-1})"}) {
        FakeStorage store;
        store.put(std::string(kSaveKey), std::string(R"({"best":50,"run":)") + run + "}");
        World w(store);
        w.boot();
        EXPECT_FALSE(hasAction(w.doc, "resume")) << run;
        EXPECT_EQ(w.ctl.save().best, 50);
        w.ctl.actions().resume();  // a stale Continue tap falls back to the menu
        EXPECT_EQ(w.ctl.game(), nullptr);
    }
    // Unreadable save text: a fresh game, nothing lost from storage until a write.
    FakeStorage store;
    store.put(std::string(kSaveKey), "{bad");
    World w(store);
    w.boot();
    EXPECT_FALSE(hasAction(w.doc, "resume"));
    EXPECT_EQ(store.peek(kSaveKey), "{bad");
    w.doc.tap("ui", "classic");
    EXPECT_NE(w.ctl.game(), nullptr);
}

TEST(Settings, PersistAppliesTheSwitches) {
    FakeStorage store;
    World w(store);
    w.boot();
    w.doc.gesture();  // audio on, tune started by the first gesture
    EXPECT_NE(w.sound.musicTimer, 0);
    w.doc.tap("ui", "settings");
    w.doc.tap("ui", "toggle", "music");
    EXPECT_FALSE(w.ctl.save().settings.music);
    EXPECT_EQ(w.sound.musicTimer, 0);
    EXPECT_FALSE(loadSave(store).settings.music);
    w.doc.tap("ui", "toggle", "music");
    EXPECT_EQ(w.sound.musicTimer, 0);  // no run: the tune waits for the next start
    w.doc.tap("ui", "menu");
    w.doc.tap("ui", "classic");
    EXPECT_NE(w.sound.musicTimer, 0);
}

TEST(Frames, StepIsCappedAndTheCanvasScaled) {
    FakeStorage store;
    World w(store);
    w.env.ratio = 3;  // drawing scale is capped at 2
    w.boot();
    EXPECT_EQ(w.graphics.find("game")->width(), 2200);
    w.doc.tap("ui", "classic");
    w.timers.frame();
    w.clock.advance(5000);  // a long stall
    const double before = w.ctl.view().time;
    w.timers.frame();
    EXPECT_DOUBLE_EQ(w.ctl.view().time - before, 0.1);
    EXPECT_EQ(w.timers.framesWaiting(), 1u);
}

}  // namespace
}  // namespace gridlark
