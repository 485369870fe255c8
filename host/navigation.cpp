/*
 * Sorts an address by its prefix first, then by openable.
 */
#include "host/navigation.hpp"

#include "host/opener.hpp"

namespace gridlark::host {

bool isLocalAddress(std::string_view uri) { return uri.starts_with("gridlark://app/"); }

Navigation decideNavigation(std::string_view uri, bool newWindow) {
    if (isLocalAddress(uri)) return newWindow ? Navigation::Refuse : Navigation::Allow;
    return openable(uri) ? Navigation::OpenExternally : Navigation::Refuse;
}

}  // namespace gridlark::host
