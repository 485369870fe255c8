// Semantic versions from release documents and signatures: a strict read is the exact text
// written back, and the order is a total order. The input is one or two versions, one per
// line.

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/semver.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using namespace gridlark::host;

namespace {

int sign(int n) { return (n > 0) - (n < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = text.find('\n');
    const std::string_view first = text.substr(0, newline);
    const std::string_view second =
        newline == std::string_view::npos ? first : text.substr(newline + 1);

    const std::optional<SemVer> a = parseSemVer(first);
    if (a) FUZZ_CHECK(formatSemVer(*a) == first);
    const std::optional<SemVer> loose = parseLooseSemVer(first);
    if (a) FUZZ_CHECK(loose && compareSemVer(*loose, *a) == 0);
    if (loose) FUZZ_CHECK(parseSemVer(formatSemVer(*loose)).has_value());

    const std::optional<SemVer> b = parseLooseSemVer(second);
    if (loose && b) {
        FUZZ_CHECK(compareSemVer(*loose, *loose) == 0);
        FUZZ_CHECK(sign(compareSemVer(*loose, *b)) == -sign(compareSemVer(*b, *loose)));
        if (compareSemVer(*loose, *b) == 0) {
            FUZZ_CHECK(loose->major == b->major && loose->minor == b->minor &&
                       loose->patch == b->patch && loose->pre.size() == b->pre.size());
        }
    }
    return 0;
}
