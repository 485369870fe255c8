#pragma once
// Facts about the page from window, location and navigator.

#include <emscripten/val.h>

#include "platform/env.hpp"

namespace gridlark {

class WebEnv : public Env {
public:
    WebEnv();

    std::string query() override;
    bool automated() override;
    bool reducedMotion() override;
    double pixelRatio() override;
    WindowSize windowSize() override;

private:
    emscripten::val window_;
};

}  // namespace gridlark
