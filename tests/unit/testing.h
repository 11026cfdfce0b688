// Helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>
#include <string>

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

// A test fixture that starts every test with a fresh fake kernel.
class FakeKernelTest : public ::testing::Test {
  protected:
    void SetUp() override { ps2fake::reset(); }
};
