/*
 * Writes the call record and converts between the text, HRESULT and rectangle forms the other
 * sources use. A call to record() builds its whole line first, then takes a mutex, opens the file
 * if this is the first line, and appends with a single write. Without a usable file, recording
 * quietly does nothing.
 */
#include "tests/windows/webview2_stand_in/record.hpp"

#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace gridlark::stand_in {
namespace {

using Clock = std::chrono::steady_clock;
// Set while the DLL's globals are initialised, which makes load time the zero of "t".
const Clock::time_point kLoaded = Clock::now();

struct RecordFile {
    std::mutex mutex;
    HANDLE file = INVALID_HANDLE_VALUE;
    bool opened = false;

    // Call with the mutex held. The flag is set before the attempt, so a missing variable or a
    // failed open is not tried again.
    HANDLE get() {
        if (opened) return file;
        opened = true;
        wchar_t name[MAX_PATH * 2];
        const DWORD length = ::GetEnvironmentVariableW(L"GRIDLARK_WEBVIEW2_RECORD", name, MAX_PATH * 2);
        // Zero means unset or empty; a result as large as the buffer means the name did not fit.
        if (length == 0 || length >= MAX_PATH * 2) return file;
        // Appending handles from several processes land their lines whole.
        file = ::CreateFileW(name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file;
    }
};

// Never destroyed: the program's end is recorded while the DLL is let go.
RecordFile& recordFile() {
    static auto* file = new RecordFile;
    return *file;
}

}  // namespace

void record(std::string_view call, const Json& fields) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - kLoaded).count();
    Json line = {{"t", ms}, {"call", call}};
    for (const auto& [key, value] : fields.items()) line[key] = value;
    // Invalid UTF-8 is replaced, since the default handler would throw out of the call being
    // recorded.
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    RecordFile& out = recordFile();
    std::lock_guard<std::mutex> lock(out.mutex);
    const HANDLE file = out.get();
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string utf8(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return {};
    // With length -1 the size includes the terminator: "ab" gives 3, so the string gets 2
    // characters.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    // An explicit length is passed because a string_view need not be terminated, so the size
    // counts no terminator here.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

LPWSTR taskString(std::wstring_view text) {
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text.data(), text.size() * sizeof(wchar_t));
    out[text.size()] = L'\0';
    return out;
}

std::string hresultText(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

HRESULT hresultOf(const Json& value, HRESULT fallback) {
    if (value.is_number_integer()) return static_cast<HRESULT>(value.get<long long>());
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        char* end = nullptr;
        // Base 0 accepts hex and decimal: "0x80070002" and "2147942402" give the same HRESULT.
        // Trailing characters or empty text lead to the fallback.
        const unsigned long number = std::strtoul(text.c_str(), &end, 0);
        if (end != text.c_str() && *end == '\0') return static_cast<HRESULT>(number);
    }
    return fallback;
}

Json rectJson(const RECT& rect) { return Json::array({rect.left, rect.top, rect.right, rect.bottom}); }

}  // namespace gridlark::stand_in
