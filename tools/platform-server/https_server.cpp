#include "tools/platform-server/https_server.hpp"

#include <httplib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "tools/platform-server/records.hpp"

namespace gridlark::server {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr std::size_t kMaxBody = 1 << 20;
// Short, because stopping waits for idle kept-alive connections to time out.
constexpr time_t kKeepAliveSeconds = 1;

// Misbehaving answers: how long a hang lasts at most, the pace of a trickle, the piece size
// of an endless body. Every wait is cut short when the server stops.
constexpr auto kHangLimit = std::chrono::minutes(10);
constexpr auto kTrickleStep = std::chrono::milliseconds(500);
constexpr auto kWaitStep = std::chrono::milliseconds(50);
constexpr std::size_t kEndlessPiece = 64 * 1024;

std::atomic<bool> stopping{false};

// Sleeps up to `span`; false when the server began to stop meanwhile.
bool pause(std::chrono::milliseconds span) {
    for (auto waited = std::chrono::milliseconds(0); waited < span; waited += kWaitStep) {
        if (stopping) return false;
        std::this_thread::sleep_for(kWaitStep);
    }
    return !stopping;
}

// A body that goes out piece by piece: the answer's own body first, then filler, without end.
// The content provider runs on one request thread at a time.
class BodyStream {
public:
    BodyStream(std::string body, Delivery delivery)
        : body_(std::move(body)), delivery_(delivery) {}

    // Sends the next piece; false to end the answer (the client went away, or the server is
    // stopping).
    bool next(httplib::DataSink& sink) {
        if (delivery_ == Delivery::trickle && !pause(kTrickleStep)) return false;
        if (stopping) return false;
        const std::size_t size = delivery_ == Delivery::trickle ? 1 : kEndlessPiece;
        std::string piece;
        if (sent_ < body_.size()) piece = body_.substr(sent_, size);
        piece.resize(size, ' ');
        if (!sink.write(piece.data(), piece.size())) return false;
        sent_ += piece.size();
        return true;
    }
    std::size_t sent() const { return sent_; }

private:
    std::string body_;
    Delivery delivery_;
    std::size_t sent_ = 0;
};

// Blocks the stop signals in this thread and every thread started after it,
// so only the watcher thread receives them.
sigset_t blockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

class Front {
public:
    Front(const Router& router, JsonLineFile* requestLog)
        : router_(router), requestLog_(requestLog) {}

    void answer(const httplib::Request& in, httplib::Response& out) const {
        // A HEAD request is answered as its GET; the library leaves out the body.
        std::string method = in.method == "HEAD" ? "GET" : in.method;
        Request request{method, in.path, in.get_header_value("Content-Type"), in.body};
        Response response = router_.dispatch(request);
        if (requestLog_ != nullptr) requestLog_->append(exchangeRecord(request, response));
        if (response.delivery == Delivery::hang) {
            // Holds the request thread; the answer after it (if the client still waits) says
            // the service is unavailable.
            pause(std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit));
            out.status = 503;
            return;
        }
        out.status = response.status;
        for (const auto& [name, value] : response.headers) out.set_header(name.c_str(), value);
        if (response.delivery != Delivery::whole) return stream(request, response, out);
        if (!response.contentType.empty()) {
            out.set_content(response.body, response.contentType.c_str());
        }
    }

private:
    // A chunked answer whose end is recorded. Sent as opaque bytes, so that the library never
    // compresses the filler into almost nothing.
    void stream(const Request& request, const Response& response, httplib::Response& out) const {
        auto body = std::make_shared<BodyStream>(response.body, response.delivery);
        JsonLineFile* log = requestLog_;
        out.set_chunked_content_provider(
            "application/octet-stream",
            [body](std::size_t, httplib::DataSink& sink) { return body->next(sink); },
            [body, log, request](bool) {
                if (log != nullptr) log->append(streamEndRecord(request, body->sent()));
            });
    }

    const Router& router_;
    JsonLineFile* requestLog_;
};

// Every path of every method goes to the router (which answers unknown ones),
// after the library has read the request's body.
void routeEverything(httplib::Server& server, const Front& front) {
    constexpr const char* kAnyPath = ".*";
    auto handler = [&front](const httplib::Request& in, httplib::Response& out) {
        front.answer(in, out);
    };
    server.Get(kAnyPath, handler);
    server.Post(kAnyPath, handler);
    server.Put(kAnyPath, handler);
    server.Patch(kAnyPath, handler);
    server.Delete(kAnyPath, handler);
    server.Options(kAnyPath, handler);
}

// The port actually bound, or -1.
int bindPort(httplib::Server& server, int port) {
    if (port == 0) return server.bind_to_any_port(kHost);
    return server.bind_to_port(kHost, port) ? port : -1;
}

}  // namespace

int serveHttps(const ServerArgs& args, const Router& router, JsonLineFile* requestLog) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the server
    sigset_t stopSignals = blockStopSignals();
    httplib::SSLServer server(args.certFile.c_str(), args.keyFile.c_str());
    if (!server.is_valid()) {
        std::fprintf(stderr, "platform-server: could not load the certificate or key\n");
        return 1;
    }
    server.set_payload_max_length(kMaxBody);
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    // The head and the body of an answer go out as separate writes; without this, a client
    // that delays its acknowledgements waits ~40 ms for the body of every answer.
    server.set_tcp_nodelay(true);
    Front front(router, requestLog);
    routeEverything(server, front);
    int port = bindPort(server, args.port);
    if (port <= 0) {
        std::fprintf(stderr, "platform-server: could not listen on %s:%d\n", kHost, args.port);
        return 1;
    }
    std::thread([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        stopping = true;  // ends hangs and streams in progress, so that stopping can finish
        server.stop();
    }).detach();
    std::printf("platform-server listening on https://%s:%d\n", kHost, port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}

}  // namespace gridlark::server
