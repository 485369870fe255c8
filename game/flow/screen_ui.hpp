#pragma once
// The screens, the HUD and the toasts: everything the player reads and taps
// outside the board canvas. Builds each screen's markup from the shared save,
// shows it in the screen container `ui`, and turns taps into actions, most of
// which go to the game controller through ScreenActions.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "game/flow/backdrop.hpp"
#include "game/flow/save_data.hpp"
#include "game/flow/screen_actions.hpp"
#include "game/rules/game.hpp"
#include "platform/document.hpp"
#include "platform/timers.hpp"

namespace gridlark {

// What the screens need from the rest of the program besides the controller.
struct ScreenHooks {
    std::function<void()> unlock;                // wake the sound engine
    std::function<void(std::string_view)> play;  // play a named sound
    std::function<std::string()> menuBar;        // the meta layer's menu bar markup
    std::function<std::string()> dayKey;         // today's local date, YYYY-MM-DD
    std::function<std::string()> websiteUrl;     // the platform website, for the brand link
    // A panel screen, which has no backdrop of its own, is about to fill the
    // window: whatever lies under it must be fit to show through.
    std::function<void()> panel;
    // Where the pause screen draws its still, blurred picture of the board, and the board
    // canvas's device pixels per logical pixel. Without them the screen blurs what lies
    // under it as it repaints.
    Graphics* graphics = nullptr;
    std::function<double()> pixelRatio;
};

inline constexpr std::string_view kDefaultWebsiteUrl = "https://orlune.example";

class ScreenUi {
public:
    ScreenUi(Document& doc, Timers& timers, SaveData& save, ScreenActions act, ScreenHooks hooks);
    ~ScreenUi();
    ScreenUi(const ScreenUi&) = delete;
    ScreenUi& operator=(const ScreenUi&) = delete;

    // Shows `markup` in the container with `cls` as its whole class list.
    void set(std::string_view markup, std::string_view cls = {});
    void close();

    void showMenu(std::string_view continueLabel);
    void showLevels(int chapter);
    void showThemes();
    void showHow();
    void showSettings();
    void showPause();
    // Escape: the screen showing goes back (the pause screen resumes, the others lead to the
    // menu), or a run with no screen over it pauses. False when there is nothing to go back
    // from (the main menu).
    bool back();

    void showHud(const Game& run);
    void updateHud(const Game& run);
    void showResults(const RunResult& result);
    void toast(std::string_view text);

    std::string brand();
    std::string starPill();
    int nextLevel() const;
    static std::string starIcons(std::int64_t n);

    SaveData& save;
    ScreenActions act;
    int chapter = 0;
    bool resetArmed = false;
    std::string lastHud;

private:
    struct LiveToast {
        std::string id;
        TimerId fade = 0;
        TimerId removal = 0;
    };

    void onTap(const ActionTarget& target);
    void perform(std::string_view action, std::string_view arg);
    void startLevel(std::string_view arg);
    void chooseTheme(std::string_view id);
    void toggleSetting(std::string_view key);
    void tapReset();
    void focusScreen(std::string_view kept, std::string_view cls);
    void dropToast(const std::string& id);
    std::string num(std::int64_t n);
    std::string menuButtons(std::string_view continueLabel);
    std::string dailyButton();
    std::string adventureResults(const RunResult& r);
    std::string runResults(const RunResult& r);

    Document& doc_;
    Timers& timers_;
    ScreenHooks hooks_;
    std::unique_ptr<Backdrop> backdrop_;  // the pause screen's picture; null without graphics
    std::deque<LiveToast> toasts_;
    std::string backAction_;  // the action Escape takes on the screen showing; empty: none
    bool menuShown_ = false;  // the container shows the main menu
    std::string menuSpot_;    // the menu's control that led to the screen showing
    int toastCount_ = 0;
};

}  // namespace gridlark
