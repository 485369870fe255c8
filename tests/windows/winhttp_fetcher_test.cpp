// The WinHTTP fetcher against the local platform test server (with-platform-server.sh starts
// it and names its address and certificate), the way the updater uses it.
#include "host/windows/winhttp_fetcher.hpp"

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <thread>

#include "common/process_text.hpp"

namespace gridlark::host {
namespace {

using Clock = std::chrono::steady_clock;

bool underWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The session takes the system's automatic proxy settings wherever the system offers them, and
// WinHTTP's default only where it refuses them.
TEST(WinHttpSession, UsesTheSystemsAutomaticProxySettings) {
    const HINTERNET automatic = ::WinHttpOpen(L"gridlark-test", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    unsigned long used = 0;
    const HINTERNET session = openSession(L"gridlark-test", used);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(used,
              static_cast<unsigned long>(automatic != nullptr ? WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
                                                              : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY));
    ::WinHttpCloseHandle(session);
    if (automatic != nullptr) ::WinHttpCloseHandle(automatic);
}

class WinHttp : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = envText("GRIDLARK_TEST_SERVER");
        if (server_.empty()) GTEST_SKIP() << "no platform test server (with-platform-server.sh)";
        pem_ = fileText(envText("GRIDLARK_TEST_CA"));
        ASSERT_FALSE(pem_.empty());
    }
    FetchRequest request(const std::string& path, std::size_t maxBytes = 1024 * 1024) const {
        FetchRequest r;
        r.url = server_ + path;
        r.headers = {{"Accept", "application/json"}};
        r.maxBytes = maxBytes;
        r.timeoutSeconds = 20;
        r.stallSeconds = 2;
        return r;
    }
    FetchResponse fetch(const FetchRequest& r) { return WinHttpFetcher(pem_).fetch(r); }

    std::string server_;
    std::string pem_;
};

TEST_F(WinHttp, FetchesFromThePinnedServer) {
    const FetchResponse ok = fetch(request("/files/doc.txt"));
    EXPECT_FALSE(ok.failed) << ok.error;
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "a document for the fetcher\n");

    const FetchResponse big = fetch(request("/files/big.bin"));
    EXPECT_FALSE(big.failed) << big.error;
    EXPECT_EQ(big.body.size(), 200000u);
    EXPECT_TRUE(big.body == std::string(200000, 'x'));

    // An HTTP answer that is not a success is still an answer; the updater judges it.
    const FetchResponse missing = fetch(request("/files/missing.txt"));
    EXPECT_FALSE(missing.failed) << missing.error;
    EXPECT_EQ(missing.status, 404);
}

TEST_F(WinHttp, RefusesServersItDoesNotTrustAndPlainHttp) {
    // Unpinned, the system's authorities decide; Wine's check lets a self-signed certificate
    // pass, so this part holds on Windows only.
    if (!underWine()) {
        const FetchResponse system = WinHttpFetcher().fetch(request("/files/doc.txt"));
        EXPECT_TRUE(system.failed);  // the test certificate is no authority's
        EXPECT_TRUE(system.body.empty());
    }

    const FetchResponse other =
        WinHttpFetcher(fileText(envText("GRIDLARK_TEST_OTHER_CA"))).fetch(request("/files/doc.txt"));
    EXPECT_TRUE(other.failed);
    EXPECT_TRUE(other.body.empty());

    FetchRequest plain = request("/files/doc.txt");
    plain.url = "http" + plain.url.substr(5);
    const FetchResponse http = fetch(plain);
    EXPECT_TRUE(http.failed);
    EXPECT_NE(http.error.find("only https"), std::string::npos) << http.error;

    const FetchResponse unreadablePin = WinHttpFetcher("not a certificate").fetch(request("/files/doc.txt"));
    EXPECT_TRUE(unreadablePin.failed);
}

TEST_F(WinHttp, EndsTooLongAnswers) {
    const FetchResponse tooLong = fetch(request("/files/big.bin", 1000));
    EXPECT_TRUE(tooLong.failed);
    EXPECT_NE(tooLong.error.find("larger than 1000 bytes"), std::string::npos) << tooLong.error;
}

TEST_F(WinHttp, EndsEndlessAnswers) {
    const FetchResponse endless = fetch(request("/files/endless.txt", 100000));
    EXPECT_TRUE(endless.failed);
    EXPECT_NE(endless.error.find("larger than"), std::string::npos) << endless.error;
}

TEST_F(WinHttp, EndsStalledAndHangingTransfers) {
    for (const char* path : {"/files/trickle.txt", "/files/hang.txt"}) {
        const auto start = Clock::now();
        const FetchResponse slow = fetch(request(path));
        EXPECT_TRUE(slow.failed) << path;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(15)) << path;
    }
}

TEST_F(WinHttp, CancellationEndsATransferInFlight) {
    std::atomic<bool> cancel{false};
    FetchRequest r = request("/files/trickle.txt");
    r.stallSeconds = 60;
    r.cancel = &cancel;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cancel = true;
    });
    const FetchResponse cancelled = fetch(r);
    stopper.join();
    EXPECT_TRUE(cancelled.failed);
    EXPECT_EQ(cancelled.error, "the transfer was cancelled");

    // Already cancelled: no request at all.
    EXPECT_EQ(fetch(r).error, "the transfer was cancelled");
}

}  // namespace
}  // namespace gridlark::host
