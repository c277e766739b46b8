// Conversion of Python objects to the native argument forms. Each returns
// false on failure, possibly with a Python error pending; the caller then
// raises its own message with raise_as.
#pragma once
#include <string>
#include <vector>

#include "binding/frame/pyapi.hpp"

namespace densora::binding {

// "input float": float subclass, float(x), complex real part, first element
// of a non-text sequence.
bool to_double(PyObject* obj, double& out);
// "input int": the same chain with int(x); the value must fit in 4 bytes.
bool to_int(PyObject* obj, int& out);
// "input string(len=N)": N characters, cut at N or at a zero character,
// blank padded; `out` must hold N + 1 chars (zero terminated). Returns 1 on
// success, 0 on a failure to be raised with raise_as, -1 when the error set
// is final (a non-contiguous array).
int to_text(PyObject* obj, char* out, int n);

// Array argument. `dims` are the required extents, -1 for a free extent.
// On success `out` holds either the caller's own array (passed through, so
// the routine's writes reach it) or a temporary column-major copy.
// A shape mismatch writes a diagnostic line to standard error and leaves no
// Python error pending.
bool to_array(PyObject* obj, int type_num, const std::vector<npy_intp>& dims,
              Ref& out);

// Raises `message` with the type of the pending error, else `fallback`; the
// pending error becomes its __cause__. A memory failure is raised as
// MemoryError, a codec failure as UnicodeError (their subclasses cannot be
// made from a message), any other type that cannot as `fallback`.
void raise_as(const std::string& message, PyObject* fallback);

// Ordinal word from the last digit alone: 1st, 2nd, 3rd, 4th ... 11st, 12nd.
std::string ordinal(int n);

}  // namespace densora::binding
