/*
 * Turns a page address into the bytes of an embedded file. assetPathOf cuts the address down to a
 * table path, findAsset looks that path up, and decompress expands the entry found. Both path
 * steps apply the plainAssetPath rule, so findAsset can also be called with a path from elsewhere.
 * contentTypeFor stands apart and judges by the file extension alone.
 */
#include "host/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace gridlark::host {
namespace {

constexpr std::string_view kOrigin = "gridlark://app/";

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".wasm", "application/wasm"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".webmanifest", "application/manifest+json"},
    {".json", "application/json"},
    {".txt", "text/plain"},
}};

bool plainSegment(std::string_view segment) {
    return !segment.empty() && segment != "." && segment != "..";
}

bool plainChar(char c) {
    // Unsigned, so bytes of 0x80 and above pass instead of comparing as negative where char is
    // signed. A slash passes too, because plainAssetPath splits on it.
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7f && c != '\\' && c != '%' && c != '?' && c != '#' && c != '"';
}

}  // namespace

std::string_view contentTypeFor(std::string_view path) {
    for (const auto& [ext, type] : kTypes) {
        // The strict size test means a bare ".js" gets no type. The match is case-sensitive.
        if (path.size() > ext.size() && path.ends_with(ext)) return type;
    }
    return {};
}

bool plainAssetPath(std::string_view path) {
    if (path.empty() || !std::all_of(path.begin(), path.end(), plainChar)) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        // With no slash left, the length is huge and substr cuts it to the rest. "a//b" and "a/"
        // both yield an empty segment and are refused.
        std::string_view segment = path.substr(start, slash - start);
        if (!plainSegment(segment)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::optional<std::string> assetPathOf(std::string_view uri) {
    if (!uri.starts_with(kOrigin)) return std::nullopt;
    std::string_view rest = uri.substr(kOrigin.size());
    // The query and fragment belong to the page, not to the file.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path(rest);
    if (path.empty() || path.ends_with('/')) path += "index.html";
    if (!plainAssetPath(path)) return std::nullopt;
    return path;
}

const Asset* findAsset(std::span<const Asset> table, std::string_view path) {
    if (!plainAssetPath(path)) return nullptr;
    auto it = std::find_if(table.begin(), table.end(),
                           [path](const Asset& asset) { return asset.path == path; });
    // Points into the caller's table, so it is valid only as long as that storage.
    return it == table.end() ? nullptr : &*it;
}

std::optional<std::string> decompress(const Asset& asset) {
    std::string out(asset.originalSize, '\0');
    // Passed in as the room available and set by the decoder to the bytes written. Data that
    // expands to less than the recorded size still decodes successfully, hence the second test
    // below.
    std::size_t decoded = out.size();
    auto* target = reinterpret_cast<std::uint8_t*>(out.data());
    BrotliDecoderResult result = BrotliDecoderDecompress(asset.size, asset.data, &decoded, target);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.originalSize) {
        return std::nullopt;
    }
    return out;
}

}  // namespace gridlark::host
