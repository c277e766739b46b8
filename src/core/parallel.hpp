// Loops over independent items on several threads. The thread count is all
// cores the process may use, or DENSORA_NUM_THREADS when set (read on every
// call). Items are split into contiguous chunks; results must not depend on
// the split, so callers write each item's result to its own slot.
#pragma once
#include <cstddef>
#include <functional>

namespace densora {

// Threads to use now (>= 1). Throws ValueError for a malformed
// DENSORA_NUM_THREADS.
int thread_count();

// Runs body(begin, end) over [0, n) on up to thread_count() threads, the
// calling thread included. The first exception thrown by a chunk is rethrown
// after all chunks have ended. Small n runs inline.
void parallel_for(std::size_t n,
                  const std::function<void(std::size_t, std::size_t)>& body,
                  std::size_t min_chunk = 256);

}  // namespace densora
