#pragma once
// Where the running program lives, and whether it may replace itself. A copy installed by a
// package sits in a folder the player cannot write to; replacing it would fail half-way or go
// behind the package manager's back, so that copy is left to the package manager. Only a copy
// the user owns in a folder the user can write to (the per-user bundle) updates itself.

#include <functional>
#include <string>

namespace gridlark::host {

// The questions asked about the executable; each back end answers them for its system (see
// systemInstallProbe there), tests put their own answers in.
struct InstallProbe {
    // Can the current user put a new file in place of `path`?
    std::function<bool(const std::string& path)> replaceable;
    // Does a package of the system, or an install for all users, own `path`?
    std::function<bool(const std::string& path)> packaged;
};

// True when the copy at `executable` may replace itself: it is replaceable and no package owns
// it. A question the probe cannot answer (empty function) does not forbid it.
bool mayReplaceItself(const std::string& executable, const InstallProbe& probe);

}  // namespace gridlark::host
