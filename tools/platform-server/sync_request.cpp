/*
 * Turns the body of a sync request into a SyncRequest whose fields have been checked, or into a
 * refusal that names the first problem found. Control runs one way: parseSyncRequest bounds the
 * body's size and nesting before a Reader walks the parsed document, and the Reader's static
 * helpers each fill one part of the same result. A helper that fails may leave its part half
 * filled, which is harmless because the whole result is then dropped. Numbers out of range are
 * refused, not clamped, so the merge can rely on the ranges. No state outlives a call.
 */
#include "tools/platform-server/sync_request.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>

#include "common/json_depth.hpp"

namespace gridlark::server {

namespace {

// Kept in the request's order: seasons are stored in the order they arrive. Every field is
// looked up a fixed number of times, so reading stays linear in the body's size.
using Json = nlohmann::ordered_json;

// Ten digits and 22 letters (no i, l, o or u) make 32 symbols, so each character carries five
// bits.
constexpr std::string_view kKeyAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
// The request nests four levels (request, seasons, a season, its claims).
constexpr int kMaxSyncDepth = 8;

// True for empty text, so the caller has to settle the length first.
bool allOf(std::string_view text, std::string_view allowed) {
    return std::all_of(text.begin(), text.end(),
                       [allowed](char c) { return allowed.find(c) != std::string_view::npos; });
}

bool isLowerAlnum(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// A JSON integer (not a fraction, not a whole-number float) in the signed 64-bit range.
std::optional<std::int64_t> integerOf(const Json& value) {
    // The unsigned test must come first: is_number_integer() is true for unsigned values too, and
    // reading 9223372036854775808 as signed would turn it negative instead of refusing it.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return {};
}

// Both bounds are inclusive. A wrong type and a value out of range give the same empty result, so
// callers need one test.
std::optional<std::int64_t> integerIn(const Json& value, std::int64_t low, std::int64_t high) {
    std::optional<std::int64_t> n = integerOf(value);
    if (!n || *n < low || *n > high) return {};
    return n;
}

// A name also holds no NUL character: the accounts store names as text, and a database's text
// (PostgreSQL's, or a C string) would end it there, storing another name than the one sent.
bool isNameText(std::string_view text) {
    return sync_limits::isName(text) && text.find('\0') == std::string_view::npos;
}

bool isName(const Json& value) {
    // The type test guards get_ref, which throws on a value that is not a string.
    return value.is_string() && isNameText(value.get_ref<const std::string&>());
}

// A real YYYY-MM-DD day, or empty.
bool isDayOrEmpty(std::string_view text) { return text.empty() || sync_limits::isDayKey(text); }

// Reads the request field by field; the first problem ends it.
class Reader {
public:
    explicit Reader(const Json& doc) : doc_(doc) {}

    // The order of the checks decides which field a refusal names: with both `game` and `seq`
    // wrong, it is `game`. Fields not looked up here are ignored.
    std::variant<SyncRequest, SyncRefusal> read() {
        SyncRequest out;
        if (!doc_.is_object()) return SyncRefusal{"the body is not a JSON object"};
        const Json* field = nullptr;
        if (!(field = get("game")) || !isName(*field)) return bad("game");
        out.game = field->get<std::string>();
        std::optional<std::int64_t> n;
        if (!(field = get("delta")) || !(n = integerIn(*field, -kMaxGemChange, kMaxGemChange)))
            return bad("delta");
        out.delta = *n;
        // Starts at 1 because the merge counts a device without a record as being at seq 0.
        if (!(field = get("seq")) ||
            !(n = integerIn(*field, 1, std::numeric_limits<std::int64_t>::max())))
            return bad("seq");
        out.seq = *n;
        if (!(field = get("inv")) || !readLooks(*field, out.inv)) return bad("inv");
        if (!(field = get("seasons")) || !readSeasons(*field, out.seasons)) return bad("seasons");
        if (!(field = get("daily")) || !readDaily(*field, out.daily)) return bad("daily");
        if (!(field = get("join")) || !field->is_boolean()) return bad("join");
        out.join = field->get<bool>();
        if (!(field = get("player")) || !field->is_string() ||
            !isPlayerId(field->get_ref<const std::string&>()))
            return bad("player");
        out.player = field->get<std::string>();
        if (!(field = get("device")) || !field->is_string() ||
            !isDeviceId(field->get_ref<const std::string&>()))
            return bad("device");
        out.device = field->get<std::string>();
        // Optional, but when present it must be at least 1, since the merge takes 0 to mean an
        // unnumbered attempt. A JSON null counts as present and is refused.
        if ((field = get("attempt"))) {
            if (!(n = integerIn(*field, 1, std::numeric_limits<std::int64_t>::max())))
                return bad("attempt");
            out.attempt = *n;
        }
        // Left unset when absent, which is not the same as 0: after a gap in seq, the merge puts
        // gems back only when the device stated its sum.
        if ((field = get("given"))) {
            if (!(n = integerIn(*field, -kMaxGivenTotal, kMaxGivenTotal))) return bad("given");
            out.given = *n;
        }
        return out;
    }

private:
    const Json* get(const char* key) const {
        auto found = doc_.find(key);
        return found == doc_.end() ? nullptr : &*found;
    }

    // Names the field but not its value, so a malformed player id is not repeated in the refusal.
    static SyncRefusal bad(std::string_view field) {
        return SyncRefusal{"missing or invalid field: " + std::string(field)};
    }

    // Duplicates are dropped, first place kept.
    static bool readLooks(const Json& value, std::vector<std::string>& out) {
        // The limit applies to the list as sent, before duplicates are dropped, so repeats count
        // towards it.
        if (!value.is_array() || value.size() > kMaxSyncLooks) return false;
        // The views point at the document's strings, which stay put; views into `out` could dangle
        // when it grows.
        std::unordered_set<std::string_view> seen;
        for (const Json& id : value) {
            if (!isName(id)) return false;
            const auto& text = id.get_ref<const std::string&>();
            if (seen.insert(text).second) out.push_back(text);
        }
        return true;
    }

    // A missing `pts`, `free` or `prem` counts as 0 or empty, as in the page's own store.
    static bool readTiers(const Json& season, const char* key, std::vector<std::int64_t>& out) {
        auto found = season.find(key);
        if (found == season.end()) return true;
        if (!found->is_array() || found->size() > sync_limits::kMaxClaimListLength) return false;
        for (const Json& tier : *found) {
            std::optional<std::int64_t> n = integerIn(tier, 0, kMaxTier);
            if (!n) return false;
            // A linear search is enough for a list this bounded. [3, 1, 3] is stored as 3, 1.
            if (std::find(out.begin(), out.end(), *n) == out.end()) out.push_back(*n);
        }
        return true;
    }

    static bool readSeasons(const Json& value, std::vector<SyncSeason>& out) {
        if (!value.is_object() || value.size() > kMaxSyncSeasons) return false;
        for (const auto& [key, record] : value.items()) {
            if (!isNameText(key) || !record.is_object()) return false;
            SyncSeason season{key, 0, {}, {}};
            if (auto pts = record.find("pts"); pts != record.end()) {
                std::optional<std::int64_t> n =
                    integerIn(*pts, 0, sync_limits::kMaxSeasonPoints);
                if (!n) return false;
                season.pts = *n;
            }
            if (!readTiers(record, "free", season.free) || !readTiers(record, "prem", season.prem))
                return false;
            out.push_back(std::move(season));
        }
        return true;
    }

    // Unlike a season's fields, all three must be present. An empty `last` is accepted, and the
    // merge then leaves the account's gift progress alone.
    static bool readDaily(const Json& value, SyncDaily& out) {
        if (!value.is_object()) return false;
        auto last = value.find("last");
        auto step = value.find("step");
        auto total = value.find("total");
        if (last == value.end() || !last->is_string() ||
            !isDayOrEmpty(last->get_ref<const std::string&>()))
            return false;
        std::optional<std::int64_t> stepValue;
        std::optional<std::int64_t> totalValue;
        if (step == value.end() || !(stepValue = integerIn(*step, 0, sync_limits::kMaxDailyStep)))
            return false;
        if (total == value.end() ||
            !(totalValue = integerIn(*total, 0, sync_limits::kMaxDailyTotal)))
            return false;
        out = {last->get<std::string>(), *stepValue, *totalValue};
        return true;
    }

    // Borrowed, as are the pointers get() returns, so the document must outlive the Reader.
    const Json& doc_;
};

}  // namespace

// Each length includes the three-character prefix: 23 leaves 20 characters of 32 symbols, which is
// 100 bits, and 27 leaves 24. Upper case is refused, not folded, since the id is hashed exactly as
// sent.
bool isPlayerId(std::string_view text) {
    if (text.size() == 23 && text.starts_with("ok_")) return allOf(text.substr(3), kKeyAlphabet);
    if (text.size() == 27 && text.starts_with("op_")) return isLowerAlnum(text.substr(3));
    return false;
}

bool isDeviceId(std::string_view text) { return text.size() == 12 && isLowerAlnum(text); }

std::variant<SyncRequest, SyncRefusal> parseSyncRequest(std::string_view body) {
    // Checked before parsing, so an oversized body costs no parse.
    if (body.size() > kMaxSyncBody) return SyncRefusal{"the body is too large"};
    Json doc = parseJsonLimited<Json>(body, kMaxSyncDepth);
    if (doc.is_discarded()) return SyncRefusal{"the body is not JSON"};
    return Reader(doc).read();
}

}  // namespace gridlark::server
