// The URL opener's Linux part: GIO's default handler for the address.
#include <gio/gio.h>

#include "host/opener.hpp"

namespace gridlark::host {

std::string openExternally(std::string_view url) {
    return openWith(url, [](const std::string& text) -> std::string {
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
        std::string reason = error != nullptr ? error->message : "no handler for this address";
        g_clear_error(&error);
        return "could not open the address: " + reason;
    });
}

}  // namespace gridlark::host
