#pragma once
// What a Windows update must be before it is run: a PE32+ executable for x86-64 (the signed
// installer). Reads the headers only; plain byte arithmetic, so it is the same on any system.

#include <optional>
#include <string>
#include <string_view>

namespace gridlark::host {

// Whether `artifact` is a Windows program this machine runs: the "MZ" header, a PE signature
// inside the file, machine x86-64, an executable image that is not a DLL, the PE32+ optional
// header and a Windows GUI or console subsystem. Returns the reason it is not, or nothing.
std::optional<std::string> checkWindowsProgram(std::string_view artifact);

}  // namespace gridlark::host
