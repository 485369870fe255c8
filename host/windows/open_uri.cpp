// The URL opener's Windows part: the shell's default handler for the address.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "host/opener.hpp"
#include "host/windows/wide.hpp"

namespace gridlark::host {

std::string openExternally(std::string_view url) {
    return openWith(url, [](const std::string& text) -> std::string {
        const std::wstring wide = toWide(text);
        const auto result = reinterpret_cast<std::intptr_t>(
            ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // Values above 32 mean the handler was started.
        if (result > 32) return {};
        return "could not open the address: " + systemMessage(::GetLastError());
    });
}

}  // namespace gridlark::host
