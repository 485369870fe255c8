// The whole game wired together over the fakes: controller, screens, board
// view, looks and sound, driven by taps, pointer events and a hand-moved clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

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

    // Plays the evaluator's move with a real drag.
    void playBest() {
        const auto m = bestMove(run());
        ASSERT_TRUE(m);
        drag(m->slot, m->x, m->y);
    }

    // Leaves the run through the pause screen.
    void leaveToMenu() {
        doc.tap("hud", "pause");
        doc.tap("ui", "menu");
    }

    // Runs display frames 16 ms apart until the frame loop stops; returns the
    // lines of the last frame that drew on the board canvas (empty if none).
    std::vector<std::string> settle(int limit = 600) {
        FakeSurface& canvas = *graphics.find("game");
        std::vector<std::string> last;
        for (int n = 0; n < limit && timers.framesWaiting() > 0; ++n) {
            canvas.clear();
            clock.advance(16);
            timers.frame();
            if (!canvas.calls.empty()) last = canvas.lines();
        }
        canvas.clear();
        return last;
    }

    // What a frame drawn now would show, on a fresh canvas of the same size.
    std::vector<std::string> freshPicture() {
        FakeSurface& canvas = *graphics.find("game");
        FakeSurface fresh(canvas.id(), canvas.width(), canvas.height());
        const double dpr = ctl.view().dpr;
        fresh.setTransform(dpr, 0, 0, dpr, 0, 0);
        ctl.view().render(fresh, 0);
        return fresh.lines();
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

TEST(Boot, TheStartCountsFromThePageStartAndTheSplashAlwaysFades) {
    struct Case {
        double pageMsAtBoot;  // how long the page had been loading when the program started
        double fadeAfter;     // ms after the start until the splash fades
        double goneAfter;     // ... until it is removed
        double giftAfter;     // ... until the waiting daily gift opens by itself
    };
    const Case cases[] = {
        {0, 1300, 1800, 1900},   // started at once: the full times
        {700, 600, 1100, 1200},  // a load of 0.7 s: the splash still goes 1.8 s after the page began
        {1500, 0, 500, 600},     // past the fade's start: it fades at once, and wholly
        {6000, 0, 500, 600},     // a very slow load: no extra wait, the fade still shown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pageMsAtBoot);
        FakeStorage store;
        World w(store);
        w.clock.setPageMs(c.pageMsAtBoot);
        w.boot();
        if (c.fadeAfter > 0) {
            w.timers.advance(c.fadeAfter - 1);
            EXPECT_FALSE(w.doc.hasClass("splash", "out"));
            w.timers.advance(1);
        } else {
            w.timers.advance(0);
        }
        EXPECT_TRUE(w.doc.hasClass("splash", "out"));
        w.timers.advance(c.goneAfter - c.fadeAfter - 1);
        EXPECT_TRUE(w.doc.exists("splash"));
        w.timers.advance(1);
        EXPECT_FALSE(w.doc.exists("splash"));
        w.timers.advance(c.giftAfter - c.goneAfter - 1);
        EXPECT_EQ(w.meta.autoDailyCalls, 0);
        w.timers.advance(1);
        EXPECT_EQ(w.meta.autoDailyCalls, 1);
    }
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
    // Booked with the move itself; the results follow 400 + 700 ms later.
    EXPECT_EQ(w.ctl.save().best, 800);
    EXPECT_EQ(w.ctl.save().games, 1);
    EXPECT_EQ(w.meta.awarded, (std::vector<std::int64_t>{4}));
    EXPECT_TRUE(w.ctl.save().run.is_null());
    w.timers.advance(1099);
    EXPECT_TRUE(w.doc.hasClass("ui", "hidden"));
    w.timers.advance(1);
    EXPECT_NE(w.doc.html("ui").find("No more room"), std::string::npos);
    EXPECT_EQ(w.ctl.save().games, 1);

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

    // Leaving during the finish delay: the run stays booked, once, and no
    // results come up over the menu.
    w.doc.tap("ui", "retry");
    w.nearTheEnd();
    w.ctl.placed(0, 7, 7);
    EXPECT_EQ(w.ctl.save().games, 2);
    w.ctl.menu();
    w.timers.advance(2000);
    EXPECT_EQ(w.ctl.save().games, 2);
    EXPECT_TRUE(w.doc.hasClass("ui", "menu-bg"));
    EXPECT_EQ(loadSave(store).games, 2);
}

// Closing the window between the final placement and the results must not
// take the move back: the result is in storage at once, with nothing to
// continue, and it counts once.
TEST(Finish, TheFinalPlacementIsBookedAtOnceAndOffersNoContinue) {
    for (Mode mode : {Mode::Classic, Mode::Daily}) {
        SCOPED_TRACE(std::string(modeName(mode)));
        FakeStorage store;
        {
            World w(store, FakeClock::utcMs(2025, 3, 10) + kNoon);
            w.boot();
            DailyRecord& d = w.ctl.save().daily;
            d.last = d.bestDay = "2025-03-09";
            d.streak = 4;
            d.best = 900;
            mode == Mode::Daily ? w.doc.tap("ui", "daily") : w.doc.tap("ui", "classic");
            w.playBest();
            ASSERT_TRUE(runFromJson(loadSave(store).run));  // the position before the end
            w.nearTheEnd();
            w.run().score = 799;
            ASSERT_TRUE(w.ctl.placed(0, 7, 7));
            const SaveData now = loadSave(store);
            EXPECT_EQ(now.games, 1);
            EXPECT_TRUE(now.run.is_null());
            if (mode == Mode::Classic) {
                EXPECT_EQ(now.best, 800);
            } else {
                EXPECT_EQ(now.daily.streak, 5);
                EXPECT_EQ(now.daily.best, 800);
                EXPECT_EQ(now.daily.bestDay, "2025-03-10");
            }
            w.timers.advance(100);
            w.doc.pageHide();  // the window closes before the results
        }
        World again(store, FakeClock::utcMs(2025, 3, 10) + kNoon);
        again.boot();
        EXPECT_FALSE(hasAction(again.doc, "resume"));
        EXPECT_EQ(again.ctl.save().games, 1);
        again.timers.advance(3000);
        EXPECT_EQ(loadSave(store).games, 1);
    }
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

// A save may hold any stored number: the statistics stop at the largest
// instead of overflowing.
TEST(Finish, StatisticsAtTheLargestNumberStayThere) {
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    FakeStorage store;
    World w(store, FakeClock::utcMs(2025, 3, 10) + kNoon);
    w.boot();
    SaveData& save = w.ctl.save();
    save.games = save.lines = save.gems = kMost;
    save.daily.last = "2025-03-09";
    save.daily.streak = save.daily.played = kMost;

    w.doc.tap("ui", "daily");
    drawBoard(w.run(), {"*******.", "........", "........", "........", "........", "........",
                        "........", "........"});
    test::setTray(w.run(), 0, -1, -1);
    ASSERT_TRUE(w.ctl.placed(0, 7, 0));  // a line with seven gems
    EXPECT_EQ(save.lines, kMost);
    EXPECT_EQ(save.gems, kMost);
    w.nearTheEnd();
    ASSERT_TRUE(w.ctl.placed(0, 7, 7));
    w.timers.advance(1100);
    EXPECT_EQ(save.games, kMost);
    EXPECT_EQ(save.daily.streak, kMost);
    EXPECT_EQ(save.daily.played, kMost);
    EXPECT_EQ(loadSave(store).games, kMost);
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

// A run that was started but never played does not cost the player the run
// they can continue: that one is replaced only by a run that is stored (its
// first placement) or ends.
TEST(Storing, AnUntouchedRunKeepsTheStoredRunAndItsContinue) {
    FakeStorage store;
    RunSnapshot classic;
    std::string label;
    {
        World w(store);
        w.boot();
        w.doc.tap("ui", "classic");
        for (int i = 0; i < 3; ++i) w.playBest();
        classic = w.run().snapshot();
        w.leaveToMenu();
        ASSERT_TRUE(hasAction(w.doc, "resume"));
        label = w.doc.findAction("ui", "resume")->text;

        // Peek at every other way in, without a move.
        w.doc.tap("ui", "daily");
        w.leaveToMenu();
        w.doc.tap("ui", "level", "0");
        w.leaveToMenu();
        w.doc.tap("ui", "classic");
        w.leaveToMenu();
        ASSERT_TRUE(hasAction(w.doc, "resume"));
        EXPECT_EQ(w.doc.findAction("ui", "resume")->text, label);

        // The next write of the save (a settings switch) keeps it too.
        w.doc.tap("ui", "settings");
        w.doc.tap("ui", "toggle", "sound");
        w.doc.tap("ui", "menu");
        EXPECT_EQ(runFromJson(loadSave(store).run)->score, classic.score);
        w.doc.pageHide();
    }
    {
        World again(store);
        again.boot();
        ASSERT_TRUE(hasAction(again.doc, "resume"));
        again.doc.tap("ui", "resume");
        ASSERT_NE(again.ctl.game(), nullptr);
        EXPECT_EQ(again.run().snapshot(), classic);

        // Another mode's first placement makes its run the latest; the Classic run is set
        // aside, not lost...
        again.leaveToMenu();
        again.doc.tap("ui", "daily");
        again.playBest();
        const SaveData saved = loadSave(store);
        EXPECT_EQ(runFromJson(saved.run)->mode, "daily");
        ASSERT_TRUE(saved.runs.contains("classic"));
        EXPECT_EQ(runFromJson(saved.runs["classic"])->score, classic.score);
        again.leaveToMenu();
        EXPECT_NE(again.doc.findAction("ui", "resume")->text.find("Daily challenge"),
                  std::string::npos);

        // ...the Classic button goes on with it, and when it ends the Daily run is the one
        // to continue.
        again.doc.tap("ui", "classic");
        ASSERT_NE(again.ctl.game(), nullptr);
        EXPECT_EQ(again.run().snapshot(), classic);
        again.nearTheEnd();
        again.ctl.placed(0, 7, 7);
        const SaveData ended = loadSave(store);
        EXPECT_EQ(runFromJson(ended.run)->mode, "daily");
        EXPECT_TRUE(ended.runs.empty());
    }
}

// Each mode keeps its own stored run: Continue resumes the latest, each mode's button its
// own, an Adventure level only its own level, and starting over drops only the run's own.
TEST(Storing, EachModeKeepsItsOwnRun) {
    FakeStorage store;
    store.put("gridlark.save.v1", R"({"stars":{"0":3}})");  // levels 1 and 2 open
    World w(store);
    w.boot();
    w.doc.tap("ui", "level", "0");
    w.playBest();
    const RunSnapshot level1 = w.run().snapshot();
    w.leaveToMenu();
    w.doc.tap("ui", "classic");
    w.playBest();
    w.playBest();
    const RunSnapshot classic = w.run().snapshot();
    w.leaveToMenu();
    w.doc.tap("ui", "daily");
    w.playBest();
    const RunSnapshot daily = w.run().snapshot();
    w.leaveToMenu();
    EXPECT_NE(w.doc.findAction("ui", "resume")->text.find("Daily challenge"), std::string::npos);

    // Another level starts fresh and keeps level 1's run until its first placement.
    w.doc.tap("ui", "level", "1");
    EXPECT_EQ(w.run().moves, 0);
    w.leaveToMenu();
    w.doc.tap("ui", "level", "0");
    EXPECT_EQ(w.run().snapshot(), level1);
    w.leaveToMenu();
    EXPECT_NE(w.doc.findAction("ui", "resume")->text.find("Level 1"), std::string::npos);

    // Start over drops the run's own stored position, and nothing else.
    w.doc.tap("ui", "classic");
    EXPECT_EQ(w.run().snapshot(), classic);
    w.doc.tap("hud", "pause");
    w.doc.tap("ui", "retry");
    EXPECT_EQ(w.run().moves, 0);
    w.leaveToMenu();
    const SaveData& saved = w.ctl.save();
    EXPECT_EQ(runFromJson(saved.run)->mode, "adventure");
    EXPECT_FALSE(saved.runs.contains("classic"));
    EXPECT_EQ(runFromJson(saved.runs["daily"])->score, daily.score);
    w.doc.tap("ui", "daily");
    EXPECT_EQ(w.run().snapshot(), daily);
}

// The document stays readable by a program that knows only `run`: it keeps `runs` as an
// unknown key, and a `runs` it left stale holds only runs never finished.
TEST(Storing, SetAsideRunsSurviveAnOlderProgram) {
    FakeStorage store;
    {
        World w(store);
        w.boot();
        w.doc.tap("ui", "classic");
        w.playBest();
        w.leaveToMenu();
        w.doc.tap("ui", "daily");
        w.playBest();
        w.leaveToMenu();
    }
    // An older program finishes the Daily run: `run` null, `runs` written back untouched.
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(*store.peek("gridlark.save.v1"));
    ASSERT_TRUE(doc.contains("runs"));
    doc["run"] = nullptr;
    store.put("gridlark.save.v1", doc.dump());
    World again(store);
    again.boot();
    ASSERT_TRUE(hasAction(again.doc, "resume"));
    EXPECT_NE(again.doc.findAction("ui", "resume")->text.find("Classic"), std::string::npos);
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

// Escape goes back: a run pauses, the pause screen resumes, a screen from the menu goes back
// to it, and the main menu stays.
TEST(Keys, EscapePausesAndGoesBack) {
    FakeStorage store;
    World w(store);
    w.boot();
    w.doc.key("Escape");
    EXPECT_TRUE(hasAction(w.doc, "classic")) << "the main menu stays";
    w.doc.tap("ui", "classic");
    w.playBest();
    EXPECT_FALSE(hasAction(w.doc, "close"));
    w.doc.key("Escape");
    ASSERT_TRUE(hasAction(w.doc, "close")) << "the run is paused";
    const std::int64_t moves = w.run().moves;
    w.doc.key("Escape");
    EXPECT_FALSE(hasAction(w.doc, "close")) << "the run goes on";
    ASSERT_NE(w.ctl.game(), nullptr);
    EXPECT_EQ(w.run().moves, moves);
    w.doc.key("Enter");  // other keys do nothing here
    EXPECT_FALSE(hasAction(w.doc, "close"));
    w.leaveToMenu();
    w.doc.tap("ui", "settings");
    EXPECT_FALSE(hasAction(w.doc, "classic"));
    w.doc.key("Escape");
    EXPECT_TRUE(hasAction(w.doc, "classic")) << "back on the main menu";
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

// While nothing moves the board costs nothing: no drawing, no frame loop. Every
// change brings the loop back until the picture is at rest again, and the
// picture left on the canvas is always the one a fresh frame would draw.
TEST(Frames, DrawOnlyWhatChangesAndStopWhenNothingMoves) {
    FakeStorage store;
    World w(store);
    w.boot();
    FakeSurface& canvas = *w.graphics.find("game");
    auto idle = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(w.timers.framesWaiting(), 0u);
        w.timers.advance(3000);  // toasts, music, the splash: none of them draws
        w.timers.frame();
        EXPECT_TRUE(canvas.calls.empty());
        EXPECT_EQ(w.timers.framesWaiting(), 0u);
    };
    auto settled = [&](const char* what) {
        SCOPED_TRACE(what);
        const auto last = w.settle();
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last, w.freshPicture());
        idle(what);
    };

    settled("menu");
    w.doc.tap("ui", "classic");
    EXPECT_EQ(w.timers.framesWaiting(), 1u);
    settled("the tray slid in");

    // A drag draws every frame while it lasts; the placement's effects play out.
    const auto m = bestMove(w.run());
    const Shape& s = *w.run().tray[m->slot]->shape;
    BoardView& v = w.ctl.view();
    const Pos from = v.slotCenter(m->slot);
    w.doc.pointer("game", {PointerEvent::Type::Down, 1, from.x, from.y});
    for (int k = 1; k <= 3; ++k) {
        w.clock.advance(16);
        w.timers.frame();
        EXPECT_GT(canvas.count("drawImage"), 0) << k;
        canvas.clear();
    }
    w.doc.pointer("game", {PointerEvent::Type::Move, 1, v.bx + (m->x + s.w / 2.0) * v.cell,
                           v.by + (m->y + s.h / 2.0) * v.cell + v.lift});
    w.doc.pointer("game", {PointerEvent::Type::Up, 1, 0, 0});
    ASSERT_EQ(w.run().moves, 1);
    settled("placed");

    // A piece taken up, drawn lifted, and put back.
    int filled = 0;
    while (!w.run().tray[filled]) ++filled;
    const Pos slot = v.slotCenter(filled);
    w.doc.pointer("game", {PointerEvent::Type::Down, 1, slot.x, slot.y});
    ASSERT_TRUE(v.drag);
    w.clock.advance(16);
    w.timers.frame();
    w.doc.pointer("game", {PointerEvent::Type::Up, 1, slot.x, slot.y});
    settled("back in the tray");

    // Pointer moves without a drag wake nothing.
    w.doc.pointer("game", {PointerEvent::Type::Move, 1, 10, 10});
    idle("hover");

    w.env.size = {900, 700};
    w.doc.resize();
    settled("resized");
    w.ctl.save().theme = "mint";
    w.ctl.actions().setTheme();
    settled("new theme");

    // A lost level ends with a shake: its last frame is offset, the one after is not.
    w.leaveToMenu();
    w.doc.tap("ui", "level", "0");
    w.nearTheEnd();
    ASSERT_TRUE(w.ctl.placed(0, 7, 7));
    w.timers.advance(400);
    ASSERT_GT(w.ctl.view().shakeT, 0);
    settled("after the shake");
    w.timers.advance(700);
    idle("results");
}

// "Levels" on the results opens the level select over a run that is over: the
// board and its tray must not show through the panel. The canvas shows the
// background alone, as under the level select opened from the menu.
TEST(Screens, PanelsOverAFinishedRunHideTheBoard) {
    FakeStorage store;
    World w(store);
    w.boot();
    const auto fromMenu = w.settle();  // what lies under the level select from the menu
    ASSERT_FALSE(fromMenu.empty());

    w.doc.tap("ui", "level", "0");
    w.nearTheEnd();
    ASSERT_TRUE(w.ctl.placed(0, 7, 7));
    w.timers.advance(1100);
    ASSERT_TRUE(hasAction(w.doc, "levels"));
    w.settle();
    w.doc.tap("ui", "levels");
    EXPECT_TRUE(w.doc.findClass("ui", "lv-grid").has_value());
    EXPECT_EQ(w.ctl.view().game, nullptr);
    EXPECT_EQ(w.settle(), fromMenu);

    // The level select works as from the menu.
    const Game* finished = w.ctl.game();
    w.doc.tap("ui", "level", "0");
    ASSERT_NE(w.ctl.game(), nullptr);
    EXPECT_NE(w.ctl.game(), finished);
    EXPECT_EQ(w.ctl.view().game, w.ctl.game());

    // The pause screen over a run still being played keeps its board under the dim.
    w.doc.tap("hud", "pause");
    EXPECT_EQ(w.ctl.view().game, w.ctl.game());
}

}  // namespace
}  // namespace gridlark
