#pragma once
// The page's document through the DOM. Elements are looked up by id at every
// call, since markup changes replace them; listeners go through the glue and
// come back through the callback table.

#include <emscripten/val.h>

#include "platform/document.hpp"
#include "platform/web/js_callbacks.hpp"

namespace gridlark {

class WebDocument : public Document {
public:
    explicit WebDocument(JsCallbacks& callbacks);

    bool exists(std::string_view id) override;
    void setHtml(std::string_view id, std::string_view markup) override;
    void appendHtml(std::string_view id, std::string_view markup) override;
    void setText(std::string_view id, std::string_view text) override;
    void setClassName(std::string_view id, std::string_view classes) override;
    void addClass(std::string_view id, std::string_view cls) override;
    void removeClass(std::string_view id, std::string_view cls) override;
    bool hasClass(std::string_view id, std::string_view cls) override;
    void setStyleProperty(std::string_view id, std::string_view property,
                          std::string_view value) override;
    void scrollToTop(std::string_view id) override;
    void remove(std::string_view id) override;

    void onAction(std::string_view id, std::string_view attribute,
                  std::function<void(const ActionTarget&)> handler) override;
    void onPointer(std::string_view id, std::function<void(const PointerEvent&)> handler) override;
    void capturePointer(std::string_view id, int pointerId) override;
    void onGesture(std::function<void()> handler) override;
    void onHidden(std::function<void()> handler) override;
    void onPageHide(std::function<void()> handler) override;
    void onResize(std::function<void()> handler) override;

    std::string formatNumber(std::int64_t value) override;

private:
    // The element with this id; null when there is none.
    emscripten::val element(std::string_view id);
    // Registers a handler without arguments and returns its callback id.
    int plain(std::function<void()> handler);

    JsCallbacks& callbacks_;
    emscripten::val document_;
    emscripten::val glue_;
};

// The record the glue hands over for a delegated click: {act, arg, disabled}.
ActionTarget actionTargetOf(const emscripten::val& record);
// A pointer event from the glue's numbers: type code 0..3 (down, move, up,
// cancel), pointer id and window position. Nullopt for an unknown type code.
std::optional<PointerEvent> pointerEventOf(double type, double pointerId, double x, double y);

}  // namespace gridlark
