/*
 * Picks the system calls for each platform at compile time; a failed call leads to a fallback
 * value, a false result or no action.
 */
#include "core/process.hpp"

#include <algorithm>
#include <thread>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif
#endif

namespace densora::process {

int usable_cores(int cap) {
  int n = 0;
#if defined(__linux__) && defined(CPU_COUNT)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
#elif defined(_WIN32)
  // The loop clears one set bit per step, so a mask of binary 1011 gives n = 3.
  DWORD_PTR mine = 0, all = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &all))
    for (; mine != 0; mine &= mine - 1) ++n;
#endif
  // n is still 0 if the affinity query failed or is absent. hardware_concurrency may also give 0,
  // which max raises to 1.
  if (n < 1) n = static_cast<int>(std::min<unsigned>(std::thread::hardware_concurrency(), 1u << 20));
  return std::max(1, std::min(n, cap));
}

long id() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

#if defined(_WIN32)
SignalsBlocked::SignalsBlocked() {}
SignalsBlocked::~SignalsBlocked() {}

bool after_fork_in_child(void (*)()) { return true; }
#else
SignalsBlocked::SignalsBlocked() {
  sigset_t all;
  sigfillset(&all);
  set_ = pthread_sigmask(SIG_SETMASK, &all, &old_) == 0;
}

SignalsBlocked::~SignalsBlocked() {
  // old_ holds a mask only if the constructor's call succeeded.
  if (set_) pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

bool after_fork_in_child(void (*child)()) {
  return pthread_atfork(nullptr, nullptr, child) == 0;
}
#endif

}  // namespace densora::process
