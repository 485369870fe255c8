/*
 * Makes drawing surfaces from canvas elements. Those for page canvases stay owned by the map and
 * are lent as raw pointers, valid while this object lives; offscreen ones belong to the caller.
 */
#include "platform/web/web_graphics.hpp"

#include "platform/web/js_value.hpp"

namespace gridlark {

using emscripten::val;

namespace {

const std::string k2d = "2d";

}  // namespace

WebGraphics::WebGraphics() : document_(val::global("document")) {}

Surface* WebGraphics::canvas(std::string_view elementId, bool opaque) {
    // The first successful call settles both the element and its alpha setting: a later call with
    // another opaque value gets the same surface.
    if (auto it = canvases_.find(elementId); it != canvases_.end()) return it->second.get();
    const val element = document_.call<val>("getElementById", std::string(elementId));
    // Only a canvas element has getContext.
    if (isNullish(element) || element["getContext"].typeOf().as<std::string>() != "function") {
        return nullptr;
    }
    val options = val::object();
    options.set("alpha", !opaque);
    val context = element.call<val>("getContext", k2d, options);
    // A canvas already holding another kind of context gives null. Failures are not stored, so a
    // later call tries again.
    if (isNullish(context)) return nullptr;
    auto surface = std::make_unique<WebSurface>(element, context);
    Surface* out = surface.get();
    canvases_.emplace(std::string(elementId), std::move(surface));
    return out;
}

std::unique_ptr<Surface> WebGraphics::createSurface(int width, int height) {
    const val element = document_.call<val>("createElement", std::string("canvas"));
    auto surface = std::make_unique<WebSurface>(element, element.call<val>("getContext", k2d));
    surface->resize(width, height);
    return surface;
}

}  // namespace gridlark
