/*
 * Drives the page's DOM. Writes to an element by id look it up first and do nothing when it is
 * absent. Handlers go the other way: each is stored in the callback table, the id this gives is
 * passed to the glue, and later events arrive as JsArgs that are turned into typed values before
 * the handler runs. These handlers stay registered after a call and no id is kept here, so
 * whatever a handler captures must stay valid while the table can still call it. Selector queries
 * return WebElement objects that hold their nodes directly.
 */
#include "platform/web/web_document.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/web/js_value.hpp"
#include "platform/web/web_surface.hpp"

namespace gridlark {

using emscripten::val;

namespace {

// classList.add/remove/contains throw on an empty class name or one with
// white space: such names are passed over.
bool validClass(std::string_view cls) {
    // "cell on" fails for its space, so several classes have to be added one name at a time.
    return !cls.empty() && cls.find_first_of(" \t\n\f\r") == std::string_view::npos;
}

}  // namespace

WebDocument::WebDocument(JsCallbacks& callbacks)
    : callbacks_(callbacks), document_(val::global("document")), glue_(jsGlue()) {}

val WebDocument::element(std::string_view id) {
    return document_.call<val>("getElementById", std::string(id));
}

bool WebDocument::exists(std::string_view id) { return !isNullish(element(id)); }

void WebDocument::setHtml(std::string_view id, std::string_view markup) {
    val el = element(id);
    // Replaces all the children. A WebElement taken from the old content still works, but its node
    // is then outside the document.
    if (!isNullish(el)) el.set("innerHTML", std::string(markup));
}

void WebDocument::appendHtml(std::string_view id, std::string_view markup) {
    // "body" names the document's body, which carries no id (full-window layers go there).
    val el = id == "body" ? document_["body"] : element(id);
    // The new markup goes after the last child without parsing the existing children again, so
    // they keep their listeners and state, which setHtml would discard.
    if (!isNullish(el)) {
        el.call<void>("insertAdjacentHTML", std::string("beforeend"), std::string(markup));
    }
}

void WebDocument::setText(std::string_view id, std::string_view text) {
    val el = element(id);
    // textContent is not parsed as markup: "a < b" shows as written. It too replaces all the
    // children.
    if (!isNullish(el)) el.set("textContent", std::string(text));
}

void WebDocument::setClassName(std::string_view id, std::string_view classes) {
    val el = element(id);
    // Overwrites the whole list, so names separated by spaces are fine here, and classes set
    // earlier by addClass are lost unless repeated.
    if (!isNullish(el)) el.set("className", std::string(classes));
}

void WebDocument::addClass(std::string_view id, std::string_view cls) {
    val el = element(id);
    if (!isNullish(el) && validClass(cls)) el["classList"].call<void>("add", std::string(cls));
}

void WebDocument::removeClass(std::string_view id, std::string_view cls) {
    val el = element(id);
    if (!isNullish(el) && validClass(cls)) el["classList"].call<void>("remove", std::string(cls));
}

bool WebDocument::hasClass(std::string_view id, std::string_view cls) {
    val el = element(id);
    // The null test has to come first, since reading classList from null throws. An invalid name
    // simply answers false.
    return !isNullish(el) && validClass(cls) &&
           el["classList"].call<bool>("contains", std::string(cls));
}

void WebDocument::setStyleProperty(std::string_view id, std::string_view property,
                                   std::string_view value) {
    val el = element(id);
    if (!isNullish(el)) {
        // setProperty takes CSS spelling, such as "background-color", and custom properties such
        // as "--size"; an empty value removes the property.
        el["style"].call<void>("setProperty", std::string(property), std::string(value));
    }
}

void WebDocument::scrollToTop(std::string_view id) {
    val el = element(id);
    if (!isNullish(el)) el.set("scrollTop", 0);
}

void WebDocument::remove(std::string_view id) {
    val el = element(id);
    if (!isNullish(el)) el.call<void>("remove");
}

void WebDocument::onAction(std::string_view id, std::string_view attribute,
                           std::function<void(const ActionTarget&)> handler) {
    // An empty handler takes no slot in the table and adds no listener, whereas plain() registers
    // one and tests it when called.
    if (!handler) return;
    const int cb = callbacks_.add([handler = std::move(handler)](const JsArgs& args) {
        handler(actionTargetOf(args.value));
    });
    glue_.call<void>("onAction", std::string(id), std::string(attribute), cb);
}

void WebDocument::onPointer(std::string_view id, std::function<void(const PointerEvent&)> handler) {
    if (!handler) return;
    const int cb = callbacks_.add([handler = std::move(handler)](const JsArgs& args) {
        // The numbers are type code, pointer id, x and y. A set that pointerEventOf rejects is
        // dropped, so the handler sees finite positions only.
        if (auto event = pointerEventOf(args.n[0], args.n[1], args.n[2], args.n[3])) {
            handler(*event);
        }
    });
    glue_.call<void>("onPointer", std::string(id), cb);
}

void WebDocument::capturePointer(std::string_view id, int pointerId) {
    glue_.call<void>("capturePointer", std::string(id), pointerId);
}

int WebDocument::plain(std::function<void()> handler) {
    return callbacks_.add([handler = std::move(handler)](const JsArgs&) {
        // Tested at call time, so that callers of plain() get an id to pass on even for an empty
        // handler.
        if (handler) handler();
    });
}

void WebDocument::onGesture(std::function<void()> handler) {
    glue_.call<void>("onGesture", plain(std::move(handler)));
}

void WebDocument::onHidden(std::function<void()> handler) {
    glue_.call<void>("onHidden", plain(std::move(handler)));
}

void WebDocument::onVisible(std::function<void()> handler) {
    glue_.call<void>("onVisible", plain(std::move(handler)));
}

bool WebDocument::hidden() {
    return jsText(document_["visibilityState"]) == "hidden";
}

void WebDocument::onPageHide(std::function<void()> handler) {
    glue_.call<void>("onWindow", std::string("pagehide"), plain(std::move(handler)));
}

void WebDocument::onResize(std::function<void()> handler) {
    glue_.call<void>("onWindow", std::string("resize"), plain(std::move(handler)));
}

std::vector<std::unique_ptr<Element>> WebDocument::query(std::string_view selector) {
    // The document is the root of this search; WebElement::findAll passes its own element to the
    // same glue function.
    return webElementsOf(glue_.call<val>("queryAll", document_, std::string(selector)));
}

void WebDocument::onChange(std::function<void()> handler) {
    glue_.call<void>("onChange", plain(std::move(handler)));
}

void WebDocument::onSelfClick(std::string_view id, std::function<void()> handler) {
    glue_.call<void>("onSelfClick", std::string(id), plain(std::move(handler)));
}

void WebDocument::onKey(std::function<void(std::string_view key)> handler) {
    if (!handler) return;
    const int cb = callbacks_.add([handler = std::move(handler)](const JsArgs& args) {
        // The key is a view of a temporary string that ends with this statement, so a handler that
        // keeps it must copy it.
        handler(jsText(args.value));
    });
    glue_.call<void>("onKey", cb);
}

void WebDocument::onFieldKey(std::string_view id,
                             std::function<void(std::string_view key)> handler) {
    if (!handler) return;
    const int cb = callbacks_.add([handler = std::move(handler)](const JsArgs& args) {
        handler(jsText(args.value));
    });
    glue_.call<void>("onFieldKey", std::string(id), cb);
}

void WebDocument::onElementKey(std::string_view id,
                               std::function<bool(std::string_view key, bool shift)> handler) {
    if (!handler) return;
    // The glue reads the record's `used` once the handler has returned.
    const int cb = callbacks_.add([handler = std::move(handler)](const JsArgs& args) {
        val record = args.value;
        if (isNullish(record)) return;
        // A val is a handle, so setting the field here changes the same object the glue holds.
        // When the handler returns false the record is left as it came.
        if (handler(jsText(record["key"]), record["shift"].isTrue())) record.set("used", true);
    });
    glue_.call<void>("onElementKey", std::string(id), cb);
}

void WebDocument::onFocusChange(std::string_view id,
                                std::function<void(bool focused, bool visible)> handler) {
    if (!handler) return;
    const int cb = callbacks_.add([handler = std::move(handler)](const JsArgs& args) {
        // Flags travel as numbers: 1 and 0 become focused but not visible.
        handler(args.n[0] != 0, args.n[1] != 0);
    });
    glue_.call<void>("onFocusChange", std::string(id), cb);
}

void WebDocument::focusElement(std::string_view id) {
    glue_.call<void>("focusElement", std::string(id));
}

void WebDocument::setAttributeOf(std::string_view id, std::string_view name,
                                 std::string_view value) {
    val el = element(id);
    if (!isNullish(el)) el.call<void>("setAttribute", std::string(name), std::string(value));
}

std::optional<std::string> WebDocument::fieldValue(std::string_view id) {
    val el = element(id);
    if (isNullish(el)) return std::nullopt;
    const std::string tag = jsText(el["tagName"]);
    // tagName is in capitals for HTML elements in an HTML document. An empty field gives an empty
    // string, while nullopt means no such id or another kind of element, a select included.
    if (tag != "INPUT" && tag != "TEXTAREA") return std::nullopt;
    return jsText(el["value"]);
}

void WebDocument::selectText(std::string_view id) {
    glue_.call<void>("selectText", std::string(id));
}

std::string WebDocument::focusedSpot(std::string_view id) {
    return jsText(glue_.call<val>("focusedSpot", std::string(id)));
}

bool WebDocument::focusInside(std::string_view id, std::string_view selector) {
    // isTrue accepts just the boolean true, so null, undefined or a truthy number reads as false.
    return glue_.call<val>("focusInside", std::string(id), std::string(selector)).isTrue();
}

void WebDocument::trapFocus(std::string_view id) {
    glue_.call<void>("trapFocus", std::string(id));
}

void WebDocument::releaseFocus(std::string_view id) {
    glue_.call<void>("releaseFocus", std::string(id));
}

void WebDocument::setRootStyle(std::string_view property, std::string_view value) {
    // This is the html element, so custom properties set here are inherited by the whole page.
    document_["documentElement"]["style"].call<void>("setProperty", std::string(property),
                                                     std::string(value));
}

void WebDocument::navigate(std::string_view url) {
    // Assigning href only starts the navigation; the code after this call still runs.
    val::global("window")["location"].set("href", std::string(url));
}

void WebDocument::openInNewTab(std::string_view url) {
    // With noopener, window.open returns null even when the tab opens, so the result cannot show
    // success and is dropped.
    val::global("window").call<val>("open", std::string(url), std::string("_blank"),
                                    std::string("noopener,noreferrer"));
}

std::string WebDocument::formatNumber(std::int64_t value) {
    // Grouping follows the browser's locale: 1234567 reads 1,234,567 in US English. A JavaScript
    // Number is a double, exact for integers up to 2^53, so 9007199254740993 would show as ...992.
    return val(static_cast<double>(value)).call<std::string>("toLocaleString");
}

// ---- elements ----

WebElement::WebElement(val element) : element_(std::move(element)) {}

std::optional<std::string> WebElement::attribute(std::string_view name) {
    const val value = element_.call<val>("getAttribute", std::string(name));
    // getAttribute gives null for an absent attribute but an empty string for one without a value,
    // so the two cases stay distinct.
    if (isNullish(value)) return std::nullopt;
    return jsText(value);
}

void WebElement::setAttribute(std::string_view name, std::string_view value) {
    element_.call<void>("setAttribute", std::string(name), std::string(value));
}

void WebElement::setStyleProperty(std::string_view property, std::string_view value) {
    element_["style"].call<void>("setProperty", std::string(property), std::string(value));
}

std::string WebElement::text() { return jsText(element_["textContent"]); }

std::unique_ptr<Element> WebElement::find(std::string_view selector) {
    // All matches are wrapped before the first is kept, so a narrow selector costs less.
    std::vector<std::unique_ptr<Element>> all = findAll(selector);
    if (all.empty()) return nullptr;
    return std::move(all.front());
}

std::vector<std::unique_ptr<Element>> WebElement::findAll(std::string_view selector) {
    return webElementsOf(jsGlue().call<val>("queryAll", element_, std::string(selector)));
}

void WebElement::insertHtml(Where where, std::string_view markup) {
    // Before makes the markup a sibling ahead of this element, which needs a parent or the DOM
    // throws; any other value puts it inside, as the last child.
    const char* position = where == Where::Before ? "beforebegin" : "beforeend";
    element_.call<void>("insertAdjacentHTML", std::string(position), std::string(markup));
}

std::shared_ptr<Surface> WebElement::canvas(int width, int height) {
    // Calling a method the element lacks would throw, so elements other than a canvas leave here
    // with null.
    if (element_["getContext"].typeOf().as<std::string>() != "function") return nullptr;
    // A canvas hands out the same 2d context each time, so two calls on one element give two
    // surfaces drawing on the same pixels.
    val context = element_.call<val>("getContext", std::string("2d"));
    auto surface = std::make_shared<WebSurface>(element_, context);
    surface->resize(width, height);
    return surface;
}

std::vector<std::unique_ptr<Element>> webElementsOf(const val& list) {
    std::vector<std::unique_ptr<Element>> out;
    if (isNullish(list)) return out;
    const int n = jsInt(list["length"]).value_or(0);
    // The max is for the cast: -1 as size_t would ask for a huge reserve. The loop already does
    // nothing for a negative count.
    out.reserve(static_cast<std::size_t>(std::max(0, n)));
    for (int i = 0; i < n; ++i) out.push_back(std::make_unique<WebElement>(list[i]));
    return out;
}

ActionTarget actionTargetOf(const val& record) {
    ActionTarget target;
    // Gives the default target, and onAction still runs the handler with it, unlike onPointer,
    // which drops bad events.
    if (isNullish(record)) return target;
    target.act = jsText(record["act"]);
    target.arg = jsText(record["arg"]);
    target.disabled = record["disabled"].isTrue();
    return target;
}

std::optional<PointerEvent> pointerEventOf(double type, double pointerId, double x, double y) {
    // The glue's type code is the index, so the order is fixed: code 2 is Up.
    static constexpr PointerEvent::Type kTypes[] = {
        PointerEvent::Type::Down, PointerEvent::Type::Move, PointerEvent::Type::Up,
        PointerEvent::Type::Cancel};
    // Written as a negated range so that NaN fails too, as comparisons with NaN are false. A type
    // of 2.7 passes and is cut to 2 below.
    if (!(type >= 0 && type < 4) || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    PointerEvent event;
    event.type = kTypes[static_cast<int>(type)];
    // Converting a double outside the range of int is undefined, so an id of 3e9 or NaN becomes 0
    // and the event is still delivered.
    const bool idFits = pointerId >= std::numeric_limits<int>::min() &&
                        pointerId <= std::numeric_limits<int>::max();
    event.pointerId = idFits ? static_cast<int>(pointerId) : 0;
    event.x = x;
    event.y = y;
    return event;
}

}  // namespace gridlark
