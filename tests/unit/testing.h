// Helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "ps2sys/fake.h"

// Captures what a block writes to stderr.
template <class F> std::string stderr_of(F &&f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
}

// Captures what a block writes to stdout (flushing stdio first).
template <class F> std::string stdout_of(F &&f) {
    ::testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// The line perror prints for a message and an errno.
inline std::string perror_line(const std::string &msg, int err) {
    return msg + ": " + strerror(err) + "\n";
}

// Everything a child process wrote to the pipe end fd, until it closes; closes fd.
inline std::string read_all(int fd) {
    std::string data;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        data.append(buf, size_t(n));
    ::close(fd);
    return data;
}

// A test fixture that starts every test with a fresh fake kernel.
class FakeKernelTest : public ::testing::Test {
  protected:
    void SetUp() override { ps2fake::reset(); }
};
