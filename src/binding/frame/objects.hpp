// The routine and shared-block object types of a module.
#pragma once
#include "binding/frame/compiled.hpp"

namespace densora::binding {

bool ready_object_types();
// New references; nullptr with a Python error set.
PyObject* new_routine(Compiled* c);
PyObject* new_block(const BlockSpec& b);

}  // namespace densora::binding
