#include "game/flow/usage_ping.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "common/calendar.hpp"

namespace gridlark {

namespace {

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Developers and automated test runs must not count as players.
bool skipped(const PingDeps& deps) {
    if (deps.env.query().find("debug") != std::string::npos) return true;
    for (const std::string& key : deps.storage.keys())
        if (endsWith(key, ".debug")) return true;
    return deps.env.automated();
}

// {"g":...,"p":...,"n":...}, compact and in this order.
std::string reportBody(std::string_view gameId, const std::string& platform, bool first) {
    nlohmann::ordered_json body;
    body["g"] = std::string(gameId);
    body["p"] = platform;
    body["n"] = first ? 1 : 0;
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string pingKey(std::string_view gameId) { return "orlune.hello." + std::string(gameId); }

std::string platformTag(HostBridge* bridge) {
    if (bridge != nullptr && bridge->present()) {
        std::string tag = bridge->platform();
        if (!tag.empty()) return tag;
    }
    return "web";
}

void usagePing(std::string_view gameId, const PingDeps& deps) {
    if (deps.http == nullptr || skipped(deps)) return;
    const std::string today = formatDay(deps.clock.utcDate(deps.clock.nowMs()));
    const std::string key = pingKey(gameId);
    const std::optional<std::string> previous = deps.storage.get(key);
    if (previous == today) return;
    // Stored before sending, so that a report that fails is not tried again today.
    if (!deps.storage.set(key, today)) return;

    HttpRequest request;
    request.method = "POST";
    request.url = std::string(deps.serverUrl) + "/api/hello";
    request.headers = {{"Content-Type", "text/plain"}};
    request.body = reportBody(gameId, platformTag(deps.bridge), previous.value_or("").empty());
    // Nothing uses the answer: its body is never read and the transfer is dropped as soon as
    // the answer's head arrives. Not a keep-alive request: the web view carries such a request
    // on to its end whatever the page does, so an answer without end would be read for ever.
    request.maxBodyBytes = 0;
    deps.http->send(std::move(request), [](const HttpResponse&) {});
}

}  // namespace gridlark
