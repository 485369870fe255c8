#pragma once
// The meta layer's one object per program run: it owns the meta store, the
// season file and current season, the look catalogue and the reward track;
// it builds the menu bar, the daily, season and shop panels, its toasts and
// the install notice; it extends every results screen with a share button
// and a row of the maker's other games, paints every meta art canvas in the
// document, starts the delayed update check, and, once the player has a key
// in use, merges the store with the player's account on the platform server.
//
// All of its buttons carry data-om (the action) and data-arg; one click
// listener on the whole document carries them out.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fields.hpp"
#include "meta/meta_layer.hpp"
#include "meta/player_key.hpp"
#include "platform/canvas.hpp"
#include "platform/clipboard.hpp"
#include "platform/clock.hpp"
#include "platform/document.hpp"
#include "platform/env.hpp"
#include "platform/host_bridge.hpp"
#include "platform/http.hpp"
#include "platform/random.hpp"
#include "platform/storage.hpp"
#include "platform/timers.hpp"

namespace gridlark {

struct Reward;
struct PanelView;
class FxOverlay;

// The platform services the hub runs on, and where it publishes the page's
// window globals.
struct MetaPlatform {
    Storage& storage;
    Clock& clock;
    Timers& timers;
    Document& document;
    Graphics& graphics;
    Env& env;
    Random& random;
    Http* http = nullptr;             // missing: no season download
    HostBridge* bridge = nullptr;     // missing: no update check, links navigate the page
    Clipboard* clipboard = nullptr;   // missing: sharing skips the copy
    // window.__omVersion / window.__omUpdate (the web side sets the globals).
    std::function<void(const std::string&)> publishVersion{};
    std::function<void(const std::string&)> publishUpdate{};
    // Called by init when the developer mode is on: the web side makes the
    // hub window.__om.
    std::function<void()> publishHandle{};
};

// How a sync runs.
struct SyncOptions {
    std::optional<std::string> join;  // a player id to adopt from another device
    bool keepalive = false;            // the request may outlive the page
};

class MetaHub : public MetaLayer {
public:
    explicit MetaHub(MetaPlatform platform);
    ~MetaHub() override;
    MetaHub(const MetaHub&) = delete;
    MetaHub& operator=(const MetaHub&) = delete;

    // ---- MetaLayer ----
    void init(const GameHost& host) override;
    void points(std::int64_t n) override;
    void autoDaily() override;
    std::string menuHtml() override;
    int readyCount() override;
    bool back() override;

    // ---- the season ----
    // Re-resolves the current season, the catalogue (with the looks owned
    // from the start), the track and the season colours of the page.
    void refreshSeason();
    // The moment the meta layer treats as now (pinned in developer mode).
    double now();
    // Pins the clock to 12:00 local time of a YYYY-MM-DD day, refreshes the
    // season and re-applies the effect; false (nothing changed) for a bad date.
    bool setNow(std::string_view date);

    // ---- looks ----
    const Item* item(std::string_view id) const;
    // The look in use in the slot when the catalogue has it and it is owned.
    const Item* equipped(std::string_view slot) const;
    void equip(const Item& look);
    // Shows on the effects overlay what the effect setting, the effect looks
    // owned and the current season call for (nothing before init).
    void applyFx();
    // The effects overlay (null before init).
    const FxOverlay* fx() const;

    // ---- panels ----
    // "daily", "season" or "shop".
    void open(std::string_view panel);
    void close();
    // Carries out the action of a data-om button.
    void onClick(std::string_view action, std::string_view arg);
    void rewarded(const Reward& reward);
    std::string rewardHtml(const Reward& reward) const;
    void toast(std::string_view text);
    // The full-window install notice (never removed by the hub).
    void notice(std::string_view text);

    // ---- the document ----
    // Paints unmarked meta canvases and fill bars and extends new results screens.
    void paint();
    void addEnd(Element& results);
    std::string shareHtml(std::string_view text) const;
    std::string moreGamesHtml(int n = 4);
    void share(std::string_view text);
    void openGame(std::string_view id);
    void open_(std::string_view address);

    // ---- the player key and sync ----
    // Merges the store with the account on the platform server; `done` gets
    // "ok", "unknown" (the server does not know the id) or "offline" (nothing
    // sent or nothing usable came back; the document is then unchanged). At
    // most one sync is in flight; a second one reports "offline" at once.
    void sync(SyncOptions options = {}, std::function<void(std::string_view)> done = {});
    bool syncing() const;
    // The parts of the store a sync carries, as one text.
    std::string sig() const;
    // Not synced yet, or changed since the last sync of this program run.
    bool dirty() const;
    // "Copy key": the clipboard, else the key's text selected on screen.
    void copyKey();
    void selectKey();
    // "Use my key": joins the account of the key typed in the key tab's field.
    void useKey();
    PlayerKey& playerKey();

    // ---- state ----
    bool ready() const;  // init has run
    bool debugMode() const;
    const std::string& tab() const;
    const std::string& shopTab() const;
    const std::string& updateStatus() const;
    // The debug handle's record: store, season (or null), track, items, file,
    // platform, updateStatus and dayKey (setNow is the hub's own setNow).
    Json debug();

private:
    // Each panel's markup and actions (meta/panels/): the hub routes a data-om action to
    // one of these, then builds the panel again.
    std::string dailyPanel();  // daily_panel.cpp
    void takeDaily();
    std::string seasonPanel();  // season_panel.cpp
    // The season panel's markup with the parts that change while it shows marked.
    PanelView seasonView();
    // Brings the season panel the panel element holds (open or closed) up to date part by
    // part; false when it holds none or the season's layout has changed.
    bool showSeasonInPlace();
    void claimTier(std::string_view arg);
    void claimAll();
    std::string shopPanel();  // shop_panel.cpp
    // Gives back the pixels of the painted canvases inside the element with this id, before
    // its markup is replaced or removed.
    void releaseArt(std::string_view id);
    // Paints again the canvases inside the element with this id whose pixels were given back.
    void repaintArt(std::string_view id);
    // Paints one art canvas at its size in logical pixels (data-om-size, else its width and
    // height) times the window's pixel ratio.
    void paintArt(Element& canvas);
    std::string card(const Item& look);
    void showShopTab(std::string_view arg);
    void buy(std::string_view arg);
    void equipOwned(std::string_view arg);
    void unequip(std::string_view arg);
    void setFxSetting(std::string_view arg);
    std::string keyTab();  // key_panel.cpp
    void makeKey();
    // Hands the host every equipped look (other than the effect) the player owns.
    void applyEquipped();
    // The menu bar's content (inside its element "om-bar").
    std::string menuBarInner();
    // After the store changed underneath what is shown (a sync): the menu bar and the open
    // panel show the store as it is now.
    void refreshShown();
    // Whether the reward track of the look's season gives the look.
    bool trackGives(const Item& look) const;
    // Sends one sync request (its `seq` in the body) and ends the sync with its result. A
    // request that started over (seq 1) and is refused because the account has seen this
    // device go further is sent once more, after the seq the server named.
    void sendSync(Json body, std::optional<std::string> join, std::int64_t delta, bool keepalive,
                  std::function<void(std::string_view)> done);
    // Steps the store through a successful sync answer, then saves.
    void merge(const SyncAnswer& answer, std::int64_t delta, std::int64_t seq);

    struct State;
    std::unique_ptr<State> s_;
};

// The maker's other games for the More-games row.
struct OtherGame {
    std::string_view id;
    std::string_view title;
    std::string_view color;  // the icon's colour
};
const std::vector<OtherGame>& otherGames();

}  // namespace gridlark
