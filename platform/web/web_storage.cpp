/*
 * Forwards each store operation to the glue by method name, with keys and values copied into
 * std::string, and turns the answers back into C++ values.
 */
#include "platform/web/web_storage.hpp"

#include "platform/web/js_callbacks.hpp"
#include "platform/web/js_value.hpp"

namespace gridlark {

using emscripten::val;

WebStorage::WebStorage() : glue_(jsGlue()) {}

std::optional<std::string> WebStorage::get(std::string_view key) {
    const val text = glue_.call<val>("storageGet", std::string(key));
    // A stored empty string is still a string, so it comes back as a value and not as nullopt.
    if (!text.isString()) return std::nullopt;
    return text.as<std::string>();
}

bool WebStorage::set(std::string_view key, std::string_view value) {
    return glue_.call<bool>("storageSet", std::string(key), std::string(value));
}

bool WebStorage::remove(std::string_view key) {
    return glue_.call<bool>("storageRemove", std::string(key));
}

std::vector<std::string> WebStorage::keys() {
    const val list = glue_.call<val>("storageKeys");
    std::vector<std::string> out;
    const int n = jsInt(list["length"]).value_or(0);
    // A negative n would turn into a huge size_t here.
    out.reserve(n > 0 ? n : 0);
    for (int i = 0; i < n; ++i) {
        const val key = list[i];
        if (key.isString()) out.push_back(key.as<std::string>());
    }
    return out;
}

}  // namespace gridlark
