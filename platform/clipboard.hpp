#pragma once
#include <functional>
#include <string_view>

namespace gridlark {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Puts `text` on the clipboard; false when refused.
    virtual bool writeText(std::string_view text) = 0;
    // Puts `text` on the clipboard and tells `done` whether it is there:
    // where the platform only answers later, so does `done`.
    virtual void writeTextThen(std::string_view text, std::function<void(bool)> done) {
        const bool ok = writeText(text);
        if (done) done(ok);
    }
};

}  // namespace gridlark
