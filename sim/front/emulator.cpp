/*
 * Finds programs as execvp would, recognises 32-bit little-endian MIPS executables by their ELF
 * header, builds the command line that runs such a program under the user-mode emulator with its
 * libraries taken from a sysroot, and removes the emulator's own signal reports from captured
 * standard error. The functions share no state; emulated_command uses find_program both for the
 * emulator and to turn the program's name into a path.
 */
#include "emulator.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ps2sim {

namespace {

// Directories can also pass access(X_OK), since for them it means search permission, so S_ISREG is
// what keeps them out.
bool executable_file(const std::string &p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

} // namespace

std::string find_program(const std::string &name) {
    if (name.empty()) return {};
    // A name with a slash is a path and is not searched.
    if (name.find('/') != std::string::npos) return executable_file(name) ? name : std::string();
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t at = 0;;) {
        size_t colon = dirs.find(':', at);
        std::string dir =
            dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        // An empty PATH entry means the current directory: "/bin::" tries /bin/name, then ./name
        // twice.
        std::string p = (dir.empty() ? "." : dir) + "/" + name;
        if (executable_file(p)) return p;
        if (colon == std::string::npos) return {};
        at = colon + 1;
    }
}

bool is_mips_elf(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Twenty bytes reach e_machine at offsets 18 and 19; a shorter file fails the n check.
    unsigned char h[20];
    ssize_t n = ::read(fd, h, sizeof h);
    ::close(fd);
    constexpr unsigned kEmMips = 8;
    // ELF magic, ELFCLASS32, ELFDATA2LSB, and e_machine (little-endian) at 18.
    return n == ssize_t(sizeof h) &&
           std::memcmp(h,
                       "\x7f"
                       "ELF",
                       4) == 0 &&
           h[4] == 1 && h[5] == 1 && unsigned(h[18] | h[19] << 8) == kEmMips;
}

std::vector<std::string> emulated_command(const std::vector<std::string> &program,
                                          const std::string &sysroot, std::string &err) {
    std::string qemu = find_program(kEmulator);
    if (qemu.empty()) {
        err = std::string("a MIPS program needs ") + kEmulator +
              " (Debian: qemu-user), which is not in PATH";
        return {};
    }
    struct stat st;
    if (::stat(sysroot.c_str(), &st) < 0 || !S_ISDIR(st.st_mode)) {
        // stat runs again to pick the message, so errno is the one from this second call.
        err = "a MIPS program needs its libraries: --sysroot " + sysroot + ": " +
              (::stat(sysroot.c_str(), &st) < 0 ? std::strerror(errno) : "not a directory");
        return {};
    }
    // program must hold at least its name; a name not found in PATH becomes an empty string here.
    std::vector<std::string> cmd{qemu, "-L", sysroot, find_program(program[0])};
    cmd.insert(cmd.end(), program.begin() + 1, program.end());
    return cmd;
}

size_t strip_emulator_lines(char *text, size_t n) {
    static const char kLine[] = "qemu: uncaught target signal ";
    size_t out = 0;
    for (size_t at = 0; at < n;) {
        const char *nl = static_cast<const char *>(std::memchr(text + at, '\n', n - at));
        size_t end = nl ? size_t(nl - text) + 1 : n;
        // Only a line that begins with the prefix is dropped; a last line without a newline is
        // checked too.
        bool drop =
            end - at >= sizeof kLine - 1 && std::memcmp(text + at, kLine, sizeof kLine - 1) == 0;
        if (!drop) {
            // memmove, because out never passes at and the two ranges can overlap.
            std::memmove(text + out, text + at, end - at);
            out += end - at;
        }
        at = end;
    }
    return out;
}

} // namespace ps2sim
