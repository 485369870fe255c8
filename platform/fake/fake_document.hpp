#pragma once
// An in-memory Document for tests. It starts with the start document's fixed
// elements and "body" (the document's body, where full-window layers are
// appended), keeps each one's markup, text and class list, records every
// call, and lets a test tap actions, fire pointer and page events and read
// back the markup it was given.
//
// Elements that live inside given markup (buttons of a screen, appended
// toasts) are found by their id="..." attribute; text, class and removal
// calls on them rewrite that markup, so a test sees what the page would show.
// The markup reading is a plain scan of tags and attributes, enough for the
// program's own well-formed markup; it does not decode character entities.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/document.hpp"

namespace gridlark {

// One element read from markup.
struct FoundElement {
    std::string tag;      // element name, lower case as written
    std::string id;       // "id", empty when absent
    std::string classes;  // "class" as written
    std::string act;      // "data-act"
    std::string arg;      // "data-arg"
    std::string label;    // "aria-label"
    bool disabled = false;
    std::string inner;  // markup between its opening and closing tag
    std::string text;   // inner markup with every tag read as a space, spaces collapsed
    std::map<std::string, std::string> attrs;  // every attribute; bare ones map to ""

    // Every class of `cls` (space-separated) is in the class list.
    bool hasClass(std::string_view cls) const;
    std::optional<std::string> attr(std::string_view name) const;
};

struct DocumentCall {
    std::string op;  // "setHtml", "addClass", ...
    std::string id;
    std::string value;  // markup, text, class, "property=value", attribute, ...
};

class FakeDocument : public Document {
public:
    FakeDocument();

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
    // en-US grouping: 12,345 and -1,234,567.
    std::string formatNumber(std::int64_t value) override;

    // ---- reading back ----
    // Markup of an element: a fixed one's whole content, or the inner markup
    // of one inside given markup. Empty when there is no such element.
    std::string html(std::string_view id) const;
    // The last text set on a fixed element, or the text read from its markup.
    std::string text(std::string_view id) const;
    // The class list, single spaces between classes.
    std::string classes(std::string_view id) const;
    // Ids of the elements directly inside the element's markup, in order
    // (children without an id are left out).
    std::vector<std::string> children(std::string_view id) const;
    // Every element inside the element's markup, in document order, nested ones included.
    std::vector<FoundElement> elements(std::string_view id) const;
    // The elements carrying `attribute`, in document order.
    std::vector<FoundElement> actions(std::string_view id,
                                      std::string_view attribute = "data-act") const;
    // The first element with this "data-act" and "data-arg" (empty: no argument).
    std::optional<FoundElement> findAction(std::string_view id, std::string_view act,
                                           std::string_view arg = {}) const;
    // The first / every element holding all classes of `cls`.
    std::optional<FoundElement> findClass(std::string_view id, std::string_view cls) const;
    std::vector<FoundElement> findAllClass(std::string_view id, std::string_view cls) const;
    int scrolls(std::string_view id) const;
    std::string style(std::string_view id, std::string_view property) const;
    // Calls of one operation on one id, in order.
    std::vector<DocumentCall> callsOf(std::string_view op, std::string_view id) const;

    // ---- driving ----
    // Calls the "data-act" handler registered on the container as if an element
    // with this action and argument was clicked. False when none is registered.
    bool tap(std::string_view containerId, std::string_view act, std::string_view arg = {},
             bool disabled = false);
    bool tapWith(std::string_view containerId, std::string_view attribute,
                 const ActionTarget& target);
    // Finds the element in the container's markup and taps it, disabled or not
    // as it is. False when there is no such element (nothing is called then).
    bool press(std::string_view containerId, std::string_view act, std::string_view arg = {});
    // Delivers a pointer event to the element's handlers; false when it has none.
    bool pointer(std::string_view id, const PointerEvent& event);
    void gesture();
    void hide();
    void pageHide();
    void resize();

    std::vector<DocumentCall> calls;
    std::vector<std::pair<std::string, int>> captures;  // capturePointer calls

private:
    struct Record {
        std::string html;
        std::optional<std::string> text;  // set by setText; otherwise read from the markup
        std::string classes;
        int scrolls = 0;
        std::map<std::string, std::string, std::less<>> style;
    };
    // Where an element inside some fixed element's markup sits.
    struct Place {
        std::string owner;         // id of the fixed element whose markup holds it
        std::size_t start = 0;     // its '<'
        std::size_t tagEnd = 0;    // just past its opening tag
        std::size_t innerEnd = 0;  // its closing tag's '<'
        std::size_t outerEnd = 0;  // just past its closing tag
    };

    Record* record(std::string_view id);
    const Record* record(std::string_view id) const;
    std::optional<Place> locate(std::string_view id) const;
    std::string& ownerHtml(const Place& place) { return records_[place.owner].html; }
    const std::string& ownerHtml(const Place& place) const { return records_.at(place.owner).html; }
    void log(std::string_view op, std::string_view id, std::string_view value = {});
    void setClasses(std::string_view id, std::string classes);
    void fire(const std::vector<std::function<void()>>& handlers);

    std::map<std::string, Record, std::less<>> records_;
    std::map<std::pair<std::string, std::string>, std::function<void(const ActionTarget&)>>
        actionHandlers_;
    std::map<std::string, std::vector<std::function<void(const PointerEvent&)>>, std::less<>>
        pointerHandlers_;
    std::vector<std::function<void()>> gestureHandlers_;
    std::vector<std::function<void()>> hiddenHandlers_;
    std::vector<std::function<void()>> pageHideHandlers_;
    std::vector<std::function<void()>> resizeHandlers_;
};

}  // namespace gridlark
