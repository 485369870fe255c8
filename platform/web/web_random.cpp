#include "platform/web/web_random.hpp"

#include "platform/web/js_callbacks.hpp"

namespace gridlark {

using emscripten::val;

WebRandom::WebRandom() : math_(val::global("Math")), glue_(jsGlue()) {}

double WebRandom::uniform() { return math_.call<double>("random"); }

bool WebRandom::secureBytes(std::span<std::uint8_t> out) {
    if (out.empty()) return true;
    // A view of the buffer inside the module's memory: nothing may allocate
    // between making it and filling it, since growing the memory detaches it.
    const val view(emscripten::typed_memory_view(out.size(), out.data()));
    return glue_.call<bool>("randomFill", view);
}

}  // namespace gridlark
