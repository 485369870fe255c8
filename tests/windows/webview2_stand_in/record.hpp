#pragma once
// The stand-in's record: one JSON object per line, appended to the file that
// GRIDLARK_WEBVIEW2_RECORD names (a Windows path) and written through at once, since the
// program may end with _Exit. Every line starts with "t" (ms since the DLL was loaded) and
// "call" (what happened); the format is described in exports.cpp.

#include <windows.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace gridlark::stand_in {

using Json = nlohmann::ordered_json;

// Appends {"t": ..., "call": call, ...fields} to the record (nothing when no file is named).
void record(std::string_view call, const Json& fields = Json::object());

std::string utf8(const wchar_t* text);
std::wstring wide(std::string_view text);
// A copy the caller frees with CoTaskMemFree, as WebView2 hands out strings.
LPWSTR taskString(std::wstring_view text);
// "0x80070002"
std::string hresultText(HRESULT result);
// A number, or "0x..." text, as an HRESULT; `fallback` for anything else.
HRESULT hresultOf(const Json& value, HRESULT fallback);
// [left, top, right, bottom]
Json rectJson(const RECT& rect);

}  // namespace gridlark::stand_in
