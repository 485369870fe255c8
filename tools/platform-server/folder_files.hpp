#pragma once
// Files served from one folder: release documents and downloads. A request
// names a file directly in the folder; a companion status file, when
// present, makes the server answer with that status instead (tests use it
// for "no update" (204) and failing answers).

#include <filesystem>
#include <string_view>
#include <utility>

#include "tools/platform-server/exchange.hpp"

namespace gridlark::server {

class FolderFiles {
public:
    explicit FolderFiles(std::filesystem::path root) : root_(std::move(root)) {}

    // `name` is checked with isPlainFileName; a name that fails the check or
    // is not a regular file (symbolic links included) directly in the folder
    // gives 404. If the file `statusName` exists, its status code (with no
    // body) is answered instead, or 500 when it holds no valid code.
    Response serve(std::string_view name, std::string_view statusName) const;

private:
    std::filesystem::path root_;
};

// The content type for a served file, by its extension.
std::string_view contentTypeFor(std::string_view name);

}  // namespace gridlark::server
