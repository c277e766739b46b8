#include "model/engine.hpp"

#include <algorithm>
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/errors.hpp"
#include "core/flux.hpp"
#include "core/layers.hpp"
#include "core/modip.hpp"
#include "core/parallel.hpp"
#include "core/profile.hpp"
#include "ecef/ecef.hpp"
#include "model/direction.hpp"
#include "model/epoch_order.hpp"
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

// In 1..12 the conversion is defined, and exact for a whole number.
bool whole_month(double m) { return m >= 1 && m <= 12 && m == static_cast<int>(m); }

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

// Whether v keeps kind K's usual rule (a latitude within -90..90, a month
// 1..12 whole, a flux not below the limit): the common case of broken_rule,
// inline, as every element of a call is checked.
template <Kind K>
bool usual(double v) {
  if constexpr (K == Kind::latitude)
    return v >= -90 && v <= 90;
  else if constexpr (K == Kind::month)
    return whole_month(v);
  else if constexpr (K == Kind::flux)
    return !flux_too_low(v);
  else
    return true;
}

// Whether v keeps kind K's rule; only an unusual value asks broken_rule
// (a latitude within 1e-9 beyond a pole, a NaN latitude).
template <Kind K>
bool keeps_rule(double v) {
  return usual<K>(v) || broken_rule(K, v) == nullptr;
}

// Whether every one of n values is usual<K>: two at a time in SSE2 where
// there is, so that a contiguous row is checked at a few instructions a
// value; false sends the row to the value-by-value check.
template <Kind K>
bool all_usual(const double* v, std::ptrdiff_t n) {
  std::ptrdiff_t r = 0;
  bool bad = false;
#if defined(__SSE2__)
  __m128d any = _mm_setzero_pd();
  for (; r + 2 <= n; r += 2) {
    const __m128d x = _mm_loadu_pd(v + r);
    __m128d b;
    if constexpr (K == Kind::latitude) {
      // NaN: unordered.
      b = _mm_or_pd(_mm_or_pd(_mm_cmplt_pd(x, _mm_set1_pd(-90)),
                              _mm_cmpgt_pd(x, _mm_set1_pd(90))),
                    _mm_cmpunord_pd(x, x));
    } else if constexpr (K == Kind::month) {
      // Whole where adding and taking away 2^52 (which leaves no fraction
      // below 2^52) gives it back; NaN never does.
      const __m128d big = _mm_set1_pd(0x1p52);
      b = _mm_or_pd(_mm_or_pd(_mm_cmplt_pd(x, _mm_set1_pd(1)),
                              _mm_cmpgt_pd(x, _mm_set1_pd(12))),
                    _mm_cmpneq_pd(_mm_sub_pd(_mm_add_pd(x, big), big), x));
    } else {
      b = _mm_cmplt_pd(x, _mm_set1_pd(flux_min));
    }
    any = _mm_or_pd(any, b);
  }
  bad = _mm_movemask_pd(any) != 0;
#endif
  for (; r < n; ++r) bad |= !usual<K>(v[r]);
  return !bad;
}

// Checks input i's own elements (a broadcast dimension is visited once), in
// C order; the first bad one is an ArgumentError at its first flat index in
// the broadcast shape.
template <Kind K>
void check_input_of(const ArrayShape& s, const Strided& in, int i) {
  ArrayShape own;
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
  for_rows(own, ops, 2, 0, own.size(),
           [&](std::size_t, const std::ptrdiff_t* o, const std::ptrdiff_t* st,
               std::ptrdiff_t len) {
             const char* row = in.data + o[0];
             if (st[0] == static_cast<std::ptrdiff_t>(sizeof(double)) &&
                 reinterpret_cast<std::uintptr_t>(row) % alignof(double) == 0 &&
                 all_usual<K>(reinterpret_cast<const double*>(row), len))
               return;
             for (std::ptrdiff_t r = 0; r < len; ++r) {
               const double v = f64(in, o[0] + r * st[0]);
               if (!keeps_rule<K>(v))
                 throw ArgumentError(i, static_cast<std::uint64_t>(o[1] + r * st[1]),
                                     v, broken_rule(K, v));
             }
           });
}

void check_input(const ArrayShape& s, const Strided& in, int i, Kind kind) {
  if (kind == Kind::real || s.size() == 0) return;
  bool one = true;  // a scalar, or broadcast along every dimension
  for (auto st : in.strides) one &= st == 0;
  if (one) {
    const double v = f64(in, 0);
    if (const char* why = broken_rule(kind, v)) throw ArgumentError(i, 0, v, why);
    return;
  }
  switch (kind) {
    case Kind::latitude:
      return check_input_of<Kind::latitude>(s, in, i);
    case Kind::month:
      return check_input_of<Kind::month>(s, in, i);
    case Kind::flux:
      return check_input_of<Kind::flux>(s, in, i);
    case Kind::real:
      return;
  }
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

// Elements gathered a batch at a time: each one's index in the result and
// its inputs' values, so the loop over elements does no offset arithmetic
// and finds the epoch's runs by comparing values. A batch taken from one
// row reads a contiguous, aligned input where it lies; other inputs, and
// batches gathered from short rows, are copied into the batch.
constexpr int batch_size = 128;
struct Batch {
  int n = 0;
  std::size_t k[batch_size];
  const double* v[max_inputs];  // input i's values, v[i][0 .. n)
  // All elements of one epoch, whose inputs (the last three) then hold
  // their value at [0] only: a row along which they are broadcast.
  bool one_epoch = false;
  double own[max_inputs][batch_size];
  void gathering(int nin) {
    for (int i = 0; i < nin; ++i) v[i] = own[i];
    one_epoch = false;
  }
};

// One element of a batch: x[i] is its input i.
struct Element {
  const Batch& b;
  int j;
  double operator[](int i) const { return b.v[i][j]; }
};

// m values of input `in` from byte offset `at`, `step` bytes apart, into to.
inline void copy_values(const Strided& in, std::ptrdiff_t at, std::ptrdiff_t step,
                        int m, double* to) {
  if (step == 0) {
    const double v = f64(in, at);
    for (int r = 0; r < m; ++r) to[r] = v;
  } else if (step == static_cast<std::ptrdiff_t>(sizeof(double))) {
    std::memcpy(to, in.data + at, sizeof(double) * static_cast<std::size_t>(m));
  } else {
    for (int r = 0; r < m; ++r) to[r] = f64(in, at + r * step);
  }
}

// Makes batches of the rows of the iteration (ops[nin] the result index,
// as inner_runs gives it) and calls f(batch) on each.
template <class F>
void batch_rows(const ArrayShape& shape, const Strided* ops, int nin,
                std::size_t begin, std::size_t end, F&& f) {
  // Rows at least this long make batches of their own.
  constexpr std::ptrdiff_t long_row = 32;
  Batch b;
  b.gathering(nin);
  for_rows(shape, ops, nin + 1, begin, end,
           [&](std::size_t, const std::ptrdiff_t* p, const std::ptrdiff_t* step,
               std::ptrdiff_t len) {
             for (std::ptrdiff_t r0 = 0; r0 < len;) {
               const bool own_batch = b.n == 0 && len - r0 >= long_row;
               const int m = static_cast<int>(
                   std::min<std::ptrdiff_t>(len - r0, batch_size - b.n));
               b.one_epoch = own_batch && step[nin - 3] == 0 && step[nin - 2] == 0 &&
                             step[nin - 1] == 0;
               for (int i = 0; i < nin; ++i) {
                 const std::ptrdiff_t at = p[i] + r0 * step[i];
                 const char* from = ops[i].data + at;
                 if (b.one_epoch && i >= nin - 3) {
                   b.v[i] = b.own[i];
                   b.own[i][0] = f64(ops[i], at);
                 } else if (own_batch && step[i] == static_cast<std::ptrdiff_t>(sizeof(double)) &&
                     reinterpret_cast<std::uintptr_t>(from) % alignof(double) == 0) {
                   b.v[i] = reinterpret_cast<const double*>(from);
                 } else {
                   b.v[i] = b.own[i];
                   copy_values(ops[i], at, step[i], m, b.own[i] + b.n);
                 }
               }
               const std::ptrdiff_t k0 = p[nin] + r0 * step[nin];
               for (int r = 0; r < m; ++r)
                 b.k[b.n + r] = static_cast<std::size_t>(k0 + r * step[nin]);
               b.n += m;
               r0 += m;
               if (own_batch || b.n == batch_size) {
                 f(static_cast<const Batch&>(b));
                 b.n = 0;
                 b.gathering(nin);
               }
             }
           });
  if (b.n > 0) f(static_cast<const Batch&>(b));
}

// Runs f(evaluator, epoch, x, k, counts) for every element, x its inputs
// (an Element) and k its index in the C-ordered result; the epoch inputs
// (month, ut, flux) are the last three inputs. Elements that differ only in
// input `varying` run one after the other (see inner_runs).
template <class F>
void each_element(const Call& call, int varying, std::size_t min_chunk,
                  Counts& c, F&& f) {
  const int nin = static_cast<int>(call.in.size());
  const Strided* in = call.in.data();
  const int mi = nin - 3, ui = nin - 2, fi = nin - 1;
  // A batch's elements in order; a new epoch looked up where the epoch's
  // inputs change bits (once for a batch of one epoch). A failure names the
  // element it came from.
  auto elements = [&](Evaluator& ev, const Batch& b, Counts& lc) {
    if (b.n == 0) return;
    const double* month = b.v[mi];
    const double* ut = b.v[ui];
    const double* flux = b.v[fi];
    const bool counting = ev.counts_off_map();
    std::uint64_t capped = 0, outside = 0;
    auto epoch_at = [&](int j) -> const Evaluator::CachedEpoch& {
      try {
        return ev.epoch(month_of(month[j]), ut[j], flux[j]);
      } catch (const Error& err) {
        rethrow_at(err, b.k[j]);
      }
    };
    auto one = [&](int j, const Evaluator::CachedEpoch& ep) {
      try {
        if (counting) {
          const std::uint64_t off = ev.off_map();
          f(ev, ep, Element{b, j}, b.k[j], lc);
          outside += ev.off_map() != off;
        } else {
          f(ev, ep, Element{b, j}, b.k[j], lc);
        }
      } catch (const Error& err) {
        rethrow_at(err, b.k[j]);
      }
    };
    if (b.one_epoch) {
      const auto& ep = epoch_at(0);
      for (int j = 0; j < b.n; ++j) one(j, ep);
      if (ep.epoch.capped) capped = static_cast<std::uint64_t>(b.n);
    } else {
      const Evaluator::CachedEpoch* ep = nullptr;
      std::uint64_t mb = 0, ub = 0, fb = 0;
      for (int j = 0; j < b.n; ++j) {
        if (ep == nullptr || bits(month[j]) != mb || bits(ut[j]) != ub ||
            bits(flux[j]) != fb) {
          ep = &epoch_at(j);
          mb = bits(month[j]);
          ub = bits(ut[j]);
          fb = bits(flux[j]);
        }
        capped += ep->epoch.capped;
        one(j, *ep);
      }
    }
    lc.capped += capped;
    lc.outside += outside;
  };
  const std::vector<std::size_t> grouped = epoch_order(call.shape, in, nin);
  if (!grouped.empty()) {
    // Element offsets from the merged dimensions (C order kept).
    const Order flat = inner_runs(call.shape, in, nin, -1);
    try {
      run_items(call, grouped.size(), min_chunk, c,
                [&](Evaluator& ev, std::size_t b0, std::size_t e0, Counts& lc) {
                  Batch b;
                  b.gathering(nin);
                  for_ordered(grouped, flat.shape, flat.ops.data(), nin, b0, e0,
                              [&](std::size_t k, const std::ptrdiff_t* o) {
                                for (int i = 0; i < nin; ++i) b.own[i][b.n] = f64(in[i], o[i]);
                                b.k[b.n] = k;
                                if (++b.n == batch_size) {
                                  elements(ev, b, lc);
                                  b.n = 0;
                                }
                              });
                  elements(ev, b, lc);
                });
      return;
    } catch (const Error& err) {
      // The plain order below names the first bad element.
      if (err.kind() != ErrorKind::value) throw;
    }
  }
  const Order order = inner_runs(call.shape, in, nin, varying);
  run_items(call, call.shape.size(), min_chunk, c,
            [&](Evaluator& ev, std::size_t b0, std::size_t e0, Counts& lc) {
              batch_rows(order.shape, order.ops.data(), nin, b0, e0,
                         [&](const Batch& b) { elements(ev, b, lc); });
            });
}

// The content (TECU) of the straight line between two points for a
// prepared epoch; NaN, with `why` set, for a ray the checks refuse.
double ray_content(Evaluator& ev, const Evaluator::CachedEpoch& e, double lat1,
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
    const slant::RayLine line{r.pp, re, r.sa, r.ca, r.ssig, r.csig, r.along1};
    const slant::DistancePass pass = [&](const double* x, double* v,
                                         std::size_t m) {
      slant::ray_nodes(line, x, m, "lat",
                       [&](std::size_t i, double h, double lat, double lon) {
                         ev.density_to(e, lat, lon, h, &v[i]);
                       });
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
               [&](Evaluator& ev, const Evaluator::CachedEpoch& ep,
                   const Element& x, std::size_t k, Counts& lc) {
                 double p[6];
                 ends(x, p);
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
               [&](Evaluator& ev, const Evaluator::CachedEpoch& ep,
                   const Element& x, std::size_t k, Counts&) {
                 double lat, lon, h;
                 position(x, lat, lon, h);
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
  each_element(call, -1, points_per_chunk, c,
               [&](Evaluator& ev, const Evaluator::CachedEpoch& ep,
                   const Element& x, std::size_t k, Counts&) {
                 const double lat = checked_latitude(x[0], "lat");
                 Profile pr;
                 PointLayers pk;
                 ev.profile(ep, lat, x[1], pr, &pk);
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
  // A column of heights (input 2) above one position shares its profile.
  points(call, 2, c,
         [&](const Element& x, double& lat, double& lon, double& h) {
           lat = checked_latitude(x[0], "lat");
           lon = x[1];
           h = x[2];
         });
}

// x, y, z, month, ut, flux
void density_ecef(const Call& call, Counts& c) {
  points(call, -1, c,
         [&](const Element& x, double& lat, double& lon, double& h) {
           geodetic(x[0], x[1], x[2], "x, y, z", lat, lon, h);
         });
}

// lat, lon, month, ut, flux; options hmin, hmax (km)
void vtec(const Call& call, Counts& c) {
  const double hmin = call.options[0], hmax = call.options[1];
  rays(call, c, [&](const Element& x, double* p) {
    p[0] = p[3] = x[0];
    p[1] = p[4] = x[1];
    p[2] = hmin;
    p[5] = hmax;
  });
}

// lat1, lon1, height1, lat2, lon2, height2, month, ut, flux; either end
// may come first (the lower one goes first)
void stec(const Call& call, Counts& c) {
  rays(call, c, [&](const Element& x, double* p) {
    for (int i = 0; i < 6; ++i) p[i] = x[i];
  });
}

// lat, lon, height, azimuth, elevation, month, ut, flux; option top (km)
void stec_azel(const Call& call, Counts& c) {
  const double top = call.options[0];
  rays(call, c, [&](const Element& x, double* p) {
    p[0] = checked_latitude(x[0], "lat");
    p[1] = x[1];
    p[2] = x[2];
    point_towards(p[0], p[1], p[2], x[3], x[4], top, p[3], p[4]);
    p[5] = top;
  });
}

// x1, y1, z1, x2, y2, z2, month, ut, flux
void stec_ecef(const Call& call, Counts& c) {
  rays(call, c, [&](const Element& x, double* p) {
    geodetic(x[0], x[1], x[2], "x1, y1, z1", p[0], p[1], p[2]);
    geodetic(x[3], x[4], x[5], "x2, y2, z2", p[3], p[4], p[5]);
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
      static_cast<int>(call.options.size()) != m.options || m.inputs < 3 ||
      m.inputs >= max_inputs)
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
