/*
 * Lets page scripts drive the meta hub. Most methods pass straight through to it, while those with
 * arguments check or convert them first. install() must run before debug(), because it stores the
 * handle's JavaScript object in self_, and debug() takes the functions of its record from there.
 * Day keys need both collaborators: the hub says which moment is now, and the clock turns a moment
 * into a local date.
 */
#include "app/meta_debug.hpp"

#include <emscripten/bind.h>

#include <cmath>
#include <memory>

#include "common/calendar.hpp"
#include "platform/web/js_value.hpp"

namespace gridlark {

using emscripten::val;

// The hub and the clock are kept by reference, so both must outlive this handle. self_ stays
// undefined until install() fills it.
MetaDebugHandle::MetaDebugHandle(MetaHub& hub, Clock& clock)
    : hub_(hub), clock_(clock), self_(val::undefined()) {}

void MetaDebugHandle::install() {
    // Held through a pointer that never deletes: the handle lives as long as the page.
    self_ = val(std::shared_ptr<MetaDebugHandle>(this, [](MetaDebugHandle*) {}));
    val::global("window").set("__om", self_);
}

val MetaDebugHandle::debug() {
    // Compact output, with invalid UTF-8 replaced by U+FFFD. The default strict handler would
    // throw on such bytes, and one bad string would cost the whole record.
    const std::string text = hub_.debug().dump(-1, ' ', false, Json::error_handler_t::replace);
    val record = val::global("JSON").call<val>("parse", text);
    // The functions of the record act on the hub, whoever holds the record.
    record.set("setNow", self_["setNow"].call<val>("bind", self_));
    // Without bind, a call as record.dayKey() would run with the record as its this, which is no
    // handle. Looking the function up by its JavaScript name keeps both forms, with and without a
    // moment.
    record.set("dayKey", self_["dayKey"].call<val>("bind", self_));
    return record;
}

bool MetaDebugHandle::setNow(val date) {
    // The type is tested before the conversion to a string; whether the text is a usable day is
    // left to the hub.
    return date.isString() && hub_.setNow(date.as<std::string>());
}

std::string MetaDebugHandle::dayKey(val moment) {
    // The hub's now is both the starting value and the fallback passed to jsNumber, so an argument
    // that is neither a number nor a Date gives the key of the current day.
    double ms = hub_.now();
    if (moment.isNumber()) {
        ms = jsNumber(moment, ms);
    } else if (moment.instanceof(val::global("Date"))) {
        ms = jsNumber(moment.call<val>("getTime"), ms);
    }
    // The day is the local one: at UTC+2, 23:00 UTC on 1 March gives the key of 2 March.
    return formatDay(clock_.localDate(ms));
}

// Embind methods expect their full number of arguments, so the call without one needs its own
// method. Undefined is neither a number nor a Date, which leads dayKey() to the hub's now.
std::string MetaDebugHandle::dayKeyNow() { return dayKey(val::undefined()); }

void MetaDebugHandle::open(val panel) {
    const std::string name = jsText(panel);
    // Only these three names reach the hub; other text is ignored.
    if (name == "daily" || name == "season" || name == "shop") hub_.open(name);
}

void MetaDebugHandle::close() { hub_.close(); }

void MetaDebugHandle::points(val n) {
    const double value = jsNumber(n, NAN);
    // Accepts whole numbers from 0 to 999999999: NaN and infinity fail the first test, 2.5 fails
    // the floor test. The range must be settled before the cast, since converting a double that
    // does not fit an int64_t is undefined behaviour.
    if (std::isfinite(value) && value >= 0 && std::floor(value) == value && value < 1e9) {
        hub_.points(static_cast<std::int64_t>(value));
    }
}

void MetaDebugHandle::autoDaily() { hub_.autoDaily(); }

int MetaDebugHandle::readyCount() { return hub_.readyCount(); }

std::string MetaDebugHandle::menuHtml() { return hub_.menuHtml(); }

void MetaDebugHandle::refreshSeason() { hub_.refreshSeason(); }

void MetaDebugHandle::paint() { hub_.paint(); }

void MetaDebugHandle::toast(val text) {
    // Other types are not turned into text: toast(5) shows nothing.
    if (text.isString()) hub_.toast(text.as<std::string>());
}

void MetaDebugHandle::onClick(val action, val arg) {
    // Only the action has to be a string; arg goes through jsText whatever its type.
    if (action.isString()) hub_.onClick(action.as<std::string>(), jsText(arg));
}

std::string MetaDebugHandle::tab() { return hub_.tab(); }

std::string MetaDebugHandle::shopTab() { return hub_.shopTab(); }

std::string MetaDebugHandle::updateStatus() { return hub_.updateStatus(); }

void MetaDebugHandle::sync() { hub_.sync(); }

bool MetaDebugHandle::syncing() { return hub_.syncing(); }

bool MetaDebugHandle::dirty() { return hub_.dirty(); }

std::string MetaDebugHandle::sig() { return hub_.sig(); }

void MetaDebugHandle::copyKey() { hub_.copyKey(); }

void MetaDebugHandle::selectKey() { hub_.selectKey(); }

void MetaDebugHandle::useKey() { hub_.useKey(); }

// Embind tells overloads apart by their number of arguments, so a second one-argument dayKey would
// clash with the first.
EMSCRIPTEN_BINDINGS(gridlark_meta_debug) {
    emscripten::class_<MetaDebugHandle>("OrluneMetaHub")
        .smart_ptr<std::shared_ptr<MetaDebugHandle>>("OrluneMetaHubRef")
        .function("debug", &MetaDebugHandle::debug)
        .function("setNow", &MetaDebugHandle::setNow)
        // Both under one name: the page's scripts call dayKey() or dayKey(moment).
        .function("dayKey", &MetaDebugHandle::dayKeyNow)
        .function("dayKey", &MetaDebugHandle::dayKey)
        .function("open", &MetaDebugHandle::open)
        .function("close", &MetaDebugHandle::close)
        .function("points", &MetaDebugHandle::points)
        .function("autoDaily", &MetaDebugHandle::autoDaily)
        .function("readyCount", &MetaDebugHandle::readyCount)
        .function("menuHtml", &MetaDebugHandle::menuHtml)
        .function("refreshSeason", &MetaDebugHandle::refreshSeason)
        .function("paint", &MetaDebugHandle::paint)
        .function("toast", &MetaDebugHandle::toast)
        .function("onClick", &MetaDebugHandle::onClick)
        .function("tab", &MetaDebugHandle::tab)
        .function("shopTab", &MetaDebugHandle::shopTab)
        .function("updateStatus", &MetaDebugHandle::updateStatus)
        .function("sync", &MetaDebugHandle::sync)
        .function("syncing", &MetaDebugHandle::syncing)
        .function("dirty", &MetaDebugHandle::dirty)
        .function("sig", &MetaDebugHandle::sig)
        .function("copyKey", &MetaDebugHandle::copyKey)
        .function("selectKey", &MetaDebugHandle::selectKey)
        .function("useKey", &MetaDebugHandle::useKey);
}

}  // namespace gridlark
