#pragma once
// Facts about the page and the window it runs in.

#include <string>

namespace gridlark {

struct WindowSize {
    double width = 0;   // inner width in logical pixels
    double height = 0;  // inner height in logical pixels
};

class Env {
public:
    virtual ~Env() = default;
    // The page address's query part, without the leading '?'.
    virtual std::string query() = 0;
    // True when the page is driven by automation software.
    virtual bool automated() = 0;
    virtual bool reducedMotion() = 0;
    // The device pixel ratio as the platform reports it (0 when it reports none).
    virtual double pixelRatio() = 0;
    virtual WindowSize windowSize() = 0;
};

}  // namespace gridlark
