// Declarative description of a module: its routines (name, arguments with
// kind and bounds, result, the C++ function to call) and its shared blocks.
// Everything Python-facing (parsing, conversion, pass-through of arrays,
// hidden outputs, results, messages, doc texts) is generated from this.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace densora::binding {

enum class Kind : std::uint8_t { f64, i32, text, array_d, array_i };

// One bound of an array: a fixed extent, or the value of another argument
// (an optional dimension such as k1, m3, length).
struct Dim {
  int fixed = 0;
  const char* name = nullptr;
  Dim(int n) : fixed(n) {}                 // NOLINT: implicit on purpose
  Dim(const char* arg) : name(arg) {}      // NOLINT
};

struct ArgSpec {
  const char* name = "";
  Kind kind = Kind::f64;
  int text_len = 0;                 // text arguments
  std::vector<Dim> dims;            // arrays
  bool optional = false;            // optional dimension argument
  const char* default_of = nullptr; // its default: len(<this array>)
  bool hidden = false;              // hidden output array (created, returned)
};

inline ArgSpec f64(const char* n) { return {n, Kind::f64}; }
inline ArgSpec i32(const char* n) { return {n, Kind::i32}; }
inline ArgSpec text(const char* n, int len) { return {n, Kind::text, len}; }
inline ArgSpec arr_d(const char* n, std::vector<Dim> d) {
  ArgSpec a{n, Kind::array_d};
  a.dims = std::move(d);
  return a;
}
inline ArgSpec arr_i(const char* n, std::vector<Dim> d) {
  ArgSpec a{n, Kind::array_i};
  a.dims = std::move(d);
  return a;
}
// Optional integer whose default is len(array).
inline ArgSpec opt_dim(const char* n, const char* array) {
  ArgSpec a{n, Kind::i32};
  a.optional = true;
  a.default_of = array;
  return a;
}
// Hidden output array of doubles.
inline ArgSpec out_d(const char* n, std::vector<Dim> d) {
  ArgSpec a = arr_d(n, std::move(d));
  a.hidden = true;
  return a;
}
// Hidden scalar outputs: the routine writes them, the call returns them.
inline ArgSpec out_f64(const char* n) {
  ArgSpec a = f64(n);
  a.hidden = true;
  return a;
}
inline ArgSpec out_i32(const char* n) {
  ArgSpec a = i32(n);
  a.hidden = true;
  return a;
}

// Slots handed to the routine, one pointer per native argument, in the
// routine's own argument order: double* for f64 and array_d, int* for i32
// and array_i, char* (text_len characters, blank padded) for text.
using Invoker = double (*)(void** args, bool& has_value);

struct RoutineSpec {
  const char* name = "";
  std::vector<ArgSpec> args;        // native order
  bool returns_value = false;       // a function (result first) or procedure
  Invoker invoke = nullptr;
  void* cpointer = nullptr;         // extern "C"-callable, never throws
  std::vector<const char*> order;   // conversion order, empty: default
  std::string slot_types;           // 'd', 'i' or 'c' per native argument
};

// Members of a shared block: memory owned by the module state.
struct MemberSpec {
  const char* name;
  Kind kind;                        // f64/i32 (single value) or array_d/array_i
  std::vector<int> dims;            // arrays only
  void* data;
};

struct BlockSpec {
  const char* name;
  std::vector<MemberSpec> members;
};

enum class DocLayout { numpydoc, classic };

struct ModuleSpec {
  const char* name = "";
  DocLayout layout = DocLayout::classic;
  bool routine_names = false;       // __name__ on the routines with a value
  std::vector<RoutineSpec> routines;  // binding order
  std::vector<BlockSpec> blocks;
};

namespace detail {

template <class T>
constexpr bool is_slot_v = std::is_same_v<T, double*> ||
                           std::is_same_v<T, int*> ||
                           std::is_same_v<T, char*>;

template <auto Fn, class R, class... A, std::size_t... I>
double invoke_impl(void** args, bool& has_value, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    Fn(static_cast<A>(args[I])...);
    has_value = false;
    return 0.0;
  } else {
    has_value = true;
    return static_cast<double>(Fn(static_cast<A>(args[I])...));
  }
}

template <auto Fn, class Sig>
struct Entry;

template <auto Fn, class R, class... A>
struct Entry<Fn, R (*)(A...)> {
  static_assert((is_slot_v<A> && ...),
                "routine arguments are double*, int* or char*");
  static constexpr std::size_t arity = sizeof...(A);
  static std::string slot_types() {
    return std::string{(std::is_same_v<A, double*>  ? 'd'
                        : std::is_same_v<A, int*> ? 'i'
                                                  : 'c')...};
  }
  static constexpr bool has_value = !std::is_void_v<R>;
  static double invoke(void** args, bool& value) {
    return invoke_impl<Fn, R, A...>(args, value,
                                    std::index_sequence_for<A...>{});
  }
  // Entry point for other native code: arguments by reference in the
  // routine's order; a failure gives NaN instead of unwinding into C.
  static R c_entry(A... a) noexcept {
    try {
      return Fn(a...);
    } catch (...) {
      if constexpr (!std::is_void_v<R>)
        return std::numeric_limits<R>::quiet_NaN();
    }
  }
};

}  // namespace detail

// A routine of the table: `Fn` is a C++ function taking its arguments by
// reference (pointers) in the order of `args`.
template <auto Fn>
RoutineSpec routine(const char* name, std::vector<ArgSpec> args,
                    std::vector<const char*> order = {}) {
  using E = detail::Entry<Fn, decltype(Fn)>;
  RoutineSpec r;
  r.name = name;
  r.args = std::move(args);
  r.returns_value = E::has_value;
  r.invoke = &E::invoke;
  if constexpr (E::has_value)
    r.cpointer = reinterpret_cast<void*>(&E::c_entry);
  r.order = std::move(order);
  r.slot_types = E::slot_types();
  return r;
}

}  // namespace densora::binding

// Defines PyInit_<name> building the module from `spec_fn()` (a function
// returning const ModuleSpec&).
struct _object;
namespace densora::binding {
_object* make_module(const ModuleSpec& table);
}
#define DENSORA_DEFINE_MODULE(NAME, SPEC_FN)                    \
  extern "C" __attribute__((visibility("default"))) _object*    \
  PyInit_##NAME() {                                             \
    return ::densora::binding::make_module(SPEC_FN());          \
  }
