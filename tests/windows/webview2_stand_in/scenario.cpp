// The scenario: the file GRIDLARK_WEBVIEW2_SCENARIO names (described in exports.cpp). Its
// options are read when first asked for; its steps play one after another on the UI thread,
// starting once the first page navigation has completed, each `after` ms after the one before.

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "tests/windows/webview2_stand_in/runtime.hpp"
#include "tests/windows/webview2_stand_in/ui_thread.hpp"
#include "tests/windows/webview2_stand_in/web_objects.hpp"

namespace gridlark::stand_in {
namespace {

// Without a usable scenario file both members keep their defaults: no failures or delays, and no
// steps.
struct Scenario {
    Options options;
    Json steps = Json::array();
};

// A file that cannot be opened gives empty text, which the caller then reports as not being a JSON
// object.
std::string fileText(const wchar_t* path) {
    const HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[8192];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
    ::CloseHandle(file);
    return text;
}

Scenario loadScenario() {
    Scenario scenario;
    wchar_t path[MAX_PATH * 2];
    const DWORD length = ::GetEnvironmentVariableW(L"GRIDLARK_WEBVIEW2_SCENARIO", path, MAX_PATH * 2);
    // An unset variable is normal and leaves no record line; a path too long for the buffer is
    // treated the same way.
    if (length == 0 || length >= MAX_PATH * 2) return scenario;
    // Exceptions are turned off, so malformed text yields a discarded value, which fails the
    // object test below instead of throwing.
    const Json file = Json::parse(fileText(path), nullptr, false);
    if (!file.is_object()) {
        record("scenario.error", {{"file", utf8(path)}, {"error", "not a JSON object"}});
        return scenario;
    }
    const Json options = file.value("options", Json::object());
    Options& out = scenario.options;
    out.scriptsHang = options.value("scriptsHang", false);
    out.scriptDelayMs = options.value("scriptDelayMs", 0);
    out.noVersion = options.value("noVersion", false);
    // "nth" left out stays 0, which matches no creation since they count from 1. A value that is
    // not an object leaves all three fields at their defaults.
    if (const Json fail = options.value("failEnvironment", Json::object()); fail.is_object()) {
        out.failEnvironment = fail.value("nth", 0);
        out.failEnvironmentWith = hresultOf(fail.value("hresult", Json()), E_FAIL);
        out.failEnvironmentAtOnce = fail.value("atOnce", false);
    }
    for (const Json& rule : options.value("scriptMessages", Json::array())) {
        // A rule needs a string to look for and a message of any JSON type. Others are dropped
        // without a record line, and the remaining rules keep their file order.
        if (rule.is_object() && rule.value("contains", Json()).is_string() && rule.contains("message")) {
            out.scriptMessages.emplace_back(rule["contains"].get<std::string>(), rule["message"]);
        }
    }
    // Steps are not checked here; a badly shaped one shows up only when its turn comes.
    if (file.contains("steps") && file["steps"].is_array()) scenario.steps = file["steps"];
    record("scenario.loaded", {{"file", utf8(path)}, {"options", options}, {"steps", scenario.steps.size()}});
    return scenario;
}

// The first use loads the file, whether that is an option lookup or the scenario's start.
// loadScenario() must not call this function or options(), because it runs inside the
// initialisation of this static. The object is never freed, so references into it stay valid for
// queued steps.
Scenario& scenario() {
    static auto* loaded = new Scenario(loadScenario());
    return *loaded;
}

// A missing key and a value that is not a string both give an empty string.
std::wstring text(const Json& step, const char* key) {
    const Json value = step.value(key, Json());
    return value.is_string() ? wide(value.get<std::string>()) : std::wstring();
}

// Accepts the short name or the full enumerator name. An unknown or empty name becomes
// UNKNOWN_PROCESS_EXITED, so a misspelt kind still raises an event.
COREWEBVIEW2_PROCESS_FAILED_KIND failedKind(std::string name) {
    static const std::pair<const char*, COREWEBVIEW2_PROCESS_FAILED_KIND> kinds[] = {
        {"BROWSER_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
        {"RENDER_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
        {"RENDER_PROCESS_UNRESPONSIVE", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
        {"FRAME_RENDER_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
        {"UTILITY_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED},
        {"SANDBOX_HELPER_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED},
        {"GPU_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
        {"PPAPI_PLUGIN_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED},
        {"PPAPI_BROKER_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED},
        {"UNKNOWN_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED},
    };
    // "COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED" is cut to "GPU_PROCESS_EXITED", the
    // form used in the table.
    const std::string prefix = "COREWEBVIEW2_PROCESS_FAILED_KIND_";
    if (name.starts_with(prefix)) name = name.substr(prefix.size());
    for (const auto& [each, kind] : kinds) {
        if (name == each) return kind;
    }
    return COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
}

// Names must match exactly, including case; anything outside the table counts as OTHER.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext(const std::string& name) {
    static const std::pair<const char*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> contexts[] = {
        {"DOCUMENT", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
        {"STYLESHEET", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
        {"IMAGE", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
        {"FONT", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
        {"SCRIPT", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
        {"FETCH", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
        {"XML_HTTP_REQUEST", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
    };
    for (const auto& [each, context] : contexts) {
        if (name == each) return context;
    }
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

// The parent window and the controller's bounds, after a step that moved the window.
void recordWindow(const char* what, Controller* controller) {
    // Putting the window and the bounds in one line shows whether the controller followed the
    // window's new size.
    Json fields = windowJson(controller->parent());
    fields["bounds"] = rectJson(controller->bounds());
    record(what, fields);
}

// Plays one step; false when there was nothing to play it on.
bool play(const Json& step) {
    const std::string what = step.value("do", "");
    WebView* view = newestView();
    Controller* controller = newestController();
    // Both are required even for steps that use only one of them, such as "window" or "message".
    // The caller records the step as skipped.
    if (view == nullptr || controller == nullptr) return false;
    if (what == "navigate" || what == "frameNavigate") {
        view->navigate(text(step, "uri"), true, what == "frameNavigate");
    } else if (what == "request") {
        view->request(text(step, "uri"), resourceContext(step.value("context", "SCRIPT")),
                      step.value("ignoreFilters", false));
    } else if (what == "message") {
        // "json" takes precedence over "text". With neither, the message is an empty JSON string.
        Json message = step.contains("json") ? step["json"] : Json(step.value("text", ""));
        view->message(text(step, "source"), std::move(message));
    } else if (what == "newWindow") {
        view->newWindow(text(step, "uri"));
    } else if (what == "processFailed") {
        const auto kind = failedKind(step.value("kind", ""));
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
            // Every object of that browser process is dead from now on; each view hears of it.
            const auto browser = view->browser();
            // The flag is set before any view is told, so a handler that calls back into one of
            // these objects already gets the dead-object error.
            browser->ended = true;
            for (WebView* each : views()) {
                if (each->browser() == browser) each->processFailed(kind);
            }
        } else {
            view->processFailed(kind);
        }
    } else if (what == "close") {
        ::PostMessageW(controller->parent(), WM_CLOSE, 0, 0);
    } else if (what == "resize") {
        ::SetWindowPos(controller->parent(), nullptr, 0, 0, step.value("width", 800),
                       step.value("height", 600), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // SetWindowPos has returned by now, so the line shows the window as the call left it,
        // including any limits its procedure applied.
        recordWindow("window.placement", controller);
    } else if (what == "dpi") {
        // The same value is sent for both axes, as Windows does in WM_DPICHANGED.
        const UINT dpi = step.value("dpi", 96u);
        const Json r = step.value("rect", Json::array({0, 0, 800, 600}));
        // The message carries a pointer to this local. That works because SendMessageW returns
        // only after the window procedure has finished with it.
        RECT suggested{r[0].get<LONG>(), r[1].get<LONG>(), r[2].get<LONG>(), r[3].get<LONG>()};
        ::SendMessageW(controller->parent(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                       reinterpret_cast<LPARAM>(&suggested));
        recordWindow("window.placement", controller);
    } else if (what == "minTrackSize") {
        MINMAXINFO info{};
        // Starts from the system's own limits. A parent that does not change them therefore gets
        // the system minimum recorded, not zeros.
        info.ptMinTrackSize = {::GetSystemMetrics(SM_CXMINTRACK), ::GetSystemMetrics(SM_CYMINTRACK)};
        info.ptMaxTrackSize = {::GetSystemMetrics(SM_CXMAXTRACK), ::GetSystemMetrics(SM_CYMAXTRACK)};
        ::SendMessageW(controller->parent(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        Json fields = windowJson(controller->parent());
        fields["minTrackSize"] = {info.ptMinTrackSize.x, info.ptMinTrackSize.y};
        record("window.minTrackSize", fields);
    } else if (what == "key") {
        // {"key": "F11" | "F5" | "F<n>" | a virtual-key number, "kind": "down" | "up",
        //  "repeat": bool}; then the window as it is now.
        const Json name = step.value("key", Json("F11"));
        // Stays 0 when "key" is neither an unsigned number nor "F" followed by more text.
        UINT key = 0;
        if (name.is_number_unsigned()) {
            key = name.get<UINT>();
        } else if (name.is_string() && name.get<std::string>().size() > 1 &&
                   name.get<std::string>()[0] == 'F') {
            // "F5" becomes VK_F1 + 5 - 1, that is 0x70 + 4 = 0x74, which is VK_F5. Text such as
            // "Fx" makes stoi throw, and playFrom() records the error.
            key = VK_F1 + static_cast<UINT>(std::stoi(name.get<std::string>().substr(1))) - 1;
        }
        // Anything other than "up" counts as a key press.
        const auto kind = step.value("kind", "down") == "up" ? COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP
                                                             : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
        controller->key(kind, key, step.value("repeat", false));
    } else if (what == "window") {
        recordWindow("window.placement", controller);
    } else {
        // Still returns true below, so an unknown step is recorded as an error and not also as
        // skipped.
        record("scenario.error", {{"step", step}, {"error", "unknown step"}});
    }
    return true;
}

// Schedules one step and returns; the timer callback plays it and then schedules the next. Only
// one step is pending at a time, so a step that blocks holds back those after it.
void playFrom(std::size_t index) {
    const Json& steps = scenario().steps;
    if (index >= steps.size()) {
        record("scenario.done");
        return;
    }
    const Json& step = steps[index];
    // A step that is not an object gets no delay and is recorded as skipped in its turn.
    const unsigned delay = step.is_object() ? step.value("after", 0u) : 0u;
    // The delay runs from the end of the step before: with "after" 100 and then 50, the second
    // plays at least 150 ms after the start, plus however long the first took. Zero also goes
    // through the timer, so a long list does not deepen the stack.
    after(delay, [index] {
        const Json& step = scenario().steps[index];
        record("scenario.step", {{"index", index}, {"step", step}});
        try {
            // The type test comes first because play() reads the step by key. Both causes are
            // recorded with the same reason.
            if (!step.is_object() || !play(step)) {
                record("scenario.skipped", {{"index", index}, {"why", "no view to play it on"}});
            }
        } catch (const std::exception& error) {  // a step of the wrong shape
            record("scenario.error", {{"index", index}, {"error", error.what()}});
        }
        // Outside the try block, so a skipped or failed step does not stop the rest.
        playFrom(index + 1);
    });
}

}  // namespace

const Options& options() { return scenario().options; }

void startScenario() {
    static bool started = false;
    if (started) return;
    // Set before the first step is scheduled, so later completed navigations cannot start a second
    // run.
    started = true;
    record("scenario.start", {{"steps", scenario().steps.size()}});
    playFrom(0);
}

}  // namespace gridlark::stand_in
