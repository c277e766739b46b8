// Module _densora_model: the data set and the array engine for Python. The
// arrays arrive broadcast to one shape; the work runs with the interpreter
// lock released and stops for a pending signal (KeyboardInterrupt).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "binding/frame/model_error.hpp"
#include "core/errors.hpp"
#include "core/fast.hpp"
#include "core/flux.hpp"
#include "core/parallel.hpp"
#include "model/dataset.hpp"
#include "model/engine.hpp"

namespace py = pybind11;
namespace model = densora::model;

namespace {

// The class is bound with a mutable holder; nothing of it is ever changed.
using DataPtr = std::shared_ptr<model::DataSet>;
DataPtr held(std::shared_ptr<const model::DataSet> d) {
  return std::const_pointer_cast<model::DataSet>(std::move(d));
}

[[noreturn]] void refuse(const std::string& msg) { throw py::value_error(msg); }

// The data set of a Data object. One made without its constructor
// (Data.__new__, a crafted pickle) holds none: pybind11 would hand its
// unconstructed memory to a method taking the data set itself.
DataPtr loaded(py::handle self) {
  try {
    return py::cast<DataPtr>(self);
  } catch (const py::cast_error&) {
    throw py::value_error(
        "uninitialised _densora_model.Data: make one with Data(directory)");
  }
}

// The Python face's exception for a bad input: a ValueError carrying the
// input's position in the method's table entry (-1: none), the element's flat
// index in C order (-1: the input as a whole, e.g. its shape), its value and
// the reason, for the face to name it with the argument and its index.
PyObject* argument_error = nullptr;

[[noreturn]] void raise_argument(int argument, long long index, double value,
                                 const std::string& reason) {
  py::object type = py::reinterpret_borrow<py::object>(argument_error);
  py::object e = type(reason);
  e.attr("argument") = argument;
  e.attr("index") = index;
  e.attr("value") = value;
  e.attr("reason") = reason;
  PyErr_SetObject(argument_error, e.ptr());
  throw py::error_already_set();
}

// The thread count given to a call: 1..max_thread_count.
int thread_arg(int threads) {
  if (threads < 1 || threads > densora::max_thread_count)
    refuse("threads must be 1.." + std::to_string(densora::max_thread_count) +
        ", got " + std::to_string(threads));
  return threads;
}

// Takes the interpreter lock back briefly to run Python's signal handlers;
// one that raises (Ctrl-C: KeyboardInterrupt) leaves its exception pending
// and asks the work to stop.
bool signals_pending(void*) {
  py::gil_scoped_acquire lock;
  return PyErr_CheckSignals() != 0;
}

// Runs work() without the interpreter lock; the loops and the file readers
// in it stop for a pending signal (a FIFO's open waits for its writer).
template <class Work>
void compute(Work&& work) {
  bool interrupted = false;
  {
    py::gil_scoped_release unlocked;
    densora::ScopedInterruptPoll poll(&signals_pending, nullptr);
    try {
      work();
    } catch (const densora::Interrupted&) {
      interrupted = true;
    }
  }
  if (interrupted) {
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
  }
}

// One input: a Python float (or int), or a float64 NumPy array of any
// strides. Scalars are kept in `scalars` (0-d, all strides zero).
struct Input {
  py::array array;  // empty for a scalar
  std::size_t scalar = 0;
};

// One method call: the inputs broadcast together without copying (a
// broadcast dimension gets stride 0), outputs of the common shape, the
// engine's checks and the kernel with the interpreter lock released.
// The UTF-8 text of a str, kept by the str itself (no copy, no decoding
// after the first call for the same object).
std::string_view text_of(const py::str& s) {
  Py_ssize_t n = 0;
  const char* c = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
  if (c == nullptr) throw py::error_already_set();
  return std::string_view(c, static_cast<std::size_t>(n));
}

py::tuple evaluate(py::handle data, const py::str& method_name,
                   const py::tuple& args, const py::str& method_kinds,
                   const py::tuple& opts, int threads, bool fast,
                   bool want_refusals, bool check_only) {
  DataPtr d = loaded(data);
  const std::string_view name = text_of(method_name);
  const std::string_view kinds = text_of(method_kinds);
  const model::Method* m = model::find_method(name);
  if (m == nullptr) refuse("no model method " + std::string(name));
  const std::size_t nin = args.size();
  if (static_cast<int>(nin) != m->inputs || kinds.size() != nin ||
      static_cast<int>(opts.size()) != m->options)
    refuse(std::string(name) + " takes " + std::to_string(m->inputs) + " inputs and " +
           std::to_string(m->options) + " options");
  model::Call call;
  call.data = std::move(d);
  call.run.threads = thread_arg(threads);
  call.run.fast = fast;
  for (auto o : opts) call.options.push_back(o.cast<double>());

  if (nin > static_cast<std::size_t>(model::max_inputs)) refuse("too many inputs");
  double scalars[model::max_inputs];
  std::vector<Input> ins(nin);
  call.in.reserve(nin);
  call.out.reserve(static_cast<std::size_t>(m->outputs));
  int nd = 0;
  for (std::size_t i = 0; i < nin; ++i) {
    PyObject* o = args[i].ptr();
    if (PyFloat_Check(o)) {
      scalars[i] = PyFloat_AS_DOUBLE(o);
      ins[i].scalar = 1;
      continue;
    }
    if (!py::isinstance<py::array>(args[i]))
      raise_argument(static_cast<int>(i), -1, 0, "must be a float or a NumPy array");
    py::array a = py::reinterpret_borrow<py::array>(args[i]);
    if (!a.dtype().equal(py::dtype::of<double>()))
      raise_argument(static_cast<int>(i), -1, 0, "must be an array of float64");
    if (a.ndim() > model::max_dims)
      raise_argument(static_cast<int>(i), -1, 0, "has too many dimensions");
    nd = std::max(nd, static_cast<int>(a.ndim()));
    ins[i].array = std::move(a);
  }
  // The broadcast shape, NumPy's rule: dimensions aligned at the right, each
  // of one length or 1.
  std::vector<py::ssize_t> dims(static_cast<std::size_t>(nd), 1);
  for (std::size_t i = 0; i < nin; ++i) {
    if (ins[i].scalar) continue;
    const py::array& a = ins[i].array;
    const int off = nd - static_cast<int>(a.ndim());
    for (int k = 0; k < a.ndim(); ++k) {
      py::ssize_t& t = dims[static_cast<std::size_t>(off + k)];
      const py::ssize_t n = a.shape(k);
      if (n == t || n == 1) continue;
      if (t == 1) {
        t = n;
        continue;
      }
      raise_argument(static_cast<int>(i), -1, 0, "does not broadcast");
    }
  }
  std::size_t size = 1;
  for (auto n : dims)
    if (__builtin_mul_overflow(size, static_cast<std::size_t>(n), &size))
      raise_argument(-1, -1, 0, "the broadcast shape is too large");
  for (auto n : dims) call.shape.dims.push_back(n);
  for (std::size_t i = 0; i < nin; ++i) {
    model::Strided st;
    st.strides.assign(static_cast<std::size_t>(nd), 0);
    if (ins[i].scalar) {
      st.data = reinterpret_cast<const char*>(&scalars[i]);
    } else {
      const py::array& a = ins[i].array;
      st.data = static_cast<const char*>(a.data());
      const int off = nd - static_cast<int>(a.ndim());
      for (int k = 0; k < a.ndim(); ++k)
        if (a.shape(k) != 1)
          st.strides[static_cast<std::size_t>(off + k)] = a.strides(k);
    }
    call.in.push_back(std::move(st));
  }
  // Every input checked before the outputs take any memory.
  try {
    compute([&] { model::check(*m, call, kinds); });
  } catch (const model::ArgumentError& e) {
    raise_argument(e.argument(), static_cast<long long>(e.index()), e.value(),
                   e.reason());
  }
  if (check_only) return py::make_tuple();
  py::tuple outs(m->outputs);
  for (int k = 0; k < m->outputs; ++k) {
    py::array_t<double> r(dims);
    call.out.push_back(r.mutable_data());
    outs[static_cast<std::size_t>(k)] = std::move(r);
  }
  py::object refusals = py::none();
  if (want_refusals && m->rays) {
    py::array_t<std::uint8_t> r(dims);
    std::memset(r.mutable_data(), 0, size);
    call.refusals = r.mutable_data();
    refusals = std::move(r);
  }
  model::Counts c;
  try {
    compute([&] { c = model::run(*m, call); });
  } catch (const model::ArgumentError& e) {
    raise_argument(e.argument(), static_cast<long long>(e.index()), e.value(),
                   e.reason());
  }
  return py::make_tuple(outs, c.capped, c.rejected, refusals, c.outside);
}

// A 2-D float64 map of the axes' lengths; strides in elements.
void map_arg(const py::array& a, const char* name, std::size_t nlat,
             std::size_t nlon, std::ptrdiff_t& rs, std::ptrdiff_t& cs) {
  if (!a.dtype().equal(py::dtype::of<double>()))
    refuse(std::string(name) + " must be a float64 array");
  if (a.ndim() != 2 || static_cast<std::size_t>(a.shape(0)) != nlat ||
      static_cast<std::size_t>(a.shape(1)) != nlon)
    refuse(std::string(name) + " must have the shape (len(lat), len(lon)) = (" +
        std::to_string(nlat) + ", " + std::to_string(nlon) + ")");
  if (a.strides(0) % 8 != 0 || a.strides(1) % 8 != 0)
    refuse(std::string(name) + " must be aligned to its elements");
  rs = a.strides(0) / 8;
  cs = a.strides(1) / 8;
}

const double* axis_arg(const py::array& a, const char* name,
                       std::ptrdiff_t& stride) {
  if (!a.dtype().equal(py::dtype::of<double>()) || a.ndim() != 1)
    refuse(std::string(name) + " must be a 1-D float64 array");
  if (a.strides(0) % 8 != 0) refuse(std::string(name) + " must be aligned");
  stride = a.strides(0) / 8;
  return static_cast<const double*>(a.data());
}

DataPtr with_maps(py::handle self, const py::array& fof2,
                  const py::array& hmf2, const py::array& lat,
                  const py::array& lon, bool climatology_outside) {
  const DataPtr d = loaded(self);
  std::ptrdiff_t ls, os, frs, fcs, hrs, hcs;
  const double* la = axis_arg(lat, "lat", ls);
  const double* lo = axis_arg(lon, "lon", os);
  const std::size_t nlat = static_cast<std::size_t>(lat.shape(0));
  const std::size_t nlon = static_cast<std::size_t>(lon.shape(0));
  map_arg(fof2, "fof2", nlat, nlon, frs, fcs);
  map_arg(hmf2, "hmf2", nlat, nlon, hrs, hcs);
  if (frs != hrs || fcs != hcs) {
    // One layout for both: copy hmF2 into fof2's.
    py::array_t<double> f = py::array_t<double, py::array::c_style>::ensure(fof2);
    py::array_t<double> h = py::array_t<double, py::array::c_style>::ensure(hmf2);
    return held(d->with_maps(f.data(), h.data(),
                             static_cast<std::ptrdiff_t>(nlon), 1, la, nlat,
                             ls, lo, nlon, os, climatology_outside));
  }
  return held(d->with_maps(static_cast<const double*>(fof2.data()),
                           static_cast<const double*>(hmf2.data()), frs, fcs,
                           la, nlat, ls, lo, nlon, os, climatology_outside));
}

// A file name as the system's bytes (str, bytes or os.PathLike, as open()
// takes it): a str that cannot be encoded or a NUL byte, which would name
// another file, is refused naming the argument.
std::string file_name(const py::object& path) {
  PyObject* raw = nullptr;
  if (!PyUnicode_FSConverter(path.ptr(), &raw)) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      throw py::type_error("path: a str, bytes or os.PathLike file name, not " +
                           std::string(Py_TYPE(path.ptr())->tp_name));
    }
    if (PyErr_ExceptionMatches(PyExc_ValueError)) {
      const bool text = PyErr_ExceptionMatches(PyExc_UnicodeEncodeError);
      PyErr_Clear();
      throw py::value_error("path " + py::repr(path).cast<std::string>() +
                            (text ? ": the file system cannot encode this name"
                                  : ": a file name cannot hold a NUL character"));
    }
    throw py::error_already_set();
  }
  py::bytes held = py::reinterpret_steal<py::bytes>(raw);
  return std::string(held);
}

py::tuple read_map(const py::object& name) {
  const std::string path = file_name(name);
  model::MapFile m;
  compute([&] { m = model::read_map(path); });
  py::array_t<double> v({static_cast<py::ssize_t>(m.nlat), static_cast<py::ssize_t>(m.nlon)});
  std::memcpy(v.mutable_data(), m.values.data(), m.values.size() * sizeof(double));
  py::array_t<double> lat(static_cast<py::ssize_t>(m.nlat));
  std::memcpy(lat.mutable_data(), m.lat.data(), m.lat.size() * sizeof(double));
  py::array_t<double> lon(static_cast<py::ssize_t>(m.nlon));
  std::memcpy(lon.mutable_data(), m.lon.data(), m.lon.size() * sizeof(double));
  return py::make_tuple(v, lat, lon);
}

DataPtr from_bytes(const py::bytes& b) {
  return held(model::DataSet::from_bytes(std::string_view(b)));
}

}  // namespace

PYBIND11_MODULE(_densora_model, m) {
  m.doc() = "The data set and array engine behind densora_tools.Model.";
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const densora::Error& e) {
      densora::binding::raise_model_error(e);
    }
  });

  py::class_<model::DataSet, DataPtr>(m, "Data",
      "The model's data (modip grid, CCIR coefficients of the twelve months,\n"
      "optional foF2/hmF2 maps), immutable and safe to share between threads.")
      .def(py::init([](const std::string& directory) {
             DataPtr d;
             compute([&] { d = held(model::DataSet::load(directory)); });
             return d;
           }),
           py::arg("directory"),
           "Loads modip.asc and ccir11.asc .. ccir22.asc from `directory`.")
      .def("with_maps", &with_maps, py::arg("fof2"), py::arg("hmf2"),
           py::arg("lat"), py::arg("lon"), py::arg("climatology_outside") = false,
           "A copy whose F2 peak comes from 2-D foF2 (MHz) and hmF2 (km) maps\n"
           "of shape (len(lat), len(lon)) on ascending, evenly spaced axes;\n"
           "outside them the model's own peak (climatology_outside) or NaN.")
      .def_property_readonly(
          "directory", [](py::handle self) { return loaded(self)->directory(); },
          "The directory the data were loaded from.")
      .def_property_readonly("has_maps",
                             [](py::handle self) { return loaded(self)->maps() != nullptr; })
      .def("__repr__",
           [](py::handle self) {
             const DataPtr d = loaded(self);
             return "<_densora_model.Data from '" + d->directory() + "'" +
                    (d->maps() ? " with maps" : "") + ">";
           })
      // Rebuilt by a module function from the bytes, so that every pickle
      // protocol works (object state methods serve protocol 2 and later).
      .def("__reduce__", [](py::handle self) {
        return py::make_tuple(py::module_::import("_densora_model").attr("_data_from_bytes"),
                              py::make_tuple(py::bytes(loaded(self)->to_bytes())));
      });
  m.def("_data_from_bytes", &from_bytes, py::arg("state"),
        "The Data whose pickled state (Data.__reduce__) the bytes are.");

  using py::arg;
  argument_error = PyErr_NewExceptionWithDoc(
      "_densora_model.ArgumentError",
      "A bad input: .argument (its position, -1 none), .index (flat, C\n"
      "order; -1 the whole input), .value and .reason.",
      PyExc_ValueError, nullptr);
  if (argument_error == nullptr) throw py::error_already_set();
  m.attr("ArgumentError") = py::handle(argument_error);
  m.def("evaluate", &evaluate, arg("data"), arg("method"), arg("inputs"),
        arg("kinds"), arg("options"), arg("threads"), arg("fast") = false,
        arg("refusals") = false, arg("check_only") = false,
        "Runs a model method on inputs broadcast together (floats or float64\n"
        "arrays), their kinds one character each ('x' any real, 'L' latitude,\n"
        "'M' month, 'F' flux). Returns (outputs, capped, rejected, refusals,\n"
        "outside): refusals per ray (0 none, 1 below the ground) when asked,\n"
        "else None; outside, the points that took the model's peak outside\n"
        "the maps.\n"
        "check_only: the checks alone, returning ().");
  py::list names;
  for (const model::Method& k : model::methods())
    names.append(py::make_tuple(k.name, k.inputs, k.options, k.outputs, k.rays));
  m.attr("methods") = py::tuple(names);
  py::tuple peak_names(model::peak_count);
  for (int i = 0; i < model::peak_count; ++i)
    peak_names[static_cast<std::size_t>(i)] = model::peak_names[i];
  m.attr("peak_names") = peak_names;
  m.attr("flux_min") = densora::flux_min;
  m.attr("flux_max") = densora::flux_max;
  m.attr("max_threads") = densora::max_thread_count;
  m.def(
      "default_threads", [] { return densora::thread_count(); },
      "Threads when none are asked for: $DENSORA_NUM_THREADS (a whole number\n"
      "1..max_threads, the variable named when it is not), else every core\n"
      "this process may run on; read on every call, as the modules do.");
  m.def(
      "fast_mode", [] { return densora::fast::available(); },
      "True where the fast mode's vector maths are built in and the CPU runs\n"
      "them; elsewhere fast=True takes the exact path.");
  m.def("read_map", &read_map, arg("path"),
        "One assimilated map file as (values, lat, lon).");
}
