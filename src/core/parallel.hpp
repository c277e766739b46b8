// Loops over independent items on several threads. The thread count is given
// per call, or else all cores the process may use, or DENSORA_NUM_THREADS
// when set (read on every call). Items are split into chunks; results must
// not depend on the split, so callers write each item's result to its own
// slot.
#pragma once
#include <cstddef>
#include <functional>

#include "core/interrupt.hpp"

namespace densora {

// Threads to use when a loop is given no count (>= 1). Throws ValueError
// for a malformed DENSORA_NUM_THREADS.
int thread_count();

// The most threads a loop may be given: a larger count only adds idle
// threads (no machine this runs on has more cores), each costing its stack.
constexpr int max_thread_count = 1024;

// Runs body(begin, end) over [0, n) on the calling thread and helpers:
// `threads` threads in all (1 to max_thread_count; 0 takes thread_count(),
// anything else throws ValueError). `min_chunk` is the smallest number of
// items worth one call of body. The first exception thrown by a chunk is
// rethrown after all chunks have ended. Small n runs inline.
//
// With an interrupt poll installed on the calling thread (core/interrupt.hpp),
// the loop calls it about every 10 ms of work and, when it returns true,
// stops handing out work, waits for the pieces under way and throws
// Interrupted.
void parallel_for(std::size_t n,
                  const std::function<void(std::size_t, std::size_t)>& body,
                  std::size_t min_chunk = 32, int threads = 0);

}  // namespace densora
