// The built-in files: path checks, lookups, decompression, the served answer, and (when the
// page was built) the table embedded from it.

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/asset_table.hpp"
#include "host/file_server.hpp"

namespace gridlark::host {
namespace {

std::string brotli(const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    // Goes in as the room available in `out` and comes back as the compressed length, which the
    // resize below uses to cut off the unused tail.
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                          text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// A small table like the embedded one: an index, a script in a folder, a damaged entry.
class SmallTable : public ::testing::Test {
protected:
    const std::string index = "<!doctype html><p>hi</p>";
    const std::string script = "console.log('x');";
    // Must follow `index` and `script`, since members are initialised in declaration order, and
    // must precede `table`, whose entries are built from pointers into the packed strings.
    const std::string packedIndex = brotli(index);
    const std::string packedScript = brotli(script);
    // Not a Brotli stream, though its entry claims 10 bytes once unpacked. It stands for a file
    // that is listed but cannot be decompressed.
    const unsigned char junk[4] = {1, 2, 3, 4};
    // Each entry gives path, content type, packed bytes, packed size and original size. Tests also
    // use positions: table[2] must remain the damaged entry.
    std::vector<Asset> table{
        {"index.html", "text/html", bytes(packedIndex), packedIndex.size(), index.size()},
        {"assets/app.js", "text/javascript", bytes(packedScript), packedScript.size(),
         script.size()},
        {"broken.css", "text/css", junk, sizeof junk, 10},
    };
    // Returns a pointer into the string without copying, so the string must outlive its use and
    // stay unchanged.
    static const unsigned char* bytes(const std::string& s) {
        return reinterpret_cast<const unsigned char*>(s.data());
    }
};

TEST(AssetPath, AcceptsOnlyPlainRelativePaths) {
    struct Case {
        const char* path;
        bool plain;
    };
    // The check judges the text as written and decodes nothing: any of the percent signs here is
    // refused, even in "index%2ehtml", which would decode to a plain name. "assets/" and
    // "assets//app.js" fail for an empty part between or after slashes.
    const Case cases[] = {
        {"index.html", true},
        {"assets/app.1a2b3c4d.js", true},
        {"", false},
        {"/index.html", false},
        {"../index.html", false},
        {"assets/../index.html", false},
        {"..", false},
        {"./index.html", false},
        {"assets//app.js", false},
        {"assets/", false},
        {"assets\\app.js", false},
        {"%2e%2e/index.html", false},
        {"index%2ehtml", false},
        {"index.html?x", false},
        {"index.html#x", false},
        {"a b.html", false},
        {"a\x01.html", false},
        {"quote\".html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(plainAssetPath(c.path), c.plain) << c.path;
}

TEST(AssetPath, MapsOnlyTheLocalOriginToTablePaths) {
    struct Case {
        const char* uri;
        const char* path;  // nullptr: no table path
    };
    // The query and fragment are dropped, and a path ending in a slash gets "index.html" added, so
    // "assets/" becomes "assets/index.html". No table is consulted, so a returned path need not
    // exist. Without the slash after "app" there is no path at all.
    const Case cases[] = {
        {"gridlark://app/index.html", "index.html"},
        {"gridlark://app/", "index.html"},
        {"gridlark://app/index.html?debug#top", "index.html"},
        {"gridlark://app/assets/app.js", "assets/app.js"},
        {"gridlark://app/assets/", "assets/index.html"},
        {"gridlark://app/../etc/passwd", nullptr},
        {"gridlark://app/%2e%2e/etc/passwd", nullptr},
        {"gridlark://app/..%2fetc", nullptr},
        {"gridlark://app//etc/passwd", nullptr},
        {"gridlark://app/a\\b", nullptr},
        {"gridlark://other/index.html", nullptr},
        {"gridlark://app", nullptr},
        {"https://app/index.html", nullptr},
        {"file:///etc/passwd", nullptr},
    };
    for (const auto& c : cases) {
        auto path = assetPathOf(c.uri);
        // Kept apart because a null pointer cannot be compared with a string.
        if (c.path == nullptr) {
            EXPECT_FALSE(path) << c.uri;
        } else {
            EXPECT_EQ(path.value_or("<none>"), c.path) << c.uri;
        }
    }
}

TEST(ContentType, FitsEachKindOfBuiltFile) {
    EXPECT_EQ(contentTypeFor("index.html"), "text/html");
    // With several dots, the last ending decides; the part in the middle is ignored.
    EXPECT_EQ(contentTypeFor("gridlark.ec197773.js"), "text/javascript");
    EXPECT_EQ(contentTypeFor("style.9a045548.css"), "text/css");
    EXPECT_EQ(contentTypeFor("orlune-logo.svg"), "image/svg+xml");
    EXPECT_EQ(contentTypeFor("gridlark.3fb77765.wasm"), "application/wasm");
    EXPECT_EQ(contentTypeFor("f.woff2"), "font/woff2");
    EXPECT_EQ(contentTypeFor("f.woff"), "font/woff");
    EXPECT_EQ(contentTypeFor("icon-512.png"), "image/png");
    EXPECT_EQ(contentTypeFor("manifest.webmanifest"), "application/manifest+json");
    // An empty type means the ending is not known. A name that is nothing but an ending, such as
    // ".js", counts as unknown too.
    EXPECT_EQ(contentTypeFor("notes.exe"), "");
    EXPECT_EQ(contentTypeFor(".js"), "");
}

TEST_F(SmallTable, FindsListedFilesOnly) {
    ASSERT_NE(findAsset(table, "index.html"), nullptr);
    EXPECT_EQ(findAsset(table, "assets/app.js")->contentType, "text/javascript");
    EXPECT_EQ(findAsset(table, "missing.html"), nullptr);
    // Lookup takes the path literally: this one would lead to index.html if ".." were resolved.
    // Case counts as well, as the next line shows.
    EXPECT_EQ(findAsset(table, "assets/../index.html"), nullptr);
    EXPECT_EQ(findAsset(table, "INDEX.HTML"), nullptr);
}

TEST_F(SmallTable, ServesFilesDecompressedWithTypeAndPolicy) {
    // This address names no file and carries a query, so the answer depends on mapping it to
    // index.html, finding the entry and unpacking it.
    SchemeResponse r = serveBuiltInFile(table, "gridlark://app/?debug", "default-src 'self'");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "text/html");
    EXPECT_EQ(r.body, index);
    auto header = [&](const std::string& name) {
        auto it = std::find_if(r.headers.begin(), r.headers.end(),
                               [&](const auto& h) { return h.first == name; });
        return it == r.headers.end() ? std::string("<none>") : it->second;
    };
    EXPECT_EQ(header("Content-Security-Policy"), "default-src 'self'");
    EXPECT_EQ(header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(serveBuiltInFile(table, "gridlark://app/assets/app.js", "p").body, script);
}

TEST_F(SmallTable, RefusesUnknownAndDamagedFiles) {
    // An unlisted file, a path with "..", an encoded slash and a foreign host all get the same
    // 404, so the answer does not tell them apart.
    for (const char* uri : {"gridlark://app/missing.js", "gridlark://app/../index.html",
                            "gridlark://app/assets%2fapp.js", "gridlark://elsewhere/index.html"}) {
        SchemeResponse r = serveBuiltInFile(table, uri, "p");
        EXPECT_EQ(r.status, 404) << uri;
        EXPECT_EQ(r.contentType, "text/plain") << uri;
    }
    // A listed file that fails to unpack answers 500, unlike the 404 for one that is not there.
    EXPECT_EQ(serveBuiltInFile(table, "gridlark://app/broken.css", "p").status, 500);
    EXPECT_FALSE(decompress(table[2]));
}

// A web view that takes the reason phrase from the host shows it to the page as it is.
TEST(StatusText, NamesEveryStatusTheFilesAnswerWith) {
    // 299 stands for a status without a text of its own, which yields "Unknown" and not an empty
    // phrase.
    const std::pair<int, std::string_view> cases[] = {
        {200, "OK"}, {404, "Not Found"}, {500, "Internal Server Error"}, {403, "Forbidden"},
        {299, "Unknown"}};
    for (const auto& [status, text] : cases) EXPECT_EQ(statusText(status), text) << status;
}

#ifdef GRIDLARK_HOST_FILES
// The table embedded from the built page: every kind of file the page needs, each with its
// type, and every entry decompressing to its recorded size.
TEST(BuiltInFiles, HoldTheWholePageWithFittingTypes) {
    auto table = builtInAssets();
    ASSERT_NE(findAsset(table, "index.html"), nullptr);
    std::vector<std::string> kinds;
    for (const Asset& asset : table) {
        // A name failing this check could not be requested, because addresses are held to the same
        // rule before lookup.
        EXPECT_TRUE(plainAssetPath(asset.path)) << asset.path;
        EXPECT_EQ(asset.contentType, contentTypeFor(asset.path)) << asset.path;
        auto bytes = decompress(asset);
        // Stops the test here, since the next line dereferences the result.
        ASSERT_TRUE(bytes) << asset.path;
        EXPECT_EQ(bytes->size(), asset.originalSize);
        kinds.emplace_back(asset.contentType);
    }
    // The loop above checks that each entry has the right type; this checks the other direction,
    // that each type has at least one entry.
    for (const char* type :
         {"text/html", "text/javascript", "text/css", "image/svg+xml", "application/wasm",
          "font/woff2", "font/woff", "image/png", "application/manifest+json"}) {
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), type), kinds.end()) << type;
    }
    for (const char* name :
         {"icon-512.png", "orlune-logo.svg", "orlune-mark.svg", "favicon.svg", "icon-192.png"}) {
        EXPECT_NE(findAsset(table, name), nullptr) << name;
    }
    // Both dereferences rest on the checks above: the test has already stopped if index.html is
    // missing or an entry does not unpack.
    auto index = decompress(*findAsset(table, "index.html"));
    EXPECT_NE(index->find("<canvas id=\"game\""), std::string::npos);
}

// Every file the start document names is in the table.
TEST(BuiltInFiles, HoldEveryFileTheStartDocumentNames) {
    auto table = builtInAssets();
    // If unpacking fails, the text is empty, no names are found and the count at the end fails the
    // test.
    std::string index = decompress(*findAsset(table, "index.html")).value_or("");
    std::size_t at = 0;
    int named = 0;
    while ((at = index.find("=\"./", at)) != std::string::npos) {
        // Steps over the four characters =\"./ to the start of the name, so src=\"./app.js\"
        // yields "app.js". It also moves the search forward; without it the same match would be
        // found forever.
        at += 4;
        std::string name = index.substr(at, index.find('"', at) - at);
        EXPECT_NE(findAsset(table, name), nullptr) << name;
        ++named;
    }
    // Without this, a document in which the search matched nothing would pass with no file
    // checked.
    EXPECT_GT(named, 3);
}
#endif

}  // namespace
}  // namespace gridlark::host
