// Readers of outside JSON text, each fed the worst input its size limit allows: one object
// holding as many short keys as fit (the shape that made insertion-ordered parsing quadratic),
// placed where each reader meets it, and keys made to share one std::hash value (the shape
// that turns a table indexed by that hash into a list). Timings are read and reported, never
// asserted; "peak_heap_MiB" is the most heap a reader held at once beyond its input.
//
//   build/native/tests/bench/json_readers_bench
//
// "LibraryOrdered" is nlohmann's own reader into an insertion-ordered object, the way every
// outside text was read before; the rest go through parseJsonLimited.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/json_depth.hpp"
#include "common/sync_limits.hpp"
#include "game/flow/save_data.hpp"
#include "host/release_document.hpp"
#include "meta/meta_store.hpp"
#include "meta/player_key.hpp"
#include "meta/season_calendar.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_storage.hpp"
#include "platform/http.hpp"
#include "tests/unit/colliding_keys.hpp"
#include "tools/platform-server/sync_request.hpp"

// The heap in use, counted by this program's own operator new and delete (the benchmarks run
// on one thread), and its highest point since a benchmark began to watch it.
namespace {
std::size_t heapInUse = 0;
std::size_t heapPeak = 0;
}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size > 0 ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    heapInUse += malloc_usable_size(block);
    heapPeak = std::max(heapPeak, heapInUse);
    return block;
}

void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    heapInUse -= malloc_usable_size(block);
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace gridlark {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// `"<key>":<value>` entries, keys from `keyAt(0)`, `keyAt(1)`, ..., until the text holds
// `bytes`, inside `before` ... `after`.
template <typename KeyAt>
std::string objectFilling(std::size_t bytes, const std::string& before, const std::string& after,
                          KeyAt keyAt, const std::string& value = "0") {
    std::string out = before + "{";
    for (std::size_t i = 0;; ++i) {
        const std::string_view key = keyAt(i);
        const std::size_t need = key.size() + 3 + value.size() + 1;
        if (out.size() + need + 1 + after.size() > bytes) break;
        if (i > 0) out += ',';
        out += '"';
        out += key;
        out += "\":";
        out += value;
    }
    out += "}" + after;
    return out;
}

// `"kNNNNNNN":0,` entries until the text holds `bytes`, inside `before` ... `after`.
std::string manyKeys(std::size_t bytes, const std::string& before, const std::string& after,
                     const std::string& value = "0") {
    char name[32];
    return objectFilling(
        bytes, before, after,
        [&](std::size_t i) {
            std::snprintf(name, sizeof name, "k%07zu", i);
            return std::string_view(name);
        },
        value);
}

// Keys sharing one std::hash value until the text holds `bytes` (at most 1 MiB), made once.
std::string collidingKeys(std::size_t bytes, const std::string& before, const std::string& after) {
    static const std::vector<std::string> keys = test::collidingKeys(kMiB / 20);
    return objectFilling(bytes, before, after,
                         [&](std::size_t i) { return std::string_view(keys.at(i)); });
}

// A season key per entry, each a record the page takes: what a server without a season
// limit could send back after enough requests.
std::string manySeasons(std::size_t bytes) {
    std::string out = R"({"gems":1,"inv":[],"seasons":{)";
    char entry[96];
    for (std::size_t i = 0;; ++i) {
        const int n = std::snprintf(entry, sizeof entry,
                                    R"(%s"s%06zu-2026":{"pts":1,"free":[0],"prem":[]})",
                                    i > 0 ? "," : "", i);
        if (out.size() + static_cast<std::size_t>(n) + 64 > bytes) break;
        out += entry;
    }
    out += R"(},"daily":{"last":"","step":0,"total":0}})";
    return out;
}

void report(benchmark::State& state, const std::string& text) {
    state.counters["bytes"] = static_cast<double>(text.size());
}

// The most heap held at once, beyond what was held when this began, until report().
class HeapWatch {
public:
    HeapWatch() : base_(heapInUse) { heapPeak = heapInUse; }
    void report(benchmark::State& state) const {
        state.counters["peak_heap_MiB"] = static_cast<double>(heapPeak - base_) / kMiB;
    }

private:
    std::size_t base_;
};

void LibraryOrdered(benchmark::State& state) {
    const std::string text = manyKeys(static_cast<std::size_t>(state.range(0)), "", "");
    const HeapWatch heap;
    for (auto _ : state) {
        auto doc = nlohmann::ordered_json::parse(text, nullptr, false);
        benchmark::DoNotOptimize(doc);
    }
    heap.report(state);
    report(state, text);
}
BENCHMARK(LibraryOrdered)->Arg(256 * 1024)->Arg(kMiB)->Unit(benchmark::kMillisecond)->Iterations(1);

void LimitedOrdered(benchmark::State& state) {
    const std::string text = manyKeys(static_cast<std::size_t>(state.range(0)), "", "");
    const HeapWatch heap;
    for (auto _ : state) {
        auto doc = parseJsonLimited(text);
        benchmark::DoNotOptimize(doc);
    }
    heap.report(state);
    report(state, text);
}
BENCHMARK(LimitedOrdered)
    ->Arg(256 * 1024)
    ->Arg(sync_limits::kMaxRequestBytes)
    ->Arg(kMiB)
    ->Unit(benchmark::kMillisecond);

// One object of keys that share one std::hash value: 256 KiB, the server's request limit,
// 1 MiB.
void LimitedCollidingKeys(benchmark::State& state) {
    const std::string text = collidingKeys(static_cast<std::size_t>(state.range(0)), "", "");
    const HeapWatch heap;
    for (auto _ : state) {
        auto doc = parseJsonLimited(text);
        benchmark::DoNotOptimize(doc);
    }
    heap.report(state);
    report(state, text);
}
BENCHMARK(LimitedCollidingKeys)
    ->Arg(256 * 1024)
    ->Arg(sync_limits::kMaxRequestBytes)
    ->Arg(kMiB)
    ->Unit(benchmark::kMillisecond);

// The meta store: a stored document of 1 MiB whose fields are unknown keys, loaded.
void MetaStoreLoad(benchmark::State& state) {
    const std::string text = manyKeys(kMiB, "", "");
    std::string doc = text;
    doc.insert(1, R"("v":1,)");
    FakeStorage storage;
    FakeClock clock;
    storage.put("orlune.om.gridlark", doc);
    for (auto _ : state) {
        MetaStore store(storage, clock, "gridlark");
        benchmark::DoNotOptimize(store.json());
    }
    report(state, doc);
}
BENCHMARK(MetaStoreLoad)->Unit(benchmark::kMillisecond);

// The meta store: 1 MiB of season records (a store filled by an earlier version), loaded and
// turned into a sync request's seasons.
void MetaStoreSeasons(benchmark::State& state) {
    std::string seasons = manySeasons(kMiB);
    const std::string doc = R"({"v":1,"seasons":)" +
                            nlohmann::json::parse(seasons)["seasons"].dump() + "}";
    FakeStorage storage;
    FakeClock clock;
    storage.put("orlune.om.gridlark", doc);
    for (auto _ : state) {
        MetaStore store(storage, clock, "gridlark");
        benchmark::DoNotOptimize(store.syncSeasons(true));
    }
    report(state, doc);
}
BENCHMARK(MetaStoreSeasons)->Unit(benchmark::kMillisecond);

// A sync answer at the answer limit (1 MiB): unknown keys at the top, or 27,000 seasons;
// read and merged into a store.
void SyncAnswerKeys(benchmark::State& state) {
    const std::string text = manyKeys(kMaxAnswerBytes, "", "");
    std::string doc = text;
    doc.insert(1, R"("gems":1,)");
    for (auto _ : state) {
        auto parsed = parseJsonLimited(doc);
        benchmark::DoNotOptimize(readSyncAnswer(parsed));
    }
    report(state, doc);
}
BENCHMARK(SyncAnswerKeys)->Unit(benchmark::kMillisecond);

void SyncAnswerSeasons(benchmark::State& state) {
    const std::string doc = manySeasons(kMaxAnswerBytes);
    FakeStorage storage;
    FakeClock clock;
    for (auto _ : state) {
        MetaStore store(storage, clock, "gridlark");
        auto answer = readSyncAnswer(parseJsonLimited(doc));
        for (const auto& [key, record] : answer->seasons.items())
            store.mergeSeason(key, record["pts"].get<std::int64_t>(), record["free"],
                              record["prem"]);
        benchmark::DoNotOptimize(store.json());
    }
    report(state, doc);
}
BENCHMARK(SyncAnswerSeasons)->Unit(benchmark::kMillisecond);

// The season file: a 1 MiB download whose one object is a season entry's unknown field.
void SeasonFile(benchmark::State& state) {
    const std::string doc = manyKeys(
        kMiB, R"({"updated":"2099-01-01","seasons":[{"id":"winter","name":"Winter","kind":"base",)"
              R"("from":"12-01","to":"02-28","palette":{"base":"#123456"},"extra":)",
        "}]}");
    for (auto _ : state) benchmark::DoNotOptimize(parseSeasonFile(std::string_view(doc)));
    report(state, doc);
}
BENCHMARK(SeasonFile)->Unit(benchmark::kMillisecond);

// The save: a 1 MiB stored save whose fields are unknown keys.
void Save(benchmark::State& state) {
    std::string doc = manyKeys(kMiB, "", "");
    doc.insert(1, R"("v":1,)");
    FakeStorage storage;
    storage.put(std::string(kSaveKey), doc);
    for (auto _ : state) benchmark::DoNotOptimize(loadSave(storage));
    report(state, doc);
}
BENCHMARK(Save)->Unit(benchmark::kMillisecond);

// A release document at the updater's document limit (1 MiB), its `platforms` full of keys.
void ReleaseDocument(benchmark::State& state) {
    const std::string doc = manyKeys(kMiB, R"({"version":"9.0.0","platforms":)", "}");
    for (auto _ : state) benchmark::DoNotOptimize(host::parseReleaseDocument(doc));
    report(state, doc);
}
BENCHMARK(ReleaseDocument)->Unit(benchmark::kMillisecond);

// A sync request at the server's body limit, its seasons object full of keys.
void SyncRequestBody(benchmark::State& state) {
    const std::string doc = manyKeys(
        sync_limits::kMaxRequestBytes,
        R"({"game":"gridlark","delta":0,"seq":1,"inv":[],"daily":{"last":"","step":0,"total":0},)"
        R"("join":false,"player":"ok_0123456789abcdefghjk","device":"dev000000001","x":)",
        "}");
    for (auto _ : state) benchmark::DoNotOptimize(server::parseSyncRequest(doc));
    report(state, doc);
}
BENCHMARK(SyncRequestBody)->Unit(benchmark::kMillisecond);

// The same with keys that share one std::hash value.
void SyncRequestCollidingKeys(benchmark::State& state) {
    const std::string doc = collidingKeys(
        sync_limits::kMaxRequestBytes,
        R"({"game":"gridlark","delta":0,"seq":1,"inv":[],"daily":{"last":"","step":0,"total":0},)"
        R"("join":false,"player":"ok_0123456789abcdefghjk","device":"dev000000001","x":)",
        "}");
    for (auto _ : state) benchmark::DoNotOptimize(server::parseSyncRequest(doc));
    report(state, doc);
}
BENCHMARK(SyncRequestCollidingKeys)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gridlark
