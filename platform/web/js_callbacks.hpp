#pragma once
// The way back from the browser into C++: every JavaScript function the glue
// creates for us (a listener, a timer, a frame or promise callback) knows only
// a small id and calls the table's `call` or `callNumbers` with it. The table
// runs the C++ handler registered under that id.

#include <emscripten/val.h>

#include <functional>
#include <memory>
#include <unordered_map>

namespace gridlark {

// What a browser callback hands back: a JavaScript value (an event record, an
// answer) or up to four numbers (a frame time stamp, a pointer event).
struct JsArgs {
    int id = 0;  // the callback's id in the table
    const emscripten::val& value;
    double n[4] = {0, 0, 0, 0};
};

class JsCallbacks {
public:
    using Handler = std::function<void(const JsArgs&)>;

    // Hands the table to the glue, which calls back through it from then on.
    JsCallbacks();
    JsCallbacks(const JsCallbacks&) = delete;
    JsCallbacks& operator=(const JsCallbacks&) = delete;

    // A handler that stays until dropped.
    int add(Handler handler);
    // A handler that is dropped when it is called.
    int addOnce(Handler handler);
    void drop(int id);

    // Entry points for the glue. An id that is no longer registered is ignored.
    void call(int id, emscripten::val value);
    void callNumbers(int id, double a, double b, double c, double d);

private:
    struct Entry {
        std::shared_ptr<Handler> handler;
        bool once = false;
    };
    int store(Handler handler, bool once);
    void dispatch(int id, const JsArgs& args);

    std::unordered_map<int, Entry> entries_;
    int next_ = 1;
};

// The glue object that glue.js puts on the module.
emscripten::val jsGlue();

}  // namespace gridlark
