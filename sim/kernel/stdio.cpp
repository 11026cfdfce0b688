// The host's stdio, as a program started from outside a console has it, and /dev/null.
#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "devices.h"
#include "write_all.h"

namespace ps2sim {

HostStdio::HostStdio(Core &core) : core_(core) {
    plain_[1] = ::isatty(core.cfg.out_fd) == 1;
    plain_[2] = ::isatty(2) == 1;
}

// Writes to the host's descriptor for unit; a failure is kept for the end report, as
// one of console text is.
int HostStdio::put(int unit, const char *p, size_t n) {
    int e = write_all(unit == 1 ? core_.cfg.out_fd : unit, p, n);
    if (e && !err_) err_ = e, err_unit_ = unit;
    return e;
}

int HostStdio::emit(OpenFile &f, const char *p, size_t n) {
    int m = f.unit;
    if (!plain_[m]) return put(m, p, n);
    buf_.clear();
    text_[m].feed(p, n, buf_);
    return put(m, buf_.data(), buf_.size());
}

void HostStdio::finish() {
    for (int m : {1, 2}) {
        buf_.clear();
        text_[m].flush(buf_);
        if (!buf_.empty()) put(m, buf_.data(), buf_.size());
    }
}

// Shown as it is, except that a real console is not presented as one: the program must
// not take it for its virtual console.
void HostStdio::stat(const OpenFile &f, ps2sys::wire::Stat &st) const {
    st = {};
    struct stat h;
    if (::fstat(f.entry->unit, &h) != 0) return;
    st.mode = h.st_mode;
    st.nlink = uint32_t(h.st_nlink);
    st.uid = h.st_uid;
    st.gid = h.st_gid;
    st.dev_major = major(h.st_dev);
    st.dev_minor = minor(h.st_dev);
    st.rdev_major = major(h.st_rdev);
    st.rdev_minor = minor(h.st_rdev);
    if (S_ISCHR(h.st_mode) && st.rdev_major == 4) {
        st.rdev_major = 136;
        st.rdev_minor = 0;
    }
    st.ino = h.st_ino;
    st.size = h.st_size;
    st.blksize = h.st_blksize;
    st.blocks = h.st_blocks;
}

} // namespace ps2sim
