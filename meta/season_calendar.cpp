/*
 * Turns season files into answers about a day: which season holds it, which event starts next, and
 * how long the window runs. The built-in, stored and downloaded texts all pass through
 * parseSeasonFile, which checks the whole document before it copies out the fields. seasonWindow
 * then finds the window of one season on one day, and currentSeason and nextEvent search the file
 * with it. Editions are ranked by comparing their `updated` texts, both when the stored file is
 * read and when a download is adopted. The rest serves debugging, by pinning the clock to a
 * season's start, and the JSON record of the current season.
 */
#include "meta/season_calendar.hpp"

#include <algorithm>
#include <cstdio>

#include "common/calendar.hpp"
#include "common/json_depth.hpp"

namespace gridlark {

namespace {

constexpr double kDayMs = 86400000.0;
constexpr int kNextEventDays = 120;

// Goes through the same parser and checks as a stored or downloaded file, so an edit here must
// keep to isSeasonFile. Windows may overlap: newyear lies inside winter, and currentSeason settles
// which one counts.
constexpr std::string_view kBuiltinText = R"({
 "v": 1,
 "updated": "2026-11-28",
 "seasons": [
  {"id": "winter", "name": "Winter", "kind": "base", "from": "12-01", "to": "02-28",
   "motif": "snowflake", "particles": "snow", "tagline": "Snow is falling on orlune",
   "palette": {"base": "#5b8fd6", "deep": "#1c2f5c", "light": "#e8f4ff", "accent": "#9fd8ff", "glow": "#ffffff"}},
  {"id": "spring", "name": "Spring", "kind": "base", "from": "03-01", "to": "05-31",
   "motif": "blossom", "particles": "petals", "tagline": "Blossoms everywhere",
   "palette": {"base": "#f28cb3", "deep": "#5a2a48", "light": "#fff0f6", "accent": "#8fd694", "glow": "#ffe3ef"}},
  {"id": "summer", "name": "Summer", "kind": "base", "from": "06-01", "to": "08-31",
   "motif": "sun", "particles": "sunbeams", "tagline": "Sunny days are here",
   "palette": {"base": "#ffbf3c", "deep": "#7a3a12", "light": "#fff6dc", "accent": "#2ec4c4", "glow": "#fff1a8"}},
  {"id": "autumn", "name": "Autumn", "kind": "base", "from": "09-01", "to": "11-30",
   "motif": "leaf", "particles": "leaves", "tagline": "Golden leaves are falling",
   "palette": {"base": "#e07a2e", "deep": "#4a2210", "light": "#fff0e0", "accent": "#c4402a", "glow": "#ffd08a"}},
  {"id": "newyear", "name": "New Year", "kind": "event", "from": "12-30", "to": "01-06",
   "motif": "firework", "particles": "confetti", "tagline": "Happy New Year!",
   "palette": {"base": "#6a5cff", "deep": "#120f3a", "light": "#f1efff", "accent": "#ffd166", "glow": "#ff7ad9"}},
  {"id": "halloween", "name": "Halloween", "kind": "event", "from": "10-20", "to": "11-02",
   "motif": "pumpkin", "particles": "bats", "tagline": "Spooky season is here",
   "palette": {"base": "#ff7a1a", "deep": "#1c0f2e", "light": "#ffe9d6", "accent": "#8a3cff", "glow": "#ffb347"}},
  {"id": "ramadan", "name": "Ramadan", "kind": "event",
   "dates": [["2027-02-08", "2027-03-08"], ["2028-01-28", "2028-02-25"]],
   "motif": "crescent", "particles": "stars", "tagline": "Ramadan Mubarak",
   "palette": {"base": "#2f6f8f", "deep": "#0b1a33", "light": "#eaf6ff", "accent": "#f3c86b", "glow": "#ffe8a3"}},
  {"id": "eid", "name": "Eid al-Fitr", "kind": "event",
   "dates": [["2027-03-09", "2027-03-14"], ["2028-02-26", "2028-03-02"]],
   "motif": "lantern", "particles": "lanterns", "tagline": "Eid Mubarak!",
   "palette": {"base": "#1f9e6e", "deep": "#0b2a20", "light": "#eafff5", "accent": "#f3c86b", "glow": "#fff1b8"}},
  {"id": "eidadha", "name": "Eid al-Adha", "kind": "event",
   "dates": [["2027-05-15", "2027-05-19"], ["2028-05-04", "2028-05-08"]],
   "motif": "star", "particles": "lanterns", "tagline": "Eid Mubarak!",
   "palette": {"base": "#2a8f7a", "deep": "#0a2622", "light": "#e9fffa", "accent": "#e8b84a", "glow": "#fff0c2"}}
 ]
})";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isSeasonId(const Json& value) {
    if (!value.is_string()) return false;
    const auto& id = value.get_ref<const std::string&>();
    if (id.size() < 2 || id.size() > 24) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || isDigit(c) || c == '-'; });
}

bool isColour(const Json* value) {
    if (!value || !value->is_string()) return false;
    const auto& text = value->get_ref<const std::string&>();
    return text.size() == 7 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), isHex);
}

bool isSeasonEntry(const Json& entry) {
    const Json* id = jsonField(entry, "id");
    const Json* name = jsonField(entry, "name");
    const Json* palette = jsonField(entry, "palette");
    // When there is no palette the conditional yields a temporary, and even a present palette is
    // copied into one. It lives until the end of this statement, so the pointer that jsonField
    // returns may be used here but not kept.
    return id && isSeasonId(*id) && name && name->is_string() &&
           isColour(jsonField(palette ? *palette : Json(), "base"));
}

// A YYYY-MM-DD text with a month 1..12 and a day 1..31 (a day past the end of
// its month counts on into the next, as the window arithmetic may build one).
bool isDayText(std::string_view s) {
    // The fixed width with leading zeros is what lets the rest of the code order days by comparing
    // their texts.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!isDigit(s[i])) return false;
    const int month = (s[5] - '0') * 10 + (s[6] - '0');
    const int day = (s[8] - '0') * 10 + (s[9] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// MM-DD with a month 1..12 and a day 1..31.
bool isYearlyText(std::string_view s) {
    // The year 2000 only completes the text so that isDayText can test it. The length is tested
    // first, so nothing longer or shorter gets through, and the day is not measured against its
    // month: 02-30 passes.
    return s.size() == 5 && isDayText(std::string("2000-") + std::string(s));
}

// Reads the digits by position without checking them, so the text must already have passed
// isDayText.
std::int64_t dayNumber(std::string_view s) {
    auto num = [&](std::size_t from, std::size_t count) {
        int n = 0;
        for (std::size_t i = from; i < from + count; ++i) n = n * 10 + (s[i] - '0');
        return n;
    };
    return daysFromCivil(num(0, 4), num(5, 2), num(8, 2));
}

// Days from a to b, both included; both must pass isDayText.
std::int64_t daysBetween(std::string_view a, std::string_view b) {
    return dayNumber(b) - dayNumber(a) + 1;
}

// Pads to four digits, so year 7 becomes "0007" and the result still fits the YYYY-MM-DD form that
// is compared as text.
std::string yearText(int year) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", year);
    return buf;
}

std::string textField(const Json& obj, std::string_view key) {
    std::string out;
    readText(obj, key, out);
    return out;
}

Season parseSeason(const Json& entry) {
    Season s;
    s.id = textField(entry, "id");
    s.name = textField(entry, "name");
    s.kind = textField(entry, "kind");
    s.from = textField(entry, "from");
    s.to = textField(entry, "to");
    if (const Json* dates = jsonField(entry, "dates"); dates && dates->is_array()) {
        // The list is created before any pair is looked at. If every pair is then dropped, the
        // season has an empty list and no window at all, rather than falling back to `from` and
        // `to`; only a `dates` that is missing or no array leaves those two in force.
        s.dates.emplace();
        for (const Json& pair : *dates) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                !pair[1].is_string())
                continue;
            DayWindow w{pair[0].get<std::string>(), pair[1].get<std::string>()};
            // seasonWindow returns these windows as they stand and daysBetween reads their digits
            // unchecked, so a malformed day has to be stopped here. A pair whose end lies before
            // its start is kept but matches no day.
            if (isDayText(w.start) && isDayText(w.end)) s.dates->push_back(std::move(w));
        }
    }
    s.motif = textField(entry, "motif");
    s.particles = textField(entry, "particles");
    s.tagline = textField(entry, "tagline");
    if (const Json* p = jsonField(entry, "palette")) {
        s.palette.base = textField(*p, "base");
        s.palette.deep = textField(*p, "deep");
        s.palette.light = textField(*p, "light");
        s.palette.accent = textField(*p, "accent");
        s.palette.glow = textField(*p, "glow");
    }
    // Keeping the whole entry lets seasonJson pass on fields that Season has no member for.
    s.json = entry;
    return s;
}

Json parseJson(std::string_view text) { return parseJsonLimited<Json>(text); }

// If the built-in text failed the checks, the result would be a file with no seasons and an empty
// `updated`, and any valid stored file would then count as at least as new.
SeasonFile builtinFile() {
    auto file = parseSeasonFile(kBuiltinText);
    return file ? std::move(*file) : SeasonFile{};
}

// The value of the query parameter `name` (percent escapes and "+" decoded).
std::optional<std::string> queryParam(std::string_view query, std::string_view name) {
    auto decode = [](std::string_view raw) {
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // An escape needs two hex digits after it: "%2D" gives 2 * 16 + 13 = 45, a "-". An
            // incomplete or malformed one such as "%4" or "%zz" is kept literally.
            if (raw[i] == '+') {
                out += ' ';
            } else if (raw[i] == '%' && i + 2 < raw.size() && isHex(raw[i + 1]) &&
                       isHex(raw[i + 2])) {
                // Setting bit 0x20 turns an upper-case letter into its lower-case form, so "D" and
                // "d" both give 13. This holds only for characters that isHex has accepted.
                auto hex = [](char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; };
                out += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
                i += 2;
            } else {
                out += raw[i];
            }
        }
        return out;
    };
    if (!query.empty() && query.front() == '?') query.remove_prefix(1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        const auto eq = part.find('=');
        // The text is split at "&" and "=" before it is decoded, so escaped separators stay part
        // of a name or value. The first matching name wins, and a name without "=" gives an empty
        // text, which differs from none.
        if (decode(part.substr(0, eq)) == name)
            return eq == std::string_view::npos ? std::string() : decode(part.substr(eq + 1));
        // Without this exit the last part would never end the loop: npos + 1 wraps to 0, and
        // nothing would be removed.
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

}  // namespace

const SeasonFile BUILTIN_SEASONS = builtinFile();

std::string dayKey(Clock& clock, double moment) { return formatDay(clock.localDate(moment)); }

bool isSeasonFile(const Json& doc) {
    if (!doc.is_object()) return false;
    const Json* v = jsonField(doc, "v");
    if (!v || jsonInteger(*v) != std::optional<std::int64_t>(1)) return false;
    const Json* seasons = jsonField(doc, "seasons");
    if (!seasons || !seasons->is_array()) return false;
    // One bad entry refuses the whole file, while an empty list of seasons passes.
    return std::all_of(seasons->begin(), seasons->end(), isSeasonEntry);
}

std::optional<SeasonFile> parseSeasonFile(const Json& doc) {
    if (!isSeasonFile(doc)) return std::nullopt;
    SeasonFile file;
    file.v = 1;
    file.updated = textField(doc, "updated");
    // isSeasonFile has already shown that the key exists, which the const operator[] of the JSON
    // library requires.
    for (const Json& entry : doc["seasons"]) file.seasons.push_back(parseSeason(entry));
    file.json = doc;
    return file;
}

std::optional<SeasonFile> parseSeasonFile(std::string_view text) {
    Json doc = parseJson(text);
    if (doc.is_discarded()) return std::nullopt;
    return parseSeasonFile(doc);
}

std::optional<DayWindow> seasonWindow(const Season& season, std::string_view date) {
    if (!isDayText(date)) return std::nullopt;
    // Explicit windows decide alone, and the first listed one that holds the date wins. Comparing
    // texts is enough, as the date and both ends have the same fixed form.
    if (season.dates) {
        for (const DayWindow& w : *season.dates)
            if (w.start <= date && date <= w.end) return w;
        return std::nullopt;
    }
    if (!isYearlyText(season.from) || !isYearlyText(season.to)) return std::nullopt;
    const int year =
        (date[0] - '0') * 1000 + (date[1] - '0') * 100 + (date[2] - '0') * 10 + (date[3] - '0');
    const std::string md(date.substr(5));
    auto at = [](int y, const std::string& monthDay) { return yearText(y) + "-" + monthDay; };
    // An ordinary window lies within one year. When `from` is the later text, the window runs over
    // New Year, and the two branches further down handle its two halves.
    if (season.from <= season.to) {
        if (season.from <= md && md <= season.to)
            return DayWindow{at(year, season.from), at(year, season.to)};
        return std::nullopt;
    }
    // A window that wraps the year is cut at the ends of the four-digit calendar: a clock
    // in year 0000 or 9999 gets the part of the window inside it, never a year -1 or 10000
    // (keys such as "newyear--001").
    if (md >= season.from) {
        // For 12-30 to 01-06, the day 2026-12-31 is handled here and gives 2026-12-30 to
        // 2027-01-06. The day 2027-01-03 reaches the next branch and gives the same window, so the
        // season's key does not change at midnight on New Year.
        return DayWindow{at(year, season.from),
                         year < 9999 ? at(year + 1, season.to) : "9999-12-31"};
    }
    if (md <= season.to) {
        return DayWindow{year > 0 ? at(year - 1, season.from) : "0000-01-01",
                         at(year, season.to)};
    }
    return std::nullopt;
}

std::optional<CurrentSeason> currentSeason(const SeasonFile& file, std::string_view today) {
    if (!isDayText(today)) return std::nullopt;
    // The kinds form the outer loop, so an event on its day beats every base season wherever the
    // two stand in the file. Within one kind the file's order decides.
    for (std::string_view kind : {"event", "base"}) {
        for (const Season& s : file.seasons) {
            if (s.kind != kind) continue;
            auto window = seasonWindow(s, today);
            if (!window) continue;
            CurrentSeason cur;
            static_cast<Season&>(cur) = s;
            // The key takes the year from the window's start, not from today. On 2026-12-31 the
            // built-in file gives newyear-2026 with 8 days, of which 7 are left, today included.
            cur.key = s.id + "-" + window->start.substr(0, 4);
            cur.start = window->start;
            cur.end = window->end;
            cur.days = daysBetween(cur.start, cur.end);
            cur.daysLeft = std::max<std::int64_t>(1, daysBetween(today, cur.end));
            return cur;
        }
    }
    return std::nullopt;
}

std::optional<CurrentSeason> currentSeason(const SeasonFile& file, Clock& clock, double moment) {
    return currentSeason(file, dayKey(clock, moment));
}

std::optional<NextEvent> nextEvent(const SeasonFile& file, Clock& clock, double moment) {
    for (int n = 1; n <= kNextEventDays; ++n) {
        const std::string day = dayKey(clock, moment + n * kDayMs);
        for (const Season& s : file.seasons) {
            if (s.kind != "event") continue;
            auto window = seasonWindow(s, day);
            // Looking for a window that starts on the day itself passes over an event that is
            // already running. If two start on the same day, the one listed first wins. With the
            // built-in file and a moment on 2026-11-28 the answer is newyear in 32 days.
            if (window && window->start == day) return NextEvent{s, n};
        }
    }
    return std::nullopt;
}

SeasonFile seasonFileInUse(const std::optional<std::string>& storedText) {
    if (storedText) {
        // The explicit string_view picks the text overload; a std::string also converts to Json,
        // and the call would be ambiguous.
        auto stored = parseSeasonFile(std::string_view(*storedText));
        // An equal `updated` keeps the stored file, whereas a built-in edition with a later one
        // takes over from it.
        if (stored && stored->updated >= BUILTIN_SEASONS.updated) return std::move(*stored);
    }
    return BUILTIN_SEASONS;
}

SeasonFile seasonFileInUse(Storage& storage) { return seasonFileInUse(storage.get(kSeasonsKey)); }

std::optional<SeasonFile> newerSeasonFile(std::string_view body, const SeasonFile& inUse) {
    auto file = parseSeasonFile(body);
    // Strictly newer, unlike the test in seasonFileInUse: downloading the edition already in use
    // again changes nothing and causes no write.
    if (!file || !(file->updated > inUse.updated)) return std::nullopt;
    return file;
}

std::optional<SeasonFile> adoptDownloadedSeasons(Storage& storage, std::string_view body,
                                                 const SeasonFile& inUse) {
    auto file = newerSeasonFile(body, inUse);
    // The text is only built when a file was accepted. With the replace handler, dump substitutes
    // invalid UTF-8 instead of throwing. The store comes before the return, so a refused write
    // leaves the caller on the old file.
    if (!file ||
        !storage.set(kSeasonsKey, file->json.dump(-1, ' ', false, Json::error_handler_t::replace)))
        return std::nullopt;
    return file;
}

bool isMetaDebug(std::string_view query, Storage& storage) {
    if (query.find("debug") != std::string_view::npos) return true;
    constexpr std::string_view kSuffix = ".debug";
    // The length test must come first: for a key shorter than the suffix the subtraction would
    // wrap round and compare would throw.
    for (const std::string& key : storage.keys())
        if (key.size() >= kSuffix.size() &&
            key.compare(key.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
            return true;
    return false;
}

std::optional<double> pinnedMoment(std::string_view query, const SeasonFile& file, Clock& clock,
                                   double now) {
    const auto id = queryParam(query, "season");
    if (!id) return std::nullopt;
    for (const Season& s : file.seasons) {
        if (s.id != *id) continue;
        // The first season with the id decides. An empty `dates` list gives none and does not fall
        // back to `from`, in line with seasonWindow.
        if (s.dates) {
            if (s.dates->empty()) return std::nullopt;
            return noonOf(clock, s.dates->front().start);
        }
        if (!isYearlyText(s.from)) return std::nullopt;
        // The year is that of `now`, even if the season is already running: in January 2027,
        // winter is pinned to 2027-12-01 and not to the start of the current window.
        return noonOf(clock, yearText(clock.localDate(now).year) + "-" + s.from);
    }
    return std::nullopt;
}

std::optional<double> noonOf(Clock& clock, std::string_view day) {
    auto date = parseDay(day);
    if (!date) return std::nullopt;
    return clock.localMoment(*date, 12, 0, 0);
}

Json seasonJson(const CurrentSeason& season) {
    // Starts from the file's entry, so unknown fields are passed on, and the computed values
    // replace any fields of the same name. A season that was not parsed from a file has no object
    // here and gets a fresh one.
    Json out = season.json.is_object() ? season.json : Json::object();
    out["key"] = season.key;
    out["start"] = season.start;
    out["end"] = season.end;
    out["days"] = season.days;
    out["daysLeft"] = season.daysLeft;
    return out;
}

}  // namespace gridlark
