// canPlace, deal and place.

#include <benchmark/benchmark.h>

#include "game/rules/bot.hpp"
#include "tests/bench/bench_boards.hpp"

namespace gridlark::bench {
namespace {

void runCanPlace(benchmark::State& state, const Game& game, const Shape& shape) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(&game);
        benchmark::DoNotOptimize(game.canPlace(shape));
    }
}

// The 3x3 square fits at the first position tried.
void BM_CanPlaceEmpty(benchmark::State& state) { runCanPlace(state, emptyGame(), shapeOf("sq3")); }
BENCHMARK(BM_CanPlaceEmpty);

// It fits only at the last of its 36 positions.
void BM_CanPlaceFitsLast(benchmark::State& state) {
    runCanPlace(state, cornerGame(9), shapeOf("sq3"));
}
BENCHMARK(BM_CanPlaceFitsLast);

// All 36 positions are tried and none fits.
void BM_CanPlaceNoFit(benchmark::State& state) {
    runCanPlace(state, cornerGame(8), shapeOf("sq3"));
}
BENCHMARK(BM_CanPlaceNoFit);

void runDeal(benchmark::State& state, Game game) {
    for (auto _ : state) {
        game.deal();
        benchmark::DoNotOptimize(game.tray);
    }
}

void BM_DealEmpty(benchmark::State& state) { runDeal(state, emptyGame()); }
BENCHMARK(BM_DealEmpty);

// Over half full: the size rule applies and most sets need the rescue.
void BM_DealCrowded(benchmark::State& state) { runDeal(state, crowdedGame()); }
BENCHMARK(BM_DealCrowded);

// The copy that each place measurement starts from, for comparison.
void BM_GameCopy(benchmark::State& state) {
    const Game start = midGame();
    for (auto _ : state) {
        Game game = start;
        benchmark::DoNotOptimize(game);
    }
}
BENCHMARK(BM_GameCopy);

void runPlace(benchmark::State& state, const Game& start, int slot, int x, int y) {
    for (auto _ : state) {
        Game game = start;
        benchmark::DoNotOptimize(game.place(slot, x, y));
    }
}

// The bot's choice on the mid-game board (copy included).
void BM_PlaceMidGame(benchmark::State& state) {
    const Game start = midGame();
    const auto move = bestMove(start);
    if (!move) {
        state.SkipWithError("no move on the mid-game board");
        return;
    }
    runPlace(state, start, move->slot, move->x, move->y);
}
BENCHMARK(BM_PlaceMidGame);

// A dot completing row 0 and emptying the board (copy included).
void BM_PlaceClearingLine(benchmark::State& state) {
    Game start = emptyGame();
    for (int x = 0; x < 7; ++x) start.at(x, 0).c = 1;
    start.tray[0] = TrayPiece{&shapeOf("dot"), 1};
    runPlace(state, start, 0, 7, 0);
}
BENCHMARK(BM_PlaceClearingLine);

}  // namespace
}  // namespace gridlark::bench
