// The lookup of the built-in files for a gridlark://app/ address: only plain paths of the
// table are ever served, each with its own bytes, and nothing else is.

#include <brotli/encode.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/asset_table.hpp"
#include "host/file_server.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using namespace gridlark::host;

namespace {

// Puts an arbitrary address through the path reader, the table lookup and the server, and checks
// that their answers agree with each other. Four small texts are compressed on first use and kept
// in a function-local static; the asset table, also built once, points into them. Every later
// input reads these same two tables, so a result depends on the input alone.
struct File {
    std::string path;
    std::string text;
    std::string stored;  // Brotli
};

std::string compressed(const std::string& text) {
    // The buffer starts at the encoder's worst-case length. `size` goes in as that capacity and
    // comes back as the number of bytes written, so the resize below drops the unused tail.
    std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                          text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// A table like the built page's: the start document, hashed assets, an icon.
const std::vector<File>& files() {
    static const std::vector<File> all = [] {
        std::vector<File> out;
        for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
                 {"index.html", "<!doctype html><title>gridlark</title>"},
                 {"assets/gridlark.1a2b3c4d.js", "console.log('gridlark');"},
                 {"assets/style.5e6f7a8b.css", "body{margin:0}"},
                 {"favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"}}) {
            out.push_back({path, text, compressed(text)});
        }
        return out;
    }();
    return all;
}

const std::vector<Asset>& table() {
    static const std::vector<Asset> assets = [] {
        std::vector<Asset> out;
        for (const File& f : files()) {
            // The asset borrows the compressed bytes instead of copying them. The pointer is taken
            // only once files() holds its finished vector, which must not change afterwards:
            // moving a short string could move its bytes as well.
            out.push_back({f.path, contentTypeFor(f.path),
                           reinterpret_cast<const unsigned char*>(f.stored.data()), f.stored.size(),
                           f.text.size()});
        }
        return out;
    }();
    return assets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view uri(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> path = assetPathOf(uri);
    if (path) {
        FUZZ_CHECK(plainAssetPath(*path));
        // No segment steps up or stays put; dots inside a name ("i..x") are only a name.
        std::string_view rest = *path;
        // "a/../b" would yield "a" and then fail on "..". For the last segment find gives npos, so
        // substr takes all that is left and the loop ends after checking it.
        while (true) {
            const std::size_t slash = rest.find('/');
            const std::string_view segment = rest.substr(0, slash);
            FUZZ_CHECK(segment != "." && segment != "..");
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        FUZZ_CHECK(path->find('\\') == std::string::npos);
        FUZZ_CHECK(path->front() != '/');
    }
    const Asset* asset = findAsset(table(), uri);
    // Here the raw input itself is the key, not the path read from it, so a hit needs text such as
    // "favicon.svg".
    if (asset) FUZZ_CHECK(asset->path == uri && plainAssetPath(uri));

    const SchemeResponse response = serveBuiltInFile(table(), uri, "default-src 'self'");
    if (response.status == 200) {
        FUZZ_CHECK(path.has_value());
        bool known = false;
        for (const File& f : files()) {
            // Compared with the uncompressed text, so the body has to be the decoded file. With no
            // entry of that path `known` stays false and the check fails.
            if (f.path == *path) known = response.body == f.text;
        }
        FUZZ_CHECK(known);
    } else {
        FUZZ_CHECK(response.status == 404);
        // A 404 is accepted only if the address gives no path or the table lacks it, so refusing a
        // listed file fails too.
        FUZZ_CHECK(!path || findAsset(table(), *path) == nullptr);
    }
    return 0;
}
