#pragma once
// JSON text from outside the program (storage, the network, the page) parsed with a limit on
// how deeply it nests, in time that grows with the text's length alone.
//
// Depth: nlohmann's parser itself is iterative, but copying, comparing and dumping a value
// recurse once per level: a few hundred kilobytes of brackets nested a hundred thousand deep
// would overflow the stack at the first copy. A document nested too deeply is refused while
// it is parsed, before anything copies it, exactly like text that is not JSON.
//
// Time: nlohmann's own reader inserts every key of an insertion-ordered object
// (nlohmann::ordered_json) with a search through the keys before it, so one object of n keys
// costs n² / 2 comparisons: a megabyte of short keys took seconds. The reader here builds
// the same value, key order and all (a repeated key keeps its first place and takes the last
// value, as nlohmann does), but finds repeated keys through an index once an object has more
// than a few keys.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gridlark {

// The deepest of the program's own documents nests four levels (a save holding a run's
// cells); the rest is room for keys the program does not know and keeps.
inline constexpr int kMaxJsonDepth = 64;

namespace json_detail {

// nlohmann's SAX interface, building the value with a depth limit and indexed keys.
template <typename Json>
class LimitedBuilder {
public:
    using Integer = typename Json::number_integer_t;
    using Unsigned = typename Json::number_unsigned_t;
    using Float = typename Json::number_float_t;
    using String = typename Json::string_t;
    using Binary = typename Json::binary_t;
    using Object = typename Json::object_t;
    static constexpr bool kOrdered = std::is_base_of_v<
        std::vector<std::pair<const String, Json>, typename Object::allocator_type>, Object>;

    LimitedBuilder(Json& root, int maxDepth) : root_(root), maxDepth_(maxDepth) {}

    bool tooDeep() const { return tooDeep_; }

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Integer value) { return put(value); }
    bool number_unsigned(Unsigned value) { return put(value); }
    bool number_float(Float value, const String&) { return put(value); }
    bool string(String& value) { return put(std::move(value)); }
    bool binary(Binary& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_array() { return close(); }

    bool key(String& name) {
        Open& top = open_.back();
        Object& object = top.value->template get_ref<Object&>();
        if constexpr (kOrdered) {
            auto& entries = static_cast<std::vector<std::pair<const String, Json>,
                                                    typename Object::allocator_type>&>(object);
            std::size_t at = entries.size();
            if (top.index.empty() && entries.size() < kIndexFrom) {
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    if (entries[i].first == name) {
                        at = i;
                        break;
                    }
                }
            } else {
                if (top.index.empty()) {
                    for (std::size_t i = 0; i < entries.size(); ++i)
                        top.index.emplace(entries[i].first, i);
                }
                at = top.index.try_emplace(name, entries.size()).first->second;
            }
            if (at == entries.size()) entries.emplace_back(std::move(name), nullptr);
            element_ = &entries[at].second;
        } else {
            element_ = &object[std::move(name)];
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    // Objects with fewer keys than this are searched; larger ones get an index.
    static constexpr std::size_t kIndexFrom = 16;

    struct Open {
        Json* value;
        std::unordered_map<String, std::size_t> index;  // key -> place, once built
    };

    template <typename Value>
    Json* place(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& top = *open_.back().value;
        if (top.is_array()) {
            top.template get_ref<typename Json::array_t&>().emplace_back(std::forward<Value>(value));
            return &top.back();
        }
        *element_ = Json(std::forward<Value>(value));
        return element_;
    }

    template <typename Value>
    bool put(Value&& value) {
        place(std::forward<Value>(value));
        return true;
    }

    bool open(typename Json::value_t type) {
        // Containers already open around this one: 0 for the outermost.
        if (static_cast<int>(open_.size()) >= maxDepth_) {
            tooDeep_ = true;
            return false;
        }
        // Pointers into a container stay valid while it is open: nothing is added to the
        // container around it until it closes.
        open_.push_back({place(type), {}});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    int maxDepth_;
    bool tooDeep_ = false;
    std::vector<Open> open_;
    Json* element_ = nullptr;
};

}  // namespace json_detail

// The parsed value, or a discarded value (is_discarded()) when `text` is not JSON or holds a
// container nested more than `maxDepth` containers deep. Never throws for bad text.
template <typename Json = nlohmann::ordered_json>
Json parseJsonLimited(std::string_view text, int maxDepth = kMaxJsonDepth) {
    Json parsed;
    json_detail::LimitedBuilder<Json> builder(parsed, maxDepth);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                    nlohmann::json::input_format_t::json, /*strict=*/true);
    if (!ok) return Json(Json::value_t::discarded);
    return parsed;
}

}  // namespace gridlark
