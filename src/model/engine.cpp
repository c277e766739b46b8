#include "model/engine.hpp"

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

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

inline double f64(const Strided& s, std::ptrdiff_t off) {
  double v;
  std::memcpy(&v, s.data + off, sizeof v);
  return v;
}
inline int i32(const Strided& s, std::ptrdiff_t off) {
  std::int32_t v;
  std::memcpy(&v, s.data + off, sizeof v);
  return v;
}

// A bad value found in the work names its element.
[[noreturn]] void rethrow_at(const Error& e, std::size_t k) {
  if (e.kind() != ErrorKind::value) throw e;
  throw_value(std::string(e.what()) + " (element " + std::to_string(k) +
              " in C order)");
}

// Evaluators of one call, handed to its pieces of work in turn, so that
// their caches outlive a piece.
class Evaluators {
 public:
  Evaluators(const DataSet& d, bool fast) : data_(&d), fast_(fast) {}
  std::unique_ptr<Evaluator> take() {
    {
      std::lock_guard<std::mutex> lk(m_);
      if (!free_.empty()) {
        auto e = std::move(free_.back());
        free_.pop_back();
        return e;
      }
    }
    return std::make_unique<Evaluator>(*data_, fast_);
  }
  void give(std::unique_ptr<Evaluator> e) {
    std::lock_guard<std::mutex> lk(m_);
    free_.push_back(std::move(e));
  }

 private:
  const DataSet* data_;
  bool fast_;
  std::mutex m_;
  std::vector<std::unique_ptr<Evaluator>> free_;
};

// Runs body(evaluator, begin, end, counts) over [0, n) on run.threads
// threads.
template <class Body>
void run_items(const DataSet& d, std::size_t n, const Run& run,
               std::size_t min_chunk, Counts& counts, Body&& body) {
  Evaluators pool(d, run.fast);
  std::atomic<std::uint64_t> capped{0}, rejected{0}, outside{0};
  parallel_for(
      n,
      [&](std::size_t b, std::size_t e) {
        std::unique_ptr<Evaluator> ev = pool.take();
        Counts local;
        body(*ev, b, e, local);
        ev->flush();
        pool.give(std::move(ev));
        capped.fetch_add(local.capped, std::memory_order_relaxed);
        rejected.fetch_add(local.rejected, std::memory_order_relaxed);
        outside.fetch_add(local.outside, std::memory_order_relaxed);
      },
      min_chunk, run.threads);
  counts.capped += capped.load();
  counts.rejected += rejected.load();
  counts.outside += outside.load();
}

// Runs f(evaluator, epoch, offsets, k, counts) for every element, k its
// index in the C-ordered result; the epoch inputs (month, ut, flux) are the
// last three of the nin inputs. Elements that differ only in input `varying`
// run one after the other (see inner_runs). A bad value is a ValueError
// naming its element.
template <class F>
void each_element(const DataSet& d, const Shape& s, const Strided* in, int nin,
                  int varying, const Run& run, std::size_t min_chunk,
                  Counts& c, F&& f) {
  const Order order = inner_runs(s, in, nin, varying);
  run_items(d, s.size(), run, min_chunk, c,
            [&](Evaluator& ev, std::size_t b, std::size_t e, Counts& lc) {
              for_elements(order.shape, order.ops.data(), nin + 1, b, e,
                           [&](std::size_t, const std::ptrdiff_t* o) {
                const std::size_t k = static_cast<std::size_t>(o[nin]);
                try {
                  const auto& ep =
                      ev.epoch(i32(in[nin - 3], o[nin - 3]),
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
// prepared epoch; NaN with `rejected` set for a ray the checks refuse.
double ray_content(Evaluator& ev, const Evaluator::Prepared& e, double lat1,
                   double lon1, double h1, double lat2, double lon2,
                   double h2, bool& rejected) {
  rejected = false;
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
    rejected = true;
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

}  // namespace

void peaks(const DataSet& d, const Shape& s, const Strided* in,
           double* const* out, const Run& run, Counts& c) {
  each_element(d, s, in, 5, -1, run, points_per_chunk, c,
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
                 for (int i = 0; i < peak_count; ++i) out[i][k] = v[i];
               });
}

namespace {

// The ray kernels: `ends` maps an element's inputs to the two points.
template <class Ends>
void rays(const DataSet& d, const Shape& s, const Strided* in, int nin,
          double* out, const Run& run, Counts& c, Ends&& ends) {
  each_element(d, s, in, nin, -1, run, rays_per_chunk, c,
               [&](Evaluator& ev, const Evaluator::Prepared& ep,
                   const std::ptrdiff_t* o, std::size_t k, Counts& lc) {
                 double p[6];
                 ends(o, p);
                 bool rejected;
                 out[k] = ray_content(ev, ep, p[0], p[1], p[2], p[3], p[4],
                                      p[5], rejected);
                 lc.rejected += rejected;
               });
}

// The density kernels: `position` maps an element's inputs to latitude
// (checked), longitude and height.
template <class Position>
void points(const DataSet& d, const Shape& s, const Strided* in, int nin,
            int varying, double* out, const Run& run, Counts& c,
            Position&& position) {
  each_element(d, s, in, nin, varying, run, points_per_chunk, c,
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

}  // namespace

void density(const DataSet& d, const Shape& s, const Strided* in, double* out,
             const Run& run, Counts& c) {
  // A column of heights (input 2) above one position shares its profile.
  points(d, s, in, 6, 2, out, run, c,
         [&](const std::ptrdiff_t* o, double& lat, double& lon, double& h) {
           lat = checked_latitude(f64(in[0], o[0]), "lat");
           lon = f64(in[1], o[1]);
           h = f64(in[2], o[2]);
         });
}

void density_ecef(const DataSet& d, const Shape& s, const Strided* in,
                  double* out, const Run& run, Counts& c) {
  points(d, s, in, 6, -1, out, run, c,
         [&](const std::ptrdiff_t* o, double& lat, double& lon, double& h) {
           geodetic(f64(in[0], o[0]), f64(in[1], o[1]), f64(in[2], o[2]),
                    "x, y, z", lat, lon, h);
         });
}

void vtec(const DataSet& d, const Shape& s, const Strided* in, double hmin,
          double hmax, double* out, const Run& run, Counts& c) {
  rays(d, s, in, 5, out, run, c, [&](const std::ptrdiff_t* o, double* p) {
    p[0] = p[3] = f64(in[0], o[0]);
    p[1] = p[4] = f64(in[1], o[1]);
    p[2] = hmin;
    p[5] = hmax;
  });
}

void stec(const DataSet& d, const Shape& s, const Strided* in, double* out,
          const Run& run, Counts& c) {
  rays(d, s, in, 9, out, run, c, [&](const std::ptrdiff_t* o, double* p) {
    for (int i = 0; i < 6; ++i) p[i] = f64(in[i], o[i]);
  });
}

void stec_azel(const DataSet& d, const Shape& s, const Strided* in, double top,
               double* out, const Run& run, Counts& c) {
  rays(d, s, in, 8, out, run, c, [&](const std::ptrdiff_t* o, double* p) {
    p[0] = checked_latitude(f64(in[0], o[0]), "lat");
    p[1] = f64(in[1], o[1]);
    p[2] = f64(in[2], o[2]);
    point_towards(p[0], p[1], p[2], f64(in[3], o[3]), f64(in[4], o[4]), top,
                  p[3], p[4]);
    p[5] = top;
  });
}

void stec_ecef(const DataSet& d, const Shape& s, const Strided* in,
               double* out, const Run& run, Counts& c) {
  rays(d, s, in, 9, out, run, c, [&](const std::ptrdiff_t* o, double* p) {
    geodetic(f64(in[0], o[0]), f64(in[1], o[1]), f64(in[2], o[2]),
             "x1, y1, z1", p[0], p[1], p[2]);
    geodetic(f64(in[3], o[3]), f64(in[4], o[4]), f64(in[5], o[5]),
             "x2, y2, z2", p[3], p[4], p[5]);
  });
}

}  // namespace densora::model
