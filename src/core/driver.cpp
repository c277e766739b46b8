/*
 * Runs the point model with kept state: Driver checks inputs, writes warnings to the sink and
 * loads the modip grid once, and PointModel adds the CCIR maps. A Prepared from prepare feeds
 * point or block, which only read it, while densora goes through prepden for a profile and then
 * neden for the density at h.
 */
#include "core/driver.hpp"

#include "core/errors.hpp"
#include "core/layers.hpp"

namespace densora {

namespace {

constexpr const char* modip_file = "modip.asc";

}  // namespace

void Driver::warn_flux_cap(long times) {
  for (long n = 0; n < times; ++n) {
    sink_->line("***WARNING! Solar flux limit F=193 (R12=150) exceeded.");
    sink_->line(" Densora saturates F to 193 units");
    sink_->line(" (ITU-R P.1239 reccomendation).");
  }
}

Epoch Driver::begin(int mth, double ut, double flx) {
  Epoch e = begin_epoch(mth, ut, flx);
  if (e.capped) warn_flux_cap(1);
  // Comes before the grid load, so a refused flux throws without reading modip.asc.
  if (flux_too_low(e.flx1)) {
    sink_->line(flux_low_message);
    sink_->line("");
    throw_value(flux_low_message);
  }
  if (!modip_loaded) {
    modin(modip_file, pmodip.v);  // the grid is untouched if this fails
    // Set only after modin returns, so a load that throws is tried again on the next call.
    modip_loaded = true;
  }
  complete_epoch(e, &epoch_memo);
  return e;
}

Epoch Driver::begin_point(double& alat, int mth, double ut, double flx) {
  // Written back through the reference, so the caller goes on with the checked latitude.
  alat = checked_latitude(alat, "alat");
  check_month(mth, "mth");
  return begin(mth, ut, flx);
}

PointModel::Prepared PointModel::prepare(int mth, double ut, double flx) {
  check_month(mth, "mth");
  return with_ccir(driver.begin(mth, ut, flx));
}

PointModel::Prepared PointModel::with_ccir(const Epoch& e) {
  return Prepared{e, &ccir.prepare(e.mth1, e.ut1, e.r12)};
}

void PointModel::point(const Prepared& p, double alat, double along,
                       Profile& out) const {
  point_profile(p.epoch, driver.pmodip.v, alat, along, CcirPeak{p.ccir}, out);
}

void PointModel::block(const Prepared& p, int n, const double* alat,
                       const double* along, Profile* out) const {
  point_profiles(p.epoch, driver.pmodip.v, n, alat, along, CcirPeak{p.ccir},
                 out);
}

void PointModel::prepden(double alat, double along, int mth, double ut,
                         double flx, double* hm, double* aep, double* bb) {
  const Prepared p = with_ccir(driver.begin_point(alat, mth, ut, flx));
  Profile pr;
  point(p, alat, along, pr);
  pr.copy_to(hm, aep, bb);
}

double PointModel::densora(double h, double alat, double along, int mth,
                           double flx, double ut) {
  Profile pr;
  // Time and flux swap places between the two signatures; both are doubles, so a mix-up would
  // still compile.
  prepden(alat, along, mth, ut, flx, pr.hm, pr.aep, pr.bb);
  return neden(h, pr.hm, pr.aep, pr.bb);
}

}  // namespace densora
