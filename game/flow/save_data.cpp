/*
 * Moves the progress document between stored JSON text and SaveData, and answers questions about
 * its stars. Reading goes from storage through the parser to a merge that starts from a default
 * SaveData and overwrites the fields it can read; writing builds a fresh document from the struct
 * and dumps it. Both directions catch what they throw, so a failing store or text ends in defaults
 * or in a dropped write.
 */
#include "game/flow/save_data.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "common/json_depth.hpp"
#include "common/json_fields.hpp"

namespace gridlark {
namespace {

// The keys the merge reads itself; the rest go to `extra`. A new field needs its key here, a read
// in mergeOverDefaults and a write in saveToDocument, or it would be carried along as an unknown
// key.
constexpr std::array<std::string_view, 11> kTopKeys{"v",     "best", "stars", "games",
                                                    "lines", "gems", "theme", "daily",
                                                    "run",   "settings", "runs"};
constexpr std::array<std::string_view, 5> kDailyKeys{"last", "streak", "played", "best", "bestDay"};
constexpr std::array<std::string_view, 2> kSettingsKeys{"sound", "music"};

// Entries whose value is not an integer are dropped.
StarTable readStars(const Json* stored) {
    StarTable stars;
    if (!stored || !stored->is_object()) return stars;
    // Keys are taken as they stand, so an entry that names no level is still written back and
    // counted by totalStars.
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        if (auto n = jsonInteger(it.value())) stars[it.key()] = *n;
    }
    return stars;
}

DailyRecord readDaily(const Json* stored) {
    DailyRecord daily;
    if (!stored) return daily;
    readText(*stored, "last", daily.last);
    readInt(*stored, "streak", daily.streak);
    readInt(*stored, "played", daily.played);
    readInt(*stored, "best", daily.best);
    readText(*stored, "bestDay", daily.bestDay);
    daily.extra = unknownKeys(*stored, kDailyKeys);
    return daily;
}

Settings readSettings(const Json* stored) {
    Settings settings;
    if (!stored) return settings;
    readBool(*stored, "sound", settings.sound);
    readBool(*stored, "music", settings.music);
    settings.extra = unknownKeys(*stored, kSettingsKeys);
    return settings;
}

SaveData mergeOverDefaults(const Json& doc) {
    SaveData save;
    readInt(doc, "v", save.v);
    readInt(doc, "best", save.best);
    save.stars = readStars(jsonField(doc, "stars"));
    readInt(doc, "games", save.games);
    readInt(doc, "lines", save.lines);
    readInt(doc, "gems", save.gems);
    readText(doc, "theme", save.theme);
    save.daily = readDaily(jsonField(doc, "daily"));
    // Copied whatever its type, while the entries of `runs` below are kept only when they are
    // objects.
    if (const Json* run = jsonField(doc, "run")) save.run = *run;
    save.settings = readSettings(jsonField(doc, "settings"));
    if (const Json* runs = jsonField(doc, "runs"); runs && runs->is_object()) {
        for (const auto& [mode, run] : runs->items())
            if (run.is_object()) save.runs[mode] = run;
    }
    save.extra = unknownKeys(doc, kTopKeys);
    return save;
}

Json starsToJson(const StarTable& stars) {
    Json out = Json::object();
    for (const auto& [key, value] : stars) out[key] = value;
    return out;
}

Json dailyToJson(const DailyRecord& daily) {
    Json out = Json::object();
    out["last"] = daily.last;
    out["streak"] = daily.streak;
    out["played"] = daily.played;
    out["best"] = daily.best;
    out["bestDay"] = daily.bestDay;
    appendUnknown(out, daily.extra);
    return out;
}

Json settingsToJson(const Settings& settings) {
    Json out = Json::object();
    out["sound"] = settings.sound;
    out["music"] = settings.music;
    appendUnknown(out, settings.extra);
    return out;
}

Json saveToDocument(const SaveData& save) {
    Json doc = Json::object();
    doc["v"] = save.v;
    doc["best"] = save.best;
    doc["stars"] = starsToJson(save.stars);
    doc["games"] = save.games;
    doc["lines"] = save.lines;
    doc["gems"] = save.gems;
    doc["theme"] = save.theme;
    doc["daily"] = dailyToJson(save.daily);
    doc["run"] = save.run;
    doc["settings"] = settingsToJson(save.settings);
    if (!save.runs.empty()) doc["runs"] = save.runs;
    appendUnknown(doc, save.extra);
    return doc;
}

std::optional<std::int64_t> starsAt(const SaveData& save, std::int64_t level) {
    // Keys are plain decimal text: level 12 is found under "12", not under "012".
    auto it = save.stars.find(std::to_string(level));
    if (it == save.stars.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum can overflow only when both numbers have the same sign, so the sign of b tells the
    // direction: the maximum plus 1 stays at the maximum, the minimum plus -1 at the minimum.
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

SaveData defaultSave() { return SaveData{}; }

SaveData saveFromJson(std::string_view text) {
    if (text.empty()) return defaultSave();
    try {
        // Nested too deeply counts as unreadable: the merge copies unknown keys.
        Json doc = parseJsonLimited<Json>(text);
        if (!doc.is_object()) return defaultSave();  // also a parse error (discarded)
        return mergeOverDefaults(doc);
    } catch (...) {
        return defaultSave();
    }
}

SaveData loadSave(Storage& storage) {
    try {
        // No stored text and a store that throws look the same to the caller: both give the
        // defaults.
        std::optional<std::string> text = storage.get(kSaveKey);
        return text ? saveFromJson(*text) : defaultSave();
    } catch (...) {
        return defaultSave();
    }
}

std::string saveToJson(const SaveData& save) {
    // The -1 asks for compact text. Invalid UTF-8, which a damaged save may hold in a string, is
    // replaced by a substitute character; the library's default would throw and the whole write
    // would be lost.
    return saveToDocument(save).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void writeSave(Storage& storage, const SaveData& save) {
    try {
        storage.set(kSaveKey, saveToJson(save));
    } catch (...) {
        // A store that throws is treated like one that refuses: the document
        // stays in memory and the next write tries again with all of it.
    }
}

// Assigns into the existing object, so references to the document stay valid.
void resetSave(SaveData& save) { save = defaultSave(); }

std::int64_t totalStars(const SaveData& save) {
    std::int64_t total = 0;
    for (const auto& [key, value] : save.stars) total = saturatingAdd(total, value);
    return total;
}

std::optional<std::int64_t> levelStars(const SaveData& save, int level) {
    return starsAt(save, level);
}

bool isLevelUnlocked(const SaveData& save, int level) {
    if (level == 0) return true;
    // The subtraction is done in 64 bits, so the smallest int cannot overflow. Level 5 looks at
    // the entry "4": a missing entry, 0 or a negative value keeps it locked, and earlier levels
    // play no part.
    std::optional<std::int64_t> before = starsAt(save, std::int64_t{level} - 1);
    return before && *before > 0;
}

}  // namespace gridlark
