// The PE check of a downloaded update: the headers a Windows installer for x86-64 has, and each
// way a file can differ from one.
#include "host/windows/pe_check.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

namespace gridlark::host {
namespace {

constexpr std::size_t kPe = 0x80;  // where the made-up file's PE header starts

void put(std::string& bytes, std::size_t at, unsigned value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The headers of a 64-bit GUI program for x86-64, zeros elsewhere.
std::string program() {
    std::string bytes(1024, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    put(bytes, 0x3C, kPe, 4);
    bytes.replace(kPe, 4, std::string("PE\0\0", 4));
    put(bytes, kPe + 4, 0x8664, 2);            // machine
    put(bytes, kPe + 20, 240, 2);              // optional header size (PE32+)
    put(bytes, kPe + 22, 0x0022, 2);           // executable, large addresses
    put(bytes, kPe + 24, 0x20B, 2);            // PE32+
    put(bytes, kPe + 24 + 68, 2, 2);           // GUI subsystem
    return bytes;
}

std::string changed(std::size_t at, unsigned value, std::size_t size) {
    std::string bytes = program();
    put(bytes, at, value, size);
    return bytes;
}

TEST(WindowsPeCheck, AcceptsA64BitProgramForThisMachine) {
    EXPECT_EQ(checkWindowsProgram(program()), std::nullopt);
    EXPECT_EQ(checkWindowsProgram(changed(kPe + 24 + 68, 3, 2)), std::nullopt);  // console

    // This test program itself, as the linker made it.
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::ifstream in(self, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(checkWindowsProgram(bytes), std::nullopt);
}

TEST(WindowsPeCheck, RefusesEverythingElseWithItsReason) {
    struct Case {
        std::string bytes;
        std::string reason;
    };
    const std::string elf = std::string("\177ELF\2\1\1", 7) + std::string(100, '\0');
    const Case cases[] = {
        {"", "not a Windows executable"},
        {"MZ", "not a Windows executable"},
        {elf, "not a Windows executable"},
        {program().substr(0, kPe + 10), "not a Windows executable"},      // cut in the header
        {changed(0x3C, 0xFFFFFFF0u, 4), "not a Windows executable"},      // points past the end
        {changed(kPe, 0, 1), "not a Windows executable"},                 // no PE signature
        {changed(kPe + 4, 0x014C, 2), "made for another processor"},      // x86
        {changed(kPe + 4, 0xAA64, 2), "made for another processor"},      // ARM64
        {changed(kPe + 22, 0x2022, 2), "not an executable"},              // a DLL
        {changed(kPe + 22, 0x0020, 2), "not an executable"},              // not an image
        {changed(kPe + 20, 60, 2), "not a Windows executable"},           // optional header cut
        {changed(kPe + 20, 2000, 2), "not a Windows executable"},         // longer than the file
        {changed(kPe + 24, 0x10B, 2), "made for another word size"},      // PE32
        {changed(kPe + 24 + 68, 1, 2), "made for another subsystem"},     // native (a driver)
        {changed(kPe + 24 + 68, 10, 2), "made for another subsystem"},    // EFI application
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto problem = checkWindowsProgram(cases[i].bytes);
        ASSERT_TRUE(problem) << "case " << i;
        EXPECT_EQ(*problem, "the update is not a program for this system: " + cases[i].reason)
            << "case " << i;
    }
}

}  // namespace
}  // namespace gridlark::host
