#pragma once
// Requests through fetch. The answer comes back through the callback table;
// a refused or failed request, or a body that cannot be read or is longer
// than the request allows, is a network error. The body is read as a stream
// and never beyond the request's limit.

#include <emscripten/val.h>

#include "platform/http.hpp"
#include "platform/web/js_callbacks.hpp"

namespace gridlark {

class WebHttp : public Http {
public:
    explicit WebHttp(JsCallbacks& callbacks);
    void send(HttpRequest request, std::function<void(HttpResponse)> done) override;

private:
    JsCallbacks& callbacks_;
    emscripten::val glue_;
};

// The fetch options for a request.
emscripten::val fetchOptions(const HttpRequest& request);
// The answer the glue hands back: null for a network error, else {status, body}.
HttpResponse responseOf(const emscripten::val& answer);

}  // namespace gridlark
