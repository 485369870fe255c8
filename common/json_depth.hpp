#pragma once
// JSON text from outside the program (storage, the network, the page) parsed whole, with a
// limit on how deeply it nests, in time that grows with the text's length alone.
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
// than a few keys. The index hashes keys under a key of its own, secret to this process
// (common/keyed_hash.hpp): keys made to share the value of a hash anyone can compute would
// turn it back into a search through every key before them. It holds each key's place among
// the object's entries, never a copy of the key.
//
// Whole: nlohmann's reader takes a NUL byte for the end of the text, so `{"a":1}` followed by
// a NUL and anything at all would read as `{"a":1}`. JSON has no place for a NUL byte (not even
// inside a string, where control characters are escaped), so text holding one is refused, and
// after the value only whitespace may follow.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/keyed_hash.hpp"

namespace gridlark {

// The deepest of the program's own documents nests four levels (a save holding a run's
// cells); the rest is room for keys the program does not know and keeps.
inline constexpr int kMaxJsonDepth = 64;

namespace json_detail {

// The places of an object's keys among its entries, found by the keys' text: an open-addressed
// table of (hash, place) pairs, probed linearly, never more than three quarters full. The keys
// stay in the entries (a view of a short key inside a growing vector would move with it; its
// place does not), read through `keyAt(place)`.
class KeyIndex {
public:
    // Places are kept in 32 bits: an object of more keys than this is refused.
    static constexpr std::size_t kMaxKeys = std::numeric_limits<std::uint32_t>::max() - 1;

    bool empty() const { return count_ == 0; }

    // The place of the key equal to `name`, or, when there is none, the next place (the number
    // of keys indexed so far), which `name` then takes.
    template <typename KeyAt>
    std::size_t findOrAdd(std::string_view name, const KeyAt& keyAt) {
        if ((count_ + 1) * 4 > slots_.size() * 3) grow();
        const auto hash = static_cast<std::uint32_t>(keyedHash(name));
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.place == 0) {
                slot = {hash, static_cast<std::uint32_t>(count_ + 1)};
                return count_++;
            }
            if (slot.hash == hash && keyAt(slot.place - 1) == name) return slot.place - 1;
        }
    }

    // Slots visited by a search for each indexed key, summed over the keys: about twice the
    // keys when they spread, up to half their square when they share a slot.
    std::size_t searchCost() const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t cost = 0;
        for (std::size_t at = 0; at < slots_.size(); ++at) {
            if (slots_[at].place != 0) cost += ((at - (slots_[at].hash & mask)) & mask) + 1;
        }
        return cost;
    }

private:
    struct Slot {
        std::uint32_t hash = 0;   // the low bits of the key's hash
        std::uint32_t place = 0;  // the key's place + 1; 0 for a free slot
    };

    void grow() {
        std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.place == 0) continue;
            std::size_t at = slot.hash & mask;
            while (slots_[at].place != 0) at = (at + 1) & mask;
            slots_[at] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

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
            const std::size_t count = entries.size();
            std::size_t at = count;
            if (top.index.empty() && count < kIndexFrom) {
                for (std::size_t i = 0; i < count; ++i) {
                    if (entries[i].first == name) {
                        at = i;
                        break;
                    }
                }
            } else {
                if (count >= KeyIndex::kMaxKeys) return false;
                const auto keyAt = [&entries](std::size_t i) {
                    return std::string_view(entries[i].first);
                };
                if (top.index.empty()) {
                    for (std::size_t i = 0; i < count; ++i) top.index.findOrAdd(keyAt(i), keyAt);
                }
                at = top.index.findOrAdd(name, keyAt);
            }
            if (at == count) entries.emplace_back(std::move(name), nullptr);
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
        KeyIndex index;  // of an object's keys, once it has kIndexFrom of them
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

// The parsed value, or a discarded value (is_discarded()) when `text` is not JSON (anything but
// whitespace after the value, a NUL byte anywhere) or holds a container nested more than
// `maxDepth` containers deep. Never throws for bad text.
template <typename Json = nlohmann::ordered_json>
Json parseJsonLimited(std::string_view text, int maxDepth = kMaxJsonDepth) {
    if (text.find('\0') != std::string_view::npos) return Json(Json::value_t::discarded);
    Json parsed;
    json_detail::LimitedBuilder<Json> builder(parsed, maxDepth);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                    nlohmann::json::input_format_t::json, /*strict=*/true);
    if (!ok) return Json(Json::value_t::discarded);
    return parsed;
}

}  // namespace gridlark
