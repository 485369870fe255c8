#include "host/windows/webview2_shell.hpp"

#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <type_traits>
#include <memory>
#include <mutex>
#include <set>
#include <vector>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/json_depth.hpp"
#include "host/file_server.hpp"
#include "host/shell.hpp"
#include "host/window_state.hpp"
#include "host/windows/local_origin.hpp"
#include "host/windows/wide.hpp"

namespace gridlark::host {
namespace {

constexpr const wchar_t* kWindowClass = L"gridlark.main";
constexpr UINT kRunPosted = WM_APP + 1;  // wParam: nothing; the queue holds the work
constexpr int kIconGroup = 32512;

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

HMODULE loader() {
    static HMODULE module = ::LoadLibraryW(L"WebView2Loader.dll");
    return module;
}

// A COM handler interface answered by a function; reference counted as COM asks, and found by
// QueryInterface under IUnknown and its own interface id.
template <typename Interface, const IID* Iid, typename... Args>
class Handler final : public Interface {
public:
    explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *Iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

private:
    std::function<HRESULT(Args...)> fn_;
    std::atomic<ULONG> refs_{1};
};

template <typename Interface, const IID* Iid, typename... Args>
Interface* handler(std::type_identity_t<std::function<HRESULT(Args...)>> fn) {
    return new Handler<Interface, Iid, Args...>(std::move(fn));
}

// A handler made here is handed over: the web view keeps its own reference.
template <typename Interface>
struct Owned {
    Interface* p;
    ~Owned() { p->Release(); }
    operator Interface*() const { return p; }
};

// Releases a COM pointer at the end of a scope.
template <typename T>
struct Com {
    T* p = nullptr;
    ~Com() {
        if (p != nullptr) p->Release();
    }
    T** put() { return &p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

std::string takeString(LPWSTR text) {
    std::string out = text != nullptr ? toUtf8(text) : std::string();
    ::CoTaskMemFree(text);
    return out;
}

std::string hresultText(const char* what, HRESULT result) {
    return std::string(what) + ": " + systemMessage(static_cast<unsigned long>(result));
}

// Handlers of the SDK's interfaces, each found under its own interface id.
#define GRIDLARK_HANDLER(Interface, ...) handler<Interface, &IID_##Interface, __VA_ARGS__>

// The close request's part in the page: it is told it is going (pagehide stores the run), waits
// until it has seen itself hidden (its visibility handlers start the key sync) and its requests
// in flight have ended, a bounded time, then says so. The shell's own bound is kCloseGraceMs.
constexpr const char* kCloseMessage = "gridlark:closed";
constexpr const wchar_t* kCloseScript = LR"js((async () => {
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const until = Date.now() + 2500;
  try { window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false })); } catch (e) {}
  while (document.visibilityState !== 'hidden' && Date.now() < until - 2000) await sleep(20);
  await sleep(0);
  while ((window.__gridlarkFetches | 0) > 0 && Date.now() < until) await sleep(50);
  window.chrome.webview.postMessage('gridlark:closed');
})();)js";
constexpr UINT kCloseGraceMs = 3000;
constexpr UINT_PTR kCloseTimer = 1;
// A web view whose browser process ended is made again this many times in a run; a page that
// fails to load (or whose renderer keeps ending) this many times in a row ends the program.
constexpr int kMaxWebViewStarts = 3;
constexpr int kMaxReloads = 3;

class WebView2Shell final : public Shell {
public:
    ~WebView2Shell() override { releaseWebView(); }

    std::string create(const ShellConfig& config, ShellHandlers handlers) override {
        config_ = config;
        handlers_ = std::move(handlers);
        create_ = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
            ::GetProcAddress(loader(), "CreateCoreWebView2EnvironmentWithOptions")));
        if (create_ == nullptr) return kNoWebView2Runtime;
        if (auto problem = createWindow(); !problem.empty()) return problem;
        if (auto problem = startWebView(); !problem.empty()) return problem;
        ::ShowWindow(window_, windowState_.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
        if (windowState_.fullscreen) setFullscreen(true);
        ::UpdateWindow(window_);
        ::SetForegroundWindow(window_);
        return {};
    }

    void load(std::string_view uri) override {
        startAddress_ = toViewAddress(uri);
        if (webview_ != nullptr) webview_->Navigate(toWide(startAddress_).c_str());
    }

    int run() override {
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        return status_;
    }

    // The window goes at once; the view stays until the page's hide handlers have run (or the
    // grace is over), as closing the view would cut them short.
    void quit(int status) override {
        status_ = status;
        if (closing_) return;
        closing_ = true;
        if (window_ != nullptr) ::ShowWindow(window_, SW_HIDE);
        if (webview_ == nullptr || !loadedOnce_ || status != 0 || window_ == nullptr) {
            return finishQuit();
        }
        ::SetTimer(window_, kCloseTimer, kCloseGraceMs, nullptr);
        controller_->put_IsVisible(FALSE);
        webview_->ExecuteScript(
            kCloseScript,
            Owned{GRIDLARK_HANDLER(ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR)(
                [](HRESULT, LPCWSTR) { return S_OK; })});
    }

    void runScript(std::string body, ScriptDone done) override {
        if (webview_ == nullptr) return done(PluginResult::failure("the page is not loaded"));
        const std::wstring script = toWide("(async () => {" + body + "})()");
        webview_->ExecuteScript(
            script.c_str(),
            Owned{GRIDLARK_HANDLER(ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR)(
                [done](HRESULT result, LPCWSTR json) {
                    if (FAILED(result)) {
                        done(PluginResult::failure(hresultText("the script failed", result)));
                    } else {
                        done(PluginResult::value(json != nullptr ? toUtf8(json) : "null"));
                    }
                    return S_OK;
                })});
    }

    void snapshot(std::string, std::function<void(bool)> done) override { done(false); }

    // Runs `work` on the window's thread.
    void post(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            posted_.push_back(std::move(work));
        }
        if (window_ != nullptr) ::PostMessageW(window_, kRunPosted, 0, 0);
    }

private:
    std::string createWindow() {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        const std::uint32_t rgb = config_.window.background;
        background_ = ::CreateSolidBrush(RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &WebView2Shell::windowProc;
        windowClass.hInstance = instance;
        windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(kIconGroup));
        windowClass.hIconSm = windowClass.hIcon;
        windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        windowClass.hbrBackground = background_;
        windowClass.lpszClassName = kWindowClass;
        if (::RegisterClassExW(&windowClass) == 0) {
            return "the window could not be made: " + systemMessage(::GetLastError());
        }
        // Logical pixels: the window's size follows the system's scale; the size, place,
        // maximized and full screen of the last start, or centred on the screen.
        const UINT dpi = ::GetDpiForSystem();
        loadState(dpi);
        RECT frame{0, 0, ::MulDiv(windowState_.width, dpi, 96),
                   ::MulDiv(windowState_.height, dpi, 96)};
        ::AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
        const int width = frame.right - frame.left;
        const int height = frame.bottom - frame.top;
        RECT work{};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        int x = work.left + std::max(0L, (work.right - work.left - width) / 2);
        int y = work.top + std::max(0L, (work.bottom - work.top - height) / 2);
        if (windowState_.x && windowState_.y) {
            x = *windowState_.x;
            y = *windowState_.y;
        }
        const std::wstring title = toWide(config_.window.title);
        window_ = ::CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, x, y,
                                    width, height, nullptr, nullptr, instance, this);
        if (window_ == nullptr) {
            return "the window could not be made: " + systemMessage(::GetLastError());
        }
        return {};
    }

    // Makes the environment, then the controller in the window; setUp() once both are there.
    std::string startWebView() {
        ++starts_;
        const std::wstring data = toWide(config_.dataDirectory);
        const HRESULT started = create_(
            nullptr, data.c_str(), nullptr,
            Owned{GRIDLARK_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   HRESULT, ICoreWebView2Environment*)(
                [this](HRESULT result, ICoreWebView2Environment* env) {
                    if (FAILED(result) || env == nullptr) {
                        fail(hresultText("the web view could not start", result));
                        return S_OK;
                    }
                    environment_ = env;
                    env->AddRef();
                    const HRESULT asked = env->CreateCoreWebView2Controller(
                        window_,
                        Owned{GRIDLARK_HANDLER(
                            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                            ICoreWebView2Controller*)(
                            [this](HRESULT made, ICoreWebView2Controller* controller) {
                                if (FAILED(made) || controller == nullptr) {
                                    fail(hresultText("the web view could not start", made));
                                    return S_OK;
                                }
                                controller_ = controller;
                                controller->AddRef();
                                setUp();
                                return S_OK;
                            })});
                    if (FAILED(asked)) fail(hresultText("the web view could not start", asked));
                    return S_OK;
                })});
        if (FAILED(started)) return hresultText("the web view could not start", started);
        return {};
    }

    void releaseWebView() {
        if (webview_ != nullptr) webview_->Release();
        if (controller_ != nullptr) controller_->Release();
        if (environment_ != nullptr) environment_->Release();
        webview_ = nullptr;
        controller_ = nullptr;
        environment_ = nullptr;
    }

    void setUp() {
        if (FAILED(controller_->get_CoreWebView2(&webview_)) || webview_ == nullptr) {
            webview_ = nullptr;
            return fail("the web view could not start");
        }
        Com<ICoreWebView2Controller2> controller2;
        if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2,
                                                  reinterpret_cast<void**>(controller2.put())))) {
            const std::uint32_t rgb = config_.window.background;
            COREWEBVIEW2_COLOR color{255, static_cast<BYTE>((rgb >> 16) & 0xFF),
                                     static_cast<BYTE>((rgb >> 8) & 0xFF),
                                     static_cast<BYTE>(rgb & 0xFF)};
            controller2->put_DefaultBackgroundColor(color);
        }
        resize();
        settings();
        // Keys pressed while the view has focus never reach the window: F11 is taken here, before
        // the page sees it, whether or not the browser's own keys are on. Every other key is left
        // to the page.
        EventRegistrationToken keyToken{};
        controller_->add_AcceleratorKeyPressed(
            Owned{GRIDLARK_HANDLER(ICoreWebView2AcceleratorKeyPressedEventHandler,
                                   ICoreWebView2Controller*,
                                   ICoreWebView2AcceleratorKeyPressedEventArgs*)(
                [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                    COREWEBVIEW2_KEY_EVENT_KIND kind{};
                    UINT key = 0;
                    if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key)) ||
                        key != VK_F11) {
                        return S_OK;
                    }
                    args->put_Handled(TRUE);
                    COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
                    const bool repeat = SUCCEEDED(args->get_PhysicalKeyStatus(&status)) &&
                                        status.WasKeyDown != FALSE;
                    if (kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && !repeat) {
                        post([this] { setFullscreen(!fullscreen_); });
                    }
                    return S_OK;
                })},
            &keyToken);
        for (const std::string& script : config_.startScripts) {
            webview_->AddScriptToExecuteOnDocumentCreated(toWide(script).c_str(), nullptr);
        }
        const std::wstring filter = toWide(std::string(kWindowsLocalOrigin) + "*");
        webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        EventRegistrationToken token{};
        webview_->add_WebResourceRequested(
            Owned{GRIDLARK_HANDLER(ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebResourceRequestedEventArgs*)(
                [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                    serve(args);
                    return S_OK;
                })},
            &token);
        // The top document and every frame go through the same navigation lock; what it
        // cancels is remembered, so that its unsuccessful end is not taken for a failure. Only
        // the top document's navigations elsewhere go to the browser: a frame's were never the
        // player's doing.
        for (const bool frame : {false, true}) {
            Owned lock{GRIDLARK_HANDLER(ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                        ICoreWebView2NavigationStartingEventArgs*)(
                [this, frame](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                    LPWSTR uri = nullptr;
                    args->get_Uri(&uri);
                    if (!allow(takeString(uri), false, !frame)) {
                        args->put_Cancel(TRUE);
                        UINT64 id = 0;
                        if (SUCCEEDED(args->get_NavigationId(&id))) cancelled_.insert(id);
                    }
                    return S_OK;
                })};
            if (frame) {
                webview_->add_FrameNavigationStarting(lock, &token);
            } else {
                webview_->add_NavigationStarting(lock, &token);
            }
        }
        webview_->add_NewWindowRequested(
            Owned{GRIDLARK_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*)(
                [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                    LPWSTR uri = nullptr;
                    args->get_Uri(&uri);
                    allow(takeString(uri), true);  // never a new window; maybe the browser
                    args->put_Handled(TRUE);
                    return S_OK;
                })},
            &token);
        webview_->add_WebMessageReceived(
            Owned{GRIDLARK_HANDLER(ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebMessageReceivedEventArgs*)(
                [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                    message(args);
                    return S_OK;
                })},
            &token);
        webview_->add_NavigationCompleted(
            Owned{GRIDLARK_HANDLER(ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationCompletedEventArgs*)(
                [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                    navigated(args);
                    return S_OK;
                })},
            &token);
        webview_->add_ProcessFailed(
            Owned{GRIDLARK_HANDLER(ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                                   ICoreWebView2ProcessFailedEventArgs*)(
                [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                    args->get_ProcessFailedKind(&kind);
                    processFailed(kind);
                    return S_OK;
                })},
            &token);
        if (!startAddress_.empty()) webview_->Navigate(toWide(startAddress_).c_str());
    }

    // Release builds: no developer tools, context menu, browser keys, status bar, zoom (keys,
    // wheel or pinch), swipe navigation, password or form saving.
    void settings() {
        Com<ICoreWebView2Settings> base;
        if (FAILED(webview_->get_Settings(base.put()))) return;
        const BOOL developer = config_.developerExtras ? TRUE : FALSE;
        base->put_AreDevToolsEnabled(developer);
        base->put_AreDefaultContextMenusEnabled(developer);
        base->put_IsStatusBarEnabled(FALSE);
        base->put_IsZoomControlEnabled(FALSE);
        base->put_AreDefaultScriptDialogsEnabled(TRUE);
        base->put_IsWebMessageEnabled(TRUE);
        Com<ICoreWebView2Settings3> keys;
        if (SUCCEEDED(base->QueryInterface(IID_ICoreWebView2Settings3,
                                           reinterpret_cast<void**>(keys.put())))) {
            keys->put_AreBrowserAcceleratorKeysEnabled(developer);
        }
        Com<ICoreWebView2Settings4> forms;
        if (SUCCEEDED(base->QueryInterface(IID_ICoreWebView2Settings4,
                                           reinterpret_cast<void**>(forms.put())))) {
            forms->put_IsPasswordAutosaveEnabled(FALSE);
            forms->put_IsGeneralAutofillEnabled(FALSE);
        }
        Com<ICoreWebView2Settings5> pinch;
        if (SUCCEEDED(base->QueryInterface(IID_ICoreWebView2Settings5,
                                           reinterpret_cast<void**>(pinch.put())))) {
            pinch->put_IsPinchZoomEnabled(FALSE);
        }
        Com<ICoreWebView2Settings6> swipe;
        if (SUCCEEDED(base->QueryInterface(IID_ICoreWebView2Settings6,
                                           reinterpret_cast<void**>(swipe.put())))) {
            swipe->put_IsSwipeNavigationEnabled(FALSE);
        }
    }

    bool allow(const std::string& viewUri, bool newWindow, bool mayOpen = true) {
        const std::string uri = toCoreAddress(viewUri);
        const Navigation verdict = handlers_.decide(uri, newWindow);
        if (verdict == Navigation::OpenExternally && mayOpen && handlers_.openExternally) {
            handlers_.openExternally(uri);
        }
        return verdict == Navigation::Allow;
    }

    // A navigation the lock cancelled, or one another navigation replaced, ends unsuccessfully
    // and is no failure. The start document that cannot load ends the program; a later page
    // that cannot is replaced by the start document, a few times.
    void navigated(ICoreWebView2NavigationCompletedEventArgs* args) {
        BOOL ok = FALSE;
        args->get_IsSuccess(&ok);
        UINT64 id = 0;
        const bool known = SUCCEEDED(args->get_NavigationId(&id));
        const bool cancelled = known && cancelled_.erase(id) > 0;
        if (ok) {
            loadedOnce_ = true;
            reloads_ = 0;
            if (handlers_.loaded) handlers_.loaded();
            return;
        }
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        args->get_WebErrorStatus(&status);
        if (cancelled || status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) return;
        if (!loadedOnce_) return fail("the start document could not be loaded");
        reload("a page could not be loaded");
    }

    void reload(const char* reason) {
        if (closing_ || webview_ == nullptr) return;
        if (++reloads_ > kMaxReloads) return fail(reason);
        webview_->Navigate(toWide(startAddress_).c_str());
    }

    // A renderer that ended takes the page with it: it is loaded again (the run in progress is
    // stored after every move). A browser process that ended takes the whole view: it is made
    // again. Other processes the runtime starts again itself.
    void processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            post([this] { reload("the web view's page stopped"); });
            return;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            post([this] { restartWebView(); });
            return;
        default:
            return;
        }
    }

    void restartWebView() {
        if (closing_) return finishQuit();
        releaseWebView();
        cancelled_.clear();
        if (starts_ >= kMaxWebViewStarts) return fail("the web view stopped and could not start again");
        if (auto problem = startWebView(); !problem.empty()) fail(problem);
    }

    void serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
        Com<ICoreWebView2WebResourceRequest> request;
        if (FAILED(args->get_Request(request.put()))) return;
        LPWSTR uri = nullptr;
        request->get_Uri(&uri);
        const std::string address = takeString(uri);
        // Only the program's own origin is served from the built-in files; anything else is
        // left to the web view (and the window's policy).
        if (!address.starts_with(kWindowsLocalOrigin)) return;
        const SchemeResponse answer = handlers_.serve(toCoreAddress(address));
        std::wstring headers = toWide("Content-Type: " + answer.contentType);
        for (const auto& [name, value] : answer.headers) headers += toWide("\r\n" + name + ": " + value);
        IStream* body = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                            static_cast<UINT>(answer.body.size()));
        Com<ICoreWebView2WebResourceResponse> response;
        const std::wstring reason = toWide(std::string(statusText(answer.status)));
        if (SUCCEEDED(environment_->CreateWebResourceResponse(body, answer.status, reason.c_str(),
                                                              headers.c_str(), response.put()))) {
            args->put_Response(response.p);
        }
        if (body != nullptr) body->Release();
    }

    // A bridge message: only from the program's own top document; answered by its id.
    void message(ICoreWebView2WebMessageReceivedEventArgs* args) {
        LPWSTR source = nullptr;
        args->get_Source(&source);
        const std::string page = toCoreAddress(takeString(source));
        LPWSTR text = nullptr;
        if (FAILED(args->TryGetWebMessageAsString(&text))) return;
        const std::string body = takeString(text);
        if (body == kCloseMessage) {
            // Not inside the view's own event: the view is closed from the window's queue.
            if (closing_ && page.starts_with(kCoreLocalOrigin)) post([this] { finishQuit(); });
            return;
        }
        // Only the id is read here; the bridge reads the rest.
        const nlohmann::json parsed = parseJsonLimited<nlohmann::json>(body);
        const auto found = parsed.is_object() ? parsed.find("id") : parsed.end();
        if (found == parsed.end() || !found->is_number_unsigned()) return;
        const auto id = found->get<std::uint64_t>();
        handlers_.message(body, page, [this, id](PluginResult result) {
            post([this, id, result] {
                if (webview_ == nullptr) return;
                nlohmann::json answer = {{"id", id}, {"ok", result.ok}};
                if (result.ok) {
                    answer["json"] = result.json;
                } else {
                    answer["error"] = result.error;
                }
                webview_->PostWebMessageAsJson(
                    toWide(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
                        .c_str());
            });
        });
    }

    void fail(const std::string& reason) {
        if (handlers_.failed) handlers_.failed(reason);
    }

    // The end of a close: the view goes, then the window, then the loop.
    void finishQuit() {
        if (finished_) return;
        finished_ = true;
        saveState();
        if (window_ != nullptr) ::KillTimer(window_, kCloseTimer);
        if (controller_ != nullptr) controller_->Close();
        releaseWebView();
        if (window_ != nullptr) ::DestroyWindow(window_);
        ::PostQuitMessage(status_);
    }

    // The last start's window, held to the screens there are now (defaults when none is kept).
    void loadState(UINT dpi) {
        WindowState defaults;
        defaults.width = config_.window.width;
        defaults.height = config_.window.height;
        const WindowLimits limits{config_.window.minWidth, config_.window.minHeight};
        windowState_ = defaults;
        if (config_.dataDirectory.empty()) return;
        windowStatePath_ = windowStatePath(config_.dataDirectory);
        WindowState kept = loadWindowState(windowStatePath_, defaults, limits);
        // The screens' work areas are in device pixels, the kept size in logical ones: the
        // window's whole size is held to the screens, then taken back to a logical size.
        std::vector<ScreenArea> screens;
        ::EnumDisplayMonitors(
            nullptr, nullptr,
            [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
                MONITORINFO info{};
                info.cbSize = sizeof info;
                if (::GetMonitorInfoW(monitor, &info)) {
                    const RECT& r = info.rcWork;
                    reinterpret_cast<std::vector<ScreenArea>*>(list)->push_back(
                        {r.left, r.top, r.right - r.left, r.bottom - r.top});
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&screens));
        RECT frame{0, 0, 0, 0};
        ::AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
        const int frameWidth = frame.right - frame.left;
        const int frameHeight = frame.bottom - frame.top;
        const auto device = [dpi](int logical) { return ::MulDiv(logical, static_cast<int>(dpi), 96); };
        const auto logical = [dpi](int pixels) { return ::MulDiv(pixels, 96, static_cast<int>(dpi)); };
        WindowState whole = kept;
        whole.width = device(kept.width) + frameWidth;
        whole.height = device(kept.height) + frameHeight;
        const WindowLimits deviceLimits{device(limits.minWidth) + frameWidth,
                                        device(limits.minHeight) + frameHeight};
        const WindowState fitted = fitToScreens(whole, screens, deviceLimits);
        windowState_ = kept;
        windowState_.width = std::max(limits.minWidth, logical(fitted.width - frameWidth));
        windowState_.height = std::max(limits.minHeight, logical(fitted.height - frameHeight));
        windowState_.x = fitted.x;
        windowState_.y = fitted.y;
    }

    // The window's size and place while it is neither maximized, minimized nor full screen:
    // what the next start opens with.
    void rememberPlacement() {
        if (window_ == nullptr || fullscreen_ || ::IsZoomed(window_) || ::IsIconic(window_)) return;
        RECT rect{};
        RECT client{};
        if (!::GetWindowRect(window_, &rect) || !::GetClientRect(window_, &client)) return;
        const int dpi = static_cast<int>(::GetDpiForWindow(window_));
        if (dpi <= 0 || client.right <= 0 || client.bottom <= 0) return;
        windowState_.width = ::MulDiv(client.right, 96, dpi);
        windowState_.height = ::MulDiv(client.bottom, 96, dpi);
        windowState_.x = rect.left;
        windowState_.y = rect.top;
    }

    void saveState() {
        if (windowStatePath_.empty() || window_ == nullptr) return;
        ::CreateDirectoryW(toWide(config_.dataDirectory).c_str(), nullptr);  // may be there
        windowState_.fullscreen = fullscreen_;
        windowState_.maximized = fullscreen_ ? windowed_.showCmd == SW_SHOWMAXIMIZED
                                             : ::IsZoomed(window_) != FALSE;
        saveWindowState(windowStatePath_, windowState_);
    }

    // Full screen: the window loses its frame and covers its monitor; back, it has its frame
    // and the placement it had before (maximized or not).
    void setFullscreen(bool on) {
        if (window_ == nullptr || on == fullscreen_) return;
        const LONG_PTR style = ::GetWindowLongPtrW(window_, GWL_STYLE);
        if (on) {
            WINDOWPLACEMENT placement{};
            placement.length = sizeof placement;
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            if (!::GetWindowPlacement(window_, &placement) ||
                !::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) {
                return;
            }
            rememberPlacement();
            windowed_ = placement;
            fullscreen_ = true;
            ::SetWindowLongPtrW(window_, GWL_STYLE, (style & ~WS_OVERLAPPEDWINDOW) | WS_POPUP);
            const RECT& r = monitor.rcMonitor;
            ::SetWindowPos(window_, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                           SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        } else {
            fullscreen_ = false;
            ::SetWindowLongPtrW(window_, GWL_STYLE, (style & ~WS_POPUP) | WS_OVERLAPPEDWINDOW);
            ::SetWindowPlacement(window_, &windowed_);
            ::SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                           SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER |
                               SWP_FRAMECHANGED);
        }
        resize();
    }

    void resize() {
        if (controller_ == nullptr || window_ == nullptr) return;
        RECT bounds{};
        ::GetClientRect(window_, &bounds);
        controller_->put_Bounds(bounds);
    }

    void runPosted() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            work.swap(posted_);
        }
        for (auto& fn : work) fn();
    }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* shell = reinterpret_cast<WebView2Shell*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (shell == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
        switch (message) {
        case WM_SIZE:
            shell->rememberPlacement();
            shell->resize();
            return 0;
        case WM_KEYDOWN:
            // F11 while the window itself has focus (the view has not taken it yet).
            if (wParam == VK_F11) {
                if ((lParam & (1 << 30)) == 0) shell->setFullscreen(!shell->fullscreen_);
                return 0;
            }
            return ::DefWindowProcW(window, message, wParam, lParam);
        case WM_MOVE:
            shell->rememberPlacement();
            // The view places its pop-ups (selects, tooltips) from the window's position.
            if (shell->controller_ != nullptr) shell->controller_->NotifyParentWindowPositionChanged();
            return 0;
        case WM_GETMINMAXINFO: {
            // Full screen covers the monitor, however small it is.
            if (shell->fullscreen_) return ::DefWindowProcW(window, message, wParam, lParam);
            const UINT dpi = ::GetDpiForWindow(window);
            RECT frame{0, 0, ::MulDiv(shell->config_.window.minWidth, dpi, 96),
                       ::MulDiv(shell->config_.window.minHeight, dpi, 96)};
            ::AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
            return 0;
        }
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            shell->resize();
            return 0;
        }
        case WM_TIMER:
            if (wParam == kCloseTimer) shell->finishQuit();
            return 0;
        case kRunPosted:
            shell->runPosted();
            return 0;
        case WM_CLOSE:
            shell->quit(0);
            return 0;
        case WM_DESTROY:
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            shell->window_ = nullptr;
            return 0;
        default:
            return ::DefWindowProcW(window, message, wParam, lParam);
        }
    }

    ShellConfig config_;
    ShellHandlers handlers_;
    CreateEnvironment create_ = nullptr;
    HWND window_ = nullptr;
    HBRUSH background_ = nullptr;
    ICoreWebView2Environment* environment_ = nullptr;
    ICoreWebView2Controller* controller_ = nullptr;
    ICoreWebView2* webview_ = nullptr;
    std::string startAddress_;
    std::string windowStatePath_;  // empty: nothing is remembered
    WindowState windowState_;
    bool fullscreen_ = false;
    WINDOWPLACEMENT windowed_{};  // where full screen goes back to
    std::set<UINT64> cancelled_;  // navigations the lock cancelled, until they end
    int starts_ = 0;              // web views made in this run
    int reloads_ = 0;             // start documents loaded again since the last good load
    bool loadedOnce_ = false;
    bool closing_ = false;
    bool finished_ = false;
    int status_ = 0;
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};

#undef GRIDLARK_HANDLER

}  // namespace

bool webView2RuntimeVersion(std::string& versionOrReason) {
    const auto available = reinterpret_cast<AvailableVersion>(reinterpret_cast<void*>(
        ::GetProcAddress(loader(), "GetAvailableCoreWebView2BrowserVersionString")));
    if (available == nullptr) {
        versionOrReason = std::string(kNoWebView2Runtime) + " (WebView2Loader.dll is missing)";
        return false;
    }
    LPWSTR version = nullptr;
    const HRESULT result = available(nullptr, &version);
    versionOrReason = takeString(version);
    if (FAILED(result) || versionOrReason.empty()) {
        versionOrReason = kNoWebView2Runtime;
        return false;
    }
    return true;
}

std::unique_ptr<Shell> makeShell(std::string& error) {
    if (!webView2RuntimeVersion(error)) return nullptr;
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        error = "the window system could not start";
        return nullptr;
    }
    return std::make_unique<WebView2Shell>();
}

// Runs `fn` on the shell's thread (the updater finishes its work there).
void postToShell(Shell& shell, std::function<void()> fn) {
    static_cast<WebView2Shell&>(shell).post(std::move(fn));
}

}  // namespace gridlark::host
