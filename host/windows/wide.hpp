#pragma once
// UTF-8 (the host's strings) to UTF-16 (Windows' wide calls) and back.

#include <string>
#include <string_view>

namespace gridlark::host {

std::wstring toWide(std::string_view text);
std::string toUtf8(std::wstring_view text);
// The system's message for an error code, without its line break: "Access is denied."
std::string systemMessage(unsigned long code);

}  // namespace gridlark::host
