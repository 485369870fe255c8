#pragma once
// Math.random for what only has to look random; crypto.getRandomValues for
// secret bytes, written straight into the caller's buffer.

#include <emscripten/val.h>

#include "platform/random.hpp"

namespace gridlark {

class WebRandom : public Random {
public:
    WebRandom();

    double uniform() override;
    bool secureBytes(std::span<std::uint8_t> out) override;

private:
    emscripten::val math_;
    emscripten::val glue_;
};

}  // namespace gridlark
