/*
 * Makes controllers and web resource responses for the shell and answers the browser version. Each
 * call passes through enter before its arguments are checked, and a failure from enter ends it.
 * Controller creation checks its arguments at once but does its work in a posted task, so the
 * outcome of that task reaches the shell only through the completion handler. The browser_ Life is
 * handed on to the controllers made here, so they share it with the environment.
 */
#include <utility>

#include "tests/windows/webview2_stand_in/runtime.hpp"
#include "tests/windows/webview2_stand_in/ui_thread.hpp"
#include "tests/windows/webview2_stand_in/web_objects.hpp"

namespace gridlark::stand_in {

// The version the stand-in answers for the runtime and its environments.
extern const wchar_t* const kBrowserVersion;

Environment::Environment(std::shared_ptr<Life> browser)
    : NotImplemented("Environment", {browser}), browser_(std::move(browser)) {}

// Completes from the message loop, as the runtime does: never inside this call.
HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (HRESULT dead = enter("CreateCoreWebView2Controller",
                             {{"parent", reinterpret_cast<std::uintptr_t>(parent)}});
        FAILED(dead)) {
        return dead;
    }
    if (handler == nullptr) return E_POINTER;
    if (!::IsWindow(parent)) return E_INVALIDARG;
    checkHandler(handler);
    // The task captures browser and parent by value and not this, so it can run after the
    // environment has been released.
    post([browser = browser_, parent, done = Ref(handler)] {
        // Checked again, since the browser can end or the window be destroyed before the task
        // runs; the handler then gets a failure and no controller.
        if (browser->ended || !::IsWindow(parent)) {
            const HRESULT failed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            record("event.ControllerCompleted", {{"hr", hresultText(failed)}});
            done->Invoke(failed, nullptr);
            return;
        }
        auto controller = Ref<Controller>::adopt(new Controller(parent, browser));
        record("event.ControllerCompleted",
               {{"controller", controller->number()}, {"view", controller->view()->number()},
                {"window", windowJson(parent)}});
        done->Invoke(S_OK, controller.get());
    });
    return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                               LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
    // The body is read now, while the shell's stream is sure to be alive.
    auto made = Ref<WebResourceResponse>::adopt(new WebResourceResponse(
        status, reason != nullptr ? reason : L"", headers != nullptr ? headers : L"",
        readStream(content)));
    // The response is built before enter because its summary goes into the call's record, so even
    // a refused call has read the stream.
    if (HRESULT dead = enter("CreateWebResourceResponse", made->summary()); FAILED(dead)) {
        return dead;
    }
    if (response == nullptr) return E_POINTER;
    // This reference belongs to the caller, by COM's rule for returned pointers.
    made->AddRef();
    *response = made.get();
    return S_OK;
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) {
    if (HRESULT dead = enter("get_BrowserVersionString"); FAILED(dead)) return dead;
    if (version == nullptr) return E_POINTER;
    *version = taskString(kBrowserVersion);
    return S_OK;
}

}  // namespace gridlark::stand_in
