#include "platform/web/web_clipboard.hpp"

#include <string>

#include "platform/web/js_callbacks.hpp"

namespace gridlark {

WebClipboard::WebClipboard() : glue_(jsGlue()) {}

bool WebClipboard::writeText(std::string_view text) {
    return glue_.call<bool>("clipboardWrite", std::string(text));
}

}  // namespace gridlark
