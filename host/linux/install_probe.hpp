#pragma once
// The Linux answers to the install-location questions: the file's owner and folder rights,
// and dpkg's database.

#include <string>

#include "host/install_location.hpp"

namespace gridlark::host {

// replaceableByUser and ownedByDpkg.
InstallProbe systemInstallProbe();

// `path` is a regular file owned by the effective user and writable by its owner, in a folder
// where that user may create and rename files (which also fails on a read-only file system,
// even for root).
bool replaceableByUser(const std::string& path);

// dpkg's database lists `path` as a file of an installed package (asks dpkg-query; false when
// dpkg is not there). Wildcards in the path are matched literally.
bool ownedByDpkg(const std::string& path);

}  // namespace gridlark::host
