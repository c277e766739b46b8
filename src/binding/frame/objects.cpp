// The Python objects of a module: routines (callable, with __doc__,
// _cpointer and __name__) and shared blocks (members viewing the module
// state's memory, plus ordinary attributes). Touches the block memory only
// through member reads and assignments.
#include "binding/frame/objects.hpp"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "binding/frame/call.hpp"
#include "binding/frame/convert.hpp"
#include "binding/frame/doc.hpp"

namespace densora::binding {

namespace {

// --------------------------------------------------------- routine type --

struct RoutineObject {
  PyObject_HEAD
  Compiled* c;
  // The interpreter finds this pointer in each instance through tp_vectorcall_offset, so
  // new_routine must set it.
  vectorcallfunc vectorcall;
};

// The top bit of nargsf is a flag, which PyVectorcall_NARGS removes to leave the number of
// positional arguments. Keyword values follow those in args, in the order of kwnames.
PyObject* routine_vectorcall(PyObject* self, PyObject* const* args, std::size_t nargsf,
                             PyObject* kwnames) {
  return call(*reinterpret_cast<RoutineObject*>(self)->c, args,
              PyVectorcall_NARGS(nargsf), kwnames);
}

// The names handled here are tested before the generic lookup, which would otherwise answer
// __doc__ from the type. The entry keeps its own references to the capsule and the name, so each
// read hands out an additional one.
PyObject* routine_getattro(PyObject* self, PyObject* name) {
  Compiled* c = reinterpret_cast<RoutineObject*>(self)->c;
  const char* n = PyUnicode_AsUTF8(name);
  if (n == nullptr) return nullptr;
  if (std::strcmp(n, "__doc__") == 0)
    return PyUnicode_FromStringAndSize(c->doc.data(), static_cast<Py_ssize_t>(c->doc.size()));
  if (std::strcmp(n, "_cpointer") == 0 && c->capsule) {
    Py_INCREF(c->capsule);
    return c->capsule;
  }
  if (std::strcmp(n, "__name__") == 0 && c->name) {
    Py_INCREF(c->name);
    return c->name;
  }
  return PyObject_GenericGetAttr(self, name);
}

PyObject* routine_repr(PyObject* self) {
  return PyUnicode_FromFormat("<fortran %s>",
                              reinterpret_cast<RoutineObject*>(self)->c->qual.c_str());
}

// Fields not set stay zero, and PyType_Ready fills in the type pointer and inherited slots. tp_new
// is not inherited by a static type directly under object, so Python code cannot create a routine
// without an entry.
PyTypeObject routine_type = [] {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "fortran";
  t.tp_basicsize = sizeof(RoutineObject);
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL;
  // Calls with a tuple and a dict are turned into vectorcalls, so both ways of calling end in
  // routine_vectorcall.
  t.tp_call = PyVectorcall_Call;
  t.tp_vectorcall_offset = offsetof(RoutineObject, vectorcall);
  t.tp_getattro = routine_getattro;
  t.tp_repr = routine_repr;
  return t;
}();

// ----------------------------------------------------------- block type --

struct BlockObject {
  PyObject_HEAD
  const BlockSpec* table;
  // Holds only names that are not members, because block_setattro sends member names to the
  // block's memory.
  PyObject* dict;  // ordinary attributes
};

const MemberSpec* find_member(const BlockSpec& b, const char* name) {
  for (const auto& m : b.members)
    if (std::strcmp(m.name, name) == 0) return &m;
  return nullptr;
}

// Every kind other than the two integer ones maps to double, so a new member kind needs its own
// case here.
int member_type(const MemberSpec& m) {
  return (m.kind == Kind::i32 || m.kind == Kind::array_i) ? NPY_INT : NPY_DOUBLE;
}

// Empty dims give a zero-dimensional array, which has one element.
std::vector<npy_intp> member_dims(const MemberSpec& m) {
  return std::vector<npy_intp>(m.dims.begin(), m.dims.end());
}

// Members win over __doc__, then come the ordinary attributes, and the generic lookup is last.
PyObject* block_getattro(PyObject* self, PyObject* name) {
  auto* b = reinterpret_cast<BlockObject*>(self);
  const char* n = PyUnicode_AsUTF8(name);
  if (n == nullptr) return nullptr;
  if (const MemberSpec* m = find_member(*b->table, n)) {
    std::vector<npy_intp> dims = member_dims(*m);
    // The array is a view of m->data, so writing to it changes the module's state. With null
    // strides and the Fortran flag NumPy computes column-major strides: a 2 by 3 member of doubles
    // gets 8 and 16 bytes.
    PyObject* arr = PyArray_New(&PyArray_Type, static_cast<int>(dims.size()), dims.data(),
                                member_type(*m), nullptr, m->data, 0,
                                NPY_ARRAY_FARRAY, nullptr);
    if (!arr) return nullptr;
    // PyArray_SetBaseObject takes over this reference even when it fails, so the error path drops
    // only arr. As the base, the block stays alive as long as the view.
    Py_INCREF(self);
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr), self) < 0) {
      Py_DECREF(arr);
      return nullptr;
    }
    return arr;
  }
  if (std::strcmp(n, "__doc__") == 0) {
    const std::string d = block_doc(*b->table);
    return PyUnicode_FromStringAndSize(d.data(), static_cast<Py_ssize_t>(d.size()));
  }
  // The dictionary returns a borrowed reference, hence the increment. Null means either no such
  // key or an error, and PyErr_Occurred below tells them apart.
  if (PyObject* v = PyDict_GetItemWithError(b->dict, name)) {
    Py_INCREF(v);
    return v;
  }
  if (PyErr_Occurred()) return nullptr;
  return PyObject_GenericGetAttr(self, name);
}

// Python calls this for deletion too, with a null value. The result is 0 on success and -1 with an
// exception set.
int block_setattro(PyObject* self, PyObject* name, PyObject* value) {
  auto* b = reinterpret_cast<BlockObject*>(self);
  const char* n = PyUnicode_AsUTF8(name);
  if (n == nullptr) return -1;
  if (const MemberSpec* m = find_member(*b->table, n)) {
    if (value == nullptr) {
      PyErr_Format(PyExc_AttributeError, "cannot delete member %s of block %s", n,
                   b->table->name);
      return -1;
    }
    Ref arr;
    // Conversion comes before any write to m->data, so a value that cannot be converted leaves the
    // member as it was.
    if (!to_array(value, member_type(*m), member_dims(*m), arr)) {
      raise_as(std::string("failed in converting the value of `") + n + "' of " +
                   module_globals.table->name + "." + b->table->name + " to C/Fortran array",
               PyExc_ValueError);
      return -1;
    }
    auto* a = reinterpret_cast<PyArrayObject*>(arr.get());
    // memmove allows for a source that overlaps the member, such as a view of the member itself.
    // The flat copy depends on to_array delivering the member's type, shape and column-major
    // layout; a 2 by 3 member of doubles takes 48 bytes.
    std::memmove(m->data, PyArray_DATA(a), static_cast<std::size_t>(PyArray_NBYTES(a)));
    return 0;
  }
  // A missing key raises KeyError in the dictionary, which is replaced because attribute deletion
  // should raise AttributeError.
  if (value == nullptr) {
    if (PyDict_DelItem(b->dict, name) < 0) {
      PyErr_SetString(PyExc_AttributeError, "delete non-existing fortran attribute");
      return -1;
    }
    return 0;
  }
  return PyDict_SetItem(b->dict, name, value);
}

// Because this fills tp_call, callable() is true for a block and the error appears only when it is
// called.
PyObject* block_call(PyObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "this fortran object is not callable");
  return nullptr;
}

PyObject* block_repr(PyObject* self) {
  return PyUnicode_FromFormat("<fortran common block %s>",
                              reinterpret_cast<BlockObject*>(self)->table->name);
}

// PyDict_Keys makes a new list, so appending to it leaves the dictionary alone. No name appears
// twice through assignment, as member names never reach the dictionary that way. PyList_Append
// takes its own reference, and s drops the local one.
PyObject* block_dir(PyObject* self, PyObject*) {
  auto* b = reinterpret_cast<BlockObject*>(self);
  PyObject* list = PyDict_Keys(b->dict);
  if (!list) return nullptr;
  for (const auto& m : b->table->members) {
    Ref s(PyUnicode_FromString(m.name));
    if (!s || PyList_Append(list, s.get()) < 0) {
      Py_DECREF(list);
      return nullptr;
    }
  }
  return list;
}

PyMethodDef block_methods[] = {
    {"__dir__", block_dir, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject block_type = [] {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "fortran";
  t.tp_basicsize = sizeof(BlockObject);
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_call = block_call;
  t.tp_getattro = block_getattro;
  t.tp_setattro = block_setattro;
  t.tp_repr = block_repr;
  t.tp_methods = block_methods;
  return t;
}();

}  // namespace

// Must succeed before the first new_routine or new_block; a failure leaves the Python exception
// set.
bool ready_object_types() {
  return PyType_Ready(&routine_type) >= 0 && PyType_Ready(&block_type) >= 0;
}

// PyObject_New initialises only the object header, so both other fields must be set here. The
// entry is not owned and must outlive the object.
PyObject* new_routine(Compiled* c) {
  auto* obj = PyObject_New(RoutineObject, &routine_type);
  if (!obj) return nullptr;
  obj->c = c;
  obj->vectorcall = routine_vectorcall;
  return reinterpret_cast<PyObject*>(obj);
}

// The block keeps the address of b, so the caller must pass an element of the lasting table, not a
// temporary copy.
PyObject* new_block(const BlockSpec& b) {
  auto* obj = PyObject_New(BlockObject, &block_type);
  if (!obj) return nullptr;
  obj->table = &b;
  obj->dict = PyDict_New();
  if (!obj->dict) {
    Py_DECREF(obj);
    return nullptr;
  }
  return reinterpret_cast<PyObject*>(obj);
}

}  // namespace densora::binding
