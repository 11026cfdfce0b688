// The system-call seam: every kernel call the libraries make goes through these free
// functions. The implementation is picked by the library a program links:
//   ps2sys_client  every program's, host and console builds alike: forwards to the
//                  virtual console when started by ps2sim, else makes the real calls,
//   ps2sys_linux   the real calls alone, for a program that never runs under ps2sim,
//   ps2sys_fake    a scripted kernel for tests.
// Each behaves as the Linux call of the same name: -1 with errno set on failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace ps2sys {

int open(const char *path, int flags, mode_t mode = 0);
int close(int fd);
ssize_t read(int fd, void *buf, size_t n);
ssize_t write(int fd, const void *buf, size_t n);
// A request whose argument is a record in the caller's memory.
int ioctl(int fd, unsigned long req, void *arg);
// A request whose argument is passed by value.
int ioctl(int fd, unsigned long req, int value);
int fstat(int fd, struct stat *st);
int stat(const char *path, struct stat *st);
int fcntl(int fd, int cmd, int arg = 0);
int dup(int fd);
pid_t setsid();
int setpgid(pid_t pid, pid_t pgid);
pid_t getpid();
pid_t getppid();
uid_t getuid();
int usleep(unsigned usec);
int pause();

} // namespace ps2sys
