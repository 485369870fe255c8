/*
 * Drives ScreenUi, which draws the menu, level, theme, settings, pause and results screens as HTML
 * and keeps the in-game display up to date, against a fake document and hand-driven timers. The
 * fixture hands it callbacks that append to a log. A test draws a screen, presses an element by
 * its action and argument, then checks the log, the save and the new markup. The save is shared:
 * tests change the fixture's object and the next drawing shows it, and taps change it in turn. The
 * log also fixes the order within a tap: unlock, sound, then whatever the action does. The fake
 * document's number format and editing have tests of their own, because the other expectations
 * rest on them.
 */
#include "game/flow/screen_ui.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/flow/markup.hpp"
#include "game/flow/themes.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_document.hpp"

namespace gridlark {
namespace {

using Log = std::vector<std::string>;

// The dayKey hook returns this fixed day, so results do not depend on the system date. kYesterday
// serves for records that are not today's.
constexpr const char* kToday = "2025-03-09";
constexpr const char* kYesterday = "2025-03-08";

// Stars on levels [from, to], `n` each.
void giveStars(SaveData& save, int from, int to, std::int64_t n = 3) {
    // Keys are level indexes as decimal text, as in the stored document. Both ends are included,
    // and an entry already there is overwritten: levels 0 to 6 at the default of 3 make 21 stars.
    for (int i = from; i <= to; ++i) save.stars[std::to_string(i)] = n;
}

// A finished adventure run.
RunResult adventureRun(int level, bool won, int stars, std::int64_t score = 0,
                       std::int64_t moves = 0, std::string newTheme = {}) {
    RunResult r;
    r.mode = Mode::Adventure;
    r.won = won;
    r.score = score;
    r.level = level;
    r.stars = stars;
    r.moves = moves;
    r.newTheme = std::move(newTheme);
    return r;
}

// A finished Classic or Daily run.
RunResult scoredRun(Mode mode, std::int64_t score, bool best, std::int64_t lines = 0) {
    RunResult r;
    r.mode = mode;
    r.score = score;
    r.best = best;
    r.lines = lines;
    return r;
}

// Counts the star icons whose class begins with the lit form. Moving on one character after each
// hit keeps find from returning the same one again.
int countLit(const std::string& markup) {
    int n = 0;
    for (std::size_t at = 0; (at = markup.find("class=\"st on", at)) != std::string::npos; ++at)
        ++n;
    return n;
}

// The screens wired to a recording controller over the fake document. The
// controller's `menu` shows the main menu, as the real one does.
class ScreenUiTest : public ::testing::Test {
protected:
    // Called while ui is being initialised. The callbacks capture this and read the fixture when
    // they run, so later changes to save or continueLabel are seen.
    ScreenActions actions() {
        // The inner lambda copies what, since the parameter is gone by the time the callback runs.
        // A logged "classic (closed)" proves that the container was hidden before the controller
        // was called.
        auto rec = [this](std::string what) {
            // Where the container stands when the controller is called.
            return [this, what] { log.push_back(what + (uiHidden() ? " (closed)" : "")); };
        };
        ScreenActions a;
        a.classic = rec("classic");
        a.adventure = [this](int level) {
            log.push_back("adventure " + std::to_string(level) + (uiHidden() ? " (closed)" : ""));
        };
        a.daily = rec("daily");
        a.resume = rec("resume");
        // persist, menu and setTheme log no closed mark; where the tests log them, a screen is
        // showing once the tap is done.
        a.persist = [this] { log.push_back("persist"); };
        a.menu = [this] {
            log.push_back("menu");
            ui.showMenu(continueLabel);
        };
        a.next = rec("next");
        a.retry = rec("retry");
        // Logs the theme found in the save at the time of the call, so "setTheme mint" proves that
        // the save was changed first.
        a.setTheme = [this] { log.push_back("setTheme " + save.theme); };
        return a;
    }

    // menuBar and website are read at each call, so a test can change them and draw again without
    // rebuilding ui.
    ScreenHooks hooks() {
        ScreenHooks h;
        h.unlock = [this] { log.push_back("unlock"); };
        h.play = [this](std::string_view name) { log.push_back("play " + std::string(name)); };
        h.menuBar = [this] { return menuBar; };
        h.dayKey = [] { return std::string(kToday); };
        h.websiteUrl = [this] { return website; };
        return h;
    }

    bool uiHidden() { return doc.hasClass("ui", "hidden"); }

    // A miss is recorded as a non-fatal failure and gives back an empty element. The test goes on,
    // and its next comparison fails too instead of reading an empty optional.
    FoundElement action(std::string_view act, std::string_view arg = {}) {
        std::optional<FoundElement> e = doc.findAction("ui", act, arg);
        EXPECT_TRUE(e) << "no element for action " << act << " " << arg;
        return e.value_or(FoundElement{});
    }

    // The small line of a titled button.
    std::string line(std::string_view act) {
        // Returns the markup between the small tags with its escapes left in; 7 is the length of
        // the opening tag. A button without a small line gives an empty string and a missing
        // button a marker text, so either case shows in the failed comparison.
        std::optional<FoundElement> e = doc.findAction("ui", act);
        if (!e) return "<no " + std::string(act) + ">";
        std::size_t at = e->inner.find("<small>");
        std::size_t end = e->inner.find("</small>");
        if (at == std::string::npos || end == std::string::npos) return {};
        return e->inner.substr(at + 7, end - at - 7);
    }

    // A missing element gives a marker text naming the class, so the comparison fails with a
    // readable message.
    std::string textOfClass(std::string_view cls) {
        std::optional<FoundElement> e = doc.findClass("ui", cls);
        return e ? e->text : "<no ." + std::string(cls) + ">";
    }

    // Gives the actions in the order the fake lists them, with a non-empty argument after a colon,
    // as in "level:12".
    std::vector<std::string> actionList(std::string_view container = "ui") {
        std::vector<std::string> out;
        for (const FoundElement& e : doc.actions(container))
            out.push_back(e.act + (e.arg.empty() ? "" : ":" + e.arg));
        return out;
    }

    // Declaration order matters here. Members are built from top to bottom and destroyed in
    // reverse: timers needs clock, and ui needs doc, timers, save and the callbacks, so ui has to
    // stay last.
    FakeClock clock;
    FakeTimers timers{clock};
    FakeDocument doc;
    SaveData save = defaultSave();
    Log log;
    // Passed to showMenu by the recorded menu callback. While it is empty, the menu has no resume
    // button.
    std::string continueLabel;
    std::string menuBar;
    std::string website = "https://orlune.example";
    ScreenUi ui{doc, timers, save, actions(), hooks()};
};

// ---- escaping ----

TEST(EscapeMarkupTest, EscapesTheFourSpecialCharactersOnly) {
    // The case with an entity in its input shows that text already escaped is escaped once more,
    // so callers have to pass raw text exactly once. Apostrophes and characters outside ASCII go
    // through unchanged.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"Mint", "Mint"},
        {"a & b", "a &amp; b"},
        {"<script>alert(\"x\")</script>", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
        {"&amp;", "&amp;amp;"},
        {"it's · ✓", "it's · ✓"},
    };
    for (const auto& c : cases) EXPECT_EQ(escapeMarkup(c.in), c.out) << c.in;
}

// ---- the fake document itself ----

TEST(FakeDocumentTest, FormatsNumbersWithEnglishGrouping) {
    FakeDocument doc;
    // -100000 checks that no comma lands right after the minus sign. The smallest int64 has no
    // positive counterpart, so a formatter that simply negates its input would overflow on it.
    const struct {
        std::int64_t in;
        const char* out;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {12345, "12,345"},
        {1234567, "1,234,567"},
        {-7, "-7"},
        {-1234, "-1,234"},
        {-100000, "-100,000"},
        {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases) EXPECT_EQ(doc.formatNumber(c.in), c.out) << c.in;
}

TEST(FakeDocumentTest, EditsElementsInsideGivenMarkup) {
    FakeDocument doc;
    doc.setHtml("ui", R"(<div class="a"><button id="x" class="btn" data-act="go">)"
                      R"(<b>Go</b></button><p>tail</p></div>)");
    ASSERT_TRUE(doc.exists("x"));
    // setText replaces all the button's content, bold tag included, and escapes its argument, as
    // the inner markup below shows.
    doc.setText("x", "<Stop>");
    doc.addClass("x", "on");
    std::optional<FoundElement> b = doc.findAction("ui", "go");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->inner, "&lt;Stop&gt;");
    EXPECT_EQ(b->classes, "btn on");
    // The text of neighbouring elements is joined with one space and entities stay undecoded.
    // Later expectations such as "Paused Keep playing Start over Main menu" depend on this.
    EXPECT_EQ(doc.text("ui"), "&lt;Stop&gt; tail");
    doc.remove("x");
    EXPECT_FALSE(doc.exists("x"));
    EXPECT_EQ(doc.html("ui"), R"(<div class="a"><p>tail</p></div>)");
}

// ---- markup validity ----

bool isVoidTag(const std::string& name) { return name == "img" || name == "br"; }

// HTML counts a button as inline content, but it is listed here so that a button within a button
// is caught. As a result it is refused inside a paragraph as well.
bool isFlowOnly(const std::string& name) {
    return name == "div" || name == "p" || name == "h1" || name == "h2" || name == "button";
}

// Empty when every tag is closed in order, and no block or button sits inside
// a button or a paragraph; else what is wrong.
std::string markupProblem(const std::string& html) {
    // Walks from one tag to the next and keeps the names of the open ones on a stack. This is no
    // full HTML parser: it expects attribute values without a raw greater-than sign, which would
    // end the tag early.
    std::vector<std::string> open;
    for (std::size_t i = 0; (i = html.find('<', i)) != std::string::npos;) {
        const std::size_t gt = html.find('>', i);
        if (gt == std::string::npos) return "unterminated tag";
        // The name starts two characters after the bracket in a closing tag and one after it in an
        // opening tag. Reading letters and digits takes h2 whole and stops at the first space.
        const bool closing = html[i + 1] == '/';
        std::size_t n = i + (closing ? 2 : 1);
        std::string name;
        while (n < gt && std::isalnum(static_cast<unsigned char>(html[n]))) name += html[n++];
        // Has to move past this tag before the branches below, since the closing one leaves
        // through continue and would otherwise find the same tag again.
        i = gt + 1;
        if (closing) {
            if (open.empty() || open.back() != name) return "stray </" + name + ">";
            open.pop_back();
            continue;
        }
        // Checks all open ancestors, not just the parent, so a div in a span in a button is
        // refused too.
        for (const std::string& outer : open)
            if ((outer == "button" || outer == "p") && isFlowOnly(name))
                return "<" + name + "> inside <" + outer + ">";
        // img and br have no closing tag; on the stack they would be reported as unclosed.
        if (!isVoidTag(name)) open.push_back(name);
    }
    return open.empty() ? "" : "unclosed <" + open.back() + ">";
}

TEST_F(ScreenUiTest, EveryScreenIsWellFormedMarkup) {
    continueLabel = "Classic · 1 points";
    // With stars on levels 0 to 30, chapter 2 (levels 24 to 35) is drawn with finished, open and
    // locked tiles at once: 24 to 30 are done, 31 is open, the rest are locked.
    giveStars(save, 0, 30);
    const std::vector<std::pair<const char*, std::function<void()>>> screens = {
        {"menu", [&] { ui.showMenu(continueLabel); }},
        {"levels", [&] { ui.showLevels(2); }},
        {"themes", [&] { ui.showThemes(); }},
        {"how", [&] { ui.showHow(); }},
        {"settings", [&] { ui.showSettings(); }},
        {"pause", [&] { ui.showPause(); }},
        {"adventure results", [&] { ui.showResults(adventureRun(3, true, 2, 0, 0, "Mint")); }},
        {"daily results", [&] { ui.showResults(scoredRun(Mode::Daily, 10, true)); }},
    };
    for (const auto& [name, draw] : screens) {
        draw();
        EXPECT_EQ(markupProblem(doc.html("ui")), "") << name;
        // A browser gives a button focus, key presses and a disabled state by itself; another tag
        // carrying an action would need all of that added.
        for (const FoundElement& e : doc.actions("ui")) EXPECT_EQ(e.tag, "button") << name;
    }
}

// ---- container ----

TEST_F(ScreenUiTest, SetReplacesClassAndContentAndScrollsCloseHides) {
    ui.set("<p>one</p>", "menu-bg");
    EXPECT_EQ(doc.classes("ui"), "menu-bg");
    EXPECT_EQ(doc.html("ui"), "<p>one</p>");
    EXPECT_EQ(doc.scrolls("ui"), 1);
    // Leaving out the class empties it instead of keeping the old one, so menu-bg does not stay
    // behind on the next screen.
    ui.set("<p>two</p>");
    EXPECT_EQ(doc.classes("ui"), "");
    // Closing drops the markup as well as hiding the container, so no old element is left in it to
    // press.
    ui.close();
    EXPECT_EQ(doc.classes("ui"), "hidden");
    EXPECT_EQ(doc.html("ui"), "");
}

// ---- main menu ----

TEST_F(ScreenUiTest, FreshSaveMenu) {
    // Shown first, so the check below proves that showMenu hides it and did not just find it
    // hidden.
    doc.removeClass("hud", "hidden");
    ui.showMenu("");
    EXPECT_TRUE(doc.hasClass("hud", "hidden"));
    EXPECT_EQ(doc.classes("ui"), "menu-bg");
    EXPECT_TRUE(doc.findClass("ui", "screen menu"));
    EXPECT_FALSE(doc.findAction("ui", "resume"));
    // Without a run to continue, Classic is the primary button. When there is a label, that role
    // passes to resume and Classic becomes a plain button.
    EXPECT_EQ(action("classic").classes, "btn big primary");
    EXPECT_EQ(line("classic"), "Endless, beat your best");
    EXPECT_EQ(action("levels").classes, "btn adv");
    // 60 levels with up to 3 stars each make 180. The level on the button is one higher than its
    // index, so index 0 reads as Level 1.
    EXPECT_EQ(line("levels"), "Level 1 · 0/180");
    EXPECT_EQ(action("daily").classes, "btn daily");
    EXPECT_EQ(line("daily"), "New every day");
    EXPECT_EQ(textOfClass("stats"), "0 games · 0 lines cleared · 0 gems");
    EXPECT_EQ(textOfClass("pill gold"), "0");
    EXPECT_EQ(textOfClass("logo"), "gridlark");
    EXPECT_EQ(textOfClass("promise"), "Free to play. Fair to play. No ads, ever.");
    EXPECT_EQ(actionList(), (std::vector<std::string>{"classic", "levels", "daily", "how", "themes",
                                                      "settings"}));
}

TEST_F(ScreenUiTest, MenuBrandLinksToTheWebsite) {
    // The address goes into a quoted attribute. Left raw, its first quote would end the attribute
    // early, so it must come out escaped.
    website = "https://example.test/?a=1&b=\"2\"";
    ui.showMenu("");
    std::optional<FoundElement> brand = doc.findClass("ui", "brand");
    ASSERT_TRUE(brand);
    EXPECT_EQ(brand->tag, "a");
    EXPECT_EQ(brand->attr("href"), "https://example.test/?a=1&amp;b=&quot;2&quot;");
    EXPECT_EQ(brand->attr("target"), "_blank");
    EXPECT_EQ(brand->text, "a orlune game · by halvetic");
    EXPECT_NE(brand->inner.find(R"(<img src="./orlune-mark.svg" alt="" width="36" height="17">)"),
              std::string::npos);

    // An empty address from the hook falls back to a built-in one, so the link still leads
    // somewhere.
    website.clear();
    ui.showMenu("");
    EXPECT_EQ(doc.findClass("ui", "brand")->attr("href"), "https://orlune.example");
}

TEST_F(ScreenUiTest, MenuWithContinueAndStatistics) {
    save.best = 12345;
    save.games = 3;
    save.lines = 12345;
    save.gems = 7;
    ui.showMenu("Classic · 12,345 points");
    const FoundElement resume = action("resume");
    EXPECT_EQ(resume.classes, "btn big primary");
    EXPECT_EQ(resume.text, "Continue Classic · 12,345 points");
    EXPECT_EQ(action("classic").classes, "btn");
    EXPECT_EQ(line("classic"), "Best 12,345");
    EXPECT_EQ(textOfClass("stats"), "3 games · 12,345 lines cleared · 7 gems");
    EXPECT_EQ(actionList().front(), "resume");

    // The label arrives as plain text and the menu escapes it, so callers must not escape it
    // beforehand.
    ui.showMenu("Level <3> & \"x\"");
    EXPECT_EQ(line("resume"), "Level &lt;3&gt; &amp; &quot;x&quot;");
}

TEST_F(ScreenUiTest, MenuBarGoesInAsGivenBeforeTheButtons) {
    // Unlike the continue label, this goes in without escaping, so the hook has to supply finished
    // markup. The entity in the sample would change if it were escaped again, and find would then
    // miss the bar.
    menuBar = R"(<div class="om-bar"><button data-om="gift">Gift &amp; more</button></div>)";
    ui.showMenu("Classic · 5 points");
    const std::string html = doc.html("ui");
    const std::size_t bar = html.find(menuBar);
    ASSERT_NE(bar, std::string::npos);
    EXPECT_LT(html.find("block-stage"), bar);
    EXPECT_LT(bar, html.find("data-act=\"resume\""));
}

TEST_F(ScreenUiTest, DailyButtonByRecord) {
    // last tells whether today was played, bestDay whether best belongs to today. Played today
    // with today's best, the button shows the score. With an older bestDay it shows just a tick,
    // because 850 is then another day's result. Not played today, it shows a streak above 0 and
    // otherwise the standard line.
    const struct {
        const char* last;
        const char* bestDay;
        std::int64_t best;
        std::int64_t streak;
        bool done;
        const char* line;
    } cases[] = {
        {kToday, kToday, 850, 3, true, "Today 850"},
        {kToday, kToday, 12345, 1, true, "Today 12,345"},
        {kToday, kYesterday, 850, 3, true, "Today ✓"},
        {kYesterday, kYesterday, 850, 4, false, "4 day streak"},
        {"2025-01-02", "2025-01-02", 40, 2, false, "2 day streak"},  // a stale streak still shows
        {"", "", 0, 0, false, "New every day"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        save.daily.last = c.last;
        save.daily.bestDay = c.bestDay;
        save.daily.best = c.best;
        save.daily.streak = c.streak;
        ui.showMenu("");
        EXPECT_EQ(action("daily").classes, c.done ? "btn daily done" : "btn daily");
        EXPECT_EQ(line("daily"), c.line);
    }
}

TEST_F(ScreenUiTest, NextLevelIsTheFirstWithoutStars) {
    // The third case has stars on levels 0, 1 and 3. Level 2 is the first gap, so it is next even
    // though a later level is done.
    const struct {
        std::vector<std::pair<int, std::int64_t>> stars;
        int next;
    } cases[] = {
        {{}, 0},
        {{{0, 0}}, 0},  // an entry of 0 stars does not count
        {{{0, 3}, {1, 1}, {3, 2}}, 2},
        {{{0, 3}, {1, 3}, {2, 3}}, 3},
    };
    for (const auto& c : cases) {
        save.stars.clear();
        for (auto [level, n] : c.stars) save.stars[std::to_string(level)] = n;
        EXPECT_EQ(ui.nextLevel(), c.next);
    }
    save.stars.clear();
    giveStars(save, 0, 58, 1);
    EXPECT_EQ(ui.nextLevel(), 59);
    // With the last gap filled, the answer stays at index 59 and does not run on to a level 60
    // that does not exist. One star on each of the 60 levels gives the 60 of 180 on the button.
    giveStars(save, 59, 59, 1);
    EXPECT_EQ(ui.nextLevel(), 59);
    ui.showMenu("");
    EXPECT_EQ(line("levels"), "Level 60 · 60/180");
    EXPECT_EQ(textOfClass("pill gold"), "60");
}

// ---- level select ----

TEST_F(ScreenUiTest, ChapterTabsOpenWithStars) {
    // Stars on all 12 levels of the first chapter open the second tab and no more. The third opens
    // below, once levels 12 to 23 have theirs. Tab arguments count from 0, the text on them from
    // 1.
    giveStars(save, 0, 11);
    ui.showLevels(0);
    const std::vector<FoundElement> tabs = doc.findAllClass("ui", "tab");
    ASSERT_EQ(tabs.size(), 5u);
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(tabs[r].arg, std::to_string(r));
        EXPECT_EQ(tabs[r].label, CHAPTER_NAMES[r]);
        EXPECT_EQ(tabs[r].text, std::to_string(r + 1));
        EXPECT_EQ(tabs[r].disabled, r >= 2) << r;
    }
    EXPECT_EQ(tabs[0].classes, "tab on");
    EXPECT_EQ(tabs[1].classes, "tab");

    giveStars(save, 12, 23);
    ui.showLevels(0);
    EXPECT_FALSE(action("levels", "2").disabled);
    EXPECT_TRUE(action("levels", "3").disabled);
}

TEST_F(ScreenUiTest, LevelGridShowsStarsLocksAndDone) {
    save.stars["12"] = 2;
    save.stars["13"] = 0;
    // Chapter 1 starts at level 12, which is still locked here. Called directly, showLevels draws
    // the chapter all the same.
    ui.showLevels(1);
    EXPECT_EQ(textOfClass("sub"),
              "Collect every gem by clearing the lines it sits in. Fewer moves give more stars.");
    std::optional<FoundElement> title = doc.findClass("ui", "panel-screen");
    ASSERT_TRUE(title);
    EXPECT_NE(title->inner.find("<h2>Crystal Caves</h2>"), std::string::npos);
    const std::vector<FoundElement> tiles = doc.findAllClass("ui", "lv");
    ASSERT_EQ(tiles.size(), 12u);
    EXPECT_EQ(tiles[0].arg, "12");
    EXPECT_EQ(tiles[11].arg, "23");
    // Level 12 is locked (level 11 has no star) but has its own stars.
    EXPECT_EQ(tiles[0].classes, "lv locked done");
    EXPECT_TRUE(tiles[0].disabled);
    EXPECT_NE(tiles[0].inner.find("class=\"lock\""), std::string::npos);
    // A locked tile shows the lock in place of its stars, even though 2 are stored for it.
    EXPECT_EQ(countLit(tiles[0].inner), 0);
    // Level 13 opened by level 12's stars; its own entry of 0 is not "done".
    EXPECT_EQ(tiles[1].classes, "lv");
    EXPECT_FALSE(tiles[1].disabled);
    EXPECT_EQ(countLit(tiles[1].inner), 0);
    EXPECT_EQ(tiles[1].text, "14");
    // The stored 0 for level 13 does not open level 14.
    EXPECT_EQ(tiles[2].classes, "lv locked");

    // A star on level 11 opens level 12, so its two stored stars now take the place of the lock.
    giveStars(save, 11, 11);
    ui.showLevels(1);
    const FoundElement first = action("level", "12");
    EXPECT_EQ(first.classes, "lv done");
    EXPECT_EQ(countLit(first.inner), 2);
    EXPECT_EQ(first.inner.find("lock"), std::string::npos);
}

TEST_F(ScreenUiTest, ShowLevelsClampsTheChapter) {
    // Chapters run from 0 to 4 and anything outside goes to the nearer end. The two extreme values
    // require clamping before the first level index is worked out, because INT_MAX times 12 does
    // not fit an int.
    const struct {
        int asked;
        int shown;
    } cases[] = {{9, 4}, {-1, 0}, {2, 2}, {INT_MIN, 0}, {INT_MAX, 4}};
    for (const auto& c : cases) {
        ui.showLevels(c.asked);
        EXPECT_EQ(ui.chapter, c.shown) << c.asked;
        EXPECT_EQ(action("levels", std::to_string(c.shown)).classes, "tab on") << c.asked;
        EXPECT_EQ(action("level", std::to_string(c.shown * 12)).text,
                  std::to_string(c.shown * 12 + 1));
    }
}

TEST_F(ScreenUiTest, LevelsWithoutArgumentReopensTheLastChapter) {
    giveStars(save, 0, 40);
    ui.showLevels(3);
    ASSERT_TRUE(doc.press("ui", "menu"));
    // The menu's button carries no argument here, so the chapter has to come from ui.chapter,
    // which showLevels(3) set and the trip to the menu left alone.
    ASSERT_TRUE(doc.press("ui", "levels"));
    EXPECT_EQ(ui.chapter, 3);
    ASSERT_TRUE(doc.press("ui", "levels", "1"));
    EXPECT_EQ(ui.chapter, 1);
    EXPECT_EQ(action("levels", "1").classes, "tab on");
}

TEST_F(ScreenUiTest, TappingALevelStartsIt) {
    // Stars on levels 0 to 4 open level 5; the press on a locked tile would do nothing.
    giveStars(save, 0, 4);
    ui.showLevels(0);
    ASSERT_TRUE(doc.press("ui", "level", "5"));
    // Adventure is called last and with the container already hidden, so the level does not start
    // underneath an open screen.
    EXPECT_EQ(log, (Log{"unlock", "play ui", "adventure 5 (closed)"}));
}

// ---- taps ----

TEST_F(ScreenUiTest, DisabledTargetsAreIgnoredWithoutSound) {
    ui.showLevels(0);
    const std::string before = doc.html("ui");
    // press returns true for an element that is there, even a disabled one. These asserts prove
    // that the target exists; the unchanged markup and the empty log prove that it was ignored.
    ASSERT_TRUE(doc.press("ui", "level", "1"));   // locked level
    ASSERT_TRUE(doc.press("ui", "levels", "3"));  // locked chapter
    EXPECT_EQ(doc.html("ui"), before);
    ui.showThemes();
    ASSERT_TRUE(doc.press("ui", "theme", "night"));  // locked theme
    // The last argument reports the target as disabled. The handler has to stop before unlock and
    // sound, which is why nothing is logged.
    EXPECT_TRUE(doc.tap("hud", "pause", "", true));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(save, defaultSave());
    EXPECT_EQ(ui.chapter, 0);
}

TEST_F(ScreenUiTest, EveryTapSoundsBeforeItsAction) {
    // Actions that start or continue a run close the container before the controller is called;
    // the others draw over it. uiClass is the class expected afterwards: menu-bg for the main
    // menu, modal for the pause screen, empty for the full pages.
    const struct {
        const char* act;
        const char* arg;
        Log after;  // what follows "unlock", "play ui"
        const char* uiClass;
    } cases[] = {
        {"classic", "", {"classic (closed)"}, "hidden"},
        {"daily", "", {"daily (closed)"}, "hidden"},
        {"resume", "", {"resume (closed)"}, "hidden"},
        {"retry", "", {"retry (closed)"}, "hidden"},
        {"next", "", {"next (closed)"}, "hidden"},
        {"level", "0", {"adventure 0 (closed)"}, "hidden"},
        {"menu", "", {"menu"}, "menu-bg"},
        {"close", "", {}, "hidden"},
        {"themes", "", {}, ""},
        {"how", "", {}, ""},
        {"settings", "", {}, ""},
        {"levels", "", {}, ""},
        {"pause", "", {}, "modal"},
        {"no-such-action", "", {}, "modal"},  // the last screen stays
        {"level", "60", {}, "modal"},         // not a level: nothing starts
    };
    ui.showPause();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.act) + " " + c.arg);
        // Rows that expect modal are not reset to the pause screen. For the pause row the class
        // would already be there before the tap, and the two rows after it check that the screen
        // it drew stays up.
        if (std::string(c.uiClass) != "modal") ui.showPause();
        log.clear();
        // tap hands the action to the handler without needing a matching element. That is how an
        // unknown action and level 60, one past the last index of 59, get there; both still sound.
        ASSERT_TRUE(doc.tap("ui", c.act, c.arg));
        Log expected{"unlock", "play ui"};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(log, expected);
        EXPECT_EQ(doc.classes("ui"), c.uiClass);
    }
}

TEST_F(ScreenUiTest, HudPauseOpensThePauseScreen) {
    // This button sits in hud, not in ui, yet it goes through the same steps of unlock and sound.
    ASSERT_TRUE(doc.press("hud", "pause"));
    EXPECT_EQ(log, (Log{"unlock", "play ui"}));
    EXPECT_EQ(doc.classes("ui"), "modal");
    EXPECT_TRUE(doc.findClass("ui", "screen modal-screen"));
    EXPECT_EQ(textOfClass("modal-screen"), "Paused Keep playing Start over Main menu");
    EXPECT_EQ(action("close").classes, "btn big primary");
    EXPECT_EQ(action("retry").classes, "btn");
    EXPECT_EQ(action("menu").classes, "btn ghost");
    ASSERT_TRUE(doc.press("ui", "close"));
    EXPECT_EQ(doc.classes("ui"), "hidden");
}

// ---- themes ----

TEST_F(ScreenUiTest, ThemeTilesFollowStarsAndChoice) {
    // Seven levels with 3 stars each. 21 is enough for mint but short of the 50, 90 and 140 asked
    // for by the other three.
    giveStars(save, 0, 6);  // 21 stars
    ui.showThemes();
    const std::vector<FoundElement> tiles = doc.findAllClass("ui", "theme");
    // The loop below indexes expected by tile, so a theme added to THEMES needs a row in that
    // table too, or the loop would run past its end.
    ASSERT_EQ(tiles.size(), THEMES.size());
    // The id is the tile's argument and the value kept in the save; the name on the tile can
    // differ, as night appears as Starlight.
    const struct {
        const char* id;
        const char* classes;
        bool disabled;
        const char* text;
    } expected[] = {
        {"classic", "theme sel", false, "Classic In use"},
        {"mint", "theme", false, "Mint Use"},
        {"sunset", "theme locked", true, "Sunset 50 stars"},
        {"wood", "theme locked", true, "Wood 90 stars"},
        {"night", "theme locked", true, "Starlight 140 stars"},
    };
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_EQ(tiles[i].arg, expected[i].id);
        EXPECT_EQ(tiles[i].classes, expected[i].classes);
        EXPECT_EQ(tiles[i].disabled, expected[i].disabled);
        EXPECT_EQ(tiles[i].text, expected[i].text);
        EXPECT_NE(tiles[i].inner.find("class=\"sw sw-" + std::string(expected[i].id) + "\""),
                  std::string::npos);
    }
    EXPECT_EQ(textOfClass("pill gold"), "21");
}

TEST_F(ScreenUiTest, ChoosingAnOpenThemeStoresAndApplies) {
    giveStars(save, 0, 6);
    ui.showThemes();
    ASSERT_TRUE(doc.press("ui", "theme", "mint"));
    EXPECT_EQ(save.theme, "mint");
    // The choice is stored before it is applied, and by the time of setTheme the save already
    // holds the new id.
    EXPECT_EQ(log, (Log{"unlock", "play ui", "persist", "setTheme mint"}));
    EXPECT_EQ(action("theme", "mint").classes, "theme sel");
    EXPECT_EQ(action("theme", "classic").classes, "theme");
}

TEST_F(ScreenUiTest, ALockedOrUnknownThemeOnlyRedraws) {
    // sunset needs 50 stars and this save has none; the other two ids match no theme.
    for (const char* id : {"sunset", "nope", ""}) {
        // Starting from the main menu makes the theme-grid check below prove that the themes
        // screen was drawn by the tap.
        ui.showMenu("");
        log.clear();
        // Tapped as if enabled: the star check itself must refuse it.
        ASSERT_TRUE(doc.tap("ui", "theme", id));
        EXPECT_EQ(save.theme, "classic") << id;
        EXPECT_EQ(log, (Log{"unlock", "play ui"})) << id;
        EXPECT_TRUE(doc.findClass("ui", "theme-grid")) << id;
    }
}

// ---- settings and reset ----

TEST_F(ScreenUiTest, TogglesFlipPersistAndRedraw) {
    ui.showSettings();
    EXPECT_EQ(action("toggle", "sound").classes, "toggle on");
    EXPECT_EQ(action("toggle", "sound").text, "Sound effects");
    EXPECT_EQ(action("toggle", "music").classes, "toggle on");
    ASSERT_TRUE(doc.press("ui", "toggle", "music"));
    EXPECT_FALSE(save.settings.music);
    EXPECT_TRUE(save.settings.sound);
    // One flip saves once. The screen is then drawn again, which is where the changed class comes
    // from.
    EXPECT_EQ(log, (Log{"unlock", "play ui", "persist"}));
    EXPECT_EQ(action("toggle", "music").classes, "toggle");
    ASSERT_TRUE(doc.press("ui", "toggle", "sound"));
    EXPECT_FALSE(save.settings.sound);
    EXPECT_EQ(action("toggle", "sound").classes, "toggle");

    log.clear();
    // volume names no setting, so the tap sounds but nothing is flipped or saved.
    ASSERT_TRUE(doc.tap("ui", "toggle", "volume"));
    EXPECT_EQ(log, (Log{"unlock", "play ui"}));
    // Spells out the version text on the settings screen, so it has to be changed along with it.
    EXPECT_EQ(textOfClass("sub small"), "gridlark v0.2.4");
}

TEST_F(ScreenUiTest, ResetNeedsTwoTapsOnOneDrawing) {
    // Stars, best and theme all differ from the defaults here, so equality with defaultSave()
    // after the second tap proves that each was cleared.
    giveStars(save, 0, 20);
    save.best = 900;
    save.theme = "mint";
    ui.showSettings();
    const FoundElement reset = action("reset");
    EXPECT_EQ(reset.classes, "btn ghost small danger");
    EXPECT_EQ(reset.text, "Reset progress");
    // The screen says what a reset erases and what it keeps (the meta layer's document).
    EXPECT_EQ(textOfClass("reset-note"),
              "Reset progress erases your stars, best scores, daily streak, statistics, "
              "unfinished runs, theme and sound settings. It keeps your gem balance, looks, "
              "season track and orlune key.");

    // The first tap just arms the reset: the button text changes, while the save and the
    // controller stay untouched.
    ASSERT_TRUE(doc.press("ui", "reset"));
    EXPECT_TRUE(ui.resetArmed);
    EXPECT_EQ(action("reset").text,
              "Tap again to erase stars, bests, streak, statistics, runs, theme and sound "
              "settings (gems, looks, season track and key stay)");
    EXPECT_EQ(log, (Log{"unlock", "play ui"}));
    EXPECT_EQ(save.best, 900);

    log.clear();
    ASSERT_TRUE(doc.press("ui", "reset"));
    EXPECT_EQ(save, defaultSave());
    // The cleared save is stored first, then the default theme applied, and the menu comes last.
    // It is therefore drawn from the cleared save, as its level line shows.
    EXPECT_EQ(log, (Log{"unlock", "play ui", "persist", "setTheme classic", "menu"}));
    EXPECT_EQ(line("levels"), "Level 1 · 0/180");
}

TEST_F(ScreenUiTest, LeavingOrTogglingDisarmsTheReset) {
    // A failed ASSERT inside one of these lambdas leaves the lambda alone; the checks after
    // interrupt() still run.
    const std::vector<std::pair<const char*, std::function<void()>>> interruptions = {
        {"back and again",
         [&] {
             ASSERT_TRUE(doc.press("ui", "menu"));
             ASSERT_TRUE(doc.press("ui", "settings"));
         }},
        {"toggle", [&] { ASSERT_TRUE(doc.press("ui", "toggle", "music")); }},
    };
    for (const auto& [name, interrupt] : interruptions) {
        SCOPED_TRACE(name);
        // Assigned in place because ui works on this very object. It also undoes the music switch
        // made by the toggle round before anything else is checked.
        save = defaultSave();
        save.best = 900;
        ui.showSettings();
        ASSERT_TRUE(doc.press("ui", "reset"));
        interrupt();
        EXPECT_FALSE(ui.resetArmed);
        EXPECT_EQ(action("reset").text, "Reset progress");
        // Once disarmed, the next tap counts as a first one again: it arms the reset and leaves
        // best at 900.
        ASSERT_TRUE(doc.press("ui", "reset"));
        EXPECT_EQ(save.best, 900);
        EXPECT_TRUE(ui.resetArmed);
    }
}

// ---- toasts ----

class ToastTest : public ScreenUiTest {};

// At most two toasts are kept. Each fades 1800 ms after it appears and is removed at 2300 ms. Here
// they appear at 0, 500 and 1000 ms on the fake clock.
TEST_F(ToastTest, AThirdToastDropsTheOldestAtOnce) {
    ui.toast("one");
    timers.advance(500);
    ui.toast("two");
    timers.advance(500);
    ui.toast("<three> & \"four\"");
    // Ids count upwards with each toast, so the list tells which ones are left: the first was
    // dropped and the newer two remain.
    EXPECT_EQ(doc.children("toasts"), (std::vector<std::string>{"toast-2", "toast-3"}));
    EXPECT_FALSE(doc.exists("toast-1"));
    EXPECT_EQ(doc.classes("toast-3"), "toast");
    EXPECT_EQ(doc.html("toast-3"), "<span>&lt;three&gt; &amp; &quot;four&quot;</span>");

    timers.advance(1300);  // toast-2 at 1800 ms
    EXPECT_EQ(doc.classes("toast-2"), "toast out");
    EXPECT_EQ(doc.classes("toast-3"), "toast");
    // The clock is at 2800. toast-2 has reached its 2300 ms and goes, while toast-3 has just
    // reached 1800. Its removal is due at 3300, within the next step.
    timers.advance(500);  // toast-2 at 2300 ms
    EXPECT_EQ(doc.children("toasts"), (std::vector<std::string>{"toast-3"}));
    timers.advance(1000);
    EXPECT_TRUE(doc.children("toasts").empty());
    // The dropped toast's own timers were stopped: it was removed once only.
    EXPECT_EQ(doc.callsOf("remove", "toast-1").size(), 1u);
    // A timer still pending here would belong to a toast that is already gone.
    EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(ToastTest, FadingToastsStillCount) {
    ui.toast("one");
    // 1900 lies between fading at 1800 and removal at 2300. The toast is still in the document, so
    // it counts towards the two and is the one dropped when the third arrives.
    timers.advance(1900);
    EXPECT_TRUE(doc.hasClass("toast-1", "out"));
    ui.toast("two");
    ui.toast("three");
    EXPECT_EQ(doc.children("toasts"), (std::vector<std::string>{"toast-2", "toast-3"}));
}

TEST_F(ToastTest, ATimedOutToastNoLongerCounts) {
    ui.toast("one");
    // At 2300 the first toast is gone and the next two fit side by side. If it were still counted,
    // the third would push out toast-2, which the last check rules out.
    timers.advance(2300);
    ui.toast("two");
    ui.toast("three");
    EXPECT_EQ(doc.children("toasts"), (std::vector<std::string>{"toast-2", "toast-3"}));
    EXPECT_EQ(doc.callsOf("remove", "toast-2").size(), 0u);
}

// ---- HUD ----

class HudTest : public ScreenUiTest {
protected:
    // An update that changes anything writes the score element once, whichever value it was.
    // Counting these writes therefore counts the updates that got through.
    int scoreWrites() { return static_cast<int>(doc.callsOf("setText", "score").size()); }
};

TEST_F(HudTest, ShowHudNamesTheModeAndShowsGemsOnlyInAdventure) {
    // Adventure comes first so that the later rows prove the adv class is taken off again. Level
    // index 6 reads as Level 7, and -1 stands for no level.
    const struct {
        Mode mode;
        int level;
        const char* name;
        bool adv;
    } cases[] = {
        {Mode::Adventure, 6, "Level 7", true},
        {Mode::Classic, -1, "Classic", false},
        {Mode::Daily, -1, "Daily challenge", false},
    };
    for (const auto& c : cases) {
        // A screen is put up first, so the hidden container below proves that showHud closes it.
        ui.showPause();
        ui.showHud(Game(c.mode, 1, c.level, c.mode == Mode::Daily ? kToday : ""));
        EXPECT_EQ(doc.text("mode-name"), c.name);
        EXPECT_EQ(doc.hasClass("hud", "adv"), c.adv) << c.name;
        EXPECT_FALSE(doc.hasClass("hud", "hidden"));
        EXPECT_EQ(doc.classes("ui"), "hidden");
    }
}

TEST_F(HudTest, ClassicShowsTheSavedBestOrTheScoreAboveIt) {
    // The line shows the larger of the saved best and the running score: 12,345 while the score is
    // 50, then 20,000 once the run has passed it.
    save.best = 12345;
    Game run(Mode::Classic, 1);
    run.score = 50;
    ui.showHud(run);
    ui.updateHud(run);
    EXPECT_EQ(doc.text("score"), "50");
    EXPECT_EQ(doc.text("best"), "Best 12,345");
    run.score = 20000;
    ui.updateHud(run);
    EXPECT_EQ(doc.text("score"), "20,000");
    EXPECT_EQ(doc.text("best"), "Best 20,000");
}

TEST_F(HudTest, FirstDailyRunOfTheDayFollowsItsOwnScore) {
    // The 900 was scored yesterday and so is no mark to beat today. The line follows the run's own
    // score, from 0 to 120.
    save.daily.bestDay = kYesterday;
    save.daily.best = 900;
    Game run(Mode::Daily, 1, -1, kToday);
    ui.showHud(run);
    ui.updateHud(run);
    EXPECT_EQ(doc.text("best"), "Best 0");
    run.score = 120;
    ui.updateHud(run);
    EXPECT_EQ(doc.text("best"), "Best 120");

    // Now the best is today's, so the larger value counts: 850 against 120, then 1,200 once the
    // score is above 850.
    save.daily.bestDay = kToday;
    save.daily.best = 850;
    ui.updateHud(run);
    EXPECT_EQ(doc.text("best"), "Best 850");
    run.score = 1200;
    ui.updateHud(run);
    EXPECT_EQ(doc.text("best"), "Best 1,200");
}

TEST_F(HudTest, AdventureShowsMovesParAndGems) {
    Game run(Mode::Adventure, 1, 0);
    // The counters are set by hand, so the expected texts do not depend on what the constructor
    // filled in.
    run.gemsTotal = 2;
    run.gemsLeft = 1;
    run.moves = 3;
    ui.showHud(run);
    ui.updateHud(run);
    // The 14 is not set in this test. It follows from level 0, so a new move target for that level
    // changes this text.
    EXPECT_EQ(doc.text("best"), "Moves 3 · 3 stars in 14");
    // The first number is gems collected, total less left: 2 - 1 = 1. The next test tells the two
    // apart, where 2 of 3 are left and the text is 1/3.
    EXPECT_EQ(doc.text("gems"), "1/2");
    EXPECT_EQ(doc.text("score"), "0");
}

TEST_F(HudTest, UnchangedValuesAreNotWrittenAgain) {
    Game run(Mode::Adventure, 1, 0);
    run.gemsTotal = 3;
    run.gemsLeft = 3;
    ui.showHud(run);
    ui.updateHud(run);
    // Joins score, gems left, moves and best as of the last update. While that text stays the
    // same, updateHud writes nothing.
    EXPECT_EQ(ui.lastHud, "0|3|0|0");
    ui.updateHud(run);
    EXPECT_EQ(scoreWrites(), 1);

    // Each step must lead to exactly one more write. save.best counts even in an adventure run,
    // whose line shows moves instead. showHud changes none of the values, so it has to forget the
    // remembered text for the next update to go through.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"score", [&] { run.score += 10; }},   {"gems", [&] { run.gemsLeft -= 1; }},
        {"moves", [&] { run.moves += 1; }},    {"best", [&] { save.best += 1; }},
        {"showHud", [&] { ui.showHud(run); }},
    };
    int writes = 1;
    for (const auto& [name, change] : changes) {
        change();
        ui.updateHud(run);
        EXPECT_EQ(scoreWrites(), ++writes) << name;
        ui.updateHud(run);
        EXPECT_EQ(scoreWrites(), writes) << name;
    }
    EXPECT_EQ(doc.text("gems"), "1/3");
}

// ---- results ----

class ResultsTest : public ScreenUiTest {
protected:
    std::string headingText() {
        for (const FoundElement& e : doc.elements("ui"))
            if (e.tag == "h2") return e.text;
        return "<no heading>";
    }
    std::string gridText() { return textOfClass("res-grid"); }
    std::vector<std::string> rowActions() {
        std::vector<std::string> out;
        std::optional<FoundElement> row = doc.findClass("ui", "row");
        if (!row) return out;
        // Parsing the row's markup in a document of its own lists the buttons inside the row and
        // leaves out the main button, which stands outside it.
        FakeDocument inner;
        inner.setHtml("ui", row->inner);
        for (const FoundElement& e : inner.actions("ui")) out.push_back(e.act + " " + e.text);
        return out;
    }
    // Joins action and text, as in "next Next level", so one comparison covers both.
    std::string mainButton() {
        std::optional<FoundElement> main = doc.findClass("ui", "btn big primary");
        return main ? main->act + " " + main->text : "<none>";
    }
};

TEST_F(ResultsTest, AdventureScreens) {
    // The title follows the stars, and a lost run has its own. The chapter is the index divided by
    // 12: 13 gives 1, Crystal Caves, and 59 gives 4, Starry Night. After a loss or the last level
    // there is no next, so retry becomes the main button and is then left out of the row.
    const struct {
        const char* name;
        RunResult result;
        const char* screenClass;
        const char* title;
        const char* sub;
        int lit;  // -1: no big stars
        const char* main;
        std::vector<std::string> row;
    } cases[] = {
        {"won 1 star",
         adventureRun(4, true, 1, 12345, 1234),
         "screen modal-screen results win",
         "Level cleared",
         "Level 5 · Sunny Fields",
         1,
         "next Next level",
         {"retry Play again", "levels Levels", "menu Menu"}},
        {"won 2 stars",
         adventureRun(4, true, 2),
         "screen modal-screen results win",
         "Great job!",
         "Level 5 · Sunny Fields",
         2,
         "next Next level",
         {"retry Play again", "levels Levels", "menu Menu"}},
        {"won 3 stars",
         adventureRun(13, true, 3),
         "screen modal-screen results win",
         "Perfect!",
         "Level 14 · Crystal Caves",
         3,
         "next Next level",
         {"retry Play again", "levels Levels", "menu Menu"}},
        {"lost",
         adventureRun(7, false, 0),
         "screen modal-screen results lose",
         "Out of room",
         "Level 8 · Sunny Fields",
         -1,
         "retry Try again",
         {"levels Levels", "menu Menu"}},
        {"last level won",
         adventureRun(59, true, 3),
         "screen modal-screen results win",
         "Perfect!",
         "Level 60 · Starry Night",
         3,
         "retry Play again",
         {"levels Levels", "menu Menu"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made visible in each round, so the check after the drawing proves that showResults hides
        // it.
        doc.removeClass("hud", "hidden");
        ui.showResults(c.result);
        EXPECT_TRUE(doc.hasClass("hud", "hidden"));
        EXPECT_EQ(doc.classes("ui"), "modal pop");
        std::optional<FoundElement> screen = doc.findClass("ui", "results");
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->classes, c.screenClass);
        EXPECT_EQ(headingText(), c.title);
        EXPECT_EQ(textOfClass("sub"), c.sub);
        std::optional<FoundElement> stars = doc.findClass("ui", "big-stars");
        // A lost run has no star strip at all; -1 keeps that apart from a strip with no star lit.
        EXPECT_EQ(stars ? countLit(stars->inner) : -1, c.lit);
        if (!c.result.won) {
            // The level line and this advice share the class sub, so the advice is the second
            // match; textOfClass("sub") above reads the first.
            EXPECT_EQ(doc.findAllClass("ui", "sub")[1].text,
                      "No block fits. Try a new plan: clear lines with gems early.");
        }
        EXPECT_EQ(mainButton(), c.main);
        EXPECT_EQ(doc.findAction("ui", "next").has_value(),
                  std::string(c.main) == "next Next level");
        EXPECT_EQ(rowActions(), c.row);
        EXPECT_FALSE(doc.findClass("ui", "new-best"));
    }
    // Moves are printed as they are, 1234, while the score gets its comma.
    ui.showResults(cases[0].result);
    EXPECT_EQ(gridText(), "Moves 1234 Score 12,345");
}

TEST_F(ResultsTest, AdventureNamesAnOpenedTheme) {
    ui.showResults(adventureRun(6, true, 3, 0, 0, "Mint <&>"));
    std::optional<FoundElement> note = doc.findClass("ui", "sub new-best");
    ASSERT_TRUE(note);
    // The theme name comes in as plain text and is escaped on the way into the markup.
    EXPECT_EQ(note->inner, "New theme open: Mint &lt;&amp;&gt;");
    // It comes after the score grid and before the main button.
    const std::string html = doc.html("ui");
    EXPECT_LT(html.find("res-grid"), html.find("new-best"));
    EXPECT_LT(html.find("new-best"), html.find("btn big primary"));
}

TEST_F(ResultsTest, ClassicAndDailyScreens) {
    // The win class and the title depend on the result's best flag alone, not on comparing scores.
    // Lines are printed without a comma, scores and bests with one.
    const struct {
        const char* name;
        RunResult result;
        const char* screenClass;
        const char* title;
        const char* sub;
        const char* grid;
    } cases[] = {
        {"classic new best", scoredRun(Mode::Classic, 12345, true, 1234),
         "screen modal-screen results win", "New best!", "Classic", "Lines 1234 Best 20,000"},
        {"classic", scoredRun(Mode::Classic, 800, false, 3), "screen modal-screen results",
         "No more room", "Classic", "Lines 3 Best 20,000"},
        {"daily", scoredRun(Mode::Daily, 850, false, 9), "screen modal-screen results",
         "No more room", "Daily challenge · 5 day streak", "Lines 9 Best today 1,850"},
        {"daily new best", scoredRun(Mode::Daily, 1850, true, 9), "screen modal-screen results win",
         "New best!", "Daily challenge · 5 day streak", "Lines 9 Best today 1,850"},
    };
    // Best and streak come from the save, not from the result: the classic rows show 20,000 for
    // scores of 12,345 and 800. The save must therefore be up to date before showResults is
    // called.
    save.best = 20000;
    save.daily.streak = 5;
    save.daily.best = 1850;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.showResults(c.result);
        EXPECT_EQ(doc.classes("ui"), "modal pop");
        EXPECT_EQ(doc.findClass("ui", "results")->classes, c.screenClass);
        EXPECT_EQ(headingText(), c.title);
        EXPECT_EQ(textOfClass("sub"), c.sub);
        EXPECT_EQ(textOfClass("big-score"), doc.formatNumber(c.result.score));
        EXPECT_EQ(gridText(), c.grid);
        EXPECT_EQ(mainButton(), "retry Play again");
        EXPECT_EQ(rowActions(), (std::vector<std::string>{"menu Menu"}));
    }
}

TEST_F(ResultsTest, EveryResultsScreenEndsWithItsButtonRow) {
    // One result of each kind: Classic, Daily, a won level and a lost one.
    for (const RunResult& r : {scoredRun(Mode::Classic, 0, false), scoredRun(Mode::Daily, 5, true),
                               adventureRun(0, true, 1), adventureRun(0, false, 0)}) {
        ui.showResults(r);
        const std::string html = doc.html("ui");
        // The row holds buttons and no div of its own, so the first closing div after this point
        // is the row's. A nested div would break this check.
        const std::size_t row = html.rfind("<div class=\"row\">");
        ASSERT_NE(row, std::string::npos);
        // After the row's own closing tag only the screen's closing tag follows.
        const std::size_t rowEnd = html.find("</div>", row);
        EXPECT_EQ(html.substr(rowEnd), "</div></div>");
    }
}

TEST_F(ResultsTest, ResultButtonsReachTheController) {
    giveStars(save, 0, 30);
    ui.showResults(adventureRun(30, true, 2));
    ASSERT_TRUE(doc.press("ui", "next"));
    EXPECT_EQ(log, (Log{"unlock", "play ui", "next (closed)"}));
    // Set by hand, as no level screen has been drawn in this test. The Levels button must come
    // back to this chapter, which is also the one level 30 belongs to: 30 / 12 = 2.
    ui.chapter = 2;
    ui.showResults(adventureRun(30, true, 2));
    ASSERT_TRUE(doc.press("ui", "levels"));
    EXPECT_EQ(ui.chapter, 2);
    EXPECT_TRUE(doc.findClass("ui", "lv-grid"));
}

// ---- how to play ----

TEST_F(ScreenUiTest, HowToPlayHasFiveCards) {
    ui.showHow();
    EXPECT_EQ(doc.classes("ui"), "");
    const std::vector<FoundElement> cards = doc.findAllClass("ui", "card");
    ASSERT_EQ(cards.size(), 5u);
    // Compared as markup to cover the bold tag; the fourth card below is compared as plain text.
    EXPECT_EQ(cards[0].inner,
              "<p><b>Drag</b> a block from the bottom onto the board. Blocks cannot be "
              "turned.</p>");
    EXPECT_EQ(cards[3].text,
              "Adventure: collect every gem by clearing the line it sits in. Daily challenge: "
              "the same blocks for everyone today.");
    // The menu button is the one action on this page.
    EXPECT_EQ(actionList(), (std::vector<std::string>{"menu"}));
}

}  // namespace
}  // namespace gridlark
