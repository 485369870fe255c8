#pragma once
// Files served from one folder: the season file at its top, release documents and downloads
// in the subfolders the release script publishes (updates/gridlark/, files/). A request names
// a file directly in one of those folders; nothing else of the folder is ever served.
//
// With test hooks on (a test run's switch, off in production) a companion file at the top of
// the folder changes the answer: a status file makes the server answer with that status
// instead (tests use it for "no update" (204) and failing answers), and a delivery file makes
// it hang, trickle or stream without end. With them off those files are ordinary files that
// nothing serves or reads.

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "tools/platform-server/exchange.hpp"

namespace gridlark::server {

class FolderFiles {
public:
    explicit FolderFiles(std::filesystem::path root, bool testHooks = false)
        : root_(std::move(root)), testHooks_(testHooks) {}

    // The file `name` in `folder` (a relative path of plain names, empty for the top of the
    // folder). `name` is checked with isPlainFileName; a name that fails the check, a folder
    // that is not a real folder (a symbolic link included) or a name that is not a regular
    // file (symbolic links included) gives 404. With test hooks, if the file `statusName`
    // exists, its status code (with no body) is answered instead, or 500 when it holds no
    // valid code; if the file `deliveryName` holds a delivery word, the answer goes out that
    // way.
    Response serve(const std::filesystem::path& folder, std::string_view name,
                   std::string_view statusName, std::string_view deliveryName = {}) const;

    // With test hooks, the empty answer with the status the file `statusName` holds (500 when
    // it holds no valid code); nothing when there is no such file or no test hooks.
    std::optional<Response> forcedStatus(std::string_view statusName) const;

    // With test hooks, the delivery the file `deliveryName` asks for; whole when there is no
    // such file (or its name is not plain), it holds no delivery word, or there are no hooks.
    Delivery delivery(std::string_view deliveryName) const;

private:
    std::filesystem::path root_;
    bool testHooks_;
};

// The content type for a served file, by its extension.
std::string_view contentTypeFor(std::string_view name);

}  // namespace gridlark::server
