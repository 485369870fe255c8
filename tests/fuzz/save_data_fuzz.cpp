// The save document as the game loads it from storage: any text gives a document, and what
// is written from it loads back equal and writes the same text again.

#include <cstdint>
#include <string>
#include <string_view>

#include "game/flow/run_codec.hpp"
#include "game/flow/save_data.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using namespace gridlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SaveData loaded = saveFromJson(text);

    const std::string written = saveToJson(loaded);
    const SaveData again = saveFromJson(written);
    FUZZ_CHECK(again == loaded);
    FUZZ_CHECK(saveToJson(again) == written);

    // What the screens and the controller read of it.
    const std::int64_t total = totalStars(loaded);
    FUZZ_CHECK(loaded.stars.empty() ? total == 0 : true);
    for (int level = 0; level < 60; ++level) {
        const bool open = isLevelUnlocked(loaded, level);
        FUZZ_CHECK(level == 0 ? open : open == (levelStars(loaded, level - 1).value_or(0) > 0));
    }
    (void)runFromJson(loaded.run);
    return 0;
}
