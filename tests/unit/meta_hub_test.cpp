// The meta hub over the platform fakes: menu bar, panels and their actions,
// toasts, the season download, painting and the results-screen extras.

#include "meta/meta_hub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/build_info.hpp"
#include "platform/fake/fake_canvas.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_document.hpp"
#include "platform/fake/fake_env.hpp"
#include "platform/fake/fake_host_bridge.hpp"
#include "platform/fake/fake_http.hpp"
#include "platform/fake/fake_storage.hpp"

namespace gridlark {
namespace {

// Milliseconds from midnight to noon. The tests set the clock to midday, so a day key does not sit
// on the edge between two dates.
constexpr double kNoon = 12 * 3600e3;
// The storage key of the hub's saved state for this game. The season file lives under a separate
// key without the game's name, "orlune.seasons", so a test can damage or replace one without
// touching the other.
constexpr char kStoreKey[] = "orlune.om.gridlark";

// Turns a calendar date into the millisecond time the fake clock takes, at noon UTC of that day.
double noonOf(int y, int m, int d) { return FakeClock::utcMs(y, m, d) + kNoon; }

// False for anything that is not an array, so a store whose "inv" is missing or of another type
// reads as "not owned" and does not end the test with a JSON exception.
bool holds(const Json& list, std::string_view id) {
    return list.is_array() && std::find(list.begin(), list.end(), Json(std::string(id))) != list.end();
}

// A season file with one all-year base season, newer than the built-in one.
std::string oneSeasonFile(std::string_view updated, std::string_view name = "Forever",
                          std::string_view id = "forever") {
    // The defaults make a file the hub accepts, so a test changes just the value it is about. The
    // tagline holds angle brackets on purpose, for the escaping test. The same arguments give the
    // same text, which lets the download test compare the stored string exactly.
    Json doc = {{"v", 1},
                {"updated", std::string(updated)},
                {"seasons",
                 Json::array({{{"id", std::string(id)},
                               {"name", std::string(name)},
                               {"kind", "base"},
                               {"from", "01-01"},
                               {"to", "12-31"},
                               {"motif", "star"},
                               {"particles", "stars"},
                               {"tagline", "All <year> long"},
                               {"palette",
                                {{"base", "#112233"},
                                 {"deep", "#000000"},
                                 {"light", "#ffffff"},
                                 {"accent", "#445566"},
                                 {"glow", "#778899"}}}}})}};
    return doc.dump();
}

// Runs a real MetaHub over fakes that the tests can steer and inspect. A test seeds storage, sets
// the clock, query or network answers, then calls start(), because the hub reads these while it
// starts. It then acts through click() or onClick() and checks three outputs: the saved store, the
// fake document's markup, and the vectors and counters filled by the host callbacks.
class MetaHubTest : public ::testing::Test {
protected:
    FakeStorage storage;
    // December 20, 2026 lies in the built-in winter season, so tests that leave the clock alone
    // work with "winter-2026". It must be declared before the timers, which are built from it.
    FakeClock clock{noonOf(2026, 12, 20)};
    FakeTimers timers{clock};
    FakeDocument doc;
    FakeGraphics graphics;
    FakeEnv env;
    FakeRandom random;
    FakeHttp http;
    FakeHostBridge bridge;
    FakeClipboard clipboard;
    // What the game was told to show, in call order, so a test can check both the last look and
    // that no extra call was made.
    std::vector<std::string> applied;  // "slot:id" or "slot:none"
    int opens = 0, closes = 0, handles = 0;
    std::vector<std::string> versions, updates;
    // Declared last, so it is destroyed first, while the fakes it was handed still exist.
    std::unique_ptr<MetaHub> hub;

    // Tests start as the web edition, without a host bridge. Those about the desktop opener or the
    // updater switch it on before start().
    MetaHubTest() { bridge.isPresent = false; }

    // The game side of the contract. It declares two slots, "board" and "blocks", and none for
    // effects, which is why effect looks must never show up in "applied". A null look means the
    // slot goes back to the game's own art, recorded as "none".
    GameHost host() {
        GameHost h;
        h.game = "gridlark";
        h.title = "gridlark";
        h.version = "0.2.4";
        h.slots = {{"board", "Boards", "board"}, {"blocks", "Block colors", "block set"}};
        h.apply = [this](std::string_view slot, const Item* look) {
            applied.push_back(std::string(slot) + ":" + (look ? look->id : "none"));
        };
        h.onClose = [this] { ++closes; };
        h.onOpen = [this] { ++opens; };
        return h;
    }
    // Can be called again in the same test. The new hub is constructed first, then the assignment
    // destroys the old one, and init runs after that. Loops reset the fakes by assigning to them
    // in place, so the addresses given to a hub stay the same.
    MetaHub& start() {
        hub = std::make_unique<MetaHub>(MetaPlatform{
            storage, clock, timers, doc, graphics, env, random, &http, &bridge, &clipboard,
            [this](const std::string& v) { versions.push_back(v); },
            [this](const std::string& v) { updates.push_back(v); }, [this] { ++handles; }});
        hub->init(host());
        return *hub;
    }
    // Call it before start(). The seed replaces the whole saved document, and fields left out of
    // it are for the hub to fill in.
    void seedStore(const Json& doc) { storage.put(kStoreKey, doc.dump()); }
    // Parses the saved text afresh on each call, so checks see what was written to storage and not
    // the hub's memory. With nothing saved it gives a JSON null.
    Json store() const { return Json::parse(storage.peek(kStoreKey).value_or("null")); }
    // Gives -1 when the store has no "gems" field, so a missing balance cannot pass for a balance
    // of 0.
    std::int64_t gems() const { return store().value("gems", std::int64_t{-1}); }
    // Goes through the document, so it also proves that the markup offers the action with exactly
    // this argument. Tests call onClick() directly for actions that no button offers.
    bool click(std::string_view act, std::string_view arg = {}) {
        return doc.click("data-om", act, arg);
    }
    std::string panel() const { return doc.html("om"); }
    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const FoundElement& e : doc.findAllClass("om-toasts", "om-toast"))
            out.push_back(e.text);
        return out;
    }
    // Finds a shop card by the art its canvas asks for. The closing quote is part of the search:
    // without it, a look for "aurora-board" would also match a longer id that starts the same way.
    std::optional<FoundElement> card(std::string_view id) const {
        const std::string paint = "item:" + std::string(id);
        for (const FoundElement& e : doc.findAllClass("om", "om-item"))
            if (e.inner.find("\"" + paint + "\"") != std::string::npos) return e;
        return std::nullopt;
    }
};

// ---- menu bar, gift and track ----

TEST_F(MetaHubTest, MenuBarBadgeGlowAndReadyCountFollowTheGiftAndTheTrack) {
    // With 25 points, three track rewards are claimable: the free ones of tiers 0 and 1 and the
    // premium one of tier 1. The badge counts these three, while readyCount() adds the waiting
    // gift and gives 4.
    seedStore({{"v", 1}, {"seasons", {{"winter-2026", {{"pts", 25}}}}}});
    MetaHub& h = start();
    const std::string bar = h.menuHtml();
    EXPECT_NE(bar.find("<span class=\"om-badge\">3</span>"), std::string::npos);
    EXPECT_NE(bar.find("om-btn om-glow"), std::string::npos);
    EXPECT_NE(bar.find("om-dot"), std::string::npos);
    // The 71 days are 12 in December counting the 20th, 31 in January and 28 in February.
    EXPECT_NE(bar.find("<b>Winter</b><small>Snow is falling on orlune \u00b7 71 days left"),
              std::string::npos);
    EXPECT_EQ(h.readyCount(), 4);

    h.open("daily");
    ASSERT_TRUE(click("take-daily"));
    EXPECT_EQ(gems(), 10);
    // The gift's 5 points take the track from 25 to 30, which reaches no further tier. So the
    // ready count drops by exactly one, for the gift, and the three track rewards stay.
    EXPECT_EQ(store()["seasons"]["winter-2026"]["pts"], 30);  // +5 for the gift
    EXPECT_EQ(h.readyCount(), 3);
    EXPECT_EQ(h.menuHtml().find("om-glow"), std::string::npos);
    EXPECT_NE(panel().find("Claimed today. Come back tomorrow!"), std::string::npos);
    EXPECT_EQ(toasts(), std::vector<std::string>{"+10 gems"});
}

// This hub is built directly, without init() and without the optional HTTP, bridge, clipboard and
// callbacks. Its methods must tolerate that state: they give empty results and leave the document
// untouched.
TEST_F(MetaHubTest, BeforeInitThereIsNoBarAndNothingIsReady) {
    MetaHub h(MetaPlatform{storage, clock, timers, doc, graphics, env, random});
    EXPECT_EQ(h.menuHtml(), "");
    EXPECT_EQ(h.readyCount(), 0);
    h.points(10);
    h.open("shop");
    EXPECT_EQ(doc.html("om"), "");
}

TEST_F(MetaHubTest, ClaimAllShowsOnlyWithTwoOrMoreClaimableRewards) {
    struct Case {
        int pts;
        std::size_t claimButtons;
        bool claimAll;
    };
    // The pairs sit on both sides of the limit of two. 10 points make one reward claimable and 25
    // make three. Fresh storage and a fresh document in each pass keep claims and markup of the
    // pass before out of the counts.
    for (const Case& c : {Case{0, 0, false}, Case{10, 1, false}, Case{25, 3, true}}) {
        SCOPED_TRACE(c.pts);
        storage = FakeStorage();
        doc = FakeDocument();
        seedStore({{"v", 1}, {"seasons", {{"winter-2026", {{"pts", c.pts}}}}}});
        start().open("season");
        // Guards the case with 0 points: a panel that was never drawn would also have no claim
        // buttons and would pass the count below.
        EXPECT_EQ(doc.actions("om", "data-om").size() > 0, true);
        std::size_t claims = 0;
        // Compares the whole action name, so the "claim-all" button is not counted as a single
        // claim.
        for (const FoundElement& e : doc.actions("om", "data-om"))
            if (e.attr("data-om") == "claim") ++claims;
        EXPECT_EQ(claims, c.claimButtons);
        EXPECT_EQ(panel().find("Claim all rewards") != std::string::npos, c.claimAll);
    }
}

TEST_F(MetaHubTest, ClaimAllClaimsEverythingWithOneToast) {
    seedStore({{"v", 1}, {"seasons", {{"winter-2026", {{"pts", 25}}}}}});
    MetaHub& h = start();
    h.open("season");
    ASSERT_TRUE(click("claim-all"));
    EXPECT_EQ(toasts(), std::vector<std::string>{"All rewards claimed!"});
    EXPECT_EQ(gems(), 40);  // 20 gems, 200 coins as 20 gems; the deluxe board was owned
    // The free and premium rows keep separate lists of claimed tier indexes, counted from 0. Tier
    // 0 is missing from the premium list because it had nothing to claim there.
    EXPECT_EQ(store()["seasons"]["winter-2026"]["free"], Json::array({0, 1}));
    EXPECT_EQ(store()["seasons"]["winter-2026"]["prem"], Json::array({1}));
    EXPECT_EQ(h.readyCount(), 1);  // the gift
    EXPECT_EQ(panel().find("Claim all rewards"), std::string::npos);
}

TEST_F(MetaHubTest, OneClaimGivesItsRewardAndRebuildsTheTrack) {
    seedStore({{"v", 1}, {"seasons", {{"winter-2026", {{"pts", 45}}}}}});
    start().open("season");
    // The argument is the tier index, counted from 0, and the row, here "f" for the free one. 45
    // points reach tier 2 but not tier 3, which the refused claim below relies on.
    ASSERT_TRUE(click("claim", "2:f"));
    EXPECT_EQ(toasts(), std::vector<std::string>{"New: Winter board"});
    EXPECT_TRUE(holds(store()["inv"], "winter-board"));
    // A claim that is not allowed (tier not reached, bad argument) changes nothing.
    const std::string before = storage.peek(kStoreKey).value_or("");
    // Called on the hub directly, since the panel has no buttons for these. They cover an
    // unreached tier, an index that is no number and an argument without a row. Comparing the
    // whole saved text catches a change to any field.
    hub->onClick("claim", "3:f");
    hub->onClick("claim", "x:f");
    hub->onClick("claim", "2");
    EXPECT_EQ(storage.peek(kStoreKey).value_or(""), before);
    EXPECT_EQ(hub->tab(), "season");
}

TEST_F(MetaHubTest, PointsToastOnlyWhenMoreRewardsBecomeClaimable) {
    // New Year: an 8-day event, thresholds 3, 6, 11, ...
    clock.set(noonOf(2026, 12, 31));
    // December 31 also lies within winter's dates, but the event wins, so the points go to
    // "newyear-2026". Starting at 8 with tiers 0 and 1 of the free row claimed, 4 more points give
    // 12, which passes the threshold of 11 and brings the toast.
    seedStore({{"v", 1}, {"seasons", {{"newyear-2026", {{"pts", 8}, {"free", {0, 1}}}}}}});
    MetaHub& h = start();
    h.points(4);
    EXPECT_EQ(toasts(),
              std::vector<std::string>{"New Year reward ready! Open the season to claim it."});
    // 12 becomes 16 without reaching a new threshold, so there is no second toast, although a
    // reward is still waiting. Zero and negative amounts are ignored: the total ends at 8 + 4 + 4
    // = 16 and not at 13.
    h.points(4);
    h.points(0);
    h.points(-3);
    EXPECT_EQ(toasts().size(), 1u);
    EXPECT_EQ(store()["seasons"]["newyear-2026"]["pts"], 16);
}

TEST_F(MetaHubTest, PointsWithoutASeasonChangeNothing) {
    // The built-in calendar has no season on this leap day.
    clock.set(noonOf(2032, 2, 29));
    start();
    // Taken after start(), because starting already writes the store, for example the looks owned
    // from the beginning. A copy taken earlier would differ for that reason alone.
    const std::string before = storage.peek(kStoreKey).value_or("");
    hub->points(12);
    EXPECT_EQ(storage.peek(kStoreKey).value_or(""), before);
    EXPECT_EQ(hub->menuHtml().find("om-season"), std::string::npos);
    hub->open("season");
    EXPECT_NE(panel().find("No season is running right now."), std::string::npos);
}

// ---- shop ----

TEST_F(MetaHubTest, BuyingWithExactlyThePriceEquipsAtOnce) {
    seedStore({{"v", 1}, {"gems", 300}});
    start().open("shop");
    ASSERT_TRUE(click("buy", "aurora-board"));
    EXPECT_EQ(gems(), 0);
    // The price leaves the balance and is also booked as a negative amount in "pend", so both
    // fields have to change together.
    EXPECT_EQ(store()["pend"], -300);
    EXPECT_TRUE(holds(store()["inv"], "aurora-board"));
    EXPECT_EQ(store()["eq"]["board"], "aurora-board");
    // Exactly one call: buying equips the look and tells the game once, without a separate "equip"
    // step. On the card, "own" marks a look the player has and "on" the one in use.
    EXPECT_EQ(applied, std::vector<std::string>{"board:aurora-board"});
    EXPECT_EQ(toasts(), std::vector<std::string>{"Aurora board is yours!"});
    const auto c = card("aurora-board");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->hasClass("om-item own on"));
    EXPECT_NE(c->text.find("Using"), std::string::npos);

    // One gem short: nothing changes but the toast.
    ASSERT_TRUE(click("buy", "candy-board"));
    EXPECT_EQ(gems(), 0);
    EXPECT_FALSE(holds(store()["inv"], "candy-board"));
    EXPECT_EQ(toasts().back(), "Not enough gems yet. Claim your daily gift and season rewards.");
}

TEST_F(MetaHubTest, BuyingAnOwnedLookNeverChargesAgain) {
    seedStore({{"v", 1}, {"gems", 500}, {"inv", {"aurora-board"}}});
    // Sent directly because an owned card offers no buy button. The 500 gems would cover the price
    // of 300, so the unchanged balance shows that ownership stops the charge, not a lack of gems.
    // The look is still equipped.
    start().onClick("buy", "aurora-board");
    EXPECT_EQ(gems(), 500);
    EXPECT_EQ(store()["eq"]["board"], "aurora-board");
}

TEST_F(MetaHubTest, UsingOnAnEquippedLookStopsUsingIt) {
    // An equipped effect is stored twice: as the look in "eq" and as the mode in the top-level
    // "fx". Unequipping has to reset both, the mode going back to "auto", or the two would
    // disagree.
    seedStore({{"v", 1},
               {"inv", {"aurora-blocks", "fx-winter"}},
               {"eq", {{"blocks", "aurora-blocks"}, {"fx", "fx-winter"}}},
               {"fx", "fx-winter"}});
    MetaHub& h = start();
    EXPECT_EQ(applied, std::vector<std::string>{"blocks:aurora-blocks"});  // at start
    h.open("shop");
    ASSERT_TRUE(click("unequip", "blocks"));
    EXPECT_EQ(applied.back(), "blocks:none");
    EXPECT_FALSE(store()["eq"].contains("blocks"));
    EXPECT_TRUE(card("aurora-blocks")->hasClass("own"));
    EXPECT_FALSE(card("aurora-blocks")->hasClass("on"));

    // The "tab" action draws the shop on that tab, so the following click finds the effect's
    // button. Other tests use it even with no panel open.
    h.onClick("tab", "fx");
    ASSERT_TRUE(click("unequip", "fx"));
    EXPECT_EQ(store()["fx"], "auto");
    EXPECT_FALSE(store()["eq"].contains("fx"));
    // One call came from the start and one from unequipping the blocks. The effect caused none.
    EXPECT_EQ(applied.size(), 2u);  // effects never go to the game
}

TEST_F(MetaHubTest, OffKeepsTheEffectLooksCardUsing) {
    seedStore({{"v", 1}, {"inv", {"fx-winter"}}});
    MetaHub& h = start();
    h.onClick("tab", "fx");
    ASSERT_TRUE(click("equip", "fx-winter"));
    EXPECT_EQ(store()["fx"], "fx-winter");
    // "off" changes the mode but leaves the look in "eq". That way the hub still knows which
    // effect the player chose, and its card stays marked as in use while effects are switched off.
    ASSERT_TRUE(click("fx", "off"));
    EXPECT_EQ(store()["fx"], "off");
    EXPECT_EQ(store()["eq"]["fx"], "fx-winter");
    const auto c = card("fx-winter");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->hasClass("om-item own on"));
    EXPECT_NE(c->text.find("Using"), std::string::npos);
    EXPECT_EQ(h.shopTab(), "fx");
}

TEST_F(MetaHubTest, ShopCardsShowTheRightControl) {
    seedStore({{"v", 1}, {"inv", {"spring-board"}}});
    MetaHub& h = start();
    h.open("shop");
    struct Case {
        const char* tab;
        const char* id;
        const char* control;  // the card's last text
    };
    // One case for each way a card can end: a price for a look that can be bought, "Use" for an
    // owned one, and "Season reward" for one that comes from the track and is not for sale. The
    // supporter board and the gold winter effect show "Use" without being seeded, because they are
    // owned from the start.
    for (const Case& c : {Case{"looks", "aurora-board", "300"},
                          Case{"looks", "supporter-board", "Use"},
                          Case{"looks", "spring-board", "Use"},
                          Case{"season", "winter-board", "Season reward"},
                          Case{"season", "summer-board-night", "350"},
                          Case{"fx", "fx-winter", "Season reward"},
                          Case{"fx", "fx-winter-gold", "Use"}}) {
        SCOPED_TRACE(c.id);
        h.onClick("tab", c.tab);
        const auto found = card(c.id);
        ASSERT_TRUE(found);
        const std::string text = found->text;
        // Compares the end of the card's text, since the look's name and other words come before
        // the control.
        EXPECT_EQ(text.substr(text.size() - std::string(c.control).size()), c.control);
    }
    // Other seasons' deluxe looks and effects stay out of the seasons tab.
    h.onClick("tab", "season");
    EXPECT_FALSE(card("summer-board-deluxe"));
    EXPECT_FALSE(card("fx-summer"));
    h.onClick("tab", "fx");
    EXPECT_FALSE(card("fx-summer-gold"));
    EXPECT_TRUE(card("fx-summer"));
    h.onClick("tab", "key");
    EXPECT_NE(panel().find("data-om=\"makekey\""), std::string::npos);
    EXPECT_TRUE(doc.findClass("om", "om-tab on")->text == "My key");
}

TEST_F(MetaHubTest, ActionsOnMissingLooksChangeNothingButRebuild) {
    seedStore({{"v", 1}, {"gems", 1000}});
    MetaHub& h = start();
    h.open("shop");
    const std::string before = storage.peek(kStoreKey).value_or("");
    // The store has 1000 gems, so a failed purchase is due to the missing look and not to its
    // price. "candy-board" does exist but is not owned, which tests the ownership check of
    // "equip". The rest name a slot, effect mode, tab or game that does not exist, or pass an
    // empty argument.
    for (const auto& [act, arg] : std::vector<std::pair<std::string, std::string>>{
             {"buy", "gone-board"}, {"equip", "gone-board"}, {"equip", "candy-board"},
             {"unequip", "nowhere"}, {"fx", "sideways"}, {"tab", "nope"}, {"game", "unknown"},
             {"copykey", ""}, {"usekey", ""}}) {
        h.onClick(act, arg);
    }
    EXPECT_EQ(storage.peek(kStoreKey).value_or(""), before);
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(doc.navigations.empty());
    EXPECT_TRUE(doc.newTabs.empty());
    // The unknown tab name must not replace the current one, or the shop would be drawn with no
    // matching tab.
    EXPECT_EQ(h.shopTab(), "looks");
    EXPECT_TRUE(toasts().empty());
}

// ---- panels, toasts, notice ----

TEST_F(MetaHubTest, BackdropAndCloseButtonCallOnCloseEveryTime) {
    MetaHub& h = start();
    h.open("season");
    h.open("shop");  // from one panel to another: no second onOpen
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(doc.classes("om"), "om-open");
    // Hits the container itself and not a child of it, which is how a click on the backdrop
    // arrives. It must run the same closing path as the close button: onClose is called, the panel
    // is emptied and the class goes back to hidden.
    doc.clickSelf("om");
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(doc.classes("om"), "om-hidden");
    EXPECT_EQ(panel(), "");
    h.open("daily");
    EXPECT_EQ(opens, 2);
    ASSERT_TRUE(click("close"));
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(doc.classes("om"), "om-hidden");
}

TEST_F(MetaHubTest, EveryPanelHasItsHead) {
    MetaHub& h = start();
    // The three panels share one head, so a change to it is checked in each. tab() must name the
    // panel that is open.
    for (const char* p : {"daily", "season", "shop"}) {
        SCOPED_TRACE(p);
        h.open(p);
        const auto x = doc.findClass("om", "om-x");
        ASSERT_TRUE(x);
        EXPECT_EQ(x->label, "Close");
        EXPECT_TRUE(doc.findClass("om", "om-head"));
        EXPECT_TRUE(doc.findClass("om", "om-gems"));
        EXPECT_EQ(h.tab(), p);
    }
}

TEST_F(MetaHubTest, AThirdToastRemovesTheOldestAndAllAreGoneAfter3100ms) {
    // At most two toasts show at once. "one" appears at 0 ms and the other two at 100 ms, so
    // "three" pushes "one" out. A toast gets the class "out" after 2600 ms and is removed after
    // 3100 ms: for the remaining two that is at 2700 ms and 3200 ms.
    MetaHub& h = start();
    h.toast("one");
    timers.advance(100);
    h.toast("two & <three>");
    h.toast("three");
    // The fake document's text keeps entities as written, so this comparison also proves that the
    // message was escaped.
    EXPECT_EQ(toasts(), (std::vector<std::string>{"two &amp; &lt;three&gt;", "three"}));
    timers.advance(2500);  // the first would fade now, but it is gone already
    EXPECT_EQ(doc.findAllClass("om-toasts", "out").size(), 0u);
    timers.advance(100);
    EXPECT_EQ(doc.findAllClass("om-toasts", "om-toast out").size(), 2u);
    timers.advance(500);
    EXPECT_TRUE(toasts().empty());
}

TEST_F(MetaHubTest, TheNoticeIsOneEscapedFullWindowElement) {
    MetaHub& h = start();
    // The first message holds markup and is then replaced by the second. A later notice must reuse
    // the element, not add another. The bold tag searched for below is the hub's own wrapper
    // around the message.
    h.notice("Updating gridlark to version 1<b>\u2026");
    h.notice("Updating gridlark to version 2\u2026");
    const auto notices = doc.findAllClass("body", "om-notice");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].id, "om-notice");
    EXPECT_NE(notices[0].inner.find("<b>Updating gridlark to version 2\u2026</b>"),
              std::string::npos);
    h.notice("v<3");
    EXPECT_NE(doc.html("body").find("v&lt;3"), std::string::npos);
    EXPECT_TRUE(doc.findClass("om-notice", "om-spin"));
}

TEST_F(MetaHubTest, AutoDailyOpensTheGiftOnlyWhenItWaitsAndNothingIsOpen) {
    struct Case {
        const char* name;
        bool taken;
        const char* openFirst;
        const char* query;
        std::string expectTab;
        bool shown;
    };
    // The gift opens by itself only in the first case. A gift already taken today or debug mode
    // keeps the window closed, and an open shop must stay in front. "2026-12-20" is the day the
    // fixture's clock shows.
    for (const Case& c : {Case{"waiting", false, nullptr, "", "daily", true},
                          Case{"taken today", true, nullptr, "", "", false},
                          Case{"shop open", false, "shop", "", "shop", true},
                          Case{"debug", false, nullptr, "debug", "", false}}) {
        SCOPED_TRACE(c.name);
        storage = FakeStorage();
        doc = FakeDocument();
        // Set in each pass, also to the empty string, so that the debug query of one case cannot
        // leak into another.
        env.queryText = c.query;
        Json seed = {{"v", 1}};
        if (c.taken) seed["daily"] = {{"last", "2026-12-20"}, {"step", 1}, {"total", 1}};
        seedStore(seed);
        MetaHub& h = start();
        if (c.openFirst) h.open(c.openFirst);
        h.autoDaily();
        EXPECT_EQ(doc.classes("om") == "om-open", c.shown);
        if (c.shown) {
            EXPECT_EQ(h.tab(), c.expectTab);
        }
    }
}

TEST_F(MetaHubTest, DailyPanelMarksTakenAndWaitingDays) {
    // The last gift was taken yesterday at step 2, so the run goes on: two days are done and the
    // third is waiting.
    seedStore({{"v", 1}, {"daily", {{"last", "2026-12-19"}, {"step", 2}, {"total", 2}}}});
    MetaHub& h = start();
    h.open("daily");
    std::vector<std::string> tiles;
    for (const FoundElement& e : doc.findAllClass("om", "om-day")) tiles.push_back(e.classes);
    EXPECT_EQ(tiles, (std::vector<std::string>{"om-day done", "om-day done", "om-day now",
                                               "om-day", "om-day", "om-day", "om-day"}));
    click("take-daily");
    tiles.clear();
    for (const FoundElement& e : doc.findAllClass("om", "om-day")) tiles.push_back(e.classes);
    // After taking the third gift, no tile is marked "now". The fourth day stays plain until the
    // date changes. The tiles are read again because the claim rebuilds the panel.
    EXPECT_EQ(tiles, (std::vector<std::string>{"om-day done", "om-day done", "om-day done",
                                               "om-day", "om-day", "om-day", "om-day"}));
    EXPECT_EQ(gems(), 20);
}

// ---- season file ----

TEST_F(MetaHubTest, ASeasonNameHoldingMarkupShowsAsText) {
    // A season file can come from the network, so its texts must not reach the page as markup. The
    // bar, the season panel and the shop's season tab each build their own HTML from the name, so
    // each is checked.
    storage.put("orlune.seasons", oneSeasonFile("2027-01-01", "<img src=x onerror=alert(1)>"));
    MetaHub& h = start();
    const std::string bar = h.menuHtml();
    EXPECT_EQ(bar.find("<img"), std::string::npos);
    EXPECT_NE(bar.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(bar.find("All &lt;year&gt; long"), std::string::npos);
    h.open("season");
    EXPECT_EQ(panel().find("<img"), std::string::npos);
    h.onClick("tab", "season");
    EXPECT_EQ(panel().find("<img"), std::string::npos);
    // Shows that the stored file is really in use. Otherwise the missing tag would prove nothing,
    // as the built-in names hold none.
    EXPECT_EQ(doc.rootStyle("--om-base"), "#112233");
}

TEST_F(MetaHubTest, DamagedStoredDocumentsNeverStopTheHub) {
    struct Case {
        const char* name;
        const char* seasons;
        const char* store;
    };
    // The three kinds of damage are text that does not parse, JSON whose fields have the wrong
    // types, and an array nested very deeply. In each case the hub falls back to its built-in
    // seasons, and the panels and points must work without throwing.
    for (const Case& c : {Case{"not json", "{\"v\":1,", "[1,2"},
                          Case{"wrong types", R"({"v":1,"updated":5,"seasons":{}})",
                               R"({"v":1,"gems":"lots","inv":["aurora-board"],"eq":{"board":"aurora-board"},"daily":7,"seasons":[]})"},
                          Case{"deep", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
                               R"({"v":1,"seasons":{"winter-2026":{"pts":"x","free":"y"}}})"}}) {
        SCOPED_TRACE(c.name);
        storage = FakeStorage();
        doc = FakeDocument();
        applied.clear();
        storage.put("orlune.seasons", c.seasons);
        storage.put(kStoreKey, c.store);
        MetaHub& h = start();
        EXPECT_NE(h.menuHtml().find("Winter"), std::string::npos);  // the built-in file
        for (const char* p : {"daily", "season", "shop"}) h.open(p);
        h.points(3);
        // The unusable season file is left in storage as it was. Starting the hub does not delete
        // or overwrite it.
        EXPECT_EQ(storage.peek("orlune.seasons").value_or(""), c.seasons);  // kept as it was
    }
    // The wrongly typed store kept what it could read: the look and its use.
    storage = FakeStorage();
    doc = FakeDocument();
    // Cleared because the wrong-types case above equips the same board. Its entry would otherwise
    // be counted here.
    applied.clear();
    storage.put(kStoreKey,
                R"({"v":1,"gems":"lots","inv":["aurora-board"],"eq":{"board":"aurora-board"}})");
    start();
    EXPECT_EQ(applied, std::vector<std::string>{"board:aurora-board"});
    EXPECT_TRUE(holds(store()["inv"], "aurora-board"));
}

TEST_F(MetaHubTest, AnEquippedLookThatIsNotOwnedIsNotApplied) {
    seedStore({{"v", 1}, {"eq", {{"board", "candy-board"}, {"blocks", "aurora-board"}}},
               {"inv", {"aurora-board"}}});
    start();
    // An empty list also shows that the hub makes no call with "none" for slots that have nothing
    // valid to apply at start.
    EXPECT_TRUE(applied.empty());  // candy not owned; aurora-board is no block set
}

struct Download {
    const char* name;
    HttpResponse answer;
    bool failWrite;
    // True when the answer must replace the stored file, both on screen and in storage. The two
    // always go together.
    bool taken;
};

TEST_F(MetaHubTest, TheSeasonDownloadTakesOnlyAStrictlyNewerValidFile) {
    const std::string url = std::string(kServerUrl) + "/seasons.json";
    const std::string stored = oneSeasonFile("2027-01-01", "Stored", "stored");
    // The stored file is dated 2027-01-01, so one day later is taken, while the same date and one
    // day earlier are not. The remaining cases carry a newer date or no file at all, so something
    // other than the date must turn them down: bad content, the status 404, a failed request or a
    // failed write.
    for (const Download& d : {
             Download{"newer", FakeHttp::ok(oneSeasonFile("2027-01-02")), false, true},
             Download{"equal", FakeHttp::ok(oneSeasonFile("2027-01-01")), false, false},
             Download{"older", FakeHttp::ok(oneSeasonFile("2026-12-31")), false, false},
             Download{"invalid", FakeHttp::ok(oneSeasonFile("2027-02-01", "Bad", "B")), false,
                      false},
             Download{"not json", FakeHttp::ok("<html>"), false, false},
             Download{"404", FakeHttp::ok(oneSeasonFile("2027-01-02"), 404), false, false},
             Download{"offline", FakeHttp::offline(), false, false},
             Download{"write fails", FakeHttp::ok(oneSeasonFile("2027-01-02")), true, false},
         }) {
        SCOPED_TRACE(d.name);
        storage = FakeStorage();
        doc = FakeDocument();
        http = FakeHttp();
        storage.put("orlune.seasons", stored);
        // The answer is held back until releaseAll(). This lets the test check that the hub works
        // with the stored file at once and does not wait for the network.
        http.replyTo(url, d.answer, /*deferred=*/true);
        MetaHub& h = start();
        ASSERT_EQ(http.requests.size(), 1u);
        EXPECT_EQ(http.requests[0].method, "GET");
        EXPECT_TRUE(http.requests[0].noStore);
        EXPECT_NE(h.menuHtml().find("Stored"), std::string::npos);
        // Writes fail only while the answer is handled, so the start itself can still save. A file
        // that cannot be stored is not used either, which keeps the screen and storage on the same
        // version.
        storage.failWrites(d.failWrite);
        http.releaseAll();
        storage.failWrites(false);
        EXPECT_EQ(h.menuHtml().find("Forever") != std::string::npos, d.taken);
        EXPECT_EQ(h.debug()["file"]["updated"], d.taken ? "2027-01-02" : "2027-01-01");
        EXPECT_EQ(storage.peek("orlune.seasons").value_or(""),
                  d.taken ? oneSeasonFile("2027-01-02") : stored);
    }
}

TEST_F(MetaHubTest, DebugModeSkipsTheDownloadAndTheUpdateCheckAndPublishesTheHandle) {
    // The bridge is present and the clock moves well past the 2500 ms after which the update check
    // normally runs. So the empty call list is due to debug mode alone.
    bridge.isPresent = true;
    env.queryText = "debug&season=ramadan";
    MetaHub& h = start();
    timers.advance(5000);
    EXPECT_TRUE(http.requests.empty());
    EXPECT_TRUE(bridge.calls.empty());
    EXPECT_EQ(handles, 1);
    EXPECT_TRUE(h.debugMode());
    EXPECT_EQ(versions, std::vector<std::string>{"0.2.4"});
    const Json d = h.debug();
    // The "season" query moves the hub's date into the named season: the clock says December 2026,
    // but the day key becomes 2027-02-08.
    EXPECT_EQ(d["season"]["key"], "ramadan-2027");
    EXPECT_EQ(d["dayKey"], "2027-02-08");
    EXPECT_EQ(d["platform"], "windows");
    EXPECT_EQ(d["updateStatus"], "");
    EXPECT_EQ(d["track"].size(), 10u);
    // The size of the built-in item list. Adding or removing a look changes this number, and
    // possibly the count of owned looks in the last test.
    EXPECT_EQ(d["items"].size(), 83u);
    EXPECT_EQ(d["store"]["v"], 1);
    for (const char* key : {"store", "season", "track", "items", "file", "platform",
                            "updateStatus", "dayKey"})
        EXPECT_TRUE(d.contains(key)) << key;

    EXPECT_TRUE(h.setNow("2027-10-25"));
    EXPECT_EQ(h.debug()["season"]["key"], "halloween-2027");
    EXPECT_EQ(doc.rootStyle("--om-base"), "#ff7a1a");
    // There is no month 13. A refused date must leave the earlier one in force, which the
    // unchanged Halloween season confirms.
    EXPECT_FALSE(h.setNow("2027-13-01"));
    EXPECT_EQ(h.debug()["season"]["key"], "halloween-2027");
    EXPECT_TRUE(h.setNow("2032-02-29"));
    EXPECT_TRUE(h.debug()["season"].is_null());
    EXPECT_EQ(doc.rootStyle("--om-base"), "#ff7a1a");  // kept without a season
}

TEST_F(MetaHubTest, TheUpdateCheckRuns2500msAfterInitAndReportsItsStatus) {
    bridge.isPresent = true;
    // A JSON null from the updater means there is no newer version, which the hub reports as
    // "current". The status reaches the host callback, updateStatus() and debug() alike.
    bridge.answer("plugin:updater|check", FakeHostBridge::ok("null"));
    MetaHub& h = start();
    timers.advance(2499);
    EXPECT_TRUE(bridge.callsOf("plugin:updater|check").empty());
    timers.advance(1);
    EXPECT_EQ(h.updateStatus(), "current");
    EXPECT_EQ(updates, std::vector<std::string>{"current"});
    EXPECT_EQ(h.debug()["updateStatus"], "current");
}

TEST_F(MetaHubTest, AnOfferedUpdateShowsTheHubsNotice) {
    bridge.isPresent = true;
    // An object with a version is an offer. The hub goes on to the install step without asking,
    // and the notice combines the game's title with the offered version.
    bridge.answer("plugin:updater|check", FakeHostBridge::ok(R"({"rid":1,"version":"0.3.0"})"));
    bridge.answer("plugin:updater|download_and_install", FakeHostBridge::ok("null"), true);
    start();
    timers.advance(2500);
    const auto notice = doc.findClass("body", "om-notice");
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->text.find("Updating gridlark to version 0.3.0\u2026"), std::string::npos);
}

// ---- painting ----

TEST_F(MetaHubTest, PaintDrawsEachCanvasOnceAtUpToTwiceItsSize) {
    // A ratio of 3 is capped at 2, so a card canvas of 96 by 96 gets 192 by 192 pixels. The style
    // keeps it at 96 px on the page, and the transform lets the drawing code go on using 96-unit
    // coordinates.
    env.ratio = 3;
    MetaHub& h = start();
    h.open("shop");
    const std::size_t painted = doc.surfaces.size();
    EXPECT_EQ(painted, doc.queryFound("canvas[data-om-paint]").size());
    EXPECT_GT(painted, 8u);
    // Painted canvases are marked with data-done. The mark is what makes a second pass skip them,
    // so new markup must not carry it.
    EXPECT_TRUE(doc.queryFound("canvas[data-om-paint]:not([data-done])").empty());
    const auto& first = doc.surfaces.front();
    EXPECT_EQ(first.surface->width(), 192);
    EXPECT_EQ(first.surface->height(), 192);
    EXPECT_NE(first.surface->lines().front().find("setTransform 2 0 0 2 0 0"), std::string::npos);
    const auto canvas = doc.queryFound("canvas[data-om-paint]").front();
    EXPECT_EQ(canvas.attr("style"), "width: 96px; height: 96px");

    // Unrelated changes and a second pass paint nothing again.
    doc.setText("score", "12");
    h.paint();
    EXPECT_EQ(doc.surfaces.size(), painted);
    // A fresh panel gets fresh canvases.
    h.onClick("tab", "fx");
    EXPECT_GT(doc.surfaces.size(), painted);
}

// A painted canvas leaving the document shrinks to nothing first, so its pixels do not wait
// for the page's garbage collector: drawing the shop again and again keeps no more pixels
// than one panel shows. Canvases outside the panel keep theirs.
TEST_F(MetaHubTest, PanelCanvasesGiveBackTheirPixelsWhenTheirMarkupGoes) {
    MetaHub& h = start();
    // The menu bar is placed outside the panel, so its canvases must keep their pixels through all
    // the steps below.
    doc.appendHtml("body", h.menuHtml());
    const std::size_t barArt = doc.queryFound("canvas[data-om-paint]").size();
    ASSERT_GT(barArt, 0u);
    // A surface counts as released when both its width and its height are 0. The argument chooses
    // which of the two groups to count.
    const auto count = [&](bool released) {
        return static_cast<std::size_t>(std::count_if(
            doc.surfaces.begin(), doc.surfaces.end(), [&](const auto& painted) {
                return (painted.surface->width() == 0 && painted.surface->height() == 0) ==
                       released;
            }));
    };
    // Covers the ways panel markup gets replaced: opening, changing tabs, closing, and going from
    // one panel straight to another. Repeating the round also covers opening again after a close.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"open the shop", [&] { h.open("shop"); }},
        {"Seasons tab", [&] { h.onClick("tab", "season"); }},
        {"Effects tab", [&] { h.onClick("tab", "fx"); }},
        {"My key tab", [&] { h.onClick("tab", "key"); }},
        {"Looks tab", [&] { h.onClick("tab", "looks"); }},
        {"close", [&] { h.close(); }},
        {"open the season panel", [&] { h.open("season"); }},
        {"switch to the shop", [&] { h.open("shop"); }},
        {"close again", [&] { h.close(); }},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& [name, step] : steps) {
            SCOPED_TRACE(std::string(name) + ", round " + std::to_string(round));
            step();
            // Every canvas painted is either still in the document or released.
            const std::size_t shown = doc.queryFound("canvas[data-om-paint][data-done]").size();
            EXPECT_EQ(count(false), count(true) + shown);
        }
    }
    EXPECT_GT(count(true), 20u);
    EXPECT_EQ(doc.queryFound("canvas[data-om-paint][data-done]").size(), barArt);
}

TEST_F(MetaHubTest, PaintSkipsUnknownArtAndFillsBars) {
    // A ratio of 0 must be treated as 1. Used as it is, it would give canvases without any pixels.
    env.ratio = 0;  // the display reports none
    seedStore({{"v", 1}, {"seasons", {{"winter-2026", {{"pts", 165}}}}}});
    MetaHub& h = start();
    doc.appendHtml("body",
                   "<canvas width=\"40\" height=\"40\" data-om-paint=\"item:nothing\"></canvas>"
                   "<canvas width=\"40\" height=\"40\" data-om-paint=\"motif:nowhere\"></canvas>");
    // No paint() call is needed here: the hub reacts to the new markup by itself. Canvases with
    // unknown art get no surface but are still marked as done, so later passes do not try them
    // again.
    EXPECT_TRUE(doc.surfaces.empty());
    EXPECT_TRUE(doc.queryFound("canvas[data-om-paint]:not([data-done])").empty());
    h.open("season");
    const auto fill = doc.queryFound("[data-om-fill]");
    ASSERT_EQ(fill.size(), 1u);
    EXPECT_EQ(fill[0].attr("style"), "width: 50%");  // 165 of 330
    EXPECT_EQ(fill[0].attr("data-done"), "1");
    EXPECT_EQ(doc.surfaces.front().surface->width(), 88);  // the emblem at ratio 1
}

TEST_F(MetaHubTest, APreviewOfTheGameReplacesTheCardArt) {
    GameHost withPreview = host();
    int previews = 0;
    // The game's preview is asked first and returns whether it drew the look. On false the hub
    // paints its own art. The size it gets is in page units, 96 by 96, not in device pixels.
    withPreview.preview = [&](std::string_view slot, const Item& look, Surface&, double w,
                              double h) {
        ++previews;
        EXPECT_EQ(slot, look.slot);
        EXPECT_EQ(w, 96);
        EXPECT_EQ(h, 96);
        return look.id == "aurora-board";
    };
    hub = std::make_unique<MetaHub>(MetaPlatform{storage, clock, timers, doc, graphics, env,
                                                 random, &http, &bridge, &clipboard});
    hub->init(withPreview);
    hub->open("shop");
    EXPECT_GT(previews, 0);
    for (const auto& painted : doc.surfaces) {
        const bool aurora = painted.attrs.at("data-om-paint") == "item:aurora-board";
        // The preview claims the aurora board but draws nothing, so its surface holds just the
        // transform set beforehand. A second call there would mean that the hub drew over the
        // game's picture.
        EXPECT_EQ(painted.surface->calls.size() == 1u, aurora);  // only the scale
    }
}

// ---- results screens ----

struct ResultsCase {
    const char* name;
    const char* markup;
    const char* challenge;
};

TEST_F(MetaHubTest, ResultsScreensGetTheChallengeBeforeTheirLastRowAndMoreGames) {
    // The heading is trimmed and loses its final mark before it goes into the sentence, and the
    // score is copied as shown, comma included. "Daily" in any letter case selects the daily
    // sentence, which ignores the heading. Without a score, the part that names it is dropped.
    for (const ResultsCase& c : {
             ResultsCase{"classic best",
                         "<div class=\"screen results win\"><h2> New best! </h2><div "
                         "class=\"big-score\">12,345</div><div class=\"row\"><button "
                         "data-act=\"menu\">Menu</button></div></div>",
                         "New best in gridlark: 12,345. Can you beat me?"},
             ResultsCase{"out of room",
                         "<div class=\"screen results lose\"><h2>Out of room.</h2></div>",
                         "Out of room in gridlark. Can you beat me?"},
             ResultsCase{"daily best",
                         "<div class=\"screen results win\"><h2>New best!</h2><p>Daily "
                         "challenge</p><div class=\"big-score\">2,150</div><div "
                         "class=\"row\"></div><div class=\"row\"><button>OK</button></div></div>",
                         "I finished today's gridlark daily challenge with 2,150. Can you beat "
                         "me?"},
             ResultsCase{"daily no room",
                         "<div class=\"screen results lose\"><h2>No more room</h2><small>DAILY"
                         "</small></div>",
                         "I finished today's gridlark daily challenge. Can you beat me?"},
         }) {
        SCOPED_TRACE(c.name);
        doc = FakeDocument();
        start();
        // Set after start(), because the hub extends a results screen when it sees the document
        // change.
        doc.setHtml("ui", c.markup);
        const auto share = doc.findClass("ui", "om-share");
        ASSERT_TRUE(share);
        EXPECT_EQ(share->attr("data-arg"), c.challenge);
        EXPECT_EQ(share->text, "Challenge a friend");
        const auto results = doc.findClass("ui", "results");
        EXPECT_EQ(results->attr("data-om-more"), "1");
        // The button stands right before the last row, the games at the end.
        const std::string html = doc.html("ui");
        // Two of the screens have no button row, so there is no position to compare. The daily
        // screen with two rows shows that the last one counts, not the first.
        const std::size_t lastRow = html.rfind("<div class=\"row\">");
        const std::size_t at = html.find("om-share");
        if (lastRow != std::string::npos) {
            EXPECT_LT(at, lastRow);
        }
        EXPECT_GT(html.find("class=\"om-more\""), html.find("om-share"));
        EXPECT_EQ(doc.queryFound(".om-more-g").size(), 4u);
    }
}

TEST_F(MetaHubTest, AResultsScreenIsExtendedOnce) {
    start();
    doc.setHtml("ui", "<div class=\"results\"><h2>Level complete!</h2><div class=\"row\"></div></div>");
    // Three triggers for another pass: a text change, new markup elsewhere and a direct paint().
    // The mark on the results element keeps the extras from being added again.
    doc.setText("score", "10");
    doc.appendHtml("body", "<div class=\"toast\">hi</div>");
    hub->paint();
    EXPECT_EQ(doc.queryFound(".om-share").size(), 1u);
    EXPECT_EQ(doc.queryFound(".om-more").size(), 1u);
    // A screen that already holds both keeps them single.
    doc.setHtml("ui", "<div class=\"results\"><h2>x</h2><button class=\"om-share\"></button>"
                      "<div class=\"om-more\"></div></div>");
    EXPECT_EQ(doc.queryFound(".om-share").size(), 1u);
    EXPECT_EQ(doc.queryFound(".om-more").size(), 1u);
}

TEST_F(MetaHubTest, MoreGamesRotateByDateWithoutTheGameItself) {
    struct Case {
        int y, m, d;
        std::vector<std::string> ids;
    };
    // Seven other games: the day's number mod 7 picks the first, then every third.
    for (const Case& c : {Case{2026, 12, 20, {"hexbloom", "pipepop", "orbitty", "wordwell"}},
                          Case{2026, 12, 21, {"starhop", "mazelet", "hexbloom", "pipepop"}}}) {
        clock.set(noonOf(c.y, c.m, c.d));
        doc = FakeDocument();
        start();
        doc.setHtml("ui", hub->moreGamesHtml());
        std::vector<std::string> ids;
        for (const FoundElement& e : doc.queryFound(".om-more-g")) ids.push_back(e.arg);
        EXPECT_EQ(ids, c.ids);
        for (const FoundElement& e : doc.queryFound(".om-more-g")) {
            EXPECT_TRUE(e.hasClass("om-g-" + e.arg));
            EXPECT_EQ(e.attr("style").value_or("").rfind("--g: #", 0), 0u);
        }
    }
    EXPECT_EQ(doc.findClass("ui", "om-more")->text.substr(0, 17), "More orlune games");
    // More than there are: each once.
    doc.setHtml("ui", hub->moreGamesHtml(20));
    EXPECT_EQ(doc.queryFound(".om-more-g").size(), 7u);
}

// ---- share and links ----

TEST_F(MetaHubTest, ShareCopiesOpensTheMessagingLinkAndToasts) {
    bridge.isPresent = true;
    bridge.answer("plugin:opener|open_url", FakeHostBridge::ok("null"));
    start();
    doc.setHtml("ui", "<div class=\"results\"><h2>New best!</h2><div "
                      "class=\"big-score\">7</div></div>");
    const std::string text = "New best in gridlark: 7. Can you beat me?";
    // The button's argument is the challenge text the hub built from this screen, so the click
    // works only if that text matches exactly.
    ASSERT_TRUE(click("share", text));
    const std::string message = text + " " + std::string(kServerUrl) + "/gridlark/";
    EXPECT_EQ(clipboard.text, message);
    const auto calls = bridge.callsOf("plugin:opener|open_url");
    ASSERT_EQ(calls.size(), 1u);
    const Json args = Json::parse(calls[0].args);
    const std::string url = args["url"];
    // The text must be percent-encoded as a query value: a space becomes %20, the colon %3A and
    // the slashes of the game's link %2F. Otherwise parts of the message could be read as parts of
    // the address.
    EXPECT_EQ(url.rfind(std::string(kShareUrl) + "?text=New%20best%20in%20gridlark%3A%207.%20Can",
                        0),
              0u);
    EXPECT_NE(url.find("%2Fgridlark%2F"), std::string::npos);
    EXPECT_EQ(toasts(), std::vector<std::string>{"Link copied too, so you can paste it anywhere."});
    EXPECT_TRUE(doc.navigations.empty());
}

TEST_F(MetaHubTest, LinksFallBackToNavigationOnDesktopANewTabOnTheWebAndSharingSurvivesARefusedClipboard) {
    // The clipboard and the opener both fail. Sharing must still get the player to the messaging
    // link and show one toast.
    clipboard.refuse = true;
    bridge.isPresent = true;
    bridge.answer("plugin:opener|open_url", FakeHostBridge::fail("no opener"));
    MetaHub& h = start();
    h.share("hi");
    ASSERT_EQ(doc.navigations.size(), 1u);
    EXPECT_EQ(toasts().size(), 1u);
    h.openGame("hexbloom");
    EXPECT_EQ(doc.navigations.back(), std::string(kWebsiteUrl) + "/games/hexbloom/");
    // The web edition (no opener at all): a new tab, and the game's own tab stays.
    bridge.isPresent = false;
    h.openGame("starhop");
    h.share("hi again");
    // Still the two from the desktop part. On the web the links go to newTabs, so the running game
    // is not replaced, and with the bridge absent the opener gets no further calls.
    EXPECT_EQ(doc.navigations.size(), 2u);
    ASSERT_EQ(doc.newTabs.size(), 2u);
    EXPECT_EQ(doc.newTabs[0], std::string(kWebsiteUrl) + "/games/starhop/");
    EXPECT_EQ(doc.newTabs[1].rfind(std::string(kShareUrl) + "?text=hi%20again", 0), 0u);
    EXPECT_EQ(bridge.callsOf("plugin:opener|open_url").size(), 2u);
}

TEST_F(MetaHubTest, InitWiresTheDocumentAndPublishesTheVersion) {
    start();
    EXPECT_TRUE(doc.exists("om"));
    EXPECT_EQ(doc.classes("om"), "om-hidden");
    EXPECT_EQ(versions, std::vector<std::string>{"0.2.4"});
    // The handle is published in debug mode only, unlike the version, which is reported on a
    // normal start too.
    EXPECT_EQ(handles, 0);
    EXPECT_FALSE(doc.callsOf("onAction", "").empty());
    EXPECT_TRUE(doc.fieldKey("om", "Enter"));
    // The season's color is set at the start, before a panel opens, so the menu bar can use it.
    EXPECT_EQ(doc.rootStyle("--om-base"), "#5b8fd6");
    // Deluxe and supporter looks belong to the player from the start.
    EXPECT_EQ(store()["inv"].size(), 18u + 9u + 3u);
}

}  // namespace
}  // namespace gridlark
