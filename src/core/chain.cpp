/*
 * Builds the epoch record and the CCIR maps that point evaluations read. begin_epoch sets month,
 * time and flux, and complete_epoch derives the remaining terms from them, so it must run second;
 * make_epoch runs both and adds the checks.
 */
#include "core/chain.hpp"

#include <cmath>
#include <limits>

#include "core/formulas.hpp"
#include "core/errors.hpp"
#include "core/modip.hpp"
#include "core/wrap.hpp"

namespace densora {

Epoch begin_epoch(int mth, double ut, double flx) {
  Epoch e{};
  e.mth1 = mth;
  // Adding 24 first lifts a slightly negative time above zero: -3 becomes 21, while 25 becomes 49
  // and then 1.
  e.ut1 = fmod_whole(ut + 24, 24);
  e.flx1 = limit_flux(flx, e.capped);
  return e;
}

void complete_epoch(Epoch& e, EpochMemo* memo) {
  EpochMemo local;
  EpochMemo& m = memo != nullptr ? *memo : local;
  // A fresh memo holds ut -100, which no time in [0, 24) equals, so its first use runs sdec.
  if (e.ut1 != m.ut || e.mth1 != m.mth) {
    sdec(e.mth1, e.ut1, m.sdelta, m.cdelta);
    m.ut = e.ut1;
    m.mth = e.mth1;
  }
  if (e.flx1 != m.flx) {
    m.r12 = r12_of_flux(e.flx1);
    m.flx = e.flx1;
  }
  e.sdelta = m.sdelta;
  e.cdelta = m.cdelta;
  e.r12 = m.r12;
  // Kept per thread with the flux it belongs to (exact comparison; a NaN
  // flux is taken again every time).
  thread_local double last_flx = -1, last_root = 1;
  if (e.flx1 != last_flx) {
    last_root = std::pow(e.flx1, 0.25);
    last_flx = e.flx1;
  }
  e.flx_root = last_root;
}

Epoch make_epoch(int mth, double ut, double flx, const char* what) {
  check_month(mth, what);
  Epoch e = begin_epoch(mth, ut, flx);
  // Tests the limited flux, so begin_epoch must come first; throwing here keeps a refused flux out
  // of complete_epoch.
  if (flux_too_low(e.flx1)) throw_value(flux_low_message);
  complete_epoch(e);
  return e;
}

CcirEpoch ccir_epoch(const double* f2, const double* fm3, const Epoch& e) {
  double ff0[ccir_ff0_size], xm0[ccir_xm0_size];
  ccir_blend(f2, fm3, e.r12, ff0, xm0);
  CcirEpoch c;
  ccir_hour(ff0, xm0, e.ut1, c);
  return c;
}

PointGeometry point_geometry(const Epoch& e, const double* pmodip, double alat,
                             double along) {
  return point_geometry(e, alat, along, [&] {
    return pmodip != nullptr ? amodip(pmodip, alat, along)
                             : std::numeric_limits<double>::quiet_NaN();
  });
}

}  // namespace densora
