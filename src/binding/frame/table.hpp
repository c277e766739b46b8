// Declarative description of a module: its routines and its shared blocks.
//
// A routine is declared once: the C++ function it calls and its arguments
// named beside it, in the function's own order,
//
//   routine<&densora::topq>("topq", f64("h"), f64("ano"), f64("hmax"), f64("ho"))
//
// The by-pointer adapter (the frame's slots and the `_cpointer` entry for
// native callers) is derived from the function's signature, and the count
// and kind of every named argument are checked against that signature at
// compile time. Everything Python-facing (parsing, conversion, hidden
// outputs, results, messages, doc texts) is generated from the names.
#pragma once
#include <cstdint>
#include <limits>
#include <new>
#include <string_view>
#include <tuple>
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
  bool hidden = false;              // hidden output (created, returned)
};

// ------------------------------------------------------------ arguments --

// What an argument is, as a type, so that a list can be checked against
// the parameters of its function. Accepted parameter types:
namespace tag {
struct in_d {};              // input float: double, or double& (a copy)
struct in_i {};              // input int: int, or int& (a copy)
template <int N>
struct text {};              // input string(len=N): std::string_view or char*
struct arr_d {};             // array('d'): const double* or double*
struct arr_i {};             // array('i'): const int* or int*
struct out_d {};             // hidden array('d'): double*
struct out_f64 {};           // hidden float: double&
struct out_i32 {};           // hidden int: int&
}  // namespace tag

template <class Tag>
struct Arg {
  ArgSpec arg;
};

inline Arg<tag::in_d> f64(const char* n) { return {{n, Kind::f64}}; }
inline Arg<tag::in_i> i32(const char* n) { return {{n, Kind::i32}}; }
// N characters, blank padded; a longer text is cut.
template <int N>
Arg<tag::text<N>> text(const char* n) {
  static_assert(N >= 1, "a text argument holds at least one character");
  return {{n, Kind::text, N}};
}
inline Arg<tag::arr_d> arr_d(const char* n, std::vector<Dim> d) {
  Arg<tag::arr_d> a{{n, Kind::array_d}};
  a.arg.dims = std::move(d);
  return a;
}
inline Arg<tag::arr_i> arr_i(const char* n, std::vector<Dim> d) {
  Arg<tag::arr_i> a{{n, Kind::array_i}};
  a.arg.dims = std::move(d);
  return a;
}
// Optional integer whose default is len(array).
inline Arg<tag::in_i> opt_dim(const char* n, const char* array) {
  Arg<tag::in_i> a{{n, Kind::i32}};
  a.arg.optional = true;
  a.arg.default_of = array;
  return a;
}
// Hidden output array of doubles, created zeroed and returned.
inline Arg<tag::out_d> out_d(const char* n, std::vector<Dim> d) {
  Arg<tag::out_d> a{{n, Kind::array_d}};
  a.arg.dims = std::move(d);
  a.arg.hidden = true;
  return a;
}
// Hidden scalar outputs: the routine writes them, the call returns them.
inline Arg<tag::out_f64> out_f64(const char* n) {
  Arg<tag::out_f64> a{{n, Kind::f64}};
  a.arg.hidden = true;
  return a;
}
inline Arg<tag::out_i32> out_i32(const char* n) {
  Arg<tag::out_i32> a{{n, Kind::i32}};
  a.arg.hidden = true;
  return a;
}

// A group of arguments shared by several routines, spliced into a list.
template <class... T>
std::tuple<Arg<T>...> args(Arg<T>... a) {
  return {std::move(a)...};
}

// -------------------------------------------------------------- tables --

// The frame's slots, one pointer per argument in the routine's order:
// double* for float arguments and double arrays, int* for int arguments and
// int arrays, char* (text_len characters, blank padded) for texts.
using Invoker = double (*)(void** slots, bool& has_value);

// Replaces a module's state with a newly made one (after a fork stopped a
// routine half way). Set by modules whose routines keep state.
using Renewer = void (*)();

struct RoutineSpec {
  const char* name = "";
  std::vector<ArgSpec> args;        // the function's order
  bool returns_value = false;       // a function (result first) or procedure
  Invoker invoke = nullptr;
  void* cpointer = nullptr;         // by-pointer entry for native callers
  std::vector<const char*> order;   // conversion order, empty: default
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
  Renewer renew_state = nullptr;
};

// Appends routines to a module's list.
inline void append(std::vector<RoutineSpec>& to, std::vector<RoutineSpec> more) {
  for (auto& r : more) to.push_back(std::move(r));
}

// Makes a new state object in the storage of the old one, so that views
// into it (shared blocks) stay valid. The old one is abandoned, never
// destroyed: it may be half written.
template <class T, class... A>
void remake(T& state, A&... a) {
  ::new (static_cast<void*>(&state)) T(a...);
}

// Held by a native entry point while its routine runs: the module lock a
// Python call takes, without needing the interpreter lock. Not entered when
// this thread already runs a routine of the module.
class NativeEntry {
 public:
  NativeEntry() noexcept;
  ~NativeEntry();
  NativeEntry(const NativeEntry&) = delete;
  NativeEntry& operator=(const NativeEntry&) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_ = false;
};

// ------------------------------------------------------------ adapters --

namespace detail {

// How a slot pointer becomes the parameter of type P for an argument Tag.
template <class Tag, class P>
struct Bind {
  static constexpr bool ok = false;
};
template <class P, class Ptr>
struct Deref {
  static constexpr bool ok = true;
  using Slot = Ptr;
  static P get(Ptr p) { return *p; }
};
template <class P>
struct Pass {
  static constexpr bool ok = true;
  using Slot = std::remove_const_t<std::remove_pointer_t<P>>*;
  static P get(Slot p) { return p; }
};
template <> struct Bind<tag::in_d, double> : Deref<double, double*> {};
template <> struct Bind<tag::in_d, double&> : Deref<double&, double*> {};
template <> struct Bind<tag::in_i, int> : Deref<int, int*> {};
template <> struct Bind<tag::in_i, int&> : Deref<int&, int*> {};
template <> struct Bind<tag::out_f64, double&> : Deref<double&, double*> {};
template <> struct Bind<tag::out_i32, int&> : Deref<int&, int*> {};
template <> struct Bind<tag::arr_d, const double*> : Pass<const double*> {};
template <> struct Bind<tag::arr_d, double*> : Pass<double*> {};
template <> struct Bind<tag::arr_i, const int*> : Pass<const int*> {};
template <> struct Bind<tag::arr_i, int*> : Pass<int*> {};
template <> struct Bind<tag::out_d, double*> : Pass<double*> {};
template <int N>
struct Bind<tag::text<N>, char*> : Pass<char*> {};
template <int N>
struct Bind<tag::text<N>, std::string_view> {
  static constexpr bool ok = true;
  using Slot = char*;
  static std::string_view get(char* p) { return std::string_view(p, N); }
};

// Parameters and result of a free function or of a member function.
template <class F>
struct Signature;
template <class R, class... P>
struct Signature<R (*)(P...)> {
  using Result = R;
  using Params = std::tuple<P...>;
};
template <class R, class... P>
struct Signature<R (*)(P...) noexcept> : Signature<R (*)(P...)> {};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...)> : Signature<R (*)(P...)> {};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...) const> : Signature<R (*)(P...)> {};

// Argument I (counted from 0) against parameter I: a failure here names the
// position, the argument kind and the parameter type in the compiler's
// instantiation trace.
template <std::size_t I, class Tag, class P>
constexpr bool argument_matches() {
  static_assert(Bind<Tag, P>::ok,
                "argument kind does not fit the routine's parameter type");
  return Bind<Tag, P>::ok;
}

template <class Tags, class Params, std::size_t... I>
constexpr bool all_match(std::index_sequence<I...>) {
  return (argument_matches<I, std::tuple_element_t<I, Tags>,
                           std::tuple_element_t<I, Params>>() && ...);
}

// Fn called with its arguments from pointers; Obj (a function returning the
// module's state object) for member functions, nullptr otherwise.
template <auto Fn, auto Obj, class Tags, class Params>
struct Adapter;

template <auto Fn, auto Obj, class... T, class... P>
struct Adapter<Fn, Obj, std::tuple<T...>, std::tuple<P...>> {
  using R = typename Signature<decltype(Fn)>::Result;

  static R by_pointer(typename Bind<T, P>::Slot... a) {
    if constexpr (std::is_member_function_pointer_v<decltype(Fn)>)
      return (Obj().*Fn)(Bind<T, P>::get(a)...);
    else
      return Fn(Bind<T, P>::get(a)...);
  }

  template <std::size_t... I>
  static R from_slots(void** s, std::index_sequence<I...>) {
    return by_pointer(static_cast<typename Bind<T, P>::Slot>(s[I])...);
  }

  static double invoke(void** slots, bool& has_value) {
    has_value = !std::is_void_v<R>;
    if constexpr (std::is_void_v<R>) {
      from_slots(slots, std::index_sequence_for<T...>{});
      return 0.0;
    } else {
      return from_slots(slots, std::index_sequence_for<T...>{});
    }
  }

  // For other native code: arguments by pointer in the routine's order,
  // under the module lock. A failure gives NaN instead of unwinding into C.
  static R c_entry(typename Bind<T, P>::Slot... a) noexcept {
    NativeEntry entry;
    if (entry.entered()) {
      try {
        return by_pointer(a...);
      } catch (...) {
      }
    }
    if constexpr (!std::is_void_v<R>) return std::numeric_limits<R>::quiet_NaN();
  }
};

template <auto Fn, auto Obj, class... T>
RoutineSpec make_routine(const char* name, std::tuple<Arg<T>...> a) {
  using Sig = Signature<decltype(Fn)>;
  using Params = typename Sig::Params;
  using R = typename Sig::Result;
  static_assert(std::is_void_v<R> || std::is_same_v<R, double>,
                "a routine returns double or nothing");
  static_assert(sizeof...(T) == std::tuple_size_v<Params>,
                "the routine names a different number of arguments than its "
                "function takes");
  RoutineSpec r;
  r.name = name;
  if constexpr (sizeof...(T) == std::tuple_size_v<Params>) {
    static_assert(all_match<std::tuple<T...>, Params>(std::index_sequence_for<T...>{}),
                  "every argument fits its parameter");
    using A = Adapter<Fn, Obj, std::tuple<T...>, Params>;
    std::apply([&](auto&... x) { (r.args.push_back(std::move(x.arg)), ...); }, a);
    r.returns_value = !std::is_void_v<R>;
    r.invoke = &A::invoke;
    if constexpr (!std::is_void_v<R>) r.cpointer = reinterpret_cast<void*>(&A::c_entry);
  }
  return r;
}

template <class Tag>
std::tuple<Arg<Tag>> as_tuple(Arg<Tag> a) {
  return {std::move(a)};
}
template <class... T>
std::tuple<Arg<T>...> as_tuple(std::tuple<Arg<T>...> a) {
  return a;
}

}  // namespace detail

// A routine calling the free function Fn; `a` are single arguments and
// groups made by args(), in the function's order.
template <auto Fn, class... X>
RoutineSpec routine(const char* name, X... a) {
  return detail::make_routine<Fn, nullptr>(
      name, std::tuple_cat(detail::as_tuple(std::move(a))...));
}

// A routine calling the member function Fn of the state object that
// Obj() returns.
template <auto Fn, auto Obj, class... X>
RoutineSpec method(const char* name, X... a) {
  return detail::make_routine<Fn, Obj>(
      name, std::tuple_cat(detail::as_tuple(std::move(a))...));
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
