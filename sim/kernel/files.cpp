// The device nodes and the descriptor table.
#include <cassert>
#include <cstdio>
#include <cstring>

#include "core.h"

namespace ps2sim {

namespace {

// names owns the "/dev/ttyN" strings that the entries point to; 16 bytes hold "/dev/tty63" and its
// terminator.
struct DeviceTable {
    char names[kConsoles + 1][16];
    std::vector<DeviceEntry> entries;
    DeviceTable() {
        entries = {
            {"stdin", Dev::host, 0, 0, 0, 0},
            {"stdout", Dev::host, 1, 0, 0, 0},
            {"stderr", Dev::host, 2, 0, 0, 0},
            {"/dev/null", Dev::null, 0, 1, 3, 0666},
            {"/dev/console", Dev::console, 0, 5, 1, 0600},
            {"/dev/ps2gs", Dev::gs, 0, 10, 200, 0666},
            {"/dev/ps2event", Dev::event, 0, 10, 201, 0666},
            {"/dev/js0", Dev::js, 0, 13, 0, 0664},
            {"/dev/js1", Dev::js, 1, 13, 1, 0664},
        };
        for (int n = 1; n <= kConsoles; ++n) {
            std::snprintf(names[n], sizeof names[n], "/dev/tty%d", n);
            entries.push_back({names[n], Dev::tty, n, 4, unsigned(n), 0620});
        }
    }
};

const DeviceTable &table() {
    // Built once, on first use, and shared by every lookup.
    static const DeviceTable t;
    return t;
}

// The number of fixed entries above, so console n sits at index 9 + n - 1; it must follow any
// change to that list.
constexpr size_t kFirstTty = 9;

} // namespace

const DeviceEntry *find_device(const char *path) {
    for (const DeviceEntry &e : table().entries)
        if (e.dev != Dev::host && std::strcmp(e.path, path) == 0) return &e;
    return nullptr;
}

const DeviceEntry &host_stdio(int fd) {
    assert(fd >= 0 && fd < 3);
    return table().entries[size_t(fd)];
}
const DeviceEntry &tty_entry(int console) {
    assert(console >= 1 && console <= kConsoles);
    return table().entries[kFirstTty + size_t(console) - 1];
}

// A character device node of the console's kernel.
void Device::stat(const OpenFile &f, ps2sys::wire::Stat &st) const {
    const DeviceEntry &e = *f.entry;
    // Zeroed first, so every field not set below reads as 0.
    st = {};
    st.mode = S_IFCHR | e.mode;
    st.rdev_major = e.major_no;
    st.rdev_minor = e.minor_no;
    st.nlink = 1;
    st.blksize = 4096;
    st.dev_minor = 5;
}

// Copies the program's buffer in 4096-byte pieces; after a partial copy, a failed read or emit
// returns the count done so far, and only a failure on the first piece is an error.
Outcome Device::pass_on(DeviceCall &r, const Core &core) {
    const Memory &mem = core.mem;
    size_t n = size_t(r.call.a[2]);
    char buf[4096];
    size_t done = 0;
    while (done < n) {
        // Written so far is what a signal would have let through.
        if (done && done % (size_t(1) << 20) == 0 && core.interrupt_due()) return {long(done), 0};
        size_t k = n - done < sizeof buf ? n - done : sizeof buf;
        if (!mem.read(r.call.a[1] + done, buf, k))
            return done ? Outcome{long(done), 0} : fail(EFAULT);
        if (int e = emit(r.f, buf, k)) return done ? Outcome{long(done), 0} : fail(e);
        done += k;
    }
    return {long(n), 0};
}

// Reuses the lowest unreferenced slot and resets it fully, so nothing from an earlier open file
// remains.
int Files::new_file() {
    for (int f = 0; f < kMaxFiles; ++f)
        if (files_[size_t(f)].refs == 0) {
            files_[size_t(f)] = OpenFile{};
            files_[size_t(f)].refs = 1;
            return f;
        }
    return -1;
}

int Files::new_fd(int from) const {
    // A negative starting point is treated as 0.
    for (int fd = from < 0 ? 0 : from; fd < kMaxFds; ++fd)
        if (fds_[size_t(fd)] < 0) return fd;
    return -1;
}

int Files::dup(int fd, int from, bool cloexec) {
    int nfd = new_fd(from);
    if (nfd < 0) return -1;
    int f = index(fd);
    assert(f >= 0 && files_[size_t(f)].refs > 0); // the caller found fd open
    set(nfd, f, cloexec);
    // The new descriptor shares the open file itself, so unit and flags are common to both.
    files_[size_t(f)].refs++;
    return nfd;
}

void Files::close(int fd) {
    int f = index(fd);
    assert(f >= 0 && files_[size_t(f)].refs > 0); // the caller found fd open
    set(fd, -1, false);
    OpenFile &of = files_[size_t(f)];
    // Only the last reference calls the device's release; the slot, at zero references, is then
    // free for new_file.
    if (--of.refs == 0) of.dev->release(of, f);
}

} // namespace ps2sim
