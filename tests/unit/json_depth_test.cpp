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
