// The season panel changes in place over the fake document: a claim, points earned while it
// was closed, or its showing again rewrite only the parts that differ; another panel or
// another season makes it anew.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "meta/meta_hub.hpp"
#include "platform/fake/fake_canvas.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_document.hpp"
#include "platform/fake/fake_env.hpp"
#include "platform/fake/fake_storage.hpp"

namespace gridlark {
namespace {

// The hub works on the fakes held here, and the tests read its effects back from doc. It is
// declared last so that it is destroyed first, while the fakes it was given still exist.
class SeasonPanelTest : public ::testing::Test {
protected:
    FakeStorage storage;
    FakeClock clock{FakeClock::utcMs(2026, 12, 20) + 12 * 3600e3};
    FakeTimers timers{clock};
    FakeDocument doc;
    FakeGraphics graphics;
    FakeEnv env;
    FakeRandom random;
    std::unique_ptr<MetaHub> hub;

    // The saved points go into storage before the hub is made, so that it can find them when it
    // loads. The returned reference is to the fixture's own hub; a second call would replace that
    // hub and leave the first reference dangling.
    MetaHub& start(int pts) {
        storage.put("orlune.om.gridlark",
                    Json{{"v", 1}, {"seasons", {{"winter-2026", {{"pts", pts}}}}}}.dump());
        hub = std::make_unique<MetaHub>(
            MetaPlatform{storage, clock, timers, doc, graphics, env, random});
        GameHost host;
        host.game = "gridlark";
        host.title = "gridlark";
        host.slots = {{"board", "Boards", "board"}, {"blocks", "Block colors", "block set"}};
        hub->init(host);
        return *hub;
    }
    // Counts from the start of the test, so tests note the number after opening and compare
    // against it later.
    std::size_t writes(std::string_view id) const { return doc.callsOf("setHtml", id).size(); }
    std::string cls(std::string_view id) const { return doc.classes(id); }
    bool offers(std::string_view cell) const { return doc.html(cell).find("Claim") != std::string::npos; }
};

TEST_F(SeasonPanelTest, AClaimRewritesOnlyTheClaimedCellAndTheFiguresThatChanged) {
    MetaHub& h = start(25);
    h.open("season");
    // Taken after the first opening, so that any later whole rewrite of the root element shows as
    // a higher count.
    const std::size_t built = writes("om");
    ASSERT_TRUE(offers("om-t0f"));
    ASSERT_TRUE(offers("om-t1f"));
    ASSERT_TRUE(doc.click("data-om", "claim", "0:f"));
    EXPECT_EQ(writes("om"), built);
    EXPECT_EQ(writes("om-panel"), 0u);
    EXPECT_EQ(writes("om-t0f"), 1u);
    EXPECT_EQ(writes("om-t1f"), 0u);
    EXPECT_EQ(writes("om-t1p"), 0u);
    EXPECT_EQ(cls("om-t0f"), "om-cell done");
    EXPECT_FALSE(offers("om-t0f"));
    EXPECT_TRUE(offers("om-t1f"));
    EXPECT_EQ(writes("om-s-pts"), 0u);  // the points did not change
    EXPECT_EQ(writes("om-s-gems"), 1u);
}

TEST_F(SeasonPanelTest, ClosedItStaysHiddenAndShowsAgainWithWhatChangedMeanwhile) {
    // 5 points leave the first tier unreached. The 20 earned while closed bring it to 25, enough
    // for its free cell to offer a claim.
    MetaHub& h = start(5);
    h.open("season");
    const std::size_t built = writes("om");
    EXPECT_EQ(cls("om-t0"), "om-tier");
    h.close();
    EXPECT_EQ(cls("om"), "om-hidden");
    EXPECT_EQ(writes("om"), built);  // kept, hidden
    h.points(20);
    h.open("season");
    EXPECT_EQ(cls("om"), "om-open");
    EXPECT_EQ(writes("om"), built);
    EXPECT_EQ(cls("om-t0"), "om-tier on");
    EXPECT_TRUE(offers("om-t0f"));
    EXPECT_NE(doc.html("om-s-pts").find("25 season points"), std::string::npos);
    const auto fills = doc.callsOf("setStyleProperty", "om-s-fill");
    ASSERT_EQ(fills.size(), 1u);
    const double last = h.debug()["track"].back()["pts"].get<double>();
    // The bar shows points as a share of the last tier: 100 * 25 / last, rounded. If the last tier
    // stood at 400, 6.25 would become 6%. Reading it from debug() keeps the test valid when the
    // track changes.
    EXPECT_EQ(fills[0].value, "width=" + std::to_string(std::lround(2500 / last)) + "%");
}

TEST_F(SeasonPanelTest, AnotherPanelOrAnotherSeasonMakesItAnew) {
    MetaHub& h = start(25);
    h.open("season");
    // Opening the daily panel replaces the season panel in the same root element, so there is
    // nothing left to show again.
    h.open("daily");
    h.close();
    EXPECT_EQ(doc.html("om"), "");  // only the season panel stays
    std::size_t built = writes("om");
    h.open("season");
    EXPECT_EQ(writes("om"), built + 1);

    built = writes("om");
    h.close();
    // The panel was merely hidden by close(), so without the change of season it would be shown
    // again with no new write.
    ASSERT_TRUE(h.setNow("2026-04-10"));
    h.open("season");
    EXPECT_EQ(writes("om"), built + 1);
    EXPECT_EQ(doc.html("om").find("Winter season"), std::string::npos);
}

}  // namespace
}  // namespace gridlark
