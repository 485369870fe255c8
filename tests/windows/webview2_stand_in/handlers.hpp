#pragma once
// The shell's event handlers of one event: kept (AddRef) while registered, released on remove
// or teardown, each invoked in turn. Every handler the shell hands over is asked once whether
// it answers QueryInterface for its own interface, as COM requires.

#include <windows.h>

#include <set>
#include <utility>
#include <vector>

#include "tests/windows/webview2_stand_in/record.hpp"
#include "webview2_stubs.hpp"

namespace gridlark::stand_in {

// Records "handler.QueryInterface" with the interface and the answer, once per handler.
template <class Handler>
void checkHandler(Handler* handler) {
    static std::set<const void*> checked;
    if (handler == nullptr || !checked.insert(handler).second) return;
    void* out = nullptr;
    const HRESULT answer = handler->QueryInterface(iidOf<Handler>(), &out);
    if (SUCCEEDED(answer) && out != nullptr) static_cast<IUnknown*>(out)->Release();
    record("handler.QueryInterface",
           {{"interface", iidName(iidOf<Handler>())}, {"hr", hresultText(answer)}});
}

template <class Handler>
class Handlers {
public:
    Handlers() = default;
    Handlers(const Handlers&) = delete;
    Handlers& operator=(const Handlers&) = delete;
    ~Handlers() { clear(); }

    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr) return E_POINTER;
        checkHandler(handler);
        handler->AddRef();
        token->value = nextToken();
        list_.push_back({token->value, handler});
        return S_OK;
    }

    bool remove(EventRegistrationToken token) {
        for (auto it = list_.begin(); it != list_.end(); ++it) {
            if (it->first != token.value) continue;
            Handler* handler = it->second;
            list_.erase(it);
            handler->Release();
            return true;
        }
        return false;
    }

    void clear() {
        auto list = std::move(list_);
        list_.clear();
        for (auto& [token, handler] : list) handler->Release();
    }

    std::size_t size() const { return list_.size(); }

    // Invokes every handler registered now (a handler may add or remove others meanwhile).
    template <class... Args>
    void invoke(Args... args) {
        std::vector<Handler*> now;
        for (auto& [token, handler] : list_) {
            handler->AddRef();
            now.push_back(handler);
        }
        for (Handler* handler : now) {
            const HRESULT answer = handler->Invoke(args...);
            if (FAILED(answer)) {
                record("handler.Invoke", {{"interface", iidName(iidOf<Handler>())},
                                          {"hr", hresultText(answer)}});
            }
            handler->Release();
        }
    }

private:
    static INT64 nextToken() {
        static INT64 next = 0;
        return ++next;
    }

    std::vector<std::pair<INT64, Handler*>> list_;
};

}  // namespace gridlark::stand_in
