/*
 * Runs queued and delayed work on one thread by way of a hidden message-only window.
 * adoptUiThread() must come first, on the thread that is to run the work, and that thread must
 * pump messages. post() and after() store a function under the mutex and then signal the window,
 * whose procedure takes it out and runs it.
 */
#include "tests/windows/webview2_stand_in/ui_thread.hpp"

#include <windows.h>

#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "tests/windows/webview2_stand_in/record.hpp"

namespace gridlark::stand_in {
namespace {

constexpr UINT kRunPosted = WM_APP + 7;

struct UiThread {
    HWND window = nullptr;
    std::mutex mutex;
    std::deque<std::function<void()>> posted;
    std::map<UINT_PTR, std::function<void()>> timers;
    UINT_PTR nextTimer = 1;
};

// Never destroyed: work still queued when the program ends holds the shell's handlers, which
// must not be released once the program's own runtime has shut down.
UiThread& ui() {
    static auto* thread = new UiThread;
    return *thread;
}

// Drains the whole queue, including work added while it runs, so later kRunPosted messages may
// find nothing left to do.
void runPosted() {
    UiThread& thread = ui();
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(thread.mutex);
            if (thread.posted.empty()) return;
            // Moved out so that it runs after the lock is released; work that calls post() or
            // after() would otherwise lock the same mutex twice.
            work = std::move(thread.posted.front());
            thread.posted.pop_front();
        }
        work();
    }
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunPosted) {
        runPosted();
        return 0;
    }
    // Windows timers repeat until killed, so this one is stopped before its work runs, as that
    // work may pump messages.
    if (message == WM_TIMER) {
        ::KillTimer(window, wParam);
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(ui().mutex);
            auto it = ui().timers.find(wParam);
            if (it == ui().timers.end()) return 0;
            work = std::move(it->second);
            ui().timers.erase(it);
        }
        work();
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void adoptUiThread() {
    UiThread& thread = ui();
    // The first successful call settles the thread; later calls change nothing.
    if (thread.window != nullptr) return;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &windowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"gridlark.webview2-stand-in";
    ::RegisterClassExW(&windowClass);
    thread.window = ::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0,
                                      HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    record("standIn.uiThread", {{"thread", ::GetCurrentThreadId()}, {"ok", thread.window != nullptr}});
}

void post(std::function<void()> work) {
    UiThread& thread = ui();
    {
        std::lock_guard<std::mutex> lock(thread.mutex);
        thread.posted.push_back(std::move(work));
    }
    ::PostMessageW(thread.window, kRunPosted, 0, 0);
}

void after(unsigned ms, std::function<void()> work) {
    UiThread& thread = ui();
    UINT_PTR id = 0;
    {
        std::lock_guard<std::mutex> lock(thread.mutex);
        // Ids start at 1 and are not reused while the counter lasts, so a late WM_TIMER cannot run
        // another timer's work.
        id = thread.nextTimer++;
        // Stored before the timer is set, so the work is there when WM_TIMER arrives.
        thread.timers.emplace(id, std::move(work));
    }
    ::SetTimer(thread.window, id, ms, nullptr);
}

}  // namespace gridlark::stand_in
