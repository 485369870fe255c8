#pragma once
// Web Audio: the AudioContext (or the older webkitAudioContext) and its
// nodes, kept in a table under small integer handles. Arguments the browser
// would throw on (a non-finite value, a negative time, a ramp to zero, a
// second start) are caught here before the call.

#include <emscripten/val.h>

#include <memory>
#include <unordered_map>

#include "platform/audio.hpp"
#include "platform/web/js_callbacks.hpp"

namespace gridlark {

class WebAudioContext : public AudioContext {
public:
    WebAudioContext(JsCallbacks& callbacks, emscripten::val context);

    double currentTime() override;
    double sampleRate() override;
    bool suspended() override;
    void resume() override;
    void suspend() override;

    AudioNode destination() override;
    AudioNode createGain(double gain) override;
    void setGainAt(AudioNode gain, double value, double at) override;
    void rampGainAt(AudioNode gain, double value, double at) override;
    AudioNode createOscillator(Wave wave) override;
    void setFrequencyAt(AudioNode oscillator, double hz, double at) override;
    void rampFrequencyAt(AudioNode oscillator, double hz, double at) override;
    AudioNode createBufferSource(std::vector<float> samples) override;
    AudioNode createBandpass(double hz, double q) override;
    void connect(AudioNode from, AudioNode to) override;
    void start(AudioNode source, double at) override;
    void stop(AudioNode source, double at) override;
    void releaseWhenEnded(AudioNode source, std::vector<AudioNode> chain) override;

private:
    struct Node {
        emscripten::val node;
        bool source = false;  // an oscillator or buffer player: it can start and stop
        bool started = false;
    };
    AudioNode keep(emscripten::val node, bool source = false);
    Node* find(AudioNode id);
    // Sets `param` (an AudioParam property of the node) at `at`, or ramps it there.
    void schedule(AudioNode id, const char* param, double value, double at, bool ramp);

    JsCallbacks& callbacks_;
    emscripten::val context_;
    emscripten::val glue_;
    std::unordered_map<AudioNode, Node> nodes_;
    AudioNode next_ = 1;
    AudioNode destination_ = 0;
};

class WebAudio : public Audio {
public:
    explicit WebAudio(JsCallbacks& callbacks);

    // Made once; later calls return the same context (or null again).
    AudioContext* createContext() override;
    void requestPlaybackSession() override;

private:
    JsCallbacks& callbacks_;
    emscripten::val glue_;
    bool asked_ = false;
    std::unique_ptr<WebAudioContext> context_;
};

}  // namespace gridlark
