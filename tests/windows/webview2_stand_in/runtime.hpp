#pragma once
// The stand-in's process-wide state: the options of the scenario file, the views alive, and
// the scenario's start once the first page navigation has completed.

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/windows/webview2_stand_in/object.hpp"

namespace gridlark::stand_in {

class Controller;
class WebView;

struct Options {
    bool scriptsHang = false;     // ExecuteScript never answers
    int scriptDelayMs = 0;        // ExecuteScript answers after this long
    int failEnvironment = 0;      // the n-th environment creation fails (1: the first)
    HRESULT failEnvironmentWith = E_FAIL;
    bool failEnvironmentAtOnce = false;  // returned by the call instead of the completion
    bool noVersion = false;       // GetAvailableCoreWebView2BrowserVersionString finds none
    // A script that contains `first` makes the page post `second` (a web message) when it ends.
    std::vector<std::pair<std::string, Json>> scriptMessages;
};

// Read from GRIDLARK_WEBVIEW2_SCENARIO the first time they are asked for.
const Options& options();

// Starts the scenario's steps (once: later calls do nothing).
void startScenario();

void controllerMade(Controller* controller);
void controllerGone(Controller* controller);
void viewMade(WebView* view);
void viewGone(WebView* view);
// The newest controller or view alive (the scenario acts on them); nullptr when none.
Controller* newestController();
WebView* newestView();
std::vector<WebView*> views();

// The parent window's placement: window rect, client size, title, visibility, work area, dpi.
Json windowJson(HWND window);

}  // namespace gridlark::stand_in
