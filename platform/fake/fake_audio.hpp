#pragma once
// An audio graph that makes no sound: it keeps every node it hands out with
// its connections, scheduled values and start/stop times, and logs every call
// in order, so tests can ask which oscillators started when and at what pitch.

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio.hpp"

namespace gridlark {

enum class FakeNodeKind { Destination, Gain, Oscillator, BufferSource, Bandpass };

// One scheduled value of a gain or a frequency: set at `at`, or an
// exponential ramp that reaches `value` at `at`.
struct ParamEvent {
    double value;
    double at;
    bool ramp;
};

struct FakeAudioNode {
    FakeNodeKind kind = FakeNodeKind::Gain;
    Wave wave = Wave::Sine;          // oscillators
    double value = 0;                // gain at creation, or band-pass centre (Hz)
    double q = 0;                    // band-pass
    std::vector<float> samples;      // buffer sources
    std::vector<ParamEvent> events;  // gain (gains) or frequency (oscillators) changes, in order
    std::vector<AudioNode> outputs;
    std::optional<double> startAt;
    std::optional<double> stopAt;
    bool releaseAsked = false;     // a source whose release was asked for
    std::vector<AudioNode> chain;  // the nodes to release with it
};

enum class AudioCallKind {
    Resume,
    Suspend,
    CreateGain,
    SetGain,
    RampGain,
    CreateOscillator,
    SetFrequency,
    RampFrequency,
    CreateBufferSource,
    CreateBandpass,
    Connect,
    Start,
    Stop,
    Release,
};

// One call on the context. `node` is the node created or acted on, `target`
// the other end of a connection; `value` and `at` hold the call's number and time.
struct AudioCall {
    AudioCallKind kind;
    AudioNode node = 0;
    AudioNode target = 0;
    double value = 0;
    double at = 0;
};

class FakeAudioContext : public AudioContext {
public:
    FakeAudioContext();

    double now = 0;  // the audio clock, moved by the test
    // How far the clock moves on after each reading, as a real audio clock
    // runs on between two reads of the same pass (0: it stands still).
    double tick = 0;
    int reads = 0;  // readings of the clock so far
    double rate = 48000;
    bool isSuspended = false;
    int resumeCount = 0;
    int suspendCount = 0;
    std::vector<AudioCall> calls;
    std::map<AudioNode, FakeAudioNode> nodes;
    // Calls that name an unknown node or a node of the wrong kind.
    std::vector<std::string> misuse;

    double currentTime() override {
        ++reads;
        const double read = now;
        now += tick;
        return read;
    }
    double sampleRate() override { return rate; }
    bool suspended() override { return isSuspended; }
    void resume() override;
    void suspend() override;

    AudioNode destination() override { return destination_; }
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

    // The node with this id; a test asking for an unknown id fails loudly.
    const FakeAudioNode& node(AudioNode id) const { return nodes.at(id); }
    // The ids of all nodes of a kind, in order of creation.
    std::vector<AudioNode> nodesOf(FakeNodeKind kind) const;

private:
    AudioNode add(FakeNodeKind kind);
    // The node `id` when it exists and is of one of the kinds; else records misuse.
    FakeAudioNode* expect(AudioNode id, std::initializer_list<FakeNodeKind> kinds,
                          const char* call);
    void schedule(AudioCallKind kind, AudioNode gainOrOsc, FakeNodeKind nodeKind, double value,
                  double at);

    AudioNode destination_ = 0;
    AudioNode next_ = 1;
};

// The platform's audio: hands out the one fake context, or none when told the
// platform has no audio.
class FakeAudio : public Audio {
public:
    bool available = true;
    int createCount = 0;
    int playbackRequests = 0;
    FakeAudioContext context;

    AudioContext* createContext() override {
        ++createCount;
        return available ? &context : nullptr;
    }
    void requestPlaybackSession() override { ++playbackRequests; }
};

}  // namespace gridlark
