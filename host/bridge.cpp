/*
 * Checks a JSON message from the page and routes it to the address opener, the updater or the
 * effect callbacks. dispatch first tests the envelope, then the branch for the command validates
 * its own arguments through the helpers, which report bad input by an empty result. The completion
 * callback travels along the chosen path: each path either calls it or moves it on, never both.
 * The effect callbacks are optional and have to be set before their commands can work.
 */
#include "host/bridge.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "common/json_depth.hpp"
#include "host/utf8_prefix.hpp"

namespace gridlark::host {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxUrl = 8192;
constexpr std::size_t kMaxRid = 256;
constexpr std::size_t kMaxCommand = 80;

// The text member `key` of args when it is a non-empty string of at most `limit` bytes.
const std::string* textArg(const json& args, const char* key, std::size_t limit) {
    // Missing, wrongly typed, empty and overlong all give nullptr. The result points into args, so
    // it must not be used after args is gone; a text of exactly `limit` bytes passes.
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return nullptr;
    const auto& text = it->get_ref<const std::string&>();
    return text.empty() || text.size() > limit ? nullptr : &text;
}

// An update handle: a non-negative whole number or a short text, passed on as text.
std::optional<std::string> ridArg(const json& args) {
    // A parsed -1 or 1.5 is not an unsigned number, falls through to textArg and is refused there
    // as no string. The number 7 and the text "7" give the same handle.
    auto it = args.find("rid");
    if (it != args.end() && it->is_number_unsigned())
        return std::to_string(it->get<std::uint64_t>());
    if (const std::string* text = textArg(args, "rid", kMaxRid)) return *text;
    return std::nullopt;
}

constexpr std::size_t kMaxKind = 32;
constexpr std::size_t kMaxColour = 64;

// An effect kind: a short lower-case word.
bool kindText(const std::string& kind) {
    // The size is tested before the letters; "snow" passes, while "Snow" and "snow2" do not.
    if (kind.empty() || kind.size() > kMaxKind) return false;
    for (char c : kind)
        if (c < 'a' || c > 'z') return false;
    return true;
}

// A colour as the page's style sheet would take it: printable ASCII, short (may be empty).
bool colourText(const std::string& colour) {
    // Bytes of 0x80 and above fail whichever sign char has: as negative values they are below
    // 0x20, as positive ones above 0x7e.
    if (colour.size() > kMaxColour) return false;
    for (char c : colour)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// The arguments of "plugin:fx|show": {kind, gold?, palette: {base, deep, light, accent, glow}},
// or the reason they are wrong.
std::optional<EffectRequest> effectArgs(const json& args, std::string& error) {
    // Each early return sets error first, since dispatch sends that text as the answer.
    EffectRequest request;
    const auto kind = args.find("kind");
    if (kind == args.end() || !kind->is_string() || !kindText(kind->get<std::string>())) {
        error = "show needs a `kind` word";
        return std::nullopt;
    }
    request.kind = kind->get<std::string>();
    const auto gold = args.find("gold");
    // Leaving `gold` out means false, but an explicit null is refused because it is not a boolean.
    if (gold != args.end()) {
        if (!gold->is_boolean()) {
            error = "`gold` must be true or false";
            return std::nullopt;
        }
        request.gold = gold->get<bool>();
    }
    // The palette object is required, yet each colour in it is optional and stays empty when
    // absent.
    const auto palette = args.find("palette");
    if (palette == args.end() || !palette->is_object()) {
        error = "show needs a `palette` object";
        return std::nullopt;
    }
    // Pairs each JSON key with the member it fills, so one loop checks and copies them all. A new
    // colour needs a row here as well as a member.
    const std::pair<const char*, std::string*> colours[] = {
        {"base", &request.base},     {"deep", &request.deep}, {"light", &request.light},
        {"accent", &request.accent}, {"glow", &request.glow},
    };
    for (const auto& [key, out] : colours) {
        const auto it = palette->find(key);
        if (it == palette->end()) continue;
        if (!it->is_string() || !colourText(it->get_ref<const std::string&>())) {
            error = std::string("the palette's `") + key + "` must be a short colour text";
            return std::nullopt;
        }
        *out = it->get<std::string>();
    }
    return request;
}

// The command as named in an error message: at most kMaxCommand bytes, whole characters only
// (the message reaches the page as UTF-8 text).
std::string commandName(const std::string& cmd) {
    return std::string(utf8Prefix(cmd, kMaxCommand));
}

}  // namespace

// The updater is kept by reference and must outlive the bridge.
Bridge::Bridge(OpenUrl openUrl, UpdaterPlugin& updater)
    : openUrl_(std::move(openUrl)), updater_(updater) {}

void Bridge::dispatch(std::string_view message, PluginDone done) {
    json parsed = parseJsonLimited<json>(message);
    // The object test has to come first, because looking up a member by name throws on other JSON
    // kinds such as a number.
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
        done(PluginResult::failure("malformed bridge message"));
        return;
    }
    const std::string cmd = parsed["cmd"].get<std::string>();
    // A missing `args` counts as an empty object, but "args": null is kept as null and refused
    // just below.
    const json args = parsed.contains("args") ? parsed["args"] : json::object();
    if (!args.is_object()) {
        done(PluginResult::failure("the arguments of " + commandName(cmd) + " must be an object"));
        return;
    }
    if (cmd == "plugin:opener|open_url") {
        // Points into the local args, which lives until dispatch returns; openUrl uses it before
        // then.
        const std::string* url = textArg(args, "url", kMaxUrl);
        if (url == nullptr) return done(PluginResult::failure("open_url needs a `url` text"));
        openUrl(*url, std::move(done));
    } else if (cmd == "plugin:updater|check") {
        // The updater now owns the answer, so done must not be called here afterwards.
        updater_.check(std::move(done));
    } else if (cmd == "plugin:updater|download_and_install") {
        auto rid = ridArg(args);
        if (!rid) return done(PluginResult::failure("download_and_install needs a `rid`"));
        updater_.downloadAndInstall(*rid, std::move(done));
    } else if (cmd == "plugin:fx|show" && showEffect_) {
        std::string error;
        const auto request = effectArgs(args, error);
        if (!request) return done(PluginResult::failure(error));
        showEffect_(*request);
        // The command has no result to report, so the answer is the JSON text null.
        done(PluginResult::value("null"));
    } else if (cmd == "plugin:fx|stats" && effectStats_) {
        std::string shot;
        if (args.contains("shot")) {
            // The limit of 16 bytes is tighter than kindText's own 32. Leaving `shot` out is
            // allowed, but an empty one is an error.
            const std::string* word = textArg(args, "shot", 16);
            if (word == nullptr || !kindText(*word))
                return done(PluginResult::failure("`shot` must be a short word"));
            shot = *word;
        }
        done(PluginResult::value(effectStats_(shot)));
    } else {
        // Also reached by the two fx commands when their callback is not set, so the page sees
        // them as unknown.
        done(PluginResult::failure("unknown command: " + commandName(cmd)));
    }
}

void Bridge::openUrl(const std::string& url, PluginDone done) {
    // The opener's answer is passed on before this returns, unlike the updater calls, which take
    // done with them.
    std::string error = openUrl_(url);
    done(error.empty() ? PluginResult::value("null") : PluginResult::failure(error));
}

}  // namespace gridlark::host
