#pragma once
// The game's progress document: best scores, stars per adventure level,
// statistics, theme, the daily-challenge record, the run in progress and the
// sound switches, stored as one JSON text under kSaveKey.
//
// Loading never fails and never writes: missing or unreadable text gives the
// defaults, and a field of the wrong type reads as its default, so a damaged
// document degrades field by field. Keys the program does not know are kept
// and written back after the known ones.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/storage.hpp"

namespace gridlark {

inline constexpr std::string_view kSaveKey = "gridlark.save.v1";

struct DailyRecord {
    std::string last;  // date key of the last day a Daily run was finished
    std::int64_t streak = 0;
    std::int64_t played = 0;
    std::int64_t best = 0;
    std::string bestDay;  // date key that `best` belongs to
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();  // unknown keys
    bool operator==(const DailyRecord&) const = default;
};

struct Settings {
    bool sound = true;
    bool music = true;
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();  // unknown keys
    bool operator==(const Settings&) const = default;
};

// Level index written as decimal text ("0", "12") -> best stars, in stored order.
using StarTable = nlohmann::ordered_map<std::string, std::int64_t>;

struct SaveData {
    std::int64_t v = 1;
    std::int64_t best = 0;
    StarTable stars;
    std::int64_t games = 0;
    std::int64_t lines = 0;
    std::int64_t gems = 0;
    std::string theme = "classic";
    DailyRecord daily;
    nlohmann::ordered_json run;  // the latest stored run as stored; null when there is none
    Settings settings;
    // The stored runs of the other modes, kept aside while a run of another mode is the
    // latest: mode name -> run, the one set aside last at the end. Never holds the mode of
    // `run`. Written only when it holds one, so a document without such runs reads as before.
    nlohmann::ordered_json runs = nlohmann::ordered_json::object();
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();  // unknown top-level keys
    bool operator==(const SaveData&) const = default;
};

SaveData defaultSave();
// Reads and merges the stored document; never fails, never writes.
SaveData loadSave(Storage& storage);
// Stores the whole document as compact JSON; a refused write is dropped.
void writeSave(Storage& storage, const SaveData& save);
// Every field back to its default, in place. Unknown keys are dropped too, so
// the document equals defaultSave() afterwards.
void resetSave(SaveData& save);

// a + b, held at the largest (or smallest) 64-bit value instead of
// overflowing: the counters of a save may hold any stored number.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

// The sum of all star entries (saturating, so damaged values cannot overflow).
std::int64_t totalStars(const SaveData& save);
// The stars stored for `level`, or nullopt when it has no entry.
std::optional<std::int64_t> levelStars(const SaveData& save, int level);
// Level 0 is always open; any other level opens with a star on the one before.
bool isLevelUnlocked(const SaveData& save, int level);

// The compact JSON text writeSave stores, and the merge loadSave applies to
// stored text (empty or unreadable text gives the defaults).
std::string saveToJson(const SaveData& save);
SaveData saveFromJson(std::string_view text);

}  // namespace gridlark
