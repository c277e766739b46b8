#include "slant/slant.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/layers.hpp"
#include "core/modip.hpp"
#include "core/parallel.hpp"
#include "core/profile.hpp"
#include "slant/date_input.hpp"
#include "slant/quadrature.hpp"
#include "slant/report.hpp"

namespace densora::slant {

namespace {

// Segment boundaries of the plan (km).
constexpr double h1a = 1000;
constexpr double h1b = 2000;
// Contents are kept in m^-3 km and reported in 10^15 m^-2.
constexpr double scale = 1e12;
// Nodes per thread chunk: a node costs one to two microseconds, waking a
// pool thread a few.
constexpr std::size_t nodes_per_chunk = 32;
// Passes up to this many nodes (about half a millisecond of work) run on
// the calling thread: on a busy machine the helpers' wake-ups and waits cost
// more than they give back; only the largest pass is spread.
constexpr std::size_t inline_pass_nodes = 512;

// The point model at the n <= GeoBlock::width distances s along the ray,
// for a prepared epoch: what eld computes, without the epoch work, the
// block's map series in vector lanes.
void densities_at(const PointModel& m, const PointModel::EpochMaps& p,
                  const RayLine& r, const double* s, int n, double* v) {
  double h[GeoBlock::width], alat[GeoBlock::width], along[GeoBlock::width];
  ray_nodes(r, s, static_cast<std::size_t>(n), "alat",
            [&](std::size_t k, double hk, double lat, double lon) {
              h[k] = hk;
              alat[k] = lat;
              along[k] = lon;
            });
  Profile pr[GeoBlock::width];
  m.block(p, n, alat, along, pr);
  for (int k = 0; k < n; ++k) v[k] = neden(h[k], pr[k].hm, pr[k].aep, pr[k].bb);
}

// Integral over height from g1 to g2 (km) of the profile p, to the relative
// accuracy eps (m^-3 km).
double vertical_integral(double g1, double g2, double eps, const Profile& p) {
  Column col(p);
  return gauss2_adaptive(g1, g2, eps,
                         [&](const double* x, double* v, std::size_t m) {
                           for (std::size_t i = 0; i < m; ++i) v[i] = col.at(x[i]);
                         });
}

// The integration never starts below the ground; a NaN height stays NaN.
double start_height(double h1) { return h1 <= 0 ? 0.0 : h1; }

// The line of a slant ray: perigee, its latitude and azimuth, longitude.
void take_line(RisingRay& r, const Ray& ray) {
  r.pp = ray.pp;
  r.sa = ray.sp;
  r.ca = ray.cp;
  r.ssig = ray.ssig;
  r.csig = ray.csig;
  r.along1 = ray.along1;
}

RisingRay rising(const Ray& ray, double h1, double h2, double ph1,
                 double alng1) {
  RisingRay r{};
  // As the plan's test reads: a NaN perigee makes a slant ray (NaN result).
  r.vertical = ray.pp < 0.1;
  r.h1 = h1;
  r.h2 = h2;
  r.plat = ph1;
  r.plon = alng1;
  if (r.vertical) return r;
  take_line(r, ray);
  const double pp = ray.pp;
  r.s1 = std::sqrt(ray.r1 * ray.r1 - pp * pp);
  r.s2 = std::sqrt(ray.r2 * ray.r2 - pp * pp);
  const double h0 = start_height(h1);
  r.s0 = std::sqrt((re + h0) * (re + h0) - pp * pp);
  return r;
}

}  // namespace

int rising_parts(MessageSink& out, double ph1, double alng1, double h1,
                 double ph2, double alng2, double h2, RisingRay parts[2]) {
  const Ray ray = trace_ray(out, h1, ph1, alng1, h2, ph2, alng2, re);

  // The plan integrates upwards from point 1. A ray given the other way
  // round is the same segment rising from point 2; a limb path (descending
  // from both ends to a perigee between them) is two rising halves.
  int nparts = 1;
  if (ray.pp < 0.1) {
    if (h2 < h1)
      parts[0] = rising(trace_ray(out, h2, ph2, alng2, h1, ph1, alng1, re),
                        h2, h1, ph2, alng2);
    else
      parts[0] = rising(ray, h1, h2, ph1, alng1);
  } else if (std::fabs(ray.zeta) > 90) {
    // Descending, perigee above the ground: seen from point 2, does the
    // line rise towards point 1?
    double pp2, php2, alamp2, zeta2, cchi2;
    naut(ray.r2, ray.r1, ph2, ph1, alng2, alng1, re / (re + 400), pp2, php2,
         alamp2, zeta2, cchi2);
    if (std::fabs(zeta2) <= 90) {
      parts[0] = rising(trace_ray(out, h2, ph2, alng2, h1, ph1, alng1, re),
                        h2, h1, ph2, alng2);
    } else {
      // Both halves start at the perigee (distance 0) and run along the
      // line of point 2's azimuth: point 2's half forwards, point 1's half
      // backwards (negative distances). Point 1 may lie next to the perigee,
      // where an azimuth towards it would be ill-defined.
      const double pp = ray.pp;
      RisingRay half{};
      half.vertical = false;
      half.h1 = pp - re;
      take_line(half, ray);
      half.s0 = 0;
      half.s1 = 0;
      half.plat = ray.php;
      half.plon = ray.alamp;
      parts[0] = half;
      parts[0].h2 = h1;
      parts[0].s2 = std::sqrt(ray.r1 * ray.r1 - pp * pp);
      parts[0].backwards = true;
      parts[1] = half;
      parts[1].h2 = h2;
      parts[1].s2 = std::sqrt(ray.r2 * ray.r2 - pp * pp);
      nparts = 2;
    }
  } else {
    parts[0] = rising(ray, h1, h2, ph1, alng1);
  }

  return nparts;
}

double SlantModel::eld(double s, double pp, double re, double s1, double c1,
                       double ssig, double csig, double along1) {
  double h, alat, along;
  geogra(s, pp, re, s1, c1, ssig, csig, along1, h, alat, along);
  return point_model.densora(h, alat, along, timin.mth, timin.flx, timin.ut);
}

void SlantModel::density_pass(double pp, double re, double s1, double c1,
                              double ssig, double csig, double along1,
                              const double* x, double* v, std::size_t m) {
  const RayLine path{pp, re, s1, c1, ssig, csig, along1};
  // Every node of a pass shares the epoch of timin: prepare it once. A
  // capped flux warns once per evaluation, as the one-point model does.
  const PointModel::EpochMaps p = point_model.prepare(timin.mth, timin.ut, timin.flx);
  if (p.epoch.capped) point_model.driver.warn_flux_cap(static_cast<long>(m) - 1);
  const PointModel& cm = point_model;
  auto nodes = [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; i += GeoBlock::width) {
      const std::size_t n = e - i < GeoBlock::width ? e - i : GeoBlock::width;
      densities_at(cm, p, path, x + i, static_cast<int>(n), v + i);
    }
  };
  if (m <= inline_pass_nodes)
    nodes(0, m);
  else
    parallel_for(m, nodes, nodes_per_chunk);
}

double SlantModel::gint(double g1, double g2, double eps, double pp,
                        double re, double s1, double c1, double ssig,
                        double csig, double along1) {
  return gauss2_adaptive(g1, g2, eps, [&](const double* x, double* v,
                                          std::size_t m) {
    density_pass(pp, re, s1, c1, ssig, csig, along1, x, v, m);
  });
}

double SlantModel::gintv(double g1, double g2, double eps) {
  Profile p;
  std::copy(nepar.hm, nepar.hm + 3, p.hm);
  std::copy(nepar.aep, nepar.aep + 3, p.aep);
  std::copy(nepar.bb, nepar.bb + 6, p.bb);
  return vertical_integral(g1, g2, eps, p);
}

void SlantModel::dat_t_sa(int k, int& iyr, int& mth, int& nday, double& tt,
                          double& r12, double& flx) {
  slant::dat_t_sa(*out_, *in_, k, iyr, mth, nday, tt, r12, flx, &r12_table);
}

double integrate_plan(const RisingRay& r, const Profile& vertical,
                      const DistancePass& pass, std::string* report) {
  const double h1 = r.h1, h2 = r.h2;
  const double h0 = start_height(h1);
  // Distance from the perigee of a height on the ray.
  auto dist = [&](double h) { return std::sqrt((re + h) * (re + h) - r.pp * r.pp); };
  // One segment between two heights (vertical ray) or their distances.
  auto seg = [&](double ha, double hb, double sa, double sb, double eps) {
    if (r.vertical) return vertical_integral(ha, hb, eps, vertical);
    if (r.backwards) return gauss2_adaptive(-sb, -sa, eps, pass);
    return gauss2_adaptive(sa, sb, eps, pass);
  };
  // The plan: up to three segments split at h1a and h1b, each with its
  // accuracy; a ray starting above a boundary starts at its point 1.
  struct Segment {
    double ha, hb, sa, sb, eps;
  };
  Segment plan[3];
  int n = 0;
  if (h2 <= h1a) {
    plan[n++] = {h0, h2, r.s0, r.s2, 0.001};
  } else if (h2 <= h1b) {
    if (h1 >= h1a) {
      plan[n++] = {h1, h2, r.s1, r.s2, 0.001};
    } else {
      const double s1a = dist(h1a);
      plan[n++] = {h0, h1a, r.s0, s1a, 0.001};
      plan[n++] = {h1a, h2, s1a, r.s2, 0.01};
    }
  } else if (h1 >= h1b) {
    plan[n++] = {h1, h2, r.s1, r.s2, 0.001};
  } else if (h1 >= h1a) {
    const double s1b = dist(h1b);
    plan[n++] = {h1, h1b, r.s1, s1b, 0.001};
    plan[n++] = {h1b, h2, s1b, r.s2, 0.001};
  } else {
    const double s1a = dist(h1a), s1b = dist(h1b);
    plan[n++] = {h0, h1a, r.s0, s1a, 0.001};
    plan[n++] = {h1a, h1b, s1a, s1b, 0.01};
    plan[n++] = {h1b, h2, s1b, r.s2, 0.01};
  }
  double tec[3];
  for (int k = 0; k < n; ++k)
    tec[k] = seg(plan[k].ha, plan[k].hb, plan[k].sa, plan[k].sb, plan[k].eps);
  double sum = tec[0];
  for (int k = 1; k < n; ++k) sum = sum + tec[k];
  const double total = sum / scale;
  if (report == nullptr) return total;

  // The report: each segment's heights and content, then for a split plan
  // the whole range and the total. Point 2's height takes five digits
  // unless it lies at or below h1b.
  const int w2 = h2 <= h1b ? 4 : 5;
  auto H = height_field;
  std::string head = n == 1 ? "Electron content " : "Electron contents ";
  std::string values(16, ' ');
  for (int k = 0; k < n; ++k) {
    const bool last = k + 1 == n;
    head += "(" + H(plan[k].ha, 4) + "-" + H(plan[k].hb, last ? w2 : 4) + ")" +
            (last ? "" : ",");
    values += content_field(tec[k] / scale);
  }
  if (n > 1) {
    head += ",(" + H(plan[0].ha, 4) + "-" + H(h2, w2) + ")";
    values += content_field(total);
  }
  *report += head + "\n" + values + "   x10^15 m^-2\n";
  return total;
}

double SlantModel::integrate(const RisingRay& r, std::string& report) {
  point_model.prepden(r.plat, r.plon, timin.mth, timin.ut, timin.flx, nepar.hm,
                nepar.aep, nepar.bb);
  Profile vertical;
  std::copy(nepar.hm, nepar.hm + 3, vertical.hm);
  std::copy(nepar.aep, nepar.aep + 3, vertical.aep);
  std::copy(nepar.bb, nepar.bb + 6, vertical.bb);
  const DistancePass pass = [&](const double* x, double* v, std::size_t m) {
    density_pass(r.pp, re, r.sa, r.ca, r.ssig, r.csig, r.along1, x, v, m);
  };
  return integrate_plan(r, vertical, pass, &report);
}

double SlantModel::slantdensora(double ph1, double alng1, double h1,
                                double ph2, double alng2, double h2, int nday,
                                int mth1, int iyr, double tt, double flx1) {
  timin.mth = mth1;
  timin.ut = tt;
  timin.flx = flx1;
  RisingRay parts[2];
  const int nparts =
      rising_parts(*out_, ph1, alng1, h1, ph2, alng2, h2, parts);

  // Checks the date and time and limits the flux in timin; the year and day
  // do not enter the computation.
  int year = iyr, day = nday;
  double r12;
  dat_t_sa(4, year, timin.mth, day, timin.ut, r12, timin.flx);

  std::string report;
  double total = integrate(parts[0], report);
  if (nparts == 2) total = total + integrate(parts[1], report);
  write_report(report_path, report);
  return total;
}

}  // namespace densora::slant
