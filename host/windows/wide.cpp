/*
 * Converts text in two passes, one call to measure and one to fill, and turns system error codes
 * into UTF-8 text. Empty input, or a measuring call that fails, gives an empty string, so callers
 * get no separate error.
 */
#include "host/windows/wide.hpp"

#include <windows.h>

namespace gridlark::host {

std::wstring toWide(std::string_view text) {
    if (text.empty()) return {};
    // The explicit length means the count has no terminator: the two bytes of "é" measure as one
    // wide character.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              size);
    }
    return out;
}

std::string toUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              size, nullptr, nullptr);
    }
    return out;
}

std::string systemMessage(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores its own allocation in buffer, which LocalFree must
    // release once the text is copied. IGNORE_INSERTS is needed because no insert arguments are
    // passed.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? toUtf8(std::wstring_view(buffer, length)) : std::string();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    // A code without a system message still yields text, such as "error 12345".
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

}  // namespace gridlark::host
