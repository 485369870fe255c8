#pragma once
#include <string_view>

namespace gridlark {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Puts `text` on the clipboard; false when refused.
    virtual bool writeText(std::string_view text) = 0;
};

}  // namespace gridlark
