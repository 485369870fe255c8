#include "meta/meta_store.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/json_depth.hpp"
#include "meta/season_calendar.hpp"

namespace gridlark {

const std::array<Reward, 7> DAILY_GIFTS = {Reward::gems(10), Reward::gems(15), Reward::gems(20),
                                           Reward::gems(25), Reward::gems(30), Reward::gems(40),
                                           Reward::gems(60)};

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
    return out;
}

Json defaultDaily() { return Json{{"last", ""}, {"step", 0}, {"total", 0}}; }

Json defaultDocument() {
    return Json{{"v", 1},
                {"gems", 0},
                {"inv", Json::array()},
                {"eq", Json::object()},
                {"fx", "auto"},
                {"daily", defaultDaily()},
                {"seasons", Json::object()},
                {"pend", 0},
                {"synced", false},
                {"seq", 0}};
}

std::int64_t intField(const Json& obj, std::string_view key) {
    std::int64_t n = 0;
    readInt(obj, key, n);
    return n;
}

// The whole numbers of a list, in order; others are dropped.
Json integerList(const Json* list) {
    Json out = Json::array();
    if (!list || !list->is_array()) return out;
    for (const Json& v : *list)
        if (auto n = jsonInteger(v)) out.push_back(*n);
    return out;
}

bool listHas(const Json& list, std::int64_t n) {
    return std::any_of(list.begin(), list.end(),
                       [&](const Json& v) { return jsonInteger(v) == n; });
}

// Known fields of the wrong type become their defaults; unknown ones stay as stored.
void normalise(Json& doc) {
    const Json defaults = defaultDocument();
    doc["v"] = 1;
    for (const char* key : {"gems", "pend", "seq"}) doc[key] = intField(doc, key);
    if (!doc["fx"].is_string()) doc["fx"] = defaults["fx"];
    if (!doc["synced"].is_boolean()) doc["synced"] = false;
    for (const char* key : {"eq", "seasons"})
        if (!doc[key].is_object()) doc[key] = Json::object();

    Json inv = Json::array();
    if (doc["inv"].is_array()) {
        for (const Json& id : doc["inv"])
            if (id.is_string() && std::find(inv.begin(), inv.end(), id) == inv.end())
                inv.push_back(id);
    }
    doc["inv"] = std::move(inv);

    Json daily = defaultDaily();
    if (const Json& stored = doc["daily"]; stored.is_object()) {
        for (auto it = stored.begin(); it != stored.end(); ++it) daily[it.key()] = it.value();
        std::string last;
        readText(stored, "last", last);
        daily["last"] = last;
        daily["step"] = intField(stored, "step");
        daily["total"] = intField(stored, "total");
    }
    doc["daily"] = std::move(daily);
}

}  // namespace

namespace {

// The stored document overlaid on the defaults; none when the text is not a
// version-1 store.
std::optional<Json> readableStore(const std::string& text) {
    Json stored = parseJsonLimited<Json>(text);
    if (stored.is_discarded() || !stored.is_object()) return std::nullopt;
    const Json* v = jsonField(stored, "v");
    if (!v || jsonInteger(*v) != std::optional<std::int64_t>(1)) return std::nullopt;
    Json doc = defaultDocument();
    for (auto it = stored.begin(); it != stored.end(); ++it) doc[it.key()] = std::move(it.value());
    normalise(doc);
    return doc;
}

// Loads the document under `key`. Text that cannot be read as a store (damaged,
// or written by another version) is copied aside under key + ".unreadable"
// before anything overwrites it, so a later version or a helping hand can still
// recover what the player had.
Json loadStore(Storage& storage, const std::string& key) {
    std::optional<std::string> text = storage.get(key);
    if (!text) return defaultDocument();
    if (std::optional<Json> doc = readableStore(*text)) return std::move(*doc);
    const std::string aside = key + std::string(kUnreadableSuffix);
    if (!text->empty() && storage.get(aside) != text) storage.set(aside, *text);
    return defaultDocument();
}

}  // namespace

Json metaStoreFromText(const std::optional<std::string>& text) {
    if (!text) return defaultDocument();
    return readableStore(*text).value_or(defaultDocument());
}

MetaStore::MetaStore(Storage& storage, Clock& clock, std::string_view gameId, CoinSink coins)
    : storage_(storage),
      clock_(clock),
      key_(std::string(kMetaStorePrefix) + std::string(gameId)),
      coins_(std::move(coins)),
      doc_(loadStore(storage, key_)) {}

bool MetaStore::save() {
    return storage_.set(key_, doc_.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::int64_t MetaStore::gems() const { return intField(doc_, "gems"); }
std::int64_t MetaStore::pend() const { return intField(doc_, "pend"); }
std::int64_t MetaStore::seq() const { return intField(doc_, "seq"); }

bool MetaStore::synced() const {
    bool out = false;
    readBool(doc_, "synced", out);
    return out;
}

std::vector<std::string> MetaStore::inv() const {
    std::vector<std::string> out;
    for (const Json& id : doc_["inv"])
        if (id.is_string()) out.push_back(id.get<std::string>());
    return out;
}

bool MetaStore::owns(std::string_view id) const {
    const Json& inv = doc_["inv"];
    return std::any_of(inv.begin(), inv.end(), [&](const Json& v) {
        return v.is_string() && v.get_ref<const std::string&>() == id;
    });
}

std::optional<std::string> MetaStore::eq(std::string_view slot) const {
    const Json* id = jsonField(doc_["eq"], slot);
    if (!id || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

std::string MetaStore::fx() const {
    std::string out = "auto";
    readText(doc_, "fx", out);
    return out;
}

DailyState MetaStore::daily() const {
    const Json& d = doc_["daily"];
    DailyState out;
    readText(d, "last", out.last);
    readInt(d, "step", out.step);
    readInt(d, "total", out.total);
    return out;
}

void MetaStore::addGems(std::int64_t n) {
    doc_["gems"] = saturatingAdd(gems(), n);
    doc_["pend"] = saturatingAdd(pend(), n);
}

void MetaStore::give(const Reward& reward) {
    switch (reward.kind) {
        case Reward::Kind::Gems:
            addGems(reward.amount);
            break;
        case Reward::Kind::Coins:
            if (coins_) coins_(reward.amount);
            break;
        case Reward::Kind::Item:
            own(reward.item);
            break;
    }
    save();
}

bool MetaStore::spend(std::int64_t n) {
    if (n < 0 || gems() < n) return false;
    addGems(-n);
    save();
    return true;
}

void MetaStore::equip(std::string_view slot, const std::optional<std::string>& id) {
    Json& eq = doc_["eq"];
    if (id)
        eq[std::string(slot)] = *id;
    else
        eq.erase(std::string(slot));
    save();
}

void MetaStore::setFx(std::string_view fx) {
    doc_["fx"] = std::string(fx);
    save();
}

bool MetaStore::own(std::string_view id) {
    if (owns(id)) return false;
    doc_["inv"].push_back(std::string(id));
    return true;
}

Json& MetaStore::seasonJson(std::string_view key) {
    Json& record = doc_["seasons"][std::string(key)];
    if (!record.is_object()) record = Json::object();
    record["pts"] = intField(record, "pts");
    record["free"] = integerList(jsonField(record, "free"));
    record["prem"] = integerList(jsonField(record, "prem"));
    return record;
}

SeasonRecord MetaStore::season(std::string_view key) {
    const Json& record = seasonJson(key);
    SeasonRecord out;
    out.pts = record["pts"].get<std::int64_t>();
    for (const Json& i : record["free"]) out.free.push_back(i.get<std::int64_t>());
    for (const Json& i : record["prem"]) out.prem.push_back(i.get<std::int64_t>());
    return out;
}

std::int64_t MetaStore::addPoints(std::string_view key, double n) {
    Json& record = seasonJson(key);
    const double rounded = std::floor(n + 0.5);
    if (rounded > 0) {
        // 2^63 is exact as a double; anything at or above it saturates.
        const std::int64_t add =
            rounded >= 9223372036854775808.0 ? kMax : static_cast<std::int64_t>(rounded);
        record["pts"] = saturatingAdd(record["pts"].get<std::int64_t>(), add);
    }
    const std::int64_t pts = record["pts"].get<std::int64_t>();
    save();
    return pts;
}

std::vector<Claimable> MetaStore::claimable(std::string_view key, const std::vector<Tier>& track) {
    const Json& record = seasonJson(key);
    const std::int64_t pts = record["pts"].get<std::int64_t>();
    std::vector<Claimable> out;
    for (std::size_t i = 0; i < track.size(); ++i) {
        if (track[i].pts > pts) continue;
        const auto index = static_cast<std::int64_t>(i);
        if (!listHas(record["free"], index)) out.push_back({static_cast<int>(i), false});
        if (track[i].premium && !listHas(record["prem"], index))
            out.push_back({static_cast<int>(i), true});
    }
    return out;
}

std::optional<Reward> MetaStore::claim(std::string_view key, const std::vector<Tier>& track,
                                       int tier, bool premium) {
    if (tier < 0 || static_cast<std::size_t>(tier) >= track.size()) return std::nullopt;
    const Tier& t = track[static_cast<std::size_t>(tier)];
    Json& record = seasonJson(key);
    if (record["pts"].get<std::int64_t>() < t.pts) return std::nullopt;
    Json& claimed = record[premium ? "prem" : "free"];
    if (listHas(claimed, tier)) return std::nullopt;
    const std::optional<Reward> reward = premium ? t.premium : std::optional<Reward>(t.free);
    if (!reward) return std::nullopt;
    claimed.push_back(tier);
    give(*reward);
    return reward;
}

void MetaStore::settleSync(std::int64_t delta, std::int64_t balance, std::int64_t seq) {
    std::int64_t pend = 0;
    if (__builtin_sub_overflow(this->pend(), delta, &pend)) pend = delta > 0 ? kMin : kMax;
    doc_["pend"] = pend;
    doc_["gems"] = std::max<std::int64_t>(0, saturatingAdd(balance, pend));
    doc_["synced"] = true;
    doc_["seq"] = seq;
}

void MetaStore::mergeSeason(std::string_view key, std::int64_t pts, const Json& free,
                            const Json& prem) {
    Json& record = seasonJson(key);
    record["pts"] = std::max(record["pts"].get<std::int64_t>(), pts);
    for (const auto& [name, given] : {std::pair<const char*, const Json*>{"free", &free},
                                      std::pair<const char*, const Json*>{"prem", &prem}}) {
        Json& claimed = record[name];
        for (const Json& i : integerList(given))
            if (!listHas(claimed, i.get<std::int64_t>())) claimed.push_back(i);
    }
}

void MetaStore::setDaily(const DailyState& daily) {
    Json& d = doc_["daily"];
    d["last"] = daily.last;
    d["step"] = daily.step;
    d["total"] = daily.total;
}

bool MetaStore::dailyReady(double moment) const { return daily().last != dayKey(clock_, moment); }

std::optional<Reward> MetaStore::claimDaily(double moment) {
    if (!dailyReady(moment)) return std::nullopt;
    const DailyState d = daily();
    const std::int64_t step = ((d.step % 7) + 7) % 7;
    const Reward gift = DAILY_GIFTS[static_cast<std::size_t>(step)];
    Json& daily = doc_["daily"];
    daily["last"] = dayKey(clock_, moment);
    daily["step"] = (step + 1) % 7;
    daily["total"] = saturatingAdd(d.total, 1);
    give(gift);
    return gift;
}

}  // namespace gridlark
