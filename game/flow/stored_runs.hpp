#pragma once
// The runs kept in the save, one per mode: `save.run` holds the latest, `save.runs` the others
// set aside (the one set aside last at the end). Runs that can no longer be played (unreadable,
// a Daily run of another day) are never offered and are dropped when met on the way.

#include <functional>
#include <optional>
#include <string>

#include "game/flow/run_codec.hpp"
#include "game/flow/save_data.hpp"
#include "game/rules/game.hpp"

namespace gridlark {

class StoredRuns {
public:
    // `today` gives the local date (YYYY-MM-DD) a Daily run must carry to be playable.
    StoredRuns(SaveData& save, std::function<std::string()> today)
        : save_(save), today_(std::move(today)) {}

    // The latest run, when it can be read.
    std::optional<RunSnapshot> latest() const;
    // The stored run of `mode` (an adventure run only of `level`; a Daily run only of today).
    std::optional<RunSnapshot> of(Mode mode, int level) const;
    // Keeps `run`, a run of `mode`, as the latest: it replaces its mode's own, and a latest
    // run of another mode is set aside.
    void store(Mode mode, const RunSnapshot& run);
    // Makes the stored run of `mode` the latest, setting the latest of another mode aside.
    void bringForward(Mode mode);
    // Sets the latest run aside when it is of another mode than `mode`.
    void setAsideOtherThan(Mode mode);
    // With no latest run: the run set aside last becomes the latest.
    void promoteSetAside();
    // Drops the latest run (a run that ended), bringing the run set aside last forward.
    void dropLatest();
    // Drops the latest run without bringing another forward (it could not be restored).
    void discardLatest() { save_.run = nullptr; }
    // Starting a run of `mode` over: the latest run goes when it is of that mode or unreadable;
    // a run of another mode stays.
    void startOver(Mode mode);
    // The run the menu's Resume continues: an unreadable latest run or a Daily run of another
    // day is dropped first, a run set aside taking its place.
    std::optional<RunSnapshot> resumable();

private:
    SaveData& save_;
    std::function<std::string()> today_;
};

}  // namespace gridlark
