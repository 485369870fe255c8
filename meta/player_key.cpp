#include "meta/player_key.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/build_info.hpp"
#include "common/json_depth.hpp"
#include "common/sync_limits.hpp"

namespace gridlark {

namespace {

constexpr std::string_view kNewPrefix = "ok_";
constexpr std::string_view kOldPrefix = "op_";
constexpr std::size_t kNewLength = 20, kOldLength = 24, kDeviceLength = 12;

bool inAlphabet(char c) { return KEY_ALPHABET.find(c) != std::string_view::npos; }
bool lowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

template <typename Pred>
bool allOf(std::string_view text, std::size_t length, Pred pred) {
    return text.size() == length && std::all_of(text.begin(), text.end(), pred);
}

// The length of the white space (ASCII, and the Unicode spaces a pasted key
// may carry: no-break, thin, ideographic, zero-width) at the start of `text`;
// 0 when it starts with anything else.
std::size_t spaceAt(std::string_view text) {
    if (text.empty()) return 0;
    const char c = text[0];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return 1;
    static constexpr std::array<std::string_view, 8> kWide = {
        "\xC2\xA0",      // no-break space
        "\xE2\x80\xAF",  // narrow no-break space
        "\xE2\x81\x9F",  // medium mathematical space
        "\xE3\x80\x80",  // ideographic space
        "\xEF\xBB\xBF",  // zero-width no-break space
        "\xE2\x80\x8B",  // zero-width space
        "\xE2\x80\xA8",  // line separator
        "\xE2\x80\xA9",  // paragraph separator
    };
    for (std::string_view w : kWide)
        if (text.substr(0, w.size()) == w) return w.size();
    // U+2000 to U+200A: the typographic spaces.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xE2 &&
        static_cast<unsigned char>(text[1]) == 0x80) {
        const auto third = static_cast<unsigned char>(text[2]);
        if (third >= 0x80 && third <= 0x8A) return 3;
    }
    return 0;
}

}  // namespace

bool isPlayerId(std::string_view id) {
    if (id.substr(0, 3) == kNewPrefix) return allOf(id.substr(3), kNewLength, inAlphabet);
    if (id.substr(0, 3) == kOldPrefix) return allOf(id.substr(3), kOldLength, lowerAlnum);
    return false;
}

bool isDeviceId(std::string_view id) { return allOf(id, kDeviceLength, lowerAlnum); }

std::string keyText(std::string_view id) {
    const std::string_view rest = id.size() > 3 ? id.substr(3) : std::string_view();
    const std::size_t group = rest.size() == kNewLength ? 5 : 6;
    std::string out = "ORL";
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (i % group == 0) out += '-';
        const char c = rest[i];
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (rest.empty()) out += '-';
    return out;
}

namespace {

// The id that `rest` (lower case, leading white space removed) names: white space, "-", "_"
// and "." dropped, then the two accepted forms tried. None when it is neither.
std::optional<std::string> idOf(std::string_view rest) {
    std::string kept;
    while (!rest.empty()) {
        if (std::size_t n = spaceAt(rest)) {
            rest.remove_prefix(n);
            continue;
        }
        const char c = rest.front();
        rest.remove_prefix(1);
        if (c != '-' && c != '_' && c != '.') kept += c;
    }
    // Ids of the older form use every letter, so o, i, l and u are letters of
    // their own there and are taken as typed: read as digits they would name
    // another account.
    if (allOf(kept, kOldLength, lowerAlnum)) return std::string(kOldPrefix) + kept;
    // The alphabet of the current form has no o, i, l or u: typed, they can
    // only be the look-alike 0, 1, 1 and v.
    for (char& c : kept) {
        if (c == 'o') c = '0';
        if (c == 'i' || c == 'l') c = '1';
        if (c == 'u') c = 'v';
    }
    if (allOf(kept, kNewLength, inAlphabet)) return std::string(kNewPrefix) + kept;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parseKey(std::string_view text) {
    // A key field holds at most 40 characters; anything much longer is no key.
    if (text.size() > 400) return std::nullopt;
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

    std::string_view rest = lower;
    while (std::size_t n = spaceAt(rest)) rest.remove_prefix(n);
    // A leading "orl" is the display form's prefix, unless the key itself starts with those
    // letters and was typed without it: an older id may well begin with "orl". The prefix
    // is tried first, as the display form shows it; the letters are read as part of the key
    // only when nothing sets them apart from it.
    if (rest.substr(0, 3) == "orl") {
        if (std::optional<std::string> id = idOf(rest.substr(3))) return id;
        // "ORL" set apart ("ORL-", "ORL ") is the prefix and nothing else.
        const std::string_view after = rest.substr(3);
        if (after.empty() || spaceAt(after) || after[0] == '-' || after[0] == '_' ||
            after[0] == '.')
            return std::nullopt;
    }
    return idOf(rest);
}

// ---- the store ----

std::string PlayerKey::storedId(std::string_view key, std::size_t length,
                                std::string_view prefix, bool (*accepted)(std::string_view)) {
    const std::optional<std::string> stored = storage_.get(key);
    if (stored && accepted(*stored)) return *stored;
    // Nothing readable: a store that lists the key but cannot give it back is
    // failing, and a stored id must not be replaced because of that.
    if (!stored) {
        const std::vector<std::string> keys = storage_.keys();
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return {};
    }
    std::vector<std::uint8_t> bytes(length);
    if (!random_.secureBytes(bytes)) return {};
    std::string id(prefix);
    for (std::uint8_t b : bytes) id += KEY_ALPHABET[b % KEY_ALPHABET.size()];
    if (!storage_.set(key, id)) return {};
    // Only an id that can be read back is one that stays: a store that takes
    // writes but gives nothing back would hand out a new id every time.
    if (storage_.get(key) != id) return {};
    return id;
}

std::string PlayerKey::playerId() {
    return storedId(kPlayerIdKey, kNewLength, kNewPrefix, &isPlayerId);
}

std::string PlayerKey::deviceId() { return storedId(kDeviceIdKey, kDeviceLength, "", &isDeviceId); }

bool PlayerKey::keyOn() { return storage_.get(kKeyOnKey) == std::optional<std::string>("1"); }

void PlayerKey::turnOn() { storage_.set(kKeyOnKey, "1"); }

void PlayerKey::adopt(std::string_view id) {
    storage_.set(kPlayerIdKey, id);
    turnOn();
}

// ---- the request ----

namespace {

// A tag of the player id in the sync record: which account the record's sum belongs to,
// without a second copy of the id (FNV-1a, 64 bits, in hex).
std::string keyTag(std::string_view player) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : player) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    static constexpr std::string_view kHex = "0123456789abcdef";
    std::string out(16, '0');
    for (auto it = out.rbegin(); it != out.rend(); ++it, hash >>= 4) *it = kHex[hash & 15];
    return out;
}

std::optional<std::int64_t> integerField(const Json& object, std::string_view name) {
    const Json* value = object.is_object() ? jsonField(object, name) : nullptr;
    return value ? jsonInteger(*value) : std::nullopt;
}

std::string textField(const Json& object, std::string_view name) {
    const Json* value = object.is_object() ? jsonField(object, name) : nullptr;
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

Json PlayerKey::syncRecord(const std::string& game) {
    const std::optional<std::string> text = storage_.get(std::string(kSyncRecordPrefix) + game);
    Json record = text ? parseJsonLimited<Json>(*text) : Json();
    return record.is_object() ? record : Json::object();
}

void PlayerKey::saveSyncRecord(const std::string& game, const Json& record) {
    storage_.set(std::string(kSyncRecordPrefix) + game,
                 record.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void PlayerKey::postSync(Json body, bool keepalive, std::function<void(SyncReply)> done) {
    std::string player;
    if (const Json* given = jsonField(body, "player"); given && given->is_string())
        player = given->get<std::string>();
    if (player.empty()) player = playerId();
    const std::string device = player.empty() ? std::string() : deviceId();
    if (player.empty() || device.empty() || !http_) {
        done(SyncReply{});
        return;
    }
    body["player"] = player;
    body["device"] = device;
    body["attempt"] = 0;  // numbered as it goes out
    // The sum the account took from this device, as the answer to the seq before this one
    // said, from this device under this player id.
    const Json record = syncRecord(textField(body, "game"));
    const std::optional<std::int64_t> seq = integerField(body, "seq");
    if (seq && *seq > 1 && integerField(record, "seq") == *seq - 1 &&
        textField(record, "device") == device && textField(record, "key") == keyTag(player)) {
        if (const std::optional<std::int64_t> given = integerField(record, "given"))
            body["given"] = *given;
    }
    send(std::move(body), keepalive, 0, true, std::move(done));
}

void PlayerKey::send(Json body, bool keepalive, std::int64_t after, bool again,
                     std::function<void(SyncReply)> done) {
    const std::string game = textField(body, "game");
    // Numbered, and the number recorded, before the request goes: a request that outlives
    // the page still leaves its number behind.
    Json record = syncRecord(game);
    std::int64_t attempt =
        std::max({integerField(record, "attempt").value_or(0), attempts_[game], after});
    if (attempt < std::numeric_limits<std::int64_t>::max()) ++attempt;
    attempts_[game] = attempt;
    record["attempt"] = attempt;
    saveSyncRecord(game, record);
    body["attempt"] = attempt;

    HttpRequest request;
    request.method = "POST";
    request.url = std::string(kServerUrl) + "/api/sync";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    request.keepAlive = keepalive;
    request.noStore = true;
    // Whichever comes first, the answer or the deadline, ends the sync; the other is dropped.
    struct Pending {
        std::function<void(SyncReply)> done;
        TimerId deadline = 0;
    };
    auto pending = std::make_shared<Pending>(Pending{std::move(done), 0});
    if (timers_) {
        pending->deadline = timers_->after(kSyncDeadlineMs, [pending] {
            pending->deadline = 0;
            if (auto finish = std::exchange(pending->done, nullptr)) finish(SyncReply{});
        });
    }
    Timers* timers = timers_;
    std::weak_ptr<bool> alive = alive_;
    http_->send(std::move(request), [this, alive, pending, timers, body = std::move(body),
                                     keepalive, again](const HttpResponse& response) mutable {
        auto finish = std::exchange(pending->done, nullptr);
        if (!finish) return;  // the deadline passed first
        if (timers && pending->deadline != 0) timers->cancel(pending->deadline);
        SyncReply reply;
        const std::optional<std::int64_t> seq = integerField(body, "seq");
        if (!response.networkError && response.status == 404) {
            reply.kind = SyncReply::Kind::Unknown;
        } else if (!response.networkError && response.status == 409) {
            const Json answer = parseJsonLimited<Json>(response.body);
            const std::optional<std::int64_t> last = integerField(answer, "seq");
            if (const std::optional<std::int64_t> taken = integerField(answer, "attempt")) {
                // Not a seq it has passed: a later attempt of this one was taken. Only this
                // device numbers them, so its count went back; sending again past the
                // number taken is the later attempt.
                if (again && last == seq && !alive.expired()) {
                    send(std::move(body), keepalive, std::max<std::int64_t>(*taken, 0), false,
                         std::move(finish));
                    return;
                }
            } else if (last && *last >= 1) {
                reply.kind = SyncReply::Kind::Stale;
                reply.lastSeq = *last;
            }
        } else if (!response.networkError && response.status >= 200 && response.status <= 299) {
            Json answer = parseJsonLimited<Json>(response.body);
            if (!answer.is_discarded() && answer.is_object()) {
                if (const std::optional<std::int64_t> given = integerField(answer, "given");
                    given && seq && !alive.expired())
                    remember(body, *seq, *given);
                reply.kind = SyncReply::Kind::Answer;
                reply.answer = std::move(answer);
            }
        }
        finish(std::move(reply));
    });
}

void PlayerKey::remember(const Json& body, std::int64_t seq, std::int64_t given) {
    const std::string game = textField(body, "game");
    Json record = syncRecord(game);
    record["attempt"] = std::max(integerField(record, "attempt").value_or(0), attempts_[game]);
    record["seq"] = seq;
    record["given"] = given;
    record["device"] = textField(body, "device");
    record["key"] = keyTag(textField(body, "player"));
    saveSyncRecord(game, record);
}

namespace {

std::optional<std::int64_t> integerIn(const Json* value, std::int64_t low, std::int64_t high) {
    const std::optional<std::int64_t> n = value ? jsonInteger(*value) : std::nullopt;
    if (!n || *n < low || *n > high) return std::nullopt;
    return n;
}

// The tiers of an answer's claim list, each once; none when it is there but no list.
std::optional<Json> answerClaims(const Json& record, std::string_view name) {
    const Json* list = jsonField(record, name);
    if (!list) return Json::array();
    if (!list->is_array()) return std::nullopt;
    Json out = Json::array();
    std::array<bool, sync_limits::kMaxClaimsPerColumn> seen{};
    for (const Json& v : *list) {
        const std::optional<std::int64_t> tier = integerIn(&v, 0, sync_limits::kMaxTier);
        if (!tier || seen[static_cast<std::size_t>(*tier)]) continue;
        seen[static_cast<std::size_t>(*tier)] = true;
        out.push_back(*tier);
    }
    return out;
}

}  // namespace

std::optional<SyncAnswer> readSyncAnswer(const Json& answer) {
    const Json* gems = jsonField(answer, "gems");
    const std::optional<std::int64_t> balance = gems ? jsonInteger(*gems) : std::nullopt;
    if (!balance) return std::nullopt;
    SyncAnswer out;
    out.gems = std::max<std::int64_t>(0, *balance);
    if (const Json* inv = jsonField(answer, "inv"); inv && inv->is_array()) {
        std::unordered_set<std::string_view> seen;
        for (const Json& id : *inv) {
            if (out.inv.size() >= sync_limits::kMaxLooks) break;
            if (!id.is_string()) continue;
            const std::string& text = id.get_ref<const std::string&>();
            if (sync_limits::isName(text) && seen.insert(text).second) out.inv.push_back(text);
        }
    }
    if (const Json* seasons = jsonField(answer, "seasons"); seasons && seasons->is_object()) {
        std::size_t taken = 0;
        for (const auto& [key, record] : seasons->items()) {
            if (taken >= sync_limits::kMaxSeasons) break;
            if (!sync_limits::isName(key) || !record.is_object()) continue;
            const Json* ptsField = jsonField(record, "pts");
            const std::optional<std::int64_t> pts =
                ptsField ? integerIn(ptsField, 0, sync_limits::kMaxSeasonPoints)
                         : std::optional<std::int64_t>(0);
            std::optional<Json> free = answerClaims(record, "free");
            std::optional<Json> prem = answerClaims(record, "prem");
            if (!pts || !free || !prem) continue;
            // Keys of an object are unique, so this adds without searching.
            out.seasons.get_ref<Json::object_t&>().emplace_back(
                key, Json{{"pts", *pts}, {"free", std::move(*free)}, {"prem", std::move(*prem)}});
            ++taken;
        }
    }
    if (const Json* daily = jsonField(answer, "daily"); daily && daily->is_object()) {
        const Json* last = jsonField(*daily, "last");
        const bool lastOk =
            !last || (last->is_string() && (last->get_ref<const std::string&>().empty() ||
                                             sync_limits::isDayKey(last->get<std::string>())));
        const Json* stepField = jsonField(*daily, "step");
        const Json* totalField = jsonField(*daily, "total");
        const auto step = stepField ? integerIn(stepField, 0, sync_limits::kMaxDailyStep)
                                    : std::optional<std::int64_t>(0);
        const auto total = totalField ? integerIn(totalField, 0, sync_limits::kMaxDailyTotal)
                                      : std::optional<std::int64_t>(0);
        if (lastOk && step && total) {
            out.daily = Json{{"last", last ? last->get<std::string>() : std::string()},
                             {"step", *step},
                             {"total", *total}};
        }
    }
    return out;
}

}  // namespace gridlark
