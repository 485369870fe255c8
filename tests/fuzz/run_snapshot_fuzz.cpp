// A stored run, as the game resumes it: decoded and checked, restored into a run, stored back
// to the same document, and still storable after further moves.

#include <cstdint>
#include <string_view>

#include "common/json_depth.hpp"
#include "game/flow/run_codec.hpp"
#include "game/rules/bot.hpp"
#include "game/rules/game.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using namespace gridlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nlohmann::ordered_json value = parseJsonLimited(text);
    if (value.is_discarded()) return 0;
    const std::optional<RunSnapshot> snap = runFromJson(value);
    if (!snap) return 0;

    Game run(*parseMode(snap->mode), 1u, snap->level, snap->day);
    FUZZ_CHECK(run.restore(*snap));
    const RunSnapshot stored = run.snapshot();
    // The same run, with the generator value as the run keeps it (its remainder mod 2^32)
    // and the format version the run writes.
    RunSnapshot expected = *snap;
    expected.rng %= std::uint64_t{1} << 32;
    expected.v = stored.v;
    FUZZ_CHECK(stored == expected);
    const nlohmann::ordered_json document = runToJson(stored);
    FUZZ_CHECK(runFromJson(document) == stored);
    FUZZ_CHECK(runToJson(stored) == document);

    // Playing on never makes a run that could not be stored and resumed.
    for (int move = 0; move < 4 && !run.over && !run.won(); ++move) {
        const std::optional<MoveChoice> choice = bestMove(run);
        if (!choice) break;
        FUZZ_CHECK(run.place(choice->slot, choice->x, choice->y));
        FUZZ_CHECK(runFromJson(runToJson(run.snapshot())).has_value());
    }
    return 0;
}
