// gridlark-sim: runs the rules engine from the command line. Prints one
// result and exits 0; on bad arguments prints the usage to standard error and
// exits 2 without writing to standard output.

#include <iostream>
#include <string_view>
#include <vector>

#include "tools/gridlark-sim/args.hpp"
#include "tools/gridlark-sim/commands.hpp"

int main(int argc, char** argv) {
    using namespace gridlark::sim;
    const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParseOutcome parsed = parseArgs(words);
    if (!parsed.args) {
        std::cerr << "gridlark-sim: " << parsed.error << '\n' << usageText();
        return 2;
    }
    return runCommand(*parsed.args, std::cout);
}
