#include "common/json_fields.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>
#include <cmath>
#include <limits>

namespace gridlark {

const Json* jsonField(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::optional<std::int64_t> jsonInteger(const Json& value) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_number_float()) return std::nullopt;
    double d = value.get<double>();
    // 2^63 is exact as a double; [-2^63, 2^63) converts without overflow.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(d) || d != std::trunc(d) || d < -kLimit || d >= kLimit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(d);
}

void readInt(const Json& obj, std::string_view key, std::int64_t& out) {
    const Json* f = jsonField(obj, key);
    if (!f) return;
    if (auto n = jsonInteger(*f)) out = *n;
}

void readText(const Json& obj, std::string_view key, std::string& out) {
    const Json* f = jsonField(obj, key);
    if (f && f->is_string()) out = f->get<std::string>();
}

void readBool(const Json& obj, std::string_view key, bool& out) {
    const Json* f = jsonField(obj, key);
    if (f && f->is_boolean()) out = f->get<bool>();
}

namespace {

// The entries of an object, for adding keys known to be new without the search that
// Json::operator[] makes through every key before it.
std::vector<std::pair<const std::string, Json>>& entriesOf(Json& object) {
    return object.get_ref<Json::object_t&>();
}

}  // namespace

Json unknownKeys(const Json& obj, std::span<const std::string_view> known) {
    Json out = Json::object();
    if (!obj.is_object()) return out;
    auto& entries = entriesOf(out);
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        // The keys of `obj` are unique, so they are unique in `out` too.
        if (std::find(known.begin(), known.end(), it.key()) == known.end())
            entries.emplace_back(it.key(), it.value());
    }
    return out;
}

void appendUnknown(Json& doc, const Json& extra) {
    if (!extra.is_object() || !doc.is_object()) return;
    std::unordered_set<std::string_view> held;
    for (auto it = doc.begin(); it != doc.end(); ++it) held.insert(it.key());
    std::vector<std::pair<std::string, const Json*>> added;
    for (auto it = extra.begin(); it != extra.end(); ++it)
        if (!held.count(it.key())) added.emplace_back(it.key(), &it.value());
    // Added after the look-ups: adding may move the keys the set points into.
    auto& entries = entriesOf(doc);
    for (auto& [key, value] : added) entries.emplace_back(std::move(key), *value);
}

}  // namespace gridlark
