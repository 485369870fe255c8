#include "tools/platform-server/https_server.hpp"

#include <httplib.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/platform-server/client_limits.hpp"
#include "tools/platform-server/records.hpp"

// The HTTP library's wait for the next request of a kept-alive connection, in place of its
// own, which wakes every 10 ms to look at the socket again (and then sleeps 1 ms): a hundred
// wake-ups a second for every idle connection. This one sleeps until the client sends, hangs
// up or the idle time is over. Nothing else needs it to wake: the connection watch shuts an
// idle connection's socket at its idle deadline and when the server stops, which ends the wait
// at once. The library calls its wait through the dynamic linker, so this definition, exported
// by the program, takes its place.
namespace httplib::detail {

bool keep_alive(socket_t sock, time_t keep_alive_timeout_sec) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(keep_alive_timeout_sec);
    pollfd watched{sock, POLLIN, 0};
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) return false;
        const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

}  // namespace httplib::detail

namespace gridlark::server {

namespace {

constexpr std::size_t kMaxBody = 1 << 20;
// The longest path routed; the longest the server serves is a small part of it.
constexpr std::size_t kMaxPath = 1024;

// Misbehaving answers: how long a hang lasts at most, the pace of a trickle, the piece size
// of an endless body. Every wait is cut short when the server stops.
constexpr auto kHangLimit = std::chrono::minutes(10);
constexpr auto kTrickleStep = std::chrono::milliseconds(500);
constexpr auto kWaitStep = std::chrono::milliseconds(50);
constexpr std::size_t kEndlessPiece = 64 * 1024;
// How long requests cut short at the end of a stop's grace have to end before the process
// ends without them.
constexpr auto kCutShortSpan = std::chrono::seconds(5);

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
    BodyStream(std::string body, Delivery delivery) : body_(std::move(body)), delivery_(delivery) {}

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

// A certificate chain and its private key, as read from their PEM files.
struct Credentials {
    X509* certificate = nullptr;
    STACK_OF(X509) * chain = nullptr;  // the certificates after the first in the file
    EVP_PKEY* key = nullptr;

    Credentials() = default;
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    ~Credentials() {
        X509_free(certificate);
        sk_X509_pop_free(chain, X509_free);
        EVP_PKEY_free(key);
    }
};

// An encrypted key is refused rather than asked a pass phrase for on the terminal.
int noPassPhrase(char*, int, int, void*) { return 0; }

// "2026-01-31 12:00:00 UTC"
std::string timeText(const ASN1_TIME* time) {
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1) return "an unreadable date";
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text.data();
}

// The certificate chain of `certFile` and the key of `keyFile`; null with `error` naming the
// file and saying what is wrong with it.
std::shared_ptr<const Credentials> loadCredentials(const std::string& certFile,
                                                   const std::string& keyFile, std::string& error) {
    auto loaded = std::make_shared<Credentials>();
    const std::string certificate = "could not load the certificate " + certFile + ": ";
    std::FILE* in = std::fopen(certFile.c_str(), "r");
    if (in == nullptr) {
        error = certificate + std::strerror(errno);
        return nullptr;
    }
    loaded->certificate = PEM_read_X509(in, nullptr, noPassPhrase, nullptr);
    loaded->chain = sk_X509_new_null();
    while (loaded->certificate != nullptr && loaded->chain != nullptr) {
        X509* next = PEM_read_X509(in, nullptr, noPassPhrase, nullptr);
        if (next == nullptr) break;
        sk_X509_push(loaded->chain, next);
    }
    std::fclose(in);
    ERR_clear_error();  // the end of the file, read as an error by the loop above
    if (loaded->certificate == nullptr) {
        error = certificate + "no PEM certificate in it";
        return nullptr;
    }
    if (X509_cmp_current_time(X509_get0_notAfter(loaded->certificate)) < 0) {
        error = certificate + "it expired on " + timeText(X509_get0_notAfter(loaded->certificate));
        return nullptr;
    }
    const std::string key = "could not load the key " + keyFile + ": ";
    in = std::fopen(keyFile.c_str(), "r");
    if (in == nullptr) {
        error = key + std::strerror(errno);
        return nullptr;
    }
    loaded->key = PEM_read_PrivateKey(in, nullptr, noPassPhrase, nullptr);
    std::fclose(in);
    ERR_clear_error();
    if (loaded->key == nullptr) {
        error = key + "no unencrypted PEM private key in it";
        return nullptr;
    }
    if (X509_check_private_key(loaded->certificate, loaded->key) != 1) {
        ERR_clear_error();
        error = "the key " + keyFile + " does not belong to the certificate " + certFile;
        return nullptr;
    }
    return loaded;
}

// When and how a file was last written, to see that it changed.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;  // nanoseconds
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {};
    return {info.st_dev, info.st_ino, info.st_size,
            std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The certificate and key every new connection is given. They are read again on SIGHUP and
// when either file changes (a renewal), and taken only once the pair loads whole: a renewal
// caught halfway (the certificate written, the key not yet) keeps the pair in use until the
// next change.
class CertificateStore {
public:
    CertificateStore(std::string certFile, std::string keyFile,
                     std::shared_ptr<const Credentials> first, EventLog& log)
        : log_(log),
          certFile_(std::move(certFile)),
          keyFile_(std::move(keyFile)),
          stamps_{stampOf(certFile_), stampOf(keyFile_)},
          current_(std::move(first)) {}

    // Reads the files again, and logs what came of it.
    void reload() {
        std::array<FileStamp, 2> stamps{stampOf(certFile_), stampOf(keyFile_)};
        std::string error;
        std::shared_ptr<const Credentials> loaded = loadCredentials(certFile_, keyFile_, error);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stamps_ = stamps;
            if (loaded) current_ = loaded;
        }
        if (!loaded) {
            log_.write(LogLevel::warning, "certificate kept", {{"reason", error}});
            return;
        }
        log_.write(
            LogLevel::info, "certificate taken",
            {{"file", certFile_}, {"expires", timeText(X509_get0_notAfter(loaded->certificate))}});
    }

    // Reloads when either file changed since the last reading.
    void reloadIfChanged() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stamps_ == std::array<FileStamp, 2>{stampOf(certFile_), stampOf(keyFile_)}) {
                return;
            }
        }
        reload();
    }

    // The TLS layer's certificate callback: gives the connection the pair in use.
    static int onHandshake(SSL* ssl, void* self) {
        auto* store = static_cast<CertificateStore*>(self);
        std::shared_ptr<const Credentials> credentials;
        {
            std::lock_guard<std::mutex> lock(store->mutex_);
            credentials = store->current_;
        }
        return SSL_use_cert_and_key(ssl, credentials->certificate, credentials->key,
                                    credentials->chain, 1) == 1
                   ? 1
                   : 0;
    }

private:
    EventLog& log_;
    const std::string certFile_;
    const std::string keyFile_;
    std::mutex mutex_;
    std::array<FileStamp, 2> stamps_;
    std::shared_ptr<const Credentials> current_;
};

// Looks at the certificate files every kCertificateLook while it lives.
class CertificateWatch {
public:
    explicit CertificateWatch(std::shared_ptr<CertificateStore> store)
        : store_(std::move(store)), thread_([this] { watch(); }) {}
    ~CertificateWatch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    static constexpr auto kCertificateLook = std::chrono::seconds(1);

    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, kCertificateLook, [this] { return ended_; })) {
            lock.unlock();
            store_->reloadIfChanged();
            lock.lock();
        }
    }

    std::shared_ptr<CertificateStore> store_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ended_ = false;
    std::thread thread_;
};

// TLS 1.2 suites with forward secrecy and authenticated encryption only: no RSA key exchange,
// no CBC. TLS 1.3's own suites are all of that kind.
constexpr const char* kTls12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20";

// The TLS settings of every connection: TLS 1.2 at least, the suites above chosen by the
// server's order, no renegotiation asked by a client, no compression, and the certificate
// from `store`.
bool configureTls(SSL_CTX& context, CertificateStore& store, const Credentials& first) {
    SSL_CTX_set_options(&context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                                      SSL_OP_CIPHER_SERVER_PREFERENCE);
    return SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION) == 1 &&
           SSL_CTX_set_cipher_list(&context, kTls12Ciphers) == 1 &&
           SSL_CTX_use_cert_and_key(&context, first.certificate, first.key, first.chain, 1) == 1 &&
           (SSL_CTX_set_cert_cb(&context, CertificateStore::onHandshake, &store), true);
}

// Blocks the stop signals in this thread and every thread started after it,
// so only the watcher thread receives them.
sigset_t blockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);  // read the certificate again
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// The numeric address of a socket's peer, or empty.
std::string peerAddress(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    std::array<char, NI_MAXHOST> host{};
    if (getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host.data(), host.size(),
                    nullptr, 0, NI_NUMERICHOST) != 0) {
        return {};
    }
    return host.data();
}

using Clock = std::chrono::steady_clock;

Clock::duration toSpan(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The open connections and their deadlines. Each connection is served on one thread from its
// TLS handshake to its close, so the thread names the connection; the TLS layer's callbacks
// and the request handlers tell the watch where the connection is:
//   reading    from the handshake, or the first bytes of a next request: the whole request
//              (handshake, head and body) must be in by the request deadline;
//   answering  the request is in: no deadline (answers may be long streams);
//   idle       the answer is out: the next request must begin within the idle time.
// A connection past its deadline is shut down, which ends whatever read the library waits in.
// The watch keeps its own descriptor of each socket, so a deadline can never reach a later
// connection that reuses the number.
class ConnectionWatch {
public:
    ConnectionWatch(const ServerArgs& args, Metrics& metrics)
        : requestSpan_(toSpan(args.requestSeconds)),
          idleSpan_(toSpan(args.idleSeconds)),
          maxPerClient_(args.maxConnections),
          trusted_(args.trustedProxies),
          metrics_(metrics),
          thread_([this] { watch(); }) {}

    ~ConnectionWatch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // A connection begins on this thread with socket `fd`. One over its client's share is
    // shut at once.
    void open(int fd) {
        if (current_ != 0) return;
        std::string peer = peerAddress(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        bool exempt = trusted_.contains(peer);
        if (refusing_) {
            metrics_.countRefusal(Refusal::busy);
        } else if (!stopping_ && !draining_ && !exempt && perPeer_[peer] >= maxPerClient_) {
            metrics_.countRefusal(Refusal::connections);
        }
        if (refusing_ || stopping_ || draining_ || (!exempt && perPeer_[peer] >= maxPerClient_)) {
            ::shutdown(fd, SHUT_RDWR);
            current_ = kRefused;
            if (perPeer_[peer] == 0) perPeer_.erase(peer);
            return;
        }
        int own = ::dup(fd);
        if (own < 0) return;  // no descriptor to spare: the connection goes unwatched
        current_ = ++lastId_;
        ++perPeer_[peer];
        connections_.emplace(current_,
                             Connection{own, peer, State::reading, Clock::now() + requestSpan_});
        metrics_.connectionOpened();
    }

    // Bytes arrived on this thread's connection: after an answer, a next request begins.
    void received() { move(State::reading, requestSpan_, true); }
    // This thread's connection has read its whole request (it may have arrived with the one
    // before, so this holds whatever the state).
    void requestIn() { move(State::answering, Clock::duration::zero()); }
    // This thread's connection has sent an answer, the library's own ones included.
    void answered() { move(State::idle, idleSpan_); }

    // Runs a connection's task refusing the connection at its first moment: for one that
    // finds every thread taken and the queue behind them full. Its socket closes at once.
    void refuse(const std::function<void()>& task) {
        refusing_ = true;
        task();
        refusing_ = false;
        close();
    }

    // This thread's connection takes no request after the current one's answer (the rest
    // of this request was left unread).
    void endAfterAnswer() {
        if (current_ == 0 || current_ == kRefused) return;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = connections_.find(current_);
        if (it != connections_.end()) it->second.endAfterAnswer = true;
    }

    // Whether this thread's connection was cut at its deadline (the refusal is counted then,
    // not again for whatever the library answers afterwards).
    bool wasCut() {
        if (current_ == 0 || current_ == kRefused) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = connections_.find(current_);
        return it != connections_.end() && it->second.cut;
    }

    // This thread's connection is over.
    void close() {
        std::uint64_t id = std::exchange(current_, 0);
        if (id == 0 || id == kRefused) return;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = connections_.find(id);
        if (it == connections_.end()) return;
        if (--perPeer_[it->second.peer] == 0) perPeer_.erase(it->second.peer);
        ::close(it->second.fd);
        connections_.erase(it);
        metrics_.connectionClosed();
        if (connections_.empty()) allClosed_.notify_all();
    }

    // The server stops: no connection begins from now on, and a kept-alive connection waiting
    // for its next request is shut now. A request being read or answered may finish within
    // `grace`; its connection ends after the answer. Then every connection left is shut.
    // True when all of them ended within the grace.
    bool drain(Clock::duration grace) {
        std::unique_lock<std::mutex> lock(mutex_);
        draining_ = true;
        for (auto& [id, connection] : connections_) {
            if (connection.state == State::idle) ::shutdown(connection.fd, SHUT_RDWR);
        }
        bool ended = allClosed_.wait_for(lock, grace, [this] { return connections_.empty(); });
        stopping_ = true;
        for (auto& [id, connection] : connections_) ::shutdown(connection.fd, SHUT_RDWR);
        return ended;
    }

    bool draining() {
        std::lock_guard<std::mutex> lock(mutex_);
        return draining_;
    }

private:
    enum class State { reading, answering, idle };
    struct Connection {
        int fd;
        std::string peer;
        State state;
        Clock::time_point deadline;
        bool cut = false;
        bool endAfterAnswer = false;
    };
    static constexpr std::uint64_t kRefused = ~std::uint64_t{0};
    static constexpr auto kTick = std::chrono::milliseconds(50);

    // Moves this thread's connection to `to` with a deadline `span` from now (none while
    // answering); with `onlyFromIdle`, only a connection that is idle.
    void move(State to, Clock::duration span, bool onlyFromIdle = false) {
        if (current_ == 0 || current_ == kRefused) return;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = connections_.find(current_);
        if (it == connections_.end()) return;
        if (onlyFromIdle && it->second.state != State::idle) return;
        it->second.state = to;
        it->second.deadline = Clock::now() + span;
        // While draining, a connection that has answered takes no next request.
        if ((draining_ || it->second.endAfterAnswer) && to == State::idle) {
            ::shutdown(it->second.fd, SHUT_RDWR);
        }
    }

    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!finished_) {
            wake_.wait_for(lock, kTick);
            Clock::time_point now = Clock::now();
            for (auto& [id, connection] : connections_) {
                if (connection.cut || connection.state == State::answering ||
                    now < connection.deadline) {
                    continue;
                }
                connection.cut = true;
                if (connection.state == State::reading) metrics_.countRefusal(Refusal::deadline);
                ::shutdown(connection.fd, SHUT_RDWR);
            }
        }
    }

    static thread_local std::uint64_t current_;
    static thread_local bool refusing_;

    const Clock::duration requestSpan_;
    const Clock::duration idleSpan_;
    const int maxPerClient_;
    const TrustedProxies trusted_;
    Metrics& metrics_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable allClosed_;
    std::map<std::uint64_t, Connection> connections_;
    std::unordered_map<std::string, int> perPeer_;
    std::uint64_t lastId_ = 0;
    bool draining_ = false;  // stopping: requests under way may finish
    bool stopping_ = false;  // stopped: every connection is shut
    bool finished_ = false;
    std::thread thread_;
};

thread_local std::uint64_t ConnectionWatch::current_ = 0;
thread_local bool ConnectionWatch::refusing_ = false;

// The library's connection tasks, each on a thread of its own (up to `most` at once), so that
// a slow client holds up no one but itself. Past that many, up to `most` more connections wait
// their turn; one beyond those is refused at once. A thread with no connection to serve for
// kThreadIdle ends, so that a burst leaves no threads (nor their stacks) behind. When the
// server stops, the requests under way get the grace to finish (see ConnectionWatch::drain);
// then whatever is left is cut short (`cutShort`: the database's statements cancelled) and the
// threads are joined.
class ConnectionThreads : public httplib::TaskQueue {
public:
    ConnectionThreads(ConnectionWatch& watch, std::size_t most, Clock::duration grace,
                      std::function<void()> cutShort)
        : watch_(watch), most_(most), grace_(grace), cutShort_(std::move(cutShort)) {}

    void enqueue(std::function<void()> task) override {
        std::unique_lock<std::mutex> lock(mutex_);
        joinEnded();
        if (threads_.size() >= most_ && tasks_.size() >= most_) {
            lock.unlock();
            watch_.refuse(task);
            return;
        }
        tasks_.push_back(std::move(task));
        if (tasks_.size() > waiting_ && threads_.size() < most_) {
            auto self = threads_.emplace(threads_.end());
            *self = std::thread([this, self] { work(self); });
        }
        ready_.notify_one();
    }

    void shutdown() override {
        if (!watch_.drain(grace_) && cutShort_) cutShort_();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ready_.notify_all();
        // Once done, no thread leaves the list by itself.
        for (std::thread& thread : threads_) thread.join();
        std::lock_guard<std::mutex> lock(mutex_);
        joinEnded();
    }

private:
    using Threads = std::list<std::thread>;
    static constexpr auto kThreadIdle = std::chrono::seconds(2);

    void work(Threads::iterator self) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++waiting_;
            ready_.wait_for(lock, kThreadIdle, [this] { return done_ || !tasks_.empty(); });
            --waiting_;
            if (tasks_.empty()) {
                // Idle for long enough: this thread ends, and the next one to come by joins it.
                if (!done_) ended_.splice(ended_.end(), threads_, self);
                return;
            }
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            watch_.close();
            lock.lock();
        }
    }

    // Joins the threads that have ended (they hold nothing more, so this is quick).
    void joinEnded() {
        for (std::thread& thread : ended_) thread.join();
        ended_.clear();
    }

    ConnectionWatch& watch_;
    const std::size_t most_;
    const Clock::duration grace_;
    const std::function<void()> cutShort_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    Threads threads_;  // running
    Threads ended_;    // finished, to be joined
    std::size_t waiting_ = 0;
    bool done_ = false;
};

std::atomic<ConnectionWatch*> tlsWatch{nullptr};

// The TLS layer's word that a handshake begins: the connection's first moment on its thread.
void onTlsInfo(const SSL* ssl, int where, int) {
    ConnectionWatch* watch = tlsWatch;
    if (watch != nullptr && (where & SSL_CB_HANDSHAKE_START) != 0) watch->open(SSL_get_fd(ssl));
}

// Every TLS record that arrives: the first of a next request starts its deadline.
void onTlsRecord(int writing, int, int contentType, const void*, std::size_t, SSL* ssl, void*) {
    ConnectionWatch* watch = tlsWatch;
    if (watch == nullptr || writing != 0 || contentType != SSL3_RT_HEADER) return;
    watch->open(SSL_get_fd(ssl));
    watch->received();
}

class Front {
public:
    Front(const ServerArgs& args, const Router& router, JsonLineFile* requestLog, EventLog& log,
          Metrics& metrics, ConnectionWatch& watch)
        : router_(router),
          requestLog_(requestLog),
          log_(log),
          metrics_(metrics),
          watch_(watch),
          buckets_(args.rate, args.burst),
          newAccountCost_(args.newAccountCost),
          trusted_(args.trustedProxies) {}

    void answer(const httplib::Request& in, httplib::Response& out) {
        watch_.requestIn();
        // A HEAD request is answered as its GET; the library leaves out the body.
        std::string method = in.method == "HEAD" ? "GET" : in.method;
        const bool tooLong = in.path.size() > kMaxPath;
        // A path past the bound is neither routed nor written down whole.
        Request request{method, tooLong ? in.path.substr(0, kMaxPath) + "..." : in.path,
                        in.get_header_value("Content-Type"), in.body};
        std::string_view route = tooLong ? kOtherRoute : router_.routeOf(in.path);
        // What may write (syncs, usage reports) and what finds nothing is limited: a client
        // probing for paths pays like one guessing keys.
        bool limited = route == kOtherRoute ||
                       (method != "OPTIONS" && (route == kSyncRoute || route == kHelloRoute));
        std::string client;
        if (limited) {
            client =
                clientAddress(in.remote_addr, in.get_header_value("X-Forwarded-For"), trusted_);
            if (int wait = buckets_.take(client, 1)) return refuse(request, wait, out);
        }
        Response response = tooLong ? Response::text(414, "path too long\n") : dispatch(request);
        if (response.status >= 500) logFailure(route, response);
        if (hasNote(response, "created")) {
            metrics_.accountMade();
            // A sync that made a new account costs more than one that used an existing one.
            if (limited) buckets_.charge(client, newAccountCost_ - 1);
        }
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
        // The server is stopping: the client is told not to send another request here.
        if (watch_.draining()) out.set_header("Connection", "close");
        if (response.delivery != Delivery::whole) return stream(request, response, out);
        if (!response.contentType.empty()) {
            out.set_content(response.body, response.contentType.c_str());
        }
    }

private:
    static constexpr std::string_view kSyncRoute = "/api/sync";
    static constexpr std::string_view kHelloRoute = "/api/hello";
    static constexpr std::string_view kOtherRoute = "other";  // Router::routeOf's unknown path

    // The router's answer; a sync's is timed, unless it was refused before it reached the
    // accounts (a malformed request, or no database to be had): a quick refusal is no sync.
    Response dispatch(const Request& request) {
        if (router_.routeOf(request.path) != kSyncRoute || request.method != "POST") {
            return router_.dispatch(request);
        }
        metrics_.syncStarted();
        Clock::time_point start = Clock::now();
        Response response = router_.dispatch(request);
        metrics_.syncEnded();
        if (response.status == 200 || response.status == 404 || response.status == 409) {
            metrics_.observeSync(std::chrono::duration<double>(Clock::now() - start).count());
        }
        return response;
    }

    // A request the server could not serve (the database failing, most of all), with the
    // reason the route noted; never the request's own values.
    void logFailure(std::string_view route, const Response& response) {
        std::string reason = "status " + std::to_string(response.status);
        for (const auto& [name, value] : response.notes) {
            if (name == "error" && !value.empty()) reason = value;
        }
        log_.writeSome(LogLevel::error, "request failed", reason,
                       {{"route", std::string(route)}, {"status", response.status}});
    }

    static bool hasNote(const Response& response, std::string_view name) {
        return std::any_of(response.notes.begin(), response.notes.end(),
                           [name](const auto& note) { return note.first == name; });
    }

    // 429, readable by the page like every answer, saying when to come back.
    void refuse(const Request& request, int waitSeconds, httplib::Response& out) const {
        Response response = Response::text(429, "too many requests\n");
        response.headers = {{"Retry-After", std::to_string(waitSeconds)},
                            {"Access-Control-Allow-Origin", "*"},
                            {"Access-Control-Expose-Headers", "Retry-After"},
                            {"Cache-Control", "no-store"}};
        if (requestLog_ != nullptr) requestLog_->append(exchangeRecord(request, response));
        out.status = response.status;
        for (const auto& [name, value] : response.headers) out.set_header(name.c_str(), value);
        out.set_content(response.body, response.contentType.c_str());
    }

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
    EventLog& log_;
    Metrics& metrics_;
    ConnectionWatch& watch_;
    TokenBuckets buckets_;
    double newAccountCost_;
    const TrustedProxies trusted_;
};

// Counts every answer that went out, the library's own included, and tells the watch.
void countAnswers(httplib::Server& server, const Router& router, Metrics& metrics,
                  ConnectionWatch& watch) {
    server.set_logger(
        [&router, &metrics, &watch](const httplib::Request& in, const httplib::Response& out) {
            bool cut = watch.wasCut();
            watch.answered();
            if (cut) return;  // counted once, as a deadline refusal
            metrics.countRequest(router.routeOf(in.path), out.status);
            switch (out.status) {
                case 429:
                    metrics.countRefusal(Refusal::rate);
                    break;
                case 413:
                    metrics.countRefusal(Refusal::bodySize);
                    break;
                case 400:
                case 414:
                case 431:
                    metrics.countRefusal(Refusal::invalidRequest);
                    break;
                default:
                    break;
            }
        });
}

// Whether the library reads a body for `method` before routing (its expect_content).
bool readsBody(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

bool hasBody(const httplib::Request& in) {
    if (in.has_header("Transfer-Encoding")) return true;
    std::string length = in.get_header_value("Content-Length");
    return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

// `path` as a regular expression matching exactly itself.
std::string literalPattern(const std::string& path) {
    std::string pattern;
    for (char c : path) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern;
}

// Every request goes to the router, but not through the library's routing by regular
// expressions: its matcher recurses once per character of the path, leaving megabytes of
// stack behind for a long one. Requests are answered from the library's pre-routing hook,
// before their body is read, except those with a body for an exact route of their method:
// for those, the library reads the body and hands them to a handler registered under the
// route's literal path, which matches within the few characters of the path's own length.
// A body nobody reads is left unread, and the connection closes after its answer.
void routeEverything(httplib::Server& server, const Router& router, Front& front,
                     ConnectionWatch& watch) {
    using Outcome = httplib::Server::HandlerResponse;
    server.set_pre_routing_handler(
        [&router, &front, &watch](const httplib::Request& in, httplib::Response& out) {
            if (readsBody(in.method) && router.hasExact(in.method, in.path)) {
                return Outcome::Unhandled;
            }
            if (hasBody(in)) {
                watch.endAfterAnswer();
                out.set_header("Connection", "close");
            }
            front.answer(in, out);
            return Outcome::Handled;
        });
    auto handler = [&front](const httplib::Request& in, httplib::Response& out) {
        front.answer(in, out);
    };
    for (const auto& [method, path] : router.exactRoutes()) {
        const std::string pattern = literalPattern(path);
        if (method == "POST") server.Post(pattern, handler);
        if (method == "PUT") server.Put(pattern, handler);
        if (method == "PATCH") server.Patch(pattern, handler);
        if (method == "DELETE") server.Delete(pattern, handler);
    }
}

// The listening socket's options: SO_REUSEADDR, so that a restarted server can bind while the
// connections of the one before linger, but not SO_REUSEPORT (the library's default), which
// lets a second server bind the same port and take a share of the connections.
void listenOptions(int fd) {
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

// Why `host`:`port` cannot be listened on, found by trying to bind it the same way.
std::string bindProblem(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return "not an IPv4 or IPv6 address";
    }
    int fd = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        listenOptions(fd);
        if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0) error = errno;
        ::close(fd);
    }
    freeaddrinfo(found);
    switch (error) {
        case EADDRINUSE:
            return "the port is in use (another server, or another copy of this one, listens "
                   "there)";
        case EACCES:
            return "not allowed (a port below 1024 needs the privilege to bind it)";
        case EADDRNOTAVAIL:
            return "the address is not one of this machine's";
        case 0:
            return "the address could not be bound";
        default:
            return std::strerror(error);
    }
}

// The port actually bound, or -1.
int bindPort(httplib::Server& server, const std::string& host, int port) {
    if (port == 0) return server.bind_to_any_port(host);
    return server.bind_to_port(host, port) ? port : -1;
}

// "host:port", with an IPv6 address in brackets.
std::string hostAndPort(const std::string& host, int port) {
    std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return shown + ":" + std::to_string(port);
}

time_t wholeSeconds(double seconds) { return static_cast<time_t>(std::ceil(seconds)); }

// The operator's pages on their own address, in plain HTTP: for monitoring on the machine
// itself or a private network, never for players. While the server stops, /healthz answers
// 503 so that a proxy sends nothing more to it.
class OperatorListener {
public:
    explicit OperatorListener(const Router& pages) {
        // The pool's workers are made as the listening begins; start() waits for them, so that a
        // server that says it listens has all its threads (and a count of them taken then holds).
        server_.new_task_queue = [this] {
            auto* pool = new httplib::ThreadPool(kThreads);
            {
                std::lock_guard<std::mutex> lock(startMutex_);
                pooled_ = true;
            }
            started_.notify_all();
            return pool;
        };
        server_.set_socket_options(listenOptions);
        server_.set_pre_routing_handler(
            [&pages](const httplib::Request& in, httplib::Response& out) {
                std::string method = in.method == "HEAD" ? "GET" : in.method;
                Response response = stopping && in.path == "/healthz"
                                        ? Response::text(503, "stopping\n")
                                        : pages.dispatch({method, in.path, "", ""});
                out.status = response.status;
                for (const auto& [name, value] : response.headers)
                    out.set_header(name.c_str(), value);
                if (!response.contentType.empty()) {
                    out.set_content(response.body, response.contentType.c_str());
                }
                if (hasBody(in)) out.set_header("Connection", "close");
                return httplib::Server::HandlerResponse::Handled;
            });
    }
    OperatorListener(const OperatorListener&) = delete;
    OperatorListener& operator=(const OperatorListener&) = delete;

    ~OperatorListener() {
        if (!thread_.joinable()) return;
        // The thread may not have begun listening yet; stopping before then would be lost.
        while (!server_.is_running() && !finished_) std::this_thread::yield();
        server_.stop();
        thread_.join();
    }

    // The port bound, or -1.
    int bind(const std::string& host, int port) { return bindPort(server_, host, port); }

    void start() {
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            {
                std::lock_guard<std::mutex> lock(startMutex_);
                finished_ = true;
            }
            started_.notify_all();
        });
        std::unique_lock<std::mutex> lock(startMutex_);
        started_.wait(lock, [this] { return pooled_ || finished_; });
    }

private:
    static constexpr std::size_t kThreads = 2;
    httplib::Server server_;
    std::mutex startMutex_;
    std::condition_variable started_;
    bool pooled_ = false;  // guarded by startMutex_
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace

void holdStopSignals() { blockStopSignals(); }

int serveHttps(const ServerArgs& args, const Service& service) {
    const Router& router = service.router;
    Metrics& metrics = service.metrics;
    EventLog& log = service.log;
    auto cannotStart = [&log](std::string reason) {
        log.write(LogLevel::error, "cannot start", {{"reason", std::move(reason)}});
        tlsWatch = nullptr;
        return 1;
    };
    // A stop's grace over with requests still running: they are cut short.
    std::function<void()> cutShort = [&log, cutWork = service.cutShort] {
        log.write(LogLevel::warning, "requests cut short",
                  {{"reason", "still running at the end of the stop's grace"}});
        if (cutWork) cutWork();
    };
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the server
    sigset_t stopSignals = blockStopSignals();
    std::string certificateError;
    std::shared_ptr<const Credentials> first =
        loadCredentials(args.certFile, args.keyFile, certificateError);
    if (!first) return cannotStart(certificateError);
    auto certificates = std::make_shared<CertificateStore>(args.certFile, args.keyFile, first, log);
    httplib::SSLServer server([&certificates, &first](SSL_CTX& context) {
        return configureTls(context, *certificates, *first);
    });
    if (!server.is_valid()) return cannotStart("the TLS settings could not be made");
    CertificateWatch certificateWatch(certificates);
    ConnectionWatch watch(args, metrics);
    tlsWatch = &watch;
    SSL_CTX_set_info_callback(server.ssl_context(), onTlsInfo);
    SSL_CTX_set_msg_callback(server.ssl_context(), onTlsRecord);
    const Clock::duration grace = toSpan(args.stopGraceSeconds);
    const auto threads = static_cast<std::size_t>(args.connectionThreads);
    server.new_task_queue = [&watch, threads, grace, cutShort] {
        return new ConnectionThreads(watch, threads, grace, cutShort);
    };
    server.set_payload_max_length(kMaxBody);
    // The watch enforces the request deadline as a whole; the library's own wait is per read,
    // only a backstop a second behind it. The idle time is the one the answers advertise.
    server.set_keep_alive_timeout(wholeSeconds(args.idleSeconds));
    server.set_keep_alive_max_count(static_cast<std::size_t>(args.keepAliveRequests));
    server.set_read_timeout(wholeSeconds(args.requestSeconds) + 1);
    // The head and the body of an answer go out as separate writes; without this, a client
    // that delays its acknowledgements waits ~40 ms for the body of every answer.
    server.set_tcp_nodelay(true);
    Front front(args, router, service.requestLog, log, metrics, watch);
    routeEverything(server, router, front, watch);
    countAnswers(server, router, metrics, watch);
    int listenFd = -1;
    server.set_socket_options([&listenFd](int fd) {
        listenOptions(fd);
        listenFd = fd;
    });
    int port = bindPort(server, args.address, args.port);
    if (port <= 0) {
        return cannotStart("cannot listen on " + hostAndPort(args.address, args.port) + ": " +
                           bindProblem(args.address, args.port));
    }
    // The library listens with a queue of 5 connections not yet accepted: a burst of clients
    // connecting at once would wait for SYN retries. Listening again sets the queue's length
    // (the kernel caps it at net.core.somaxconn).
    if (::listen(listenFd, args.backlog) != 0) {
        return cannotStart("cannot listen with a backlog of " + std::to_string(args.backlog) +
                           ": " + std::strerror(errno));
    }
    OperatorListener operatorPages(service.operatorPages);
    int metricsPort = operatorPages.bind(args.metricsAddress, args.metricsPort);
    if (metricsPort <= 0) {
        return cannotStart(
            "cannot listen on " + hostAndPort(args.metricsAddress, args.metricsPort) +
            " for the metrics: " + bindProblem(args.metricsAddress, args.metricsPort));
    }
    operatorPages.start();
    std::thread([&server, &log, stopSignals, grace, certificates] {
        int signal = 0;
        while (sigwait(&stopSignals, &signal) == 0 && signal == SIGHUP) certificates->reload();
        log.write(LogLevel::info, "stopping",
                  {{"signal", signal == SIGINT ? "SIGINT" : "SIGTERM"},
                   {"grace", std::chrono::duration<double>(grace).count()}});
        stopping = true;  // ends hangs and streams in progress, so that stopping can finish
        server.stop();    // no new connections; the ones under way drain (ConnectionThreads)
        // A request that outlives even its cutting short (a database that does not answer the
        // cancel) must not keep the process: it ends a while after the grace, whatever runs.
        std::this_thread::sleep_for(grace + kCutShortSpan);
        log.write(LogLevel::error, "stopped without the requests still running");
        std::_Exit(1);
    }).detach();
    const std::string address = "https://" + hostAndPort(args.address, port);
    const std::string pages = "http://" + hostAndPort(args.metricsAddress, metricsPort);
    std::printf("platform-server metrics and health on %s\n", pages.c_str());
    std::printf("platform-server listening on %s\n", address.c_str());
    std::fflush(stdout);
    log.write(LogLevel::info, "started", {{"address", address}, {"metrics", pages}});
    bool served = server.listen_after_bind();
    tlsWatch = nullptr;
    log.write(served ? LogLevel::info : LogLevel::error, "stopped");
    return served ? 0 : 1;
}

}  // namespace gridlark::server
