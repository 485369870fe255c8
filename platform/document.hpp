#pragma once
// The page's document as the game uses it: elements found by id or by a
// selector, markup, class, attribute and style changes, delegated action
// clicks, key events in entry fields, pointer input on an element, a change
// observer and the page's life-cycle events. Markup handed in is already
// escaped by the caller where it holds data.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridlark {

class Surface;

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

// One element found by a selector. It stays usable while the element is in
// the document; on an element that has gone, reads answer empty and changes
// do nothing.
//
// Selectors are compound CSS selectors: an optional tag name followed by
// classes (.name), attributes ([name] or [name="value"]) and :not() of one
// such part, e.g. canvas[data-om-paint]:not([data-done]).
class Element {
public:
    enum class Where { Before, End };  // right before the element; at the end of its children

    virtual ~Element() = default;
    virtual std::optional<std::string> attribute(std::string_view name) = 0;
    virtual void setAttribute(std::string_view name, std::string_view value) = 0;
    virtual void setStyleProperty(std::string_view property, std::string_view value) = 0;
    // All text inside the element, as the page shows it (not trimmed).
    virtual std::string text() = 0;
    // The first / every element inside this one matching the selector.
    virtual std::unique_ptr<Element> find(std::string_view selector) = 0;
    virtual std::vector<std::unique_ptr<Element>> findAll(std::string_view selector) = 0;
    virtual void insertHtml(Where where, std::string_view markup) = 0;
    // A canvas element's 2D surface with its backing store resized to
    // width × height device pixels; null when the element is no canvas.
    virtual std::shared_ptr<Surface> canvas(int width, int height) = 0;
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

    // Clicks inside the element with this id (an empty id: anywhere in the
    // document), delegated to the nearest element, from the clicked one
    // outward, carrying `attribute` ("data-act", "data-om").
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
    virtual void onVisible(std::function<void()> handler) = 0;   // document became visible again
    // The document is hidden now (another tab, a minimised window).
    virtual bool hidden() = 0;
    virtual void onPageHide(std::function<void()> handler) = 0;  // page is being unloaded
    virtual void onResize(std::function<void()> handler) = 0;

    // Every element of the document matching the selector, in document order.
    virtual std::vector<std::unique_ptr<Element>> query(std::string_view selector) = 0;
    // Runs `handler` after elements were added or removed anywhere below the
    // body (also text replaced); changes made by the handler itself are
    // reported again once it has returned.
    virtual void onChange(std::function<void()> handler) = 0;
    // Clicks whose target is the element with this id itself, not something inside it.
    virtual void onSelfClick(std::string_view id, std::function<void()> handler) = 0;
    // Key presses in entry fields (input, textarea) inside the element with
    // this id: they go no further than that element; `handler` gets the key
    // name ("Enter", "a").
    virtual void onFieldKey(std::string_view id, std::function<void(std::string_view key)> handler) = 0;
    // A key pressed anywhere in the page outside entry fields, without Ctrl, Alt or Meta: the
    // key's name ("Escape", "Enter", "a").
    virtual void onKey(std::function<void(std::string_view key)> handler) = 0;
    // The current text of the entry field (input, textarea) with this id;
    // none when there is no such field.
    virtual std::optional<std::string> fieldValue(std::string_view id) = 0;
    // Selects the whole text of the element with this id.
    virtual void selectText(std::string_view id) = 0;
    // A style property of the document's root element (custom properties included).
    virtual void setRootStyle(std::string_view property, std::string_view value) = 0;
    // Leaves the page for `url` (the web view navigates there).
    virtual void navigate(std::string_view url) = 0;
    // Opens `url` in a new tab or window with no handle back on this page (no opener, no
    // referrer); the page itself stays.
    virtual void openInNewTab(std::string_view url) = 0;

    // An integer with the digit grouping of the page's locale (12,345 in English).
    virtual std::string formatNumber(std::int64_t value) = 0;

    // ---- an element played from the keyboard (a document without one leaves these be) ----
    // Keys pressed while the element with this id has the focus, without Ctrl, Alt or Meta:
    // `handler` gets the key's name and whether Shift was held, and answers whether it used the
    // key. A used key does nothing more: no default action, no document-wide key handler.
    virtual void onElementKey(std::string_view /*id*/,
                              std::function<bool(std::string_view key, bool shift)> /*handler*/) {}
    // Focus coming to (true) or leaving (false) the element with this id; `visible`: the
    // browser would show where focus is (it came from the keyboard, not a click).
    virtual void onFocusChange(std::string_view /*id*/,
                               std::function<void(bool focused, bool visible)> /*handler*/) {}
    // Gives the element with this id the keyboard focus.
    virtual void focusElement(std::string_view /*id*/) {}
    // Sets an attribute of the element with this id (nothing when there is none).
    virtual void setAttributeOf(std::string_view /*id*/, std::string_view /*name*/,
                                std::string_view /*value*/) {}

    // ---- keyboard focus (a document without focus leaves these as they are) ----
    // Where focus is, when it is inside the element with this id: a selector that finds that
    // control again after its markup was rebuilt (its id, or its "data-act" / "data-om" with its
    // "data-arg"); empty when focus is elsewhere or on something it cannot name.
    virtual std::string focusedSpot(std::string_view /*id*/) { return {}; }
    // Focuses the first shown element inside the element with this id that matches `selector`
    // (headings and other elements that take no focus of their own are made focusable by script
    // only); an empty selector takes its first control (a shown button, link or entry field that
    // is not disabled), else its first heading. False when nothing fitted. Focus never leaves
    // the trap that applies: an element outside it is not focused (and true is answered).
    virtual bool focusInside(std::string_view /*id*/, std::string_view /*selector*/) {
        return false;
    }
    // Tab and Shift+Tab move only among the controls inside the element with this id, wrapping
    // at both ends. Traps stack, the newest applying; each remembers what had focus when it was
    // set (an element already trapped keeps its place and memory).
    virtual void trapFocus(std::string_view /*id*/) {}
    // Lifts that element's trap; when it was the one applying, focus goes back to what it
    // remembered, or to the element standing in its place when it was rebuilt meanwhile, else
    // into the trap below.
    virtual void releaseFocus(std::string_view /*id*/) {}
};

}  // namespace gridlark
