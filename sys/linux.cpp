// The real kernel calls.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "ps2sys/sys.h"

namespace ps2sys {

int open(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int close(int fd) { return ::close(fd); }
ssize_t read(int fd, void *buf, size_t n) { return ::read(fd, buf, n); }
ssize_t write(int fd, const void *buf, size_t n) { return ::write(fd, buf, n); }
int ioctl(int fd, unsigned long req, void *arg) { return ::ioctl(fd, req, arg); }
int ioctl(int fd, unsigned long req, int value) { return ::ioctl(fd, req, value); }
int fstat(int fd, struct stat *st) { return ::fstat(fd, st); }
int stat(const char *path, struct stat *st) { return ::stat(path, st); }
int fcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
int dup(int fd) { return ::dup(fd); }
pid_t setsid() { return ::setsid(); }
int setpgid(pid_t pid, pid_t pgid) { return ::setpgid(pid, pgid); }
pid_t getpid() { return ::getpid(); }
pid_t getppid() { return ::getppid(); }
uid_t getuid() { return ::getuid(); }
int usleep(unsigned usec) { return ::usleep(usec); }
int pause() { return ::pause(); }

} // namespace ps2sys
