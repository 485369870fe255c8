/*
 * Walks the headers of an update in file order, each step relying on bounds proved by the one
 * before. The offset stored in the DOS header leads to the PE signature and COFF header, whose
 * size field then bounds the optional header. The first test that does not hold ends the walk with
 * its reason.
 */
#include "host/windows/pe_check.hpp"

#include <cstddef>
#include <cstdint>

namespace gridlark::host {
namespace {

constexpr const char* kNotRunnable = "the update is not a program for this system: ";

// Header fields (Microsoft's PE format): the DOS header's pointer to the PE header, then the
// COFF file header and the optional header behind it.
constexpr std::size_t kPeOffsetField = 0x3C;
constexpr std::size_t kCoffMachine = 4;           // after "PE\0\0"
constexpr std::size_t kCoffOptionalSize = 20;     // 2 bytes
constexpr std::size_t kCoffCharacteristics = 22;  // 2 bytes
constexpr std::size_t kOptionalHeader = 24;
constexpr std::size_t kOptionalSubsystem = 68;  // from the optional header's start (PE32+)
constexpr std::uint32_t kMachineAmd64 = 0x8664;
constexpr std::uint32_t kExecutableImage = 0x0002;
constexpr std::uint32_t kDll = 0x2000;
constexpr std::uint32_t kMagicPe32Plus = 0x20B;
constexpr std::uint32_t kSubsystemGui = 2;
constexpr std::uint32_t kSubsystemConsole = 3;

// Starts from the last byte, so the bytes 64 86 give 0x8664. Bounds are the caller's to prove: `at
// + size` must not pass the end of `bytes`.
std::uint32_t little(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

}  // namespace

std::optional<std::string> checkWindowsProgram(std::string_view artifact) {
    const auto fail = [](const char* why) { return std::string(kNotRunnable) + why; };
    if (artifact.size() < kPeOffsetField + 4 || artifact.substr(0, 2) != "MZ") {
        return fail("not a Windows executable");
    }
    const std::size_t pe = little(artifact, kPeOffsetField, 4);
    // The first comparison keeps the unsigned subtraction from wrapping when the offset points
    // past the end. The literal's length is given because it holds zero bytes, which would
    // otherwise cut it to "PE".
    if (pe > artifact.size() || artifact.size() - pe < kOptionalHeader ||
        artifact.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
        return fail("not a Windows executable");
    }
    if (little(artifact, pe + kCoffMachine, 2) != kMachineAmd64) {
        return fail("made for another processor");
    }
    const std::uint32_t characteristics = little(artifact, pe + kCoffCharacteristics, 2);
    if ((characteristics & kExecutableImage) == 0 || (characteristics & kDll) != 0) {
        return fail("not an executable");
    }
    const std::size_t optional = pe + kOptionalHeader;
    const std::size_t optionalSize = little(artifact, pe + kCoffOptionalSize, 2);
    // The optional header must cover the subsystem field, 68 + 2 = 70 bytes, and lie inside the
    // file, so both reads below stay in bounds.
    if (optionalSize < kOptionalSubsystem + 2 || artifact.size() - optional < optionalSize) {
        return fail("not a Windows executable");
    }
    if (little(artifact, optional, 2) != kMagicPe32Plus) return fail("made for another word size");
    const std::uint32_t subsystem = little(artifact, optional + kOptionalSubsystem, 2);
    if (subsystem != kSubsystemGui && subsystem != kSubsystemConsole) {
        return fail("made for another subsystem");
    }
    return std::nullopt;
}

}  // namespace gridlark::host
