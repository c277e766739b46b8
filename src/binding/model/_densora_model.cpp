// Module _densora_model: the data set and the array engine for Python. The
// arrays arrive broadcast to one shape; the work runs with the interpreter
// lock released and stops for a pending signal (KeyboardInterrupt).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "binding/frame/model_error.hpp"
#include "core/errors.hpp"
#include "core/fast.hpp"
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

// One input array: float64 (or int32 for the months), of the common shape.
model::Strided input(const py::array& a, const char* name, bool month,
                     const std::vector<py::ssize_t>& shape) {
  const bool ok = month ? a.dtype().equal(py::dtype::of<std::int32_t>())
                        : a.dtype().equal(py::dtype::of<double>());
  if (!ok)
    refuse(std::string(name) + " must be an array of " +
        (month ? "int32" : "float64") + ", got " +
        std::string(py::str(a.dtype())));
  if (a.ndim() != static_cast<py::ssize_t>(shape.size()))
    refuse(std::string(name) + " has " + std::to_string(a.ndim()) +
        " dimensions, the inputs must be broadcast to one shape first");
  for (py::ssize_t d = 0; d < a.ndim(); ++d)
    if (a.shape(d) != shape[static_cast<std::size_t>(d)])
      refuse(std::string(name) +
          " differs in shape from the first input; broadcast them first");
  model::Strided s;
  s.data = static_cast<const char*>(a.data());
  for (py::ssize_t d = 0; d < a.ndim(); ++d) s.strides.push_back(a.strides(d));
  return s;
}

struct Inputs {
  model::Shape shape;
  std::vector<py::ssize_t> dims;
  std::vector<model::Strided> in;
  std::vector<py::array> keep;  // the arrays stay alive during the work
};

// Arrays given as Python objects; the months are the third but last (the
// epoch inputs month, ut, flux come last).
Inputs inputs(const std::vector<std::pair<const char*, py::handle>>& args) {
  const std::size_t month_at = args.size() - 3;
  Inputs r;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!py::isinstance<py::array>(args[i].second))
      refuse(std::string(args[i].first) + " must be a NumPy array");
    r.keep.push_back(py::reinterpret_borrow<py::array>(args[i].second));
  }
  const py::array& first = r.keep[0];
  if (first.ndim() > model::max_dims) refuse("too many dimensions");
  for (py::ssize_t d = 0; d < first.ndim(); ++d) r.dims.push_back(first.shape(d));
  for (auto d : r.dims) r.shape.dims.push_back(d);
  for (std::size_t i = 0; i < args.size(); ++i)
    r.in.push_back(input(r.keep[i], args[i].first, i == month_at, r.dims));
  return r;
}

int thread_arg(int threads) {
  if (threads < 1 || threads > densora::max_thread_count)
    refuse("threads must be 1.." + std::to_string(densora::max_thread_count) +
        ", got " + std::to_string(threads));
  return threads;
}

py::dict counts_dict(const model::Counts& c) {
  py::dict d;
  d["capped"] = c.capped;
  d["rejected"] = c.rejected;
  d["outside"] = c.outside;
  return d;
}

// Takes the interpreter lock back briefly to run Python's signal handlers;
// one that raises (Ctrl-C: KeyboardInterrupt) leaves its exception pending
// and asks the work to stop.
bool signals_pending(void*) {
  py::gil_scoped_acquire lock;
  return PyErr_CheckSignals() != 0;
}

// Runs the work without the interpreter lock, interruptible.
template <class Work>
model::Counts compute(int threads, bool fast, Work&& work) {
  model::Run run;
  run.threads = thread_arg(threads);
  run.fast = fast;
  model::Counts counts;
  bool interrupted = false;
  {
    py::gil_scoped_release unlocked;
    densora::ScopedInterruptPoll poll(&signals_pending, nullptr);
    try {
      work(run, counts);
    } catch (const densora::Interrupted&) {
      interrupted = true;
    }
  }
  if (interrupted) {
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
  }
  return counts;
}

py::array_t<double> result(const Inputs& in) {
  return py::array_t<double>(in.dims);
}

using Arg = std::pair<const char*, py::handle>;

// One call of a kernel with one result array:
// kernel(data, shape, inputs, out, run, counts).
template <class Kernel>
py::tuple one_result(const DataPtr& d, const std::vector<Arg>& args,
                     int threads, bool fast, Kernel&& kernel) {
  Inputs in = inputs(args);
  auto out = result(in);
  double* o = out.mutable_data();
  auto c = compute(threads, fast, [&](const model::Run& run, model::Counts& counts) {
    kernel(*d, in.shape, in.in.data(), o, run, counts);
  });
  return py::make_tuple(out, counts_dict(c));
}

py::tuple density(const DataPtr& d, py::handle lat, py::handle lon,
                  py::handle h, py::handle month, py::handle ut,
                  py::handle flux, int threads, bool fast) {
  return one_result(d, {{"lat", lat}, {"lon", lon}, {"h", h}, {"month", month},
                        {"ut", ut}, {"flux", flux}},
                    threads, fast, model::density);
}

py::tuple peaks(const DataPtr& d, py::handle lat, py::handle lon,
                py::handle month, py::handle ut, py::handle flux, int threads,
                bool fast) {
  Inputs in = inputs(
      {{"lat", lat}, {"lon", lon}, {"month", month}, {"ut", ut}, {"flux", flux}});
  std::vector<py::array_t<double>> outs;
  double* o[model::peak_count];
  for (int i = 0; i < model::peak_count; ++i) {
    outs.push_back(result(in));
    o[i] = outs.back().mutable_data();
  }
  auto c = compute(threads, fast, [&](const model::Run& run, model::Counts& counts) {
    model::peaks(*d, in.shape, in.in.data(), o, run, counts);
  });
  py::dict r;
  for (int i = 0; i < model::peak_count; ++i) r[model::peak_names[i]] = outs[i];
  return py::make_tuple(r, counts_dict(c));
}

py::tuple vtec(const DataPtr& d, py::handle lat, py::handle lon,
               py::handle month, py::handle ut, py::handle flux, double hmin,
               double hmax, int threads, bool fast) {
  return one_result(
      d, {{"lat", lat}, {"lon", lon}, {"month", month}, {"ut", ut}, {"flux", flux}},
      threads, fast,
      [&](const model::DataSet& data, const model::Shape& s,
          const model::Strided* in, double* o, const model::Run& run,
          model::Counts& c) { model::vtec(data, s, in, hmin, hmax, o, run, c); });
}

py::tuple stec(const DataPtr& d, py::handle lat1, py::handle lon1,
               py::handle h1, py::handle lat2, py::handle lon2, py::handle h2,
               py::handle month, py::handle ut, py::handle flux, int threads,
               bool fast) {
  return one_result(d, {{"lat1", lat1}, {"lon1", lon1}, {"h1", h1},
                        {"lat2", lat2}, {"lon2", lon2}, {"h2", h2},
                        {"month", month}, {"ut", ut}, {"flux", flux}},
                    threads, fast, model::stec);
}

py::tuple stec_azel(const DataPtr& d, py::handle lat, py::handle lon,
                    py::handle h, py::handle azimuth, py::handle elevation,
                    py::handle month, py::handle ut, py::handle flux,
                    double top, int threads, bool fast) {
  return one_result(
      d, {{"lat", lat}, {"lon", lon}, {"h", h}, {"azimuth", azimuth},
          {"elevation", elevation}, {"month", month}, {"ut", ut}, {"flux", flux}},
      threads, fast,
      [&](const model::DataSet& data, const model::Shape& s,
          const model::Strided* in, double* o, const model::Run& run,
          model::Counts& c) { model::stec_azel(data, s, in, top, o, run, c); });
}

py::tuple density_ecef(const DataPtr& d, py::handle x, py::handle y,
                       py::handle z, py::handle month, py::handle ut,
                       py::handle flux, int threads, bool fast) {
  return one_result(d, {{"x", x}, {"y", y}, {"z", z}, {"month", month},
                        {"ut", ut}, {"flux", flux}},
                    threads, fast, model::density_ecef);
}

py::tuple stec_ecef(const DataPtr& d, py::handle x1, py::handle y1,
                    py::handle z1, py::handle x2, py::handle y2, py::handle z2,
                    py::handle month, py::handle ut, py::handle flux,
                    int threads, bool fast) {
  return one_result(d, {{"x1", x1}, {"y1", y1}, {"z1", z1}, {"x2", x2},
                        {"y2", y2}, {"z2", z2}, {"month", month}, {"ut", ut},
                        {"flux", flux}},
                    threads, fast, model::stec_ecef);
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

DataPtr with_maps(const DataPtr& d, const py::array& fof2,
                  const py::array& hmf2, const py::array& lat,
                  const py::array& lon, bool climatology_outside) {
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

py::tuple read_map(const std::string& path) {
  model::MapFile m;
  {
    py::gil_scoped_release unlocked;
    m = model::read_map(path);
  }
  py::array_t<double> v({static_cast<py::ssize_t>(m.nlat), static_cast<py::ssize_t>(m.nlon)});
  std::memcpy(v.mutable_data(), m.values.data(), m.values.size() * sizeof(double));
  py::array_t<double> lat(static_cast<py::ssize_t>(m.nlat));
  std::memcpy(lat.mutable_data(), m.lat.data(), m.lat.size() * sizeof(double));
  py::array_t<double> lon(static_cast<py::ssize_t>(m.nlon));
  std::memcpy(lon.mutable_data(), m.lon.data(), m.lon.size() * sizeof(double));
  return py::make_tuple(v, lat, lon);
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
             py::gil_scoped_release unlocked;
             return held(model::DataSet::load(directory));
           }),
           py::arg("directory"),
           "Loads modip.asc and ccir11.asc .. ccir22.asc from `directory`.")
      .def("with_maps", &with_maps, py::arg("fof2"), py::arg("hmf2"),
           py::arg("lat"), py::arg("lon"), py::arg("climatology_outside") = false,
           "A copy whose F2 peak comes from 2-D foF2 (MHz) and hmF2 (km) maps\n"
           "of shape (len(lat), len(lon)) on ascending, evenly spaced axes;\n"
           "outside them the model's own peak (climatology_outside) or NaN.")
      .def_property_readonly("directory", &model::DataSet::directory,
                             "The directory the data were loaded from.")
      .def_property_readonly("has_maps",
                             [](const model::DataSet& d) { return d.maps() != nullptr; })
      .def("__repr__",
           [](const model::DataSet& d) {
             return "<_densora_model.Data from '" + d.directory() + "'" +
                    (d.maps() ? " with maps" : "") + ">";
           })
      .def(py::pickle(
          [](const model::DataSet& d) { return py::bytes(d.to_bytes()); },
          [](const py::bytes& b) {
            return held(model::DataSet::from_bytes(std::string_view(b)));
          }));

  using py::arg;
  const auto threads = arg("threads");
  const auto fast = arg("fast") = false;
  m.def("density", &density, arg("data"), arg("lat"), arg("lon"), arg("h"),
        arg("month"), arg("ut"), arg("flux"), py::kw_only(), threads, fast,
        "Electron density (m^-3) at each element; returns (result, counts).");
  m.def("peaks", &peaks, arg("data"), arg("lat"), arg("lon"), arg("month"),
        arg("ut"), arg("flux"), py::kw_only(), threads, fast,
        "Layer characteristics (foF2 foF1 foE MHz, hmF2 hmF1 hmE km,\n"
        "NmF2 NmF1 NmE m^-3, M3000F2) as a dict of arrays; returns\n"
        "(result, counts).");
  m.def("vtec", &vtec, arg("data"), arg("lat"), arg("lon"), arg("month"),
        arg("ut"), arg("flux"), py::kw_only(), arg("hmin"), arg("hmax"),
        threads, fast,
        "Vertical electron content (TECU) from hmin to hmax (km).");
  m.def("stec", &stec, arg("data"), arg("lat1"), arg("lon1"), arg("h1"),
        arg("lat2"), arg("lon2"), arg("h2"), arg("month"), arg("ut"),
        arg("flux"), py::kw_only(), threads, fast,
        "Slant electron content (TECU) of the straight line between the points.");
  m.def("stec_azel", &stec_azel, arg("data"), arg("lat"), arg("lon"), arg("h"),
        arg("azimuth"), arg("elevation"), arg("month"), arg("ut"), arg("flux"),
        py::kw_only(), arg("top"), threads, fast,
        "Slant electron content (TECU) from a receiver along a direction\n"
        "(degrees, azimuth from north through east) up to height top (km).");
  m.def("density_ecef", &density_ecef, arg("data"), arg("x"), arg("y"),
        arg("z"), arg("month"), arg("ut"), arg("flux"), py::kw_only(), threads,
        fast, "Electron density (m^-3) at Earth-centred positions (m).");
  m.def("stec_ecef", &stec_ecef, arg("data"), arg("x1"), arg("y1"), arg("z1"),
        arg("x2"), arg("y2"), arg("z2"), arg("month"), arg("ut"), arg("flux"),
        py::kw_only(), threads, fast,
        "Slant electron content (TECU) between Earth-centred positions (m).");
  m.def(
      "fast_mode", [] { return densora::fast::available(); },
      "True where the fast mode's vector maths are built in and the CPU runs\n"
      "them; elsewhere fast=True takes the exact path.");
  m.def("read_map", &read_map, arg("path"),
        "One assimilated map file as (values, lat, lon).");
}
