// The depth limit on outside JSON text, and the documents read through it.
#include "common/json_depth.hpp"

#include <gtest/gtest.h>

#include <string>

#include "game/flow/save_data.hpp"
#include "platform/fake/fake_storage.hpp"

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

}  // namespace
}  // namespace gridlark
