#pragma once
// The audio synthesis graph: oscillators, gains with scheduled ramps, one-shot
// sample buffers and a band-pass filter, all timed on the context's clock.
// Nodes are small integer handles owned by the context.

#include <vector>

namespace gridlark {

using AudioNode = int;

enum class Wave { Sine, Triangle, Square };

class AudioContext {
public:
    virtual ~AudioContext() = default;

    virtual double currentTime() = 0;  // seconds on the audio clock
    virtual double sampleRate() = 0;
    virtual bool suspended() = 0;
    virtual void resume() = 0;  // asks; does not wait
    // Asks the context to stop rendering (its clock stands still until resume); does not wait.
    // Nodes and scheduled events are kept.
    virtual void suspend() = 0;

    virtual AudioNode destination() = 0;
    virtual AudioNode createGain(double gain) = 0;
    virtual void setGainAt(AudioNode gain, double value, double at) = 0;
    virtual void rampGainAt(AudioNode gain, double value, double at) = 0;  // exponential
    virtual AudioNode createOscillator(Wave wave) = 0;
    virtual void setFrequencyAt(AudioNode oscillator, double hz, double at) = 0;
    virtual void rampFrequencyAt(AudioNode oscillator, double hz, double at) = 0;  // exponential
    // A one-channel buffer player at the context's sample rate.
    virtual AudioNode createBufferSource(std::vector<float> samples) = 0;
    virtual AudioNode createBandpass(double hz, double q) = 0;
    virtual void connect(AudioNode from, AudioNode to) = 0;
    virtual void start(AudioNode source, double at) = 0;
    virtual void stop(AudioNode source, double at) = 0;
    // Forgets `source` and the nodes in `chain` once the source has ended.
    virtual void releaseWhenEnded(AudioNode source, std::vector<AudioNode> chain) = 0;
};

class Audio {
public:
    virtual ~Audio() = default;
    // A new audio context, or null when the platform has none. Called once.
    virtual AudioContext* createContext() = 0;
    // Asks the platform to treat the audio as a media playback session.
    virtual void requestPlaybackSession() = 0;
};

}  // namespace gridlark
