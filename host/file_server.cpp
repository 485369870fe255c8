/*
 * Answers a request for a built-in file with a complete response. An address that is not plain or
 * not in the table gives 404, and an entry that fails to decompress gives 500. Every response
 * starts in plain, so errors carry the same security headers as files.
 */
#include "host/file_server.hpp"

#include <string>
#include <utility>

namespace gridlark::host {
namespace {

SchemeResponse plain(int status, std::string text, std::string_view policy) {
    SchemeResponse response;
    response.status = status;
    response.contentType = "text/plain";
    response.body = std::move(text);
    response.headers = {{"Content-Security-Policy", std::string(policy)},
                        {"X-Content-Type-Options", "nosniff"}};
    return response;
}

}  // namespace

SchemeResponse serveBuiltInFile(std::span<const Asset> table, std::string_view uri,
                                std::string_view policy) {
    auto path = assetPathOf(uri);
    const Asset* asset = path ? findAsset(table, *path) : nullptr;
    if (asset == nullptr) return plain(404, "not found", policy);
    auto bytes = decompress(*asset);
    if (!bytes) return plain(500, "damaged built-in file", policy);
    // Built as text first, then given its real type. With nosniff set, browsers go by that type
    // and refuse a script whose type is wrong.
    SchemeResponse response = plain(200, std::move(*bytes), policy);
    response.contentType = std::string(asset->contentType);
    // Lets the browser store the file but makes it check again before reuse.
    response.headers.emplace_back("Cache-Control", "no-cache");
    return response;
}

std::string_view statusText(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    default: return "Unknown";
    }
}

}  // namespace gridlark::host
