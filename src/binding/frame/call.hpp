// A call of a routine from Python (vectorcall convention).
#pragma once
#include <cstddef>

#include "binding/frame/compiled.hpp"

namespace densora::binding {

PyObject* call(const Compiled& c, PyObject* const* args, std::size_t nargs, PyObject* kwnames);

}  // namespace densora::binding
