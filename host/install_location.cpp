/*
 * Puts the probe's questions in turn, checking each function first because calling an empty one
 * throws.
 */
#include "host/install_location.hpp"

namespace gridlark::host {

bool mayReplaceItself(const std::string& executable, const InstallProbe& probe) {
    if (probe.replaceable && !probe.replaceable(executable)) return false;
    if (probe.packaged && probe.packaged(executable)) return false;
    return true;
}

}  // namespace gridlark::host
