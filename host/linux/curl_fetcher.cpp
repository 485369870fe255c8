/*
 * Runs HTTPS requests through libcurl, with a fresh handle for each call, and blocks the caller
 * until the transfer ends. The two public calls share one routine and differ in who takes the
 * body: a string that is returned at the end, or the caller's own writer. During the transfer
 * libcurl calls back to hand over body bytes and to ask whether to go on. The body callback notes
 * in a sink on the stack why it stopped, and those notes are read before libcurl's own result code
 * to pick the error text. An HTTP error status such as 404 is not a failure here: it comes back as
 * the status of a completed answer.
 */
#include "host/linux/curl_fetcher.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace gridlark::host {
namespace {

constexpr long kConnectTimeoutSeconds = 15;
constexpr long kMaxRedirects = 5;
constexpr const char* kCancelled = "the transfer was cancelled";

// Where the body goes, piece by piece, and how much of it may come.
struct Sink {
    // Held by reference, so the writer must outlive the sink; both last for one call of perform.
    const StreamingFetcher::Write& write;
    std::size_t maxBytes;
    std::size_t received = 0;
    bool overflow = false;
    bool refused = false;  // `write` did not take a piece
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    // The subtraction below can't wrap, because received grows by accepted pieces and so stays
    // within maxBytes. With maxBytes 100 and 90 received, a piece of 10 is taken and a piece of 11
    // stops the transfer.
    const std::size_t bytes = size * count;
    // Answers without a stated length are counted here as they arrive.
    if (bytes > sink->maxBytes - sink->received) {
        sink->overflow = true;
        return 0;  // makes libcurl stop with a write error
    }
    if (!sink->write(std::string_view(data, bytes))) {
        sink->refused = true;
        return 0;
    }
    sink->received += bytes;
    return bytes;
}

// libcurl calls this often during a transfer (about once a second even while nothing
// arrives); a non-zero answer stops the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel != nullptr && cancel->load() ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl copies the strings given here, but keeps the cancel flag as a bare pointer, so the flag
// must live until the transfer is over.
void setTransferOptions(CURL* curl, const FetchRequest& request, const std::string& caFile) {
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, request.stallBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.stallSeconds);
    // Progress calls are off by default; without this line onProgress would not run and a cancel
    // would go unnoticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, request.cancel);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBytes));
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
}

std::unique_ptr<curl_slist, ListDeleter> headerList(const FetchRequest& request) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        // libcurl copies the text, so `line` may go at the end of the round. The result is the
        // head of the list, or null when the append failed.
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) break;
        list = grown;
    }
    return std::unique_ptr<curl_slist, ListDeleter>(list);
}

FetchResponse failure(std::string error) {
    FetchResponse response;
    response.failed = true;
    response.error = std::move(error);
    return response;
}

}  // namespace

CurlFetcher::CurlFetcher(std::string caFile) : caFile_(std::move(caFile)) {
    static std::once_flag once;
    // The set-up is for the whole process, so it runs once however many fetchers are made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

FetchResponse CurlFetcher::fetch(const FetchRequest& request) {
    std::string body;
    FetchResponse response = perform(request, [&body](std::string_view piece) {
        body.append(piece);
        return true;
    });
    // A body that broke off part way is dropped, so a failed response carries none of it.
    if (!response.failed) response.body = std::move(body);
    return response;
}

// Pieces reach `write` before the outcome is known. After a failed response the caller has to
// discard what it has already taken.
FetchResponse CurlFetcher::fetchTo(const FetchRequest& request, const Write& write) {
    return perform(request, write);
}

FetchResponse CurlFetcher::perform(const FetchRequest& request, const Write& write) {
    if (request.cancel != nullptr && request.cancel->load()) return failure(kCancelled);
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return failure("the HTTP client could not start");
    FetchResponse response;
    Sink sink{write, request.maxBytes};
    // libcurl doesn't copy this list, so it has to stay alive until the transfer is done. With no
    // headers it is null, which libcurl accepts.
    const auto headers = headerList(request);
    setTransferOptions(curl.get(), request, caFile_);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, message);
    const CURLcode code = curl_easy_perform(curl.get());
    // The sink's flags come first: an overflow and a refused piece both end as the same libcurl
    // write error, and only the flags tell them apart.
    if (sink.overflow || code == CURLE_FILESIZE_EXCEEDED) {
        return failure("the response is larger than " + std::to_string(request.maxBytes) +
                       " bytes");
    }
    if (sink.refused) return failure("the body could not be kept");
    if (code == CURLE_ABORTED_BY_CALLBACK) return failure(kCancelled);
    // The overall time limit and the stall limit share one result code, so the message text is
    // what tells a stall from a transfer that took too long.
    if (code == CURLE_OPERATION_TIMEDOUT && message[0] != '\0' &&
        std::string_view(message).starts_with("Operation too slow")) {
        return failure("the transfer stalled: " + std::string(message));
    }
    if (code != CURLE_OK) {
        return failure(message[0] != '\0' ? message : curl_easy_strerror(code));
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace gridlark::host
