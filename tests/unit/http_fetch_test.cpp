// The libcurl fetcher against a local HTTPS server with a certificate made at test time.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>

#include "host/linux/curl_fetcher.hpp"

namespace gridlark::host {
namespace {

class LocalHttps : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gridlark-https-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
            path("key.pem") + " -out " + path("cert.pem") + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            GTEST_SKIP() << "openssl could not make a certificate";
        server_ =
            std::make_unique<httplib::SSLServer>(path("cert.pem").c_str(), path("key.pem").c_str());
        ASSERT_TRUE(server_->is_valid());
        routes();
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // Bound already: connections wait in the backlog until the server accepts them.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
    }
    void TearDown() override {
        stopping_ = true;  // ends the hanging and trickling answers
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
        std::filesystem::remove_all(dir_);
    }

    void routes() {
        server_->Get("/doc", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("accept=" + req.get_header_value("Accept"), "text/plain");
        });
        server_->Get("/empty",
                     [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        server_->Get("/missing",
                     [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        server_->Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(5000, 'x'), "application/octet-stream");
        });
        server_->Get("/to-https", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(url("/doc"));
        });
        server_->Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:" + std::to_string(port_) + "/doc");
        });
        // No answer at all until the test ends.
        server_->Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
            while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            res.status = 503;
        });
        // Four pieces of 1000 bytes without a stated length; each piece after the first goes
        // out only once the client has passed the one before on (see `passedOn_`).
        server_->Get("/pieces", [this](const httplib::Request&, httplib::Response& res) {
            auto sent = std::make_shared<int>(0);
            res.set_chunked_content_provider(
                "application/octet-stream", [this, sent](std::size_t, httplib::DataSink& sink) {
                    if (*sent == 4) {
                        sink.done();
                        return true;
                    }
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    while (passedOn_ < *sent && !stopping_) {
                        if (std::chrono::steady_clock::now() > until) {
                            heldBack_ = true;
                            break;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    const std::string piece(1000, static_cast<char>('a' + *sent));
                    ++*sent;
                    return !stopping_ && sink.write(piece.data(), piece.size());
                });
        });
        // A body of one byte every 200 ms, without end.
        server_->Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    return !stopping_ && sink.write("x", 1);
                });
        });
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string url(const std::string& route) const {
        return "https://127.0.0.1:" + std::to_string(port_) + route;
    }
    FetchResponse get(const std::string& route, std::size_t maxBytes = 1000) {
        return CurlFetcher(path("cert.pem"))
            .fetch(FetchRequest{url(route), {{"Accept", "application/json"}}, maxBytes, 10});
    }

    std::filesystem::path dir_;
    FetchRequest request(const std::string& route) const {
        FetchRequest r;
        r.url = url(route);
        r.timeoutSeconds = 60;
        return r;
    }

    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> passedOn_{0};       // pieces of /pieces the client has passed on
    std::atomic<bool> heldBack_{false};  // a piece of /pieces was not passed on in time
};

TEST_F(LocalHttps, FetchesWithHeadersAndStatus) {
    const FetchResponse doc = get("/doc");
    ASSERT_FALSE(doc.failed) << doc.error;
    EXPECT_EQ(doc.status, 200);
    EXPECT_EQ(doc.body, "accept=application/json");
    EXPECT_EQ(get("/empty").status, 204);
    EXPECT_EQ(get("/missing").status, 404);
    EXPECT_FALSE(get("/missing").failed);
}

TEST_F(LocalHttps, FollowsRedirectsOnlyToHttps) {
    const FetchResponse followed = get("/to-https");
    ASSERT_FALSE(followed.failed) << followed.error;
    EXPECT_EQ(followed.body, "accept=application/json");
    const FetchResponse refused = get("/to-http");
    EXPECT_TRUE(refused.failed);
    EXPECT_NE(refused.body, "accept=application/json");
}

TEST_F(LocalHttps, StopsAtTheSizeLimit) {
    EXPECT_EQ(get("/big", 5000).body.size(), 5000u);
    const FetchResponse tooBig = get("/big", 4999);
    EXPECT_TRUE(tooBig.failed);
    EXPECT_EQ(tooBig.error, "the response is larger than 4999 bytes");
}

// A server that never answers, or trickles a byte now and then, does not hold the transfer
// until the overall time limit: the stall rule ends it.
TEST_F(LocalHttps, AStalledTransferFails) {
    for (const char* route : {"/hang", "/trickle"}) {
        FetchRequest r = request(route);
        r.stallBytesPerSecond = 100;
        r.stallSeconds = 2;
        const FetchResponse response = CurlFetcher(path("cert.pem")).fetch(r);
        EXPECT_TRUE(response.failed) << route;
        EXPECT_EQ(response.error.rfind("the transfer stalled", 0), 0u) << route << ": "
                                                                      << response.error;
    }
}

TEST_F(LocalHttps, ACancelledTransferStops) {
    std::atomic<bool> cancel{false};
    for (const char* route : {"/hang", "/trickle"}) {
        cancel = false;
        FetchRequest r = request(route);
        r.cancel = &cancel;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel = true;
        });
        const FetchResponse response = CurlFetcher(path("cert.pem")).fetch(r);
        canceller.join();
        EXPECT_TRUE(response.failed) << route;
        EXPECT_EQ(response.error, "the transfer was cancelled") << route;
    }
    // Cancelled before it began: nothing is sent.
    FetchRequest r = request("/doc");
    r.cancel = &cancel;
    EXPECT_EQ(CurlFetcher(path("cert.pem")).fetch(r).error, "the transfer was cancelled");
}

// A body without a stated length is passed on as it arrives (each piece before the server
// sends the next), never gathered whole, and within the size limit all the same.
TEST_F(LocalHttps, PassesTheBodyOnAsItArrives) {
    struct Case {
        std::size_t maxBytes;
        std::size_t passedOn;  // bytes the sink gets
        const char* error;     // "" when the transfer works
    };
    const Case cases[] = {
        {4000, 4000, ""},
        {3999, 3000, "the response is larger than 3999 bytes"},
        {500, 0, "the response is larger than 500 bytes"},
    };
    for (const Case& c : cases) {
        passedOn_ = 0;
        FetchRequest r = request("/pieces");
        r.maxBytes = c.maxBytes;
        std::string got;
        const FetchResponse response =
            CurlFetcher(path("cert.pem")).fetchTo(r, [&](std::string_view piece) {
                got.append(piece);
                passedOn_ = static_cast<int>(got.size() / 1000);
                return true;
            });
        EXPECT_EQ(response.error, c.error) << c.maxBytes;
        EXPECT_LE(got.size(), c.maxBytes);
        EXPECT_GE(got.size(), c.passedOn) << c.maxBytes;
        EXPECT_TRUE(response.body.empty());
        EXPECT_FALSE(heldBack_) << c.maxBytes << ": the body was held back";
        if (*c.error == '\0') {
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(got, std::string(1000, 'a') + std::string(1000, 'b') +
                               std::string(1000, 'c') + std::string(1000, 'd'));
        }
    }
    // A sink that cannot keep a piece (a full disk) stops the transfer.
    int pieces = 0;
    const FetchResponse refused =
        CurlFetcher(path("cert.pem")).fetchTo(request("/pieces"), [&](std::string_view) {
            ++pieces;
            return false;
        });
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(pieces, 1);
}

TEST_F(LocalHttps, TrustsOnlyTheGivenAuthority) {
    // The system's authorities do not know the test certificate.
    const FetchResponse untrusted = CurlFetcher().fetch(FetchRequest{url("/doc"), {}, 1000, 10});
    EXPECT_TRUE(untrusted.failed);
}

TEST(CurlFetcher, RefusesPlainHttp) {
    const FetchResponse response =
        CurlFetcher().fetch(FetchRequest{"http://127.0.0.1:9/", {}, 100, 5});
    EXPECT_TRUE(response.failed);
    EXPECT_EQ(response.status, 0);
}

}  // namespace
}  // namespace gridlark::host
