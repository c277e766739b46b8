// The state object of a module (its model), connected to sys.stdout, and to
// sys.stdin where it asks questions: made at first use (every module asks
// for it at import), renewed in place after a fork stopped a routine.
#pragma once
#include <type_traits>

#include "binding/frame/console.hpp"
#include "binding/frame/table.hpp"

namespace densora::binding {

template <class T>
constexpr bool reads_answers_v = std::is_constructible_v<T, MessageSink&, LineSource&>;

template <class T>
T& module_state() {
  if constexpr (reads_answers_v<T>) {
    static T s(python_stdout(), python_stdin());
    return s;
  } else {
    static T s(python_stdout());
    return s;
  }
}

// For ModuleSpec::renew_state.
template <class T>
void renew_module_state() {
  if constexpr (reads_answers_v<T>)
    remake(module_state<T>(), python_stdout(), python_stdin());
  else
    remake(module_state<T>(), python_stdout());
}

// The table of a module keeping a state of type T: the state is made now,
// at import, before any routine can run, and renewed after a fork.
template <class T>
ModuleSpec stateful_module(const char* name, DocLayout layout, bool routine_names) {
  module_state<T>();
  ModuleSpec m;
  m.name = name;
  m.layout = layout;
  m.routine_names = routine_names;
  m.renew_state = renew_module_state<T>;
  return m;
}

}  // namespace densora::binding
