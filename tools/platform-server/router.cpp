/*
 * Keeps routes in the order they were added and turns a request into a response. Dispatch first
 * gathers the methods known for the path, which settles between 404, 405 and a preflight answer,
 * and then runs the first route that fits both method and path. Where an exact route and a prefix
 * overlap, the one added earlier therefore wins.
 */
#include "tools/platform-server/router.hpp"

#include <utility>

namespace gridlark::server {

namespace {

void allowAnyOrigin(Response& response) {
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
}

Response preflight(const std::string& methods) {
    Response response = Response::empty(204);
    response.headers.emplace_back("Access-Control-Allow-Methods", methods + ", OPTIONS");
    response.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    response.headers.emplace_back("Access-Control-Max-Age", "600");
    return response;
}

}  // namespace

void Router::exact(std::string method, std::string path, Handler handler) {
    routes_.push_back({std::move(method), std::move(path), false, std::move(handler)});
}

void Router::prefix(std::string method, std::string pathPrefix, Handler handler) {
    routes_.push_back({std::move(method), std::move(pathPrefix), true, std::move(handler)});
}

bool Router::Route::matchesPath(std::string_view requestPath) const {
    // A prefix is compared as plain text, so "/a" also matches "/ab"; end it with a slash to match
    // whole segments.
    return isPrefix ? requestPath.starts_with(path) : requestPath == path;
}

std::string Router::methodsFor(std::string_view path) const {
    std::string methods;
    for (const Route& route : routes_) {
        if (!route.matchesPath(path)) continue;
        if (!methods.empty()) methods += ", ";
        methods += route.method;
    }
    return methods;
}

std::string_view Router::routeOf(std::string_view path) const {
    for (const Route& route : routes_) {
        // The view points into routes_, so adding a route later can invalidate it.
        if (route.matchesPath(path)) return route.path;
    }
    return "other";
}

bool Router::hasExact(std::string_view method, std::string_view path) const {
    for (const Route& route : routes_) {
        if (!route.isPrefix && route.method == method && route.path == path) return true;
    }
    return false;
}

std::vector<std::pair<std::string, std::string>> Router::exactRoutes() const {
    std::vector<std::pair<std::string, std::string>> exact;
    for (const Route& route : routes_) {
        if (!route.isPrefix) exact.emplace_back(route.method, route.path);
    }
    return exact;
}

Response Router::dispatch(const Request& request) const {
    Response response = Response::text(404, "not found\n");
    std::string methods = methodsFor(request.path);
    const bool crossOrigin = crossOrigin_ == CrossOrigin::any;
    // This comes before the route lookup, so a cross-origin router does not pass OPTIONS on a
    // known path to a handler.
    if (crossOrigin && request.method == "OPTIONS" && !methods.empty()) {
        response = preflight(methods);
    } else if (!methods.empty()) {
        // 405 stands unless a route below fits; its handler's response then replaces this one,
        // Allow header included.
        response = Response::text(405, "method not allowed\n");
        response.headers.emplace_back("Allow", methods);
        for (const Route& route : routes_) {
            if (route.method != request.method || !route.matchesPath(request.path)) continue;
            std::string_view rest = request.path;
            // Prefix "/a/" with path "/a/b" leaves "b"; an exact route leaves nothing. The view
            // refers to request.path and must not outlive the request.
            rest.remove_prefix(route.isPrefix ? route.path.size() : rest.size());
            response = route.handler(request, rest);
            break;
        }
    }
    // Added after the branches so that 404 and 405 carry it too and a cross-origin page can read
    // them.
    if (crossOrigin) allowAnyOrigin(response);
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

}  // namespace gridlark::server
