/*
 * Turns a request into fetch options, sends them through the glue with a one-shot callback id, and
 * turns the later answer into an HttpResponse. An HTTP error is not a network error here: a 404
 * keeps its status and body.
 */
#include "platform/web/web_http.hpp"

#include <utility>

#include "platform/web/js_value.hpp"

namespace gridlark {

using emscripten::val;

WebHttp::WebHttp(JsCallbacks& callbacks) : callbacks_(callbacks), glue_(jsGlue()) {}

void WebHttp::send(HttpRequest request, std::function<void(HttpResponse)> done) {
    const int id = callbacks_.addOnce([done = std::move(done)](const JsArgs& args) {
        if (done) done(responseOf(args.value));
    });
    glue_.call<void>("fetch", id, request.url, fetchOptions(request),
                     static_cast<double>(request.maxBodyBytes));
}

val fetchOptions(const HttpRequest& request) {
    val options = val::object();
    options.set("method", request.method);
    // Pairs of [name, value] are a form fetch accepts, and they keep repeated names apart where a
    // plain object would overwrite them.
    val headers = val::array();
    for (const auto& [name, value] : request.headers) {
        val pair = val::array();
        pair.call<void>("push", name, value);
        headers.call<void>("push", pair);
    }
    options.set("headers", headers);
    // GET and HEAD requests may not carry a body.
    if (!request.body.empty() && request.method != "GET" && request.method != "HEAD") {
        options.set("body", request.body);
    }
    // keepalive lets the request outlive the page; browsers limit the body of such requests to 64
    // KiB.
    if (request.keepAlive) options.set("keepalive", true);
    if (request.noStore) options.set("cache", std::string("no-store"));
    return options;
}

HttpResponse responseOf(const val& answer) {
    HttpResponse response;
    if (isNullish(answer)) {
        response.networkError = true;
        return response;
    }
    response.status = jsInt(answer["status"]).value_or(0);
    response.body = jsText(answer["body"]);
    return response;
}

}  // namespace gridlark
