// The meta store's document as loaded from storage: any text gives a document that loads back
// as itself once written, and the store's readers and operations work on it.

#include <cstdint>
#include <string>
#include <string_view>

#include "meta/meta_store.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_storage.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using namespace gridlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Json loaded = metaStoreFromText(text);
    FUZZ_CHECK(loaded.is_object());
    const std::string written = loaded.dump(-1, ' ', false, Json::error_handler_t::replace);
    FUZZ_CHECK(metaStoreFromText(written) == loaded);

    FakeStorage storage;
    storage.put(std::string(kMetaStorePrefix) + "gridlark", text);
    FakeClock clock(FakeClock::utcMs(2026, 3, 9) + 12 * 3600e3);
    MetaStore store(storage, clock, "gridlark");
    FUZZ_CHECK(store.json() == loaded);
    (void)store.pend();
    (void)store.synced();
    (void)store.seq();
    for (const std::string& id : store.inv()) FUZZ_CHECK(store.owns(id));
    (void)store.eq("board");
    (void)store.fx();
    (void)store.daily();
    (void)store.season("winter-2026");
    const std::vector<Tier> track;
    (void)store.claimable("winter-2026", track);
    (void)store.addPoints("winter-2026", 12);
    if (store.dailyReady(clock.nowMs())) FUZZ_CHECK(store.claimDaily(clock.nowMs()).has_value());
    const std::int64_t before = store.gems();
    const bool spent = store.spend(1);
    FUZZ_CHECK(spent == (before >= 1));
    FUZZ_CHECK(store.gems() == (spent ? before - 1 : before));
    // The document the operations saved loads back as it is in memory.
    FUZZ_CHECK(metaStoreFromText(storage.peek(store.key())) == store.json());
    return 0;
}
