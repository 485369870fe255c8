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
    void onVisible(std::function<void()> handler) override;
    bool hidden() override;
    void onPageHide(std::function<void()> handler) override;
    void onResize(std::function<void()> handler) override;

    std::vector<std::unique_ptr<Element>> query(std::string_view selector) override;
    void onChange(std::function<void()> handler) override;
    void onSelfClick(std::string_view id, std::function<void()> handler) override;
    void onKey(std::function<void(std::string_view key)> handler) override;
    void onFieldKey(std::string_view id,
                    std::function<void(std::string_view key)> handler) override;
    std::optional<std::string> fieldValue(std::string_view id) override;
    void onElementKey(std::string_view id,
                      std::function<bool(std::string_view key, bool shift)> handler) override;
    void onFocusChange(std::string_view id,
                       std::function<void(bool focused, bool visible)> handler) override;
    void focusElement(std::string_view id) override;
    void setAttributeOf(std::string_view id, std::string_view name,
                        std::string_view value) override;
    void selectText(std::string_view id) override;
    std::string focusedSpot(std::string_view id) override;
    bool focusInside(std::string_view id, std::string_view selector) override;
    void trapFocus(std::string_view id) override;
    void releaseFocus(std::string_view id) override;
    void setRootStyle(std::string_view property, std::string_view value) override;
    void navigate(std::string_view url) override;
    void openInNewTab(std::string_view url) override;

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

// One DOM element; it holds the element itself, so it stays the same element
// whatever happens to the markup around it.
class WebElement : public Element {
public:
    explicit WebElement(emscripten::val element);

    std::optional<std::string> attribute(std::string_view name) override;
    void setAttribute(std::string_view name, std::string_view value) override;
    void setStyleProperty(std::string_view property, std::string_view value) override;
    std::string text() override;
    std::unique_ptr<Element> find(std::string_view selector) override;
    std::vector<std::unique_ptr<Element>> findAll(std::string_view selector) override;
    void insertHtml(Where where, std::string_view markup) override;
    std::shared_ptr<Surface> canvas(int width, int height) override;

private:
    emscripten::val element_;
};

// The matches of a selector in a document or element, as elements.
std::vector<std::unique_ptr<Element>> webElementsOf(const emscripten::val& list);

// The record the glue hands over for a delegated click: {act, arg, disabled}.
ActionTarget actionTargetOf(const emscripten::val& record);
// A pointer event from the glue's numbers: type code 0..3 (down, move, up,
// cancel), pointer id and window position. Nullopt for an unknown type code.
std::optional<PointerEvent> pointerEventOf(double type, double pointerId, double x, double y);

}  // namespace gridlark
