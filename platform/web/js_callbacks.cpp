#include "platform/web/js_callbacks.hpp"

#include <emscripten/bind.h>

#include <utility>

namespace gridlark {

using emscripten::val;

val jsGlue() { return val::module_property("gridlarkGlue"); }

JsCallbacks::JsCallbacks() {
    // The glue holds the table through a pointer that never deletes it: the
    // table belongs to the page's services, which live as long as the page.
    jsGlue().call<void>("init", val(std::shared_ptr<JsCallbacks>(this, [](JsCallbacks*) {})));
}

int JsCallbacks::add(Handler handler) { return store(std::move(handler), false); }

int JsCallbacks::addOnce(Handler handler) { return store(std::move(handler), true); }

int JsCallbacks::store(Handler handler, bool once) {
    const int id = next_++;
    entries_[id] = Entry{std::make_shared<Handler>(std::move(handler)), once};
    return id;
}

void JsCallbacks::drop(int id) { entries_.erase(id); }

void JsCallbacks::call(int id, val value) { dispatch(id, JsArgs{id, value}); }

void JsCallbacks::callNumbers(int id, double a, double b, double c, double d) {
    const val none = val::undefined();
    dispatch(id, JsArgs{id, none, {a, b, c, d}});
}

void JsCallbacks::dispatch(int id, const JsArgs& args) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    // The handler may drop itself or register others while it runs: hold it
    // apart from the table for the call.
    std::shared_ptr<Handler> handler = it->second.handler;
    if (it->second.once) entries_.erase(it);
    if (*handler) (*handler)(args);
}

EMSCRIPTEN_BINDINGS(gridlark_callbacks) {
    emscripten::class_<JsCallbacks>("GridlarkCallbacks")
        .smart_ptr<std::shared_ptr<JsCallbacks>>("GridlarkCallbacksRef")
        .function("call", &JsCallbacks::call)
        .function("callNumbers", &JsCallbacks::callNumbers);
}

}  // namespace gridlark
