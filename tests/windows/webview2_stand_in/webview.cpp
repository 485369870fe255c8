// The stand-in's web view. A navigation, as the runtime does it (simplified), one step per
// turn of the message loop:
//   NavigationStarting (a fresh id) to every handler; cancelled -> NavigationCompleted(FALSE,
//   OPERATION_CANCELED). Otherwise the document is asked for: when a WebResourceRequested
//   filter matches, that event (context DOCUMENT); a response with status 200 ->
//   NavigationCompleted(TRUE), another status -> NavigationCompleted(FALSE, UNKNOWN) with that
//   HTTP status; no response, or no filter -> NavigationCompleted(FALSE, CANNOT_CONNECT).
// Frame navigations go through FrameNavigationStarting / FrameNavigationCompleted the same way.

#include <utility>

#include "tests/windows/webview2_stand_in/runtime.hpp"
#include "tests/windows/webview2_stand_in/ui_thread.hpp"
#include "tests/windows/webview2_stand_in/web_objects.hpp"

namespace gridlark::stand_in {
namespace {

// Scripts are recorded up to this many characters (and their whole length).
constexpr std::size_t kScriptRecorded = 4000;

// "*" matches any run of characters; everything else itself.
bool wildcardMatch(const wchar_t* pattern, const wchar_t* text) {
    // The pattern is used up, so the text must be too: "ab" does not match "abc".
    if (*pattern == L'\0') return *text == L'\0';
    if (*pattern == L'*') {
        // Tries the rest of the pattern at every position, from an empty run up to the end of the
        // text. For "a*c" against "abbc", the star is tried as "", "b" and then "bb", where "c"
        // fits. The end is tested after the attempt, so a trailing star also matches nothing at
        // all.
        for (const wchar_t* at = text;; ++at) {
            if (wildcardMatch(pattern + 1, at)) return true;
            if (*at == L'\0') return false;
        }
    }
    // Case counts. The pattern is not at its end here, so equal characters mean the text is not
    // either, and text + 1 stays within the string.
    return *pattern == *text && wildcardMatch(pattern + 1, text + 1);
}

// Both figures count UTF-8 bytes: a script of 5000 bytes is recorded as its first 4000 with length
// 5000, so a reader can tell that it was cut.
Json scriptFields(LPCWSTR script) {
    const std::string text = utf8(script);
    return {{"script", text.substr(0, kScriptRecorded)}, {"length", text.size()}};
}

// One counter for all views, so an id is not repeated within the process; the first is 1. It has
// no lock because its one caller, startNavigation, runs from the message loop.
UINT64 nextNavigationId() {
    static UINT64 next = 0;
    return ++next;
}

}  // namespace

// The settings get both Lives, so they are tied to the browser and to this view alike.
WebView::WebView(std::shared_ptr<Life> browser, std::shared_ptr<Life> view)
    : NotImplemented("WebView", {browser, view}), browser_(browser),
      settings_(Ref<Settings>::adopt(new Settings({browser, view}))) {
    // Comes last, when settings_ and the lists are ready for use; the destructor's viewGone is its
    // counterpart.
    viewMade(this);
}

WebView::~WebView() { viewGone(this); }

// --- what the page and the browser process do

void WebView::navigate(std::wstring uri, bool userInitiated, bool frame) {
    // The Ref keeps the view alive until the work runs, even if the shell releases it first. The
    // address is moved into the closure because the parameter is gone by then.
    post([self = Ref(this), uri = std::move(uri), userInitiated, frame] {
        self->startNavigation(uri, userInitiated, frame);
    });
}

void WebView::startNavigation(const std::wstring& uri, bool userInitiated, bool frame) {
    // Taken before the ended() check, so a dropped navigation uses up an id as well and its record
    // still carries one.
    const UINT64 id = nextNavigationId();
    Json fields = {{"view", number()}, {"uri", utf8(uri.c_str())}, {"id", id}, {"frame", frame}};
    // Asked when the step runs, not when it was queued, because the view can end in between. The
    // drop is recorded so that a test can see it.
    if (ended()) {
        fields["dropped"] = "the view has ended";
        record("event.NavigationStarting", fields);
        return;
    }
    auto args = Ref<NavigationStartingArgs>::adopt(new NavigationStartingArgs(uri, userInitiated, id));
    auto& handlers = frame ? frameNavigationStarting_ : navigationStarting_;
    fields["handlers"] = handlers.size();
    // The settings are noted before the handlers run, so the record shows what was in force as the
    // navigation began, not what a handler then changed.
    fields["settings"] = settings_->values();
    record("event.NavigationStarting", fields);
    handlers.invoke(this, args.get());
    record("event.NavigationStarting.done", {{"view", number()}, {"id", id}, {"cancelled", args->cancelled()}});
    // Known only after every handler was called. source_ is still the old address here, so a
    // cancelled navigation does not change get_Source or what Reload loads.
    if (args->cancelled()) {
        post([self = Ref(this), id, frame] {
            self->completeNavigation(id, frame, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
        });
        return;
    }
    // Set before the document is asked for, so an address that then fails, with a 404 for
    // instance, is still the one get_Source returns and Reload tries again.
    if (!frame) source_ = uri;
    post([self = Ref(this), uri, id, frame] { self->loadDocument(uri, id, frame); });
}

void WebView::loadDocument(const std::wstring& uri, UINT64 id, bool frame) {
    // If the view ended since the start step, the navigation stops here with no completion and no
    // record.
    if (ended()) return;
    const Ref<WebResourceResponse> response = serve(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, false);
    const int http = response ? response->status() : 0;
    // Only the status and whether there was an answer travel on, so the response itself is
    // released when this step returns.
    post([self = Ref(this), id, frame, http, answered = static_cast<bool>(response)] {
        if (!answered) {
            self->completeNavigation(id, frame, false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0);
        } else if (http == 200) {
            // The error status is UNKNOWN for success as well as for a bad HTTP status, so a
            // handler has to look at the success flag first.
            self->completeNavigation(id, frame, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, http);
        } else {
            self->completeNavigation(id, frame, false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, http);
        }
    });
}

void WebView::completeNavigation(UINT64 id, bool frame, bool success,
                                 COREWEBVIEW2_WEB_ERROR_STATUS status, int http) {
    Json fields = {{"view", number()}, {"id", id}, {"frame", frame}, {"success", success},
                   {"webErrorStatus", static_cast<int>(status)}, {"http", http}};
    if (ended()) {
        fields["dropped"] = "the view has ended";
        record("event.NavigationCompleted", fields);
        return;
    }
    auto& handlers = frame ? frameNavigationCompleted_ : navigationCompleted_;
    fields["handlers"] = handlers.size();
    // Recorded before the handlers run, so calls they make into the view come after the event in
    // the record.
    record("event.NavigationCompleted", fields);
    auto args = Ref<NavigationCompletedArgs>::adopt(new NavigationCompletedArgs(success, status, id, http));
    handlers.invoke(this, args.get());
    // Reached after each delivered top-level completion, failed and cancelled ones included, and
    // only once the handlers have returned. Frame completions and dropped ones do not get here.
    if (!frame) startScenario();
}

void WebView::request(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, bool ignoreFilters) {
    post([self = Ref(this), uri = std::move(uri), context, ignoreFilters] {
        // The view may have ended while this waited. The response is not used: a request made this
        // way exists for its event and its records.
        if (!self->ended()) self->serve(uri, context, ignoreFilters);
    });
}

Ref<WebResourceResponse> WebView::serve(const std::wstring& uri,
                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, bool ignoreFilters) {
    Json fields = {{"view", number()}, {"uri", utf8(uri.c_str())}, {"context", static_cast<int>(context)}};
    // An empty result here looks the same to loadDocument as handlers that gave no response: both
    // end in CANNOT_CONNECT.
    if (!ignoreFilters && !filtered(uri, context)) {
        fields["delivered"] = false;
        record("event.WebResourceRequested", fields);
        return {};
    }
    fields["delivered"] = true;
    fields["handlers"] = webResourceRequested_.size();
    record("event.WebResourceRequested", fields);
    auto args = Ref<WebResourceRequestedArgs>::adopt(new WebResourceRequestedArgs(uri, context));
    webResourceRequested_.invoke(this, args.get());
    // Set by args->response. It separates two kinds of empty result in the record: a plain null
    // answer, and a null answer marked foreign.
    bool foreign = false;
    Ref<WebResourceResponse> response = args->response(foreign);
    Json done = {{"view", number()}, {"uri", utf8(uri.c_str())}};
    if (response) {
        done["answer"] = response->summary();
    } else {
        done["answer"] = nullptr;
        if (foreign) done["foreign"] = true;
    }
    record("event.WebResourceRequested.done", done);
    return response;
}

bool WebView::filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
    // The first filter that fits decides, and the order does not matter. A filter for IMAGE with
    // "*" does not let a DOCUMENT request through, but one for ALL does.
    for (const auto& [pattern, filterContext] : filters_) {
        const bool contextMatches =
            filterContext == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filterContext == context;
        if (contextMatches && wildcardMatch(pattern.c_str(), uri.c_str())) return true;
    }
    return false;
}

void WebView::message(std::wstring source, Json message) {
    // Source and message are moved in, since the event is raised after this call has returned.
    post([self = Ref(this), source = std::move(source), message = std::move(message)] {
        Json fields = {{"view", self->number()}, {"source", utf8(source.c_str())}, {"message", message}};
        if (self->ended()) {
            fields["dropped"] = "the view has ended";
            record("event.WebMessageReceived", fields);
            return;
        }
        fields["handlers"] = self->webMessageReceived_.size();
        record("event.WebMessageReceived", fields);
        auto args = Ref<WebMessageReceivedArgs>::adopt(new WebMessageReceivedArgs(source, message));
        self->webMessageReceived_.invoke(self.get(), args.get());
    });
}

void WebView::newWindow(std::wstring uri) {
    post([self = Ref(this), uri = std::move(uri)] {
        Json fields = {{"view", self->number()}, {"uri", utf8(uri.c_str())}};
        if (self->ended()) {
            fields["dropped"] = "the view has ended";
            record("event.NewWindowRequested", fields);
            return;
        }
        fields["handlers"] = self->newWindowRequested_.size();
        record("event.NewWindowRequested", fields);
        auto args = Ref<NewWindowRequestedArgs>::adopt(new NewWindowRequestedArgs(uri));
        self->newWindowRequested_.invoke(self.get(), args.get());
        // Unhandled, the runtime opens the address in a window of its own.
        const char* outcome = args->givenView() ? "given a view" : args->handled() ? "handled" : "popup";
        // A view given by a handler outranks the handled flag: with both set, the outcome is
        // "given a view".
        record("event.NewWindowRequested.done",
               {{"view", self->number()}, {"uri", utf8(uri.c_str())}, {"outcome", outcome}});
    });
}

// Delivered even when the browser process has gone: this is how the shell learns of it.
void WebView::processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    // After closed() the list is empty, so the event is still recorded, with 0 handlers, but
    // reaches nobody.
    post([self = Ref(this), kind] {
        record("event.ProcessFailed", {{"view", self->number()},
                                       {"kind", static_cast<int>(kind)},
                                       {"handlers", self->processFailed_.size()}});
        auto args = Ref<ProcessFailedArgs>::adopt(new ProcessFailedArgs(kind));
        self->processFailed_.invoke(self.get(), args.get());
    });
}

// Letting the handlers go also breaks reference cycles, where a handler holds the view that holds
// it. Filters and settings stay.
void WebView::closed() {
    navigationStarting_.clear();
    frameNavigationStarting_.clear();
    navigationCompleted_.clear();
    frameNavigationCompleted_.clear();
    newWindowRequested_.clear();
    webMessageReceived_.clear();
    webResourceRequested_.clear();
    processFailed_.clear();
}

// --- ICoreWebView2

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
    // Each COM method calls enter before it checks its arguments, so calls with bad arguments pass
    // through it too, and its failure is returned unchanged.
    if (HRESULT dead = enter("get_Settings"); FAILED(dead)) return dead;
    if (settings == nullptr) return E_POINTER;
    // The caller receives a reference of its own and must Release it, as COM asks of out
    // parameters.
    settings_->AddRef();
    *settings = settings_.get();
    return S_OK;
}

// Navigate only queues its work, so the old address is still returned until that navigation's
// start step has run uncancelled.
HRESULT WebView::get_Source(LPWSTR* uri) {
    if (HRESULT dead = enter("get_Source"); FAILED(dead)) return dead;
    if (uri == nullptr) return E_POINTER;
    *uri = taskString(source_);
    return S_OK;
}

HRESULT WebView::Navigate(LPCWSTR uri) {
    if (HRESULT dead = enter("Navigate", {{"uri", utf8(uri)}}); FAILED(dead)) return dead;
    if (uri == nullptr || *uri == L'\0') return E_INVALIDARG;
    // S_OK means only that the navigation is queued; how it went arrives with NavigationCompleted.
    // It counts as not user-initiated and top-level.
    navigate(uri, false, false);
    return S_OK;
}

HRESULT WebView::Reload() {
    if (HRESULT dead = enter("Reload", {{"uri", utf8(source_.c_str())}}); FAILED(dead)) return dead;
    // A reload is a full navigation with a new id, so NavigationStarting handlers hear it and can
    // cancel it.
    navigate(source_, false, false);
    return S_OK;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    Json fields = scriptFields(script);
    fields["handler"] = handler != nullptr;
    if (HRESULT dead = enter("AddScriptToExecuteOnDocumentCreated", fields); FAILED(dead)) return dead;
    // The script is recorded but neither kept nor run, so later navigations are not affected by
    // it.
    if (script == nullptr) return E_INVALIDARG;
    if (handler != nullptr) {
        checkHandler(handler);
        // Shared by all views and raised only when there is a handler to tell, so the first id
        // reported is "1".
        static int nextId = 0;
        post([done = Ref(handler), id = std::to_wstring(++nextId)] { done->Invoke(S_OK, id.c_str()); });
    }
    return S_OK;
}

// Answers "null" from the message loop, later with scriptDelayMs, never with scriptsHang.
HRESULT WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    Json fields = scriptFields(script);
    fields["handler"] = handler != nullptr;
    if (HRESULT dead = enter("ExecuteScript", fields); FAILED(dead)) return dead;
    if (script == nullptr) return E_INVALIDARG;
    // Without a handler nothing is queued, so the scriptMessages that match this script are not
    // sent either.
    if (handler == nullptr) return S_OK;
    checkHandler(handler);
    if (options().scriptsHang) {
        handler->AddRef();  // kept for ever, as a script that never ends keeps its callback
        return S_OK;
    }
    // What the page posts once the script has run.
    std::vector<Json> messages;
    // Every entry whose text occurs in the script adds its message, in the order of the options;
    // one script can set off several.
    const std::string text = utf8(script);
    for (const auto& [contains, message] : options().scriptMessages) {
        if (text.find(contains) != std::string::npos) messages.push_back(message);
    }
    // Messages are chosen now but sent after the completion. Each goes through message(), which
    // posts again, so it arrives in a later turn. The completion comes even if the view has ended
    // by then, while the messages are recorded as dropped. source_ is read when the answer runs.
    auto answer = [self = Ref(this), done = Ref(handler), messages] {
        record("event.ExecuteScriptCompleted", {{"view", self->number()}});
        done->Invoke(S_OK, L"null");
        for (const Json& message : messages) self->message(self->source_, message);
    };
    // A negative delay must not reach the cast: -1 would become 4294967295 milliseconds.
    if (options().scriptDelayMs > 0) {
        after(static_cast<unsigned>(options().scriptDelayMs), answer);
    } else {
        post(answer);
    }
    return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
    const std::string text = utf8(json);
    // The last argument turns exceptions off, so malformed text gives a discarded value instead of
    // throwing out of a COM method.
    Json parsed = Json::parse(text, nullptr, false);
    // Text that does not parse is recorded raw and marked invalid, before the call fails with
    // E_INVALIDARG.
    Json fields = parsed.is_discarded() ? Json{{"text", text}, {"valid", false}} : Json{{"json", parsed}};
    if (HRESULT dead = enter("PostWebMessageAsJson", fields); FAILED(dead)) return dead;
    return parsed.is_discarded() ? E_INVALIDARG : S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR text) {
    return enter("PostWebMessageAsString", {{"text", utf8(text)}});
}

HRESULT WebView::AddWebResourceRequestedFilter(const LPCWSTR uri,
                                               const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (HRESULT dead = enter("AddWebResourceRequestedFilter",
                             {{"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
        FAILED(dead)) {
        return dead;
    }
    if (uri == nullptr) return E_INVALIDARG;
    filters_.emplace_back(uri, context);
    return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilter(const LPCWSTR uri,
                                                  const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (HRESULT dead = enter("RemoveWebResourceRequestedFilter",
                             {{"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
        FAILED(dead)) {
        return dead;
    }
    // Compares the pattern text itself, without wildcards: removing "*" takes away only a filter
    // added as "*". One entry goes per call, and the loop ends at once because erase invalidates
    // the iterator.
    for (auto it = filters_.begin(); it != filters_.end(); ++it) {
        if (uri != nullptr && it->first == uri && it->second == context) {
            filters_.erase(it);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

// --- events

template <class List, class Handler>
HRESULT WebView::addHandler(const char* method, List& list, Handler* handler,
                            EventRegistrationToken* token) {
    if (HRESULT dead = enter(method, {{"handler", handler != nullptr}}); FAILED(dead)) return dead;
    return list.add(handler, token);
}

template <class List>
HRESULT WebView::removeHandler(const char* method, List& list, EventRegistrationToken token) {
    if (HRESULT dead = enter(method, {{"token", token.value}}); FAILED(dead)) return dead;
    // A token that is not in this event's list is the caller's mistake, so it fails instead of
    // being ignored.
    return list.remove(token) ? S_OK : E_INVALIDARG;
}

// Writes the add_ and remove_ pair for one event. #Event turns the name into text, so
// NavigationStarting is recorded as "add_NavigationStarting". The list must be the one the event
// is raised from, or handlers would be registered but not called.
#define GRIDLARK_STAND_IN_EVENT(Event, HandlerType, list)                                       \
    HRESULT WebView::add_##Event(HandlerType* handler, EventRegistrationToken* token) {         \
        return addHandler("add_" #Event, list, handler, token);                                 \
    }                                                                                           \
    HRESULT WebView::remove_##Event(EventRegistrationToken token) {                             \
        return removeHandler("remove_" #Event, list, token);                                    \
    }

GRIDLARK_STAND_IN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigationStarting_)
GRIDLARK_STAND_IN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                        frameNavigationStarting_)
GRIDLARK_STAND_IN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, navigationCompleted_)
GRIDLARK_STAND_IN_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler,
                        frameNavigationCompleted_)
GRIDLARK_STAND_IN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, newWindowRequested_)
GRIDLARK_STAND_IN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, webMessageReceived_)
GRIDLARK_STAND_IN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler,
                        webResourceRequested_)
GRIDLARK_STAND_IN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, processFailed_)

#undef GRIDLARK_STAND_IN_EVENT

}  // namespace gridlark::stand_in
