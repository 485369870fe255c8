#pragma once
// The program's built-in files: the built page, stored Brotli-compressed inside the executable
// and looked up by the path of a gridlark://app/ address. Lookups accept only plain relative
// paths that name a file of the table; nothing here ever touches the file system.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gridlark::host {

struct Asset {
    std::string_view path;         // relative, "/"-separated: "index.html", "style.1a2b3c4d.css"
    std::string_view contentType;  // "text/html", "application/wasm", ...
    const unsigned char* data;     // Brotli-compressed bytes
    std::size_t size;              // compressed size
    std::size_t originalSize;      // size once decompressed
};

// The table the build embeds (generated from the built page).
std::span<const Asset> builtInAssets();

// The content type that fits a file name by its extension; empty for kinds we never serve.
std::string_view contentTypeFor(std::string_view path);

// Whether `path` is a plain relative path: not empty, no "..", ".", empty segments, backslash,
// percent sign, quote, control character, query or fragment.
bool plainAssetPath(std::string_view path);

// The table path of a gridlark://app/ address ("gridlark://app/" and ".../" name index.html);
// nothing for other addresses or paths that are not plain.
std::optional<std::string> assetPathOf(std::string_view uri);

// The entry for `path`, or nullptr when the path is not plain or not in the table.
const Asset* findAsset(std::span<const Asset> table, std::string_view path);

// The file's bytes, or nothing when the stored data does not decompress to the recorded size.
std::optional<std::string> decompress(const Asset& asset);

}  // namespace gridlark::host
