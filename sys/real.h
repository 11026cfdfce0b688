// The real kernel calls, shared by the implementations that make them: ps2sys_linux
// always, ps2sys_client when the program was not started by ps2sim.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ps2sys::real {

// Each wrapper calls the global function through ::, since an unqualified name inside this
// namespace would find the wrapper itself and recurse. Results and errno are the kernel's own: -1
// with errno set on failure.
inline int open(const char *path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
inline int close(int fd) {
    return ::close(fd);
}
inline ssize_t read(int fd, void *buf, size_t n) {
    return ::read(fd, buf, n);
}
inline ssize_t write(int fd, const void *buf, size_t n) {
    return ::write(fd, buf, n);
}
// For requests whose argument points at memory that the kernel reads or fills.
inline int ioctl(int fd, unsigned long req, void *arg) {
    return ::ioctl(fd, req, arg);
}
// For requests that take the argument itself as a plain number, such as the console number of
// VT_ACTIVATE.
inline int ioctl(int fd, unsigned long req, int value) {
    return ::ioctl(fd, req, value);
}
inline int fstat(int fd, struct stat *st) {
    return ::fstat(fd, st);
}
inline int stat(const char *path, struct stat *st) {
    return ::stat(path, st);
}
inline int fcntl(int fd, int cmd, int arg) {
    return ::fcntl(fd, cmd, arg);
}
inline int dup(int fd) {
    return ::dup(fd);
}
inline pid_t setsid() {
    return ::setsid();
}
inline int setpgid(pid_t pid, pid_t pgid) {
    return ::setpgid(pid, pgid);
}
inline pid_t getpid() {
    return ::getpid();
}
inline pid_t getppid() {
    return ::getppid();
}
inline uid_t getuid() {
    return ::getuid();
}
inline int usleep(unsigned usec) {
    return ::usleep(usec);
}
// Returns only after a signal handler has run, and then always -1 with errno set to EINTR.
inline int pause() {
    return ::pause();
}

} // namespace ps2sys::real
