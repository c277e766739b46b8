#include "model/engine.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/flux.hpp"
#include "core/layers.hpp"
#include "core/modip.hpp"
#include "core/parallel.hpp"
#include "core/profile.hpp"
#include "ecef/ecef.hpp"
#include "model/direction.hpp"
#include "model/evaluator.hpp"
#include "slant/geometry.hpp"
#include "slant/slant.hpp"

namespace densora::model {

const char* const peak_names[peak_count] = {
    "foF2", "foF1", "foE", "hmF2", "hmF1", "hmE", "NmF2", "NmF1", "NmE",
    "M3000F2"};

ArgumentError::ArgumentError(int argument, std::uint64_t index, double value,
                             const std::string& reason)
    : Error(ErrorKind::value,
            "argument " + std::to_string(argument) + " element " +
                std::to_string(index) + " (in C order) " + reason),
      argument_(argument),
      index_(index),
      value_(value),
      reason_(reason) {}

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

inline double f64(const Strided& s, std::ptrdiff_t off) {
  double v;
  std::memcpy(&v, s.data + off, sizeof v);
  return v;
}

// --- the rules of the kinds ------------------------------------------------

bool whole_month(double m) { return m >= 1 && m <= 12 && m == std::floor(m); }

// A month that passed whole_month, as the integer the model takes (0, which
// the epoch refuses, for anything else: no out-of-range conversion).
int month_of(double m) { return whole_month(m) ? static_cast<int>(m) : 0; }

// The reason a value breaks its kind's rule, or nullptr.
const char* broken_rule(Kind kind, double v) {
  switch (kind) {
    case Kind::latitude:
      try {
        checked_latitude(v, "lat");
      } catch (const Error&) {
        return "is outside -90..90 degrees";
      }
      return nullptr;
    case Kind::month:
      return whole_month(v) ? nullptr : "is not a whole month 1..12";
    case Kind::flux:
      return flux_too_low(v) ? "is below 63 flux units, the model's lower limit"
                             : nullptr;
    case Kind::real:
      return nullptr;
  }
  return nullptr;
}

// Checks input i's own elements (a broadcast dimension is visited once), in
// C order; the first bad one is an ArgumentError at its first flat index in
// the broadcast shape.
void check_input(const Shape& s, const Strided& in, int i, Kind kind) {
  if (kind == Kind::real || s.size() == 0) return;
  bool one = true;  // a scalar, or broadcast along every dimension
  for (auto st : in.strides) one &= st == 0;
  if (one) {
    const double v = f64(in, 0);
    if (const char* why = broken_rule(kind, v)) throw ArgumentError(i, 0, v, why);
    return;
  }
  Shape own;
  Strided ops[2];
  ops[0].data = in.data;
  ops[1].data = nullptr;
  std::ptrdiff_t step = 1;
  std::vector<std::ptrdiff_t> index(s.dims.size());
  for (std::size_t d = s.dims.size(); d-- > 0;) {
    index[d] = step;
    step *= s.dims[d];
  }
  for (std::size_t d = 0; d < s.dims.size(); ++d) {
    if (in.strides[d] == 0 && s.dims[d] > 1) continue;
    own.dims.push_back(s.dims[d]);
    ops[0].strides.push_back(in.strides[d]);
    ops[1].strides.push_back(index[d]);
  }
  for_elements(own, ops, 2, 0, own.size(),
               [&](std::size_t, const std::ptrdiff_t* o) {
                 const double v = f64(in, o[0]);
                 if (const char* why = broken_rule(kind, v))
                   throw ArgumentError(i, static_cast<std::uint64_t>(o[1]), v, why);
               });
}

// A failure of the model at one element (a point too near the Earth's
// centre) names that element.
[[noreturn]] void rethrow_at(const Error& e, std::size_t k) {
  if (e.kind() != ErrorKind::value || dynamic_cast<const ArgumentError*>(&e))
    throw;
  throw ArgumentError(-1, k, nan, e.what());
}

// --- evaluators kept across calls ----------------------------------------

// Each thread keeps the evaluators of the last data sets it worked on, so
// that a run of small calls does not rebuild them or redo their epochs. An
// entry is known by the data set's address while that data set lives (the
// caller holds it during a call; a new data set at a freed one's address
// finds the entry expired). A call made while the thread's entry is in use
// (from a signal handler that the interrupt poll runs) gets an evaluator of
// its own.
class Kept {
 public:
  struct Entry {
    std::weak_ptr<const DataSet> data;
    const DataSet* raw = nullptr;
    bool fast = false;
    bool busy = false;
    std::uint64_t used = 0;  // when last taken (entries never move)
    std::unique_ptr<Evaluator> ev;
  };

  Entry* get(const std::shared_ptr<const DataSet>& d, bool fast) {
    ++clock_;
    for (Entry& e : entries_)
      if (e.ev && e.raw == d.get() && e.fast == fast && !e.data.expired()) {
        if (e.busy) return nullptr;
        e.used = clock_;
        return &e;
      }
    // Replace the least recent that is not in use.
    Entry* old = nullptr;
    for (Entry& e : entries_)
      if (!e.busy && (old == nullptr || e.used < old->used)) old = &e;
    if (old == nullptr) return nullptr;
    old->ev.reset();
    old->ev = std::make_unique<Evaluator>(*d, fast);
    old->data = d;
    old->raw = d.get();
    old->fast = fast;
    old->used = clock_;
    return old;
  }

 private:
  std::array<Entry, 2> entries_;
  std::uint64_t clock_ = 0;
};

// The evaluator of one piece of work on this thread: the kept one, marked in
// use while the piece runs, or one of its own.
class Borrowed {
 public:
  explicit Borrowed(const Call& call) {
    thread_local Kept kept;
    entry_ = kept.get(call.data, call.run.fast);
    if (entry_) {
      entry_->busy = true;
      ev_ = entry_->ev.get();
    } else {
      own_ = std::make_unique<Evaluator>(*call.data, call.run.fast);
      ev_ = own_.get();
    }
  }
  ~Borrowed() {
    if (entry_) entry_->busy = false;
  }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  Evaluator& operator*() const { return *ev_; }

 private:
  Kept::Entry* entry_ = nullptr;
  std::unique_ptr<Evaluator> own_;
  Evaluator* ev_ = nullptr;
};

// Runs body(evaluator, begin, end, counts) over [0, n) on run.threads
// threads, each thread with its kept evaluator. A piece that fails or is
// interrupted drops the points its evaluator still holds (their outputs
// may be gone).
template <class Body>
void run_items(const Call& call, std::size_t n, std::size_t min_chunk,
               Counts& counts, Body&& body) {
  if (n == 0) return;
  const auto piece = [&](std::size_t b, std::size_t e, Counts& local) {
    Borrowed held(call);
    Evaluator& ev = *held;
    try {
      body(ev, b, e, local);
      ev.flush();
    } catch (...) {
      ev.discard();
      throw;
    }
  };
  if (n <= min_chunk) {
    // One piece: on this thread, without the loop's machinery (a call of a
    // point or a ray costs microseconds).
    piece(0, n, counts);
    return;
  }
  std::atomic<std::uint64_t> capped{0}, rejected{0}, outside{0};
  parallel_for(
      n,
      [&](std::size_t b, std::size_t e) {
        Counts local;
        piece(b, e, local);
        capped.fetch_add(local.capped, std::memory_order_relaxed);
        rejected.fetch_add(local.rejected, std::memory_order_relaxed);
        outside.fetch_add(local.outside, std::memory_order_relaxed);
      },
      min_chunk, call.run.threads);
  counts.capped += capped.load();
  counts.rejected += rejected.load();
  counts.outside += outside.load();
}

// Runs f(evaluator, epoch, offsets, k, counts) for every element, k its
// index in the C-ordered result; the epoch inputs (month, ut, flux) are the
// last three inputs. Elements that differ only in input `varying` run one
// after the other (see inner_runs).
template <class F>
void each_element(const Call& call, int varying, std::size_t min_chunk,
                  Counts& c, F&& f) {
  const int nin = static_cast<int>(call.in.size());
  const Strided* in = call.in.data();
  const Order order = inner_runs(call.shape, in, nin, varying);
  run_items(call, call.shape.size(), min_chunk, c,
            [&](Evaluator& ev, std::size_t b, std::size_t e, Counts& lc) {
              for_elements(order.shape, order.ops.data(), nin + 1, b, e,
                           [&](std::size_t, const std::ptrdiff_t* o) {
                const std::size_t k = static_cast<std::size_t>(o[nin]);
                try {
                  const auto& ep =
                      ev.epoch(month_of(f64(in[nin - 3], o[nin - 3])),
                               f64(in[nin - 2], o[nin - 2]),
                               f64(in[nin - 1], o[nin - 1]));
                  lc.capped += ep.epoch.capped;
                  const std::uint64_t off = ev.off_map();
                  f(ev, ep, o, k, lc);
                  lc.outside += ev.off_map() != off;
                } catch (const Error& err) {
                  rethrow_at(err, k);
                }
              });
            });
}

// The content (TECU) of the straight line between two points for a
// prepared epoch; NaN, with `why` set, for a ray the checks refuse.
double ray_content(Evaluator& ev, const Evaluator::Prepared& e, double lat1,
                   double lon1, double h1, double lat2, double lon2,
                   double h2, Refusal& why) {
  why = Refusal::none;
  lat1 = checked_latitude(lat1, "lat1");
  lat2 = checked_latitude(lat2, "lat2");
  if (std::isnan(lat1) || std::isnan(lon1) || std::isnan(h1) ||
      std::isnan(lat2) || std::isnan(lon2) || std::isnan(h2) ||
      std::isnan(e.epoch.ut1) || std::isnan(e.epoch.flx1))
    return nan;
  // A segment's content does not depend on its direction: the lower end
  // goes first (ties by position), as the ray checks want it.
  if (std::tie(h2, lat2, lon2) < std::tie(h1, lat1, lon1)) {
    std::swap(lat1, lat2);
    std::swap(lon1, lon2);
    std::swap(h1, h2);
  }
  NullSink quiet;
  slant::RisingRay parts[2];
  int nparts;
  try {
    nparts = slant::rising_parts(quiet, lat1, lon1, h1, lat2, lon2, h2, parts);
  } catch (const Error& err) {
    if (err.kind() != ErrorKind::value) throw;
    why = Refusal::below_ground;
    return nan;
  }
  double total = 0;
  for (int k = 0; k < nparts; ++k) {
    const slant::RisingRay& r = parts[k];
    Profile vertical{};
    if (r.vertical) ev.profile(e, checked_latitude(r.plat, "lat"), r.plon, vertical);
    const slant::DistancePass pass = [&](const double* x, double* v,
                                         std::size_t m) {
      for (std::size_t i = 0; i < m; ++i) {
        double h, alat, along;
        slant::geogra(x[i], r.pp, re, r.sa, r.ca, r.ssig, r.csig,
                      r.along1, h, alat, along);
        ev.density_to(e, checked_latitude(alat, "lat"), along, h, &v[i]);
      }
      ev.flush();
    };
    const double part = slant::integrate_plan(r, vertical, pass, nullptr);
    total = k == 0 ? part : total + part;
  }
  // 10^15 m^-2 to TECU.
  return total / 10;
}

// The ray kernels: rays parallel over threads, one at a time per thread.
// Points go in the pool's smallest pieces, so that a call of a few thousand
// points still spreads over every thread.
constexpr std::size_t rays_per_chunk = 1;
constexpr std::size_t points_per_chunk = 32;

// The ray kernels: `ends` maps an element's inputs to the two points.
template <class Ends>
void rays(const Call& call, Counts& c, Ends&& ends) {
  double* out = call.out[0];
  std::uint8_t* refusals = call.refusals;
  each_element(call, -1, rays_per_chunk, c,
               [&](Evaluator& ev, const Evaluator::Prepared& ep,
                   const std::ptrdiff_t* o, std::size_t k, Counts& lc) {
                 double p[6];
                 ends(o, p);
                 Refusal why;
                 out[k] = ray_content(ev, ep, p[0], p[1], p[2], p[3], p[4],
                                      p[5], why);
                 lc.rejected += why != Refusal::none;
                 if (refusals) refusals[k] = static_cast<std::uint8_t>(why);
               });
}

// The density kernels: `position` maps an element's inputs to latitude
// (checked), longitude and height.
template <class Position>
void points(const Call& call, int varying, Counts& c, Position&& position) {
  double* out = call.out[0];
  each_element(call, varying, points_per_chunk, c,
               [&](Evaluator& ev, const Evaluator::Prepared& ep,
                   const std::ptrdiff_t* o, std::size_t k, Counts&) {
                 double lat, lon, h;
                 position(o, lat, lon, h);
                 ev.density_to(ep, lat, lon, h, out + k);
               });
}

// Geodetic position (degrees, latitude checked; km) of an Earth-centred one
// (metres). Within about 43 km of the Earth's centre the conversion's
// latitude leaves -90..90.
void geodetic(double x, double y, double z, const char* what, double& lat,
              double& lon, double& h) {
  eceftolaloh(lat, lon, h, x, y, z);
  try {
    lat = checked_latitude(lat, "lat");
  } catch (const Error&) {
    throw_value(std::string(what) +
                ": the point is too close to the Earth's centre (latitude " +
                std::to_string(lat) + " outside -90..90)");
  }
}

// --- the kernels, inputs in the order of their table entries ----------------

// lat, lon, month, ut, flux; out: the peak_names
void peaks(const Call& call, Counts& c) {
  const Strided* in = call.in.data();
  each_element(call, -1, points_per_chunk, c,
               [&](Evaluator& ev, const Evaluator::Prepared& ep,
                   const std::ptrdiff_t* o, std::size_t k, Counts&) {
                 const double lat = checked_latitude(f64(in[0], o[0]), "lat");
                 Profile pr;
                 PointLayers pk;
                 ev.profile(ep, lat, f64(in[1], o[1]), pr, &pk);
                 const double v[peak_count] = {
                     pk.fof2,  pk.fof1,  pk.foe,
                     pr.hm[0], pr.hm[1], pr.hm[2],
                     peak_density(pk.fof2) * 1e11,
                     peak_density(pk.fof1) * 1e11,
                     peak_density(pk.foe) * 1e11, pk.m3000};
                 for (int i = 0; i < peak_count; ++i) call.out[i][k] = v[i];
               });
}

// lat, lon, height, month, ut, flux
void density(const Call& call, Counts& c) {
  const Strided* in = call.in.data();
  // A column of heights (input 2) above one position shares its profile.
  points(call, 2, c,
         [&](const std::ptrdiff_t* o, double& lat, double& lon, double& h) {
           lat = checked_latitude(f64(in[0], o[0]), "lat");
           lon = f64(in[1], o[1]);
           h = f64(in[2], o[2]);
         });
}

// x, y, z, month, ut, flux
void density_ecef(const Call& call, Counts& c) {
  const Strided* in = call.in.data();
  points(call, -1, c,
         [&](const std::ptrdiff_t* o, double& lat, double& lon, double& h) {
           geodetic(f64(in[0], o[0]), f64(in[1], o[1]), f64(in[2], o[2]),
                    "x, y, z", lat, lon, h);
         });
}

// lat, lon, month, ut, flux; options hmin, hmax (km)
void vtec(const Call& call, Counts& c) {
  const Strided* in = call.in.data();
  const double hmin = call.options[0], hmax = call.options[1];
  rays(call, c, [&](const std::ptrdiff_t* o, double* p) {
    p[0] = p[3] = f64(in[0], o[0]);
    p[1] = p[4] = f64(in[1], o[1]);
    p[2] = hmin;
    p[5] = hmax;
  });
}

// lat1, lon1, height1, lat2, lon2, height2, month, ut, flux; either end
// may come first (the lower one goes first)
void stec(const Call& call, Counts& c) {
  const Strided* in = call.in.data();
  rays(call, c, [&](const std::ptrdiff_t* o, double* p) {
    for (int i = 0; i < 6; ++i) p[i] = f64(in[i], o[i]);
  });
}

// lat, lon, height, azimuth, elevation, month, ut, flux; option top (km)
void stec_azel(const Call& call, Counts& c) {
  const Strided* in = call.in.data();
  const double top = call.options[0];
  rays(call, c, [&](const std::ptrdiff_t* o, double* p) {
    p[0] = checked_latitude(f64(in[0], o[0]), "lat");
    p[1] = f64(in[1], o[1]);
    p[2] = f64(in[2], o[2]);
    point_towards(p[0], p[1], p[2], f64(in[3], o[3]), f64(in[4], o[4]), top,
                  p[3], p[4]);
    p[5] = top;
  });
}

// x1, y1, z1, x2, y2, z2, month, ut, flux
void stec_ecef(const Call& call, Counts& c) {
  const Strided* in = call.in.data();
  rays(call, c, [&](const std::ptrdiff_t* o, double* p) {
    geodetic(f64(in[0], o[0]), f64(in[1], o[1]), f64(in[2], o[2]),
             "x1, y1, z1", p[0], p[1], p[2]);
    geodetic(f64(in[3], o[3]), f64(in[4], o[4]), f64(in[5], o[5]),
             "x2, y2, z2", p[3], p[4], p[5]);
  });
}

}  // namespace

// name, inputs, options, outputs, rays, kernel
const std::vector<Method>& methods() {
  static const std::vector<Method> table = {
      {"density", 6, 0, 1, false, density},
      {"peaks", 5, 0, peak_count, false, peaks},
      {"vtec", 5, 2, 1, true, vtec},
      {"stec", 9, 0, 1, true, stec},
      {"stec_azel", 8, 1, 1, true, stec_azel},
      {"density_ecef", 6, 0, 1, false, density_ecef},
      {"stec_ecef", 9, 0, 1, true, stec_ecef},
  };
  return table;
}

const Method* find_method(std::string_view name) {
  for (const Method& m : methods())
    if (name == m.name) return &m;
  return nullptr;
}

void check(const Method& m, const Call& call, std::string_view kinds) {
  if (static_cast<int>(call.in.size()) != m.inputs ||
      static_cast<int>(kinds.size()) != m.inputs ||
      static_cast<int>(call.options.size()) != m.options || m.inputs < 3)
    throw_value(std::string(m.name) + ": wrong number of inputs or options");
  for (int i = 0; i < m.inputs; ++i)
    check_input(call.shape, call.in[static_cast<std::size_t>(i)], i,
                static_cast<Kind>(kinds[static_cast<std::size_t>(i)]));
}

Counts evaluate(const Method& m, const Call& call, std::string_view kinds) {
  check(m, call, kinds);
  return run(m, call);
}

Counts run(const Method& m, const Call& call) {
  if (static_cast<int>(call.out.size()) != m.outputs)
    throw_value(std::string(m.name) + ": wrong number of outputs");
  Counts c;
  m.kernel(call, c);
  return c;
}

}  // namespace densora::model
