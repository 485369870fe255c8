#pragma once
// Cutting text from the page down to a length for a message, without splitting a character.

#include <cstddef>
#include <string_view>

namespace gridlark::host {

// The longest start of `text` of at most `maxBytes` bytes that ends on a UTF-8 character
// boundary: a character that would be cut is left out whole.
inline std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    // text[end] is the first byte left out; while it continues a character (10xxxxxx), that
    // character began earlier and goes too.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace gridlark::host
