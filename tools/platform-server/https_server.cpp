#include "tools/platform-server/https_server.hpp"

#include <httplib.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "tools/platform-server/records.hpp"

namespace gridlark::server {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr std::size_t kMaxBody = 1 << 20;
// Short, because stopping waits for idle kept-alive connections to time out.
constexpr time_t kKeepAliveSeconds = 1;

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
        out.status = response.status;
        for (const auto& [name, value] : response.headers) out.set_header(name.c_str(), value);
        if (!response.contentType.empty()) {
            out.set_content(response.body, response.contentType.c_str());
        }
    }

private:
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
        server.stop();
    }).detach();
    std::printf("platform-server listening on https://%s:%d\n", kHost, port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}

}  // namespace gridlark::server
