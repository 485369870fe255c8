// Messages from the page to the host's bridge: every message gets exactly one answer, errors
// are whole UTF-8 text of a bounded length, and only checked arguments reach a plug-in.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/bridge.hpp"
#include "host/opener.hpp"
#include "host/updater.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using namespace gridlark::host;

namespace {

class NoNetwork : public Fetcher {
public:
    FetchResponse fetch(const FetchRequest&) override {
        return FetchResponse{true, "no network here", 0, ""};
    }
};

// Checks answer at once; installs go to a real updater that has offered nothing, so that its
// handle checks answer at once too (no work is started).
class Plugins : public UpdaterPlugin {
public:
    Plugins() {
        UpdaterConfig config;
        config.endpoints = {"https://updates.test/linux.json"};
        config.fetcher = std::make_shared<NoNetwork>();
        real_ = std::make_unique<Updater>(std::move(config));
    }
    void check(PluginDone done) override { done(PluginResult::value("null")); }
    void downloadAndInstall(std::string rid, PluginDone done) override {
        FUZZ_CHECK(!rid.empty() && rid.size() <= 256);
        real_->downloadAndInstall(std::move(rid), std::move(done));
    }

private:
    std::unique_ptr<Updater> real_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Plugins plugins;
    static Bridge bridge(
        [](std::string_view url) {
            FUZZ_CHECK(!url.empty() && url.size() <= 8192);
            return openable(url) ? std::string() : std::string("not allowed to open this address");
        },
        plugins);
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    int answers = 0;
    bridge.dispatch(message, [&](PluginResult result) {
        ++answers;
        if (!result.ok) {
            FUZZ_CHECK(gridlark::fuzz::wellFormedUtf8(result.error));
            FUZZ_CHECK(result.error.size() <= 200);
        }
    });
    FUZZ_CHECK(answers == 1);
    return 0;
}
