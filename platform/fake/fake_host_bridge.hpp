#pragma once
// A HostBridge for tests: present or not, with a platform tag, recording
// every command it is given and answering from a per-command script, at once
// or later when the test releases the answer. A command with no scripted
// answer fails at once with "unknown command <name>".

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host_bridge.hpp"

namespace gridlark {

struct BridgeCall {
    std::string command;
    std::string args;  // the argument record's JSON text as given
};

class FakeHostBridge : public HostBridge {
public:
    bool isPresent = true;
    std::string platformTag = "linux";
    std::vector<BridgeCall> calls;

    bool present() override { return isPresent; }
    std::string platform() override { return isPresent ? platformTag : std::string(); }
    void invoke(std::string_view command, std::string_view argsJson,
                std::function<void(BridgeAnswer)> done) override;

    // Answers every later call of `command` with `answer`.
    void answer(std::string command, BridgeAnswer answer, bool deferred = false);

    // Hands out the oldest held-back answer; false when none is waiting.
    bool releaseNext();
    int releaseAll();
    std::size_t waiting() const { return held_.size(); }

    // The calls of one command, in order.
    std::vector<BridgeCall> callsOf(std::string_view command) const;

    static BridgeAnswer ok(std::string resultJson) { return {true, std::move(resultJson), ""}; }
    static BridgeAnswer fail(std::string message) { return {false, "", std::move(message)}; }

private:
    struct Scripted {
        BridgeAnswer answer;
        bool deferred = false;
    };
    std::map<std::string, Scripted, std::less<>> script_;
    std::deque<std::pair<std::function<void(BridgeAnswer)>, BridgeAnswer>> held_;
};

}  // namespace gridlark
