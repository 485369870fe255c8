#pragma once
// The navigation lock of the main view: it shows only the program's own files. Every other
// address is refused in the view; web, mail and phone addresses go to the system's handler.

#include <string_view>

namespace gridlark::host {

enum class Navigation {
    Allow,           // load it in the view
    OpenExternally,  // refuse it in the view and hand it to the system's handler
    Refuse,          // refuse it, nothing else
};

// The local origin's addresses: "gridlark://app/" and everything under it.
bool isLocalAddress(std::string_view uri);

// The decision for a navigation of the view to `uri`, or (newWindow) a request to open it in a
// new window, which the program never does.
Navigation decideNavigation(std::string_view uri, bool newWindow);

}  // namespace gridlark::host
