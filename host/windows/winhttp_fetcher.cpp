/*
 * Fetches one https address per call with blocking WinHTTP calls, while a second thread enforces
 * cancellation and time limits. The calling thread sets up session, connection and request, hands
 * the request handle to the watch, then reads the body and reports each chunk's size to it. The
 * watch interrupts a blocked call by closing that handle, so exactly one side closes it: the watch
 * if it recorded a reason, otherwise the fetch after stopping the watch. With a pinned
 * certificate, the server's DER bytes must equal the pinned ones before a body is read.
 */
#include "host/windows/winhttp_fetcher.hpp"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/build_info.hpp"
#include "host/windows/wide.hpp"

namespace gridlark::host {
namespace {

using Clock = std::chrono::steady_clock;

// Passed for both name resolution and connecting, so each of the two steps gets 15 seconds of its
// own.
constexpr DWORD kConnectTimeoutMs = 15000;
constexpr DWORD kMaxRedirects = 5;
constexpr const char* kCancelled = "the transfer was cancelled";

FetchResponse failure(std::string error) {
    FetchResponse response;
    response.failed = true;
    response.error = std::move(error);
    return response;
}

// Owns one WinHTTP handle and closes it on scope exit. Copying is disabled because two owners
// would close the same handle twice.
struct Handle {
    HINTERNET h = nullptr;
    Handle() = default;
    explicit Handle(HINTERNET handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h != nullptr) ::WinHttpCloseHandle(h);
    }
    // Gives up ownership: the destructor then sees null and closes nothing, so the caller must
    // arrange the close.
    HINTERNET release() {
        HINTERNET out = h;
        h = nullptr;
        return out;
    }
};

std::string lastError(const std::string& what) {
    // Read first, because later calls, such as the one that looks up the message, may overwrite
    // the thread's last error. For the same reason callers build this text before they close any
    // handle.
    const DWORD code = ::GetLastError();
    if (code == ERROR_WINHTTP_TIMEOUT) return what + ": the server did not answer in time";
    if (code == ERROR_WINHTTP_SECURE_FAILURE) {
        return what + ": the server's certificate is not trusted";
    }
    if (code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME || code == ERROR_WINHTTP_REDIRECT_FAILED) {
        return what + ": only https addresses are fetched";
    }
    return what + ": " + systemMessage(code);
}

// The DER bytes of the first certificate of a PEM text.
bool pemToDer(const std::string& pem, std::string& der) {
    // The first call only measures the decoded size; the second fills the buffer. A false result
    // can leave der partly written, so it must not be used then.
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                                CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        return false;
    }
    der.assign(size, '\0');
    return ::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                                  CRYPT_STRING_BASE64HEADER,
                                  reinterpret_cast<BYTE*>(der.data()), &size, nullptr,
                                  nullptr) != 0;
}

// The certificate the server presented on this request's connection, DER bytes.
std::string serverCertificate(HINTERNET request) {
    // WinHTTP hands over a certificate context that the caller must free, so the bytes are copied
    // out first. On failure the result is empty, which never equals a non-empty pin and so counts
    // as a mismatch.
    PCCERT_CONTEXT context = nullptr;
    DWORD size = sizeof context;
    if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &context, &size) ||
        context == nullptr) {
        return {};
    }
    std::string der(reinterpret_cast<const char*>(context->pbCertEncoded), context->cbCertEncoded);
    ::CertFreeCertificateContext(context);
    return der;
}

// The pinned certificate, checked before each request goes out (redirects too).
struct PinCheck {
    const std::string* pinned = nullptr;
    bool mismatch = false;
};

// Runs inside WinHTTP's send, once for each request including redirected ones. It only records a
// mismatch, and a later match does not clear it; the fetch reads the flag after the response head
// arrives.
void CALLBACK onStatus(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    auto* check = reinterpret_cast<PinCheck*>(context);
    if (check == nullptr || status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) return;
    if (serverCertificate(request) != *check->pinned) check->mismatch = true;
}

// Watches a transfer from another thread: cancellation, the whole-transfer time and the stall
// rule. When one of them ends the transfer it closes the request, which makes the blocked
// WinHTTP call return.
class Watch {
public:
    // The time limits start here, before the request is sent, so connecting and waiting for the
    // head count too. The request and its cancel flag must outlive the watch, which keeps a
    // reference.
    Watch(const FetchRequest& request, HINTERNET handle)
        : request_(request), handle_(handle), thread_([this] { run(); }) {}
    ~Watch() { stop(); }

    // Called by the reading thread after each chunk; the lock is shared with run(), which resets
    // the count at each window's end.
    void received(std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        windowBytes_ += bytes;
    }
    // Ends the watch; true when it closed the request (the reason is in `why`).
    bool stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        // Wakes the thread at once instead of letting it sleep out its interval. After the join
        // nothing else writes why_, so it can be read without the lock. A second call, such as the
        // destructor's, skips the join and gives the same answer.
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        return !why_.empty();
    }
    const std::string& why() const { return why_; }

private:
    void run() {
        const auto start = Clock::now();
        auto windowStart = start;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            // Setting the cancel flag does not signal wake_, so it is polled about every 100 ms.
            // An early wake-up only causes an extra check.
            wake_.wait_for(lock, std::chrono::milliseconds(100));
            if (done_) break;
            const auto now = Clock::now();
            if (request_.cancel != nullptr && request_.cancel->load()) {
                why_ = kCancelled;
            } else if (now - start >= std::chrono::seconds(request_.timeoutSeconds)) {
                why_ = "the transfer took longer than " + std::to_string(request_.timeoutSeconds) +
                       " seconds";
            } else if (now - windowStart >= std::chrono::seconds(request_.stallSeconds)) {
                // Windows follow one another and do not slide. With 100 bytes per second over 30
                // seconds, a window needs 3000 bytes: 2999 ends the transfer, while 3000 starts a
                // new window from zero.
                const auto needed = static_cast<std::size_t>(request_.stallBytesPerSecond) *
                                    static_cast<std::size_t>(request_.stallSeconds);
                if (windowBytes_ < needed) {
                    why_ = "the transfer stalled: fewer than " +
                           std::to_string(request_.stallBytesPerSecond) +
                           " bytes per second for " + std::to_string(request_.stallSeconds) +
                           " seconds";
                }
                windowStart = now;
                windowBytes_ = 0;
            }
            // A non-empty reason is also the sign that the watch closed the request, which stop()
            // reports, so each reason must have text.
            if (!why_.empty()) {
                // Not under the lock: closing may wait for the reading thread's call to end,
                // and that thread takes the lock to count what it read.
                lock.unlock();
                ::WinHttpCloseHandle(handle_);
                return;
            }
        }
    }

    const FetchRequest& request_;
    HINTERNET handle_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::size_t windowBytes_ = 0;
    std::string why_;
    // Declared last so that the mutex, the counters and the flags are constructed before the
    // thread starts using them.
    std::thread thread_;
};

}  // namespace

// The order is the preference: openSession takes the first type that opens, so the default proxy
// setting is used only when automatic proxy is refused.
std::vector<unsigned long> proxyAccessTypes() {
    return {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY};
}

void* openSession(const std::wstring& agent, unsigned long& accessType) {
    for (const unsigned long type : proxyAccessTypes()) {
        // No asynchronous flag is passed, so calls on this session block the caller; this is why
        // the watch needs its own thread. accessType is written only on success.
        if (HINTERNET session = ::WinHttpOpen(agent.c_str(), type, WINHTTP_NO_PROXY_NAME,
                                              WINHTTP_NO_PROXY_BYPASS, 0)) {
            accessType = type;
            return session;
        }
    }
    return nullptr;
}

WinHttpFetcher::WinHttpFetcher(std::string pinnedCertificatePem) {
    // An empty PEM means no pinning. An unreadable one is remembered, and each fetch then fails
    // with that reason instead of running unpinned.
    if (!pinnedCertificatePem.empty() && !pemToDer(pinnedCertificatePem, pinnedDer_)) {
        pinProblem_ = "the pinned certificate could not be read";
    }
}

FetchResponse WinHttpFetcher::fetch(const FetchRequest& request) {
    if (request.cancel != nullptr && request.cancel->load()) return failure(kCancelled);
    if (!pinProblem_.empty()) return failure(pinProblem_);
    const std::wstring url = toWide(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks for a pointer into url instead of a copy. These
    // parts are not null-terminated, so they are copied below with their lengths, and url must
    // live until then.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        return failure("the address could not be read: " + request.url);
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return failure("only https addresses are fetched: " + request.url);
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The extra part holds the query, which WinHTTP expects as part of the request path: "/a" and
    // "?b=1" become "/a?b=1".
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    const std::wstring agent = toWide("gridlark/" + std::string(kVersion));
    unsigned long accessType = 0;
    // The handles are declared parent first, so that destruction closes the connection before its
    // session.
    Handle session(openSession(agent, accessType));
    if (session.h == nullptr) return failure(lastError("the HTTP client could not start"));
    // A server that sends nothing at all for the stall time fails the read at once.
    const DWORD stallMs = static_cast<DWORD>(request.stallSeconds * 1000);
    ::WinHttpSetTimeouts(session.h, kConnectTimeoutMs, kConnectTimeoutMs, stallMs, stallMs);
    // Keeps the https rule for redirects as well, since the scheme check above sees only the first
    // address.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    ::WinHttpSetOption(session.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD redirects = kMaxRedirects;
    ::WinHttpSetOption(session.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                       sizeof redirects);
    Handle connection(::WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
    if (connection.h == nullptr) return failure(lastError("the server could not be reached"));
    Handle handle(::WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       WINHTTP_FLAG_SECURE));
    if (handle.h == nullptr) return failure(lastError("the request could not be made"));

    ::WinHttpSetTimeouts(handle.h, kConnectTimeoutMs, kConnectTimeoutMs, stallMs, stallMs);
    // The wait for the answer's head has a timeout of its own (90 s unless set).
    DWORD headTimeout = stallMs;
    ::WinHttpSetOption(handle.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headTimeout,
                       sizeof headTimeout);
    PinCheck pin{&pinnedDer_, false};
    if (!pinnedDer_.empty()) {
        // Lets a certificate from an unknown issuer through to the comparison with the pin. Only
        // that check is relaxed; a wrong host name or an expired date still fails the request.
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
        ::WinHttpSetOption(handle.h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
        // The callback receives this pointer, so pin must outlive the request. Each path through
        // finish() has the request closed before pin leaves scope.
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&pin);
        ::WinHttpSetOption(handle.h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
        ::WinHttpSetStatusCallback(handle.h, onStatus, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
    }
    std::wstring headers;
    for (const auto& [name, value] : request.headers) headers += toWide(name + ": " + value + "\r\n");

    // From here on the watch may close the request; it is then no longer ours to close.
    HINTERNET req = handle.release();
    Watch watch(request, req);
    FetchResponse response;
    std::string problem;
    const auto finish = [&]() -> FetchResponse {
        // Stopping the watch comes first, because only then is it settled who closes the request.
        // The watch's reason wins over problem, which in that case merely describes the call that
        // the closing interrupted.
        if (watch.stop()) return failure(watch.why());
        ::WinHttpCloseHandle(req);
        if (!problem.empty()) return failure(problem);
        return response;
    };

    if (!::WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0,
                              0) ||
        !::WinHttpReceiveResponse(req, nullptr)) {
        problem = lastError("the request failed");
        return finish();
    }
    // The flag covers every hop, and the direct comparison covers the final connection, including
    // a certificate that could not be read.
    if (!pinnedDer_.empty() && (pin.mismatch || serverCertificate(req) != pinnedDer_)) {
        problem = "the server's certificate is not the pinned one";
        return finish();
    }
    // Stays 0 in the response if the status cannot be read.
    DWORD status = 0;
    DWORD size = sizeof status;
    ::WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    response.status = static_cast<long>(status);
    char buffer[16384];
    for (;;) {
        // What has arrived, so that a slow server's bytes are counted as they come.
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(req, &available)) {
            problem = lastError("the transfer failed");
            break;
        }
        // Zero bytes available means the body is complete, not that the server is slow: the query
        // blocks until data arrives.
        if (available == 0) break;
        DWORD read = 0;
        if (!::WinHttpReadData(req, buffer, std::min<DWORD>(available, sizeof buffer), &read)) {
            problem = lastError("the transfer failed");
            break;
        }
        if (read == 0) break;
        // Checked before appending, so the body never exceeds the limit. With a limit of 10 and 8
        // bytes held, 2 more are accepted and 3 fail the fetch.
        if (response.body.size() + read > request.maxBytes) {
            problem = "the response is larger than " + std::to_string(request.maxBytes) + " bytes";
            break;
        }
        response.body.append(buffer, read);
        watch.received(read);
    }
    return finish();
}

}  // namespace gridlark::host
