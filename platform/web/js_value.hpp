#pragma once
// Reading JavaScript values defensively: anything of the wrong type gives
// the fallback instead of a conversion the browser would make up.

#include <emscripten/val.h>

#include <optional>
#include <string>

namespace gridlark {

// The text of a string value; empty for anything else.
std::string jsText(const emscripten::val& value);
// A finite number; `fallback` for anything else.
double jsNumber(const emscripten::val& value, double fallback = 0);
// A whole number within the int range; nullopt for anything else.
std::optional<int> jsInt(const emscripten::val& value);
bool isNullish(const emscripten::val& value);

}  // namespace gridlark
