// A stand-in for the WebView2 runtime, for the Windows program's tests under Wine only (never
// installed, never shipped): a DLL named WebView2Loader.dll placed beside the program answers
// the two functions the shell loads from the real loader, and plays the runtime's part: the
// environment, controller, web view, settings and event arguments the shell uses. Every call
// the shell makes is recorded; events come from a scenario file. Methods the shell is not
// expected to use answer E_NOTIMPL (recorded with "notImplemented").
//
// The record: the file GRIDLARK_WEBVIEW2_RECORD names (a Windows path), one JSON object per
// line, written through at once:
//   {"t": <ms since the DLL was loaded>, "call": <what>, ...}
//   "call" is
//     "<Kind>.<method>"  a call of the shell on one of the stand-in's objects; "obj" is the
//                        object's number within its kind (Environment, Controller, WebView,
//                        Settings, NavigationStartingArgs, ...), the arguments follow by name;
//                        "hr" is there when the answer was not S_OK; a dead object's answer has
//                        "ended" ("browser process exited" / "controller closed");
//                        "<Kind>.QueryInterface" has "iid" (the interface's name) and "hr";
//                        "Controller.put_Bounds" has "clientRect", the parent's client area
//                        at that moment.
//     "CreateCoreWebView2EnvironmentWithOptions", "GetAvailableCoreWebView2BrowserVersionString"
//     "handler.QueryInterface"  once per handler the shell hands over: "interface" and "hr" of
//                        asking it for its own interface
//     "handler.Invoke"   a handler that answered a failure ("interface", "hr")
//     "event.<Event>"    an event the stand-in raises, with "view", its data and "handlers"
//                        (how many were registered); "event.<Event>.done" what came of it
//                        (NavigationStarting: "cancelled"; WebResourceRequested: "answer", the
//                        response's status, reason, headers, body length and first 200 bytes;
//                        NewWindowRequested: "outcome" handled / given a view / popup;
//                        AcceleratorKeyPressed, raised on the controller: "outcome" handled /
//                        page, where an unhandled key goes)
//     "event.ControllerCompleted"  with "window": the parent window's placement
//     "scenario.loaded" / "scenario.start" / "scenario.step" / "scenario.done" / "scenario.error"
//     "window.placement" / "window.minTrackSize"  the parent window after a scenario step:
//                        "rect", "client" [w, h], "frame" [w, h], "title", "visible",
//                        "workArea", "monitor" (its monitor's whole rect), "dpi", "style"
//                        ({"popup", "caption", "thickFrame"}), "bounds" (the controller's),
//                        "minTrackSize" [x, y]
//     "process.detach"   the program is ending
//
// The scenario: the file GRIDLARK_WEBVIEW2_SCENARIO names (JSON):
//   {"options": {"scriptsHang": true,           ExecuteScript never answers
//                "scriptDelayMs": 500,          ExecuteScript answers after this long
//                "failEnvironment": {"nth": 2, "hresult": "0x80070002", "atOnce": false},
//                                               the n-th environment creation fails, through
//                                               its completion handler (atOnce: as the answer
//                                               of the call itself)
//                "noVersion": true,             no runtime version is found
//                "scriptMessages": [{"contains": "text", "message": "gone"}]},
//                                               a script containing "text" makes the page post
//                                               the web message "gone" once it has run
//    "steps": [{"after": <ms>, "do": <step>, ...}, ...]}
// Steps start once the first page navigation has completed (whatever its outcome) and run one
// after another, each `after` ms after the one before, on the newest view and its window:
//   navigate {uri}           the page navigates (a link the player follows)
//   frameNavigate {uri}      a frame of the page navigates
//   request {uri, context, ignoreFilters}   the page asks for a resource (context: SCRIPT,
//                            DOCUMENT, IMAGE, ...); without a matching filter nothing is raised
//                            unless ignoreFilters
//   message {source, text | json}           the page posts a web message (text: a string)
//   newWindow {uri}          the page asks for a new window
//   processFailed {kind}     a process fails (COREWEBVIEW2_PROCESS_FAILED_KIND_ name, with or
//                            without the prefix); BROWSER_PROCESS_EXITED ends every object of
//                            that browser process
//   close                    the window's close button (WM_CLOSE to the parent window)
//   resize {width, height}   the parent window is resized (SetWindowPos)
//   dpi {dpi, rect}          WM_DPICHANGED with the dpi and the suggested [l, t, r, b]
//   minTrackSize             WM_GETMINMAXINFO to the parent window; records ptMinTrackSize
//   window                   records the parent window's placement
//   key {key, kind, repeat}  a key while the view has focus (key: "F11", "F5", ... or a
//                            virtual-key number; kind: down (default) or up; repeat: held down)
//                            goes to the controller's AcceleratorKeyPressed handlers

#include <windows.h>

#include <WebView2.h>

#include "tests/windows/webview2_stand_in/runtime.hpp"
#include "tests/windows/webview2_stand_in/ui_thread.hpp"
#include "tests/windows/webview2_stand_in/web_objects.hpp"

namespace gridlark::stand_in {

extern const wchar_t* const kBrowserVersion = L"131.0.2903.40";

namespace {

Json optionsJson(ICoreWebView2EnvironmentOptions* options) {
    if (options == nullptr) return nullptr;
    Json out = Json::object();
    LPWSTR text = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text))) out["additionalBrowserArguments"] = utf8(text);
    ::CoTaskMemFree(text);
    text = nullptr;
    if (SUCCEEDED(options->get_Language(&text))) out["language"] = utf8(text);
    ::CoTaskMemFree(text);
    return out;
}

}  // namespace
}  // namespace gridlark::stand_in

using namespace gridlark::stand_in;

extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    static int made = 0;
    const int nth = ++made;
    adoptUiThread();
    record("CreateCoreWebView2EnvironmentWithOptions",
           {{"nth", nth},
            {"browserFolder", browserFolder != nullptr ? Json(utf8(browserFolder)) : Json(nullptr)},
            {"userDataFolder", userDataFolder != nullptr ? Json(utf8(userDataFolder)) : Json(nullptr)},
            {"options", optionsJson(environmentOptions)},
            {"thread", ::GetCurrentThreadId()}});
    if (handler == nullptr) return E_POINTER;
    checkHandler(handler);
    const Options& settings = options();
    if (nth == settings.failEnvironment) {
        const HRESULT failure = settings.failEnvironmentWith;
        record("event.EnvironmentCompleted", {{"nth", nth}, {"hr", hresultText(failure)},
                                              {"atOnce", settings.failEnvironmentAtOnce}});
        if (settings.failEnvironmentAtOnce) return failure;
        post([done = Ref(handler), failure] { done->Invoke(failure, nullptr); });
        return S_OK;
    }
    auto environment = Ref<Environment>::adopt(
        new Environment(std::make_shared<Life>(Life{"browser process exited"})));
    post([done = Ref(handler), environment, nth] {
        record("event.EnvironmentCompleted", {{"nth", nth}, {"environment", environment->number()}});
        done->Invoke(S_OK, environment.get());
    });
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserFolder,
                                                                               LPWSTR* version) {
    const bool none = options().noVersion;
    record("GetAvailableCoreWebView2BrowserVersionString",
           {{"browserFolder", browserFolder != nullptr ? Json(utf8(browserFolder)) : Json(nullptr)},
            {"found", !none}});
    if (version == nullptr) return E_POINTER;
    if (none) {
        *version = nullptr;
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    *version = taskString(kBrowserVersion);
    return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) record("process.detach");
    return TRUE;
}
