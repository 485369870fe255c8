#include "game/board/sound.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace gridlark {

namespace {

// Output stages.
constexpr double kMasterGain = 0.8;
constexpr double kSfxGain = 1;
constexpr double kMusicGain = 0.22;

// Tone envelope: exponential ramps cannot reach zero, so "silent" is 0.0001.
constexpr double kSilence = 0.0001;
constexpr double kAttack = 0.01;
constexpr double kStopAfter = 0.02;  // the oscillator runs a little past its envelope
constexpr double kNoiseQ = 0.8;

// The tune: eighth notes at 72 beats per minute, scheduled 0.25 s ahead by a
// 60 ms timer, so the rhythm follows the audio clock, not the timer.
constexpr double kEighth = 60.0 / 72 / 2;
constexpr double kLookAhead = 0.25;
constexpr double kSchedulerMs = 60;
constexpr double kStartLead = 0.1;
constexpr int kStepsPerChord = 8;
// D major, B minor, E minor, A major, as MIDI note numbers.
constexpr int kChords[4][3] = {{62, 66, 69}, {59, 62, 66}, {64, 67, 71}, {57, 61, 64}};
// Which chord note the melody plays on each eighth of the bar.
constexpr int kMelodyPattern[kStepsPerChord] = {0, 1, 2, 1, 2, 1, 0, 2};

double midiHz(int note) { return 440 * std::pow(2.0, (note - 69) / 12.0); }

struct Note {
    double f0;
    std::optional<double> f1;  // glide target, reached at the note's end
    double dur;
    Wave wave;
    double peak;
    double at;  // seconds after the effect starts
};

struct Burst {
    double dur;
    double gain;
    double centre;
};

struct Effect {
    std::vector<Note> notes;
    std::optional<Burst> burst;
};

// Equal notes of one wave and peak, `gap` seconds apart.
std::vector<Note> sequence(std::initializer_list<double> hz, double dur, Wave wave, double peak,
                           double gap) {
    std::vector<Note> notes;
    for (double f : hz)
        notes.push_back(
            {f, std::nullopt, dur, wave, peak, gap * static_cast<double>(notes.size())});
    return notes;
}

// A rising arpeggio from C5, one more note per cleared line: three for one
// line up to eight for six or more.
Effect clearEffect(int lines) {
    constexpr int kSemitones[] = {0, 4, 7, 12, 16, 19, 24, 28};
    const int count = std::clamp(lines, 1, 6) + 2;
    Effect effect;
    for (int j = 0; j < count; ++j) {
        const double hz = 523 * std::pow(2.0, kSemitones[j] / 12.0);
        effect.notes.push_back({hz, std::nullopt, 0.16, Wave::Triangle, 0.09, 0.05 * j});
    }
    effect.burst = Burst{0.15, 0.2, 3000};
    return effect;
}

std::optional<Effect> effectFor(std::string_view name, int lines) {
    using W = Wave;
    if (name == "clear") return clearEffect(lines);
    if (name == "pick") return Effect{{{520, 700, 0.05, W::Triangle, 0.06, 0}}, std::nullopt};
    if (name == "place") return Effect{{{220, 160, 0.07, W::Sine, 0.12, 0}}, Burst{0.05, 0.3, 900}};
    if (name == "gem")
        return Effect{
            {{1568, 2093, 0.1, W::Sine, 0.08, 0}, {2637, std::nullopt, 0.12, W::Sine, 0.05, 0.06}},
            std::nullopt};
    if (name == "combo")
        return Effect{sequence({784, 988, 1175, 1568}, 0.12, W::Square, 0.035, 0.045),
                      std::nullopt};
    if (name == "back") return Effect{{{330, 250, 0.08, W::Triangle, 0.06, 0}}, std::nullopt};
    if (name == "ui")
        return Effect{{{740, std::nullopt, 0.05, W::Triangle, 0.07, 0}}, std::nullopt};
    if (name == "win")
        return Effect{
            sequence({523, 659, 784, 1047, 784, 1047, 1319}, 0.25, W::Triangle, 0.13, 0.11),
            std::nullopt};
    if (name == "lose")
        return Effect{sequence({392, 330, 262}, 0.3, W::Triangle, 0.1, 0.16), std::nullopt};
    return std::nullopt;
}

}  // namespace

Sound::Sound(Audio& audio, Timers& timers, Random& random)
    : audio_(audio), timers_(timers), random_(random) {
    audio_.requestPlaybackSession();
}

Sound::~Sound() {
    stopMusic();
    if (restTimer != 0) timers_.cancel(restTimer);
}

void Sound::unlock() {
    if (!ctx) {
        if (contextAsked_) return;  // the platform has no audio: stay silent
        contextAsked_ = true;
        ctx = audio_.createContext();
        if (!ctx) return;
        createGraph();
    }
    wake();
    if (!started) {
        started = true;
        startMusic();
    }
    if (musicTimer == 0) restLater(ctx->currentTime());
}

void Sound::wake() {
    if (!ctx) return;
    // A suspend asked for a moment ago may not show in the state yet: the engine's own flag
    // covers it, so a sound scheduled in between is never left on a stopped clock.
    if (resting || ctx->suspended()) ctx->resume();
    resting = false;
}

void Sound::restIn(double ms) {
    if (!ctx) return;
    if (restTimer != 0) timers_.cancel(restTimer);
    restTimer = timers_.after(ms, [this] {
        restTimer = 0;
        rest();
    });
}

void Sound::restLater(double now) {
    restIn(std::max(0.0, busyUntil - now) * 1000 + kRestAfterMs);
}

void Sound::rest() {
    // Already at rest, or held by the platform (whose clock then stands still): nothing to do.
    if (!ctx || musicTimer != 0 || resting || ctx->suspended()) return;
    // The timers and the audio clock may drift apart: the audio clock has the last word.
    const double left = busyUntil + kRestAfterMs / 1000 - ctx->currentTime();
    if (left > 0.001) {
        restIn(left * 1000);
        return;
    }
    resting = true;
    ctx->suspend();
}

void Sound::createGraph() {
    master = ctx->createGain(kMasterGain);
    ctx->connect(master, ctx->destination());
    sfx = ctx->createGain(kSfxGain);
    ctx->connect(sfx, master);
    mus = ctx->createGain(kMusicGain);
    ctx->connect(mus, master);
}

void Sound::setSound(bool on) { sound = on; }

void Sound::setMusic(bool on) {
    music = on;
    if (!on) stopMusic();
}

void Sound::play(std::string_view name, int n) {
    if (!sound || !ctx) return;
    const std::optional<Effect> effect = effectFor(name, n);
    if (!effect) return;
    wake();
    // One reading of the clock for the whole effect: its parts keep their spacing.
    const double now = ctx->currentTime();
    if (effect->burst)
        noiseAt(now, effect->burst->dur, effect->burst->gain, effect->burst->centre);
    for (const Note& note : effect->notes)
        toneAt(now + note.at, note.f0, note.dur, note.wave, note.peak, note.f1);
    if (musicTimer == 0) restLater(now);
}

void Sound::startMusic() {
    if (!ctx || !music || musicTimer != 0) return;
    wake();
    if (restTimer != 0) {
        timers_.cancel(restTimer);
        restTimer = 0;
    }
    nextNote = ctx->currentTime() + kStartLead;
    step = 0;
    musicTimer = timers_.every(kSchedulerMs, [this] { schedule(); });
}

void Sound::stopMusic() {
    if (musicTimer == 0) return;
    timers_.cancel(musicTimer);
    musicTimer = 0;
    if (ctx) restLater(ctx->currentTime());
}

void Sound::tone(double f0, double dur, Wave wave, double peak, std::optional<double> f1,
                 double delay, Bus bus) {
    if (!ctx) return;
    wake();
    const double now = ctx->currentTime();
    toneAt(now + delay, f0, dur, wave, peak, f1, bus);
    if (musicTimer == 0) restLater(now);
}

void Sound::toneAt(double t0, double f0, double dur, Wave wave, double peak,
                   std::optional<double> f1, Bus bus) {
    if (!ctx) return;
    const AudioNode osc = ctx->createOscillator(wave);
    ctx->setFrequencyAt(osc, f0, t0);
    if (f1) ctx->rampFrequencyAt(osc, *f1, t0 + dur);
    const AudioNode envelope = ctx->createGain(kSilence);
    ctx->setGainAt(envelope, kSilence, t0);
    ctx->rampGainAt(envelope, peak, t0 + kAttack);
    ctx->rampGainAt(envelope, kSilence, t0 + dur);
    ctx->connect(osc, envelope);
    ctx->connect(envelope, bus == Bus::Mus ? mus : sfx);
    ctx->start(osc, t0);
    ctx->stop(osc, t0 + dur + kStopAfter);
    ctx->releaseWhenEnded(osc, {envelope});
    busyUntil = std::max(busyUntil, t0 + dur + kStopAfter);
}

void Sound::noise(double dur, double gain, double centre) {
    if (!ctx) return;
    wake();
    const double now = ctx->currentTime();
    noiseAt(now, dur, gain, centre);
    if (musicTimer == 0) restLater(now);
}

void Sound::noiseAt(double t0, double dur, double gain, double centre) {
    const double length = std::floor(ctx->sampleRate() * dur);
    if (!(length >= 1)) return;  // an empty buffer cannot be played
    const auto count = static_cast<std::size_t>(length);
    std::vector<float> samples(count);
    for (std::size_t k = 0; k < count; ++k) {
        const double fade = 1 - static_cast<double>(k) / length;
        samples[k] = static_cast<float>((2 * random_.uniform() - 1) * fade);
    }
    const AudioNode source = ctx->createBufferSource(std::move(samples));
    const AudioNode filter = ctx->createBandpass(centre, kNoiseQ);
    const AudioNode level = ctx->createGain(gain);
    ctx->connect(source, filter);
    ctx->connect(filter, level);
    ctx->connect(level, sfx);
    ctx->start(source, t0);
    ctx->releaseWhenEnded(source, {filter, level});
    busyUntil = std::max(busyUntil, t0 + dur);
}

void Sound::schedule() {
    if (!ctx) return;
    // The clock is read once per pass and every note goes exactly on the grid
    // of eighths: a second reading per note would start it late by however far
    // the clock moved in between, and the melody would drift from its bass.
    const double now = ctx->currentTime();
    // A late timer catches up: every step already due is still scheduled, at
    // once (a start time already past plays immediately).
    while (nextNote < now + kLookAhead) {
        const int* chord = kChords[(step / kStepsPerChord) % 4];
        const int p = step % kStepsPerChord;
        if (p % 2 == 0)
            toneAt(nextNote, midiHz(chord[0] - 24), 1.8 * kEighth, Wave::Triangle, 0.5,
                   std::nullopt, Bus::Mus);
        toneAt(nextNote, midiHz(chord[kMelodyPattern[p]] + 12), 1.6 * kEighth, Wave::Sine, 0.16,
               std::nullopt, Bus::Mus);
        nextNote += kEighth;
        ++step;
    }
}

}  // namespace gridlark
