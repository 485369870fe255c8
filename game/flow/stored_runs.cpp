/*
 * Moves stored runs between the latest place, `save_.run`, and the per-mode entries in
 * `save_.runs`. Storing or bringing a run forward first sets a latest run of another mode aside;
 * dropping the latest pulls back the one set aside last. All changes go to the shared save in
 * memory.
 */
#include "game/flow/stored_runs.hpp"

#include <iterator>

namespace gridlark {

std::optional<RunSnapshot> StoredRuns::latest() const {
    if (save_.run.is_null()) return std::nullopt;
    return runFromJson(save_.run);
}

std::optional<RunSnapshot> StoredRuns::of(Mode mode, int level) const {
    const std::string name(modeName(mode));
    std::optional<RunSnapshot> run = latest();
    if (!run || run->mode != name) {
        const auto it = save_.runs.find(name);
        run = it == save_.runs.end() ? std::nullopt : runFromJson(*it);
    }
    // An entry whose own mode disagrees with the key it was found under is refused.
    if (!run || run->mode != name) return std::nullopt;
    if (mode == Mode::Adventure && run->level != level) return std::nullopt;
    if (mode == Mode::Daily && run->day != today_()) return std::nullopt;
    return run;
}

void StoredRuns::store(Mode mode, const RunSnapshot& run) {
    setAsideOtherThan(mode);
    save_.runs.erase(std::string(modeName(mode)));  // this run replaces its mode's own
    save_.run = runToJson(run);
}

void StoredRuns::setAsideOtherThan(Mode mode) {
    const auto run = latest();
    if (run && run->mode != modeName(mode) && parseMode(run->mode)) {
        // Assigning to an existing key would keep its old position, so the erase is what puts the
        // entry at the end, where promoteSetAside looks first.
        save_.runs.erase(run->mode);  // set aside last: at the end
        save_.runs[run->mode] = save_.run;
        save_.run = nullptr;
    }
}

void StoredRuns::bringForward(Mode mode) {
    const std::string name(modeName(mode));
    const auto run = latest();
    if (run && run->mode == name) return;
    const auto it = save_.runs.find(name);
    if (it == save_.runs.end()) return;
    // A copy, since the erase invalidates `it`.
    const nlohmann::ordered_json kept = *it;
    save_.runs.erase(name);
    setAsideOtherThan(mode);
    save_.run = kept;
}

void StoredRuns::promoteSetAside() {
    if (!save_.run.is_null()) return;
    while (!save_.runs.empty()) {
        const auto last = std::prev(save_.runs.end());
        const std::string mode = last.key();
        const nlohmann::ordered_json run = last.value();
        // Erased before the checks, so a rejected entry is gone and the loop must end.
        save_.runs.erase(mode);
        const auto snapshot = runFromJson(run);
        if (!snapshot || snapshot->mode != mode || !parseMode(mode)) continue;
        if (mode == "daily" && snapshot->day != today_()) continue;
        save_.run = run;
        return;
    }
}

void StoredRuns::dropLatest() {
    save_.run = nullptr;
    promoteSetAside();
}

void StoredRuns::startOver(Mode mode) {
    const auto run = latest();
    if (!run || run->mode == modeName(mode)) save_.run = nullptr;
}

std::optional<RunSnapshot> StoredRuns::resumable() {
    auto run = latest();
    if (!run || (run->mode == "daily" && run->day != today_())) {
        dropLatest();
        // Whatever was promoted has passed the same checks, so one retry is enough.
        run = latest();
    }
    return run;
}

}  // namespace gridlark
