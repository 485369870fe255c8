// The depth limit on outside JSON text, and the documents read through it.
#include "common/json_depth.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/keyed_hash.hpp"
#include "game/flow/save_data.hpp"
#include "platform/fake/fake_storage.hpp"
#include "tests/unit/colliding_keys.hpp"

namespace gridlark {
namespace {

using Json = nlohmann::ordered_json;

// `levels` arrays, one inside the other, around `inner`.
std::string nested(int levels, const std::string& inner = "1") {
    return std::string(static_cast<std::size_t>(levels), '[') + inner +
           std::string(static_cast<std::size_t>(levels), ']');
}

TEST(JsonDepth, RefusesOnlyWhatNestsDeeperThanTheLimit) {
    struct Case {
        std::string text;
        bool read;
    };
    const Case cases[] = {
        {nested(kMaxJsonDepth), true},
        {nested(kMaxJsonDepth + 1), false},
        {nested(kMaxJsonDepth - 1, R"({"a":{}})"), false},
        {nested(kMaxJsonDepth - 2, R"({"a":{}})"), true},
        // Brackets inside a text are no containers.
        {R"(["[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["])", true},
        {"{\"a\":1", false},
        {"", false},
        {"42", true},
    };
    for (const Case& c : cases) {
        const Json parsed = parseJsonLimited(c.text);
        EXPECT_EQ(!parsed.is_discarded(), c.read) << c.text.substr(0, 80);
        if (c.read) {
            EXPECT_EQ(parsed, Json::parse(c.text)) << c.text.substr(0, 80);
        }
    }
    EXPECT_TRUE(parseJsonLimited("[[[1]]]", 2).is_discarded());
    EXPECT_FALSE(parseJsonLimited("[[[1]]]", 3).is_discarded());
}

// Copying or printing these would overflow the stack; refused, they are never built.
TEST(JsonDepth, ADeeplyNestedDocumentIsRefusedWithoutHarm) {
    const std::string deep = R"({"v":1,"unknown":)" + nested(100000) + "}";
    EXPECT_TRUE(parseJsonLimited(deep).is_discarded());
    EXPECT_TRUE(parseJsonLimited<nlohmann::json>(nested(200000, "{}")).is_discarded());

    // A save nested that deep reads as unreadable: the defaults, the text left as it is.
    FakeStorage storage;
    const std::string save = R"({"best":7,"extra":)" + nested(80000) + "}";
    storage.put(kSaveKey, save);
    EXPECT_EQ(loadSave(storage), defaultSave());
    EXPECT_EQ(storage.peek(kSaveKey), save);
}

}  // namespace
}  // namespace gridlark

namespace gridlark {
namespace {

TEST(JsonLimitedReader, BuildsWhatTheLibraryBuildsKeyOrderAndAll) {
    // Small and large objects (the large ones go through the key index), repeated keys (the
    // first place, the last value), every kind of value, and text that is no JSON.
    std::string many = "{";
    for (int i = 0; i < 300; ++i) many += "\"k" + std::to_string((i * 7919) % 300) + "\":" + std::to_string(i) + ",";
    many += "\"k5\":\"again\",\"k250\":{\"inner\":[1,2,{\"x\":null}]}}";
    const std::string cases[] = {
        R"({"b":1,"a":2,"c":[true,false,null,1.5,-3,18446744073709551615,"s"]})",
        R"({"a":1,"b":2,"a":3})",
        R"([{"z":{}},[],"",{"y":[{"q":0}]}])",
        many,
        R"("just text")",
        "42",
        "{",
        R"({"a":1,})",
        R"({"a":1} x)",
        "",
    };
    for (const std::string& text : cases) {
        const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(text, nullptr, false);
        const nlohmann::ordered_json got = parseJsonLimited(text);
        EXPECT_EQ(got.is_discarded(), expected.is_discarded()) << text;
        if (!expected.is_discarded()) {
            EXPECT_EQ(got.dump(), expected.dump()) << text;
        }
        const nlohmann::json sorted = parseJsonLimited<nlohmann::json>(text);
        if (!expected.is_discarded()) {
            EXPECT_EQ(sorted, nlohmann::json::parse(text)) << text;
        }
    }
}

// Only whitespace may follow the value. nlohmann's reader stops at a NUL byte as if the text
// ended there, so whatever follows one would be let through unread.
TEST(JsonLimitedReader, RefusesAnythingButWhitespaceAfterTheValue) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        bool read;
    };
    const Case cases[] = {
        {"{\"a\":1}"s + '\0', false},
        {"{\"a\":1}\0garbage"s, false},
        {"{\"a\":1}\0{\"b\":2}"s, false},
        {"[1,2] \0 "s, false},
        {"42\0"s, false},
        {"\0{\"a\":1}"s, false},
        {"{\"a\":\"x\0y\"}"s, false},
        {"{\"a\":1} x", false},
        {"{\"a\":1}{}", false},
        {"1 2", false},
        {"nulls", false},
        {"{\"a\":1}\f", false},  // form feed and vertical tab are no JSON whitespace
        {"{\"a\":1}\v", false},
        {"{\"a\":1}//", false},
        {"{\"a\":1} \t\r\n", true},
        {" \n[1,2]\n", true},
        {"{\"a\":\"\\u0000\"}", true},  // an escaped NUL is a character like any other
    };
    for (const Case& c : cases) {
        const std::string shown = nlohmann::json(c.text).dump();
        const Json ordered = parseJsonLimited(c.text);
        const nlohmann::json sorted = parseJsonLimited<nlohmann::json>(c.text);
        EXPECT_EQ(!ordered.is_discarded(), c.read) << shown;
        EXPECT_EQ(!sorted.is_discarded(), c.read) << shown;
        if (c.read) {
            EXPECT_EQ(ordered, Json::parse(c.text)) << shown;
        }
    }
}

// Keys made offline to share one std::hash value: an index hashing them with it keeps them
// all in one list, and reading each key searches every key before it.
TEST(JsonLimitedReader, ReadsKeysThatShareOneStdHashValue) {
    const std::vector<std::string> keys = test::collidingKeys(3000);
    const std::size_t shared = std::hash<std::string>{}(keys.front());
    for (const std::string& key : keys) ASSERT_EQ(std::hash<std::string>{}(key), shared) << key;

    // Each key with its place for value, then the first key once more: it keeps its place and
    // takes the new value.
    std::string text = "{";
    for (std::size_t i = 0; i < keys.size(); ++i)
        text += "\"" + keys[i] + "\":" + std::to_string(i) + ",";
    text += "\"" + keys.front() + "\":\"again\"}";

    const Json parsed = parseJsonLimited(text);
    ASSERT_TRUE(parsed.is_object());
    ASSERT_EQ(parsed.size(), keys.size());
    std::size_t place = 0;
    for (const auto& [key, value] : parsed.items()) {
        ASSERT_EQ(key, keys[place]);
        EXPECT_EQ(value, place == 0 ? Json("again") : Json(place)) << key;
        ++place;
    }
    EXPECT_EQ(parsed.dump(), Json::parse(text).dump());
    EXPECT_EQ(parseJsonLimited<nlohmann::json>(text), nlohmann::json::parse(text));
}

// The index's own hash spreads the same keys: a search for each visits a few slots, where a
// table hashing with std::hash visits every key added before it.
TEST(JsonKeyIndex, SpreadsKeysThatShareOneStdHashValue) {
    const std::vector<std::string> keys = test::collidingKeys(3000);
    const auto keyAt = [&keys](std::size_t i) { return std::string_view(keys[i]); };
    json_detail::KeyIndex index;
    for (std::size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(index.findOrAdd(keys[i], keyAt), i);
    for (std::size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(index.findOrAdd(keys[i], keyAt), i);
    EXPECT_LT(index.searchCost(), 4 * keys.size());
}

TEST(KeyedHash, GivesThePublishedSipHashValues) {
    // SipHash-2-4 under the key 00..0f of the message 00 01 02 ... of each length.
    const HashKey counting{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    std::string message;
    for (char i = 0; i < 15; ++i) message += i;
    struct Case {
        std::size_t length;
        std::uint64_t hash;
    };
    for (const Case& c : {Case{0, 0x726fdb47dd0e0e31ULL}, Case{1, 0x74f839c593dc67fdULL},
                          Case{8, 0x93f5f5799a932462ULL}, Case{15, 0xa129ca6149be45e5ULL}}) {
        const std::string_view start = std::string_view(message).substr(0, c.length);
        EXPECT_EQ((sipHash<2, 4>(start, counting)), c.hash) << c.length;
    }
    // SipHash-1-3 under the zero key, as Python hashes bytes with its hash seed set to 0.
    EXPECT_EQ((sipHash<1, 3>("siphash", {})), 0x8264ceeccb16bcbeULL);
    EXPECT_EQ((sipHash<1, 3>("0123456789abcdefXYZ", {})), 0x283e7687cd67183bULL);
}

}  // namespace
}  // namespace gridlark
