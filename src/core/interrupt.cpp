/*
 * Keeps a thread-local chain of polls: the constructor sets the head and the destructor restores
 * prev_, so nested objects must end in reverse order on the thread that made them.
 */
#include "core/interrupt.hpp"

#include "core/errors.hpp"

namespace densora {

namespace {
thread_local ScopedInterruptPoll* current_poll = nullptr;
}  // namespace

ScopedInterruptPoll::ScopedInterruptPoll(Poll poll, void* ctx)
    : poll_(poll),
      ctx_(ctx),
      last_(std::chrono::steady_clock::now()),
      prev_(current_poll) {
  // A null poll hides any outer one for this scope, so poll_ is not null wherever current() leads.
  current_poll = poll != nullptr ? this : nullptr;
}

ScopedInterruptPoll::~ScopedInterruptPoll() { current_poll = prev_; }

ScopedInterruptPoll* ScopedInterruptPoll::current() { return current_poll; }

bool ScopedInterruptPoll::due(std::chrono::steady_clock::duration interval) {
  const auto t = std::chrono::steady_clock::now();
  if (t - last_ < interval) return false;
  last_ = t;
  return poll_(ctx_);
}

bool ScopedInterruptPoll::now() {
  last_ = std::chrono::steady_clock::now();
  return poll_(ctx_);
}

void stop_if_interrupted() {
  ScopedInterruptPoll* p = current_poll;
  if (p != nullptr && p->now()) throw Interrupted();
}

}  // namespace densora
