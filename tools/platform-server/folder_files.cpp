/*
 * Turns a file below one root folder into a whole answer held in memory. The name is checked as
 * text first, then a forced status may replace the answer, and only then are the folder and the
 * file looked up on disk. With test hooks on, the companion files are read anew for each answer
 * that consults them, so a change to one takes effect without a restart.
 */
#include "tools/platform-server/folder_files.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "tools/platform-server/file_names.hpp"

namespace gridlark::server {

namespace {

bool isRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status reports a link as a link instead of following it. Through the error_code
    // overload, a missing path yields another type rather than an exception.
    return std::filesystem::symlink_status(path, error).type() ==
           std::filesystem::file_type::regular;
}

std::optional<std::string> readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Each step of `folder` below the root is a folder itself, not a link to one elsewhere.
bool isRealFolder(const std::filesystem::path& root, const std::filesystem::path& folder) {
    std::filesystem::path at = root;
    // An empty `folder` has no steps and stands for the root itself; "updates/gridlark" checks
    // "updates", then "updates/gridlark".
    for (const std::filesystem::path& step : folder) {
        // Must come before the append: "/" would replace the root and ".." would climb out of it,
        // and neither is a plain name.
        if (!isPlainFileName(step.native())) return false;
        at /= step;
        std::error_code error;
        if (std::filesystem::symlink_status(at, error).type() !=
            std::filesystem::file_type::directory)
            return false;
    }
    return true;
}

Response notFound() { return Response::text(404, "not found\n"); }

// The answer a status file asks for, or nothing when there is no such file.
std::optional<Response> statusOverride(const std::filesystem::path& root,
                                       std::string_view statusName) {
    if (!isPlainFileName(statusName) || !isRegularFile(root / statusName)) return std::nullopt;
    std::optional<std::string> text = readWhole(root / statusName);
    std::optional<int> code = text ? parseStatusText(*text) : std::nullopt;
    if (!code) return Response::text(500, "invalid status file " + std::string(statusName) + "\n");
    return Response::empty(*code);
}

}  // namespace

// The match is case-sensitive and sees only the last extension: "a.json.minisig" is text, "A.JSON"
// is octet-stream.
std::string_view contentTypeFor(std::string_view name) {
    if (name.ends_with(".json")) return "application/json";
    if (name.ends_with(".txt") || name.ends_with(".minisig")) return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

Response FolderFiles::serve(const std::filesystem::path& folder, std::string_view name,
                            std::string_view statusName, std::string_view deliveryName) const {
    if (!isPlainFileName(name)) return notFound();
    // Comes before the disk lookups, so a forced status answers even for a file that does not
    // exist.
    if (std::optional<Response> forced = forcedStatus(statusName)) return *forced;
    // isRegularFile refuses a link only at the last step of a path; links among the folders before
    // it are caught here.
    if (!isRealFolder(root_, folder)) return notFound();
    std::filesystem::path path = root_ / folder / name;
    if (!isRegularFile(path)) return notFound();
    std::optional<std::string> bytes = readWhole(path);
    if (!bytes) return Response::text(500, "could not read " + std::string(name) + "\n");
    // Only this answer takes a delivery; the 404, 500 and forced answers go out whole.
    return {200, std::string(contentTypeFor(name)), std::move(*bytes), {}, delivery(deliveryName), {}};
}

std::optional<Response> FolderFiles::forcedStatus(std::string_view statusName) const {
    if (!testHooks_) return std::nullopt;
    return statusOverride(root_, statusName);
}

Delivery FolderFiles::delivery(std::string_view deliveryName) const {
    if (!testHooks_ || !isPlainFileName(deliveryName) || !isRegularFile(root_ / deliveryName)) {
        return Delivery::whole;
    }
    std::optional<std::string> text = readWhole(root_ / deliveryName);
    // Unlike a status file, a delivery file with an unknown word is no error: the answer goes out
    // whole.
    return text ? parseDeliveryText(*text).value_or(Delivery::whole) : Delivery::whole;
}

}  // namespace gridlark::server
