// The synthesiser against a recording audio graph: the graph built at the
// first gesture, the effects' notes and noise, the tune's steps on the audio
// clock, and silence wherever there is no context.

#include "game/board/sound.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake/fake_audio.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_env.hpp"

namespace gridlark {
namespace {

constexpr double kEps = 1e-9;
// Seconds per eighth note at 72 beats a minute: 60 / 72 is 0.8333 for a beat, and half of that is
// 0.4167.
constexpr double kEighth = 60.0 / 72 / 2;
constexpr double kT = 5;  // the audio clock when a test starts
constexpr double kLookAheadS = 0.25;  // how far ahead the tune is scheduled

// One tone as the graph holds it: oscillator, envelope gain and the bus it feeds.
struct Voice {
    double hz;
    // Empty when the oscillator has a single frequency event, meaning the pitch holds.
    std::optional<double> glideTo;
    Wave wave;
    double peak;
    double start;
    // Runs to the last envelope event, not to the oscillator's stop, which comes 0.02 s later.
    double dur;
    AudioNode bus;
};

// Rebuilds each tone by walking from the oscillator to its envelope and reading events by
// position: event 1 of the envelope is the peak and event 2 the end. It therefore depends on
// tone() writing these events in that order. A missing event, output or start time throws and
// fails the test. Callers index the result as the order in which the tones were made.
std::vector<Voice> voices(const FakeAudioContext& ctx) {
    std::vector<Voice> out;
    for (AudioNode id : ctx.nodesOf(FakeNodeKind::Oscillator)) {
        const FakeAudioNode& osc = ctx.node(id);
        const FakeAudioNode& env = ctx.node(osc.outputs.at(0));
        std::optional<double> glide;
        if (osc.events.size() > 1) glide = osc.events[1].value;
        const double start = osc.startAt.value();
        out.push_back({osc.events.at(0).value, glide, osc.wave, env.events.at(1).value, start,
                       env.events.at(2).at - start, env.outputs.at(0)});
    }
    return out;
}

// One noise burst: buffer source, band-pass filter, level gain, bus.
struct Burst {
    std::vector<float> samples;
    double centre;
    double q;
    double gain;
    double start;
    AudioNode bus;
};

// Follows the first output from source to filter to level gain, so a burst wired in another order
// would give wrong values or throw.
std::vector<Burst> bursts(const FakeAudioContext& ctx) {
    std::vector<Burst> out;
    for (AudioNode id : ctx.nodesOf(FakeNodeKind::BufferSource)) {
        const FakeAudioNode& source = ctx.node(id);
        const FakeAudioNode& filter = ctx.node(source.outputs.at(0));
        const FakeAudioNode& level = ctx.node(filter.outputs.at(0));
        out.push_back({source.samples, filter.value, filter.q, level.value, source.startAt.value(),
                       level.outputs.at(0)});
    }
    return out;
}

// Note 69 is 440 Hz and every twelve notes double the pitch. Note 74 gives 440 * 2^(5/12) =
// 587.33, the first melody note of the tune.
double midiHz(int note) { return 440 * std::pow(2.0, (note - 69) / 12.0); }

class SoundTest : public ::testing::Test {
protected:
    // Starts the audio clock away from zero, so a time that was not taken relative to the clock
    // would stand out.
    SoundTest() { ctx.now = kT; }

    // Moves the page's timers and the audio clock forward together, 10 ms at a time.
    void run(double ms) {
        // A length that is not a multiple of ten is rounded up: 25 ms runs three steps.
        for (double t = 0; t < ms; t += 10) {
            // The audio clock moves first, so a timer that fires in this step already sees the new
            // time.
            ctx.now += 0.01;
            timers.advance(10);
        }
    }
    // The first gesture, with the tune kept off so only effects sound.
    void unlockQuiet() {
        // The switch has to be turned before the gesture, because unlock() starts the tune when
        // music is on.
        engine.setMusic(false);
        engine.unlock();
    }

    // The order of these members matters. The context reference needs audio to exist, and the
    // engine needs audio, timers and random. Being last, the engine is also destroyed first, while
    // the timers it cancels are still alive.
    FakeClock clock;
    FakeTimers timers{clock};
    FakeRandom random;
    FakeAudio audio;
    FakeAudioContext& ctx = audio.context;
    Sound engine{audio, timers, random};
};

// --- unlock and the graph ---

TEST_F(SoundTest, FirstUnlockBuildsTheGraphAndStartsTheTuneOnce) {
    // The playback request is made when the engine is constructed and must not be repeated by
    // unlock(), whereas the context is not created until the gesture.
    EXPECT_EQ(audio.playbackRequests, 1);
    EXPECT_EQ(engine.ctx, nullptr);
    EXPECT_EQ(audio.createCount, 0);

    engine.unlock();
    ASSERT_EQ(engine.ctx, &ctx);
    const FakeAudioNode& master = ctx.node(engine.master);
    const FakeAudioNode& sfx = ctx.node(engine.sfx);
    const FakeAudioNode& mus = ctx.node(engine.mus);
    EXPECT_EQ(master.kind, FakeNodeKind::Gain);
    EXPECT_DOUBLE_EQ(master.value, 0.8);
    EXPECT_EQ(master.outputs, std::vector<AudioNode>{ctx.destination()});
    EXPECT_DOUBLE_EQ(sfx.value, 1);
    EXPECT_EQ(sfx.outputs, std::vector<AudioNode>{engine.master});
    // Both buses feed the master gain, so the tune is scaled by 0.22 * 0.8 = 0.176 in all and the
    // effects by 0.8.
    EXPECT_DOUBLE_EQ(mus.value, 0.22);
    EXPECT_EQ(mus.outputs, std::vector<AudioNode>{engine.master});
    EXPECT_TRUE(engine.started);
    EXPECT_NE(engine.musicTimer, 0);
    EXPECT_TRUE(timers.pending(engine.musicTimer));
    EXPECT_EQ(ctx.resumeCount, 0);
    EXPECT_EQ(audio.playbackRequests, 1);
    EXPECT_TRUE(ctx.misuse.empty());
}

TEST_F(SoundTest, LaterUnlocksOnlyResumeASuspendedContext) {
    engine.unlock();
    const TimerId timer = engine.musicTimer;
    // An unchanged node count shows that later gestures do not build a second graph beside the
    // first.
    const auto nodeCount = ctx.nodes.size();

    engine.unlock();
    EXPECT_EQ(ctx.resumeCount, 0);
    ctx.isSuspended = true;
    engine.unlock();
    EXPECT_EQ(ctx.resumeCount, 1);

    EXPECT_EQ(audio.createCount, 1);
    EXPECT_EQ(ctx.nodes.size(), nodeCount);
    EXPECT_EQ(engine.musicTimer, timer);

    // The tune, once stopped, is not started again by a gesture.
    engine.stopMusic();
    engine.unlock();
    EXPECT_EQ(engine.musicTimer, 0);
}

TEST_F(SoundTest, AContextCreatedSuspendedIsResumedAtOnce) {
    ctx.isSuspended = true;
    engine.unlock();
    EXPECT_EQ(ctx.resumeCount, 1);
}

TEST_F(SoundTest, EffectsBeforeTheFirstUnlockAreDropped) {
    engine.play("ui");
    engine.play("clear", 3);
    engine.tone(440, 0.1, Wave::Sine, 0.1);
    engine.noise(0.1, 0.2, 1000);
    EXPECT_TRUE(ctx.calls.empty());

    // Sounds asked for too early are dropped, not queued, so the gesture must not bring them back.
    engine.unlock();
    EXPECT_TRUE(voices(ctx).empty());
    EXPECT_TRUE(bursts(ctx).empty());
}

TEST_F(SoundTest, WithoutAudioEveryOperationDoesNothing) {
    audio.available = false;
    engine.unlock();
    // The second gesture checks that the failed creation is remembered; createCount below must
    // stay at 1.
    engine.unlock();
    engine.play("clear", 2);
    engine.startMusic();
    engine.tone(440, 0.1, Wave::Sine, 0.1);
    engine.noise(0.1, 0.2, 1000);
    engine.schedule();
    engine.setMusic(true);
    engine.setSound(true);
    run(1000);
    engine.stopMusic();

    EXPECT_EQ(engine.ctx, nullptr);
    EXPECT_EQ(audio.createCount, 1);  // the platform is asked once
    EXPECT_FALSE(engine.started);
    EXPECT_EQ(engine.musicTimer, 0);
    EXPECT_EQ(timers.pendingCount(), 0u);
    EXPECT_TRUE(ctx.calls.empty());
}

// --- building blocks ---

TEST_F(SoundTest, ToneHasItsEnvelopeGlideStopAndRelease) {
    engine.unlock();
    // The tune is stopped before its timer has run, so it leaves no oscillator behind and the one
    // found below belongs to tone().
    engine.stopMusic();
    ctx.calls.clear();
    // With the clock at 5 and a delay of 0.2, the tone starts at 5.2, peaks 10 ms later at 5.21
    // and fades out by 5.7. The oscillator stops at 5.72, when the envelope is already down at
    // 0.0001. The pitch glides over the full 0.5 s.
    engine.tone(440, 0.5, Wave::Square, 0.3, 880, 0.2, Bus::Mus);

    const auto osc = ctx.nodesOf(FakeNodeKind::Oscillator);
    ASSERT_EQ(osc.size(), 1u);
    const FakeAudioNode& o = ctx.node(osc[0]);
    ASSERT_EQ(o.outputs.size(), 1u);
    const AudioNode envId = o.outputs[0];
    const FakeAudioNode& env = ctx.node(envId);
    EXPECT_EQ(o.wave, Wave::Square);
    ASSERT_EQ(o.events.size(), 2u);
    EXPECT_FALSE(o.events[0].ramp);
    EXPECT_DOUBLE_EQ(o.events[0].value, 440);
    EXPECT_NEAR(o.events[0].at, kT + 0.2, kEps);
    EXPECT_TRUE(o.events[1].ramp);
    EXPECT_DOUBLE_EQ(o.events[1].value, 880);
    EXPECT_NEAR(o.events[1].at, kT + 0.7, kEps);

    ASSERT_EQ(env.events.size(), 3u);
    const ParamEvent expected[] = {
        {0.0001, kT + 0.2, false}, {0.3, kT + 0.21, true}, {0.0001, kT + 0.7, true}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(env.events[i].value, expected[i].value) << i;
        EXPECT_NEAR(env.events[i].at, expected[i].at, kEps) << i;
        EXPECT_EQ(env.events[i].ramp, expected[i].ramp) << i;
    }
    EXPECT_EQ(env.outputs, std::vector<AudioNode>{engine.mus});
    EXPECT_NEAR(o.startAt.value(), kT + 0.2, kEps);
    EXPECT_NEAR(o.stopAt.value(), kT + 0.72, kEps);
    EXPECT_TRUE(o.releaseAsked);
    // The chain names the envelope, so that it is released together with its oscillator.
    EXPECT_EQ(o.chain, std::vector<AudioNode>{envId});
    EXPECT_TRUE(ctx.misuse.empty());
}

TEST_F(SoundTest, ToneWithoutGlideKeepsItsPitchOnTheEffectsBus) {
    unlockQuiet();
    // Leaving out the last three arguments means no glide, no delay and the effects bus.
    engine.tone(300, 0.1, Wave::Triangle, 0.2);
    const auto v = voices(ctx);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].glideTo, std::nullopt);
    EXPECT_EQ(v[0].bus, engine.sfx);
    EXPECT_NEAR(v[0].start, kT, kEps);
}

TEST_F(SoundTest, NoiseIsAFadingBufferThroughABandPass) {
    unlockQuiet();
    ctx.rate = 22050;  // 22050 * 0.05 = 1102.5: the length is rounded down
    random.value = 0.25;
    random.step = 0.5;  // u alternates 0.25, 0.75: samples -0.5, +0.5 before the fade
    engine.noise(0.05, 0.3, 900);

    const auto b = bursts(ctx);
    ASSERT_EQ(b.size(), 1u);
    const std::vector<float>& s = b[0].samples;
    ASSERT_EQ(s.size(), 1102u);
    // Each sample is (2u - 1) * (1 - i / n) with n = 1102. Even samples draw 0.25 and are
    // negative, odd ones draw 0.75 and are positive. The fade starts at full level and leaves
    // 1/1102 of it for the last sample.
    EXPECT_FLOAT_EQ(s[0], -0.5f);
    EXPECT_FLOAT_EQ(s[1], static_cast<float>(0.5 * (1 - 1.0 / 1102)));
    EXPECT_FLOAT_EQ(s[550], static_cast<float>(-0.5 * (1 - 550.0 / 1102)));
    EXPECT_FLOAT_EQ(s[1101], static_cast<float>(0.5 / 1102));
    EXPECT_DOUBLE_EQ(b[0].centre, 900);
    EXPECT_DOUBLE_EQ(b[0].q, 0.8);
    EXPECT_DOUBLE_EQ(b[0].gain, 0.3);
    EXPECT_EQ(b[0].bus, engine.sfx);
    EXPECT_DOUBLE_EQ(b[0].start, kT);

    const FakeAudioNode& source = ctx.node(ctx.nodesOf(FakeNodeKind::BufferSource)[0]);
    const AudioNode filter = source.outputs[0];
    EXPECT_TRUE(source.releaseAsked);
    // A burst has two nodes behind its source, and both must be in the chain, filter first.
    EXPECT_EQ(source.chain, (std::vector<AudioNode>{filter, ctx.node(filter).outputs[0]}));
    EXPECT_TRUE(ctx.misuse.empty());
}

// --- effects ---

struct ExpectedNote {
    double hz;
    std::optional<double> glideTo;
    double dur;
    Wave wave;
    double peak;
    // Seconds after the start of the effect, not a time on the audio clock.
    double at;
};

struct ExpectedBurst {
    double dur;
    double gain;
    double centre;
};

struct EffectCase {
    std::string_view name;
    std::vector<ExpectedNote> notes;
    std::optional<ExpectedBurst> burst;
};

std::vector<ExpectedNote> evenNotes(std::vector<double> hz, double dur, Wave wave, double peak,
                                    double gap) {
    std::vector<ExpectedNote> out;
    for (std::size_t j = 0; j < hz.size(); ++j)
        out.push_back({hz[j], std::nullopt, dur, wave, peak, gap * static_cast<double>(j)});
    return out;
}

const std::vector<EffectCase>& effectCases() {
    using W = Wave;
    // Built once on first use and kept, so the returned reference stays valid. The clear row holds
    // for one line, which gives three notes; other line counts are checked in a test of their own.
    static const std::vector<EffectCase> cases = {
        {"pick", {{520, 700, 0.05, W::Triangle, 0.06, 0}}, std::nullopt},
        {"place", {{220, 160, 0.07, W::Sine, 0.12, 0}}, ExpectedBurst{0.05, 0.3, 900}},
        {"clear", evenNotes({523, 658.94, 783.61}, 0.16, W::Triangle, 0.09, 0.05),
         ExpectedBurst{0.15, 0.2, 3000}},
        {"gem",
         {{1568, 2093, 0.1, W::Sine, 0.08, 0}, {2637, std::nullopt, 0.12, W::Sine, 0.05, 0.06}},
         std::nullopt},
        {"combo", evenNotes({784, 988, 1175, 1568}, 0.12, W::Square, 0.035, 0.045), std::nullopt},
        {"back", {{330, 250, 0.08, W::Triangle, 0.06, 0}}, std::nullopt},
        {"ui", {{740, std::nullopt, 0.05, W::Triangle, 0.07, 0}}, std::nullopt},
        {"win", evenNotes({523, 659, 784, 1047, 784, 1047, 1319}, 0.25, W::Triangle, 0.13, 0.11),
         std::nullopt},
        {"lose", evenNotes({392, 330, 262}, 0.3, W::Triangle, 0.1, 0.16), std::nullopt},
    };
    return cases;
}

TEST_F(SoundTest, EveryEffectPlaysItsNotesAndNoise) {
    for (const EffectCase& c : effectCases()) {
        SCOPED_TRACE(c.name);
        // Each effect gets an engine and a context of its own, so voices() and bursts() return
        // nothing but that effect. The timers are shared, and each engine cancels its own when it
        // goes out of scope.
        FakeAudio fresh;
        fresh.context.now = 3;
        FakeRandom rnd;
        Sound s(fresh, timers, rnd);
        s.setMusic(false);
        s.unlock();
        s.play(c.name, 1);

        const auto v = voices(fresh.context);
        ASSERT_EQ(v.size(), c.notes.size());
        for (std::size_t j = 0; j < v.size(); ++j) {
            SCOPED_TRACE(j);
            // The table gives some pitches rounded to two decimals, hence the wider tolerance than
            // for times.
            EXPECT_NEAR(v[j].hz, c.notes[j].hz, 0.01);
            EXPECT_EQ(v[j].glideTo, c.notes[j].glideTo);
            EXPECT_NEAR(v[j].dur, c.notes[j].dur, kEps);
            EXPECT_EQ(v[j].wave, c.notes[j].wave);
            EXPECT_DOUBLE_EQ(v[j].peak, c.notes[j].peak);
            EXPECT_NEAR(v[j].start, 3 + c.notes[j].at, kEps);
            EXPECT_EQ(v[j].bus, s.sfx);
        }
        const auto b = bursts(fresh.context);
        ASSERT_EQ(b.size(), c.burst ? 1u : 0u);
        if (c.burst) {
            // At 48000 samples a second, 0.05 s is 2400 samples and 0.15 s is 7200. Rounding keeps
            // the expected count from falling one short through binary fractions.
            EXPECT_EQ(b[0].samples.size(),
                      static_cast<std::size_t>(std::lround(48000 * c.burst->dur)));
            EXPECT_DOUBLE_EQ(b[0].gain, c.burst->gain);
            EXPECT_DOUBLE_EQ(b[0].centre, c.burst->centre);
            EXPECT_EQ(b[0].bus, s.sfx);
            EXPECT_DOUBLE_EQ(b[0].start, 3);
        }
        EXPECT_TRUE(fresh.context.misuse.empty());
    }
}

TEST_F(SoundTest, ClearPlaysTwoMoreNotesThanLinesFromOneToSix) {
    const double arpeggio[] = {523, 658.9, 783.6, 1046, 1317.9, 1567.2, 2092, 2635.8};
    // The line count is held between 1 and 6 before two is added: -2 and 0 play as one line, and
    // 40 plays as six. The arpeggio therefore never needs more than the eight pitches above.
    const struct {
        int lines;
        std::size_t notes;
    } cases[] = {{-2, 3}, {0, 3}, {1, 3}, {2, 4}, {6, 8}, {7, 8}, {40, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        FakeAudio fresh;
        FakeRandom rnd;
        Sound s(fresh, timers, rnd);
        s.setMusic(false);
        s.unlock();
        s.play("clear", c.lines);

        const auto v = voices(fresh.context);
        ASSERT_EQ(v.size(), c.notes);
        for (std::size_t j = 0; j < v.size(); ++j) {
            EXPECT_NEAR(v[j].hz, arpeggio[j], 0.05) << j;
            EXPECT_NEAR(v[j].start, 0.05 * static_cast<double>(j), kEps) << j;
        }
        // The noise does not grow with the number of lines.
        EXPECT_EQ(bursts(fresh.context).size(), 1u);
    }
}

TEST_F(SoundTest, UnknownNamesPlayNothing) {
    unlockQuiet();
    // Comparing the call log, not just the notes, also shows that an unknown name does not touch
    // the context in some other way. Names must match exactly, including case and spaces.
    const auto before = ctx.calls.size();
    for (std::string_view name : {"", "Clear", "ui ", "music", "explode"}) engine.play(name, 3);
    EXPECT_EQ(ctx.calls.size(), before);
}

TEST_F(SoundTest, SoundOffSilencesEffectsButNotTheTune) {
    engine.unlock();
    engine.setSound(false);
    for (const EffectCase& c : effectCases()) engine.play(c.name, 2);
    // The tune is on but its timer has not run yet, so any voice here would have come from an
    // effect.
    EXPECT_TRUE(voices(ctx).empty());
    EXPECT_TRUE(bursts(ctx).empty());

    run(1000);
    const auto v = voices(ctx);
    EXPECT_FALSE(v.empty());
    for (const Voice& voice : v) EXPECT_EQ(voice.bus, engine.mus);

    engine.setSound(true);
    engine.play("ui");
    // The newest voice is judged by its bus because this effect uses a triangle wave, just like
    // the bass.
    EXPECT_EQ(voices(ctx).back().bus, engine.sfx);
}

// --- the tune ---

// The melody (sine) and bass (triangle) notes of the tune, in order.
std::vector<Voice> ofWave(const std::vector<Voice>& all, Wave wave) {
    // Telling the parts apart by wave works while the list holds nothing but the tune. Effects use
    // the same waves, so a test that mixes both has to look at the bus instead.
    std::vector<Voice> out;
    for (const Voice& v : all)
        if (v.wave == wave) out.push_back(v);
    return out;
}

TEST_F(SoundTest, TheFirstBarFollowsThePatternOnTheMusicBus) {
    engine.unlock();
    EXPECT_NEAR(engine.nextNote, kT + 0.1, kEps);
    EXPECT_EQ(engine.step, 0);
    EXPECT_TRUE(voices(ctx).empty());  // nothing until the scheduler runs

    // Step 7 starts 0.1 + 7 * 0.4167 = 3.02 s after the gesture, so 3.4 s covers the whole bar.
    run(3400);
    const auto all = voices(ctx);
    const auto melody = ofWave(all, Wave::Sine);
    const auto bass = ofWave(all, Wave::Triangle);
    ASSERT_GE(melody.size(), 8u);
    const double firstChord[] = {587.33, 739.99, 880.00, 739.99, 880.00, 739.99, 587.33, 880.00};
    for (std::size_t j = 0; j < 8; ++j) {
        SCOPED_TRACE(j);
        EXPECT_NEAR(melody[j].hz, firstChord[j], 0.005);
        EXPECT_NEAR(melody[j].start, kT + 0.1 + kEighth * static_cast<double>(j), 1e-6);
        // A melody note lasts 0.667 s while steps are 0.417 s apart, so neighbouring notes
        // overlap.
        EXPECT_NEAR(melody[j].dur, 1.6 * kEighth, 1e-6);
        EXPECT_DOUBLE_EQ(melody[j].peak, 0.16);
        EXPECT_EQ(melody[j].bus, engine.mus);
    }
    ASSERT_GE(bass.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(bass[i].hz, 73.42, 0.005);
        // Bass note i belongs to step 2i, so the bass has half as many notes as the melody.
        EXPECT_NEAR(bass[i].start, melody[2 * i].start, kEps);  // even steps only
        EXPECT_NEAR(bass[i].dur, 0.75, 1e-6);
        EXPECT_DOUBLE_EQ(bass[i].peak, 0.5);
        EXPECT_EQ(bass[i].bus, engine.mus);
    }
    EXPECT_TRUE(ctx.misuse.empty());
}

TEST_F(SoundTest, TheFourChordsLoopEveryThirtyTwoSteps) {
    engine.unlock();
    run(14000);
    // Steps 0 to 31 cover the four chords once; the 33rd step is needed to see the first chord
    // come round again.
    ASSERT_GE(engine.step, 33);
    const auto all = voices(ctx);
    const auto melody = ofWave(all, Wave::Sine);
    const auto bass = ofWave(all, Wave::Triangle);
    const int chords[4][3] = {{62, 66, 69}, {59, 62, 66}, {64, 67, 71}, {57, 61, 64}};
    const int pattern[8] = {0, 1, 2, 1, 2, 1, 0, 2};
    for (int s = 0; s < 33; ++s) {
        SCOPED_TRACE(s);
        const int* chord = chords[(s / 8) % 4];
        // Eight steps share a chord, and the pattern picks a note of it, raised an octave. Step 10
        // uses the second chord and pattern entry 2: 66 + 12 = 78. The bass takes the chord's
        // first note two octaves down, here 59 - 24 = 35.
        EXPECT_NEAR(melody[s].hz, midiHz(chord[pattern[s % 8]] + 12), 1e-9);
        if (s % 2 == 0) {
            EXPECT_NEAR(bass[s / 2].hz, midiHz(chord[0] - 24), 1e-9);
        }
    }
    const double bassNotes[] = {73.42, 61.74, 82.41, 55.00};
    // There are four bass notes to a chord, so every fourth one begins a new chord.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(bass[4 * c].hz, bassNotes[c], 0.005) << c;
}

TEST_F(SoundTest, TheSchedulerKeepsTheLookAheadWindowFilled) {
    engine.unlock();
    for (int tick = 1; tick <= 100; ++tick) {
        SCOPED_TRACE(tick);
        run(60);
        // Every step starting within 0.25 s is scheduled, and none beyond.
        EXPECT_GE(engine.nextNote, ctx.now + 0.25 - 1e-9);
        EXPECT_LT(engine.nextNote - kEighth, ctx.now + 0.25);
        // Working the time out from the step count shows that small errors do not add up over the
        // run.
        EXPECT_NEAR(engine.nextNote, kT + 0.1 + kEighth * engine.step, 1e-6);
        // Each step has exactly one melody note, so a step scheduled twice or skipped would break
        // this count.
        EXPECT_EQ(ofWave(voices(ctx), Wave::Sine).size(), static_cast<std::size_t>(engine.step));
    }
}

TEST_F(SoundTest, ALateTimerSchedulesEveryMissedStepAtOnce) {
    engine.unlock();
    run(60);  // step 0, at kT + 0.1
    ASSERT_EQ(engine.step, 1);
    const auto before = voices(ctx).size();

    ctx.now += 1.0;      // the audio clock runs on while the page stalls
    // The clock now stands at 6.06 and the window ends at 6.31. Steps 1 and 2, at 5.517 and 5.933,
    // are overdue and get scheduled; step 3 at 6.35 has to wait.
    timers.advance(60);  // the timer fires a second late
    EXPECT_EQ(engine.step, 3);
    const std::vector<Voice> all = voices(ctx);
    const std::vector<Voice> late(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    const auto melody = ofWave(late, Wave::Sine);
    const auto bass = ofWave(late, Wave::Triangle);
    ASSERT_EQ(melody.size(), 2u);
    // Of the two late steps only step 2 is even, so there is a single bass note.
    ASSERT_EQ(bass.size(), 1u);
    EXPECT_NEAR(melody[0].hz, 739.99, 0.005);
    EXPECT_NEAR(melody[1].hz, 880.00, 0.005);
    EXPECT_NEAR(bass[0].hz, 73.42, 0.005);
    // Each keeps its place in the rhythm, already in the past: a negative delay.
    EXPECT_NEAR(melody[0].start, kT + 0.1 + kEighth, kEps);
    EXPECT_NEAR(melody[1].start, kT + 0.1 + 2 * kEighth, kEps);
    EXPECT_NEAR(bass[0].start, melody[1].start, kEps);
    for (const Voice& v : late) EXPECT_LT(v.start, ctx.now);
}

// A real audio clock runs on while the page works; notes must still land on
// the grid of the one reading their pass (or effect) was placed from.
TEST_F(SoundTest, NotesStayOnTheirGridWhileTheClockMovesBetweenReads) {
    ctx.tick = 0.003;  // 3 ms on after every reading
    engine.unlock();
    // Taken from the engine instead of computed as kT + 0.1, because the readings made while
    // starting have already moved the clock.
    const double first = engine.nextNote;
    run(3400);
    ASSERT_GE(engine.step, 8);
    const auto all = voices(ctx);
    const auto melody = ofWave(all, Wave::Sine);
    const auto bass = ofWave(all, Wave::Triangle);
    ASSERT_EQ(melody.size(), static_cast<std::size_t>(engine.step));
    for (std::size_t j = 0; j < melody.size(); ++j) {
        SCOPED_TRACE(j);
        EXPECT_NEAR(melody[j].start, first + kEighth * static_cast<double>(j), 1e-9);
        if (j % 2 == 0) {
            // Melody and bass of one step must share one start time; a fresh reading for the bass
            // would put it 3 ms or more late.
            EXPECT_NEAR(bass[j / 2].start, melody[j].start, 1e-12);
        }
    }

    // The clear arpeggio and its noise keep their spacing from one reading.
    engine.setMusic(false);
    const auto before = voices(ctx).size();
    // The tune has been switched off, so the reads counted from here belong to the effect alone.
    const int readsBefore = ctx.reads;
    const double at = ctx.now;
    engine.play("clear", 6);
    // One reading has to serve all eight notes and the noise. A second one would shift whatever
    // was placed from it by 3 ms.
    EXPECT_EQ(ctx.reads - readsBefore, 1);
    const auto notes = voices(ctx);
    ASSERT_EQ(notes.size() - before, 8u);
    for (std::size_t j = 0; j < 8; ++j)
        EXPECT_NEAR(notes[before + j].start, at + 0.05 * static_cast<double>(j), 1e-12) << j;
    EXPECT_DOUBLE_EQ(bursts(ctx).back().start, at);
}

TEST_F(SoundTest, StopCancelsTheTimerAndStartBeginsAgainFromTheFirstChord) {
    engine.unlock();
    run(5000);
    const TimerId timer = engine.musicTimer;
    // A second start must not reset the step or set another timer, or the tune would jump back in
    // mid-phrase.
    engine.startMusic();  // already playing: nothing changes
    EXPECT_EQ(engine.musicTimer, timer);
    EXPECT_GT(engine.step, 8);

    engine.stopMusic();
    EXPECT_EQ(engine.musicTimer, 0);
    EXPECT_FALSE(timers.pending(timer));
    // Notes scheduled before the stop remain in the graph, so silence is shown by the count no
    // longer growing.
    const auto stopped = voices(ctx).size();
    run(2000);
    EXPECT_EQ(voices(ctx).size(), stopped);

    const double restart = ctx.now;
    engine.startMusic();
    EXPECT_NE(engine.musicTimer, 0);
    EXPECT_EQ(engine.step, 0);
    EXPECT_NEAR(engine.nextNote, restart + 0.1, kEps);
    run(60);
    const auto all = voices(ctx);
    // One scheduler pass after the restart adds step 0 alone: a melody note and a bass note.
    ASSERT_EQ(all.size(), stopped + 2);
    const auto fresh = std::vector<Voice>(all.end() - 2, all.end());
    EXPECT_NEAR(ofWave(fresh, Wave::Sine).at(0).hz, 587.33, 0.005);
    EXPECT_NEAR(ofWave(fresh, Wave::Triangle).at(0).hz, 73.42, 0.005);
    EXPECT_NEAR(fresh[0].start, restart + 0.1, 1e-6);
}

TEST_F(SoundTest, MusicSwitchStopsButNeverStarts) {
    engine.unlock();
    const TimerId timer = engine.musicTimer;
    engine.setMusic(false);
    EXPECT_EQ(engine.musicTimer, 0);
    EXPECT_FALSE(timers.pending(timer));

    // Turning music back on merely permits the tune; startMusic() has to be called for it to play.
    engine.setMusic(true);
    engine.unlock();
    run(1000);
    EXPECT_EQ(engine.musicTimer, 0);
    EXPECT_TRUE(voices(ctx).empty());

    engine.startMusic();
    EXPECT_NE(engine.musicTimer, 0);
}

TEST_F(SoundTest, MusicOffAtTheFirstGestureStillCountsAsStarted) {
    unlockQuiet();
    // The flag records that the first gesture has been dealt with, whether or not a tune came of
    // it, so later gestures leave the tune alone.
    EXPECT_TRUE(engine.started);
    EXPECT_EQ(engine.musicTimer, 0);

    engine.setMusic(true);
    engine.unlock();
    EXPECT_EQ(engine.musicTimer, 0);  // a later gesture does not start the tune
    engine.startMusic();              // the next run does
    EXPECT_NE(engine.musicTimer, 0);
}

TEST_F(SoundTest, DestroyingTheEngineCancelsItsTimer) {
    FakeAudio other;
    {
        Sound s(other, timers, random);
        s.unlock();
        // The single pending timer is the tune's. The inner block ends the engine's life while the
        // timers and the audio are still there to be inspected.
        ASSERT_EQ(timers.pendingCount(), 1u);
    }
    EXPECT_EQ(timers.pendingCount(), 0u);
}

// --- rest: the context stops rendering while nothing sounds ---

// The index of the first call of a kind in the context's log, or -1.
long firstCall(const FakeAudioContext& ctx, AudioCallKind kind, std::size_t from = 0) {
    for (std::size_t i = from; i < ctx.calls.size(); ++i)
        if (ctx.calls[i].kind == kind) return static_cast<long>(i);
    return -1;
}

TEST_F(SoundTest, WithoutTheTuneTheContextRestsOnlyAfterTheLastSoundHasEnded) {
    // Each effect: how long its sound lasts (its last note's end, past the oscillator's stop).
    struct Case {
        std::string_view name;
        double lastsS;
    };
    // Each length is the last note's offset plus its duration plus the 0.02 s until the oscillator
    // stops. The win effect has seven notes, so its last one starts at 6 * 0.11 = 0.66 and the
    // sound ends at 0.93.
    const Case cases[] = {{"ui", 0.07}, {"win", 6 * 0.11 + 0.25 + 0.02}, {"lose", 0.32 + 0.3 + 0.02}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        FakeAudio fresh;
        FakeAudioContext& fc = fresh.context;
        fc.now = kT;
        Sound s(fresh, timers, random);
        s.setMusic(false);
        s.unlock();
        s.play(c.name);
        const double quiet = c.lastsS * 1000 + Sound::kRestAfterMs;
        // Moves time by hand because run() advances the fixture's context and not this one. It
        // stops 20 ms short of the deadline, where a suspend would still be too early.
        for (double t = 0; t < quiet - 20; t += 10) {
            fc.now += 0.01;
            timers.advance(10);
        }
        EXPECT_EQ(fc.suspendCount, 0);
        for (double t = 0; t < Sound::kRestAfterMs + 100; t += 10) {
            fc.now += 0.01;
            timers.advance(10);
        }
        // Exactly one suspend: the check must not go on repeating once the context is at rest.
        EXPECT_EQ(fc.suspendCount, 1);
        EXPECT_TRUE(fc.misuse.empty());
    }
}

TEST_F(SoundTest, ASoundAfterRestResumesFirstAndKeepsEveryNote) {
    unlockQuiet();
    // Nothing has been played, so the gesture alone must be enough to set the rest check going.
    run(Sound::kRestAfterMs + 100);
    ASSERT_EQ(ctx.suspendCount, 1);
    // Marks the end of the log, so that the searches below see just the calls made by the new
    // sound.
    const std::size_t before = ctx.calls.size();
    const double frozen = ctx.now;  // a suspended clock stands still

    engine.play("clear", 2);
    const long resumed = firstCall(ctx, AudioCallKind::Resume, before);
    const long created = firstCall(ctx, AudioCallKind::CreateOscillator, before);
    ASSERT_GE(resumed, 0);
    EXPECT_LT(resumed, created);
    const auto all = voices(ctx);
    ASSERT_EQ(all.size(), 4u);
    // Four notes for two lines, the first at the frozen time itself: waking must neither drop the
    // opening notes nor push them back.
    for (std::size_t j = 0; j < all.size(); ++j) EXPECT_NEAR(all[j].start, frozen + 0.05 * j, kEps);
    ASSERT_EQ(bursts(ctx).size(), 1u);

    // Quiet again: it rests a second time.
    run(1000 + Sound::kRestAfterMs);
    EXPECT_EQ(ctx.suspendCount, 2);
}

TEST_F(SoundTest, ASoundWhileASuspendIsStillUnderWayResumesTheContext) {
    unlockQuiet();
    run(Sound::kRestAfterMs + 100);
    ASSERT_EQ(ctx.suspendCount, 1);
    ctx.isSuspended = false;  // the platform has not finished suspending yet
    // The context does not report itself suspended at this point, so the engine has to remember
    // that it asked for the suspend and resume on that ground.
    engine.play("ui");
    EXPECT_EQ(ctx.resumeCount, 1);
    engine.play("ui");  // awake now: no second resume
    EXPECT_EQ(ctx.resumeCount, 1);
}

TEST_F(SoundTest, TheTuneKeepsTheContextAwakeAndStoppingItLetsItRest) {
    engine.unlock();
    engine.play("ui");
    run(20000);
    EXPECT_EQ(ctx.suspendCount, 0);

    engine.stopMusic();
    // The time at which the last scheduled sound ends, which the rest check has to wait for.
    const double lastEnd = engine.busyUntil;
    EXPECT_GT(lastEnd, ctx.now);  // notes of the look-ahead are still to sound
    // The longest case is a bass note starting at the very end of the window: 0.25 + 0.75 + 0.02 =
    // 1.02 s from now, with 0.75 being 1.8 eighths.
    EXPECT_LE(lastEnd, ctx.now + kLookAheadS + 1.8 * kEighth + 0.02 + kEps);
    // Ends 100 ms before the rest is due, and the next run goes 200 ms past it, so the suspend is
    // caught between the two.
    run((lastEnd - ctx.now) * 1000 + Sound::kRestAfterMs - 100);
    EXPECT_EQ(ctx.suspendCount, 0);  // the notes already scheduled still sound
    run(300);
    EXPECT_EQ(ctx.suspendCount, 1);

    // The next run's tune wakes it before its first note.
    const std::size_t before = ctx.calls.size();
    engine.startMusic();
    run(60);
    const long resumed = firstCall(ctx, AudioCallKind::Resume, before);
    ASSERT_GE(resumed, 0);
    // The wake-up must come before the first oscillator is created, as it does for effects.
    EXPECT_LT(resumed, firstCall(ctx, AudioCallKind::CreateOscillator, before));
    run(20000);
    EXPECT_EQ(ctx.suspendCount, 1);
}

TEST_F(SoundTest, AContextThePlatformHoldsIsNotSuspendedAgain) {
    unlockQuiet();
    engine.play("win");
    ctx.isSuspended = true;  // e.g. the platform suspended it for another reason
    run(20000);
    EXPECT_EQ(ctx.suspendCount, 0);
    // When the check finds the context already suspended it ends there and sets no new timer, so
    // nothing keeps polling.
    EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(SoundTest, DestroyingTheEngineCancelsItsRestCheck) {
    FakeAudio other;
    {
        Sound s(other, timers, random);
        s.setMusic(false);
        s.unlock();
        // With music off the one pending timer is the rest check, set by the gesture itself.
        ASSERT_EQ(timers.pendingCount(), 1u);
    }
    EXPECT_EQ(timers.pendingCount(), 0u);
    // Runs well past the time the check was due. A timer left behind would fire here, into an
    // engine that no longer exists.
    run(Sound::kRestAfterMs * 2);
    EXPECT_EQ(other.context.suspendCount, 0);
}

}  // namespace
}  // namespace gridlark
