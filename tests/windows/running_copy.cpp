// A stand-in for a running gridlark in the installer's tests under Wine: a top-level window of
// the program's class, "gridlark.main", that a test copies over the installed gridlark.exe and
// starts before running the installer or the uninstaller.
//
//   gridlark.exe <log file> [--ignore-close]
//
// Appends "open" to the log once its window exists and "closed" when it ends on WM_CLOSE, as
// the program does. With --ignore-close it stays open and appends "close ignored" instead; it
// then ends when the file "<log file>.stop" appears.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring logFile;
bool ignoreClose = false;

void note(const char* line) {
    FILE* out = ::_wfopen(logFile.c_str(), L"ab");
    if (out == nullptr) return;
    std::fprintf(out, "%s\n", line);
    std::fclose(out);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            if (ignoreClose) {
                note("close ignored");
                return 0;
            }
            note("closed");
            ::DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        case WM_TIMER:
            if (::GetFileAttributesW((logFile + L".stop").c_str()) != INVALID_FILE_ATTRIBUTES) {
                ::DestroyWindow(window);
            }
            return 0;
        default:
            return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gridlark.exe <log file> [--ignore-close]\n");
        return 2;
    }
    logFile = argv[1];
    ignoreClose = argc > 2 && std::wcscmp(argv[2], L"--ignore-close") == 0;

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"gridlark.main";
    if (::RegisterClassW(&windowClass) == 0) return 1;
    const HWND window = ::CreateWindowExW(0, L"gridlark.main", L"gridlark", WS_OVERLAPPEDWINDOW,
                                          CW_USEDEFAULT, CW_USEDEFAULT, 320, 240, nullptr, nullptr,
                                          windowClass.hInstance, nullptr);
    if (window == nullptr) return 1;
    ::SetTimer(window, 1, 100, nullptr);
    note("open");

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
