#include "core/driver.hpp"

#include <cmath>
#include <limits>

#include "core/errors.hpp"
#include "core/layers.hpp"
#include "core/wrap.hpp"

namespace densora {

namespace {

constexpr const char* modip_file = "modip.asc";
constexpr const char* stop_line =
    "***WARNING! Solar flux below 63 FU (R12 <0)program stopped!";

}  // namespace

void Driver::warn_flux_cap(long times) {
  for (long n = 0; n < times; ++n) {
    sink_->line("***WARNING! Solar flux limit F=193 (R12=150) exceeded.");
    sink_->line(" Densora saturates F to 193 units");
    sink_->line(" (ITU-R P.1239 reccomendation).");
  }
}

Epoch Driver::begin(int mth, double ut, double flx) {
  Epoch e{};
  e.mth1 = mth;
  e.flx1 = flx;
  e.ut1 = fmod_whole(ut + 24, 24);
  e.capped = false;
  if (e.flx1 > 193) {
    e.flx1 = 193;
    e.capped = true;
    warn_flux_cap(1);
  }
  if (e.flx1 < 63) {
    sink_->line(stop_line);
    sink_->line("");
    throw_value(stop_line);
  }
  if (jdip == 0) {
    modin(modip_file, pmodip.v);  // the grid is untouched if this fails
    jdip = 1;
  }
  // Exact comparisons: a NaN time or flux counts as a change every time.
  if (e.ut1 != ut0 || e.mth1 != mth0) {
    sdec(e.mth1, e.ut1, sdelta, cdelta);
    ut0 = e.ut1;
    mth0 = e.mth1;
  }
  if (e.flx1 != flx0) {
    r12 = std::sqrt(167273 + (e.flx1 - 63.7) * 1123.6) - 408.99;
    flx_root = std::pow(e.flx1, 0.25);
    flx0 = e.flx1;
  }
  e.sdelta = sdelta;
  e.cdelta = cdelta;
  e.r12 = r12;
  e.flx_root = flx_root;
  return e;
}

PointGeometry Driver::geometry(const Epoch& e, double alat, double along,
                               bool with_modip) const {
  PointGeometry g;
  g.xlt = fmod_whole(along / 15 + e.ut1 + 24, 24);
  g.xmodip = with_modip ? amodip(pmodip.v, alat, along)
                        : std::numeric_limits<double>::quiet_NaN();
  g.clat = std::cos(alat * dr);
  g.cchi = std::sin(alat * dr) * e.sdelta -
           g.clat * e.cdelta * std::cos(pi12 * g.xlt);
  // Rounding can put |cchi| a hair above 1 near the subsolar point.
  double s2 = 1 - g.cchi * g.cchi;
  if (s2 < 0) s2 = 0;
  g.chi = std::atan2(std::sqrt(s2), g.cchi) * rd;
  return g;
}

PointModel::Prepared PointModel::prepare(int mth, double ut, double flx) {
  check_month(mth, "mth");
  Prepared p;
  p.epoch = driver.begin(mth, ut, flx);
  p.ccir = &ccir.prepare(p.epoch.mth1, p.epoch.ut1, p.epoch.r12);
  return p;
}

void PointModel::point(const Prepared& p, double alat, double along,
                       Profile& out) const {
  const Epoch& e = p.epoch;
  PointGeometry g = driver.geometry(e, alat, along);
  double fof2, m3000, efoe, efof1;
  p.ccir->eval(g.xmodip, alat, along, fof2, m3000);
  ef1r_root(alat, e.mth1, e.flx_root, g.chi, fof2, efoe, efof1);
  prepmdgr(e.mth1, e.r12, fof2, efof1, efoe, m3000, out.hm, out.bb, out.aep);
}

void PointModel::block(const Prepared& p, int n, const double* alat,
                       const double* along, Profile* out) const {
  const Epoch& e = p.epoch;
  PointGeometry g[GeoBlock::width];
  GeoBlock geo;
  for (int k = 0; k < GeoBlock::width; ++k) {
    if (k < n) {
      g[k] = driver.geometry(e, alat[k], along[k]);
      geo.set(k, g[k].xmodip, g[k].clat, along[k]);
    } else {
      geo.set(k, 0, 1, 0);  // unused lanes
    }
  }
  double fof2[GeoBlock::width], m3000[GeoBlock::width];
  p.ccir->eval_block(geo, fof2, m3000);
  for (int k = 0; k < n; ++k) {
    double efoe, efof1;
    ef1r_root(alat[k], e.mth1, e.flx_root, g[k].chi, fof2[k], efoe, efof1);
    prepmdgr(e.mth1, e.r12, fof2[k], efof1, efoe, m3000[k], out[k].hm,
             out[k].bb, out[k].aep);
  }
}

void PointModel::prepden(double alat, double along, int mth, double ut,
                         double flx, double* hm, double* aep, double* bb) {
  alat = checked_latitude(alat, "alat");
  Prepared p = prepare(mth, ut, flx);
  Profile pr;
  point(p, alat, along, pr);
  for (int i = 0; i < 3; ++i) hm[i] = pr.hm[i];
  for (int i = 0; i < 3; ++i) aep[i] = pr.aep[i];
  for (int i = 0; i < 6; ++i) bb[i] = pr.bb[i];
}

double PointModel::densora(double h, double alat, double along, int mth,
                           double flx, double ut) {
  Profile pr;
  prepden(alat, along, mth, ut, flx, pr.hm, pr.aep, pr.bb);
  return neden(h, pr.hm, pr.aep, pr.bb);
}

}  // namespace densora
