#pragma once
// Files served from one folder: release documents and downloads. A request
// names a file directly in the folder; a companion status file, when
// present, makes the server answer with that status instead (tests use it
// for "no update" (204) and failing answers), and a companion delivery file
// makes it hang, trickle or stream without end.

#include <filesystem>
#include <optional>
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
    // body) is answered instead, or 500 when it holds no valid code. If the
    // file `deliveryName` holds a delivery word, the answer goes out that way.
    Response serve(std::string_view name, std::string_view statusName,
                   std::string_view deliveryName = {}) const;

    // The empty answer with the status the file `statusName` holds (500 when it holds no
    // valid code), or nothing when there is no such file.
    std::optional<Response> forcedStatus(std::string_view statusName) const;

    // The delivery the file `deliveryName` asks for: whole when there is no
    // such file (or its name is not plain), or it holds no delivery word.
    Delivery delivery(std::string_view deliveryName) const;

private:
    std::filesystem::path root_;
};

// The content type for a served file, by its extension.
std::string_view contentTypeFor(std::string_view name);

}  // namespace gridlark::server
