#pragma once
// Small helpers for the screens' markup: escaping of data texts, and the few
// element shapes the screens repeat (an element with a class, an action button).

#include <string>
#include <string_view>

#include "common/markup.hpp"

namespace gridlark {

// <tag class="cls">inner</tag>; `inner` is markup and goes in as it is.
std::string element(std::string_view tag, std::string_view cls, std::string_view inner);

// A button that carries an action. Every text given here is escaped.
struct ActionButton {
    std::string_view cls;       // style classes
    std::string_view act;       // "data-act"
    std::string_view arg = {};  // "data-arg", left out when empty
    bool disabled = false;
    std::string_view label = {};  // "aria-label", left out when empty
    std::string_view id = {};     // element id, left out when empty
};

// <button ...>inner</button>; `inner` is markup and goes in as it is.
std::string button(const ActionButton& b, std::string_view inner);

// A title in bold over a small line, stacked in one span (big and grid buttons).
// Both are markup and go in as they are.
std::string titled(std::string_view title, std::string_view line);

}  // namespace gridlark
