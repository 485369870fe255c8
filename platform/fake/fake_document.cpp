/*
 * Models a page as markup strings, one record per fixed element, and answers questions by scanning
 * those strings instead of building a tree. An id is looked up among the records first and then,
 * through locate, among the tags inside their markup. Markup changes go through edit or
 * replaceAll, which move or retire the handles that FakeElement objects hold. Changes of content
 * end in changed(), which runs the change handlers; changes of classes, attributes and styles do
 * not. Tests play the user through methods such as press, pointer and key, which call the handlers
 * registered earlier.
 */
#include "platform/fake/fake_document.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/fake/fake_canvas.hpp"

namespace gridlark {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f'; }

// The colon counts as part of a tag name in markup. Selectors need it as the start of ":not(", so
// readPart shuts it out itself.
bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == ':';
}

// The cast matters for bytes above 127: where char is signed they are negative, and tolower is
// undefined for them.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// A letter must follow the '<', so closing tags, comments and a loose "a < b" are not taken for
// opening tags.
bool opensTag(std::string_view html, std::size_t pos) {
    return pos + 1 < html.size() && html[pos] == '<' &&
           std::isalpha(static_cast<unsigned char>(html[pos + 1])) != 0;
}

// These elements have no closing tag. Without this test, closing() would let an <input> run on to
// the end of the markup. The name must already be in lower case, as readName leaves it.
bool isVoid(std::string_view name) {
    static constexpr std::array<std::string_view, 13> kVoid{
        "area",  "base", "br",   "col",    "embed", "hr", "img",
        "input", "link", "meta", "source", "track", "wbr"};
    return std::find(kVoid.begin(), kVoid.end(), name) != kVoid.end();
}

// An opening tag as written: where it is, its name and its attributes.
struct Tag {
    std::size_t start = 0;  // its '<'
    std::size_t end = 0;    // just past its '>'
    std::string name;
    std::vector<std::pair<std::string, std::optional<std::string>>> attrs;

    // A bare attribute gives an empty string and a missing one gives nullopt, so callers can tell
    // the two apart. When a name occurs twice, the first one wins.
    std::optional<std::string> attr(std::string_view key) const {
        for (const auto& [k, v] : attrs)
            if (k == key) return v.value_or("");
        return std::nullopt;
    }
};

// Moves `i` past the name. Lowering the case here lets <DIV> pair with </div>.
std::string readName(std::string_view html, std::size_t& i) {
    std::string name;
    while (i < html.size() && isNameChar(html[i])) name += lower(html[i++]);
    return name;
}

// Reads one attribute at `i` into the tag; false when the markup ends inside it.
bool readAttribute(std::string_view html, std::size_t& i, Tag& tag) {
    // The caller has skipped spaces and slashes and stops at '>', so at least one character is
    // consumed here, which keeps the loop in readTag moving.
    std::string name;
    while (i < html.size() && !isSpace(html[i]) && html[i] != '=' && html[i] != '>' &&
           html[i] != '/')
        name += lower(html[i++]);
    // Storing no value, rather than an empty one, lets writeTag put a bare attribute such as
    // `disabled` back as it was.
    if (i >= html.size() || html[i] != '=') {
        tag.attrs.emplace_back(name, std::nullopt);
        return true;
    }
    ++i;
    std::string value;
    if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        // The search is for the same quote that opened the value, so a '>' or the other kind of
        // quote inside it does not end it. The value is kept as written, with entities undecoded.
        const std::size_t close = html.find(html[i], i + 1);
        if (close == npos) return false;
        value = std::string(html.substr(i + 1, close - i - 1));
        i = close + 1;
    } else {
        while (i < html.size() && !isSpace(html[i]) && html[i] != '>') value += html[i++];
    }
    tag.attrs.emplace_back(name, value);
    return true;
}

// Gives nullopt when no tag opens at `pos` or the markup ends before its '>'. For `<a href="x">`
// at 0, the name is "a" and end is 12.
std::optional<Tag> readTag(std::string_view html, std::size_t pos) {
    if (!opensTag(html, pos)) return std::nullopt;
    Tag tag;
    tag.start = pos;
    std::size_t i = pos + 1;
    tag.name = readName(html, i);
    while (i < html.size()) {
        if (isSpace(html[i]) || html[i] == '/') {
            ++i;
        } else if (html[i] == '>') {
            tag.end = i + 1;
            return tag;
        } else if (!readAttribute(html, i, tag)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The start of the closing tag that matches `tag` and the position just past
// it; both are tag.end for a void element, and the end of the markup when the
// element is never closed.
std::pair<std::size_t, std::size_t> closing(std::string_view html, const Tag& tag) {
    if (isVoid(tag.name)) return {tag.end, tag.end};
    // Depth counts tags of the same name and ignores the rest. In <div><div></div></div> it goes
    // 1, 2, 1, 0, so the outer element pairs with the second closing tag and the result is {16,
    // 22}.
    int depth = 1;
    std::size_t i = tag.end;
    while ((i = html.find('<', i)) != npos) {
        if (html.substr(i, 2) == "</") {
            std::size_t j = i + 2;
            const std::string name = readName(html, j);
            const std::size_t gt = html.find('>', j);
            // An unfinished closing tag is treated like a missing one: the element runs to the end
            // of the markup.
            if (gt == npos) break;
            if (name == tag.name && --depth == 0) return {i, gt + 1};
            i = gt + 1;
        } else if (std::optional<Tag> inner = readTag(html, i)) {
            if (inner->name == tag.name) ++depth;
            // Jumps over the whole tag, so a '<' inside one of its attribute values is not read as
            // markup.
            i = inner->end;
        } else {
            ++i;
        }
    }
    return {html.size(), html.size()};
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

std::string joinWords(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& w : list) out += (out.empty() ? "" : " ") + w;
    return out;
}

// The markup's text: every tag read as a space, runs of spaces as one, trimmed.
std::string textOf(std::string_view markup) {
    std::string flat;
    for (std::size_t i = 0; i < markup.size(); ++i) {
        // A '<' followed by anything else is ordinary text, so "a < b" keeps its sign.
        const bool tagStart = markup[i] == '<' && i + 1 < markup.size() &&
                              (std::isalpha(static_cast<unsigned char>(markup[i + 1])) != 0 ||
                               markup[i + 1] == '/' || markup[i + 1] == '!');
        if (!tagStart) {
            flat += markup[i];
            continue;
        }
        const std::size_t gt = markup.find('>', i);
        // An unfinished tag hides everything after it.
        if (gt == npos) break;
        // A line-break opportunity holds no text; every other tag reads as a space.
        if (markup.substr(i, gt + 1 - i) != "<wbr>") flat += ' ';
        i = gt;
    }
    // <b>1</b><i>2</i> flattens to " 1  2 " and comes out as "1 2". Entities are not decoded,
    // which is why setText stores the plain text of a fixed element separately.
    return joinWords(words(flat));
}

// Quotes are escaped as well because setAttribute uses the result inside a double-quoted value,
// and writeTag adds no escaping of its own.
std::string escapeText(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// Spacing, slashes and the original quote style are not kept, so the new tag may differ in length
// from the old one. Callers therefore put it in place through edit, which moves the handles behind
// it.
std::string writeTag(const Tag& tag) {
    std::string out = "<" + tag.name;
    for (const auto& [k, v] : tag.attrs) {
        out += " " + k;
        if (v) out += "=\"" + *v + "\"";
    }
    return out + ">";
}

// Builds a snapshot: its strings are copies, so later edits of the page do not show in it. `tag`
// must have been read from this same `html`, since its offsets are used to cut out the content.
FoundElement found(std::string_view html, const Tag& tag) {
    FoundElement e;
    e.tag = tag.name;
    for (const auto& [k, v] : tag.attrs) e.attrs.emplace(k, v.value_or(""));
    e.id = tag.attr("id").value_or("");
    e.classes = tag.attr("class").value_or("");
    e.act = tag.attr("data-act").value_or("");
    e.arg = tag.attr("data-arg").value_or("");
    e.label = tag.attr("aria-label").value_or("");
    // Presence is what counts, so `disabled` and `disabled=""` both mean true.
    e.disabled = tag.attr("disabled").has_value();
    const auto [innerEnd, outerEnd] = closing(html, tag);
    e.inner = std::string(html.substr(tag.end, innerEnd - tag.end));
    e.text = textOf(e.inner);
    return e;
}

// Every opening tag of the markup in order; with `topOnly`, only those not
// nested in another.
std::vector<Tag> scanTags(std::string_view html, bool topOnly) {
    std::vector<Tag> tags;
    std::size_t i = 0;
    while ((i = html.find('<', i)) != npos) {
        std::optional<Tag> tag = readTag(html, i);
        if (!tag) {
            ++i;
            continue;
        }
        // Jumping past the closing tag is what hides nested elements. <p><b></b></p><i></i> gives
        // p and i with `topOnly`, and p, b and i without it. This must come before the move below,
        // which empties the tag.
        i = topOnly ? closing(html, *tag).second : tag->end;
        tags.push_back(std::move(*tag));
    }
    return tags;
}

}  // namespace

// Each word of `cls` must be present, in any order. An empty `cls` asks for nothing and so
// matches, unlike FakeDocument::hasClass, which takes a single name and answers false for an empty
// one.
bool FoundElement::hasClass(std::string_view cls) const {
    const std::vector<std::string> have = words(classes);
    for (const std::string& w : words(cls))
        if (std::find(have.begin(), have.end(), w) == have.end()) return false;
    return true;
}

std::optional<std::string> FoundElement::attr(std::string_view name) const {
    auto it = attrs.find(std::string(name));
    if (it == attrs.end()) return std::nullopt;
    return it->second;
}

FakeDocument::FakeDocument() {
    // Looking an id up with [] is enough to create its empty record, which makes it a fixed
    // element that record() can find.
    for (const char* id : {"body", "splash", "game", "hud", "toasts", "ui", "mode-name", "score",
                           "best", "gem-box", "gems"})
        records_[id];
    records_["hud"].classes = "hidden";
    records_["ui"].classes = "hidden";
    records_["gem-box"].classes = "gem-box";
    // The pause button sits in the HUD's markup so that a test can press it.
    records_["hud"].html = R"(<button class="hud-btn round" data-act="pause" aria-label="Pause">)"
                           R"(<i class="burger"></i></button>)";
    // Set directly rather than through setText, so building the page leaves no entries in `calls`
    // and runs no change handlers.
    for (auto [id, text] : {std::pair{"mode-name", "Classic"}, {"score", "0"}, {"gems", "0/0"}}) {
        records_[id].text = text;
        records_[id].html = text;
    }
}

// ---- element lookup ----

FakeDocument::Record* FakeDocument::record(std::string_view id) {
    auto it = records_.find(id);
    return it == records_.end() ? nullptr : &it->second;
}

const FakeDocument::Record* FakeDocument::record(std::string_view id) const {
    auto it = records_.find(id);
    return it == records_.end() ? nullptr : &it->second;
}

// Searches the markup of the records one after another; the first tag with this id wins. The Place
// holds offsets into its owner's markup, so it is good only until that markup is next edited.
std::optional<FakeDocument::Place> FakeDocument::locate(std::string_view id) const {
    if (id.empty()) return std::nullopt;
    for (const auto& [owner, rec] : records_) {
        for (const Tag& tag : scanTags(rec.html, false)) {
            // Comparing optionals keeps a tag without an id from matching, since nullopt differs
            // from any string.
            if (tag.attr("id") != std::optional<std::string>(id)) continue;
            const auto [innerEnd, outerEnd] = closing(rec.html, tag);
            return Place{owner, tag.start, tag.end, innerEnd, outerEnd};
        }
    }
    return std::nullopt;
}

void FakeDocument::log(std::string_view op, std::string_view id, std::string_view value) {
    calls.push_back({std::string(op), std::string(id), std::string(value)});
}

// ---- Document ----

bool FakeDocument::exists(std::string_view id) {
    return record(id) != nullptr || locate(id).has_value();
}

void FakeDocument::setHtml(std::string_view id, std::string_view markup) {
    // Logged before the lookup, so a call for an id that is not on the page is still on record.
    log("setHtml", id, markup);
    if (Record* r = record(id)) {
        replaceAll(std::string(id), std::string(markup));
        // A stored text would take precedence in text() and hide the new markup.
        r->text.reset();
    } else if (std::optional<Place> p = locate(id)) {
        // Replaces just what lies between the two tags. The element's own tag stays, and so does a
        // handle to it, while handles to its old content die.
        edit(p->owner, p->tagEnd, p->innerEnd, markup);
    }
    changed();
}

void FakeDocument::appendHtml(std::string_view id, std::string_view markup) {
    log("appendHtml", id, markup);
    if (Record* r = record(id)) {
        // An empty range at the end makes this a pure insertion, so handles to the existing
        // content stay alive.
        edit(std::string(id), r->html.size(), r->html.size(), markup);
        r->text.reset();
    } else if (std::optional<Place> p = locate(id)) {
        edit(p->owner, p->innerEnd, p->innerEnd, markup);
    }
    changed();
}

void FakeDocument::setText(std::string_view id, std::string_view text) {
    log("setText", id, text);
    if (Record* r = record(id)) {
        // Kept unescaped next to the escaped markup: after "a<b", text() returns "a<b" and html()
        // returns "a&lt;b".
        r->text = std::string(text);
        replaceAll(std::string(id), escapeText(text));
    } else if (std::optional<Place> p = locate(id)) {
        edit(p->owner, p->tagEnd, p->innerEnd, escapeText(text));
    }
    changed();
}

// Shared by the class methods, which do the logging. A fixed element keeps its classes in its
// record; any other element has its opening tag rewritten in the markup of its owner, and an
// unknown id is ignored.
void FakeDocument::setClasses(std::string_view id, std::string classes) {
    if (Record* r = record(id)) {
        r->classes = std::move(classes);
        return;
    }
    std::optional<Place> p = locate(id);
    if (!p) return;
    // locate has just found a tag at this offset, so the optional holds a value.
    std::optional<Tag> tag = readTag(ownerHtml(*p), p->start);
    auto it = std::find_if(tag->attrs.begin(), tag->attrs.end(),
                           [](const auto& a) { return a.first == "class"; });
    if (it != tag->attrs.end())
        it->second = classes;
    else
        tag->attrs.emplace_back("class", classes);
    // The tag is replaced by a newer form of itself, so a handle that starts here must survive;
    // handles further on move by the change in length.
    edit(p->owner, p->start, p->tagEnd, writeTag(*tag), /*keepAt=*/true);
}

void FakeDocument::setClassName(std::string_view id, std::string_view classes) {
    log("setClassName", id, classes);
    // Splitting and joining reduces runs of spaces to one; repeated names are kept.
    setClasses(id, joinWords(words(classes)));
}

void FakeDocument::addClass(std::string_view id, std::string_view cls) {
    log("addClass", id, cls);
    // Existing names keep their order and new ones go to the end: "a b" plus "b c" gives "a b c".
    std::vector<std::string> list = words(classes(id));
    for (std::string& w : words(cls))
        if (std::find(list.begin(), list.end(), w) == list.end()) list.push_back(std::move(w));
    setClasses(id, joinWords(list));
}

void FakeDocument::removeClass(std::string_view id, std::string_view cls) {
    log("removeClass", id, cls);
    std::vector<std::string> list = words(classes(id));
    for (const std::string& w : words(cls)) std::erase(list, w);
    setClasses(id, joinWords(list));
}

bool FakeDocument::hasClass(std::string_view id, std::string_view cls) {
    const std::vector<std::string> list = words(classes(id));
    // Compares whole names, so "btn" is not found in "hud-btn", and a `cls` that contains a space
    // matches nothing.
    return !cls.empty() && std::find(list.begin(), list.end(), cls) != list.end();
}

void FakeDocument::setStyleProperty(std::string_view id, std::string_view property,
                                    std::string_view value) {
    // Fixed elements also keep the value for style() to return; for any other id this log entry is
    // the sole trace.
    log("setStyleProperty", id, std::string(property) + "=" + std::string(value));
    if (Record* r = record(id)) r->style[std::string(property)] = std::string(value);
}

void FakeDocument::scrollToTop(std::string_view id) {
    log("scrollToTop", id);
    if (Record* r = record(id)) ++r->scrolls;
}

void FakeDocument::remove(std::string_view id) {
    log("remove", id);
    if (auto it = records_.find(id); it != records_.end()) {
        // Retires the handles into this markup before its record goes, so they stay dead even if a
        // record of that name is created later.
        replaceAll(std::string(id), {});
        records_.erase(records_.find(id));
    } else if (std::optional<Place> p = locate(id)) {
        // outerEnd lies past the closing tag, so the whole element goes; for a void element it
        // equals the end of its own tag.
        edit(p->owner, p->start, p->outerEnd, {});
    }
    changed();
}

void FakeDocument::onAction(std::string_view id, std::string_view attribute,
                            std::function<void(const ActionTarget&)> handler) {
    log("onAction", id, attribute);
    // One handler is kept per pair of id and attribute, so registering again replaces the old one.
    // Pointer, key and page handlers add up instead.
    actionHandlers_[{std::string(id), std::string(attribute)}] = std::move(handler);
}

void FakeDocument::onPointer(std::string_view id,
                             std::function<void(const PointerEvent&)> handler) {
    log("onPointer", id);
    pointerHandlers_[std::string(id)].push_back(std::move(handler));
}

void FakeDocument::capturePointer(std::string_view id, int pointerId) {
    log("capturePointer", id, std::to_string(pointerId));
    captures.emplace_back(std::string(id), pointerId);
}

void FakeDocument::onGesture(std::function<void()> handler) {
    log("onGesture", "");
    gestureHandlers_.push_back(std::move(handler));
}
void FakeDocument::onHidden(std::function<void()> handler) {
    log("onHidden", "");
    hiddenHandlers_.push_back(std::move(handler));
}
void FakeDocument::onVisible(std::function<void()> handler) {
    log("onVisible", "");
    visibleHandlers_.push_back(std::move(handler));
}
void FakeDocument::onPageHide(std::function<void()> handler) {
    log("onPageHide", "");
    pageHideHandlers_.push_back(std::move(handler));
}
void FakeDocument::onResize(std::function<void()> handler) {
    log("onResize", "");
    resizeHandlers_.push_back(std::move(handler));
}


void FakeDocument::onChange(std::function<void()> handler) {
    log("onChange", "");
    changeHandlers_.push_back(std::move(handler));
}

void FakeDocument::onSelfClick(std::string_view id, std::function<void()> handler) {
    log("onSelfClick", id);
    selfClickHandlers_[std::string(id)].push_back(std::move(handler));
}

void FakeDocument::onFieldKey(std::string_view id,
                              std::function<void(std::string_view key)> handler) {
    log("onFieldKey", id);
    fieldKeyHandlers_[std::string(id)].push_back(std::move(handler));
}

// Answers for an input or textarea inside some record's markup and gives nullopt for anything
// else. An entry in `typed` stands for what the user entered and wins over the `value` attribute,
// so <input value="5"> reads "5" until there is one.
std::optional<std::string> FakeDocument::fieldValue(std::string_view id) {
    const std::optional<Place> place = locate(id);
    if (!place) return std::nullopt;
    const std::optional<Tag> tag = readTag(ownerHtml(*place), place->start);
    if (!tag || (tag->name != "input" && tag->name != "textarea")) return std::nullopt;
    if (const auto it = typed.find(id); it != typed.end()) return it->second;
    return tag->attr("value").value_or("");
}

void FakeDocument::selectText(std::string_view id) {
    log("selectText", id);
    selections.emplace_back(id);
}

void FakeDocument::setRootStyle(std::string_view property, std::string_view value) {
    log("setRootStyle", "", std::string(property) + "=" + std::string(value));
    rootStyle_[std::string(property)] = std::string(value);
}

void FakeDocument::navigate(std::string_view url) {
    log("navigate", "", url);
    navigations.emplace_back(url);
}

void FakeDocument::openInNewTab(std::string_view url) {
    log("openInNewTab", "", url);
    newTabs.emplace_back(url);
}

std::string FakeDocument::formatNumber(std::int64_t value) {
    // Negating the smallest 64-bit value would overflow as a signed number; unsigned subtraction
    // wraps to the right magnitude, 9223372036854775808.
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string out = value < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left form whole groups of three. 1234567 gets one
        // before index 1 (six left) and index 4 (three left), giving 1,234,567; the test on `i`
        // keeps 123 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// ---- reading back ----

std::string FakeDocument::html(std::string_view id) const {
    if (const Record* r = record(id)) return r->html;
    if (std::optional<Place> p = locate(id))
        return ownerHtml(*p).substr(p->tagEnd, p->innerEnd - p->tagEnd);
    return {};
}

std::string FakeDocument::text(std::string_view id) const {
    // The text from setText comes first; setHtml and appendHtml drop it, and from then on the text
    // is derived from the markup.
    if (const Record* r = record(id); r && r->text) return *r->text;
    return textOf(html(id));
}

std::string FakeDocument::classes(std::string_view id) const {
    if (const Record* r = record(id)) return r->classes;
    std::optional<Place> p = locate(id);
    if (!p) return {};
    return joinWords(words(readTag(ownerHtml(*p), p->start)->attr("class").value_or("")));
}

// Lists the outermost elements by id, in order; those without an id are left out.
std::vector<std::string> FakeDocument::children(std::string_view id) const {
    std::vector<std::string> ids;
    for (const Tag& tag : scanTags(html(id), true))
        if (std::optional<std::string> childId = tag.attr("id")) ids.push_back(*childId);
    return ids;
}

std::vector<FoundElement> FakeDocument::elements(std::string_view id) const {
    // The tags hold offsets into this copy, so the scan and the snapshots must use the same
    // string.
    const std::string markup = html(id);
    std::vector<FoundElement> out;
    for (const Tag& tag : scanTags(markup, false)) out.push_back(found(markup, tag));
    return out;
}

std::vector<FoundElement> FakeDocument::actions(std::string_view id,
                                                std::string_view attribute) const {
    std::vector<FoundElement> out;
    for (FoundElement& e : elements(id))
        if (e.attr(attribute)) out.push_back(std::move(e));
    return out;
}

std::optional<FoundElement> FakeDocument::findAction(std::string_view id, std::string_view act,
                                                     std::string_view arg) const {
    // An element without data-arg has an empty `arg`, so searching with an empty `arg` finds it.
    for (FoundElement& e : actions(id))
        if (e.act == act && e.arg == arg) return std::move(e);
    return std::nullopt;
}

std::optional<FoundElement> FakeDocument::findClass(std::string_view id,
                                                    std::string_view cls) const {
    std::vector<FoundElement> all = findAllClass(id, cls);
    if (all.empty()) return std::nullopt;
    return std::move(all.front());
}

std::vector<FoundElement> FakeDocument::findAllClass(std::string_view id,
                                                     std::string_view cls) const {
    std::vector<FoundElement> out;
    for (FoundElement& e : elements(id))
        if (e.hasClass(cls)) out.push_back(std::move(e));
    return out;
}

int FakeDocument::scrolls(std::string_view id) const {
    const Record* r = record(id);
    return r ? r->scrolls : 0;
}

std::string FakeDocument::style(std::string_view id, std::string_view property) const {
    const Record* r = record(id);
    if (!r) return {};
    auto it = r->style.find(property);
    return it == r->style.end() ? std::string() : it->second;
}

std::vector<DocumentCall> FakeDocument::callsOf(std::string_view op, std::string_view id) const {
    std::vector<DocumentCall> out;
    for (const DocumentCall& c : calls)
        if (c.op == op && c.id == id) out.push_back(c);
    return out;
}

// ---- driving ----

bool FakeDocument::tap(std::string_view containerId, std::string_view act, std::string_view arg,
                       bool disabled) {
    // Goes straight to the handler without looking for a matching element; press() is the one that
    // requires the button to be in the markup.
    return tapWith(containerId, "data-act",
                   ActionTarget{std::string(act), std::string(arg), disabled});
}

bool FakeDocument::tapWith(std::string_view containerId, std::string_view attribute,
                           const ActionTarget& target) {
    auto it = actionHandlers_.find({std::string(containerId), std::string(attribute)});
    // False tells the test that nothing listens here for this attribute.
    if (it == actionHandlers_.end() || !it->second) return false;
    // A copy, so a handler that registers again cannot pull the ground from under itself.
    auto handler = it->second;
    handler(target);
    return true;
}

bool FakeDocument::press(std::string_view containerId, std::string_view act, std::string_view arg) {
    std::optional<FoundElement> e = findAction(containerId, act, arg);
    if (!e) return false;
    // A disabled element still reaches the handler, with the flag set, so it is up to the handler
    // to ignore it.
    return tap(containerId, e->act, e->arg, e->disabled);
}

bool FakeDocument::pointer(std::string_view id, const PointerEvent& event) {
    auto it = pointerHandlers_.find(id);
    if (it == pointerHandlers_.end() || it->second.empty()) return false;
    // Copied because a handler may add another one, which could reallocate the list during the
    // loop.
    const auto handlers = it->second;
    for (const auto& h : handlers) h(event);
    return true;
}

void FakeDocument::fire(const std::vector<std::function<void()>>& handlers) {
    // Handlers run from a copy for the same reason, so one added during this round first runs at
    // the next.
    const auto copy = handlers;
    for (const auto& h : copy) h();
}

void FakeDocument::gesture() { fire(gestureHandlers_); }
void FakeDocument::hide() {
    // Set before the handlers run, so the page already counts as hidden for them.
    hidden_ = true;
    fire(hiddenHandlers_);
}
void FakeDocument::show() {
    hidden_ = false;
    fire(visibleHandlers_);
}
void FakeDocument::pageHide() { fire(pageHideHandlers_); }
void FakeDocument::resize() { fire(resizeHandlers_); }

// ---- selectors, elements and the change observer ----

namespace {

// One part of a compound selector: a tag, a class or an attribute test.
struct SelectorPart {
    enum class Kind { Tag, Class, Attr } kind = Kind::Tag;
    std::string name;
    // Without a value, the test is for the attribute's presence alone.
    std::optional<std::string> value;  // [name="value"]
};

// A tag matches when all of `parts` hold and none of `nots` does. `valid` turns false at the first
// thing the parser cannot read, and such a selector matches nothing.
struct Selector {
    std::vector<SelectorPart> parts;
    std::vector<SelectorPart> nots;
    bool valid = true;
};

// Reads one part and moves `i` past it; `i` must be inside the text. Selectors are compound only:
// a space, comma, '>', '#' or '*' yields an empty name and so a failure, which makes "div p"
// invalid.
bool readPart(std::string_view text, std::size_t& i, SelectorPart& part) {
    // Stopping at ':' lets "button:not(...)" end its tag name at "button".
    auto ident = [&] {
        std::string out;
        while (i < text.size() && isNameChar(text[i]) && text[i] != ':') out += text[i++];
        return out;
    };
    if (text[i] == '.') {
        ++i;
        part = {SelectorPart::Kind::Class, ident(), std::nullopt};
        return !part.name.empty();
    }
    if (text[i] == '[') {
        ++i;
        part = {SelectorPart::Kind::Attr, ident(), std::nullopt};
        if (i < text.size() && text[i] == '=') {
            ++i;
            // The value must be quoted: [data-act="pause"] is read and [data-act=pause] is
            // refused.
            if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return false;
            const std::size_t close = text.find(text[i], i + 1);
            if (close == npos) return false;
            part.value = std::string(text.substr(i + 1, close - i - 1));
            i = close + 1;
        }
        if (i >= text.size() || text[i] != ']') return false;
        ++i;
        return !part.name.empty();
    }
    part = {SelectorPart::Kind::Tag, ident(), std::nullopt};
    // Matches the lower case that readName gives to tag names. Class and attribute names are
    // compared as the selector spells them, and attribute names in parsed markup are in lower
    // case.
    for (char& c : part.name) c = lower(c);
    return !part.name.empty();
}

Selector parseSelector(std::string_view text) {
    // "button.round:not([disabled])" becomes the parts button and .round, with [disabled] among
    // the nots. Empty names are refused, so each part read moves `i` on and the loop ends. An
    // empty selector stays valid with no parts and matches every tag.
    Selector sel;
    std::size_t i = 0;
    while (i < text.size() && sel.valid) {
        if (text.substr(i, 5) == ":not(") {
            i += 5;
            SelectorPart part;
            sel.valid = i < text.size() && readPart(text, i, part) && i < text.size() &&
                        text[i] == ')';
            ++i;
            sel.nots.push_back(std::move(part));
        } else {
            SelectorPart part;
            sel.valid = readPart(text, i, part);
            sel.parts.push_back(std::move(part));
        }
    }
    return sel;
}

bool partMatches(const SelectorPart& part, const Tag& tag) {
    switch (part.kind) {
        case SelectorPart::Kind::Tag:
            return tag.name == part.name;
        case SelectorPart::Kind::Class: {
            const std::vector<std::string> have = words(tag.attr("class").value_or(""));
            return std::find(have.begin(), have.end(), part.name) != have.end();
        }
        case SelectorPart::Kind::Attr: {
            const std::optional<std::string> v = tag.attr(part.name);
            // The value is compared with the attribute as it stands in the markup, escapes
            // included.
            return v && (!part.value || *v == *part.value);
        }
    }
    return false;
}

bool matches(const Selector& sel, const Tag& tag) {
    if (!sel.valid) return false;
    for (const SelectorPart& p : sel.parts)
        if (!partMatches(p, tag)) return false;
    for (const SelectorPart& p : sel.nots)
        if (partMatches(p, tag)) return false;
    return true;
}

// "a: b; c: d" with `property` set to `value` (added at the end when new).
std::string withStyle(std::string_view style, std::string_view property, std::string_view value) {
    // Setting `top` to 2px in "color: red; top:1px" gives "color: red; top: 2px": the order stays
    // and the spacing is made even.
    std::vector<std::pair<std::string, std::string>> entries;
    std::size_t i = 0;
    while (i < style.size()) {
        std::size_t end = style.find(';', i);
        if (end == npos) end = style.size();
        const std::string_view decl = style.substr(i, end - i);
        // Splits at the first colon, so a value may contain more of them. A piece with no colon is
        // dropped, which also takes care of a trailing ';'.
        const std::size_t colon = decl.find(':');
        if (colon != npos) {
            entries.emplace_back(joinWords(words(decl.substr(0, colon))),
                                 joinWords(words(decl.substr(colon + 1))));
        }
        i = end + 1;
    }
    bool set = false;
    for (auto& [k, v] : entries) {
        if (k == property) {
            v = std::string(value);
            set = true;
        }
    }
    if (!set) entries.emplace_back(std::string(property), std::string(value));
    std::string out;
    for (const auto& [k, v] : entries) out += (out.empty() ? "" : "; ") + k + ": " + v;
    return out;
}

}  // namespace

// An element inside some fixed element's markup, followed through edits by
// its handle.
class FakeElement : public Element {
public:
    // The handle is an index into the document's handles_, not a position in the markup. Once the
    // element is gone, reads return empty results and writes do nothing.
    FakeElement(FakeDocument& doc, int handle) : doc_(doc), handle_(handle) {}

    std::optional<std::string> attribute(std::string_view name) override {
        // The tag is read from the markup afresh on each call, as an edit may have moved or
        // changed it since the last one.
        std::optional<Tag> tag = this->tag();
        if (!tag) return std::nullopt;
        return tag->attr(name);
    }
    void setAttribute(std::string_view name, std::string_view value) override {
        std::optional<Tag> tag = this->tag();
        if (!tag) return;
        doc_.log("setAttribute", tag->attr("id").value_or(""),
                 std::string(name) + "=" + std::string(value));
        auto it = std::find_if(tag->attrs.begin(), tag->attrs.end(),
                               [&](const auto& a) { return a.first == name; });
        if (it != tag->attrs.end())
            it->second = escapeText(value);
        else
            tag->attrs.emplace_back(std::string(name), escapeText(value));
        rewrite(*tag);
    }
    void setStyleProperty(std::string_view property, std::string_view value) override {
        std::optional<Tag> tag = this->tag();
        if (!tag) return;
        // Works on the `style` attribute in the markup, whereas FakeDocument::setStyleProperty
        // stores into a record.
        const std::string style = withStyle(tag->attr("style").value_or(""), property, value);
        auto it = std::find_if(tag->attrs.begin(), tag->attrs.end(),
                               [](const auto& a) { return a.first == "style"; });
        if (it != tag->attrs.end())
            it->second = style;
        else
            tag->attrs.emplace_back("style", style);
        rewrite(*tag);
    }
    std::string text() override {
        const FakeDocument::Handle* h = doc_.handle(handle_);
        std::optional<Tag> tag = this->tag();
        if (!h || !tag) return {};
        const std::string& html = doc_.records_.at(h->owner).html;
        const auto [innerEnd, outerEnd] = closing(html, *tag);
        return textOf(std::string_view(html).substr(tag->end, innerEnd - tag->end));
    }
    std::unique_ptr<Element> find(std::string_view selector) override {
        std::vector<std::unique_ptr<Element>> all = findAll(selector);
        if (all.empty()) return nullptr;
        return std::move(all.front());
    }
    // The search starts after the element's own opening tag and ends at its closing tag, so the
    // element itself is not among the results.
    std::vector<std::unique_ptr<Element>> findAll(std::string_view selector) override {
        const FakeDocument::Handle* h = doc_.handle(handle_);
        std::optional<Tag> tag = this->tag();
        if (!h || !tag) return {};
        const std::string& html = doc_.records_.at(h->owner).html;
        const auto [innerEnd, outerEnd] = closing(html, *tag);
        return doc_.matchIn(h->owner, tag->end, innerEnd, selector);
    }
    void insertHtml(Where where, std::string_view markup) override {
        const FakeDocument::Handle* h = doc_.handle(handle_);
        std::optional<Tag> tag = this->tag();
        if (!h || !tag) return;
        const std::string owner = h->owner;
        const auto [innerEnd, outerEnd] = closing(doc_.records_.at(owner).html, *tag);
        // Where::Before inserts at this tag's '<', and edit then moves this element's handle along
        // with it. Otherwise the markup goes in as the last content, just ahead of the closing
        // tag.
        const std::size_t at = where == Where::Before ? tag->start : innerEnd;
        doc_.log("insertHtml", tag->attr("id").value_or(""), markup);
        doc_.edit(owner, at, at, markup);
        doc_.changed();
    }
    std::shared_ptr<Surface> canvas(int width, int height) override {
        std::optional<Tag> tag = this->tag();
        if (!tag || tag->name != "canvas") return nullptr;
        // Each call makes a new surface, numbered from 1000. The document shares ownership and
        // copies the tag's attributes as they are now, so a test can inspect the drawing even
        // after the caller lets go.
        auto surface = std::make_shared<FakeSurface>(
            static_cast<int>(doc_.surfaces.size()) + 1000, width, height);
        FakeDocument::PaintedCanvas painted;
        for (const auto& [k, v] : tag->attrs) painted.attrs.emplace(k, v.value_or(""));
        painted.surface = surface;
        doc_.surfaces.push_back(std::move(painted));
        return surface;
    }

private:
    std::optional<Tag> tag() const {
        const FakeDocument::Handle* h = doc_.handle(handle_);
        if (!h) return std::nullopt;
        return readTag(doc_.records_.at(h->owner).html, h->start);
    }
    // Needs a live handle and a `tag` read from the current markup; callers get both by calling
    // tag() first and making no edit in between.
    void rewrite(const Tag& tag) {
        const FakeDocument::Handle* h = doc_.handle(handle_);
        doc_.edit(h->owner, tag.start, tag.end, writeTag(tag), /*keepAt=*/true);
    }

    // Held by reference, so the document must outlive the elements it hands out.
    FakeDocument& doc_;
    int handle_;
};

// Null for an index out of range, a retired handle or a record that has been removed. The pointer
// is good until handles_ grows, as it does in matchIn.
const FakeDocument::Handle* FakeDocument::handle(int id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= handles_.size()) return nullptr;
    const Handle& h = handles_[static_cast<std::size_t>(id)];
    if (!h.live || !records_.count(h.owner)) return nullptr;
    return &h;
}

// Replaces the range from `from` up to `to` and keeps the handles in step. When 5..8 becomes five
// characters, a handle at 10 moves to 12, one at 6 dies and one at 3 stays. For a pure insertion,
// a handle exactly at `from` moves, because the text goes in ahead of it.
void FakeDocument::edit(const std::string& owner, std::size_t from, std::size_t to,
                        std::string_view text, bool keepAt) {
    std::string& html = records_[owner].html;
    html.replace(from, to - from, text);
    const std::ptrdiff_t delta =
        static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(to - from);
    for (Handle& h : handles_) {
        if (!h.live || h.owner != owner) continue;
        // Used when a tag is rewritten in place: its '<' does not move, so the handle is already
        // right.
        if (keepAt && h.start == from) continue;
        if (h.start >= to && !(h.start == from && from < to))
            h.start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(h.start) + delta);
        else if (h.start >= from)
            h.live = false;
    }
}

// Every handle into the old markup dies, even if the new markup has the same elements.
void FakeDocument::replaceAll(const std::string& owner, std::string html) {
    for (Handle& h : handles_)
        if (h.owner == owner) h.live = false;
    records_[owner].html = std::move(html);
}

std::vector<std::unique_ptr<Element>> FakeDocument::matchIn(const std::string& owner,
                                                            std::size_t from, std::size_t to,
                                                            std::string_view selector) {
    const Selector sel = parseSelector(selector);
    std::vector<std::unique_ptr<Element>> out;
    // `owner` may be a handle's own name, and adding handles below can move it.
    const std::string where = owner;
    // Cutting off the tail limits the search to `to` and leaves the offsets the same as in the
    // full markup.
    const std::string html = records_.at(where).html.substr(0, to);
    std::size_t i = from;
    while ((i = html.find('<', i)) != npos) {
        std::optional<Tag> tag = readTag(html, i);
        if (!tag) {
            ++i;
            continue;
        }
        if (matches(sel, *tag)) {
            // Handles are added at the end and dead ones stay in place, so an index already given
            // out keeps its meaning.
            handles_.push_back(Handle{where, tag->start, true});
            out.push_back(std::make_unique<FakeElement>(*this, static_cast<int>(handles_.size()) - 1));
        }
        // Continues right after the opening tag, so matches nested inside this one are found too.
        i = tag->end;
    }
    return out;
}

// Results come record by record, in markup order within each. The fixed elements themselves are
// not candidates, since their own tags appear in no markup of theirs.
std::vector<std::unique_ptr<Element>> FakeDocument::query(std::string_view selector) {
    std::vector<std::unique_ptr<Element>> out;
    std::vector<std::string> owners;
    for (const auto& [owner, rec] : records_) owners.push_back(owner);
    for (const std::string& owner : owners) {
        std::vector<std::unique_ptr<Element>> found =
            matchIn(owner, 0, records_.at(owner).html.size(), selector);
        for (auto& e : found) out.push_back(std::move(e));
    }
    return out;
}

// Uses the same matching as query but returns snapshots, so it creates no handles and can be
// const.
std::vector<FoundElement> FakeDocument::queryFound(std::string_view selector) const {
    const Selector sel = parseSelector(selector);
    std::vector<FoundElement> out;
    for (const auto& [owner, rec] : records_)
        for (const Tag& tag : scanTags(rec.html, false))
            if (matches(sel, tag)) out.push_back(found(rec.html, tag));
    return out;
}

void FakeDocument::changed() {
    if (changeHandlers_.empty()) return;
    // A handler's own change lands here and just leaves a note, so handlers are not entered again
    // while they run.
    if (notifying_) {
        pendingChange_ = true;
        return;
    }
    notifying_ = true;
    // Like the page's observer: changes made by a handler are reported once
    // more after it returns, until nothing changes (bounded, so a handler
    // that always changes something cannot hang a test).
    for (int round = 0; round < 50; ++round) {
        // Cleared before the handlers run, so only a change made in this round asks for another. A
        // handler that edits the page once runs twice: the second round changes nothing and ends
        // the loop.
        pendingChange_ = false;
        fire(changeHandlers_);
        if (!pendingChange_) break;
    }
    notifying_ = false;
}

void FakeDocument::clickSelf(std::string_view id) {
    auto it = selfClickHandlers_.find(id);
    if (it != selfClickHandlers_.end()) fire(it->second);
}

void FakeDocument::onKey(std::function<void(std::string_view key)> handler) {
    log("onKey", "");
    keyHandlers_.push_back(std::move(handler));
}

void FakeDocument::key(std::string_view name) {
    // Copied so that a handler may register another key handler while this loop runs.
    const auto copy = keyHandlers_;
    for (const auto& h : copy) h(name);
}

bool FakeDocument::fieldKey(std::string_view id, std::string_view key) {
    auto it = fieldKeyHandlers_.find(id);
    if (it == fieldKeyHandlers_.end() || it->second.empty()) return false;
    const auto copy = it->second;
    for (const auto& h : copy) h(key);
    return true;
}

// Presses the first element whose attribute and data-arg both match, in any record. The handler is
// the one registered under an empty container id, and the result is false when either the element
// or the handler is absent.
bool FakeDocument::click(std::string_view attribute, std::string_view value,
                         std::string_view arg) {
    for (const auto& [owner, rec] : records_) {
        for (const Tag& tag : scanTags(rec.html, false)) {
            if (tag.attr(attribute) != std::optional<std::string>(value)) continue;
            if (tag.attr("data-arg").value_or("") != arg) continue;
            // Returning at once ends the walk over records_, so the handler is free to add or
            // remove elements.
            return tapWith("", attribute,
                           ActionTarget{std::string(value), std::string(arg),
                                        tag.attr("disabled").has_value()});
        }
    }
    return false;
}

std::string FakeDocument::rootStyle(std::string_view property) const {
    auto it = rootStyle_.find(property);
    return it == rootStyle_.end() ? std::string() : it->second;
}

}  // namespace gridlark
