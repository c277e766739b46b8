// A small per-thread memo of a pure function of one or two doubles, keyed on
// their exact bits (so -0 and +0, and every NaN, are told apart): points
// that share a coordinate (grid rows and columns, broadcast inputs) pay the
// function once. Direct-mapped; a miss costs a few instructions beyond the
// function itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace densora {

template <class Value, int Bits = 9>
class BitsCache {
 public:
  // The value of f() for the key (a, b), from the memo when it holds it.
  template <class F>
  const Value& get(double a, double b, F&& f) {
    std::uint64_t ka, kb;
    std::memcpy(&ka, &a, sizeof ka);
    std::memcpy(&kb, &b, sizeof kb);
    const std::size_t k =
        ((ka ^ (kb * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull) >>
        (64 - Bits);
    Entry& e = entry_[k];
    if (!e.used || e.a != ka || e.b != kb) {
      e.value = f();
      e.a = ka;
      e.b = kb;
      e.used = true;
    }
    return e.value;
  }

 private:
  struct Entry {
    std::uint64_t a = 0, b = 0;
    bool used = false;
    Value value;
  };
  Entry entry_[std::size_t{1} << Bits];
};

// This thread's cache of type C (on the heap: a module's thread-local block
// must stay small), or null when it could not be made.
template <class C>
C* thread_cache() {
  thread_local std::unique_ptr<C> c(new (std::nothrow) C());
  return c.get();
}

}  // namespace densora
