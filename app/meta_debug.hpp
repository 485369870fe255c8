#pragma once
// The developer's handle on the meta layer: `window.__om`, put there only when
// the meta layer's developer mode is on. It is the hub as the page's scripts
// see it: its operations, and `debug()`, a plain record of the hub's state
// with `setNow` and `dayKey` as functions.
//
// Arguments come from the console or a test script: each is checked, and a
// call with unusable arguments does nothing (or answers false).

#include <emscripten/val.h>

#include <string>

#include "meta/meta_hub.hpp"
#include "platform/clock.hpp"

namespace gridlark {

class MetaDebugHandle {
public:
    MetaDebugHandle(MetaHub& hub, Clock& clock);
    MetaDebugHandle(const MetaDebugHandle&) = delete;
    MetaDebugHandle& operator=(const MetaDebugHandle&) = delete;

    // Defines window.__om over this handle.
    void install();

    // {store, season, track, items, file, setNow, platform, updateStatus, dayKey}.
    emscripten::val debug();
    // Pins the clock to noon of a YYYY-MM-DD day and refreshes the season;
    // false for anything else.
    bool setNow(emscripten::val date);
    // YYYY-MM-DD of a moment (milliseconds or a Date), or of the hub's now
    // (also when called without one: dayKeyNow, under the same name).
    std::string dayKey(emscripten::val moment);
    std::string dayKeyNow();

    void open(emscripten::val panel);
    void close();
    void points(emscripten::val n);
    void autoDaily();
    int readyCount();
    std::string menuHtml();
    void refreshSeason();
    void paint();
    void toast(emscripten::val text);
    // Carries out a data-om action as a click on its button would.
    void onClick(emscripten::val action, emscripten::val arg);
    std::string tab();
    std::string shopTab();
    std::string updateStatus();
    // The key sync: a sync in the background (as at start), its state, and
    // the key tab's actions.
    void sync();
    bool syncing();
    bool dirty();
    std::string sig();
    void copyKey();
    void selectKey();
    void useKey();

private:
    MetaHub& hub_;
    Clock& clock_;
    emscripten::val self_;
};

}  // namespace gridlark
