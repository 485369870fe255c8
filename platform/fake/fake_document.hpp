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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/document.hpp"
#include "platform/fake/fake_canvas.hpp"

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
    void onVisible(std::function<void()> handler) override;
    bool hidden() override { return hidden_; }
    void onPageHide(std::function<void()> handler) override;
    void onResize(std::function<void()> handler) override;
    std::vector<std::unique_ptr<Element>> query(std::string_view selector) override;
    void onChange(std::function<void()> handler) override;
    void onSelfClick(std::string_view id, std::function<void()> handler) override;
    void onKey(std::function<void(std::string_view key)> handler) override;
    void onFieldKey(std::string_view id,
                    std::function<void(std::string_view key)> handler) override;
    std::optional<std::string> fieldValue(std::string_view id) override;
    void selectText(std::string_view id) override;
    void setRootStyle(std::string_view property, std::string_view value) override;
    void navigate(std::string_view url) override;
    void openInNewTab(std::string_view url) override;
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
    // The document becomes hidden / visible again: hidden() follows, and the
    // listeners of that change run.
    void hide();
    void show();
    void pageHide();
    void resize();

    // Every element of every fixed element's markup matching the selector
    // (the subset Element documents), read back.
    std::vector<FoundElement> queryFound(std::string_view selector) const;
    // Clicks on the element with this id itself.
    void clickSelf(std::string_view id);
    // A key pressed in an entry field inside the element; false without a listener.
    bool fieldKey(std::string_view id, std::string_view key);
    // A key pressed outside entry fields (every onKey handler gets it).
    void key(std::string_view name);
    // Finds the first element anywhere with attribute = value and this
    // data-arg, and delivers it to the document-wide listener of that
    // attribute (onAction with an empty id). False when there is none.
    bool click(std::string_view attribute, std::string_view value, std::string_view arg = {});
    std::string rootStyle(std::string_view property) const;

    std::vector<DocumentCall> calls;
    std::vector<std::pair<std::string, int>> captures;  // capturePointer calls
    std::vector<std::string> navigations;               // navigate calls
    std::vector<std::string> newTabs;                   // openInNewTab calls
    std::vector<std::string> selections;                // selectText calls
    // What the player typed into entry fields, by id (a field in the markup
    // without an entry here holds its value attribute, or nothing).
    std::map<std::string, std::string, std::less<>> typed;
    // Every canvas surface handed out, with the canvas's attributes at that moment.
    struct PaintedCanvas {
        std::map<std::string, std::string> attrs;
        std::shared_ptr<FakeSurface> surface;
    };
    std::vector<PaintedCanvas> surfaces;

private:
    friend class FakeElement;
    // An element found by a selector: where its '<' is in its owner's markup,
    // kept up to date by every edit; dead once the element was replaced.
    struct Handle {
        std::string owner;
        std::size_t start = 0;
        bool live = true;
    };
    const Handle* handle(int id) const;
    // Replaces [from, to) of the owner's markup and moves the handles after it;
    // handles inside it die, except (keepAt) one at `from` whose tag is rewritten.
    void edit(const std::string& owner, std::size_t from, std::size_t to, std::string_view text,
              bool keepAt = false);
    void replaceAll(const std::string& owner, std::string html);
    std::vector<std::unique_ptr<Element>> matchIn(const std::string& owner, std::size_t from,
                                                  std::size_t to, std::string_view selector);
    // Elements were added or removed: runs the change handlers.
    void changed();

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
    std::vector<std::function<void()>> visibleHandlers_;
    bool hidden_ = false;
    std::vector<std::function<void()>> pageHideHandlers_;
    std::vector<std::function<void()>> resizeHandlers_;
    std::vector<std::function<void()>> changeHandlers_;
    bool notifying_ = false;
    bool pendingChange_ = false;
    std::vector<Handle> handles_;
    std::map<std::string, std::string, std::less<>> rootStyle_;
    std::map<std::string, std::vector<std::function<void()>>, std::less<>> selfClickHandlers_;
    std::map<std::string, std::vector<std::function<void(std::string_view)>>, std::less<>>
        fieldKeyHandlers_;
    std::vector<std::function<void(std::string_view)>> keyHandlers_;
};

}  // namespace gridlark
