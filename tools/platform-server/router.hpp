#pragma once
// The platform server's routing table: each route names a method and either
// an exact path or a path prefix whose remainder goes to the handler. Adding
// a service is one more `exact` or `prefix` call.
//
// Every answer allows any origin to read it: the game's page runs under its
// own scheme, so its requests to the server are cross-origin. A preflight
// (OPTIONS) on a known path is answered here. A router made with
// CrossOrigin::none (the operator's pages) allows none of that.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/platform-server/exchange.hpp"

namespace gridlark::server {

// `rest` is the part of the path after a prefix route's prefix (empty for exact routes).
using Handler = std::function<Response(const Request& request, std::string_view rest)>;

enum class CrossOrigin { any, none };

class Router {
public:
    explicit Router(CrossOrigin crossOrigin = CrossOrigin::any) : crossOrigin_(crossOrigin) {}

    void exact(std::string method, std::string path, Handler handler);
    void prefix(std::string method, std::string pathPrefix, Handler handler);

    // The answer for `request`: the matching route's, 404 for an unknown
    // path, 405 for a known path with another method.
    Response dispatch(const Request& request) const;

    // The name of the route `path` goes to (its exact path or its prefix), or "other": a
    // label for counting requests that stays within the routes whatever paths arrive.
    std::string_view routeOf(std::string_view path) const;

    // Whether `method` on exactly `path` has a route: the only requests whose body the
    // server reads.
    bool hasExact(std::string_view method, std::string_view path) const;

    // The (method, path) of every exact route.
    std::vector<std::pair<std::string, std::string>> exactRoutes() const;

private:
    struct Route {
        std::string method;
        std::string path;
        bool isPrefix = false;
        Handler handler;

        bool matchesPath(std::string_view requestPath) const;
    };

    std::string methodsFor(std::string_view path) const;

    CrossOrigin crossOrigin_;
    std::vector<Route> routes_;
};

}  // namespace gridlark::server
