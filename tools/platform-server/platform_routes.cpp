#include "tools/platform-server/platform_routes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tools/platform-server/records.hpp"
#include "tools/platform-server/sync_request.hpp"

namespace gridlark::server {

namespace {

constexpr std::string_view kDocumentSuffix = ".json";

// Where scripts/release.sh puts what it publishes, under the folder.
const std::filesystem::path kDocumentFolder = "updates/gridlark";
const std::filesystem::path kDownloadFolder = "files";

Response releaseDocument(const FolderFiles& files, std::string_view name) {
    if (!name.ends_with(kDocumentSuffix) || name.size() == kDocumentSuffix.size()) {
        return Response::text(404, "not found\n");
    }
    std::string target(name.substr(0, name.size() - kDocumentSuffix.size()));
    return files.serve(kDocumentFolder, name, target + ".status", target + ".delivery");
}

Response jsonAnswer(int status, const nlohmann::ordered_json& body) {
    return {status, "application/json", body.dump(), {}, Delivery::whole, {}};
}

const char* resultName(SyncResult result) {
    switch (result) {
        case SyncResult::merged: return "merged";
        case SyncResult::unknown: return "unknown";
        case SyncResult::stale: return "stale";
        case SyncResult::superseded: return "superseded";
        case SyncResult::failed: break;
    }
    return "failed";
}

}  // namespace

Response syncAnswer(SyncAccounts* accounts, const Request& request) {
    if (request.body.size() > kMaxSyncBody) return Response::text(413, "body too large\n");
    auto parsed = parseSyncRequest(request.body);
    if (auto* refusal = std::get_if<SyncRefusal>(&parsed)) {
        return Response::text(400, refusal->reason + "\n");
    }
    const SyncRequest& sync = std::get<SyncRequest>(parsed);
    if (accounts == nullptr) return Response::text(503, "accounts unavailable\n");
    SyncOutcome outcome = accounts->sync(sync);
    Response response = Response::text(503, "accounts unavailable\n");
    switch (outcome.result) {
        case SyncResult::merged: response = jsonAnswer(200, outcome.answer); break;
        case SyncResult::unknown: response = Response::text(404, "unknown player\n"); break;
        case SyncResult::stale:
            // The device's last seq, so that a page starting over can go on after it.
            response = jsonAnswer(409, nlohmann::ordered_json{{"seq", outcome.lastSeq}});
            break;
        case SyncResult::superseded:
            // The attempt taken, so that a device whose count of attempts went back (its
            // storage restored) can send again past it.
            response = jsonAnswer(409, nlohmann::ordered_json{{"seq", outcome.lastSeq},
                                                              {"attempt", outcome.lastAttempt}});
            break;
        case SyncResult::failed: break;
    }
    response.notes = {{"account", accountTag(sync.player)},
                      {"device", deviceTag(sync.device)},
                      {"seq", std::to_string(sync.seq)},
                      {"sync", resultName(outcome.result)}};
    if (!outcome.trimmed.empty()) response.notes.emplace_back("trimmed", outcome.trimmed);
    if (outcome.created) response.notes.emplace_back("created", "account");
    if (outcome.result == SyncResult::failed) {
        response.notes.emplace_back("error", accounts->lastError());
    }
    return response;
}

void addPlatformRoutes(Router& router, PlatformState& state) {
    router.exact("GET", "/health",
                 [](const Request&, std::string_view) { return Response::text(200, "ok"); });
    // The season calendar: like every answer it is sent with no-store, and the page asks
    // for it with no-store too, so a new file in the folder is seen by the next start.
    router.exact("GET", "/seasons.json", [&state](const Request&, std::string_view) {
        return state.files.serve({}, "seasons.json", "seasons.status", "seasons.delivery");
    });
    router.exact("POST", "/api/hello", [&state](const Request& request, std::string_view) {
        if (request.body.size() > kMaxReportBytes) return Response::text(413, "body too large\n");
        std::optional<UsageReport> report = readUsageReport(request.body);
        if (!report) return Response::text(400, "not a usage report\n");
        if (!state.hello.append(reportRecord(request, *report)))
            return Response::text(500, "could not record\n");
        if (Delivery delivery = state.files.delivery("hello.delivery");
            delivery != Delivery::whole) {
            Response response = Response::text(200, "");
            response.delivery = delivery;
            return response;
        }
        return Response::empty(204);
    });
    router.exact("POST", "/api/sync", [&state](const Request& request, std::string_view) {
        // A status file answers in place of the service, storing nothing.
        if (std::optional<Response> forced = state.files.forcedStatus("sync.status")) {
            return *forced;
        }
        Response response = syncAnswer(state.accounts, request);
        if (response.status == 200) response.delivery = state.files.delivery("sync.delivery");
        return response;
    });
    router.prefix("GET", "/updates/gridlark/", [&state](const Request&, std::string_view name) {
        return releaseDocument(state.files, name);
    });
    router.prefix("GET", "/files/", [&state](const Request&, std::string_view name) {
        return state.files.serve(kDownloadFolder, name, std::string(name) + ".status",
                                 std::string(name) + ".delivery");
    });
}

void addOperatorRoutes(Router& router, Metrics& metrics, SyncAccounts* accounts) {
    router.exact("GET", "/healthz", [accounts](const Request&, std::string_view) {
        if (accounts == nullptr || !accounts->reachable()) {
            return Response::text(503, "database unreachable\n");
        }
        return Response::text(200, "ok");
    });
    router.exact("GET", "/metrics", [&metrics, accounts](const Request&, std::string_view) {
        std::optional<std::int64_t> count;
        if (accounts != nullptr) count = accounts->accountCount();
        Response response = Response::text(200, metrics.render(count));
        response.contentType = "text/plain; version=0.0.4; charset=utf-8";
        return response;
    });
}

}  // namespace gridlark::server
