#pragma once
// The native services behind the script bridge that need more than one call to answer: the
// updater. Answers may come from any thread; the bridge's owner brings them back to the view.

#include <functional>
#include <string>
#include <utility>

namespace gridlark::host {

// A command's answer: the result as JSON text, or an error message.
struct PluginResult {
    bool ok = false;
    std::string json = "null";  // when ok
    std::string error;          // otherwise

    static PluginResult value(std::string json) { return {true, std::move(json), {}}; }
    static PluginResult failure(std::string message) { return {false, "null", std::move(message)}; }
};

using PluginDone = std::function<void(PluginResult)>;

class UpdaterPlugin {
public:
    virtual ~UpdaterPlugin() = default;
    // null when no newer release is offered, else {rid, version, currentVersion, date, body,
    // rawJson}.
    virtual void check(PluginDone done) = 0;
    // Downloads, verifies and installs the release `rid` names; on success the program ends.
    virtual void downloadAndInstall(std::string rid, PluginDone done) = 0;
};

// Stands in where no updater is built in: every command fails with a clear message.
class NoUpdater final : public UpdaterPlugin {
public:
    void check(PluginDone done) override { done(PluginResult::failure(kMessage)); }
    void downloadAndInstall(std::string, PluginDone done) override {
        done(PluginResult::failure(kMessage));
    }

private:
    static constexpr const char* kMessage = "the updater is not available in this build";
};

}  // namespace gridlark::host
