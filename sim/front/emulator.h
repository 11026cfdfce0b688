// Console builds under the virtual console: a 32-bit little-endian MIPS program runs
// through qemu's user-mode emulator, which ps2sim starts itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ps2sim {

// Where the emulator puts the program's address 0: fixed, so that ps2sim can reach the
// program's memory (1 TiB, clear of what the host maps).
inline constexpr uint64_t kGuestBase = uint64_t(1) << 40;
inline constexpr const char *kEmulator = "qemu-mipsel";

// The file execvp would run for name (searched in PATH when it has no slash); empty when
// there is none.
std::string find_program(const std::string &name);

// True when the file is a 32-bit little-endian MIPS ELF executable.
bool is_mips_elf(const std::string &path);

// The command that runs program under the emulator with its libraries from sysroot; on
// failure empty, with the reason in err.
std::vector<std::string> emulated_command(const std::vector<std::string> &program,
                                          const std::string &sysroot, std::string &err);

// Removes the emulator's own report of a signal that ended the program ("qemu: uncaught
// target signal ...") from what it wrote to standard error: ps2sim's end report says it.
// Returns the new length.
size_t strip_emulator_lines(char *text, size_t n);

} // namespace ps2sim
