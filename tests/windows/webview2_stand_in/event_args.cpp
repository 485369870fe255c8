/*
 * Implements the objects that carry an event's data to the shell's handlers and bring the
 * handlers' decisions back. Getters note the call through enter and then answer through the give
 * helpers, which hold the null check in one place. Setters such as put_Cancel, put_Response and
 * put_Handled store the decision in the object, and whoever raised the event reads it afterwards
 * through the plain accessors. The response and request classes serve resource loading: readStream
 * takes in the body, and summary turns a response into the JSON that gets recorded.
 */
#include "tests/windows/webview2_stand_in/event_args.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace gridlark::stand_in {
namespace {

// The first bytes of a body kept in the record.
constexpr std::size_t kBodyStart = 200;

// Being a plain function, this overload wins over the template below when the value is a
// std::wstring, so strings go through taskString. By WebView2's convention the caller frees a
// returned string with CoTaskMemFree.
HRESULT give(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = taskString(text);
    return S_OK;
}

// Value and target types are deduced separately, so a value only has to be assignable to the
// target. Interface pointers that need a reference for the caller do not go through here; their
// getters call AddRef themselves.
template <class T, class V>
HRESULT give(V value, T* out) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
}

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of non-ASCII UTF-8 text can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "Name: value\r\nOther: value" by lower-case name (a repeated name keeps its last value).
Json headerFields(const std::string& text) {
    Json out = Json::object();
    std::size_t at = 0;
    // For "A: 1\r\nB:2" the first pass finds the break at 4, stores a = "1" and moves to 6; the
    // second finds no break, takes the end of the text at 9 and stores b = "2".
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // Only the first colon splits the line, so "Host: a:80" gives "a:80". A line without a
        // colon, such as a blank one, is skipped.
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            // Strips leading spaces only. For an empty or all-space value the search gives npos,
            // and erase then removes whatever is there, leaving an empty string.
            value.erase(0, value.find_first_not_of(' '));
            out[lower(line.substr(0, colon))] = value;
        }
        // After a last line with no break this lands past the end of the text, which stops the
        // loop.
        at = end + 2;
    }
    return out;
}

}  // namespace

// --- NavigationStarting

NavigationStartingArgs::NavigationStartingArgs(std::wstring uri, bool userInitiated, UINT64 id)
    : NotImplemented("NavigationStartingArgs"), uri_(std::move(uri)), userInitiated_(userInitiated),
      id_(id) {}

HRESULT NavigationStartingArgs::get_Uri(LPWSTR* uri) {
    // The argument objects are built without a Life, unlike Environment, so the answer of enter is
    // not looked at here or in the other methods below.
    enter("get_Uri");
    return give(uri_, uri);
}
HRESULT NavigationStartingArgs::get_IsUserInitiated(BOOL* value) {
    enter("get_IsUserInitiated");
    return give(userInitiated_ ? TRUE : FALSE, value);
}
HRESULT NavigationStartingArgs::get_IsRedirected(BOOL* value) {
    enter("get_IsRedirected");
    // Redirects are not modelled: the answer is FALSE for every navigation.
    return give(FALSE, value);
}
HRESULT NavigationStartingArgs::get_NavigationId(UINT64* id) {
    enter("get_NavigationId");
    return give(id_, id);
}
HRESULT NavigationStartingArgs::get_Cancel(BOOL* cancel) {
    enter("get_Cancel");
    return give(cancel_ ? TRUE : FALSE, cancel);
}
HRESULT NavigationStartingArgs::put_Cancel(BOOL cancel) {
    enter("put_Cancel", {{"value", cancel != FALSE}});
    // Any nonzero BOOL counts as true, so after put_Cancel(5) get_Cancel answers TRUE, which is 1.
    // The last call wins, so a later handler can undo an earlier one's cancel.
    cancel_ = cancel != FALSE;
    return S_OK;
}

// --- NavigationCompleted

NavigationCompletedArgs::NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status,
                                                 UINT64 id, int http)
    : NotImplemented("NavigationCompletedArgs"), success_(success), status_(status), id_(id),
      http_(http) {}

HRESULT NavigationCompletedArgs::get_IsSuccess(BOOL* success) {
    enter("get_IsSuccess");
    return give(success_ ? TRUE : FALSE, success);
}
HRESULT NavigationCompletedArgs::get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) {
    enter("get_WebErrorStatus");
    return give(status_, status);
}
HRESULT NavigationCompletedArgs::get_NavigationId(UINT64* id) {
    enter("get_NavigationId");
    return give(id_, id);
}
HRESULT NavigationCompletedArgs::get_HttpStatusCode(int* status) {
    enter("get_HttpStatusCode");
    return give(http_, status);
}

// --- WebResourceResponse

WebResourceResponse::WebResourceResponse(int status, std::wstring reason, std::wstring headers,
                                         std::string body)
    : NotImplemented("WebResourceResponse"), status_(status), reason_(std::move(reason)),
      headers_(std::move(headers)), body_(std::move(body)) {}

// Built afresh from the current members, so a status or reason changed after creation shows up in
// later summaries. A body of 500 bytes gives bodyLength 500 and a bodyStart of 200; a shorter body
// appears whole.
Json WebResourceResponse::summary() const {
    const std::string headers = utf8(headers_.c_str());
    return {{"response", number()},
            {"status", status_},
            {"reason", utf8(reason_.c_str())},
            {"headersText", headers},
            {"headers", headerFields(headers)},
            {"bodyLength", body_.size()},
            {"bodyStart", body_.substr(0, kBodyStart)}};
}

HRESULT WebResourceResponse::get_StatusCode(int* status) {
    enter("get_StatusCode");
    return give(status_, status);
}
HRESULT WebResourceResponse::put_StatusCode(int status) {
    enter("put_StatusCode", {{"value", status}});
    status_ = status;
    return S_OK;
}
HRESULT WebResourceResponse::get_ReasonPhrase(LPWSTR* reason) {
    enter("get_ReasonPhrase");
    return give(reason_, reason);
}
HRESULT WebResourceResponse::put_ReasonPhrase(LPCWSTR reason) {
    enter("put_ReasonPhrase", {{"value", utf8(reason)}});
    reason_ = reason != nullptr ? reason : L"";
    return S_OK;
}

// A null stream counts as an empty body. The stream is not rewound, neither before reading nor
// after.
std::string readStream(IStream* stream) {
    std::string out;
    if (stream == nullptr) return out;
    char buffer[64 * 1024];
    for (;;) {
        ULONG read = 0;
        const HRESULT result = stream->Read(buffer, sizeof buffer, &read);
        // Appended before the result is tested, so bytes that arrive together with the final
        // answer are kept. After a failure the caller gets what was read so far, with no sign of
        // the error.
        out.append(buffer, read);
        // A short read does not end the loop, because a stream may deliver less than was asked
        // for; only a failure or a read of zero bytes does. If each read fills the buffer, 150000
        // bytes arrive as 65536, 65536 and 18928, then 0.
        if (FAILED(result) || read == 0) break;
    }
    return out;
}

// --- WebResourceRequest

WebResourceRequest::WebResourceRequest(std::wstring uri)
    : NotImplemented("WebResourceRequest"), uri_(std::move(uri)) {}

HRESULT WebResourceRequest::get_Uri(LPWSTR* uri) {
    enter("get_Uri");
    return give(uri_, uri);
}
HRESULT WebResourceRequest::get_Method(LPWSTR* method) {
    enter("get_Method");
    return give(std::wstring(L"GET"), method);
}
HRESULT WebResourceRequest::get_Content(IStream** content) {
    enter("get_Content");
    // The method is always GET, so there is no request body: the call succeeds with a null stream.
    return give(static_cast<IStream*>(nullptr), content);
}

// --- WebResourceRequested

WebResourceRequestedArgs::WebResourceRequestedArgs(std::wstring uri,
                                                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
    : NotImplemented("WebResourceRequestedArgs"),
      request_(Ref<WebResourceRequest>::adopt(new WebResourceRequest(std::move(uri)))),
      context_(context) {}

Ref<WebResourceResponse> WebResourceRequestedArgs::response(bool& foreign) const {
    auto* ours = dynamic_cast<WebResourceResponse*>(response_.get());
    // Tells apart the two cases that return null: nothing was put (foreign is false), or the shell
    // put an object of some other class (foreign is true).
    foreign = response_ && ours == nullptr;
    return Ref<WebResourceResponse>(ours);
}

HRESULT WebResourceRequestedArgs::get_Request(ICoreWebView2WebResourceRequest** request) {
    enter("get_Request");
    if (request == nullptr) return E_POINTER;
    // Each call hands out the same request object with one more reference, which the caller must
    // release.
    request_->AddRef();
    *request = request_.get();
    return S_OK;
}
HRESULT WebResourceRequestedArgs::get_Response(ICoreWebView2WebResourceResponse** response) {
    enter("get_Response");
    if (response == nullptr) return E_POINTER;
    // Before any put_Response the answer is S_OK with a null pointer, so there is nothing to add a
    // reference to.
    if (response_) response_->AddRef();
    *response = response_.get();
    return S_OK;
}
HRESULT WebResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* response) {
    auto* ours = dynamic_cast<WebResourceResponse*>(response);
    // A null response and one of another class are both recorded as null here; response() is what
    // distinguishes them.
    enter("put_Response", {{"response", ours != nullptr ? Json(ours->number()) : Json(nullptr)}});
    // Replaces any earlier response, and null clears it, so the last handler to put one decides
    // the answer.
    response_ = Ref<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
}
HRESULT WebResourceRequestedArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
    enter("get_ResourceContext");
    return give(context_, context);
}

// --- NewWindowRequested

NewWindowRequestedArgs::NewWindowRequestedArgs(std::wstring uri)
    : NotImplemented("NewWindowRequestedArgs"), uri_(std::move(uri)) {}

HRESULT NewWindowRequestedArgs::get_Uri(LPWSTR* uri) {
    enter("get_Uri");
    return give(uri_, uri);
}
HRESULT NewWindowRequestedArgs::put_NewWindow(ICoreWebView2* view) {
    // Records only whether a view was given, not which one.
    enter("put_NewWindow", {{"view", view != nullptr}});
    newWindow_ = Ref<ICoreWebView2>(view);
    return S_OK;
}
HRESULT NewWindowRequestedArgs::get_NewWindow(ICoreWebView2** view) {
    enter("get_NewWindow");
    if (view == nullptr) return E_POINTER;
    // As with get_Response, an unset view is answered with S_OK and null.
    if (newWindow_) newWindow_->AddRef();
    *view = newWindow_.get();
    return S_OK;
}
HRESULT NewWindowRequestedArgs::put_Handled(BOOL handled) {
    enter("put_Handled", {{"value", handled != FALSE}});
    handled_ = handled != FALSE;
    return S_OK;
}
HRESULT NewWindowRequestedArgs::get_Handled(BOOL* handled) {
    enter("get_Handled");
    return give(handled_ ? TRUE : FALSE, handled);
}
HRESULT NewWindowRequestedArgs::get_IsUserInitiated(BOOL* value) {
    enter("get_IsUserInitiated");
    // Every new window request claims to come from a user's action.
    return give(TRUE, value);
}

// --- WebMessageReceived

WebMessageReceivedArgs::WebMessageReceivedArgs(std::wstring source, Json message)
    : NotImplemented("WebMessageReceivedArgs"), source_(std::move(source)),
      message_(std::move(message)) {}

HRESULT WebMessageReceivedArgs::get_Source(LPWSTR* source) {
    enter("get_Source");
    return give(source_, source);
}
HRESULT WebMessageReceivedArgs::get_WebMessageAsJson(LPWSTR* json) {
    enter("get_WebMessageAsJson");
    // The message as JSON text, so a posted string keeps its quotes and escapes: gone comes back
    // as "gone", quotes included. TryGetWebMessageAsString returns the bare text.
    return give(wide(message_.dump()), json);
}
HRESULT WebMessageReceivedArgs::TryGetWebMessageAsString(LPWSTR* text) {
    // The runtime answers E_INVALIDARG when the page posted something other than a string.
    if (!message_.is_string()) {
        // enter is called separately in each branch so that the call is recorded once, with the
        // failure included only when there is one.
        enter("TryGetWebMessageAsString", {{"hr", hresultText(E_INVALIDARG)}});
        // Cleared so that a caller who frees the pointer regardless passes null, which
        // CoTaskMemFree accepts.
        if (text != nullptr) *text = nullptr;
        return E_INVALIDARG;
    }
    enter("TryGetWebMessageAsString");
    return give(wide(message_.get<std::string>()), text);
}

// --- ProcessFailed

ProcessFailedArgs::ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
    : NotImplemented("ProcessFailedArgs"), kind_(kind) {}

HRESULT ProcessFailedArgs::get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
    enter("get_ProcessFailedKind");
    return give(kind_, kind);
}
HRESULT ProcessFailedArgs::get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) {
    enter("get_Reason");
    // The reason and the exit code are those of a crash whatever kind_ is.
    return give(COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, reason);
}
HRESULT ProcessFailedArgs::get_ExitCode(int* code) {
    enter("get_ExitCode");
    // This is 0xC0000005 read as a signed 32-bit int: 3221225477 - 4294967296.
    return give(-1073741819, code);  // STATUS_ACCESS_VIOLATION, as a crash ends
}
HRESULT ProcessFailedArgs::get_ProcessDescription(LPWSTR* description) {
    enter("get_ProcessDescription");
    return give(std::wstring(), description);
}

// --- AcceleratorKeyPressed

AcceleratorKeyPressedArgs::AcceleratorKeyPressedArgs(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key,
                                                     bool repeat)
    : NotImplemented("AcceleratorKeyPressedArgs"), kind_(kind), key_(key), repeat_(repeat) {}

HRESULT AcceleratorKeyPressedArgs::get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) {
    enter("get_KeyEventKind");
    return give(kind_, kind);
}
HRESULT AcceleratorKeyPressedArgs::get_VirtualKey(UINT* key) {
    enter("get_VirtualKey");
    return give(key_, key);
}
// As WM_KEYDOWN's: a repeat count of 1, bit 30 when the key was already down, bits 30 and 31
// on a key's release.
HRESULT AcceleratorKeyPressedArgs::get_KeyEventLParam(INT* lParam) {
    enter("get_KeyEventLParam");
    // System keys, those pressed with Alt, have their own release kind, so both must be tested.
    const bool up = kind_ == COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP ||
                    kind_ == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
    UINT value = 1;
    // A released key was necessarily down before, so bit 30 is set even without repeat_. A first
    // press gives 0x00000001, a held key 0x40000001 and a release 0xC0000001.
    if (repeat_ || up) value |= 1u << 30;
    if (up) value |= 1u << 31;
    return give(static_cast<INT>(value), lParam);
}
HRESULT AcceleratorKeyPressedArgs::get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) {
    enter("get_PhysicalKeyStatus");
    if (status == nullptr) return E_POINTER;
    // Must agree with get_KeyEventLParam: WasKeyDown matches its bit 30 and IsKeyReleased its bit
    // 31. The fields not set below, such as ScanCode, stay zero from the reset.
    const bool up = kind_ == COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP ||
                    kind_ == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
    *status = COREWEBVIEW2_PHYSICAL_KEY_STATUS{};
    status->RepeatCount = 1;
    status->WasKeyDown = (repeat_ || up) ? TRUE : FALSE;
    status->IsKeyReleased = up ? TRUE : FALSE;
    return S_OK;
}
HRESULT AcceleratorKeyPressedArgs::get_Handled(BOOL* handled) {
    enter("get_Handled");
    return give(handled_ ? TRUE : FALSE, handled);
}
HRESULT AcceleratorKeyPressedArgs::put_Handled(BOOL handled) {
    enter("put_Handled", {{"value", handled != FALSE}});
    handled_ = handled != FALSE;
    return S_OK;
}

}  // namespace gridlark::stand_in
