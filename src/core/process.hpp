// What the thread pool and the module lock need from the operating system,
// one call each, with a fallback where a system lacks it: the cores this
// process may run on, the process id (to notice a fork), signals kept off
// new threads, and a handler run in the child after a fork.
#pragma once

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace densora::process {

// Cores the process may run on (its CPU affinity where the system has one,
// else every core), at least 1 and at most `cap`.
int usable_cores(int cap);

// This process's id: a pool made before a fork sees a new one in the child.
long id();

// While one lives, threads started by this thread take no asynchronous
// signals (they belong to the caller's main thread). Nothing where threads
// have no signal masks.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
#if !defined(_WIN32)
  sigset_t old_;
  bool set_ = false;
#endif
};

// Runs `child` in the child process after every fork; false if it cannot be
// registered. True at once where processes do not fork.
bool after_fork_in_child(void (*child)());

}  // namespace densora::process
