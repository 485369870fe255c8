/*
 * Tracks the live controllers and views in creation order and describes a window's placement as
 * JSON. Objects are added by the Made functions and removed by the Gone functions; the lists hold
 * plain pointers, so an object must be removed before its memory goes. The scenario picks its
 * targets from the ends of these lists.
 */
#include "tests/windows/webview2_stand_in/runtime.hpp"

#include <algorithm>
#include <vector>

#include "tests/windows/webview2_stand_in/web_objects.hpp"

namespace gridlark::stand_in {
namespace {

// Objects alive, oldest first. The stand-in's objects are used on the UI thread only.
std::vector<Controller*>& controllers() {
    // Allocated once and never freed, so objects released late in shutdown can still remove
    // themselves.
    static auto* list = new std::vector<Controller*>;
    return *list;
}

std::vector<WebView*>& liveViews() {
    static auto* list = new std::vector<WebView*>;
    return *list;
}

template <class T>
void forget(std::vector<T*>& list, T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

void controllerMade(Controller* controller) { controllers().push_back(controller); }
void controllerGone(Controller* controller) { forget(controllers(), controller); }
void viewMade(WebView* view) { liveViews().push_back(view); }
void viewGone(WebView* view) { forget(liveViews(), view); }

// When the newest controller goes, the one made before it becomes the newest again.
Controller* newestController() { return controllers().empty() ? nullptr : controllers().back(); }
WebView* newestView() { return liveViews().empty() ? nullptr : liveViews().back(); }
// Returns a copy, so a caller's loop keeps valid iterators if the live list changes meanwhile.
std::vector<WebView*> views() { return liveViews(); }

Json windowJson(HWND window) {
    RECT rect{};
    RECT client{};
    RECT work{};
    ::GetWindowRect(window, &rect);
    ::GetClientRect(window, &client);
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    MONITORINFO monitor{};
    // GetMonitorInfoW requires the size to be filled in first.
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    // WS_CAPTION consists of two bits, so the test below compares against the full mask; a border
    // alone must not count as a caption.
    const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
    wchar_t title[256] = {};
    ::GetWindowTextW(window, title, 256);
    // The frame is what the window adds around its client area: 816 x 639 outside and 800 x 600
    // inside give [16, 39].
    const LONG width = rect.right - rect.left;
    const LONG height = rect.bottom - rect.top;
    return {{"rect", rectJson(rect)},
            {"client", {client.right - client.left, client.bottom - client.top}},
            {"frame", {width - (client.right - client.left), height - (client.bottom - client.top)}},
            {"title", utf8(title)},
            {"visible", ::IsWindowVisible(window) != FALSE},
            {"workArea", rectJson(work)},
            {"monitor", rectJson(monitor.rcMonitor)},
            {"style", {{"popup", (style & WS_POPUP) != 0},
                       {"caption", (style & WS_CAPTION) == WS_CAPTION},
                       {"thickFrame", (style & WS_THICKFRAME) != 0}}},
            {"dpi", ::GetDpiForWindow(window)}};
}

}  // namespace gridlark::stand_in
