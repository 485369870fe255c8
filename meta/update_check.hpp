#pragma once
// The desktop program's update check: shortly after start it asks the host's
// updater whether a newer release is offered; if so it covers the window with
// a notice naming the new version and has the updater download, verify and
// install it (the host then restarts the program). The outcome is a status
// text: "current", "installing" or "error: <message>"; empty until known.
// Outside the desktop host (no bridge) it does nothing.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/document.hpp"
#include "platform/host_bridge.hpp"
#include "platform/timers.hpp"

namespace gridlark {

struct UpdateDeps {
    Timers& timers;
    Document& document;
    HostBridge* bridge = nullptr;
    bool debug = false;                   // developer mode: no check at all
    std::string_view title = "gridlark";  // the program's name in the notice
    // Tells the player something in passing (the meta layer's toast).
    std::function<void(std::string_view)> toast;
    // Covers the window with the install notice showing this text (the meta
    // layer's notice, an element with id kNoticeId).
    std::function<void(std::string_view)> notice;
    // Receives each status as it becomes known (the page sets window.__omUpdate).
    std::function<void(const std::string&)> publish;
};

class UpdateCheck {
public:
    static constexpr double kDelayMs = 2500;
    static constexpr std::string_view kNoticeId = "om-notice";

    explicit UpdateCheck(UpdateDeps deps);
    ~UpdateCheck();
    UpdateCheck(const UpdateCheck&) = delete;
    UpdateCheck& operator=(const UpdateCheck&) = delete;

    // Schedules the one check of this run, kDelayMs from now. Nothing in
    // debug mode, outside the desktop host, or when already started.
    void start();
    const std::string& updateStatus() const { return status_; }

private:
    void check();
    void onCheck(const BridgeAnswer& answer);
    void install(const std::string& version, const std::string& rid);
    void onInstall(const BridgeAnswer& answer);
    void showNotice(const std::string& version);
    void finish(std::string status);
    // Runs `fn` with the answer only while this check still exists.
    std::function<void(BridgeAnswer)> guarded(void (UpdateCheck::*fn)(const BridgeAnswer&));

    UpdateDeps deps_;
    std::string status_;
    bool started_ = false;
    TimerId timer_ = 0;
    std::shared_ptr<UpdateCheck*> self_;  // callbacks hold it weakly
};

// The notice's text for an offered version.
std::string updateNoticeText(std::string_view title, std::string_view version);

}  // namespace gridlark
