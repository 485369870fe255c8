#pragma once
// The page's document as the game uses it: elements found by id, markup and
// class changes, delegated action clicks, pointer input on an element, and
// the page's life-cycle events. Markup handed in is already escaped by the
// caller where it holds data.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace gridlark {

// The element a delegated click acted on: the nearest element, from the
// clicked one outward, that carries the listened-for attribute.
struct ActionTarget {
    std::string act;         // that attribute's value
    std::string arg;         // its "data-arg", empty when absent
    bool disabled = false;   // the element is disabled
};

struct PointerEvent {
    enum class Type { Down, Move, Up, Cancel };
    Type type = Type::Down;
    int pointerId = 0;
    double x = 0;  // window coordinates, logical pixels
    double y = 0;
};

class Document {
public:
    virtual ~Document() = default;

    virtual bool exists(std::string_view id) = 0;
    virtual void setHtml(std::string_view id, std::string_view markup) = 0;
    // Appends markup at the end of the element's children.
    virtual void appendHtml(std::string_view id, std::string_view markup) = 0;
    virtual void setText(std::string_view id, std::string_view text) = 0;
    // Replaces the whole class list.
    virtual void setClassName(std::string_view id, std::string_view classes) = 0;
    virtual void addClass(std::string_view id, std::string_view cls) = 0;
    virtual void removeClass(std::string_view id, std::string_view cls) = 0;
    virtual bool hasClass(std::string_view id, std::string_view cls) = 0;
    virtual void setStyleProperty(std::string_view id, std::string_view property,
                                  std::string_view value) = 0;
    virtual void scrollToTop(std::string_view id) = 0;
    // Removes the element from the document (nothing when it is not there).
    virtual void remove(std::string_view id) = 0;

    // Clicks inside the element with this id, delegated to the nearest
    // element carrying `attribute` ("data-act", "data-om").
    virtual void onAction(std::string_view id, std::string_view attribute,
                          std::function<void(const ActionTarget&)> handler) = 0;
    // Pointer down, move, up and cancel on the element with this id.
    virtual void onPointer(std::string_view id,
                           std::function<void(const PointerEvent&)> handler) = 0;
    // Keeps a pointer's moves and release arriving at the element.
    virtual void capturePointer(std::string_view id, int pointerId) = 0;
    // Any pointer down, key down or touch end anywhere (capture phase, passive).
    virtual void onGesture(std::function<void()> handler) = 0;
    virtual void onHidden(std::function<void()> handler) = 0;    // document became hidden
    virtual void onPageHide(std::function<void()> handler) = 0;  // page is being unloaded
    virtual void onResize(std::function<void()> handler) = 0;

    // An integer with the digit grouping of the page's locale (12,345 in English).
    virtual std::string formatNumber(std::int64_t value) = 0;
};

}  // namespace gridlark
