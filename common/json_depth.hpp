#pragma once
// JSON text from outside the program (storage, the network, the page) parsed with a limit on
// how deeply it nests. nlohmann's parser itself is iterative, but copying, comparing and
// dumping a value recurse once per level: a few hundred kilobytes of brackets nested a hundred
// thousand deep would overflow the stack at the first copy. The parser callback sees the depth
// of every container as it opens, so a document nested too deeply is refused while it is
// parsed, before anything copies it, exactly like text that is not JSON.

#include <nlohmann/json.hpp>
#include <string_view>

namespace gridlark {

// The deepest of the program's own documents nests four levels (a save holding a run's
// cells); the rest is room for keys the program does not know and keeps.
inline constexpr int kMaxJsonDepth = 64;

// The parsed value, or a discarded value (is_discarded()) when `text` is not JSON or holds a
// container nested more than `maxDepth` containers deep. Never throws for bad text.
template <typename Json = nlohmann::ordered_json>
Json parseJsonLimited(std::string_view text, int maxDepth = kMaxJsonDepth) {
    using Event = typename Json::parse_event_t;
    bool tooDeep = false;
    // `depth` counts the containers around the one that opens: 0 for the outermost.
    auto limit = [&tooDeep, maxDepth](int depth, Event event, Json&) {
        if ((event == Event::object_start || event == Event::array_start) && depth >= maxDepth) {
            tooDeep = true;
        }
        return !tooDeep;  // once too deep, nothing more is kept
    };
    Json parsed = Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
    if (tooDeep) return Json(Json::value_t::discarded);
    return parsed;
}

}  // namespace gridlark
