/*
 * Plays the WebView2 controller for tests, keeping bounds, visibility, zoom, parent window and
 * background colour in plain fields and handing out the one view made with it. The interface
 * methods pass their name, and any arguments worth recording, to enter, and return its failure
 * before they fill an out parameter or change a field. Controller and view share a Life, which
 * Close marks as ended. Key events come in through key, which calls the registered handlers and
 * records the outcome.
 */
#include <utility>

#include "tests/windows/webview2_stand_in/runtime.hpp"
#include "tests/windows/webview2_stand_in/web_objects.hpp"

namespace gridlark::stand_in {

// Makes the Life here and delegates, so that the base, viewLife_ and the view all receive the same
// object.
Controller::Controller(HWND parent, std::shared_ptr<Life> browser)
    : Controller(parent, std::move(browser), std::make_shared<Life>(Life{"controller closed"})) {}

// The controller, its view and the view's settings end together.
Controller::Controller(HWND parent, std::shared_ptr<Life> browser, std::shared_ptr<Life> view)
    : NotImplemented("Controller", {browser, view}), parent_(parent), viewLife_(view),
      view_(Ref<WebView>::adopt(new WebView(std::move(browser), std::move(view)))) {
    // Announced last, when the members are in place. viewLife_ must stay declared before view_:
    // members are initialised in declaration order, and view_ moves the pointer away.
    controllerMade(this);
}

Controller::~Controller() { controllerGone(this); }

HRESULT Controller::get_CoreWebView2(ICoreWebView2** view) {
    // Checked before the out pointer, so an ended controller reports its end even when the caller
    // passes null.
    if (HRESULT dead = enter("get_CoreWebView2"); FAILED(dead)) return dead;
    if (view == nullptr) return E_POINTER;
    // The caller gets a reference of its own and has to release it, as COM requires.
    view_->AddRef();
    *view = view_.get();
    return S_OK;
}

HRESULT Controller::get_Bounds(RECT* bounds) {
    if (HRESULT dead = enter("get_Bounds"); FAILED(dead)) return dead;
    if (bounds == nullptr) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
}

// Recorded with the parent's client area at that moment: the view should fill it.
HRESULT Controller::put_Bounds(RECT bounds) {
    // Measured before enter because the size is part of the recorded call. It stays an empty
    // rectangle if the parent's size can't be read.
    RECT client{};
    ::GetClientRect(parent_, &client);
    if (HRESULT dead = enter("put_Bounds", {{"bounds", rectJson(bounds)}, {"clientRect", rectJson(client)}});
        FAILED(dead)) {
        return dead;
    }
    // Only remembered for get_Bounds; no window is moved.
    bounds_ = bounds;
    return S_OK;
}

HRESULT Controller::get_IsVisible(BOOL* visible) {
    if (HRESULT dead = enter("get_IsVisible"); FAILED(dead)) return dead;
    if (visible == nullptr) return E_POINTER;
    *visible = visible_ ? TRUE : FALSE;
    return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL visible) {
    if (HRESULT dead = enter("put_IsVisible", {{"value", visible != FALSE}}); FAILED(dead)) return dead;
    // Any value but zero counts as visible: 2 is stored as true and read back as TRUE, which is 1.
    visible_ = visible != FALSE;
    return S_OK;
}

HRESULT Controller::get_ZoomFactor(double* factor) {
    if (HRESULT dead = enter("get_ZoomFactor"); FAILED(dead)) return dead;
    if (factor == nullptr) return E_POINTER;
    *factor = zoom_;
    return S_OK;
}

HRESULT Controller::put_ZoomFactor(double factor) {
    if (HRESULT dead = enter("put_ZoomFactor", {{"value", factor}}); FAILED(dead)) return dead;
    zoom_ = factor;
    return S_OK;
}

HRESULT Controller::get_ParentWindow(HWND* parent) {
    if (HRESULT dead = enter("get_ParentWindow"); FAILED(dead)) return dead;
    if (parent == nullptr) return E_POINTER;
    *parent = parent_;
    return S_OK;
}

HRESULT Controller::put_ParentWindow(HWND parent) {
    if (HRESULT dead = enter("put_ParentWindow", {{"parent", reinterpret_cast<std::uintptr_t>(parent)}});
        FAILED(dead)) {
        return dead;
    }
    // From now on put_Bounds measures this window's client area.
    parent_ = parent;
    return S_OK;
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
    return enter("NotifyParentWindowPositionChanged");
}

// Ends the controller, its view and the view's settings; the view lets its handlers go.
HRESULT Controller::Close() {
    if (HRESULT dead = enter("Close"); FAILED(dead)) return dead;
    // Set before the view lets its handlers go, so code that runs during that already finds the
    // Life ended.
    viewLife_->ended = true;
    view_->closed();
    acceleratorKeyPressed_.clear();
    return S_OK;
}

HRESULT Controller::add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                              EventRegistrationToken* token) {
    if (HRESULT dead = enter("add_AcceleratorKeyPressed", {{"handler", handler != nullptr}}); FAILED(dead)) {
        return dead;
    }
    return acceleratorKeyPressed_.add(handler, token);
}

HRESULT Controller::remove_AcceleratorKeyPressed(EventRegistrationToken token) {
    if (HRESULT dead = enter("remove_AcceleratorKeyPressed", {{"token", token.value}}); FAILED(dead)) {
        return dead;
    }
    // A token the list does not find gives E_INVALIDARG.
    return acceleratorKeyPressed_.remove(token) ? S_OK : E_INVALIDARG;
}

// Sends a key event to the handlers. It does not go through enter: an event for an ended
// controller is recorded as dropped and no handler is called.
void Controller::key(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key, bool repeat) {
    Json fields = {{"controller", number()}, {"kind", static_cast<int>(kind)}, {"key", key},
                   {"repeat", repeat}};
    if (ended()) {
        fields["dropped"] = "the controller has ended";
        record("event.AcceleratorKeyPressed", fields);
        return;
    }
    // Counted before the call, since a handler may add or remove handlers.
    fields["handlers"] = acceleratorKeyPressed_.size();
    record("event.AcceleratorKeyPressed", fields);
    // Keeps the controller alive until the last record, even if a handler releases the last
    // outside reference.
    Ref<Controller> self(this);
    // adopt takes over the reference the new object starts with. The arguments outlive the
    // handlers, so their answer can be read below.
    auto args = Ref<AcceleratorKeyPressedArgs>::adopt(new AcceleratorKeyPressedArgs(kind, key, repeat));
    acceleratorKeyPressed_.invoke(static_cast<ICoreWebView2Controller*>(this), args.get());
    record("event.AcceleratorKeyPressed.done",
           {{"controller", number()}, {"key", key}, {"outcome", args->handled() ? "handled" : "page"}});
}

HRESULT Controller::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) {
    if (HRESULT dead = enter("get_DefaultBackgroundColor"); FAILED(dead)) return dead;
    if (color == nullptr) return E_POINTER;
    *color = background_;
    return S_OK;
}

HRESULT Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) {
    // Recorded with alpha first: an opaque red gives 255, 255, 0, 0.
    if (HRESULT dead = enter("put_DefaultBackgroundColor",
                             {{"argb", {color.A, color.R, color.G, color.B}}});
        FAILED(dead)) {
        return dead;
    }
    background_ = color;
    return S_OK;
}

}  // namespace gridlark::stand_in
