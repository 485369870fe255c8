// A season file as stored or downloaded: parsed (or refused) as a whole, and every reader of
// a parsed file works on it for any day.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "meta/season_calendar.hpp"
#include "platform/fake/fake_clock.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using namespace gridlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<SeasonFile> file = parseSeasonFile(std::string_view(text));
    // Stored, it is used only when it parses; downloaded, only when newer as well.
    const SeasonFile inUse = seasonFileInUse(std::optional<std::string>(text));
    if (!file) FUZZ_CHECK(inUse.updated == BUILTIN_SEASONS.updated);
    if (const std::optional<SeasonFile> newer = newerSeasonFile(text, BUILTIN_SEASONS)) {
        FUZZ_CHECK(file.has_value());
        FUZZ_CHECK(newer->updated > BUILTIN_SEASONS.updated);
    }
    if (!file) return 0;
    FUZZ_CHECK(isSeasonFile(file->json));

    FakeClock clock(FakeClock::utcMs(2026, 12, 24) + 12 * 3600e3);
    for (const char* day : {"2026-01-01", "2026-02-29", "2026-12-24", "2027-06-30", "bad"}) {
        if (const std::optional<CurrentSeason> current = currentSeason(*file, day)) {
            FUZZ_CHECK(current->start <= day && day <= current->end);
            FUZZ_CHECK(current->daysLeft >= 1);
            (void)seasonJson(*current).dump();
        }
    }
    (void)currentSeason(*file, clock, clock.nowMs());
    if (const std::optional<NextEvent> next = nextEvent(*file, clock, clock.nowMs())) {
        FUZZ_CHECK(next->inDays >= 1 && next->inDays <= 120);
    }
    for (const Season& season : file->seasons) {
        (void)seasonWindow(season, "2026-12-24");
        (void)pinnedMoment("debug&season=" + season.id, *file, clock, clock.nowMs());
    }
    return 0;
}
