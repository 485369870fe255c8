// The season calendar: the built-in edition, windows, the current season and
// the next event on every dated row in several time zones, file validity, the
// file in use, and the debug pin of the clock.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/calendar.hpp"
#include "meta/season_calendar.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_storage.hpp"

namespace gridlark {
namespace {

// Shorthand for literal days in the tests; value() throws on a mistyped day instead of letting a
// wrong date through.
CalendarDate date(std::string_view day) { return parseDay(day).value(); }

// A season file document with one entry per given object, updated on `updated`.
Json fileWith(std::vector<Json> seasons, std::string updated = "2027-01-01") {
    Json doc{{"v", 1}, {"updated", updated}, {"seasons", Json::array()}};
    for (Json& s : seasons) doc["seasons"].push_back(std::move(s));
    return doc;
}

// Starts from a small entry that passes validation and lays the extra fields over it. A field
// given in extra replaces the default whole: passing a palette drops the default base colour
// instead of merging with it.
Json entry(std::string id, Json extra = Json::object()) {
    Json e{{"id", id}, {"name", "Name"}, {"kind", "event"}, {"palette", {{"base", "#123abc"}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
    return e;
}

TEST(SeasonCalendar, BuiltInEditionHoldsTheNineSeasons) {
    // Expected rows are compared by position, so their order must match the order of the built-in
    // list. An empty dates list here means that the season has no dates field at all.
    const struct {
        const char* id;
        const char* name;
        const char* kind;
        const char* from;
        const char* to;
        std::vector<DayWindow> dates;  // empty: a from/to season
        const char* motif;
        const char* particles;
        const char* tagline;
        Palette palette;
    } rows[] = {
        {"winter",
         "Winter",
         "base",
         "12-01",
         "02-28",
         {},
         "snowflake",
         "snow",
         "Snow is falling on orlune",
         {"#5b8fd6", "#1c2f5c", "#e8f4ff", "#9fd8ff", "#ffffff"}},
        {"spring",
         "Spring",
         "base",
         "03-01",
         "05-31",
         {},
         "blossom",
         "petals",
         "Blossoms everywhere",
         {"#f28cb3", "#5a2a48", "#fff0f6", "#8fd694", "#ffe3ef"}},
        {"summer",
         "Summer",
         "base",
         "06-01",
         "08-31",
         {},
         "sun",
         "sunbeams",
         "Sunny days are here",
         {"#ffbf3c", "#7a3a12", "#fff6dc", "#2ec4c4", "#fff1a8"}},
        {"autumn",
         "Autumn",
         "base",
         "09-01",
         "11-30",
         {},
         "leaf",
         "leaves",
         "Golden leaves are falling",
         {"#e07a2e", "#4a2210", "#fff0e0", "#c4402a", "#ffd08a"}},
        {"newyear",
         "New Year",
         "event",
         "12-30",
         "01-06",
         {},
         "firework",
         "confetti",
         "Happy New Year!",
         {"#6a5cff", "#120f3a", "#f1efff", "#ffd166", "#ff7ad9"}},
        {"halloween",
         "Halloween",
         "event",
         "10-20",
         "11-02",
         {},
         "pumpkin",
         "bats",
         "Spooky season is here",
         {"#ff7a1a", "#1c0f2e", "#ffe9d6", "#8a3cff", "#ffb347"}},
        {"ramadan",
         "Ramadan",
         "event",
         "",
         "",
         {{"2027-02-08", "2027-03-08"}, {"2028-01-28", "2028-02-25"}},
         "crescent",
         "stars",
         "Ramadan Mubarak",
         {"#2f6f8f", "#0b1a33", "#eaf6ff", "#f3c86b", "#ffe8a3"}},
        {"eid",
         "Eid al-Fitr",
         "event",
         "",
         "",
         {{"2027-03-09", "2027-03-14"}, {"2028-02-26", "2028-03-02"}},
         "lantern",
         "lanterns",
         "Eid Mubarak!",
         {"#1f9e6e", "#0b2a20", "#eafff5", "#f3c86b", "#fff1b8"}},
        {"eidadha",
         "Eid al-Adha",
         "event",
         "",
         "",
         {{"2027-05-15", "2027-05-19"}, {"2028-05-04", "2028-05-08"}},
         "star",
         "lanterns",
         "Eid Mubarak!",
         {"#2a8f7a", "#0a2622", "#e9fffa", "#e8b84a", "#fff0c2"}},
    };
    const SeasonFile& file = BUILTIN_SEASONS;
    EXPECT_EQ(file.v, 1);
    EXPECT_EQ(file.updated, "2026-11-28");
    // The file carries its source document beside the parsed seasons, and that document must pass
    // the same test as a stored or downloaded one.
    EXPECT_TRUE(isSeasonFile(file.json));
    // Stop here on a size mismatch, because the loop below indexes the parsed list with the row
    // number.
    ASSERT_EQ(file.seasons.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        const Season& s = file.seasons[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(s.id, row.id);
        EXPECT_EQ(s.name, row.name);
        EXPECT_EQ(s.kind, row.kind);
        EXPECT_EQ(s.from, row.from);
        EXPECT_EQ(s.to, row.to);
        // Having a dates list and having an empty one are different states, so presence is checked
        // before the content is compared.
        EXPECT_EQ(s.dates.has_value(), !row.dates.empty());
        if (s.dates) {
            EXPECT_EQ(*s.dates, row.dates);
        }
        EXPECT_EQ(s.motif, row.motif);
        EXPECT_EQ(s.particles, row.particles);
        EXPECT_EQ(s.tagline, row.tagline);
        EXPECT_EQ(s.palette.base, row.palette.base);
        EXPECT_EQ(s.palette.deep, row.palette.deep);
        EXPECT_EQ(s.palette.light, row.palette.light);
        EXPECT_EQ(s.palette.accent, row.palette.accent);
        EXPECT_EQ(s.palette.glow, row.palette.glow);
    }
}

// Every dated row, at the first and the last second of the local day, in UTC
// and in zones far east and west of it.
TEST(SeasonCalendar, CurrentSeasonAndNextEventOnEveryDatedRow) {
    // Both day counts include their end days. On 2026-12-20 winter has 31 + 31 + 28 = 90 days, and
    // 12 + 31 + 28 = 71 are left with today counted. An event beats a base season on a shared day,
    // as on 2026-12-31. The next event has a limited reach: 66 days ahead is reported, but on
    // 2027-06-15 Halloween is 127 days away and there is none. The last day of February in a leap
    // year lies outside winter, which ends on 02-28.
    const struct {
        const char* day;
        const char* key;  // empty: no current season
        const char* start;
        const char* end;
        std::int64_t days;
        std::int64_t daysLeft;
        const char* next;  // empty: no next event
        int inDays;
    } rows[] = {
        {"2026-12-20", "winter-2026", "2026-12-01", "2027-02-28", 90, 71, "New Year", 10},
        {"2026-12-31", "newyear-2026", "2026-12-30", "2027-01-06", 8, 7, "Ramadan", 39},
        {"2027-01-06", "newyear-2026", "2026-12-30", "2027-01-06", 8, 1, "Ramadan", 33},
        {"2027-01-07", "winter-2026", "2026-12-01", "2027-02-28", 90, 53, "Ramadan", 32},
        {"2027-02-08", "ramadan-2027", "2027-02-08", "2027-03-08", 29, 29, "Eid al-Fitr", 29},
        {"2027-03-10", "eid-2027", "2027-03-09", "2027-03-14", 6, 5, "Eid al-Adha", 66},
        {"2027-06-15", "summer-2027", "2027-06-01", "2027-08-31", 92, 78, "", 0},
        {"2027-10-25", "halloween-2027", "2027-10-20", "2027-11-02", 14, 9, "New Year", 66},
        {"2028-02-29", "eid-2028", "2028-02-26", "2028-03-02", 6, 3, "Eid al-Adha", 65},
        {"2032-02-29", "", "", "", 0, 0, "", 0},
        {"2028-12-01", "winter-2028", "2028-12-01", "2029-02-28", 90, 90, "New Year", 29},
        {"2027-02-01", "winter-2026", "2026-12-01", "2027-02-28", 90, 28, "Ramadan", 7},
    };
    // Offsets are minutes east of UTC: 0, +14:00, -11:00 and +5:30. The last one catches code that
    // assumes whole hours.
    for (int offset : {0, 14 * 60, -11 * 60, 5 * 60 + 30}) {
        FakeClock clock(0, offset);
        for (const auto& row : rows) {
            for (int hour : {0, 23}) {
                // The two moments are 00:00:01 and 23:59:59 local time. Far from UTC they fall on
                // different UTC days, so a season picked by the UTC date would fail.
                const double moment =
                    clock.localMoment(date(row.day), hour, hour ? 59 : 0, hour ? 59 : 1);
                SCOPED_TRACE(std::string(row.day) + " hour " + std::to_string(hour) + " offset " +
                             std::to_string(offset));
                // Confirms that the moment lies on the intended local day; otherwise the season
                // checks below would be testing another date.
                ASSERT_EQ(dayKey(clock, moment), row.day);
                auto cur = currentSeason(BUILTIN_SEASONS, clock, moment);
                // An empty key in the row means that no season may be current. The first character
                // is enough to tell, since the pointer is not null.
                if (*row.key) {
                    ASSERT_TRUE(cur);
                    EXPECT_EQ(cur->key, row.key);
                    EXPECT_EQ(cur->start, row.start);
                    EXPECT_EQ(cur->end, row.end);
                    EXPECT_EQ(cur->days, row.days);
                    EXPECT_EQ(cur->daysLeft, row.daysLeft);
                } else {
                    EXPECT_FALSE(cur);
                }
                auto next = nextEvent(BUILTIN_SEASONS, clock, moment);
                if (*row.next) {
                    ASSERT_TRUE(next);
                    EXPECT_EQ(next->season.name, row.next);
                    EXPECT_EQ(next->inDays, row.inDays);
                } else {
                    EXPECT_FALSE(next);
                }
            }
        }
    }
}

TEST(SeasonCalendar, CurrentSeasonCopiesTheEntryAndAddsItsWindow) {
    // This overload takes the day directly and needs no clock.
    auto cur = currentSeason(BUILTIN_SEASONS, "2026-12-31");
    ASSERT_TRUE(cur);
    EXPECT_EQ(cur->name, "New Year");
    EXPECT_EQ(cur->tagline, "Happy New Year!");
    EXPECT_EQ(cur->palette.base, "#6a5cff");
    // The record written out is flat: the entry's own fields and the computed window fields share
    // one object.
    const Json record = seasonJson(*cur);
    EXPECT_EQ(record["id"], "newyear");
    EXPECT_EQ(record["motif"], "firework");
    EXPECT_EQ(record["palette"]["glow"], "#ff7ad9");
    EXPECT_EQ(record["key"], "newyear-2026");
    EXPECT_EQ(record["start"], "2026-12-30");
    EXPECT_EQ(record["end"], "2027-01-06");
    EXPECT_EQ(record["days"], 8);
    EXPECT_EQ(record["daysLeft"], 7);
    // Text that is no day gives no season rather than an error.
    EXPECT_FALSE(currentSeason(BUILTIN_SEASONS, "not a day"));
}

// Exercises window lookup alone, without the choice between several seasons. A yearly window is
// placed in the year that holds the day; one whose start is later than its end runs over New Year,
// so a January day gets a start in the previous year.
TEST(SeasonCalendar, Windows) {
    Season yearly;
    yearly.from = "03-10";
    yearly.to = "03-20";
    Season wrapping;
    wrapping.from = "12-30";
    wrapping.to = "01-06";
    // The copy keeps 12-30 to 01-06, so a day in that range, 2026-12-31, can show that from and to
    // are ignored once dates are present.
    Season dated = wrapping;  // dates win over from/to
    // The two pairs overlap from 03-01 to 03-08. On 03-05 the earlier pair in the list is
    // returned; 03-09 is held by the second alone.
    dated.dates =
        std::vector<DayWindow>{{"2027-02-08", "2027-03-08"}, {"2027-03-01", "2027-03-31"}};
    // A dates list that is present but empty still switches off from and to, so 03-15 finds no
    // window although the yearly range holds it.
    Season emptyDates = yearly;
    emptyDates.dates = std::vector<DayWindow>{};
    Season noTo;
    noTo.from = "03-10";
    // A month needs two digits; a malformed start disables the window instead of being read
    // leniently.
    Season badFrom;
    badFrom.from = "3-10";
    badFrom.to = "03-20";
    const struct {
        const char* name;
        const Season& season;
        const char* day;
        std::optional<DayWindow> window;
    } rows[] = {
        {"yearly first day", yearly, "2027-03-10", DayWindow{"2027-03-10", "2027-03-20"}},
        {"yearly last day", yearly, "2027-03-20", DayWindow{"2027-03-10", "2027-03-20"}},
        {"yearly outside", yearly, "2027-03-21", std::nullopt},
        {"wrap in december", wrapping, "2026-12-31", DayWindow{"2026-12-30", "2027-01-06"}},
        {"wrap in january", wrapping, "2027-01-01", DayWindow{"2026-12-30", "2027-01-06"}},
        {"wrap outside", wrapping, "2027-06-01", std::nullopt},
        {"dates: first pair holding the day", dated, "2027-03-05",
         DayWindow{"2027-02-08", "2027-03-08"}},
        {"dates: second pair", dated, "2027-03-09", DayWindow{"2027-03-01", "2027-03-31"}},
        {"dates ignore from/to", dated, "2026-12-31", std::nullopt},
        {"empty dates never match", emptyDates, "2027-03-15", std::nullopt},
        {"missing to", noTo, "2027-03-15", std::nullopt},
        {"malformed from", badFrom, "2027-03-15", std::nullopt},
        {"day that is no date", yearly, "2027-3-15", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Compares optionals, so the rows without a window also require an empty result.
        EXPECT_EQ(seasonWindow(row.season, row.day), row.window);
    }
}

TEST(SeasonCalendar, WindowsThatWrapTheYearStopAtTheEndsOfTheCalendar) {
    // A clock at year 0000 or 9999 (set wrong, or on purpose) gets a window and a key of
    // four-digit years, never year -1 or 10000.
    struct Row {
        const char* day;
        const char* key;
        const char* start;
        const char* end;
    } rows[] = {
        {"0000-01-03", "newyear-0000", "0000-01-01", "0000-01-06"},
        {"9999-12-31", "newyear-9999", "9999-12-30", "9999-12-31"},
        {"9999-12-01", "winter-9999", "9999-12-01", "9999-12-31"},
        {"0000-02-01", "winter-0000", "0000-01-01", "0000-02-28"},
    };
    // On 0000-01-03 the New Year window would begin in the year before 0000, so the start is cut
    // to 0000-01-01 and the key takes year 0000. On 9999-12-31 the end is cut to that same day,
    // which leaves a window of two days with one remaining.
    for (const Row& row : rows) {
        const auto season = currentSeason(BUILTIN_SEASONS, row.day);
        ASSERT_TRUE(season) << row.day;
        EXPECT_EQ(season->key, row.key) << row.day;
        EXPECT_EQ(season->start, row.start) << row.day;
        EXPECT_EQ(season->end, row.end) << row.day;
        // Counts are taken from the cut window, and both include today, so neither can fall below
        // one.
        EXPECT_GE(season->days, 1) << row.day;
        EXPECT_GE(season->daysLeft, 1) << row.day;
    }
}

TEST(SeasonCalendar, FileValidity) {
    // The rules probed are: v is the number 1, seasons is a list, an id has 2 to 24 lower-case
    // letters, digits or hyphens, a name is text, and the palette base is a hash with six hex
    // digits. Limits are tested on both sides, such as 24 and 25 characters. One bad entry rejects
    // the whole file, even after a good one.
    const struct {
        const char* name;
        Json doc;
        bool valid;
    } rows[] = {
        {"built-in", BUILTIN_SEASONS.json, true},
        {"empty list", fileWith({}), true},
        {"v as whole float", Json{{"v", 1.0}, {"seasons", Json::array()}}, true},
        {"two-character id", fileWith({entry("ab")}), true},
        {"24-character id", fileWith({entry(std::string(24, 'a'))}), true},
        {"digits and hyphen", fileWith({entry("eid-2")}), true},
        {"capital base digits", fileWith({entry("ab", {{"palette", {{"base", "#ABCDEF"}}}})}),
         true},
        {"other fields of any type",
         fileWith({entry("ab", {{"kind", 3}, {"dates", "x"}, {"tagline", nullptr}})}), true},
        {"v 2", Json{{"v", 2}, {"seasons", Json::array()}}, false},
        {"v as text", Json{{"v", "1"}, {"seasons", Json::array()}}, false},
        {"no v", Json{{"seasons", Json::array()}}, false},
        {"seasons not a list", Json{{"v", 1}, {"seasons", Json::object()}}, false},
        {"no seasons", Json{{"v", 1}}, false},
        {"null", Json(), false},
        {"array", Json::array({1}), false},
        {"text", Json("season"), false},
        {"one-character id", fileWith({entry("ab"), entry("a")}), false},
        {"25-character id", fileWith({entry(std::string(25, 'a'))}), false},
        {"capital in id", fileWith({entry("Winter")}), false},
        {"underscore in id", fileWith({entry("new_year")}), false},
        {"numeric id",
         fileWith({Json{{"id", 12}, {"name", "x"}, {"palette", {{"base", "#123456"}}}}}), false},
        {"no name", fileWith({Json{{"id", "ab"}, {"palette", {{"base", "#123456"}}}}}), false},
        {"name not text", fileWith({entry("ab", {{"name", 5}})}), false},
        {"three-digit base", fileWith({entry("ab", {{"palette", {{"base", "#abc"}}}})}), false},
        {"base without hash", fileWith({entry("ab", {{"palette", {{"base", "123abcd"}}}})}), false},
        {"base not hex", fileWith({entry("ab", {{"palette", {{"base", "#12345g"}}}})}), false},
        {"no palette", fileWith({Json{{"id", "ab"}, {"name", "x"}}}), false},
        {"entry not an object", fileWith({Json("winter")}), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isSeasonFile(row.doc), row.valid);
        // Parsing must agree with the validity test, so that a caller who just parses gets the
        // same protection.
        EXPECT_EQ(parseSeasonFile(row.doc).has_value(), row.valid);
    }
    for (const char* text : {"", "{", "null", "[]", "{\"v\":1,\"seasons\":[}"}) {
        SCOPED_TRACE(text);
        // The cast picks the overload that parses text. A bare character pointer could also turn
        // into a JSON string value, which would be refused for a different reason.
        EXPECT_FALSE(parseSeasonFile(std::string_view(text)));
    }
}

TEST(SeasonCalendar, FieldsOutsideTheTestAreUsedAsTheyCome) {
    // Validation covers id, name and palette base; the remaining fields may hold anything. The
    // dates list of the third entry mixes text, a pair with one day, a pair of numbers and one
    // proper pair.
    auto file = parseSeasonFile(fileWith({
        entry("odd", {{"kind", "special"}, {"from", "01-01"}, {"to", "12-31"}}),
        entry("bare", {{"kind", "base"}, {"tagline", 7}, {"name", ""}}),
        entry("pairs", {{"kind", "base"},
                        {"dates", Json::array({"2027-05-01", Json::array({"2027-05-01"}),
                                               Json::array({1, 2}),
                                               Json::array({"2027-05-01", "2027-05-31"})})}}),
    }));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->seasons.size(), 3u);
    // A field of the wrong type reads as empty text, the same as a missing one.
    EXPECT_EQ(file->seasons[1].tagline, "");
    EXPECT_EQ(file->seasons[1].motif, "");
    EXPECT_EQ(file->seasons[1].palette.deep, "");
    // "special" never becomes current; "bare" has no window; the one good pair of "pairs" counts.
    auto cur = currentSeason(*file, "2027-05-10");
    ASSERT_TRUE(cur);
    EXPECT_EQ(cur->key, "pairs-2027");
    // May has 31 days, counted with both ends.
    EXPECT_EQ(cur->days, 31);
    // The first entry spans the whole year, yet its unknown kind keeps it from being chosen in
    // June.
    EXPECT_FALSE(currentSeason(*file, "2027-06-10"));
}

TEST(SeasonCalendar, EmptyFileHasNoSeasonAndNoEvent) {
    auto file = parseSeasonFile(fileWith({}));
    ASSERT_TRUE(file);
    // The default clock is enough here, because the moments are built and read through the same
    // clock.
    FakeClock clock;
    for (const char* day : {"2026-12-31", "2027-02-08", "2027-07-01"}) {
        const double moment = clock.localMoment(date(day), 12, 0, 0);
        EXPECT_FALSE(currentSeason(*file, clock, moment)) << day;
        EXPECT_FALSE(nextEvent(*file, clock, moment)) << day;
    }
}

TEST(SeasonCalendar, NextEventIsNeverTodayNorOneAlreadyRunning) {
    FakeClock clock;
    // 2026-12-30: New Year starts today, so the next one to start is Ramadan.
    auto next = nextEvent(BUILTIN_SEASONS, clock, clock.localMoment(date("2026-12-30"), 12, 0, 0));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->season.id, "ramadan");
    EXPECT_EQ(next->inDays, 40);
    // 2026-12-29: New Year starts tomorrow.
    next = nextEvent(BUILTIN_SEASONS, clock, clock.localMoment(date("2026-12-29"), 12, 0, 0));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->season.id, "newyear");
    EXPECT_EQ(next->inDays, 1);
}

// Storage is preferred when its file is valid and its date is not older than the built-in one.
// Everything else, including unreadable storage, falls back to the built-in nine seasons.
TEST(SeasonCalendar, FileInUse) {
    const Json tenth = entry(
        "diwali",
        {{"name", "Diwali"}, {"dates", Json::array({Json::array({"2027-11-05", "2027-11-10"})})}});
    Json newer = BUILTIN_SEASONS.json;
    newer["updated"] = "2027-01-15";
    newer["seasons"].push_back(tenth);
    // Just the season list is replaced, so the date stays equal to the built-in one. The single
    // season then tells which of the two files was picked: on a tie it is the stored one.
    Json same = BUILTIN_SEASONS.json;
    same["seasons"] = Json::array({entry("solo")});
    Json older = same;
    older["updated"] = "2026-11-27";
    Json invalid = newer;
    // Index 9 is the season appended to the nine built-in ones. Its capital letter breaks the id
    // rule, so the file is refused in spite of its later date.
    invalid["seasons"][9]["id"] = "Diwali";
    const struct {
        const char* name;
        std::optional<std::string> stored;
        std::size_t seasons;  // of the file in use
        const char* updated;
    } rows[] = {
        {"nothing stored", std::nullopt, 9, "2026-11-28"},
        {"newer with a tenth season", newer.dump(), 10, "2027-01-15"},
        {"same date as the built-in one", same.dump(), 1, "2026-11-28"},
        {"older", older.dump(), 9, "2026-11-28"},
        {"invalid", invalid.dump(), 9, "2026-11-28"},
        {"not JSON", "{\"v\":1,", 9, "2026-11-28"},
        {"empty text", "", 9, "2026-11-28"},
        {"null", "null", 9, "2026-11-28"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeStorage storage;
        // Without a value the key stays unset, which is a different case from the stored empty
        // text further down the table.
        if (row.stored) storage.put(kSeasonsKey, *row.stored);
        const SeasonFile file = seasonFileInUse(storage);
        EXPECT_EQ(file.seasons.size(), row.seasons);
        EXPECT_EQ(file.updated, row.updated);
        // The raw document has to belong to the same file as the parsed fields.
        EXPECT_EQ(file.json["updated"], row.updated);
    }
    FakeStorage unreadable;
    unreadable.put(kSeasonsKey, newer.dump());
    unreadable.failReads(true);
    // The stored text is valid and newer, so nine seasons here can come just from the failed read.
    EXPECT_EQ(seasonFileInUse(unreadable).seasons.size(), 9u);

    // The tenth season of a stored file becomes current in its window.
    FakeStorage storage;
    storage.put(kSeasonsKey, newer.dump());
    // The file is a temporary that ends with this statement, so what is read from the result below
    // must not point into it.
    auto cur = currentSeason(seasonFileInUse(storage), "2027-11-07");
    ASSERT_TRUE(cur);
    EXPECT_EQ(cur->key, "diwali-2027");
    // The 7th to the 10th of November, with today counted, are four days.
    EXPECT_EQ(cur->daysLeft, 4);
}

// A download is held to a stricter rule than a stored file: an equal date is refused here, so
// fetching an unchanged file does not replace the one in use. A file without a date does not count
// as newer.
TEST(SeasonCalendar, DownloadTakesOnlyAStrictlyNewerValidFile) {
    Json newer = BUILTIN_SEASONS.json;
    newer["updated"] = "2026-11-29";
    Json invalid = newer;
    invalid["v"] = 2;
    const struct {
        const char* name;
        std::string body;
        bool taken;
    } rows[] = {
        {"one day newer", newer.dump(), true},
        {"same date", BUILTIN_SEASONS.json.dump(), false},
        {"older", fileWith({}, "2020-01-01").dump(), false},
        {"no date", Json{{"v", 1}, {"seasons", Json::array()}}.dump(), false},
        {"invalid", invalid.dump(), false},
        {"not JSON", "<html>", false},
        {"empty body", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(newerSeasonFile(row.body, BUILTIN_SEASONS).has_value(), row.taken);
    }
}

TEST(SeasonCalendar, AdoptedDownloadIsStoredFirst) {
    Json newer = BUILTIN_SEASONS.json;
    newer["updated"] = "2027-02-01";
    newer["seasons"].push_back(entry("tenth"));
    FakeStorage storage;
    // A marker value, so that an overwrite can be told from an untouched key.
    storage.put(kSeasonsKey, "old");

    EXPECT_FALSE(adoptDownloadedSeasons(storage, BUILTIN_SEASONS.json.dump(), BUILTIN_SEASONS));
    // A file that is not newer is turned down before storage is touched, so not even a write
    // attempt is counted.
    EXPECT_EQ(storage.writeAttempts(), 0);

    storage.failWrites(true);
    // The new file is handed over after it has been stored. If the write fails the caller gets
    // nothing and keeps its present file, which avoids showing seasons that would vanish at the
    // next start.
    EXPECT_FALSE(adoptDownloadedSeasons(storage, newer.dump(), BUILTIN_SEASONS));
    EXPECT_EQ(storage.peek(kSeasonsKey), "old");

    storage.failWrites(false);
    auto taken = adoptDownloadedSeasons(storage, newer.dump(), BUILTIN_SEASONS);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->seasons.size(), 10u);
    // The next start finds the stored copy.
    EXPECT_EQ(seasonFileInUse(storage).updated, "2027-02-01");
    // The whole document survives the round trip, not just the fields that are parsed.
    EXPECT_EQ(seasonFileInUse(storage).json, newer);
}

TEST(SeasonCalendar, MetaDebugSwitch) {
    FakeStorage storage;
    EXPECT_FALSE(isMetaDebug("", storage));
    EXPECT_FALSE(isMetaDebug("?season=winter", storage));
    // The parameter counts by its presence; it needs no value.
    EXPECT_TRUE(isMetaDebug("?debug", storage));
    EXPECT_TRUE(isMetaDebug("?x=1&debug=1&season=winter", storage));
    // A key with a similar name must not switch debugging on.
    storage.put("gridlark.debugging", "1");
    EXPECT_FALSE(isMetaDebug("", storage));
    storage.put("orlune.debug", "1");
    // The query is empty as in the first check, so the stored key alone makes the difference.
    EXPECT_TRUE(isMetaDebug("", storage));
}

TEST(SeasonCalendar, DebugPinOfTheClock) {
    for (int offset : {0, -5 * 60, 9 * 60}) {
        FakeClock clock(0, offset);
        // A yearly season is pinned relative to this day, so winter lands on 2027-12-01. A dated
        // season goes to the start of its first pair even when that has passed: Ramadan gives
        // 2027-02-08, five months back.
        const double now = clock.localMoment(date("2027-07-04"), 8, 0, 0);
        const struct {
            const char* query;
            const char* day;  // empty: not pinned
        } rows[] = {
            {"?debug&season=ramadan", "2027-02-08"},
            {"?debug&season=eidadha", "2027-05-15"},
            {"?debug&season=winter", "2027-12-01"},
            {"?season=newyear&debug", "2027-12-30"},
            {"?debug&season=hallo%77een", "2027-10-20"},
            {"?debug&season=nothing", ""},
            {"?debug&season=", ""},
            {"?debug&seasons=winter", ""},
            {"?debug", ""},
        };
        // The table also fixes how the query is read: parameters may come in either order, %77 is
        // the percent-encoded letter w, and a longer parameter name such as seasons does not
        // match.
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.query) + " offset " + std::to_string(offset));
            auto pinned = pinnedMoment(row.query, BUILTIN_SEASONS, clock, now);
            if (!*row.day) {
                EXPECT_FALSE(pinned);
                // There is no moment to inspect in these rows, and reading the empty optional
                // below would be undefined.
                continue;
            }
            ASSERT_TRUE(pinned);
            EXPECT_EQ(dayKey(clock, *pinned), row.day);
            // The pin is local noon, twelve hours of 3,600,000 ms after local midnight. Noon keeps
            // the moment well away from both ends of the day.
            EXPECT_EQ(*pinned - clock.localMoment(date(row.day), 0, 0, 0), 12 * 3600000.0);
        }
        // setNow's day.
        auto noon = noonOf(clock, "2032-02-29");
        ASSERT_TRUE(noon);
        EXPECT_EQ(dayKey(clock, *noon), "2032-02-29");
        // The leap day falls between winter, which ends on 02-28, and spring, which starts on
        // 03-01, so a pinned clock can reach a day without a season.
        EXPECT_FALSE(currentSeason(BUILTIN_SEASONS, clock, *noon));
        // 2027 has no leap day, so the text has the right shape but names no date.
        EXPECT_FALSE(noonOf(clock, "2027-02-29"));
        EXPECT_FALSE(noonOf(clock, "tomorrow"));
    }
    // A season pinned by its first dates pair even when it also carries from/to.
    auto file = parseSeasonFile(fileWith(
        {entry("both", {{"from", "01-01"},
                        {"to", "01-31"},
                        {"dates", Json::array({Json::array({"2029-09-09", "2029-09-10"})})}})}));
    ASSERT_TRUE(file);
    FakeClock clock;
    // The clock's own time plays no part for a dated season. Had from been used, the pinned day
    // would be a first of January.
    auto pinned = pinnedMoment("?debug&season=both", *file, clock, clock.nowMs());
    ASSERT_TRUE(pinned);
    EXPECT_EQ(dayKey(clock, *pinned), "2029-09-09");
}

}  // namespace
}  // namespace gridlark
