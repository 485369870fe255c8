#pragma once
// The season calendar: a season file (built in, stored under kSeasonsKey or
// downloaded), the window of a season on a day, the current season and the
// next event, and the debug pin of the meta layer's clock.
//
// Dates are local calendar days written YYYY-MM-DD and compared as text.
// Parsing never throws: a file that fails isSeasonFile is refused as a whole;
// fields it does not test are used as they come (a wrong type reads as absent:
// empty text, no window).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fields.hpp"
#include "meta/look.hpp"
#include "platform/clock.hpp"
#include "platform/storage.hpp"

namespace gridlark {

inline constexpr std::string_view kSeasonsKey = "orlune.seasons";

// Both days included.
struct DayWindow {
    std::string start;  // YYYY-MM-DD
    std::string end;
    bool operator==(const DayWindow&) const = default;
};

struct Season {
    std::string id;
    std::string name;
    std::string kind;  // "base" or "event"; anything else never becomes current
    std::string from;  // MM-DD of a yearly window; empty when absent
    std::string to;
    // Explicit windows; when present (even empty) `from`/`to` are not consulted.
    // Pairs that are not two texts are skipped.
    std::optional<std::vector<DayWindow>> dates;
    std::string motif;
    std::string particles;
    std::string tagline;
    Palette palette;
    Json json;  // the entry as it stands in the file
};

// A season on a given day, with the window it is in.
struct CurrentSeason : Season {
    std::string key;  // id + "-" + the year of `start`: winter-2026
    std::string start;
    std::string end;
    std::int64_t days = 0;      // dayCount(start, end)
    std::int64_t daysLeft = 0;  // max(1, dayCount(today, end))
};

struct NextEvent {
    Season season;
    int inDays = 0;  // 1..120
};

struct SeasonFile {
    std::int64_t v = 1;
    std::string updated;  // YYYY-MM-DD; a newer text replaces an older file
    std::vector<Season> seasons;
    Json json;  // the whole document as parsed (the debug handle shows it)
};

// The edition built into the program (nine seasons, updated 2026-11-28).
// Defined in season_calendar.cpp: not for use during static initialisation.
extern const SeasonFile BUILTIN_SEASONS;

// The local calendar date of a moment, YYYY-MM-DD.
std::string dayKey(Clock& clock, double moment);

// Object, v 1, a list of seasons each with a valid id (2..24 of a-z, 0-9, "-"),
// a text name and a palette whose base is #rrggbb (either case).
bool isSeasonFile(const Json& doc);

// The file of a document or of JSON text; none when the text does not parse or
// the document fails isSeasonFile.
std::optional<SeasonFile> parseSeasonFile(const Json& doc);
std::optional<SeasonFile> parseSeasonFile(std::string_view text);

// The window of `season` that holds `date`, or none.
std::optional<DayWindow> seasonWindow(const Season& season, std::string_view date);

// The first event with a window on `today`, else the first base season with
// one; none when neither exists or `today` is no date key.
std::optional<CurrentSeason> currentSeason(const SeasonFile& file, std::string_view today);
std::optional<CurrentSeason> currentSeason(const SeasonFile& file, Clock& clock, double moment);

// The first event whose window starts on one of the 120 days after `moment`
// (today itself is not looked at); none when no event starts within them.
std::optional<NextEvent> nextEvent(const SeasonFile& file, Clock& clock, double moment);

// The file in use at start: the stored text when it is a valid file whose
// `updated` is the built-in one's or later, else BUILTIN_SEASONS.
SeasonFile seasonFileInUse(const std::optional<std::string>& storedText);
SeasonFile seasonFileInUse(Storage& storage);

// A downloaded body that should replace `inUse`: valid and strictly newer.
// None otherwise (the caller then changes nothing).
std::optional<SeasonFile> newerSeasonFile(std::string_view body, const SeasonFile& inUse);

// Takes a downloaded body that newerSeasonFile accepts: stores it as JSON text
// under kSeasonsKey and returns it as the new file in use. None, with nothing
// changed, when it is not taken or the store refuses the write.
std::optional<SeasonFile> adoptDownloadedSeasons(Storage& storage, std::string_view body,
                                                 const SeasonFile& inUse);

// Whether the meta layer's developer mode is on: the page's query text holds
// "debug", or a stored key ends with ".debug".
bool isMetaDebug(std::string_view query, Storage& storage);

// The debug pin of the clock from the page's query text ("?debug&season=ramadan"):
// 12:00:00 local time on the start of the named season's first `dates` pair, or
// on its `from` in the year of `now`. None when no season of `file` has that id,
// or the day it names does not exist. Call it only when isMetaDebug.
std::optional<double> pinnedMoment(std::string_view query, const SeasonFile& file, Clock& clock,
                                   double now);

// 12:00:00 local time of a YYYY-MM-DD day (the debug handle's setNow); none for
// text that is no date key.
std::optional<double> noonOf(Clock& clock, std::string_view day);

// The JSON record of a current season: the file's entry with key, start, end,
// days and daysLeft added.
Json seasonJson(const CurrentSeason& season);

}  // namespace gridlark
