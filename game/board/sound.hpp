#pragma once
// Every sound of the game, synthesised at run time: named effects made of
// short enveloped tones and filtered noise, and a looping four-chord tune
// scheduled ahead on the audio clock. The audio graph is only created at the
// first user gesture (`unlock`); until then, and on platforms without audio,
// everything here is silent and does nothing. When no tune plays and the last
// sound has ended a moment ago, the context is suspended so that it stops
// rendering silence; the next sound resumes it before it is scheduled (a
// suspended clock stands still, so the sound keeps its shape and starts as
// soon as the context runs again).

#include <optional>
#include <string_view>

#include "platform/audio.hpp"
#include "platform/random.hpp"
#include "platform/timers.hpp"

namespace gridlark {

// Which gain stage a tone feeds: the effects bus or the music bus.
enum class Bus { Sfx, Mus };

class Sound {
public:
    Sound(Audio& audio, Timers& timers, Random& random);
    ~Sound();
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    // Creates the audio graph at the first call (and starts the tune, once in
    // the program's life); resumes a suspended context at every call.
    void unlock();
    // Allows or silences new effects; the tune is not affected.
    void setSound(bool on);
    // Allows the tune; switching it off also stops it, switching it on does not start it.
    void setMusic(bool on);
    // One named effect; `n` is the number of lines, used by "clear" only.
    void play(std::string_view name, int n = 0);
    // Starts the tune from its first chord, unless it already plays.
    void startMusic();
    // Stops scheduling the tune; notes already scheduled sound to their end.
    void stopMusic();

    // An enveloped oscillator `delay` seconds from now: f0 Hz, gliding to f1
    // when given, `dur` seconds long with a 10 ms attack up to `peak`.
    void tone(double f0, double dur, Wave wave, double peak,
              std::optional<double> f1 = std::nullopt, double delay = 0, Bus bus = Bus::Sfx);
    // The same tone starting at `t0` on the audio clock. Callers that place
    // several notes read the clock once and give each note its own start on
    // that one reading, so the clock moving between reads cannot shift notes
    // against each other.
    void toneAt(double t0, double f0, double dur, Wave wave, double peak,
                std::optional<double> f1 = std::nullopt, Bus bus = Bus::Sfx);
    // A burst of white noise fading to silence over `dur` seconds, band-passed
    // around `centre` Hz, starting now on the effects bus.
    void noise(double dur, double gain, double centre);
    // Schedules every music step that starts within the look-ahead window.
    void schedule();
    // Suspends the context when no tune plays and the last sound ended kRestAfterMs ago; else
    // checks again then. Called by the rest timer.
    void rest();

    // How long the context keeps running after the last sound has ended.
    static constexpr double kRestAfterMs = 3000;

    AudioContext* ctx = nullptr;  // none until the first unlock
    AudioNode master = 0;         // gain 0.8 into the output
    AudioNode sfx = 0;            // effects bus into master
    AudioNode mus = 0;            // music bus into master
    bool sound = true;
    bool music = true;
    TimerId musicTimer = 0;  // the scheduler's repeating timer; 0 when the tune is stopped
    double nextNote = 0;     // audio-clock start of the next music step
    int step = 0;            // music steps scheduled since the tune last started
    bool started = false;    // the first unlock has started the tune
    double busyUntil = 0;    // audio-clock end of the last sound scheduled
    TimerId restTimer = 0;   // the pending rest check; 0 when none
    bool resting = false;    // this engine suspended the context and has not resumed it

private:
    void createGraph();
    void noiseAt(double t0, double dur, double gain, double centre);
    // Resumes the context when it is suspended or asked to suspend.
    void wake();
    // (Re)arms the rest check `ms` from now, or for a moment after the last sound ends.
    void restIn(double ms);
    void restLater(double now);  // `now`: the audio clock's reading

    Audio& audio_;
    Timers& timers_;
    Random& random_;
    bool contextAsked_ = false;  // the platform is asked for a context only once
};

}  // namespace gridlark
