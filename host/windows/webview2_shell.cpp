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
#include <nlohmann/json.hpp>
#include <utility>

#include "host/shell.hpp"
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

// A COM handler interface answered by a function; reference counted as COM asks.
template <typename Interface, typename... Args>
class Handler final : public Interface {
public:
    explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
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

template <typename Interface, typename... Args>
Interface* handler(std::type_identity_t<std::function<HRESULT(Args...)>> fn) {
    return new Handler<Interface, Args...>(std::move(fn));
}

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

class WebView2Shell final : public Shell {
public:
    ~WebView2Shell() override {
        if (webview_ != nullptr) webview_->Release();
        if (controller_ != nullptr) controller_->Release();
        if (environment_ != nullptr) environment_->Release();
    }

    std::string create(const ShellConfig& config, ShellHandlers handlers) override {
        config_ = config;
        handlers_ = std::move(handlers);
        const auto create = reinterpret_cast<CreateEnvironment>(
            reinterpret_cast<void*>(::GetProcAddress(loader(), "CreateCoreWebView2EnvironmentWithOptions")));
        if (create == nullptr) return kNoWebView2Runtime;
        if (auto problem = createWindow(); !problem.empty()) return problem;

        const std::wstring data = toWide(config_.dataDirectory);
        const HRESULT started = create(
            nullptr, data.c_str(), nullptr,
            handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                    ICoreWebView2Environment*>([this](HRESULT result, ICoreWebView2Environment* env) {
                if (FAILED(result) || env == nullptr) {
                    fail(hresultText("the web view could not start", result));
                    return S_OK;
                }
                environment_ = env;
                env->AddRef();
                env->CreateCoreWebView2Controller(
                    window_,
                    handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                            ICoreWebView2Controller*>(
                        [this](HRESULT made, ICoreWebView2Controller* controller) {
                            if (FAILED(made) || controller == nullptr) {
                                fail(hresultText("the web view could not start", made));
                                return S_OK;
                            }
                            controller_ = controller;
                            controller->AddRef();
                            setUp();
                            return S_OK;
                        }));
                return S_OK;
            }));
        if (FAILED(started)) return hresultText("the web view could not start", started);
        ::ShowWindow(window_, SW_SHOWNORMAL);
        ::UpdateWindow(window_);
        ::SetForegroundWindow(window_);
        return {};
    }

    void load(std::string_view uri) override {
        pendingLoad_ = toViewAddress(uri);
        if (webview_ != nullptr) webview_->Navigate(toWide(pendingLoad_).c_str());
    }

    int run() override {
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        return status_;
    }

    void quit(int status) override {
        status_ = status;
        // The page's hide-time handlers run as the view goes away with the window.
        if (controller_ != nullptr) controller_->Close();
        if (window_ != nullptr) ::DestroyWindow(window_);
        ::PostQuitMessage(status);
    }

    void runScript(std::string body, ScriptDone done) override {
        if (webview_ == nullptr) return done(PluginResult::failure("the page is not loaded"));
        const std::wstring script = toWide("(async () => {" + body + "})()");
        webview_->ExecuteScript(
            script.c_str(),
            handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
                [done](HRESULT result, LPCWSTR json) {
                    if (FAILED(result)) {
                        done(PluginResult::failure(hresultText("the script failed", result)));
                    } else {
                        done(PluginResult::value(json != nullptr ? toUtf8(json) : "null"));
                    }
                    return S_OK;
                }));
    }

    void snapshot(std::string, std::function<void(bool)> done) override { done(false); }

    // Runs `work` on the window's thread.
    void post(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            posted_.push_back(std::move(work));
        }
        ::PostMessageW(window_, kRunPosted, 0, 0);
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
        // Logical pixels: the window's size follows the system's scale, centred on the screen.
        const UINT dpi = ::GetDpiForSystem();
        RECT frame{0, 0, ::MulDiv(config_.window.width, dpi, 96),
                   ::MulDiv(config_.window.height, dpi, 96)};
        ::AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
        const int width = frame.right - frame.left;
        const int height = frame.bottom - frame.top;
        RECT work{};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        const int x = work.left + std::max(0L, (work.right - work.left - width) / 2);
        const int y = work.top + std::max(0L, (work.bottom - work.top - height) / 2);
        const std::wstring title = toWide(config_.window.title);
        window_ = ::CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, x, y,
                                    width, height, nullptr, nullptr, instance, this);
        if (window_ == nullptr) {
            return "the window could not be made: " + systemMessage(::GetLastError());
        }
        return {};
    }

    void setUp() {
        controller_->get_CoreWebView2(&webview_);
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
        for (const std::string& script : config_.startScripts) {
            webview_->AddScriptToExecuteOnDocumentCreated(toWide(script).c_str(), nullptr);
        }
        const std::wstring filter = toWide(std::string(kWindowsLocalOrigin) + "*");
        webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        EventRegistrationToken token{};
        webview_->add_WebResourceRequested(
            handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebResourceRequestedEventArgs*>(
                [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                    serve(args);
                    return S_OK;
                }),
            &token);
        // The top document and every frame go through the same navigation lock.
        auto* lock = handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                             ICoreWebView2NavigationStartingEventArgs*>(
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                LPWSTR uri = nullptr;
                args->get_Uri(&uri);
                if (!allow(takeString(uri), false)) args->put_Cancel(TRUE);
                return S_OK;
            });
        webview_->add_NavigationStarting(lock, &token);
        webview_->add_FrameNavigationStarting(lock, &token);
        webview_->add_NewWindowRequested(
            handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2NewWindowRequestedEventArgs*>(
                [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                    LPWSTR uri = nullptr;
                    args->get_Uri(&uri);
                    allow(takeString(uri), true);  // never a new window; maybe the browser
                    args->put_Handled(TRUE);
                    return S_OK;
                }),
            &token);
        webview_->add_WebMessageReceived(
            handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebMessageReceivedEventArgs*>(
                [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                    message(args);
                    return S_OK;
                }),
            &token);
        webview_->add_NavigationCompleted(
            handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                    ICoreWebView2NavigationCompletedEventArgs*>(
                [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                    BOOL ok = FALSE;
                    args->get_IsSuccess(&ok);
                    if (ok && handlers_.loaded) {
                        handlers_.loaded();
                    } else if (!ok && handlers_.failed) {
                        handlers_.failed("the start document could not be loaded");
                    }
                    return S_OK;
                }),
            &token);
        webview_->add_ProcessFailed(
            handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                    ICoreWebView2ProcessFailedEventArgs*>(
                [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*) {
                    if (handlers_.failed) handlers_.failed("the web view's process ended");
                    return S_OK;
                }),
            &token);
        if (!pendingLoad_.empty()) webview_->Navigate(toWide(pendingLoad_).c_str());
    }

    // Release builds: no developer tools, context menu, browser keys, status bar, zoom,
    // password or form saving.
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
    }

    bool allow(const std::string& viewUri, bool newWindow) {
        const std::string uri = toCoreAddress(viewUri);
        const Navigation verdict = handlers_.decide(uri, newWindow);
        if (verdict == Navigation::OpenExternally && handlers_.openExternally) {
            handlers_.openExternally(uri);
        }
        return verdict == Navigation::Allow;
    }

    void serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
        Com<ICoreWebView2WebResourceRequest> request;
        if (FAILED(args->get_Request(request.put()))) return;
        LPWSTR uri = nullptr;
        request->get_Uri(&uri);
        const SchemeResponse answer = handlers_.serve(toCoreAddress(takeString(uri)));
        std::wstring headers = toWide("Content-Type: " + answer.contentType);
        for (const auto& [name, value] : answer.headers) headers += toWide("\r\n" + name + ": " + value);
        IStream* body = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                            static_cast<UINT>(answer.body.size()));
        Com<ICoreWebView2WebResourceResponse> response;
        const std::wstring reason = answer.status == 200 ? L"OK" : L"Not Found";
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
        const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
        if (!parsed.is_object() || !parsed.contains("id") || !parsed["id"].is_number_unsigned()) {
            return;
        }
        const auto id = parsed["id"].get<std::uint64_t>();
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

    void resize() {
        if (controller_ == nullptr) return;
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
            shell->resize();
            return 0;
        case WM_GETMINMAXINFO: {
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
            return 0;
        }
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
    HWND window_ = nullptr;
    HBRUSH background_ = nullptr;
    ICoreWebView2Environment* environment_ = nullptr;
    ICoreWebView2Controller* controller_ = nullptr;
    ICoreWebView2* webview_ = nullptr;
    std::string pendingLoad_;
    int status_ = 0;
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};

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
