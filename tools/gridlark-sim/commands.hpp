#pragma once
// The commands of gridlark-sim, each writing its result to `out`.

#include <ostream>

#include "tools/gridlark-sim/args.hpp"

namespace gridlark::sim {

// Runs the parsed command; returns the process exit status.
int runCommand(const SimArgs& args, std::ostream& out);

}  // namespace gridlark::sim
