/*
 * Plays the browser side of WebView2 inside the test process, so that the shell's handlers can be
 * driven by hand and its calls recorded. A Controller holds a WebView, and the WebView holds its
 * Settings; shared Life objects, one for the browser and one for the view, link them, so that an
 * end seen by one is seen by the others. The shell registers handlers through the add_ methods,
 * and each waits in its Handlers list until it is removed or closed() clears the lists. Page-side
 * calls such as navigate() queue work on the message loop, while Controller::key runs its handlers
 * at once.
 */
#pragma once
// The stand-in's environment, controller, web view and settings: the part of the WebView2
// runtime the shell uses, with the runtime's model of a navigation (see webview.cpp).

#include <map>
#include <string>
#include <vector>

#include "tests/windows/webview2_stand_in/event_args.hpp"
#include "tests/windows/webview2_stand_in/handlers.hpp"
#include "tests/windows/webview2_stand_in/object.hpp"
#include "webview2_stubs.hpp"

namespace gridlark::stand_in {

// Starting point for the shell: it asks here for a controller and for the responses it gives to
// WebResourceRequested events. A response must come from CreateWebResourceResponse to be usable,
// because the view works with its own WebResourceResponse type.
class Environment final : public NotImplemented<ICoreWebView2Environment> {
public:
    explicit Environment(std::shared_ptr<Life> browser);

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
        IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
        ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;

private:
    // Shared, not owned alone: views take the same browser Life, so its end reaches the objects
    // made from it.
    std::shared_ptr<Life> browser_;
};

// The BOOL settings of ICoreWebView2Settings..Settings9, each with the runtime's default.
class Settings final : public NotImplemented<ICoreWebView2Settings9> {
public:
    // Takes every Life the settings depend on; WebView passes the browser's and its own, so the
    // object is tied to both.
    explicit Settings(std::vector<std::shared_ptr<Life>> lives);
    // Every BOOL setting's value now.
    Json values() const;

protected:
    // One getter and one setter serve all the BOOL settings, told apart by name, so the many COM
    // methods need no code of their own here.
    HRESULT getBool(const char* name, BOOL* value) override;
    HRESULT putBool(const char* name, BOOL value) override;

private:
    // Keyed by setting name. values() turns the whole map into the JSON that is recorded with each
    // NavigationStarting.
    std::map<std::string, bool> values_;
};

// The two halves of this class meet in the Handlers lists: the COM methods fill them, and the
// page-side methods raise events through them. Queued work holds a Ref to the view, so the object
// can outlive its controller; that is why most steps ask ended() when they run.
class WebView final : public NotImplemented<ICoreWebView2> {
public:
    WebView(std::shared_ptr<Life> browser, std::shared_ptr<Life> view);
    ~WebView() override;
    // Returns a reference to the member, good only while the view lives; copy the shared_ptr to
    // keep the Life longer.
    const std::shared_ptr<Life>& browser() const { return browser_; }

    // What the page and the browser process do; each is delivered from the message loop.
    void navigate(std::wstring uri, bool userInitiated, bool frame);
    // With ignoreFilters the event is raised even if the shell added no matching filter; otherwise
    // it follows the same rule as a document load.
    void request(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, bool ignoreFilters);
    void message(std::wstring source, Json message);
    void newWindow(std::wstring uri);
    void processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    // The controller closed: every handler is let go.
    void closed();

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE Reload() override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE ExecuteScript(
        LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
        const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;

    HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(
        ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override;

private:
    // These three are the steps of one navigation, in order: start, load, complete. Each posts the
    // next instead of calling it, and the id ties their events together. A cancelled start skips
    // the load.
    void startNavigation(const std::wstring& uri, bool userInitiated, bool frame);
    void loadDocument(const std::wstring& uri, UINT64 id, bool frame);
    void completeNavigation(UINT64 id, bool frame, bool success,
                            COREWEBVIEW2_WEB_ERROR_STATUS status, int http);
    // Raises WebResourceRequested when a filter matches (or always, with `ignoreFilters`);
    // the response the shell gave, if any.
    Ref<WebResourceResponse> serve(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                   bool ignoreFilters);
    // True when at least one filter fits both the address and the context; with no filters it is
    // false.
    bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const;
    // Both templates are defined in webview.cpp and used only there, by the event macro, so no
    // other file can instantiate them.
    template <class List, class Handler>
    HRESULT addHandler(const char* method, List& list, Handler* handler, EventRegistrationToken* token);
    template <class List>
    HRESULT removeHandler(const char* method, List& list, EventRegistrationToken token);

    std::shared_ptr<Life> browser_;
    Ref<Settings> settings_;
    // Address of the top-level document, set once a navigation start was not cancelled; frames
    // leave it alone.
    std::wstring source_ = L"about:blank";
    // Pattern and context pairs in the order they were added. Duplicates are kept, so each add
    // needs its own remove.
    std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
    // Top-level and frame navigations share handler interfaces but not lists, so a handler hears
    // only the kind it was added for. A new list also needs a line in closed().
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigationStarting_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> frameNavigationStarting_;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> navigationCompleted_;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> frameNavigationCompleted_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> newWindowRequested_;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> webMessageReceived_;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> webResourceRequested_;
    Handlers<ICoreWebView2ProcessFailedEventHandler> processFailed_;
};

class Controller final : public NotImplemented<ICoreWebView2Controller2> {
public:
    Controller(HWND parent, std::shared_ptr<Life> browser);
    ~Controller() override;
    HWND parent() const { return parent_; }
    const RECT& bounds() const { return bounds_; }
    // Borrowed pointer: no reference is added, so the caller must not Release it.
    WebView* view() const { return view_.get(); }

    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override;
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) override;
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) override;
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override;
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override;
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override;
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
        ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override;

    // A key the player presses (or lets go) while the view has focus: the handlers hear it
    // first; what none of them handled goes on to the page. Delivered at once.
    void key(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key, bool repeat);

private:
    // Takes the view's Life as an argument so that the same object can go to the base class,
    // viewLife_ and view_.
    Controller(HWND parent, std::shared_ptr<Life> browser, std::shared_ptr<Life> view);

    HWND parent_;
    // Declared before view_, so it is initialised first and destroyed after it.
    std::shared_ptr<Life> viewLife_;
    Ref<WebView> view_;
    // An empty rectangle at 0,0 until put_Bounds gives another.
    RECT bounds_{};
    bool visible_ = true;
    double zoom_ = 1.0;
    // Alpha, red, green, blue: opaque white.
    COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
    Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> acceleratorKeyPressed_;
};

}  // namespace gridlark::stand_in
