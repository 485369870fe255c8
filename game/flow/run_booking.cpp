/*
 * Turns a finished run into changes to the save and a summary for the results screen. bookRun
 * counts the game, updates the record of the run's mode, then works out season points. It has no
 * guard against repeats, so the caller must book each run once.
 */
#include "game/flow/run_booking.hpp"

#include <algorithm>
#include <string>

#include "game/flow/themes.hpp"
#include "game/rules/level.hpp"

namespace gridlark {

namespace {

// A won level with 2 stars earns 8, a lost one 2. Otherwise a score of 2600 earns 3 + 5 = 8,
// capped at 12 from 4500 up; Daily adds 4 after the cap.
std::int64_t seasonPoints(Mode mode, bool won, int stars, std::int64_t score) {
    if (mode == Mode::Adventure) return won ? 4 + 2 * stars : 2;
    const std::int64_t base = std::min<std::int64_t>(12, 3 + score / 500);
    return mode == Mode::Daily ? base + 4 : base;
}

// The first theme whose star count the total passed from `before` to `after`, or empty.
std::string openedTheme(std::int64_t before, std::int64_t after) {
    for (const Theme& t : THEMES) {
        if (t.stars > before && t.stars <= after) return t.name;
    }
    return {};
}

bool bookDaily(DailyRecord& d, const std::string& day, std::string_view yesterday,
               std::int64_t score) {
    // Further runs on the same day leave the streak and day count alone. The streak must be
    // decided before last is overwritten.
    if (d.last != day) {
        d.streak = d.last == yesterday ? saturatingAdd(d.streak, 1) : 1;
        d.last = day;
        d.played = saturatingAdd(d.played, 1);
    }
    if (d.bestDay != day) {
        d.bestDay = day;
        d.best = 0;
    }
    bool newBest = false;
    if (score > d.best) {
        // The first score of a day only replaces the zero set above, so it isn't reported as a new
        // best.
        newBest = d.best > 0;
        d.best = score;
    }
    return newBest;
}

}  // namespace

Booking bookRun(SaveData& save, const Game& g, std::string_view yesterday) {
    save.games = saturatingAdd(save.games, 1);
    const bool won = g.won();
    int stars = 0;
    if (g.mode() == Mode::Adventure && won) stars = g.stars(levelDef(g.level()).par);

    bool newBest = false;
    std::string newTheme;
    switch (g.mode()) {
        case Mode::Adventure:
            if (won) {
                // The total has to be taken before the stars are written, or no theme would appear
                // to have been passed.
                const std::int64_t before = totalStars(save);
                const std::int64_t had = levelStars(save, g.level()).value_or(0);
                // A weaker replay keeps the earlier stars; the total then stays equal and no theme
                // opens.
                if (stars > had) save.stars[std::to_string(g.level())] = stars;
                newTheme = openedTheme(before, totalStars(save));
            }
            break;
        case Mode::Daily:
            newBest = bookDaily(save.daily, g.day(), yesterday, g.score);
            break;
        case Mode::Classic:
            if (g.score > save.best) {
                newBest = save.best > 0;
                save.best = g.score;
            }
            break;
    }

    Booking out;
    // Uses the stars of this run, even when the save already holds more for the level.
    out.seasonPoints = seasonPoints(g.mode(), won, stars, g.score);
    RunResult& r = out.result;
    r.mode = g.mode();
    r.won = won;
    r.score = g.score;
    r.best = newBest;
    r.level = g.level();
    r.stars = stars;
    r.moves = g.moves;
    r.newTheme = newTheme;
    r.lines = g.lines;
    return out;
}

}  // namespace gridlark
