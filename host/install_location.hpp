#pragma once
// Where the running program lives, and whether it may replace itself. A copy installed by a
// package sits in a folder the player cannot write to; replacing it would fail half-way or go
// behind the package manager's back, so that copy is left to the package manager. Only a copy
// the user owns in a folder the user can write to (the per-user bundle) updates itself.

#include <functional>
#include <string>

namespace gridlark::host {

// The questions asked about the executable; tests put their own answers in.
struct InstallProbe {
    // Can the current user put a new file in place of `path`?
    std::function<bool(const std::string& path)> replaceable;
    // Does a package of the system own `path`?
    std::function<bool(const std::string& path)> packaged;
};

// True when the copy at `executable` may replace itself: it is replaceable and no package owns
// it. A question the probe cannot answer (empty function) does not forbid it.
bool mayReplaceItself(const std::string& executable, const InstallProbe& probe);

// replaceableByUser and ownedByDpkg.
InstallProbe systemInstallProbe();

// `path` is a regular file owned by the effective user, in a folder where that user may create
// and rename files (which also fails on a read-only file system, even for root).
bool replaceableByUser(const std::string& path);

// dpkg's database lists `path` as a file of an installed package (asks dpkg-query; false when
// dpkg is not there). Wildcards in the path are matched literally.
bool ownedByDpkg(const std::string& path);

}  // namespace gridlark::host
