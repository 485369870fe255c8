/*
 * Records audio graph calls instead of rendering them. The create functions take a handle from one
 * counter and store a node under it. The later calls append to the call log first and then look
 * the handle up through one shared check, so a bad call still shows in the log, adds a misuse
 * entry and changes no node. Nothing here waits for the audio clock: times are stored as given,
 * and suspend and resume take effect at once.
 */
#include "platform/fake/fake_audio.hpp"

#include <algorithm>
#include <utility>

namespace gridlark {

// The counter starts at 1, so the destination gets handle 1 and the first node created afterwards
// gets 2. It is stored without a log entry.
FakeAudioContext::FakeAudioContext() { destination_ = add(FakeNodeKind::Destination); }

AudioNode FakeAudioContext::add(FakeNodeKind kind) {
    const AudioNode id = next_++;
    FakeAudioNode node;
    node.kind = kind;
    nodes.emplace(id, std::move(node));
    return id;
}

// The returned pointer stays good while further nodes are added, because map insertion does not
// move existing entries.
FakeAudioNode* FakeAudioContext::expect(AudioNode id, std::initializer_list<FakeNodeKind> kinds,
                                        const char* call) {
    auto it = nodes.find(id);
    if (it == nodes.end()) {
        misuse.push_back(std::string(call) + ": unknown node " + std::to_string(id));
        return nullptr;
    }
    if (std::find(kinds.begin(), kinds.end(), it->second.kind) == kinds.end()) {
        misuse.push_back(std::string(call) + ": wrong kind of node " + std::to_string(id));
        return nullptr;
    }
    return &it->second;
}

void FakeAudioContext::resume() {
    ++resumeCount;
    isSuspended = false;
    calls.push_back({AudioCallKind::Resume});
}

void FakeAudioContext::suspend() {
    ++suspendCount;
    isSuspended = true;
    calls.push_back({AudioCallKind::Suspend});
}

AudioNode FakeAudioContext::createGain(double gain) {
    const AudioNode id = add(FakeNodeKind::Gain);
    nodes.at(id).value = gain;
    calls.push_back({AudioCallKind::CreateGain, id, 0, gain});
    return id;
}

// Shared by the four gain and frequency setters, so their misuse entries all begin with
// "schedule". Events keep call order and are not sorted by time. For example, rampGainAt(2, 0.5,
// 1.0) on a gain logs value 0.5 at 1.0 and appends the event {0.5, 1.0, true}.
void FakeAudioContext::schedule(AudioCallKind kind, AudioNode id, FakeNodeKind nodeKind,
                                double value, double at) {
    const bool ramp = kind == AudioCallKind::RampGain || kind == AudioCallKind::RampFrequency;
    calls.push_back({kind, id, 0, value, at});
    if (FakeAudioNode* n = expect(id, {nodeKind}, "schedule"))
        n->events.push_back({value, at, ramp});
}

void FakeAudioContext::setGainAt(AudioNode gain, double value, double at) {
    schedule(AudioCallKind::SetGain, gain, FakeNodeKind::Gain, value, at);
}

void FakeAudioContext::rampGainAt(AudioNode gain, double value, double at) {
    schedule(AudioCallKind::RampGain, gain, FakeNodeKind::Gain, value, at);
}

AudioNode FakeAudioContext::createOscillator(Wave wave) {
    const AudioNode id = add(FakeNodeKind::Oscillator);
    nodes.at(id).wave = wave;
    calls.push_back({AudioCallKind::CreateOscillator, id});
    return id;
}

void FakeAudioContext::setFrequencyAt(AudioNode oscillator, double hz, double at) {
    schedule(AudioCallKind::SetFrequency, oscillator, FakeNodeKind::Oscillator, hz, at);
}

void FakeAudioContext::rampFrequencyAt(AudioNode oscillator, double hz, double at) {
    schedule(AudioCallKind::RampFrequency, oscillator, FakeNodeKind::Oscillator, hz, at);
}

AudioNode FakeAudioContext::createBufferSource(std::vector<float> samples) {
    const AudioNode id = add(FakeNodeKind::BufferSource);
    // The sample count is logged before the vector is moved into the node; 4800 samples log the
    // value 4800.
    calls.push_back(
        {AudioCallKind::CreateBufferSource, id, 0, static_cast<double>(samples.size())});
    nodes.at(id).samples = std::move(samples);
    return id;
}

AudioNode FakeAudioContext::createBandpass(double hz, double q) {
    const AudioNode id = add(FakeNodeKind::Bandpass);
    nodes.at(id).value = hz;
    // The log entry carries only the frequency, so q has to be read from the node.
    nodes.at(id).q = q;
    calls.push_back({AudioCallKind::CreateBandpass, id, 0, hz});
    return id;
}

void FakeAudioContext::connect(AudioNode from, AudioNode to) {
    calls.push_back({AudioCallKind::Connect, from, to});
    FakeAudioNode* source = expect(from,
                                   {FakeNodeKind::Gain, FakeNodeKind::Oscillator,
                                    FakeNodeKind::BufferSource, FakeNodeKind::Bandpass},
                                   "connect");
    // Both ends are checked before either result is used, so one call with two bad handles records
    // two misuse entries.
    FakeAudioNode* target = expect(
        to, {FakeNodeKind::Destination, FakeNodeKind::Gain, FakeNodeKind::Bandpass}, "connect");
    if (source && target) source->outputs.push_back(to);
}

void FakeAudioContext::start(AudioNode source, double at) {
    calls.push_back({AudioCallKind::Start, source, 0, 0, at});
    if (FakeAudioNode* n =
            expect(source, {FakeNodeKind::Oscillator, FakeNodeKind::BufferSource}, "start")) {
        // A second start is recorded as misuse, yet its time still replaces the first.
        if (n->startAt) misuse.push_back("start: node started twice " + std::to_string(source));
        n->startAt = at;
    }
}

void FakeAudioContext::stop(AudioNode source, double at) {
    calls.push_back({AudioCallKind::Stop, source, 0, 0, at});
    if (FakeAudioNode* n =
            expect(source, {FakeNodeKind::Oscillator, FakeNodeKind::BufferSource}, "stop"))
        n->stopAt = at;
}

// The node and its chain stay in the map, so they can be inspected after the release. Handles in
// the chain are stored unchecked.
void FakeAudioContext::releaseWhenEnded(AudioNode source, std::vector<AudioNode> chain) {
    calls.push_back({AudioCallKind::Release, source});
    if (FakeAudioNode* n = expect(source, {FakeNodeKind::Oscillator, FakeNodeKind::BufferSource},
                                  "releaseWhenEnded")) {
        n->releaseAsked = true;
        n->chain = std::move(chain);
    }
}

std::vector<AudioNode> FakeAudioContext::nodesOf(FakeNodeKind kind) const {
    std::vector<AudioNode> ids;
    // The map iterates by ascending handle, and handles only count up, which gives creation order.
    for (const auto& [id, n] : nodes)
        if (n.kind == kind) ids.push_back(id);
    return ids;
}

}  // namespace gridlark
