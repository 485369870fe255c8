/*
 * Builds the game's screens as markup text and turns taps on them into actions. Each screen method
 * assembles a string and passes it to set, which swaps it into the "ui" element and settles focus
 * and the Escape action. Taps arrive at onTap and go on to perform, which opens another screen,
 * changes the save and asks for it to be stored, or closes the screens and calls the controller.
 * The HUD and the toasts live in their own elements: the HUD is rewritten when its numbers change,
 * and toasts leave by timer.
 */
#include "game/flow/screen_ui.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "common/build_info.hpp"
#include "game/flow/markup.hpp"
#include "game/flow/themes.hpp"
#include "game/rules/level.hpp"

namespace gridlark {

namespace {

constexpr std::string_view kUi = "ui";
constexpr std::string_view kHud = "hud";
constexpr std::string_view kToasts = "toasts";
// Levels and chapters are counted from 0 in the code and from 1 on the screens.
constexpr int kLastLevel = kLevelCount - 1;
constexpr int kLastChapter = kLevelCount / kChapterSize - 1;
constexpr double kToastFadeMs = 1800;
// A toast gets the class "out" at 1800 ms and is removed at 2300 ms, so it stays 500 ms in its
// fading state. The removal has to remain the later of the two.
constexpr double kToastRemoveMs = 2300;
// The menu's four toy blocks.
constexpr std::string_view kBlockStage =
    R"(<i class="bk c1"></i><i class="bk c4"></i><i class="bk c6"></i><i class="bk c3"></i>)";

// Plain digits, fit for ids, arguments and keys; ScreenUi::num gives the document's formatted form
// for display.
std::string str(std::int64_t n) { return std::to_string(n); }

// A decimal integer argument; nullopt for anything else.
std::optional<int> parseIndex(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be used up, so "12px" fails, as do an empty text and a number too large
    // for int. "-1" passes, so callers check the range themselves.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::string backButton() { return button({.cls = "btn ghost small", .act = "menu"}, "← Back"); }

// Takes finished markup, as sub, screen and card do: names must go through escapeMarkup before
// they get here.
std::string heading(std::string_view text) { return element("h2", "", text); }

std::string sub(std::string_view text) { return element("p", "sub", text); }

std::string screen(std::string_view cls, std::string_view inner) {
    return element("div", cls, inner);
}

// A small caption over a bold value, one cell of the results' grid.
std::string resultCell(std::string_view caption, std::string_view value) {
    return "<div><small>" + std::string(caption) + "</small><b>" + std::string(value) +
           "</b></div>";
}

std::string resultGrid(std::string_view cells) { return element("div", "res-grid", cells); }

std::string levelTile(const SaveData& save, int i) {
    // The two classes are independent: a level with stored stars is marked done even when the
    // level before it has none. The icon follows the lock alone, so a locked tile shows no stars.
    const bool open = isLevelUnlocked(save, i);
    const std::int64_t stars = levelStars(save, i).value_or(0);
    std::string cls = "lv";
    if (!open) cls += " locked";
    if (stars > 0) cls += " done";
    const std::string mark = open ? ScreenUi::starIcons(stars) : "<i class=\"lock\"></i>";
    const std::string arg = str(i);
    return button({.cls = cls, .act = "level", .arg = arg, .disabled = !open},
                  element("b", "", str(i + 1)) + element("span", "stars", mark));
}

std::string themeTile(const Theme& t, bool chosen, bool open) {
    std::string cls = "theme";
    if (chosen) cls += " sel";
    if (!open) cls += " locked";
    // Being chosen wins over being locked: a theme in use that needs more stars than the save
    // holds reads "In use" but cannot be tapped.
    const std::string line = chosen ? "In use" : open ? "Use" : str(t.stars) + " stars";
    const std::string swatch =
        element("span", "sw sw-" + t.id, "<i class=\"sw-b\"></i><i class=\"sw-b\"></i>");
    return button({.cls = cls, .act = "theme", .arg = t.id, .disabled = !open},
                  swatch + element("b", "", escapeMarkup(t.name)) + element("small", "", line));
}

std::string settingToggle(std::string_view key, std::string_view label, bool on) {
    return button({.cls = on ? "toggle on" : "toggle", .act = "toggle", .arg = key},
                  element("span", "", label) + "<i class=\"switch\"></i>");
}

std::string card(std::string_view paragraph) {
    return element("div", "card", element("p", "", paragraph));
}

// The HUD's name for the run.
std::string modeTitle(const Game& run) {
    if (run.mode() == Mode::Adventure) return "Level " + str(run.level() + 1);
    return run.mode() == Mode::Daily ? "Daily challenge" : "Classic";
}

std::string_view adventureTitle(const RunResult& r) {
    if (!r.won) return "Out of room";
    if (r.stars >= 3) return "Perfect!";
    if (r.stars == 2) return "Great job!";
    // A win with one star or fewer ends here.
    return "Level cleared";
}

}  // namespace

ScreenUi::ScreenUi(Document& doc, Timers& timers, SaveData& saveData, ScreenActions actions,
                   ScreenHooks hooks)
    : save(saveData),
      act(std::move(actions)),
      doc_(doc),
      timers_(timers),
      hooks_(std::move(hooks)) {
    // Without a graphics hook there is no backdrop, which is why each use of backdrop_ tests it
    // first.
    if (hooks_.graphics)
        backdrop_ = std::make_unique<Backdrop>(doc_, *hooks_.graphics, timers_, hooks_.pixelRatio);
    // Registered once on the two containers, while set keeps replacing the markup inside. The
    // handler captures this object, which must stay at its address for as long as taps can arrive.
    auto handler = [this](const ActionTarget& target) { onTap(target); };
    doc_.onAction(kUi, "data-act", handler);
    doc_.onAction(kHud, "data-act", handler);
}

ScreenUi::~ScreenUi() {
    // The pending timers hold a pointer to this object and must not fire once it is gone.
    for (const LiveToast& t : toasts_) {
        timers_.cancel(t.fade);
        timers_.cancel(t.removal);
    }
}

// ---- container ----

void ScreenUi::set(std::string_view markup, std::string_view cls) {
    // A picture left from the pause screen is dropped before the next screen; showPause makes a
    // new one after its own call.
    if (backdrop_) backdrop_->hide();
    // An empty class marks the full panels: levels, themes, help and settings. The menu and the
    // modal screens pass a class and skip the hook.
    if (cls.empty() && hooks_.panel) hooks_.panel();
    // Focus stays inside the screens while they show; leaving them gives it back.
    const std::string kept = doc_.focusedSpot(kUi);
    // menuShown_ still describes the screen being left. The spot is stored only on the way from
    // the menu to another screen, so building the menu again does not overwrite it. The focus was
    // read above because setHtml removes the focused control.
    const bool menu = cls == "menu-bg";
    if (menuShown_ && !menu) menuSpot_ = kept;
    menuShown_ = menu;
    doc_.trapFocus(kUi);
    // Replaces the whole class list, which also takes away "hidden" from close and "still" from
    // the pause screen.
    doc_.setClassName(kUi, cls);
    doc_.setHtml(kUi, markup);
    doc_.scrollToTop(kUi);
    // Must follow setHtml, since it looks for its target in the new markup.
    focusScreen(kept, cls);
    // What Escape does on this screen: its Resume (close), else its way to the menu.
    if (markup.find("data-act=\"close\"") != std::string_view::npos) {
        // Tested before "menu" because the pause screen has both buttons: there Escape means going
        // on with the run.
        backAction_ = "close";
    } else if (markup.find("data-act=\"menu\"") != std::string_view::npos) {
        backAction_ = "menu";
    } else {
        // The main menu's own buttons have neither action, so back reports the key as not handled
        // there.
        backAction_.clear();
    }
}

bool ScreenUi::back() {
    // An open screen comes before the HUD: Escape on the pause screen leaves it and does not pause
    // again. The result tells the caller whether anything was done.
    if (!doc_.hasClass(kUi, "hidden")) {
        if (backAction_.empty()) return false;
        // A copy is passed because perform takes a view, and closing or changing the screen
        // rewrites backAction_ while that view is in use.
        perform(std::string(backAction_), "");
        return true;
    }
    if (doc_.exists(kHud) && !doc_.hasClass(kHud, "hidden")) {
        perform("pause", "");
        return true;
    }
    return false;
}

// Focus on a screen just shown: the control that had it when the screen was built again (a
// setting's switch, a theme, a chapter tab); back on the menu, the button that led away from
// it; else the screen's heading, or the main button of a pause or results screen.
void ScreenUi::focusScreen(std::string_view kept, std::string_view cls) {
    if (!kept.empty() && doc_.focusInside(kUi, kept)) return;
    const bool menu = cls == "menu-bg";
    if (menu && !menuSpot_.empty() && doc_.focusInside(kUi, menuSpot_)) return;
    // Searched as part of the class text, so the results' "modal pop" counts as modal too.
    const std::string_view first =
        menu ? "h1" : cls.find("modal") != std::string_view::npos ? ".primary" : "h2";
    if (!doc_.focusInside(kUi, first)) doc_.focusInside(kUi, "");
}

void ScreenUi::close() {
    if (backdrop_) backdrop_->hide();
    backAction_.clear();
    // Forgetting the menu and its spot makes the next menu start at its heading, not at the button
    // that led into the run.
    menuShown_ = false;
    menuSpot_.clear();
    doc_.setClassName(kUi, "hidden");
    doc_.setHtml(kUi, "");
    doc_.releaseFocus(kUi);
}

// ---- taps ----

void ScreenUi::onTap(const ActionTarget& target) {
    // A disabled control gives no sound either. The unlock hook runs before play, so even the
    // first tap's sound comes after it. Escape goes straight to perform and skips both hooks.
    if (target.disabled) return;
    if (hooks_.unlock) hooks_.unlock();
    if (hooks_.play) hooks_.play("ui");
    perform(target.act, target.arg);
}

void ScreenUi::perform(std::string_view action, std::string_view arg) {
    // Actions that leave the screens for a run: close, then hand over.
    static constexpr std::pair<std::string_view, std::function<void()> ScreenActions::*>
        kHandOver[] = {{"classic", &ScreenActions::classic},
                       {"daily", &ScreenActions::daily},
                       {"resume", &ScreenActions::resume},
                       {"retry", &ScreenActions::retry},
                       {"next", &ScreenActions::next}};
    // The screens close before the callback runs, because the callback may show a screen or the
    // HUD itself and a later close would wipe it. An empty std::function throws when called, hence
    // the test on the callback here and on the others below.
    for (const auto& [name, member] : kHandOver) {
        if (action != name) continue;
        close();
        if (act.*member) (act.*member)();
        return;
    }
    // An action that matches no name from here on has no effect.
    if (action == "level") return startLevel(arg);
    // The Levels buttons of the menu and the results carry no argument, so they open the chapter
    // shown last.
    if (action == "levels") return showLevels(parseIndex(arg).value_or(chapter));
    // The screens are not closed here; what comes next is up to the callback.
    if (action == "menu") {
        if (act.menu) act.menu();
    } else if (action == "themes") {
        showThemes();
    } else if (action == "how") {
        showHow();
    } else if (action == "settings") {
        showSettings();
    } else if (action == "theme") {
        chooseTheme(arg);
    } else if (action == "toggle") {
        toggleSetting(arg);
    } else if (action == "reset") {
        tapReset();
    } else if (action == "pause") {
        showPause();
    } else if (action == "close") {
        close();
    }
}

void ScreenUi::startLevel(std::string_view arg) {
    const std::optional<int> level = parseIndex(arg);
    // Guards the range, since parseIndex lets negative numbers through. Whether the level is open
    // is settled earlier: levelTile disables locked levels and onTap drops disabled targets.
    if (!level || *level < 0 || *level > kLastLevel) return;
    close();
    if (act.adventure) act.adventure(*level);
}

void ScreenUi::chooseTheme(std::string_view id) {
    const Theme* theme = findTheme(id);
    // The same star rule that showThemes uses to lock a tile. The save is changed before both
    // callbacks, so they find the new theme in it.
    if (theme && theme->stars <= totalStars(save)) {
        save.theme = theme->id;
        if (act.persist) act.persist();
        if (act.setTheme) act.setTheme();
    }
    // Built again even after a refusal; after a change this moves the "In use" mark to the new
    // tile.
    showThemes();
}

void ScreenUi::toggleSetting(std::string_view key) {
    bool* setting = key == "sound"   ? &save.settings.sound
                    : key == "music" ? &save.settings.music
                                     : nullptr;
    // An unknown key leaves the pointer null: nothing is changed or stored, and the screen is just
    // drawn again. That redraw also disarms a half-confirmed reset.
    if (setting) {
        *setting = !*setting;
        if (act.persist) act.persist();
    }
    showSettings();
}

void ScreenUi::tapReset() {
    // The first tap only arms the reset and changes the button's text; the second one erases.
    // Opening the settings again takes the arming back.
    if (!resetArmed) {
        resetArmed = true;
        doc_.setText("reset",
                     "Tap again to erase stars, bests, streak, statistics, runs, theme and sound "
                     "settings (gems, looks, season track and key stay)");
        return;
    }
    resetArmed = false;
    // The order matters: the emptied save is stored first, then the theme is applied, as it has
    // gone back to its default, and the menu comes last so that it is built from the new values.
    resetSave(save);
    if (act.persist) act.persist();
    if (act.setTheme) act.setTheme();
    if (act.menu) act.menu();
}

// ---- pieces ----

std::string ScreenUi::num(std::int64_t n) { return doc_.formatNumber(n); }

std::string ScreenUi::starIcons(std::int64_t n) {
    std::string out;
    // Gives three icons for whatever n is: 2 lights the first two, 5 lights all three, and 0 or a
    // negative number lights none.
    for (int i = 0; i < 3; ++i) out += i < n ? "<i class=\"st on\"></i>" : "<i class=\"st\"></i>";
    return out;
}

std::string ScreenUi::brand() {
    // A missing hook and an empty address both lead to the built-in one. The address is escaped
    // because it stands inside a quoted attribute.
    std::string url = hooks_.websiteUrl ? hooks_.websiteUrl() : std::string();
    if (url.empty()) url = kDefaultWebsiteUrl;
    return "<a class=\"brand\" href=\"" + escapeMarkup(url) +
           "\" target=\"_blank\" rel=\"noopener\">"
           "<img src=\"./orlune-mark.svg\" alt=\"\" width=\"36\" height=\"17\">"
           "<span>a <b>orlune</b> game · by halvetic</span></a>";
}

std::string ScreenUi::starPill() {
    return element("span", "pill gold", "<i class=\"st on sm\"></i>" + str(totalStars(save)));
}

int ScreenUi::nextLevel() const {
    // Finds the first level without a star, even if later ones have some. With stars on 0 and 1
    // but not on 2 it returns 2, shown as "Level 3". The last level is not tested: it is the
    // answer when the earlier ones are done, whether it has stars or not.
    for (int i = 0; i < kLastLevel; ++i)
        if (levelStars(save, i).value_or(0) <= 0) return i;
    return kLastLevel;
}

// ---- main menu ----

void ScreenUi::showMenu(std::string_view continueLabel) {
    doc_.addClass(kHud, "hidden");
    const std::string stats = str(save.games) + " games · " + num(save.lines) +
                              " lines cleared · " + str(save.gems) + " gems";
    std::string main = element("h1", "logo", "gridlark");
    main += element("div", "subtitle", "Block Puzzle");
    main += element("p", "tag", "Drag the blocks. Clear the lines.");
    main += element("div", "block-stage", kBlockStage);
    // The hook's text goes in as markup, unescaped, between the toy blocks and the buttons.
    if (hooks_.menuBar) main += hooks_.menuBar();
    main += menuButtons(continueLabel);
    main += element("p", "stats", stats);
    std::string body = element("div", "topbar", brand() + starPill());
    body += element("div", "menu-main", main);
    body += element("p", "promise", "Free to play. Fair to play. No ads, ever.");
    set(screen("screen menu", body), "menu-bg");
}

std::string ScreenUi::menuButtons(std::string_view continueLabel) {
    std::string out;
    // An empty label means there is no run to go on with. Continue takes the main style when it is
    // there, otherwise Classic does, so one of these buttons stands out in both cases.
    const bool canContinue = !continueLabel.empty();
    if (canContinue)
        out += button({.cls = "btn big primary", .act = "resume"},
                      titled("Continue", escapeMarkup(continueLabel)));
    const std::string classicLine =
        save.best != 0 ? "Best " + num(save.best) : "Endless, beat your best";
    out += button({.cls = canContinue ? "btn" : "btn big primary", .act = "classic"},
                  titled("Classic", classicLine));
    // The 180 is written out, so it does not follow a change in the number of levels.
    const std::string advLine =
        "Level " + str(nextLevel() + 1) + " · " + str(totalStars(save)) + "/180";
    const std::string adventure =
        button({.cls = "btn adv", .act = "levels"}, titled("Adventure", advLine));
    out += element("div", "menu-grid", adventure + dailyButton());
    std::string small = button({.cls = "btn ghost small", .act = "how"}, "How to play");
    small += button({.cls = "btn ghost small", .act = "themes"}, "Themes");
    small += button({.cls = "btn ghost small", .act = "settings"}, "Settings");
    out += element("div", "menu-grid3", small);
    return out;
}

std::string ScreenUi::dailyButton() {
    const std::string today = hooks_.dayKey ? hooks_.dayKey() : std::string();
    const DailyRecord& d = save.daily;
    // The test for an empty key matters: a save without a finished Daily has an empty `last`,
    // which would equal a missing day key and mark the challenge as played.
    const bool playedToday = !today.empty() && d.last == today;
    std::string line;
    // The stored best is shown only if it belongs to today; otherwise a check mark stands in. The
    // button stays enabled after a played day, so the challenge can be started again.
    if (playedToday)
        line = "Today " + (d.bestDay == today ? num(d.best) : std::string("✓"));
    else
        line = d.streak != 0 ? str(d.streak) + " day streak" : "New every day";
    return button({.cls = playedToday ? "btn daily done" : "btn daily", .act = "daily"},
                  titled("Daily challenge", line));
}

// ---- panels ----

void ScreenUi::showLevels(int shown) {
    // Clamped because the argument can be any integer: -1 gives the first chapter, a number past
    // the end the last. The result is kept for later visits without an argument.
    chapter = std::clamp(shown, 0, kLastChapter);
    std::string tabs;
    for (int r = 0; r <= kLastChapter; ++r) {
        const std::string arg = str(r);
        // A tab opens with its chapter's first level. Tab 1 asks for level kChapterSize, which
        // needs a star on level kChapterSize - 1, the last one of chapter 0.
        tabs += button({.cls = r == chapter ? "tab on" : "tab",
                        .act = "levels",
                        .arg = arg,
                        .disabled = !isLevelUnlocked(save, r * kChapterSize),
                        .label = CHAPTER_NAMES[r]},
                       str(r + 1));
    }
    std::string grid;
    // The tile's place plus the levels of the chapters before it gives the level index.
    for (int k = 0; k < kChapterSize; ++k) grid += levelTile(save, chapter * kChapterSize + k);
    std::string body = element("div", "topbar", backButton() + starPill());
    body += element("div", "tabs", tabs);
    body += heading(escapeMarkup(CHAPTER_NAMES[chapter]));
    body += sub("Collect every gem by clearing the lines it sits in. Fewer moves give more stars.");
    body += element("div", "lv-grid", grid);
    set(screen("screen panel-screen", body));
}

void ScreenUi::showThemes() {
    const std::int64_t stars = totalStars(save);
    std::string grid;
    // A stored theme id that matches no entry leaves every tile unselected.
    for (const Theme& t : THEMES) grid += themeTile(t, t.id == save.theme, t.stars <= stars);
    std::string body = element("div", "topbar", backButton() + starPill());
    body += heading("Themes");
    body += sub(
        "Earn stars in Adventure to open new board themes. Seasonal themes arrive with updates.");
    body += element("div", "theme-grid", grid);
    set(screen("screen panel-screen", body));
}

void ScreenUi::showHow() {
    std::string body = element("div", "topbar", backButton());
    body += heading("How to play");
    body += card("<b>Drag</b> a block from the bottom onto the board. Blocks cannot be turned.");
    body += card(
        "Fill a whole <b>row or column</b> to clear it. Clear several at once, or in a row, for "
        "big combo points.");
    body += card(
        "When all three blocks are used you get three new ones. The game ends when none of your "
        "blocks fit.");
    body += card(
        "<b>Adventure:</b> collect every gem by clearing the line it sits in. <b>Daily "
        "challenge:</b> the same blocks for everyone today.");
    body += card("Fair blocks: every new set has at least one block that fits.");
    set(screen("screen panel-screen", body));
}

void ScreenUi::showSettings() {
    // The button is about to be built with its first text, so the flag must go back with it;
    // otherwise one tap on "Reset progress" would erase at once.
    resetArmed = false;
    const std::string toggles = settingToggle("sound", "Sound effects", save.settings.sound) +
                                settingToggle("music", "Music", save.settings.music);
    std::string body = element("div", "topbar", backButton());
    body += heading("Settings");
    body += element("div", "list", toggles);
    body += sub("Progress is saved on this device. orlune accounts with cloud saves are coming.");
    // tapReset finds the button by this id to change its text.
    body +=
        button({.cls = "btn ghost small danger", .act = "reset", .id = "reset"}, "Reset progress");
    // What a reset erases is the game's own save; the meta layer's document (gems, looks, the
    // season track) is what a player key carries, so it stays.
    body += element("p", "sub reset-note",
                    "Reset progress erases your stars, best scores, daily streak, statistics, "
                    "unfinished runs, theme and sound settings. It keeps your gem balance, looks, "
                    "season track and orlune key.");
    body += element("p", "sub small", std::string(kProductName) + " v" + std::string(kVersion));
    set(screen("screen panel-screen", body));
}

// The picture is asked for after set, because set hides the backdrop and replaces the class list.
// "still" is added only when show reports success.
void ScreenUi::showPause() {
    std::string body = heading("Paused");
    // Going on needs no callback: closing the screen uncovers the run.
    body += button({.cls = "btn big primary", .act = "close"}, "Keep playing");
    body += button({.cls = "btn", .act = "retry"}, "Start over");
    body += button({.cls = "btn ghost", .act = "menu"}, "Main menu");
    set(screen("screen modal-screen", body), "modal");
    // The board blurred once into a still picture: the screen then has no backdrop filter
    // to run again at every repaint above it.
    if (backdrop_ && backdrop_->show()) doc_.addClass(kUi, "still");
}

// ---- HUD ----

void ScreenUi::showHud(const Game& run) {
    close();
    doc_.removeClass(kHud, "hidden");
    // Forces the next updateHud to write its fields, even if the new run's numbers equal those of
    // the run before.
    lastHud.clear();
    doc_.setText("mode-name", modeTitle(run));
    if (run.mode() == Mode::Adventure)
        doc_.addClass(kHud, "adv");
    else
        doc_.removeClass(kHud, "adv");
}

void ScreenUi::updateHud(const Game& run) {
    const Mode mode = run.mode();
    std::int64_t best = save.best;
    // A best from another day counts as 0, so a new day's challenge starts without a record to
    // beat.
    if (mode == Mode::Daily) best = save.daily.bestDay == run.day() ? save.daily.best : 0;
    // The bars keep the numbers apart: 1 and 23 give "1|23", 12 and 3 give "12|3". A value shown
    // below but absent from this key is refreshed only when one of these four changes, so a new
    // changing value has to be added here.
    std::string key =
        str(run.score) + "|" + str(run.gemsLeft) + "|" + str(run.moves) + "|" + str(best);
    if (key == lastHud) return;
    lastHud = std::move(key);
    doc_.setText("score", num(run.score));
    // Adventure shows moves against the level's par in place of a best score. In the other modes
    // the best climbs with the score as soon as the score passes it.
    if (mode == Mode::Adventure)
        doc_.setText("best",
                     "Moves " + str(run.moves) + " · 3 stars in " + str(levelDef(run.level()).par));
    else
        doc_.setText("best", "Best " + num(std::max(best, run.score)));
    // Counts collected gems: with 12 in total and 5 left it reads "7/12".
    doc_.setText("gems", str(run.gemsTotal - run.gemsLeft) + "/" + str(run.gemsTotal));
}

// ---- results ----

void ScreenUi::showResults(const RunResult& r) {
    doc_.addClass(kHud, "hidden");
    set(r.mode == Mode::Adventure ? adventureResults(r) : runResults(r), "modal pop");
}

std::string ScreenUi::adventureResults(const RunResult& r) {
    // A win on the last level has no next one, so its main button falls back to playing again.
    const bool next = r.won && r.level < kLastLevel;
    // A result without a level holds -1; the clamp keeps the index inside CHAPTER_NAMES.
    const int chapterIndex = std::clamp(r.level, 0, kLevelCount - 1) / kChapterSize;
    std::string body = heading(adventureTitle(r));
    body += sub("Level " + str(r.level + 1) + " · " + escapeMarkup(CHAPTER_NAMES[chapterIndex]));
    body += r.won ? element("div", "big-stars", starIcons(r.stars))
                  : sub("No block fits. Try a new plan: clear lines with gems early.");
    body += resultGrid(resultCell("Moves", str(r.moves)) + resultCell("Score", num(r.score)));
    if (!r.newTheme.empty())
        body += element("p", "sub new-best", "New theme open: " + escapeMarkup(r.newTheme));
    body += next ? button({.cls = "btn big primary", .act = "next"}, "Next level")
                 : button({.cls = "btn big primary", .act = "retry"},
                          r.won ? "Play again" : "Try again");
    std::string row;
    // When Next level takes the main place, replaying moves to the row below; otherwise the main
    // button already offers it.
    if (next) row += button({.cls = "btn", .act = "retry"}, "Play again");
    row += button({.cls = "btn", .act = "levels"}, "Levels");
    row += button({.cls = "btn", .act = "menu"}, "Menu");
    body += element("div", "row", row);
    return screen(r.won ? "screen modal-screen results win" : "screen modal-screen results lose",
                  body);
}

std::string ScreenUi::runResults(const RunResult& r) {
    const bool daily = r.mode == Mode::Daily;
    // The heading follows the result, but the streak and the best scores below are read from the
    // save, so the run must be entered there before this screen is built.
    std::string body = heading(r.best ? "New best!" : "No more room");
    body += sub(daily ? "Daily challenge · " + str(save.daily.streak) + " day streak"
                      : std::string("Classic"));
    body += element("div", "big-score", num(r.score));
    body += resultGrid(resultCell("Lines", str(r.lines)) +
                       (daily ? resultCell("Best today", num(save.daily.best))
                              : resultCell("Best", num(save.best))));
    body += button({.cls = "btn big primary", .act = "retry"}, "Play again");
    body += element("div", "row", button({.cls = "btn", .act = "menu"}, "Menu"));
    return screen(r.best ? "screen modal-screen results win" : "screen modal-screen results", body);
}

// ---- toasts ----

void ScreenUi::toast(std::string_view text) {
    // At most two toasts are up at once: with toast-1 and toast-2 showing, a third removes toast-1
    // first. Its timers are cancelled too, since they would otherwise act on an element that is
    // gone.
    while (toasts_.size() >= 2) {
        const LiveToast oldest = toasts_.front();
        toasts_.pop_front();
        timers_.cancel(oldest.fade);
        timers_.cancel(oldest.removal);
        doc_.remove(oldest.id);
    }
    LiveToast t;
    // The counter only goes up, so an id is not used again for a later toast.
    t.id = "toast-" + str(++toastCount_);
    doc_.appendHtml(kToasts, "<div class=\"toast\" id=\"" + t.id + "\">" +
                                 element("span", "", escapeMarkup(text)) + "</div>");
    // The timers get their own copy of the id, because t is moved into the list at the end.
    const std::string id = t.id;
    t.fade = timers_.after(kToastFadeMs, [this, id] { doc_.addClass(id, "out"); });
    t.removal = timers_.after(kToastRemoveMs, [this, id] { dropToast(id); });
    toasts_.push_back(std::move(t));
}

void ScreenUi::dropToast(const std::string& id) {
    // Taken off the list as well as the page, so the limit of two and the destructor deal only
    // with toasts that are still up.
    std::erase_if(toasts_, [&](const LiveToast& t) { return t.id == id; });
    doc_.remove(id);
}

}  // namespace gridlark
