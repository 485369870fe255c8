// The reader of all outside JSON text against nlohmann's own reader: text holding a NUL byte
// is refused; any other text is read to the value the library reads (key order, repeated keys
// and all), or refused exactly when the library refuses it or it nests deeper than the limit.

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_depth.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using namespace gridlark;

namespace {

// Containers one inside the other at the deepest point of `value` (0 for a number or a text),
// counted without recursion.
int depthOf(const nlohmann::ordered_json& value) {
    int deepest = 0;
    std::vector<std::pair<const nlohmann::ordered_json*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [next, depth] = pending.back();
        pending.pop_back();
        if (!next->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *next) pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nlohmann::ordered_json ordered = parseJsonLimited(text);
    const nlohmann::json sorted = parseJsonLimited<nlohmann::json>(text);
    FUZZ_CHECK(ordered.is_discarded() == sorted.is_discarded());
    if (text.find('\0') != std::string_view::npos) {
        FUZZ_CHECK(ordered.is_discarded());
        return 0;
    }

    const auto expected = nlohmann::ordered_json::parse(text, nullptr, false);
    if (expected.is_discarded() || depthOf(expected) > kMaxJsonDepth) {
        FUZZ_CHECK(ordered.is_discarded());
        return 0;
    }
    FUZZ_CHECK(!ordered.is_discarded());
    FUZZ_CHECK(ordered == expected);
    FUZZ_CHECK(ordered.dump() == expected.dump());
    FUZZ_CHECK(sorted == nlohmann::json::parse(text));
    return 0;
}
