// ps2sim's own output (its messages, the program's text passed on, the trace on standard
// output) must never stop it: a reader that does not read (`| sleep 60`, an unread FIFO, a
// held pager) would hold every limit. Standard output and error, when a pipe, FIFO, socket
// or terminal, get a description of their own that does not block; what the reader does
// not take waits in a bounded queue, and what does not fit is dropped a write at a time
// and counted in lines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ps2sim {

// Bytes kept for a reader that does not read, per descriptor.
inline constexpr size_t kHostOutQueue = size_t(1) << 20;

// Makes descriptors 1 and 2 non-blocking on descriptions of ps2sim's own (others sharing
// them keep theirs), and routes stderr's FILE through the queue.
void guard_host_output();
// Writes all of p, or queues what the descriptor does not take now: 0, or the errno of a
// write that failed for another reason.
int host_write(int fd, const char *p, size_t n);
// Writes what waits, without blocking.
void host_flush();
// Writes what waits for at most timeout_ms, then drops the rest.
void host_flush_for(int timeout_ms);
// Lines dropped so far (a write that ends without a newline counts as one).
uint64_t host_dropped_lines();

} // namespace ps2sim
