/*
 * Checks the shared helpers for calendar days, markup text and JSON fields. The calendar tests
 * cover inclusive day counts, strict date parsing and the conversion between dates and day numbers
 * in both directions. The JSON tests show that a failed read leaves the caller's value alone, and
 * that unknown keys can be taken from one document and appended to another in their old order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/calendar.hpp"
#include "common/json_fields.hpp"
#include "common/markup.hpp"

namespace gridlark {
namespace {

TEST(CalendarTest, DayCountIncludesBothEnds) {
    struct Case {
        const char* a;
        const char* b;
        std::int64_t days;
    };
    // Both ends count: the first row is 31 + 31 + 28 = 90 days, and a range that runs backwards
    // gives 0, not a negative number.
    const Case cases[] = {
        {"2026-12-01", "2027-02-28", 90},  // a winter over the year end
        {"2026-12-20", "2027-02-28", 71},
        {"2027-01-06", "2027-01-06", 1},   // the same day
        {"2028-02-26", "2028-03-02", 6},   // over a leap day
        {"2027-02-26", "2027-03-02", 5},
        {"2027-03-28", "2027-03-29", 2},   // a 23-hour day in many zones still counts once
        {"2027-01-02", "2027-01-01", 0},   // backwards
        {"1969-12-31", "1970-01-01", 2},   // across the epoch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " .. " + c.b);
        EXPECT_EQ(dayCount(c.a, c.b), c.days);
    }
}

TEST(CalendarTest, ParseDayAcceptsOnlyRealDates) {
    // 2000 is a leap year because 400 divides it, while 1900 below is not. Formatting must restore
    // the leading zeros of year 1.
    for (const char* good : {"2024-02-29", "2000-02-29", "0001-01-01", "9999-12-31"}) {
        SCOPED_TRACE(good);
        auto d = parseDay(good);
        ASSERT_TRUE(d);
        EXPECT_EQ(formatDay(*d), good);
    }
    // The last entry has the right length, but a lenient number parser would accept its plus sign.
    for (const char* bad : {"2023-02-29", "1900-02-29", "2027-13-01", "2027-00-10", "2027-1-01",
                            "2027-01-32", "2027/01/01", "", "2027-01-01x", "+027-01-01"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseDay(bad));
        EXPECT_FALSE(dayCount(bad, "2027-01-01"));
    }
}

TEST(CalendarTest, CivilDaysRoundTripAndStepBack) {
    // Covers about 2,190 years on either side of day 0, so negative day numbers are tested too.
    for (std::int64_t day = -800000; day <= 800000; day += 997) {
        CalendarDate d = civilFromDays(day);
        ASSERT_EQ(daysFromCivil(d.year, d.month, d.day), day);
        CalendarDate before = previousDay(d);
        ASSERT_EQ(daysFromCivil(before.year, before.month, before.day), day - 1);
    }
    EXPECT_EQ(formatDay(previousDay({2028, 3, 1})), "2028-02-29");
    EXPECT_EQ(formatDay(previousDay({2027, 1, 1})), "2026-12-31");
}

TEST(MarkupTest, EscapesTheFourCharactersAndGroupsDigits) {
    // Ampersands in the input are escaped once, and those of the inserted entities must not be
    // escaped again. The apostrophe stays as it is, so the result suits only double-quoted
    // attributes.
    EXPECT_EQ(escapeMarkup(R"(<b class="x">Tom & Jerry's</b>)"),
              "&lt;b class=&quot;x&quot;&gt;Tom &amp; Jerry's&lt;/b&gt;");
    struct Case {
        std::int64_t n;
        const char* text;
    };
    // 999 and 1000 sit on either side of the first comma. The smallest 64-bit value has no
    // positive counterpart, so simply negating it would overflow.
    const Case cases[] = {{0, "0"},         {999, "999"},        {1000, "1,000"},
                          {12345, "12,345"}, {-1234567, "-1,234,567"},
                          {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"}};
    for (const Case& c : cases) EXPECT_EQ(groupDigits(c.n), c.text);
}

TEST(JsonFieldsTest, WrongTypesReadAsAbsent) {
    Json doc = Json::parse(R"({"n": 5.0, "f": 2.5, "s": 7, "b": "yes", "t": "hi", "big": 1e300})");
    std::int64_t n = -1;
    readInt(doc, "n", n);
    EXPECT_EQ(n, 5);
    // Each failed read must leave n at 5, which lets callers set a default before reading.
    readInt(doc, "f", n);   // a fraction is no integer
    readInt(doc, "big", n); // out of range
    readInt(doc, "t", n);
    EXPECT_EQ(n, 5);
    std::string text = "keep";
    readText(doc, "s", text);
    EXPECT_EQ(text, "keep");
    readText(doc, "t", text);
    EXPECT_EQ(text, "hi");
    // Starts as true so that a failed read that wrote false would show.
    bool flag = true;
    readBool(doc, "b", flag);
    EXPECT_TRUE(flag);
    EXPECT_EQ(jsonField(Json::array(), "n"), nullptr);
}

TEST(JsonFieldsTest, UnknownKeysKeepTheirOrder) {
    Json doc = Json::parse(R"({"z": 1, "v": 1, "a": [2], "m": {"x": 3}})");
    const std::string_view known[] = {"v"};
    Json extra = unknownKeys(doc, known);
    EXPECT_EQ(extra.dump(), R"({"z":1,"a":[2],"m":{"x":3}})");
    Json out = Json::object();
    out["v"] = 1;
    // This key is also in extra: the value already in out wins and keeps its place, and only z and
    // m are appended.
    out["a"] = "mine";
    appendUnknown(out, extra);
    EXPECT_EQ(out.dump(), R"({"v":1,"a":"mine","z":1,"m":{"x":3}})");
}

}  // namespace
}  // namespace gridlark
