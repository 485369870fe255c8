/*
 * Records each command, looks up its scripted answer and either calls back inside invoke or queues
 * callback and answer together until a release. Held answers leave in the order their calls came
 * in, whatever the command.
 */
#include "platform/fake/fake_host_bridge.hpp"

namespace gridlark {

void FakeHostBridge::invoke(std::string_view command, std::string_view argsJson,
                            std::function<void(BridgeAnswer)> done) {
    calls.push_back(BridgeCall{std::string(command), std::string(argsJson)});
    Scripted reply{fail("unknown command " + std::string(command)), false};
    // Copies the script entry, because the answer is moved out below and the entry must serve
    // later calls too.
    if (auto it = script_.find(command); it != script_.end()) reply = it->second;
    if (reply.deferred) {
        held_.emplace_back(std::move(done), std::move(reply.answer));
    } else if (done) {
        done(std::move(reply.answer));
    }
}

void FakeHostBridge::answer(std::string command, BridgeAnswer answer, bool deferred) {
    script_[std::move(command)] = Scripted{std::move(answer), deferred};
}

bool FakeHostBridge::releaseNext() {
    if (held_.empty()) return false;
    // The pair leaves the queue before the callback runs, so a callback may itself call invoke or
    // releaseNext.
    auto [done, answer] = std::move(held_.front());
    held_.pop_front();
    if (done) done(std::move(answer));
    return true;
}

int FakeHostBridge::releaseAll() {
    int count = 0;
    while (releaseNext()) ++count;
    return count;
}

std::vector<BridgeCall> FakeHostBridge::callsOf(std::string_view command) const {
    std::vector<BridgeCall> out;
    for (const auto& call : calls)
        if (call.command == command) out.push_back(call);
    return out;
}

}  // namespace gridlark
