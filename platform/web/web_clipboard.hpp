#pragma once
// Clipboard text: the asynchronous Clipboard API where the page may use it,
// else the document's copy command on a hidden text field.

#include <emscripten/val.h>

#include "platform/clipboard.hpp"

namespace gridlark {

class WebClipboard : public Clipboard {
public:
    WebClipboard();
    // True when the browser took the request (the Clipboard API may still
    // refuse it later; that refusal is not reported).
    bool writeText(std::string_view text) override;

private:
    emscripten::val glue_;
};

}  // namespace gridlark
