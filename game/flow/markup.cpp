/*
 * Builds markup text by appending to one string. Attribute values are escaped on the way in, while
 * tag names and inner content are copied unchanged, so callers must escape data texts inside them
 * first.
 */
#include "game/flow/markup.hpp"

namespace gridlark {

std::string element(std::string_view tag, std::string_view cls, std::string_view inner) {
    std::string out = "<";
    out.append(tag);
    if (!cls.empty()) out.append(" class=\"").append(escapeMarkup(cls)).append("\"");
    out.append(">").append(inner).append("</").append(tag).append(">");
    return out;
}

namespace {

void attribute(std::string& out, std::string_view name, std::string_view value) {
    // Leaving out empty values here covers every attribute of a button, its class and action
    // included.
    if (value.empty()) return;
    out.append(" ").append(name).append("=\"").append(escapeMarkup(value)).append("\"");
}

}  // namespace

std::string button(const ActionButton& b, std::string_view inner) {
    std::string out = "<button";
    attribute(out, "id", b.id);
    attribute(out, "class", b.cls);
    attribute(out, "data-act", b.act);
    attribute(out, "data-arg", b.arg);
    attribute(out, "aria-label", b.label);
    // A bare attribute is enough, since its presence alone disables a button in HTML.
    if (b.disabled) out += " disabled";
    out.append(">").append(inner).append("</button>");
    return out;
}

std::string titled(std::string_view title, std::string_view line) {
    return "<span><b>" + std::string(title) + "</b><small>" + std::string(line) + "</small></span>";
}

}  // namespace gridlark
