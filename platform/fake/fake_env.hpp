/*
 * Gives tests fixed, repeatable window facts, random values and clipboard behaviour. A test sets
 * the public fields directly, and the overrides read them on each call, so a change shows at the
 * next call.
 */
#pragma once
#include <string>

#include "platform/clipboard.hpp"
#include "platform/env.hpp"
#include "platform/random.hpp"

namespace gridlark {

// Window facts set by the test.
class FakeEnv : public Env {
public:
    std::string queryText;
    bool automation = false;
    bool reduced = false;
    double ratio = 1;
    WindowSize size{1100, 800};

    std::string query() override { return queryText; }
    bool automated() override { return automation; }
    bool reducedMotion() override { return reduced; }
    double pixelRatio() override { return ratio; }
    WindowSize windowSize() override { return size; }
};

// A repeatable stand-in for the platform's unseeded source.
class FakeRandom : public Random {
public:
    double value = 0.5;  // what uniform() returns; step added after each call
    double step = 0;
    double uniform() override {
        const double v = value;
        value += step;
        // Wraps back into [0, 1), given a step from 0 up to but not including 1: from 0.5 with
        // step 0.25 the calls return 0.5, 0.75, 0, 0.25.
        if (value >= 1) value -= 1;
        return v;
    }
    bool secureBytes(std::span<std::uint8_t> out) override {
        // The cast keeps the low byte: index 6 gives 233, index 7 gives 270 - 256 = 14.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 37 + 11);
        return true;
    }
};

class FakeClipboard : public Clipboard {
public:
    std::string text;
    bool refuse = false;
    bool writeText(std::string_view t) override {
        if (refuse) return false;
        text = std::string(t);
        return true;
    }
};

}  // namespace gridlark
