/*
 * Drives the browser's audio graph for callers that hold only integer handles. Each create call
 * stores its JavaScript node in a table, and later calls look the handle up there, doing nothing
 * when it is unknown. Callers create nodes, connect them, schedule values, start the source and
 * then hand the source and its chain to releaseWhenEnded, which clears their table entries.
 * WebAudio owns the one context and asks the glue for it on first use.
 */
#include "platform/web/web_audio.hpp"

#include <cmath>
#include <utility>

#include "platform/web/js_value.hpp"

namespace gridlark {

using emscripten::val;

namespace {

// Exponential ramps cannot reach zero: a ramp to zero goes to this instead.
constexpr double kQuiet = 1e-4;

// A negative or non-finite time becomes 0, which the browser treats as now because it is already
// past.
double startTime(double at) { return std::isfinite(at) && at > 0 ? at : 0.0; }

const char* waveName(Wave wave) {
    switch (wave) {
        case Wave::Triangle:
            return "triangle";
        case Wave::Square:
            return "square";
        case Wave::Sine:
            break;
    }
    return "sine";
}

}  // namespace

WebAudioContext::WebAudioContext(JsCallbacks& callbacks, val context)
    : callbacks_(callbacks), context_(std::move(context)), glue_(jsGlue()) {}

double WebAudioContext::currentTime() { return jsNumber(context_["currentTime"], 0); }

double WebAudioContext::sampleRate() { return jsNumber(context_["sampleRate"], 44100); }

bool WebAudioContext::suspended() {
    const std::string state = jsText(context_["state"]);
    // Safari also reports "interrupted", which resuming ends as well.
    return state == "suspended" || state == "interrupted";
}

void WebAudioContext::resume() { glue_.call<void>("resumeAudio", context_); }

void WebAudioContext::suspend() { glue_.call<void>("suspendAudio", context_); }

AudioNode WebAudioContext::keep(val node, bool source) {
    // Handles count up from 1 and are not reused, so a stale handle cannot reach a newer node and
    // 0 can mean "none yet" in destination_.
    const AudioNode id = next_++;
    nodes_.emplace(id, Node{std::move(node), source});
    return id;
}

// The pointer stays good while other nodes are added, but not once its own entry is erased.
WebAudioContext::Node* WebAudioContext::find(AudioNode id) {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

AudioNode WebAudioContext::destination() {
    if (destination_ == 0) destination_ = keep(context_["destination"]);
    return destination_;
}

AudioNode WebAudioContext::createGain(double gain) {
    val node = context_.call<val>("createGain");
    // With a non-finite gain the node keeps the browser's default of 1.
    if (std::isfinite(gain)) node["gain"].set("value", gain);
    return keep(std::move(node));
}

void WebAudioContext::schedule(AudioNode id, const char* param, double value, double at,
                               bool ramp) {
    Node* n = find(id);
    if (!n || !std::isfinite(value)) return;
    // A handle of another kind of node has no such parameter.
    val audioParam = n->node[param];
    if (isNullish(audioParam)) return;
    // Only ramps are adjusted: rampGainAt with 0 aims for 0.0001, while setGainAt with 0 sets a
    // true 0.
    if (ramp && value == 0) value = kQuiet;
    audioParam.call<void>(ramp ? "exponentialRampToValueAtTime" : "setValueAtTime", value,
                          startTime(at));
}

void WebAudioContext::setGainAt(AudioNode gain, double value, double at) {
    schedule(gain, "gain", value, at, false);
}

void WebAudioContext::rampGainAt(AudioNode gain, double value, double at) {
    schedule(gain, "gain", value, at, true);
}

AudioNode WebAudioContext::createOscillator(Wave wave) {
    val node = context_.call<val>("createOscillator");
    node.set("type", std::string(waveName(wave)));
    return keep(std::move(node), true);
}

void WebAudioContext::setFrequencyAt(AudioNode oscillator, double hz, double at) {
    schedule(oscillator, "frequency", hz, at, false);
}

void WebAudioContext::rampFrequencyAt(AudioNode oscillator, double hz, double at) {
    schedule(oscillator, "frequency", hz, at, true);
}

AudioNode WebAudioContext::createBufferSource(std::vector<float> samples) {
    // A buffer of no samples throws in the browser: it gets one silent sample.
    const int length = samples.empty() ? 1 : static_cast<int>(samples.size());
    // One channel at the context's own rate: 22050 samples at 44100 Hz last half a second.
    val buffer = context_.call<val>("createBuffer", 1, length, sampleRate());
    if (!samples.empty()) {
        // The view points straight into WebAssembly memory without copying. The set call copies
        // the samples into the buffer, so the view must not be kept after this block.
        const val view(emscripten::typed_memory_view(samples.size(), samples.data()));
        buffer.call<val>("getChannelData", 0).call<void>("set", view);
    }
    val node = context_.call<val>("createBufferSource");
    node.set("buffer", buffer);
    return keep(std::move(node), true);
}

AudioNode WebAudioContext::createBandpass(double hz, double q) {
    val node = context_.call<val>("createBiquadFilter");
    node.set("type", std::string("bandpass"));
    if (std::isfinite(hz)) node["frequency"].set("value", hz);
    if (std::isfinite(q)) node["Q"].set("value", q);
    return keep(std::move(node));
}

void WebAudioContext::connect(AudioNode from, AudioNode to) {
    Node* a = find(from);
    Node* b = find(to);
    // The output has no outputs of its own: connecting it throws in the browser.
    if (a && b && from != destination_) a->node.call<void>("connect", b->node);
}

void WebAudioContext::start(AudioNode source, double at) {
    Node* n = find(source);
    // A source starts once; a second start throws in the browser.
    if (!n || !n->source || n->started) return;
    // Never reset, so a source plays once and each new sound needs a new source; stop relies on
    // this flag too.
    n->started = true;
    n->node.call<void>("start", startTime(at));
}

void WebAudioContext::stop(AudioNode source, double at) {
    Node* n = find(source);
    // Stopping a source that never started throws in the browser.
    if (n && n->started) n->node.call<void>("stop", startTime(at));
}

// Once forgotten, these handles do nothing in later calls, so the chain must not list a node that
// another sound still uses. The callback holds a plain pointer to this context, which must still
// exist when it runs.
void WebAudioContext::releaseWhenEnded(AudioNode source, std::vector<AudioNode> chain) {
    auto forget = [this, source, chain = std::move(chain)] {
        nodes_.erase(source);
        for (AudioNode id : chain) {
            // The output is shared by all sounds and its handle is cached, so it stays even when a
            // chain lists it.
            if (id != destination_) nodes_.erase(id);
        }
    };
    Node* n = find(source);
    // With no source to wait for, the chain is dropped at once.
    if (!n) {
        forget();
        return;
    }
    const int cb = callbacks_.addOnce([forget = std::move(forget)](const JsArgs&) { forget(); });
    glue_.call<void>("onEnded", n->node, cb);
}

WebAudio::WebAudio(JsCallbacks& callbacks) : callbacks_(callbacks), glue_(jsGlue()) {}

AudioContext* WebAudio::createContext() {
    // The flag records that the glue was asked, which a null context_ alone could not tell from a
    // first call. The returned pointer still belongs to this object.
    if (!asked_) {
        asked_ = true;
        val context = glue_.call<val>("newAudioContext");
        if (!isNullish(context)) {
            context_ = std::make_unique<WebAudioContext>(callbacks_, std::move(context));
        }
    }
    return context_.get();
}

void WebAudio::requestPlaybackSession() { glue_.call<void>("playbackSession"); }

}  // namespace gridlark
