// The real kernel calls.
#include "ps2sys/sys.h"
#include "real.h"

namespace ps2sys {

// Each seam call passes its arguments unchanged to the function of the same name in real and
// returns its result as is, so a failure reaches the caller as that function reported it.
int open(const char *path, int flags, mode_t mode) {
    return real::open(path, flags, mode);
}
int close(int fd) {
    return real::close(fd);
}
ssize_t read(int fd, void *buf, size_t n) {
    return real::read(fd, buf, n);
}
ssize_t write(int fd, const void *buf, size_t n) {
    return real::write(fd, buf, n);
}
int ioctl(int fd, unsigned long req, void *arg) {
    return real::ioctl(fd, req, arg);
}
// The by-value overload keeps an int argument apart from a record pointer all the way to real, so
// the two kinds of ioctl request never share a signature.
int ioctl(int fd, unsigned long req, int value) {
    return real::ioctl(fd, req, value);
}
int fstat(int fd, struct stat *st) {
    return real::fstat(fd, st);
}
int stat(const char *path, struct stat *st) {
    return real::stat(path, st);
}
// arg defaults to 0 in sys.h, so fcntl commands that take no argument can omit it.
int fcntl(int fd, int cmd, int arg) {
    return real::fcntl(fd, cmd, arg);
}
int dup(int fd) {
    return real::dup(fd);
}
pid_t setsid() {
    return real::setsid();
}
int setpgid(pid_t pid, pid_t pgid) {
    return real::setpgid(pid, pgid);
}
pid_t getpid() {
    return real::getpid();
}
pid_t getppid() {
    return real::getppid();
}
uid_t getuid() {
    return real::getuid();
}
int usleep(unsigned usec) {
    return real::usleep(usec);
}
int pause() {
    return real::pause();
}

} // namespace ps2sys
