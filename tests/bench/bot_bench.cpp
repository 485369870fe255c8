// bestMove on boards of three fillings, and whole bot games.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "game/rules/bot.hpp"
#include "tests/bench/bench_boards.hpp"

namespace gridlark::bench {
namespace {

void runBestMove(benchmark::State& state, const Game& game) {
    for (auto _ : state) {
        // Letting the address escape makes the compiler assume the board may have changed, so it
        // cannot compute the search once and reuse the result.
        benchmark::DoNotOptimize(&game);
        benchmark::DoNotOptimize(bestMove(game));
    }
    // Set after the loop, so counting the cells adds nothing to the measured time.
    state.counters["filled"] = game.filled();
}

void BM_BestMoveEmpty(benchmark::State& state) { runBestMove(state, emptyGame()); }
BENCHMARK(BM_BestMoveEmpty);

void BM_BestMoveMidGame(benchmark::State& state) { runBestMove(state, midGame()); }
BENCHMARK(BM_BestMoveMidGame);

void BM_BestMoveCrowded(benchmark::State& state) { runBestMove(state, crowdedGame()); }
BENCHMARK(BM_BestMoveCrowded);

// One classic game from start to end per iteration, seeds 1..1000 in turn.
void BM_BotPlayClassicGame(benchmark::State& state) {
    std::uint32_t seed = 0;
    std::int64_t moves = 0;
    for (auto _ : state) {
        // seed 0 gives game 1, 999 gives 1000, and 1000 wraps back to 1.
        Game game(Mode::Classic, seed % 1000 + 1);
        ++seed;
        game.start();
        moves += botPlay(game).moves;
    }
    state.SetItemsProcessed(state.iterations());
    // kIsRate divides the total by the measured seconds: 500 moves in 2 seconds show as 250.
    state.counters["moves/s"] =
        benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BotPlayClassicGame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gridlark::bench
