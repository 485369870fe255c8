/*
 * Runs the layer around a game that handles seasons, the daily gift, looks, the shop and account
 * sync, with one State object shared by all methods. init() must come first: it builds the store,
 * loads the season file, derives season, items and track, then hooks up document events. Clicks
 * arrive through onClick(), which changes the store and calls open() to rebuild the panel from it.
 * Markup goes out as strings, and paint() later fills in canvases, bar widths and colours. sync()
 * sends local changes, sendSync() handles the reply and merge() folds the answer into the store
 * before looks are applied again.
 */
#include "meta/meta_hub.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/build_info.hpp"
#include "common/sync_limits.hpp"
#include "meta/hub_state.hpp"
#include "meta/motif_painter.hpp"

namespace gridlark {

using namespace hub;

namespace {

// These ids are spelled out again in the markup built by init(), menuHtml(), toast() and open(),
// so a change here needs the same change there.
constexpr std::string_view kRoot = "om";
constexpr std::string_view kToasts = "om-toasts";
constexpr std::string_view kMenuBar = "om-bar";
constexpr std::string_view kPanel = "om-panel";
// A toast gets the class "out" at 2600 ms and is removed at 3100 ms, which leaves 500 ms between
// the two steps.
constexpr double kToastFadeMs = 2600, kToastGoneMs = 3100;
constexpr std::size_t kMaxToasts = 2;
constexpr int kChipSize = 56, kEmblemSize = 44;
constexpr double kStartSyncMs = 1200;

// The id does several jobs: it is compared with the host's game to leave out the game being
// played, it forms the class and address of the entry, and paint() uses it to find the colour.
const std::vector<OtherGame> kOtherGames = {
    {"gridlark", "Block puzzle", "#2ea9d5"},   {"hexbloom", "Hex tile garden", "#3fbf7f"},
    {"starhop", "One-tap sky jumper", "#6a5cff"}, {"wordwell", "Letter pond puzzle", "#1f9ec9"},
    {"pipepop", "Flow the pipes", "#ff8a3d"},  {"mazelet", "Tiny mazes, big twists", "#e0457b"},
    {"snapsort", "Sort the colours", "#f3c13a"}, {"orbitty", "Little planet golf", "#8a5cf0"},
};

// Text made only of white space gives an empty string, because the first loop runs up to the end
// and the second then has nothing to do. For example, "  Level 5! " becomes "Level 5!".
std::string trim(std::string_view text) {
    const auto space = [](char c) {
        return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
    };
    std::size_t a = 0, b = text.size();
    while (a < b && space(text[a])) ++a;
    while (b > a && space(text[b - 1])) --b;
    return std::string(text.substr(a, b - a));
}

// Bytes outside A-Z are copied as they are, so multi-byte UTF-8 characters come through intact and
// the result does not depend on the locale.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The query-value form of a text: everything but A-Z a-z 0-9 - _ . ! ~ * ' ( )
// as %XX of its UTF-8 bytes.
std::string urlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        // Where char is signed, a byte above 127 would be negative and the shift below would give
        // an index outside kHex. As unsigned, the two bytes of "é", C3 and A9, come out as %C3%A9,
        // and a space as %20.
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') ||
                          std::string_view("-_.!~*'()").find(ch) != std::string_view::npos;
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

const std::vector<OtherGame>& otherGames() { return kOtherGames; }

MetaHub::MetaHub(MetaPlatform platform) : s_(std::make_unique<State>(std::move(platform))) {}

// Defaulted here and not in the header because the unique_ptr needs the complete State type to
// delete it, and hub_state.hpp is included in this file.
MetaHub::~MetaHub() = default;

// ---- start-up ----

void MetaHub::init(const GameHost& host) {
    State& s = *s_;
    Document& doc = s.p.document;
    if (s.ready) return;  // one hub per program run, set up once
    s.host = host;
    // The sink stays empty when the host takes no coins. Otherwise it goes through s_->host, so it
    // uses the host kept in the state and not the reference passed to init().
    MetaStore::CoinSink coins;
    if (host.addCoins) coins = [this](std::int64_t n) { s_->host.addCoins(n); };
    s.store = std::make_unique<MetaStore>(s.p.storage, s.p.clock, host.game, std::move(coins));

    if (!doc.exists(kRoot))
        doc.appendHtml("body", "<div id=\"om\" class=\"om-hidden\"></div>");

    // The order matters: the pinned moment is worked out from the debug flag and the season file,
    // so both must be known first. Without debug mode the moment stays unset and now() follows the
    // clock.
    s.debug = isMetaDebug(s.p.env.query(), s.p.storage);
    s.file = seasonFileInUse(s.p.storage);
    if (s.debug) s.pinned = pinnedMoment(s.p.env.query(), s.file, s.p.clock, s.p.clock.nowMs());
    // Set before the call below because refreshSeason() does nothing while the hub is not ready.
    s.ready = true;
    refreshSeason();

    // Needs the catalogue that refreshSeason() has just built, since equipped() looks its items up
    // there. The overlay is created next, because applyFx() returns without effect until it
    // exists.
    applyEquipped();
    s.fx = std::make_unique<FxOverlay>(
        FxDeps{doc, s.p.graphics, s.p.env, s.p.timers, s.p.clock, s.p.random,
               s.p.bridge});
    applyFx();

    if (s.debug && s.p.publishHandle) s.p.publishHandle();
    doc.onAction("", "data-om", [this](const ActionTarget& t) {
        if (!t.disabled) onClick(t.act, t.arg);
    });
    // Panels, menu bar and results screens put plain markup into the document; this call is what
    // later turns their marked elements into painted ones.
    doc.onChange([this] { paint(); });
    doc.onSelfClick(kRoot, [this] { close(); });
    // With the key in use: a sync shortly after start, and one whenever the
    // window is hidden with changes the account has not seen.
    if (s.key.keyOn()) {
        // The timer may fire after the hub is gone. The weak pointer is tested before anything is
        // reached through this, and the same pattern guards the other delayed callbacks that hold
        // one.
        std::weak_ptr<bool> alive = s.alive;
        s.p.timers.after(kStartSyncMs, [this, alive] {
            if (!alive.expired()) sync();
        });
    }
    // The second option is keepalive, passed on to the request because the window may be about to
    // go away.
    doc.onHidden([this] {
        if (s_->key.keyOn() && dirty()) sync({std::nullopt, true});
    });
    // Typing in an entry field of a panel must not reach the game's keys;
    // Enter in the key field uses the key.
    doc.onFieldKey(kRoot, [this](std::string_view key) {
        if (key == "Enter") useKey();
    });
    if (s.p.publishVersion) s.p.publishVersion(s.host.version);

    // In debug mode neither the season download nor the update check below is started, so the
    // season file stays the one found at start and s.updates stays null.
    if (s.debug) return;
    if (s.p.http) {
        HttpRequest request;
        request.url = std::string(kServerUrl) + "/seasons.json";
        request.noStore = true;
        std::weak_ptr<bool> alive = s.alive;
        s.p.http->send(std::move(request), [this, alive](const HttpResponse& answer) {
            if (alive.expired() || answer.networkError) return;
            if (answer.status < 200 || answer.status > 299) return;
            // Only a strictly newer valid file that could be kept is taken.
            std::optional<SeasonFile> newer =
                adoptDownloadedSeasons(s_->p.storage, answer.body, s_->file);
            if (!newer) return;
            // The items, track and season were derived from the old file, so they are rebuilt
            // right after the swap, and the effect is chosen again from the new season.
            s_->file = std::move(*newer);
            refreshSeason();
            applyFx();
        });
    }
    s.updates = std::make_unique<UpdateCheck>(UpdateDeps{
        s.p.timers, doc, s.p.bridge, s.debug, s.host.title,
        [this](std::string_view text) { toast(text); },
        [this](std::string_view text) { notice(text); },
        [this](const std::string& status) {
            s_->updateStatus = status;
            if (s_->p.publishUpdate) s_->p.publishUpdate(status);
        }});
    s.updates->start();
}

// Derives everything that depends on the date or the season file. It runs at start, after setNow()
// and after a download. The items vector is replaced here, so pointers obtained earlier from
// item() or equipped() must not be used after this call.
void MetaHub::refreshSeason() {
    State& s = *s_;
    if (!s.ready) return;
    s.season = currentSeason(s.file, s.p.clock, now());
    s.items = buildItems(s.host.slots, s.file.seasons);
    grantStarterLooks(*s.store, s.items);
    s.track = buildTrack(s.season, s.host.slots, s.host.coinName.value_or(""));
    // Between seasons there is no palette to apply, so the root colours keep whatever values they
    // had. The track has already been built for the empty season by then.
    if (!s.season) return;
    const Palette& c = s.season->palette;
    Document& doc = s.p.document;
    doc.setRootStyle("--om-base", c.base);
    doc.setRootStyle("--om-deep", c.deep);
    doc.setRootStyle("--om-light", c.light);
    doc.setRootStyle("--om-accent", c.accent);
}

double MetaHub::now() { return s_->pinned.value_or(s_->p.clock.nowMs()); }

// Pins the hub's time to noon of the given date, which then replaces the clock for the season, the
// daily gift and the choice of other games. A date that cannot be read returns false and changes
// nothing.
bool MetaHub::setNow(std::string_view date) {
    const std::optional<double> moment = noonOf(s_->p.clock, date);
    if (!moment) return false;
    s_->pinned = *moment;
    refreshSeason();
    applyFx();
    return true;
}

// ---- the game's calls ----

void MetaHub::points(std::int64_t n) {
    State& s = *s_;
    // Points count only while a season is running; calls before init(), between seasons, or with
    // zero or negative amounts are ignored.
    if (!s.store || !s.season || n <= 0) return;
    // The count of claimable rewards is taken before and after adding the points, so the toast
    // appears only when this call unlocked something. Going from 1 to 2 shows it; staying at 2
    // does not, and passing two tiers at once shows it a single time.
    const std::size_t before = s.store->claimable(s.season->key, s.track).size();
    s.store->addPoints(s.season->key, static_cast<double>(n));
    if (s.store->claimable(s.season->key, s.track).size() > before)
        toast(s.season->name + " reward ready! Open the season to claim it.");
}

void MetaHub::autoDaily() {
    State& s = *s_;
    // Stays quiet in debug mode and while a panel is showing, so the gift does not replace what
    // the player is looking at.
    if (s.debug || !s.store || s.shown || !s.store->dailyReady(now())) return;
    open("daily");
}

int MetaHub::readyCount() {
    State& s = *s_;
    if (!s.store) return 0;
    // The daily gift counts as one and each claimable season reward as one more, so a ready gift
    // and three open rewards give 4. Between seasons only the gift can count.
    int n = s.store->dailyReady(now()) ? 1 : 0;
    if (s.season) n += static_cast<int>(s.store->claimable(s.season->key, s.track).size());
    return n;
}

std::string MetaHub::menuHtml() {
    State& s = *s_;
    if (!s.store) return {};
    return "<div id=\"om-bar\" class=\"om-bar\">" + menuBarInner() + "</div>";
}

// Builds only the inside of the bar, so that refreshShown() can replace the content while the
// element made by menuHtml() stays. The caller must make sure that the store exists.
std::string MetaHub::menuBarInner() {
    State& s = *s_;
    std::string out;
    if (s.season) {
        const CurrentSeason& season = *s.season;
        const std::size_t claimable = s.store->claimable(season.key, s.track).size();
        out += "<button class=\"om-season\" data-om=\"season\">" +
               paintCanvas("om-motif", kEmblemSize, "motif:" + season.id) + "<span><b>" +
               esc(season.name) + "</b><small>" + esc(season.tagline) + " \u00b7 " +
               daysLeftText(season.daysLeft) + "</small></span>";
        if (claimable > 0)
            out += "<span class=\"om-badge\">" + std::to_string(claimable) + "</span>";
        out += "</button>";
    }
    const bool gift = s.store->dailyReady(now());
    out += "<div class=\"om-row\">";
    out += button(gift ? "om-btn om-glow" : "om-btn", "daily", "",
                  std::string("<i class=\"om-ic om-gift\"></i>Daily gift") +
                      (gift ? "<i class=\"om-dot\"></i>" : ""));
    out += button("om-btn", "shop", "", "<i class=\"om-ic om-bag\"></i>Shop");
    out += gemsPill(s.store->gems());
    out += "</div>";
    return out;
}

// Redraws what shows store data, namely the menu bar if the document has one and the open panel.
// The bar's painted canvases are released first, while they can still be found by its id.
void MetaHub::refreshShown() {
    State& s = *s_;
    if (!s.store) return;
    Document& doc = s.p.document;
    if (doc.exists(kMenuBar)) {
        releaseArt(kMenuBar);
        doc.setHtml(kMenuBar, menuBarInner());
    }
    if (s.shown) open(s.tab);
}

// ---- looks ----

const Item* MetaHub::item(std::string_view id) const {
    for (const Item& look : s_->items)
        if (look.id == id) return &look;
    return nullptr;
}

const Item* MetaHub::equipped(std::string_view slot) const {
    if (!s_->store) return nullptr;
    const std::optional<std::string> id = s_->store->eq(slot);
    // A stored choice counts only while the look is owned. If the catalogue no longer has it, the
    // lookup below gives null as well, so callers have one case to handle.
    if (!id || !s_->store->owns(*id)) return nullptr;
    return item(*id);
}

void MetaHub::equip(const Item& look) {
    State& s = *s_;
    if (!s.store) return;
    const Item copy = look;  // `look` may live in the catalogue that apply() sees change
    if (copy.slot == "fx") {
        // Both records are written before applyFx() runs, because it reads the setting back from
        // the store to choose the particles.
        s.store->setFx(copy.id);
        s.store->equip("fx", copy.id);
        applyFx();
        return;
    }
    s.store->equip(copy.slot, copy.id);
    if (s.host.apply) s.host.apply(copy.slot, &copy);
}

const FxOverlay* MetaHub::fx() const { return s_->fx.get(); }

// Chooses the effect in this order: "off" shows nothing, an owned effect look shows its own season
// or the gold stars, and everything else follows the current season. An owned look whose season is
// no longer in the file therefore falls through to the current season, or to none between seasons.
void MetaHub::applyFx() {
    State& s = *s_;
    if (!s.fx || !s.store) return;
    FxOverlay& fx = *s.fx;
    const std::string setting = s.store->fx();
    if (setting == "off") {
        fx.set("none", Palette{});
        return;
    }
    // An owned effect look shows its own season all year (in gold for the
    // golden one) while the season file has that season.
    if (setting != "auto" && s.store->owns(setting)) {
        const Item* look = item(setting);
        if (look && look->slot == "fx" && look->season) {
            for (const Season& season : s.file.seasons) {
                if (season.id != *look->season) continue;
                fx.set(season.particles, season.palette, look->style == "deluxe");
                return;
            }
        }
        if (setting == "fx-supporter") {
            fx.set("stars", GOLD, true);
            return;
        }
    }
    if (s.season) {
        fx.set(s.season->particles, s.season->palette);
    } else {
        fx.set("none", Palette{});
    }
}

void MetaHub::applyEquipped() {
    State& s = *s_;
    const Json* eq = jsonField(s.store->json(), "eq");
    if (!eq || !eq->is_object() || !s.host.apply) return;
    // The slot names are copied out before any host call, so the walk over the JSON object is
    // finished by the time apply() runs, whatever that does to the store.
    std::vector<std::string> slots;
    for (const auto& [slot, value] : eq->items())
        if (slot != "fx") slots.push_back(slot);
    for (const std::string& slot : slots) {
        const Item* look = equipped(slot);
        // A record may name a look that belongs to another slot; such a look is not handed to the
        // host. Effects were left out above because applyFx() deals with them.
        if (look && look->slot == slot) s.host.apply(slot, look);
    }
}

// ---- the player key and sync ----

PlayerKey& MetaHub::playerKey() { return s_->key; }
bool MetaHub::syncing() const { return s_->syncing; }

// A fingerprint of what a sync would carry: pending gems, number of looks, season records and the
// last daily gift. merge() stores it after a sync and dirty() compares against it. Equipped looks
// are not part of it, so changing only those does not ask for a sync.
std::string MetaHub::sig() const {
    const State& s = *s_;
    if (!s.store) return {};
    // Records the panels create empty in memory, or fill in with missing
    // fields, carry nothing new, so they must not make the document look changed.
    return std::to_string(s.store->pend()) + "|" + std::to_string(s.store->inv().size()) + "|" +
           s.store->syncSeasons(false).dump(-1, ' ', false, Json::error_handler_t::replace) +
           "|" + s.store->daily().last;
}

bool MetaHub::dirty() const {
    return s_->store && (!s_->store->synced() || sig() != s_->lastSig);
}

// Only one sync runs at a time. A call that comes while one is under way, before init(), or
// without a key in use is answered "offline" at once. Joining another key is allowed without one
// in use, since that key comes in the options.
void MetaHub::sync(SyncOptions options, std::function<void(std::string_view)> done) {
    State& s = *s_;
    const bool join = options.join.has_value();
    if (!s.store || s.syncing || (!join && !s.key.keyOn())) {
        if (done) done("offline");
        return;
    }
    // Set until the reply has been handled, including a resend by sendSync(). The first sync of a
    // device and a join send the whole gem balance as the change; later ones send only what is
    // pending.
    s.syncing = true;
    MetaStore& store = *s.store;
    // What one request may move is bounded on both sides; the rest stays pending for the
    // next sync (no player comes near the bound).
    const std::int64_t delta =
        sync_limits::boundedGemChange(store.synced() && !join ? store.pend() : store.gems());
    // A join starts counting afresh, so its request carries number 1. Otherwise the number is one
    // above the last, and at the largest 64-bit value it stays there, since adding one would
    // overflow.
    const std::int64_t last = join ? 0 : store.seq();
    const std::int64_t seq = last == std::numeric_limits<std::int64_t>::max() ? last : last + 1;
    // Only what the server accepts: a request over a limit would be refused at every sync.
    Json body = Json::object();
    body["game"] = s.host.game;
    body["delta"] = delta;
    body["seq"] = seq;
    body["inv"] = store.syncLooks();
    body["seasons"] = store.syncSeasons(true);
    body["daily"] = store.syncDaily();
    body["join"] = join;
    if (join) body["player"] = *options.join;
    sendSync(std::move(body), std::move(options.join), delta, options.keepalive, std::move(done));
}

void MetaHub::sendSync(Json body, std::optional<std::string> join, std::int64_t delta,
                       bool keepalive, std::function<void(std::string_view)> done) {
    State& s = *s_;
    // Kept beside the body because the reply must be settled with the number that was really sent;
    // a resend reads the new number here.
    const std::int64_t seq = body["seq"].get<std::int64_t>();
    std::weak_ptr<bool> alive = s.alive;
    s.key.postSync(
        body, keepalive,
        [this, alive, body, join = std::move(join), delta, seq, keepalive,
         done = std::move(done)](SyncReply reply) mutable {
            if (alive.expired()) return;
            State& st = *s_;
            // A start over the account refuses has been this device before, further on: go
            // on after the seq it named (a late copy of an old seq 1 is refused the same way,
            // so the count never takes a change twice).
            if (reply.kind == SyncReply::Kind::Stale && seq == 1 && reply.lastSeq >= 1 &&
                reply.lastSeq < std::numeric_limits<std::int64_t>::max()) {
                // If the account names 7 as the last number, the same change goes out again as 8.
                // The new number is at least 2, so the test for 1 fails next time and there is at
                // most one resend per sync. The syncing flag stays set meanwhile.
                body["seq"] = reply.lastSeq + 1;
                sendSync(std::move(body), std::move(join), delta, keepalive, std::move(done));
                return;
            }
            // Cleared before the callbacks below, so that done() may start another sync.
            st.syncing = false;
            std::optional<SyncAnswer> answer;
            if (reply.kind == SyncReply::Kind::Answer) answer = readSyncAnswer(reply.answer);
            // An answer that arrives but cannot be read counts as "offline", and so does a refusal
            // that was not resent. Only a readable answer changes the store.
            const std::string_view result = reply.kind == SyncReply::Kind::Unknown ? "unknown"
                                            : answer                               ? "ok"
                                                                                   : "offline";
            if (answer) {
                // The joined key replaces the present one only after the account has answered, so
                // a failed join leaves the player on the old key.
                if (join) st.key.adopt(*join);
                merge(*answer, delta, seq);
                refreshShown();
            }
            if (done) done(result);
        });
}

void MetaHub::merge(const SyncAnswer& answer, std::int64_t delta, std::int64_t seq) {
    State& s = *s_;
    MetaStore& store = *s.store;
    // Settles with the change that was sent and not with what is pending now, because gems may
    // have been earned or spent while the request was under way.
    store.settleSync(delta, answer.gems, seq);
    // The answer was read within the sync limits, and the store takes no more than they
    // allow. Looks this device's catalogue does not know (another season file) stay out.
    std::vector<std::string> looks;
    looks.reserve(answer.inv.size());
    for (const Json& id : answer.inv) looks.push_back(id.get<std::string>());
    store.mergeLooks(looks, [this](std::string_view look) { return item(look) != nullptr; });
    for (const auto& [key, record] : answer.seasons.items())
        store.mergeSeason(key, record["pts"].get<std::int64_t>(), record["free"], record["prem"]);
    if (answer.daily) {
        // Fields that cannot be read keep the defaults of a fresh DailyState. The store then
        // merges this state with its own, using the hub's time.
        DailyState theirs;
        readText(*answer.daily, "last", theirs.last);
        readInt(*answer.daily, "step", theirs.step);
        readInt(*answer.daily, "total", theirs.total);
        store.mergeDaily(theirs, now());
    }
    store.save();
    // Taken after all merging, so it describes the state both sides now share and dirty() reports
    // only later changes. Taken earlier, it would make the merged data itself look like a local
    // change.
    s.lastSig = sig();
    applyEquipped();
    if (s.shown) open(s.tab);
}

// ---- panels ----

void MetaHub::open(std::string_view panel) {
    State& s = *s_;
    if (!s.store || (panel != "daily" && panel != "season" && panel != "shop")) return;
    if (!s.shown && s.host.onOpen) s.host.onOpen();
    Document& doc = s.p.document;
    // Focus moves into the panel as it opens and stays there until it closes (then it goes back
    // to the control that opened it); a panel built again keeps it on the same control.
    struct FocusAfter {
        Document& doc;
        bool opening;
        std::string kept;
        // The destructor runs on every way out of open(), after the new content is in place. A
        // panel just opened gets the focus on its heading. A rebuilt one gets it back on the
        // remembered control, or on the heading if that control is gone; if nothing inside had the
        // focus, it is left alone.
        ~FocusAfter() {
            if (opening || (!kept.empty() && !doc.focusInside(kPanel, kept)))
                doc.focusInside(kPanel, "h2");
        }
    } focusAfter{doc, !s.shown, s.shown ? doc.focusedSpot(kPanel) : std::string()};
    // Must come before s.shown is set below, as it is the mark that the panel is only now opening.
    if (!s.shown) doc.trapFocus(kRoot);
    // The panel showing, built again (after a claim, a purchase, a sync): only its content is
    // replaced, so it keeps its scroll position and does not play its opening again.
    const bool again = s.shown && s.tab == panel && doc.exists(kPanel);
    // The season panel, kept in the document since it was last shown, changes only in the
    // parts that differ; its painted canvases get their pixels again.
    if (panel == "season" && showSeasonInPlace()) {
        s.tab = std::string(panel);
        if (!again) {
            s.shown = true;
            // close() shrank these canvases to nothing, yet they still carry their done mark, so
            // paint() would pass over them and they would stay blank.
            repaintArt(kPanel);
            doc.setClassName(kRoot, "om-open");
            doc.scrollToTop(kPanel);
        }
        return;
    }
    s.tab = std::string(panel);
    s.shown = true;
    s.seasonShown.reset();  // seasonPanel() sets it again
    const std::string content = panel == "daily"    ? dailyPanel()
                                : panel == "season" ? seasonPanel()
                                                    : shopPanel();
    const bool wide = panel == "shop" || (panel == "season" && s.season);
    const std::string classes = wide ? "om-panel om-wide" : "om-panel";
    // Has to run before the markup is replaced, since the old canvases are found through the panel
    // element.
    releaseArt(kPanel);
    if (again) {
        doc.setClassName(kPanel, classes);
        doc.setHtml(kPanel, content);
        return;
    }
    doc.setClassName(kRoot, "om-open");
    doc.setHtml(kRoot, "<div id=\"om-panel\" class=\"" + classes + "\">" + content + "</div>");
}

// Tells the caller whether the request to go back was used up: true if a panel was closed, false
// if none was showing.
bool MetaHub::back() {
    if (!s_->shown) return false;
    close();
    return true;
}

void MetaHub::close() {
    State& s = *s_;
    // Comes before the root is emptied, while the canvases can still be found. A season panel that
    // is kept loses its pixels here too and gets them back in open().
    releaseArt(kPanel);
    s.p.document.setClassName(kRoot, "om-hidden");
    // A season panel stays in the document, hidden: showing it again changes only what
    // changed meanwhile instead of making all of its elements anew.
    if (!s.seasonShown) s.p.document.setHtml(kRoot, "");
    s.shown = false;
    s.p.document.releaseFocus(kRoot);
    if (s.host.onClose) s.host.onClose();
}

// Changes the store first and then rebuilds the panel, so the new markup shows the result. Looks
// and effects can be changed from more than one panel, so those actions return to the current tab.
// Unknown actions do nothing.
void MetaHub::onClick(std::string_view action, std::string_view arg) {
    State& s = *s_;
    if (!s.store) return;
    if (action == "season" || action == "shop" || action == "daily") return open(action);
    if (action == "close") return close();
    // Each panel's action, then the panel built again with what changed.
    if (action == "claim") {
        claimTier(arg);
        return open("season");
    }
    if (action == "claim-all") {
        claimAll();
        return open("season");
    }
    if (action == "take-daily") {
        takeDaily();
        return open("daily");
    }
    if (action == "tab") {
        showShopTab(arg);
        return open("shop");
    }
    if (action == "buy") {
        buy(arg);
        return open("shop");
    }
    if (action == "equip") {
        equipOwned(arg);
        return open(s.tab);
    }
    if (action == "unequip") {
        unequip(arg);
        return open(s.tab);
    }
    if (action == "fx") {
        setFxSetting(arg);
        return open(s.tab);
    }
    if (action == "share") return share(arg);
    if (action == "game") return openGame(arg);
    if (action == "makekey") return makeKey();
    if (action == "copykey") return copyKey();
    if (action == "usekey") return useKey();
}

// Only announces a reward with a toast; it adds nothing to the store. An item missing from the
// catalogue is passed over without a message.
void MetaHub::rewarded(const Reward& reward) {
    State& s = *s_;
    switch (reward.kind) {
        case Reward::Kind::Gems:
            return toast("+" + groupDigits(reward.amount) + " gems");
        case Reward::Kind::Coins:
            return toast("+" + groupDigits(reward.amount) + " " + s.host.coinName.value_or("coins"));
        case Reward::Kind::Item:
            if (const Item* look = item(reward.item)) toast("New: " + look->name);
            return;
    }
}

std::string MetaHub::rewardHtml(const Reward& reward) const {
    switch (reward.kind) {
        case Reward::Kind::Gems:
            return "<span class=\"om-rw\"><i class=\"om-gem\"></i>" +
                   std::to_string(reward.amount) + "</span>";
        case Reward::Kind::Coins:
            return "<span class=\"om-rw\"><i class=\"om-coin\"></i>" +
                   groupDigits(reward.amount) + "</span>";
        case Reward::Kind::Item:
            // An item the catalogue does not have gives no markup at all, so callers must cope
            // with an empty string.
            if (const Item* look = item(reward.item)) {
                return "<span class=\"om-rw om-rw-item\">" +
                       paintCanvas("", kChipSize, "item:" + look->id) + "<small>" +
                       esc(look->name) + "</small></span>";
            }
            return {};
    }
    return {};
}

void MetaHub::toast(std::string_view text) {
    State& s = *s_;
    Document& doc = s.p.document;
    if (!doc.exists(kToasts))
        doc.appendHtml("body", "<div id=\"om-toasts\" class=\"om-toasts\" aria-live=\"polite\"></div>");
    // Makes room before adding: with two toasts showing, a third removes the oldest at once
    // instead of waiting for its timer.
    while (s.toasts.size() >= kMaxToasts) {
        doc.remove(s.toasts.front());
        s.toasts.pop_front();
    }
    // The counter only goes up, so an id is not used again and the timer of a toast removed early
    // cannot hit a later one.
    const std::string id = "om-toast-" + std::to_string(++s.toastCount);
    s.toasts.push_back(id);
    doc.appendHtml(kToasts, "<div id=\"" + id + "\" class=\"om-toast\">" + esc(text) + "</div>");
    std::weak_ptr<bool> alive = s.alive;
    s.p.timers.after(kToastFadeMs, [this, alive, id] {
        if (!alive.expired()) s_->p.document.addClass(id, "out");
    });
    s.p.timers.after(kToastGoneMs, [this, alive, id] {
        if (alive.expired()) return;
        auto& list = s_->toasts;
        // The toast may already have been pushed out by newer ones; then it is no longer in the
        // list and there is nothing left to remove.
        if (std::find(list.begin(), list.end(), id) == list.end()) return;
        list.erase(std::find(list.begin(), list.end(), id));
        s_->p.document.remove(id);
    });
}

void MetaHub::notice(std::string_view text) {
    Document& doc = s_->p.document;
    // Takes away an earlier notice first, so that a second call replaces the text and does not add
    // another element with the same id.
    doc.remove(UpdateCheck::kNoticeId);
    doc.appendHtml("body",
                   "<div id=\"om-notice\" class=\"om-notice\" role=\"status\"><div "
                   "class=\"om-spin\"></div><b>" +
                       esc(text) +
                       "</b><small>This takes a few seconds. Your progress is safe.</small></div>");
}

// ---- the document ----

void MetaHub::paint() {
    State& s = *s_;
    if (!s.ready) return;
    Document& doc = s.p.document;
    for (const auto& results : doc.query(".results:not([data-om-more])")) addEnd(*results);

    for (const auto& canvas : doc.query("canvas[data-om-paint]:not([data-done])")) {
        canvas->setAttribute("data-done", "1");
        paintArt(*canvas);
    }

    for (const auto& bar : doc.query("[data-om-fill]:not([data-done])")) {
        bar->setAttribute("data-done", "1");
        const std::optional<double> v = number(bar->attribute("data-om-fill"));
        if (!v) continue;
        bar->setStyleProperty("width", fillWidth(*v));
    }

    // The icon colour of each game in a More-games row (the page's policy
    // allows no style attributes in markup, so it is set here).
    for (const auto& game : doc.query(".om-more-g:not([data-done])")) {
        game->setAttribute("data-done", "1");
        const std::string id = game->attribute("data-arg").value_or("");
        for (const OtherGame& g : kOtherGames)
            if (g.id == id) game->setStyleProperty("--g", g.color);
    }
}

// A canvas keeps its pixels until the page's script engine collects the element, and a page
// at rest may not collect for a long time: every panel drawn again would leave its previews'
// pixels behind in the web process (about a megabyte per shop tab). So a painted canvas
// about to leave the document gives its pixels back at once by shrinking to nothing.
void MetaHub::releaseArt(std::string_view id) {
    Document& doc = s_->p.document;
    const std::string scope = "[id=\"" + std::string(id) + "\"]";
    for (const auto& holder : doc.query(scope))
        for (const auto& canvas : holder->findAll("canvas[data-om-paint][data-done]"))
            canvas->canvas(0, 0);
}

// Draws again the canvases paint() has already marked as done. Unmarked ones are left to paint().
void MetaHub::repaintArt(std::string_view id) {
    Document& doc = s_->p.document;
    const std::string scope = "[id=\"" + std::string(id) + "\"]";
    for (const auto& holder : doc.query(scope))
        for (const auto& canvas : holder->findAll("canvas[data-om-paint][data-done]"))
            paintArt(*canvas);
}

void MetaHub::paintArt(Element& canvas) {
    State& s = *s_;
    double ratio = s.p.env.pixelRatio();
    // Written as a negated comparison so that NaN is caught too. The cap below limits the memory
    // of a canvas: at a ratio of 3, a 56 pixel chip is drawn with 112 pixels a side and not 168.
    if (!(ratio > 0) || !std::isfinite(ratio)) ratio = 1;
    ratio = std::min(2.0, ratio);
    const std::string what = canvas.attribute("data-om-paint").value_or("");
    const std::size_t colon = what.find(':');
    // The attribute has the form "motif:" plus a season id, or another kind such as "item:" plus a
    // look id. Only the first colon splits it, so an id may contain further ones.
    if (colon == std::string::npos) return;
    const std::string kind = what.substr(0, colon), id = what.substr(colon + 1);
    const std::optional<std::string> size = canvas.attribute("data-om-size");
    // The size attribute, when present, gives both sides and so makes a square; otherwise width
    // and height are read separately. Missing, unreadable, non-positive or very large values leave
    // the canvas unpainted.
    const std::optional<double> w = number(size ? size : canvas.attribute("width"));
    const std::optional<double> h = number(size ? size : canvas.attribute("height"));
    if (!w || !h || *w <= 0 || *h <= 0 || *w > 4096 || *h > 4096) return;
    const Season* season = nullptr;
    const Item* look = nullptr;
    if (kind == "motif") {
        for (const Season& candidate : s.file.seasons)
            if (candidate.id == id) {
                season = &candidate;
                break;
            }
        if (!season) return;
    } else {
        look = item(id);
        if (!look) return;
    }
    // The style keeps the size on the page while the pixel grid below is scaled. At a ratio of
    // 1.5, a size of 56 gives a grid of 84 pixels still shown 56 wide.
    canvas.setStyleProperty("width", decimal(*w) + "px");
    canvas.setStyleProperty("height", decimal(*h) + "px");
    const std::shared_ptr<Surface> surface = canvas.canvas(
        static_cast<int>(std::lround(*w * ratio)), static_cast<int>(std::lround(*h * ratio)));
    if (!surface) return;
    // With this scale set, the painters and the host's preview work in page units and need not
    // know the ratio.
    surface->setTransform(ratio, 0, 0, ratio, 0, 0);
    if (season) {
        paintItem(*surface, *w, *h, season->palette, season->motif, "season");
    } else if (!s.host.preview || !s.host.preview(look->slot, *look, *surface, *w, *h)) {
        paintItem(*surface, *w, *h, look->palette, look->motif, look->style);
    }
}

void MetaHub::addEnd(Element& results) {
    State& s = *s_;
    // Marked before anything is inserted, so a later paint() pass does not add the button and the
    // row a second time.
    results.setAttribute("data-om-more", "1");
    if (!results.find(".om-share")) {
        const std::unique_ptr<Element> heading = results.find("h2");
        const std::string title = heading ? trim(heading->text()) : std::string();
        const std::unique_ptr<Element> big = results.find(".big-score");
        const std::string score = big ? trim(big->text()) : std::string();
        std::string text;
        // The daily wording is chosen by looking for "daily" anywhere in the visible text, in any
        // letter case, so a results screen that mentions it in passing gets that wording too.
        if (lowerAscii(results.text()).find("daily") != std::string::npos) {
            text = "I finished today's " + s.host.title + " daily challenge" +
                   (score.empty() ? "" : " with " + score) + ". Can you beat me?";
        } else {
            std::string t = title;
            // Drops one closing mark so the sentence can go on: the heading "Well done!" with a
            // score of 120 gives "Well done in", the game's title, ": 120" and then the question.
            if (!t.empty() && (t.back() == '!' || t.back() == '.')) t.pop_back();
            text = t + " in " + s.host.title + (score.empty() ? "" : ": " + score) +
                   ". Can you beat me?";
        }
        // The button goes before the last row of the results, or at the end if there is no row.
        std::vector<std::unique_ptr<Element>> rows = results.findAll(".row");
        if (!rows.empty())
            rows.back()->insertHtml(Element::Where::Before, shareHtml(text));
        else
            results.insertHtml(Element::Where::End, shareHtml(text));
    }
    if (!results.find(".om-more")) results.insertHtml(Element::Where::End, moreGamesHtml());
}

std::string MetaHub::shareHtml(std::string_view text) const {
    return button("om-share", "share", text, "<i class=\"om-send\"></i>Challenge a friend");
}

// Picks up to n other games by the date, so the choice stays the same through a day and moves on
// with the next. A count of zero or less gives no markup.
std::string MetaHub::moreGamesHtml(int n) {
    State& s = *s_;
    std::vector<const OtherGame*> games;
    for (const OtherGame& g : kOtherGames)
        if (g.id != s.host.game) games.push_back(&g);
    if (games.empty() || n <= 0) return {};
    const std::string day = dayKey(s.p.clock, now());
    std::uint64_t digits = 0;
    for (char c : day)
        if (c >= '0' && c <= '9') digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    const std::size_t count = games.size();
    // The digits of the day key, read as one number, choose the first game. If they give 20250315
    // and seven games are left, the start is 1 and steps of three pick positions 1, 4 and 0.
    const std::size_t start = static_cast<std::size_t>(digits % count);
    std::vector<const OtherGame*> picked;
    for (std::size_t k = 0; k < std::min(static_cast<std::size_t>(n), count); ++k) {
        const OtherGame* g = games[(start + 3 * k) % count];
        // With a number of games divisible by three, the steps come round to the same ones early.
        // Repeats are skipped, so the row may then hold fewer than n.
        if (std::find(picked.begin(), picked.end(), g) == picked.end()) picked.push_back(g);
    }
    std::string out = "<div class=\"om-more\"><p>More orlune games</p><div class=\"om-more-row\">";
    for (const OtherGame* g : picked) {
        out += button("om-more-g om-g-" + std::string(g->id), "game", g->id,
                      "<i></i><span><b>" + esc(g->id) + "</b><small>" + esc(g->title) +
                          "</small></span>");
    }
    return out + "</div></div>";
}

void MetaHub::share(std::string_view text) {
    State& s = *s_;
    const std::string link = std::string(kServerUrl) + "/" + s.host.game + "/";
    const std::string message = std::string(text) + " " + link;
    if (s.p.clipboard) s.p.clipboard->writeText(message);
    // The share address may already have a query, so the text is joined with "&" in that case and
    // with "?" otherwise. The message has to be encoded, since its spaces and the link inside it
    // would otherwise break the query.
    const std::string base(kShareUrl);
    open_(base + (base.find('?') == std::string::npos ? "?" : "&") + "text=" + urlEncode(message));
    toast("Link copied too, so you can paste it anywhere.");
}

void MetaHub::openGame(std::string_view id) {
    // The id comes from an attribute in the page and becomes part of an address, so only ids from
    // the list are accepted.
    const bool known = std::any_of(kOtherGames.begin(), kOtherGames.end(),
                                   [&](const OtherGame& g) { return g.id == id; });
    if (!known) return;
    open_(std::string(kWebsiteUrl) + "/games/" + std::string(id) + "/");
}

// Inside the app the address goes to the opener plugin through the bridge. If that reports a
// failure, the app's own document navigates to it, provided the hub still exists.
void MetaHub::open_(std::string_view address) {
    State& s = *s_;
    const std::string url(address);
    if (s.p.bridge && s.p.bridge->present()) {
        // Building the arguments as JSON takes care of quotes and backslashes in the address, and
        // the replace handler swaps invalid UTF-8 for a replacement character where dump() would
        // otherwise throw.
        const std::string args =
            Json{{"url", url}}.dump(-1, ' ', false, Json::error_handler_t::replace);
        std::weak_ptr<bool> alive = s.alive;
        s.p.bridge->invoke("plugin:opener|open_url", args, [this, alive, url](BridgeAnswer a) {
            if (!a.ok && !alive.expired()) s_->p.document.navigate(url);
        });
        return;
    }
    // The web edition: a new tab, so the game's own tab stays.
    s.p.document.openInNewTab(url);
}

// ---- state ----

bool MetaHub::ready() const { return s_->ready; }
bool MetaHub::debugMode() const { return s_->debug; }
const std::string& MetaHub::tab() const { return s_->tab; }
const std::string& MetaHub::shopTab() const { return s_->shopTab; }
const std::string& MetaHub::updateStatus() const { return s_->updateStatus; }

// Gathers a snapshot for inspection. It works before init() too: store and season are null then,
// and the lists hold what the state has so far.
Json MetaHub::debug() {
    State& s = *s_;
    Json out = Json::object();
    out["store"] = s.store ? s.store->json() : Json(nullptr);
    out["season"] = s.season ? seasonJson(*s.season) : Json(nullptr);
    out["track"] = trackJson(s.track);
    Json items = Json::array();
    for (const Item& look : s.items) items.push_back(itemJson(look));
    out["items"] = std::move(items);
    out["file"] = s.file.json;
    out["platform"] = "windows";
    out["updateStatus"] = s.updateStatus;
    out["dayKey"] = dayKey(s.p.clock, now());
    return out;
}

}  // namespace gridlark
