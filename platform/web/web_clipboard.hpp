#pragma once
// Clipboard text: the asynchronous Clipboard API where the page may use it,
// else the document's copy command on a hidden text field.

#include <emscripten/val.h>

#include "platform/clipboard.hpp"
#include "platform/web/js_callbacks.hpp"

namespace gridlark {

class WebClipboard : public Clipboard {
public:
    explicit WebClipboard(JsCallbacks& callbacks);
    // True when the browser took the request (the Clipboard API may still
    // refuse it later; that refusal is not reported).
    bool writeText(std::string_view text) override;
    // Waits for the Clipboard API's answer; when it refuses, the copy command
    // is tried before reporting failure.
    void writeTextThen(std::string_view text, std::function<void(bool)> done) override;

private:
    JsCallbacks& callbacks_;
    emscripten::val glue_;
};

}  // namespace gridlark
