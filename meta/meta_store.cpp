#include "meta/meta_store.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "common/json_depth.hpp"
#include "common/keyed_hash.hpp"
#include "common/sync_limits.hpp"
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

// The tiers of a claim list, in order, each once; anything that is no tier is dropped. One
// pass with a table of the tiers seen: a list of any length costs its length.
Json claimList(const Json* list) {
    Json out = Json::array();
    if (!list || !list->is_array()) return out;
    std::array<bool, sync_limits::kMaxClaimsPerColumn> seen{};
    for (const Json& v : *list) {
        const std::optional<std::int64_t> n = jsonInteger(v);
        if (!n || *n < 0 || *n > sync_limits::kMaxTier) continue;
        if (seen[static_cast<std::size_t>(*n)]) continue;
        seen[static_cast<std::size_t>(*n)] = true;
        out.push_back(*n);
    }
    return out;
}

std::int64_t boundedPoints(std::int64_t pts) {
    return std::clamp<std::int64_t>(pts, 0, sync_limits::kMaxSeasonPoints);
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
        // Stored text: its ids may have been made to collide under an unkeyed hash.
        std::unordered_set<std::string, KeyedStringHash> seen;
        for (Json& id : doc["inv"])
            if (id.is_string() && seen.insert(id.get<std::string>()).second)
                inv.push_back(std::move(id));
    }
    doc["inv"] = std::move(inv);

    Json daily = defaultDaily();
    if (const Json& stored = doc["daily"]; stored.is_object()) {
        for (auto it = stored.begin(); it != stored.end(); ++it) daily[it.key()] = it.value();
        std::string last;
        readText(stored, "last", last);
        // Text that is no day (damage, or an answer taken before answers were checked)
        // would compare after every real day and keep the gift from ever being ready.
        daily["last"] = sync_limits::isDayKey(last) ? last : "";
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
    // The defaults overlaid by the stored fields: each stored field is looked for among the
    // few known ones only, however many fields the stored text holds (a plain overlay would
    // search the whole growing object once per field).
    Json doc = defaultDocument();
    auto& entries = static_cast<std::vector<std::pair<const std::string, Json>>&>(
        doc.get_ref<Json::object_t&>());
    const std::size_t known = entries.size();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        auto field = std::find_if(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(known),
                                  [&](const auto& entry) { return entry.first == it.key(); });
        if (field != entries.begin() + static_cast<std::ptrdiff_t>(known))
            field->second = std::move(it.value());
        else
            entries.emplace_back(it.key(), std::move(it.value()));  // keys of an object are unique
    }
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
    record["free"] = claimList(jsonField(record, "free"));
    record["prem"] = claimList(jsonField(record, "prem"));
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
        // Held to the limit a sync may carry: more could never reach the account.
        record["pts"] = boundedPoints(saturatingAdd(record["pts"].get<std::int64_t>(), add));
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

bool MetaStore::mergeSeason(std::string_view key, std::int64_t pts, const Json& free,
                            const Json& prem) {
    if (!sync_limits::isName(key)) return false;
    Json& seasons = doc_["seasons"];
    if (!jsonField(seasons, key) && seasons.size() >= sync_limits::kMaxSeasons) return false;
    Json& record = seasonJson(key);
    record["pts"] = std::max(record["pts"].get<std::int64_t>(), boundedPoints(pts));
    for (const auto& [name, given] : {std::pair<const char*, const Json*>{"free", &free},
                                      std::pair<const char*, const Json*>{"prem", &prem}}) {
        Json& claimed = record[name];
        std::array<bool, sync_limits::kMaxClaimsPerColumn> has{};
        for (const Json& i : claimed) has[static_cast<std::size_t>(i.get<std::int64_t>())] = true;
        for (const Json& i : claimList(given)) {
            const auto tier = static_cast<std::size_t>(i.get<std::int64_t>());
            if (!has[tier]) claimed.push_back(i);
            has[tier] = true;
        }
    }
    return true;
}

std::size_t MetaStore::mergeLooks(const std::vector<std::string>& ids,
                                  const std::function<bool(std::string_view)>& known) {
    Json& inv = doc_["inv"];
    std::unordered_set<std::string> owned;
    for (const Json& id : inv)
        if (id.is_string()) owned.insert(id.get<std::string>());
    std::size_t added = 0;
    for (const std::string& id : ids) {
        if (inv.size() >= sync_limits::kMaxLooks) break;
        if (!sync_limits::isName(id) || owned.count(id) || (known && !known(id))) continue;
        owned.insert(id);
        inv.push_back(id);
        ++added;
    }
    return added;
}

void MetaStore::setDaily(const DailyState& daily) {
    Json& d = doc_["daily"];
    d["last"] = daily.last;
    d["step"] = daily.step;
    d["total"] = daily.total;
}

bool MetaStore::mergeDaily(DailyState theirs, double moment) {
    if (theirs.last.empty() || !sync_limits::isDayKey(theirs.last)) return false;
    if (theirs.step < 0 || theirs.step > sync_limits::kMaxDailyStep) return false;
    if (theirs.total < 0 || theirs.total > sync_limits::kMaxDailyTotal) return false;
    // A day after today comes from a clock set ahead somewhere: it counts as today, so the
    // gift is taken for today and ready again tomorrow, not kept back for years or handed
    // out again at every sync.
    const std::string today = dayKey(clock_, moment);
    if (theirs.last > today) theirs.last = today;
    if (!(theirs.last > daily().last)) return false;
    setDaily(theirs);
    return true;
}

Json MetaStore::syncSeasons(bool keepEmpty) const {
    struct Entry {
        const std::string* key;
        const Json* record;
        int year;
        std::size_t order;
    };
    std::vector<Entry> entries;
    const Json* all = jsonField(doc_, "seasons");
    if (all && all->is_object()) {
        std::size_t order = 0;
        for (const auto& [key, record] : all->items()) {
            if (!sync_limits::isName(key)) continue;
            entries.push_back({&key, &record, sync_limits::seasonKeyYear(key), order++});
        }
    }
    // Over the limit (a store filled before there was one): the seasons of the latest years
    // go, and among one year those gained last, as the server keeps them.
    if (entries.size() > sync_limits::kMaxSeasons) {
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.year != b.year ? a.year > b.year : a.order > b.order;
        });
        entries.resize(sync_limits::kMaxSeasons);
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.order < b.order; });
    }
    Json out = Json::object();
    for (const Entry& e : entries) {
        std::int64_t pts = 0;
        readInt(*e.record, "pts", pts);
        pts = boundedPoints(pts);
        Json free = claimList(jsonField(*e.record, "free"));
        Json prem = claimList(jsonField(*e.record, "prem"));
        if (!keepEmpty && pts == 0 && free.empty() && prem.empty()) continue;
        out[*e.key] = Json{{"pts", pts}, {"free", std::move(free)}, {"prem", std::move(prem)}};
    }
    return out;
}

std::vector<std::string> MetaStore::syncLooks() const {
    std::vector<std::string> out;
    std::unordered_set<std::string_view> seen;
    for (const Json& id : doc_["inv"]) {
        if (!id.is_string()) continue;
        const std::string& text = id.get_ref<const std::string&>();
        if (sync_limits::isName(text) && seen.insert(text).second) out.push_back(text);
    }
    // The looks gained last, when a store filled before the limit holds more.
    if (out.size() > sync_limits::kMaxLooks)
        out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(sync_limits::kMaxLooks));
    return out;
}

Json MetaStore::syncDaily() const {
    DailyState d = daily();
    if (!sync_limits::isDayKey(d.last)) d.last.clear();
    d.step = ((d.step % 7) + 7) % 7;
    d.total = std::clamp<std::int64_t>(d.total, 0, sync_limits::kMaxDailyTotal);
    return Json{{"last", d.last}, {"step", d.step}, {"total", d.total}};
}

// A `last` after today (the clock was set back, or a device ahead of it synced) counts as
// today: the gift is ready again only once the clock has passed it.
bool MetaStore::dailyReady(double moment) const { return daily().last < dayKey(clock_, moment); }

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
