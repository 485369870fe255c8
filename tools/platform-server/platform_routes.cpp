#include "tools/platform-server/platform_routes.hpp"

#include <string>
#include <string_view>

#include "tools/platform-server/records.hpp"

namespace gridlark::server {

namespace {

constexpr std::string_view kDocumentSuffix = ".json";

Response releaseDocument(const FolderFiles& files, std::string_view name) {
    if (!name.ends_with(kDocumentSuffix) || name.size() == kDocumentSuffix.size()) {
        return Response::text(404, "not found\n");
    }
    std::string target(name.substr(0, name.size() - kDocumentSuffix.size()));
    return files.serve(name, target + ".status");
}

}  // namespace

void addPlatformRoutes(Router& router, PlatformState& state) {
    router.exact("GET", "/health",
                 [](const Request&, std::string_view) { return Response::text(200, "ok"); });
    // The season calendar: like every answer it is sent with no-store, and the page asks
    // for it with no-store too, so a new file in the folder is seen by the next start.
    router.exact("GET", "/seasons.json", [&state](const Request&, std::string_view) {
        return state.files.serve("seasons.json", "seasons.status");
    });
    router.exact("POST", "/api/hello", [&state](const Request& request, std::string_view) {
        if (!state.hello.append(reportRecord(request)))
            return Response::text(500, "could not record\n");
        return Response::empty(204);
    });
    router.prefix("GET", "/updates/gridlark/", [&state](const Request&, std::string_view name) {
        return releaseDocument(state.files, name);
    });
    router.prefix("GET", "/files/", [&state](const Request&, std::string_view name) {
        return state.files.serve(name, std::string(name) + ".status");
    });
}

}  // namespace gridlark::server
