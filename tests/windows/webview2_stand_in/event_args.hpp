/*
 * Declares one class per event, plus the request and response that a resource event carries. An
 * object is filled by its constructor, passed to the handlers as a COM interface, and then asked
 * for the outcome through non-COM accessors such as cancelled(), handled() and response(). Since
 * handlers of one event can be given the same object, each sees what earlier ones set. Interface
 * methods not overridden here are left to the NotImplemented base.
 */
#pragma once
// The event arguments the stand-in hands to the shell's handlers, the web resource request
// and response, each recording what the shell asks of it.

#include <string>

#include "tests/windows/webview2_stand_in/object.hpp"
#include "webview2_stubs.hpp"

namespace gridlark::stand_in {

// The id is supplied by the code raising the event; giving NavigationCompletedArgs the same one
// lets the shell match the end of a navigation to its start.
class NavigationStartingArgs final : public NotImplemented<ICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationStartingArgs(std::wstring uri, bool userInitiated, UINT64 id);
    // Meant for reading once the handlers have run, since any of them may still change it through
    // put_Cancel.
    bool cancelled() const { return cancel_; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;

private:
    std::wstring uri_;
    bool userInitiated_;
    UINT64 id_;
    // Starts false, so a navigation no handler objects to is not cancelled.
    bool cancel_ = false;
};

// Implements the second version of the interface because HttpStatusCode is not in the first. The
// constructor does not check that success, error status and HTTP status fit together; its caller
// must pass a consistent set.
class NavigationCompletedArgs final
    : public NotImplemented<ICoreWebView2NavigationCompletedEventArgs2> {
public:
    NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id, int http);

    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override;
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;
    HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* status) override;

private:
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    UINT64 id_;
    int http_;
};

// A response made by Environment::CreateWebResourceResponse; its body is read when it is made.
class WebResourceResponse final : public NotImplemented<ICoreWebView2WebResourceResponse> {
public:
    WebResourceResponse(int status, std::wstring reason, std::wstring headers, std::string body);
    // status, reason, headers (raw text and by lower-case name), body length and first bytes
    Json summary() const;
    // Gives the current status without recording a call, unlike get_StatusCode, which is the
    // shell's way in.
    int status() const { return status_; }

    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override;
    HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override;
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override;
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override;

private:
    // The status and reason can change after creation through their setters; the headers and body
    // have none and stay as constructed.
    int status_;
    std::wstring reason_;
    // Raw text with lines parted by CRLF, split into fields only when summary() is called.
    std::wstring headers_;
    // Raw bytes, not necessarily text. It is a copy of the stream's content, so the stream is not
    // needed after creation.
    std::string body_;
};

// Reads a whole stream from where it stands.
std::string readStream(IStream* stream);

// A bare GET for one address: only the URI varies, while the method and the absent body are fixed
// in the getters.
class WebResourceRequest final : public NotImplemented<ICoreWebView2WebResourceRequest> {
public:
    explicit WebResourceRequest(std::wstring uri);

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override;
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;

private:
    std::wstring uri_;
};

class WebResourceRequestedArgs final
    : public NotImplemented<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    WebResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
    // The response the shell put, when it is one of the stand-in's; `foreign` when it is not.
    Ref<WebResourceResponse> response(bool& foreign) const;

    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override;

private:
    // Created in the constructor and never replaced, so get_Request can use it without a null
    // check.
    Ref<WebResourceRequest> request_;
    // Held as the interface rather than as WebResourceResponse because the shell may put an object
    // of its own; response() finds out which it is. Null until a handler puts one.
    Ref<ICoreWebView2WebResourceResponse> response_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

class NewWindowRequestedArgs final : public NotImplemented<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowRequestedArgs(std::wstring uri);
    // Independent of givenView(): a handler may set either, both or neither, and the code raising
    // the event has to weigh the two.
    bool handled() const { return handled_; }
    bool givenView() const { return static_cast<bool>(newWindow_); }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) override;
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** view) override;
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;

private:
    std::wstring uri_;
    // The reference keeps the shell's view alive for as long as these arguments exist, even if the
    // shell lets go of its own.
    Ref<ICoreWebView2> newWindow_;
    bool handled_ = false;
};

// A message the page posted: a string (postMessage("...")) or any other JSON value.
class WebMessageReceivedArgs final : public NotImplemented<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    WebMessageReceivedArgs(std::wstring source, Json message);

    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override;
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override;
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override;

private:
    std::wstring source_;
    // Kept as parsed JSON so that both getters can work from it: one dumps any value, the other
    // accepts only a string.
    Json message_;
};

// Only the kind is variable. The second version of the interface is needed for the reason, exit
// code and description, which the getters answer with fixed values.
class ProcessFailedArgs final : public NotImplemented<ICoreWebView2ProcessFailedEventArgs2> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override;
    HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override;
    HRESULT STDMETHODCALLTYPE get_ExitCode(int* code) override;
    HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* description) override;

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// A key pressed or let go while the view has focus, before the page sees it.
class AcceleratorKeyPressedArgs final
    : public NotImplemented<ICoreWebView2AcceleratorKeyPressedEventArgs> {
public:
    AcceleratorKeyPressedArgs(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key, bool repeat);
    // False after all handlers have run means that none claimed the key, or that the last
    // put_Handled withdrew the claim.
    bool handled() const { return handled_; }

    HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override;
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override;
    HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lParam) override;
    HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;

private:
    COREWEBVIEW2_KEY_EVENT_KIND kind_;
    UINT key_;
    // True for a key that is being held down. It affects only the reported key state, not the
    // repeat count, which stays 1.
    bool repeat_;
    bool handled_ = false;
};

}  // namespace gridlark::stand_in
