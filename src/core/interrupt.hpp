// A request to stop long work (a pending Ctrl-C, a cancelled job), polled by
// the thread that started the work: by the parallel loops (core/parallel.hpp)
// between pieces and by the readers when a system call was interrupted.
#pragma once
#include <chrono>

namespace densora {

// A check for a request to stop that the loops of this thread run while the
// object lives; the previous poll, if any, comes back when it ends. The poll
// runs on the thread that made the object, never concurrently with itself;
// it must not throw. `ctx` is passed to it unchanged.
class ScopedInterruptPoll {
 public:
  using Poll = bool (*)(void* ctx);
  ScopedInterruptPoll(Poll poll, void* ctx);
  ~ScopedInterruptPoll();
  ScopedInterruptPoll(const ScopedInterruptPoll&) = delete;
  ScopedInterruptPoll& operator=(const ScopedInterruptPoll&) = delete;

  // Runs the poll when `interval` has passed since it last ran; true asks
  // to stop.
  bool due(std::chrono::steady_clock::duration interval);
  // Runs the poll now.
  bool now();

  // This thread's poll, or nullptr.
  static ScopedInterruptPoll* current();

 private:
  Poll poll_;
  void* ctx_;
  // When the poll last ran: kept across loops, so that a run of short loops
  // is polled as often as one long loop.
  std::chrono::steady_clock::time_point last_;
  ScopedInterruptPoll* prev_;
};

// Runs this thread's interrupt poll at once, as a system call that a signal
// interrupted does before it is tried again, and throws Interrupted when the
// poll asks to stop. Nothing without a poll.
void stop_if_interrupted();

}  // namespace densora
