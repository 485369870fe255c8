/*
 * Tests the platform server's parts without opening a network connection. File name and status
 * text checks come first, then a Router with echoing handlers, then FolderFiles over a temporary
 * folder. PlatformRoutesTest builds on that folder and joins the parts: a request goes through
 * Router::dispatch to the registered routes, which read files under root or append a report to
 * hello.log, and the test inspects the Response and the log. Control files named *.status and
 * *.delivery change answers when test hooks are on. The last tests cover the command line.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/platform-server/file_names.hpp"
#include "tools/platform-server/folder_files.hpp"
#include "tools/platform-server/json_line_file.hpp"
#include "tools/platform-server/platform_routes.hpp"
#include "tools/platform-server/records.hpp"
#include "tools/platform-server/router.hpp"
#include "tools/platform-server/server_args.hpp"

namespace gridlark::server {
namespace {

namespace fs = std::filesystem;

// Compares the name exactly, upper and lower case included, and returns a copy so the value
// outlives the response. A missing header gives nullopt, which compares unequal to any expected
// text.
std::optional<std::string> headerOf(const Response& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

// ---- names and status files ----

TEST(FileNames, AcceptsOnlyPlainNamesDirectlyInTheFolder) {
    // The name is a std::string, not a C string, so that a case can hold a zero byte.
    struct Case {
        std::string name;
        bool plain;
    };
    // Besides letters and digits the accepted names use '.', '-', '_' and '+'. A leading dot and
    // two dots in a row are refused even without a slash, and "%2f" is refused for its '%' and not
    // decoded. The length limit lies between the last two cases: 200 characters pass, 201 do not.
    const std::vector<Case> cases = {
        {"linux.json", true},
        {"gridlark-0.2.5_x86+64.bin", true},
        {"a.b.c", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a..b", false},
        {".hidden", false},
        {"dir/linux.json", false},
        {"../linux.json", false},
        {"dir\\linux.json", false},
        {"a b", false},
        {"a%2fb", false},
        {std::string("a\0b", 3), false},
        {"caf\xc3\xa9", false},
        {std::string(200, 'a'), true},
        {std::string(201, 'a'), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPlainFileName(c.name), c.plain) << "name: " << c.name;
    }
}

TEST(FileNames, StatusTextHoldsOneCodeFrom100To599) {
    struct Case {
        std::string text;
        std::optional<int> code;
    };
    // White space around the number is ignored, but there must be exactly three digits: "0204" is
    // refused although its value would be 204, and so is a sign. "099" and "600" lie just outside
    // the range.
    const std::vector<Case> cases = {
        {"204", 204},
        {" 204\n", 204},
        {"500\r\n", 500},
        {"100", 100},
        {"599", 599},
        {"099", std::nullopt},
        {"600", std::nullopt},
        {"20x", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"+204", std::nullopt},
        {"0204", std::nullopt},
        {"204 204", std::nullopt},
        {"-20", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseStatusText(c.text), c.code) << "text: [" << c.text << "]";
    }
}

// ---- router ----

class RouterTest : public ::testing::Test {
protected:
    // The handlers echo what the router gave them. The brackets make an empty rest visible, as in
    // "health[]".
    void SetUp() override {
        router.exact("GET", "/health", [](const Request&, std::string_view rest) {
            return Response::text(200, "health[" + std::string(rest) + "]");
        });
        router.exact("POST", "/api/hello", [](const Request& request, std::string_view) {
            return Response::text(201, "got " + request.body);
        });
        router.prefix("GET", "/files/", [](const Request&, std::string_view rest) {
            return Response::text(200, "file[" + std::string(rest) + "]");
        });
    }

    // It is const, so dispatching a request must not need to change the router.
    Response send(std::string method, std::string path, std::string body = "") const {
        return router.dispatch({std::move(method), std::move(path), "text/plain", std::move(body)});
    }

    Router router;
};

TEST_F(RouterTest, ExactAndPrefixRoutesReachTheirHandlers) {
    EXPECT_EQ(send("GET", "/health").body, "health[]");
    EXPECT_EQ(send("POST", "/api/hello", "x").body, "got x");
    EXPECT_EQ(send("GET", "/files/a.bin").body, "file[a.bin]");
    // A prefix route also matches when nothing follows the prefix; what an empty rest means is
    // left to the handler.
    EXPECT_EQ(send("GET", "/files/").body, "file[]");
}

TEST_F(RouterTest, UnknownPathsAre404AndOtherMethods405) {
    // An exact route allows no extra slash or letter, and the prefix "/files/" does not match
    // "/files".
    EXPECT_EQ(send("GET", "/health/").status, 404);
    EXPECT_EQ(send("GET", "/healthz").status, 404);
    EXPECT_EQ(send("GET", "/files").status, 404);
    EXPECT_EQ(send("GET", "/").status, 404);
    // The path is known but only for POST, so the answer is 405 with an Allow header and not 404.
    Response wrongMethod = send("GET", "/api/hello");
    EXPECT_EQ(wrongMethod.status, 405);
    EXPECT_EQ(headerOf(wrongMethod, "Allow"), "POST");
    EXPECT_EQ(send("DELETE", "/files/a.bin").status, 405);
}

TEST_F(RouterTest, PreflightOnAKnownPathNamesItsMethods) {
    // No handler is registered for OPTIONS; the router answers by itself from the routes it knows
    // and adds OPTIONS to the list of methods.
    Response preflight = send("OPTIONS", "/api/hello");
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(headerOf(preflight, "Access-Control-Allow-Methods"), "POST, OPTIONS");
    EXPECT_EQ(headerOf(preflight, "Access-Control-Allow-Headers"), "Content-Type");
    EXPECT_EQ(send("OPTIONS", "/nowhere").status, 404);
}

TEST_F(RouterTest, EveryAnswerIsReadableCrossOriginAndNotCached) {
    // The four answers are a handler's, a 404, a 405 and a preflight, so the headers must also be
    // present where no handler ran.
    for (const Response& response : {send("GET", "/health"), send("GET", "/nowhere"),
                                     send("PUT", "/health"), send("OPTIONS", "/files/x")}) {
        EXPECT_EQ(headerOf(response, "Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(headerOf(response, "Cache-Control"), "no-store");
    }
}

// ---- files from a folder ----

// A fresh folder with a served subfolder "root" and a file outside it.
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in the string's own buffer, so the pattern cannot be
        // const and base is set only afterwards.
        std::string pattern = (fs::temp_directory_path() / "platform-server-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base = pattern;
        root = base / "root";
        fs::create_directory(root);
        // Lies beside root, not in it. Tests search answers for the word "outside" to detect a
        // file that leaked from there.
        write(base / "secret.json", "outside");
    }
    // remove_all deletes symbolic links themselves and does not follow them, so the links some
    // tests create do no harm here.
    void TearDown() override { fs::remove_all(base); }

    static void write(const fs::path& path, std::string_view bytes) {
        // The temporary stream is flushed and closed at the end of the statement, so the bytes can
        // be read by the next one.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string readAll(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path base;
    fs::path root;
};

TEST_F(FolderTest, ServesTheBytesWithATypeByExtension) {
    // The literal is split because a hex escape takes all hex digits after it, and the 'E' of
    // "ELF" would be read as one. The length 7 keeps the zero byte and what follows it.
    std::string binary(
        "\x7f"
        "ELF\0\x01\xff",
        7);
    fs::create_directories(root / "files");
    fs::create_directories(root / "updates" / "gridlark");
    write(root / "files" / "gridlark-0.2.5", binary);
    write(root / "updates" / "gridlark" / "linux.json", R"({"version":"0.2.5"})");
    FolderFiles files(root);

    // The last argument names a status file that does not exist, and test hooks are off by
    // default, so the plain file is served. Its name has no known extension, which gives the
    // general binary type.
    Response artifact = files.serve("files", "gridlark-0.2.5", "gridlark-0.2.5.status");
    EXPECT_EQ(artifact.status, 200);
    EXPECT_EQ(artifact.body, binary);
    EXPECT_EQ(artifact.contentType, "application/octet-stream");
    Response document = files.serve("updates/gridlark", "linux.json", "linux.status");
    EXPECT_EQ(document.body, R"({"version":"0.2.5"})");
    EXPECT_EQ(document.contentType, "application/json");
}

TEST_F(FolderTest, RefusesAnythingButARegularFileDirectlyInTheGivenFolder) {
    fs::create_directory(root / "sub");
    write(root / "sub" / "inner.json", "inner");
    write(root / "top.json", "top");
    // Two ways out of root that no check of the name can see: a link to a file here, and a linked
    // folder below.
    fs::create_symlink(base / "secret.json", root / "sub" / "link.json");
    fs::create_directory(base / "elsewhere");
    write(base / "elsewhere" / "away.json", "outside");
    fs::create_directory_symlink(base / "elsewhere", root / "linked");
    FolderFiles files(root);
    struct Case {
        fs::path folder;
        std::string_view name;
    };
    // Several cases point at files that exist, so the 404 must come from the rule and not from a
    // missing file: "sub/.." is root itself and holds top.json, and "sub/inner.json" is refused as
    // a name because the folder has to be given separately.
    const std::vector<Case> cases = {
        {"sub", "../secret.json"},
        {"sub", ".."},
        {"sub", "../top.json"},
        {"", "sub"},
        {"sub", "link.json"},
        {"sub", "missing.json"},
        {"sub", ""},
        {"", "sub/inner.json"},
        {"linked", "away.json"},
        {"..", "secret.json"},
        {"missing", "inner.json"},
        {"sub/..", "top.json"},
    };
    for (const Case& c : cases) {
        Response response = files.serve(c.folder, c.name, "none.status");
        EXPECT_EQ(response.status, 404) << c.folder << " " << c.name;
        // The status alone would not show whether the refused file's content was sent along.
        EXPECT_EQ(response.body.find("outside"), std::string::npos) << c.name;
    }
    // The same folders do serve their own files, so the refusals above are not caused by a broken
    // setup.
    EXPECT_EQ(files.serve("sub", "inner.json", "none.status").body, "inner");
    EXPECT_EQ(files.serve("", "top.json", "none.status").body, "top");
}

TEST_F(FolderTest, WithTestHooksAStatusFileOverridesTheAnswer) {
    write(root / "linux.json", "{}");
    write(root / "linux.status", "204\n");
    write(root / "windows.status", "503");
    write(root / "mac.status", "soon");
    // The second argument turns the test hooks on; the next test leaves it out.
    FolderFiles files(root, true);

    Response noUpdate = files.serve("", "linux.json", "linux.status");
    // The forced 204 wins over the existing linux.json, and the document's bytes must not be sent
    // with it.
    EXPECT_EQ(noUpdate.status, 204);
    EXPECT_TRUE(noUpdate.body.empty());
    EXPECT_EQ(files.serve("", "windows.json", "windows.status").status, 503);  // no document needed
    // "soon" is not a status code. The answer is a 500 that names the faulty file, so a typing
    // error in a test's setup is not taken for a normal answer.
    Response broken = files.serve("", "mac.json", "mac.status");
    EXPECT_EQ(broken.status, 500);
    EXPECT_NE(broken.body.find("mac.status"), std::string::npos);
    // A status name that is not plain is never looked up.
    write(base / "outside.status", "204");
    // The file does exist and says 204. Getting 200 shows that the name was refused before the
    // file was read.
    EXPECT_EQ(files.serve("", "linux.json", "../outside.status").status, 200);
}

TEST_F(FolderTest, WithoutTestHooksStatusAndDeliveryFilesDoNothing) {
    write(root / "linux.json", "{}");
    write(root / "linux.status", "204\n");
    write(root / "linux.delivery", "hang");
    write(root / "windows.status", "503");
    FolderFiles files(root);

    // The fourth argument names the delivery file. Both control files exist, yet the document
    // arrives whole with status 200.
    Response document = files.serve("", "linux.json", "linux.status", "linux.delivery");
    EXPECT_EQ(document.status, 200);
    EXPECT_EQ(document.delivery, Delivery::whole);
    // With hooks on this file would force a 503 even without a document; here only the missing
    // document counts.
    EXPECT_EQ(files.serve("", "windows.json", "windows.status").status, 404);
    EXPECT_FALSE(files.forcedStatus("windows.status"));
    EXPECT_EQ(files.delivery("linux.delivery"), Delivery::whole);
}

// ---- the platform's routes ----

class PlatformRoutesTest : public FolderTest {
protected:
    // The base SetUp has to run first: it creates the folder that root and the log path are built
    // from. The log goes to base, outside the served root.
    void SetUp() override {
        FolderTest::SetUp();
        // The state is created here and not as a plain member because its paths are known only
        // once the folder exists.
        state.reset(new PlatformState{FolderFiles(root, true), JsonLineFile(base / "hello.log")});
        addPlatformRoutes(router, *state);
    }

    Response send(std::string method, std::string path, std::string contentType = "",
                  std::string body = "") {
        return router.dispatch(
            {std::move(method), std::move(path), std::move(contentType), std::move(body)});
    }

    // A log that does not exist yet gives an empty list, since reading from an unopened stream
    // fails at once.
    std::vector<nlohmann::json> helloLines() const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(base / "hello.log");
        for (std::string line; std::getline(in, line);) {
            // With exceptions switched off a broken line becomes a discarded value. It still
            // counts as a line, so the size checks notice it.
            lines.push_back(nlohmann::json::parse(line, nullptr, false));
        }
        return lines;
    }

    // Declared before the router and therefore destroyed after it, so the state outlives the
    // routes that were registered with it.
    std::unique_ptr<PlatformState> state;
    Router router;
};

TEST_F(PlatformRoutesTest, HealthAnswersOk) {
    Response health = send("GET", "/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok");
}

// Already in the form the log uses, with the fields in the order g, p, n and no spaces, so it is
// recorded unchanged.
constexpr std::string_view kReport = R"({"g":"gridlark","p":"linux","n":1})";

TEST_F(PlatformRoutesTest, EachReportIsRecordedAsOneJsonLine) {
    // The same fields in another order and with spaces, to show that the log does not hold the
    // bytes as they were received.
    const std::string web = R"( {"n": 0, "p": "web", "g": "gridlark"} )";
    EXPECT_EQ(send("POST", "/api/hello", "text/plain", std::string(kReport)).status, 204);
    EXPECT_EQ(send("POST", "/api/hello", "application/json", web).status, 204);

    std::vector<nlohmann::json> lines = helloLines();
    ASSERT_EQ(lines.size(), 2u);
    // Comparing the whole object also means that the line holds no field besides these four.
    EXPECT_EQ(lines[0], nlohmann::json({{"method", "POST"},
                                        {"path", "/api/hello"},
                                        {"content_type", "text/plain"},
                                        {"body", kReport}}));
    EXPECT_EQ(lines[1]["content_type"], "application/json");
    // Written again from its fields, in the game's order.
    EXPECT_EQ(lines[1]["body"], R"({"g":"gridlark","p":"web","n":0})");
}

TEST_F(PlatformRoutesTest, OnlyWhatTheGameSendsIsRecorded) {
    // Both ids have 40 characters, the longest allowed. The body is 101 bytes, far below the size
    // bound, so only the id rule is at its limit.
    const std::string longest =
        R"({"g":")" + std::string(40, 'g') + R"(","p":")" + std::string(40, 'p') + R"(","n":1})";
    struct Case {
        std::string name;
        std::string body;
        int status;
    };
    // The report is 34 bytes, so 222 spaces bring it to 256, which passes, and one more gives 413
    // although the JSON is the same. Too large a body is 413; a body of acceptable size with wrong
    // content is 400. The id of 41 characters makes only 67 bytes and therefore gets 400.
    const std::vector<Case> cases = {
        {"the longest ids", longest, 204},
        {"padded to the size bound", std::string(kReport) + std::string(256 - kReport.size(), ' '),
         204},
        {"one byte over the size bound",
         std::string(kReport) + std::string(257 - kReport.size(), ' '), 413},
        {"a megabyte", std::string(1024 * 1024, 'x'), 413},
        {"empty", "", 400},
        {"not JSON", "line\nbreak\"\xff", 400},
        {"an empty object", "{}", 400},
        {"a list", R"(["gridlark","linux",1])", 400},
        {"a field more", R"({"g":"gridlark","p":"linux","n":1,"x":"y"})", 400},
        {"a field less", R"({"g":"gridlark","p":"linux"})", 400},
        {"an id too long", R"({"g":")" + std::string(41, 'g') + R"(","p":"linux","n":1})", 400},
        {"an empty id", R"({"g":"","p":"linux","n":1})", 400},
        {"an id with capitals", R"({"g":"Gridlark","p":"linux","n":1})", 400},
        {"an id with markup", R"({"g":"<b>","p":"linux","n":1})", 400},
        {"a number for an id", R"({"g":7,"p":"linux","n":1})", 400},
        {"n as text", R"({"g":"gridlark","p":"linux","n":"1"})", 400},
        {"n neither 0 nor 1", R"({"g":"gridlark","p":"linux","n":2})", 400},
        {"n a fraction", R"({"g":"gridlark","p":"linux","n":0.5})", 400},
        {"an object inside", R"({"g":"gridlark","p":{"a":1},"n":1})", 400},
    };
    // The log is kept from one case to the next, so its size is compared with a running count. A
    // refused report must leave it as it was.
    std::size_t recorded = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(send("POST", "/api/hello", "text/plain", c.body).status, c.status) << c.name;
        if (c.status == 204) ++recorded;
        EXPECT_EQ(helloLines().size(), recorded) << c.name;
    }
}

TEST_F(PlatformRoutesTest, AReportThatCannotBeRecordedIs500) {
    // A directory cannot be opened for writing as a file, whatever rights the user running the
    // tests has.
    fs::create_directory(base / "hello.log.dir");
    // This test needs its own state and router, because the fixture's log can be written.
    PlatformState broken{FolderFiles(root), JsonLineFile(base / "hello.log.dir")};
    Router brokenRouter;
    addPlatformRoutes(brokenRouter, broken);
    EXPECT_EQ(
        brokenRouter.dispatch({"POST", "/api/hello", "text/plain", std::string(kReport)}).status,
        500);
}

TEST_F(PlatformRoutesTest, ReleaseDocumentsAndDownloadsComeFromThePublishedLayout) {
    fs::create_directories(root / "updates" / "gridlark" / "sub");
    fs::create_directories(root / "files" / "sub");
    write(root / "updates" / "gridlark" / "linux.json", R"({"version":"0.2.5"})");
    write(root / "files" / "gridlark-0.2.5", "new program");
    // What else lies in the folder: logs, keys, files of an older flat layout.
    write(root / "hello.log", "{}");
    // These names are also asked for under /updates/ and /files/ below. They must stay 404 there,
    // which shows that a missing file is not looked for at the top of root.
    write(root / "windows.json", R"({"version":"0.2.4"})");
    write(root / "gridlark-0.2.4", "old program");
    write(root / "updates" / "gridlark" / "sub" / "linux.json", "{}");
    write(root / "updates" / "windows.json", "{}");
    write(root / "files" / "sub" / "inner", "inner");

    Response document = send("GET", "/updates/gridlark/linux.json");
    EXPECT_EQ(document.status, 200);
    EXPECT_EQ(document.contentType, "application/json");
    EXPECT_EQ(document.body, R"({"version":"0.2.5"})");
    EXPECT_EQ(send("GET", "/files/gridlark-0.2.5").body, "new program");

    // Many of these paths have a real file behind them in the wrong place, such as
    // /files/sub/inner, /updates/windows.json and /hello.log. Others try to climb out with "..",
    // or leave the name empty.
    for (std::string_view path :
         {"/updates/gridlark/gridlark-0.2.5", "/updates/gridlark/.json",
          "/updates/gridlark/../linux.json", "/updates/gridlark/sub/linux.json",
          "/updates/other/linux.json", "/files/../secret.json", "/files/linux.json/x", "/files/",
          "/updates/gridlark/", "/files/hello.log", "/files/seasons.json", "/files/gridlark-0.2.4",
          "/updates/gridlark/windows.json", "/updates/windows.json", "/files/sub/inner",
          "/files/sub", "/hello.log", "/files/linux.json"}) {
        EXPECT_EQ(send("GET", std::string(path)).status, 404) << path;
    }
}

TEST_F(PlatformRoutesTest, StatusFilesNameTheTargetOrTheDownload) {
    fs::create_directories(root / "updates" / "gridlark");
    fs::create_directories(root / "files");
    write(root / "updates" / "gridlark" / "linux.json", R"({"version":"0.2.5"})");
    // Control files lie directly in root, not beside the file they affect. A release document
    // drops its extension (linux.json, linux.status), while a download keeps its full name and
    // adds ".status".
    write(root / "linux.status", "204");
    write(root / "files" / "gridlark-0.2.5", "new program");
    write(root / "files" / "linux.json", "a download of that name");
    write(root / "gridlark-0.2.5.status", "500");
    EXPECT_EQ(send("GET", "/updates/gridlark/linux.json").status, 204);
    EXPECT_EQ(send("GET", "/files/gridlark-0.2.5").status, 500);
    // The document's status file is not the download's, and the other way round.
    EXPECT_EQ(send("GET", "/files/linux.json").status, 200);
}

TEST_F(PlatformRoutesTest, DeliveryFilesMakeAnswersMisbehave) {
    fs::create_directories(root / "updates" / "gridlark");
    fs::create_directories(root / "files");
    write(root / "updates" / "gridlark" / "linux.json", R"({"version":"0.2.5"})");
    write(root / "files" / "gridlark-0.2.5", "new program");
    const auto deliveryOf = [&](const std::string& path) {
        return send(path == "/api/hello" ? "POST" : "GET", path).delivery;
    };
    // Without delivery files the answers are whole. This is the baseline for the changes below.
    EXPECT_EQ(deliveryOf("/updates/gridlark/linux.json"), Delivery::whole);
    EXPECT_EQ(deliveryOf("/files/gridlark-0.2.5"), Delivery::whole);
    EXPECT_EQ(send("POST", "/api/hello", "text/plain", std::string(kReport)).status, 204);

    // White space around the word is ignored, as the newline here and the spaces in hello.delivery
    // show.
    write(root / "linux.delivery", "hang\n");
    write(root / "gridlark-0.2.5.delivery", "trickle");
    write(root / "hello.delivery", " endless ");
    EXPECT_EQ(deliveryOf("/updates/gridlark/linux.json"), Delivery::hang);
    const Response download = send("GET", "/files/gridlark-0.2.5");
    EXPECT_EQ(download.delivery, Delivery::trickle);
    EXPECT_EQ(download.body, "new program");  // sent first, slowly
    const Response hello = send("POST", "/api/hello", "text/plain", std::string(kReport));
    // A report is normally answered with 204, but such an answer cannot carry a body, so an
    // endless one needs 200.
    EXPECT_EQ(hello.status, 200);
    EXPECT_EQ(hello.delivery, Delivery::endless);
    // One line is from the report sent before the delivery files existed, the other from the
    // endless answer.
    EXPECT_EQ(helloLines().size(), 2u);  // still recorded

    // A word the server does not know, or a status file, leaves the answer as it was.
    write(root / "linux.delivery", "slow");
    EXPECT_EQ(deliveryOf("/updates/gridlark/linux.json"), Delivery::whole);
    write(root / "gridlark-0.2.5.status", "503");
    EXPECT_EQ(send("GET", "/files/gridlark-0.2.5").status, 503);
    // The delivery file still says "trickle", but a forced status takes precedence and its answer
    // is sent whole.
    EXPECT_EQ(deliveryOf("/files/gridlark-0.2.5"), Delivery::whole);
}

TEST(Records, ExchangesNameTheirDeliveryAndStreamsTheirEnd) {
    const Request request{"GET", "/files/x", "", ""};
    Response response = Response::text(200, "x");
    // An ordinary delivery is left out of the record; the field appears only once the answer is
    // set to misbehave, as checked next.
    EXPECT_EQ(exchangeRecord(request, response),
              nlohmann::ordered_json({{"method", "GET"}, {"path", "/files/x"}, {"status", 200}}));
    response.delivery = Delivery::trickle;
    EXPECT_EQ(exchangeRecord(request, response)["delivery"], "trickle");
    // The record for the end of a stream carries the count given, 12 here, in place of a status.
    EXPECT_EQ(streamEndRecord(request, 12),
              nlohmann::ordered_json({{"method", "GET"}, {"path", "/files/x"}, {"streamed", 12}}));
    // "whole" is not an accepted word: the normal delivery is what results when no valid word is
    // given. Case matters, and line ends are ignored.
    for (const auto& [text, delivery] :
         std::vector<std::pair<std::string, std::optional<Delivery>>>{
             {"hang", Delivery::hang}, {"trickle\r\n", Delivery::trickle},
             {"endless", Delivery::endless}, {"whole", std::nullopt}, {"Hang", std::nullopt},
             {"", std::nullopt}}) {
        EXPECT_EQ(parseDeliveryText(text), delivery) << text;
    }
}

TEST_F(PlatformRoutesTest, TheSeasonFileComesFromTheFolderUncached) {
    // The route exists even without the file, so this 404 comes from the folder. The 405 for POST
    // below shows that the path itself is known.
    EXPECT_EQ(send("GET", "/seasons.json").status, 404) << "no file yet";

    write(root / "seasons.json", R"({"v":1,"rev":2,"seasons":[]})");
    Response seasons = send("GET", "/seasons.json");
    EXPECT_EQ(seasons.status, 200);
    EXPECT_EQ(seasons.contentType, "application/json");
    EXPECT_EQ(seasons.body, R"({"v":1,"rev":2,"seasons":[]})");
    EXPECT_EQ(headerOf(seasons, "Cache-Control"), "no-store");
    EXPECT_EQ(headerOf(seasons, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(send("POST", "/seasons.json").status, 405);
    EXPECT_EQ(send("GET", "/seasons.json/x").status, 404);

    // The season file follows the release documents: its status file is named without the ".json".
    write(root / "seasons.status", "503");
    EXPECT_EQ(send("GET", "/seasons.json").status, 503);
}

// ---- command line ----

ServerArgsOutcome parse(std::vector<std::string_view> words) { return parseServerArgs(words); }

TEST(ServerArgsTest, ReadsEveryOptionInAnyOrder) {
    ServerArgsOutcome outcome = parse({"--root", "r", "--hello-log", "h.log", "--key", "k.pem",
                                       "--port", "0", "--cert", "c.pem", "--request-log", "q",
                                       "--database", "postgresql://gl@127.0.0.1:5432/gl"});
    // Stops the test here if parsing failed, since the lines below dereference args.
    ASSERT_TRUE(outcome.args) << outcome.error;
    // Port 0 is a valid value and must not be replaced by the default.
    EXPECT_EQ(outcome.args->port, 0);
    EXPECT_EQ(outcome.args->certFile, "c.pem");
    EXPECT_EQ(outcome.args->keyFile, "k.pem");
    EXPECT_EQ(outcome.args->root, "r");
    EXPECT_EQ(outcome.args->helloLog, "h.log");
    EXPECT_EQ(outcome.args->requestLog, "q");
    EXPECT_EQ(outcome.args->database, "postgresql://gl@127.0.0.1:5432/gl");

    // The four options given here are the required ones; whatever else is read below is a default.
    ServerArgsOutcome defaults =
        parse({"--cert", "c", "--key", "k", "--root", "r", "--hello-log", "h"});
    ASSERT_TRUE(defaults.args);
    EXPECT_EQ(defaults.args->port, 47810);
    EXPECT_EQ(defaults.args->requestLog, "");
    EXPECT_EQ(defaults.args->database, "") << "no address: the SQLite file under the root";
    EXPECT_FALSE(defaults.args->testHooks) << "status and delivery files are for tests only";
    // Help is accepted alone, without the required options.
    EXPECT_TRUE(parse({"--help"}).args->help);
    // The switch stands in the middle because it takes no value. If it consumed the next word,
    // "--key" would be lost, which the check of keyFile would reveal.
    ServerArgsOutcome hooks =
        parse({"--cert", "c", "--test-hooks", "--key", "k", "--root", "r", "--hello-log", "h"});
    ASSERT_TRUE(hooks.args) << hooks.error;
    EXPECT_TRUE(hooks.args->testHooks);
    EXPECT_EQ(hooks.args->keyFile, "k");
}

TEST(ServerArgsTest, BadCommandLinesSayWhatIsWrong) {
    // A complete and valid command line. Each case adds its words to a copy of it, so the error
    // can only come from those words.
    const std::vector<std::string_view> full = {"--cert", "c", "--key",       "k",
                                                "--root", "r", "--hello-log", "h"};
    struct Case {
        std::vector<std::string_view> extra;
        std::string message;
    };
    // 65536 is one above the highest port, and "80x" must not be read as 80. An empty value is a
    // bad number, so its message ends after "not ", whereas "--port" as the last word has no value
    // at all and gets a different message.
    const std::vector<Case> cases = {
        {{"--port", "65536"}, "--port must be a number from 0 to 65535, not 65536"},
        {{"--port", "-1"}, "--port must be a number from 0 to 65535, not -1"},
        {{"--port", "80x"}, "--port must be a number from 0 to 65535, not 80x"},
        {{"--port", ""}, "--port must be a number from 0 to 65535, not "},
        {{"--port"}, "--port needs a value"},
        {{"--verbose"}, "unknown argument --verbose"},
        {{"extra"}, "unknown argument extra"},
    };
    for (const Case& c : cases) {
        std::vector<std::string_view> words = full;
        words.insert(words.end(), c.extra.begin(), c.extra.end());
        ServerArgsOutcome outcome = parse(words);
        // A failed parse gives no arguments, so a caller cannot go on with half of them.
        EXPECT_FALSE(outcome.args);
        EXPECT_EQ(outcome.error, c.message);
    }
    EXPECT_EQ(parse({"--cert", "c", "--key", "k", "--root", "r"}).error, "--hello-log is required");
    // With several options missing, one is named, and --cert comes first.
    EXPECT_EQ(parse({}).error, "--cert is required");
}

}  // namespace
}  // namespace gridlark::server
