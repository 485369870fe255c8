/*
 * Hands text to the page's clipboard glue, which answers either at once with a bool or later
 * through a one-shot callback, whose id is registered before the glue call that carries it.
 */
#include "platform/web/web_clipboard.hpp"

#include <string>
#include <utility>

#include "platform/web/js_callbacks.hpp"

namespace gridlark {

WebClipboard::WebClipboard(JsCallbacks& callbacks) : callbacks_(callbacks), glue_(jsGlue()) {}

bool WebClipboard::writeText(std::string_view text) {
    return glue_.call<bool>("clipboardWrite", std::string(text));
}

void WebClipboard::writeTextThen(std::string_view text, std::function<void(bool)> done) {
    const int id = callbacks_.addOnce([done = std::move(done)](const JsArgs& args) {
        if (done) done(args.value.isTrue());
    });
    glue_.call<void>("clipboardWriteThen", id, std::string(text));
}

}  // namespace gridlark
