// Profile parameters from the layer characteristics, and the analytic
// E and F1 layers with the solar declination.
#pragma once
#include "core/constants.hpp"
#include "core/formulas.hpp"

namespace densora {

// F2 peak height (km) from foE and foF2 (MHz) and M(3000)F2 (about 2..4),
// with the correction for the ratio foF2/foE; foE below 1e-30 takes no
// ratio correction, a NaN foE gives NaN.
double peakh(double foe, double fof2, double m3000);

// Peak electron density (10^11 m^-3) of a layer of critical frequency fo
// (MHz): the square first, then the coefficient.
inline double peak_density(double fo) { return formula::peak_density(fo); }

// The twelve profile parameters (see Profile) from the layer
// characteristics: mth month (unused; kept for the calling convention),
// r12 sunspot number (0..150), fof2, efof1, efoe critical frequencies (MHz;
// efof1 <= 0.5 means no F1 layer), m3000 M(3000)F2. Writes hm (3 values,
// km), bb (6, km) and aep (3, 1e11 m^-3); hmF2 from peakh.
void prepmdgr(int mth, double r12, double fof2, double efof1, double efoe,
              double m3000, double* hm, double* bb, double* aep);
// The same with the F2 peak height hmf2 (km) given (the assimilated maps
// supply it).
void prepmdgr_hmf2(double hmf2, double r12, double fof2, double efof1,
                   double efoe, double m3000, double* hm, double* bb,
                   double* aep);

// Sine and cosine of the solar declination at the middle of month mth
// (1..12; any integer is computed) at universal time ut (hours).
void sdec(int mth, double ut, double& sdelta, double& cdelta);

// foE and foF1 (MHz) of the analytic E and F1 layers at latitude alat
// (degrees), month mth (1..12), flux flx (flux units, 63..193), solar zenith
// angle chi (degrees, 0..180) and foF2 (MHz); foF1 is 0 where the layer is
// absent. Throws ValueError for a month outside 1..12 (the seasonal factor
// exists only for those).
void ef1r(double alat, int mth, double flx, double chi, double fof2,
          double& efoe, double& efof1);

// The season class of month mth (1..12) for the E layer: northern winter
// (Nov..Feb), equinox (Mar, Apr, Sep, Oct) or else summer.
inline void month_season(int mth, bool& winter, bool& summer) {
  winter = mth == 1 || mth == 2 || mth == 11 || mth == 12;
  const bool equinox = mth == 3 || mth == 4 || mth == 9 || mth == 10;
  summer = !winter && !equinox;
}

// ef1r with flx_root = flx^0.25 given (it depends on the epoch only); the
// month must be valid already.
void ef1r_root(double alat, int mth, double flx_root, double chi, double fof2,
               double& efoe, double& efof1);

// ValueError naming `what` unless 1 <= mth <= 12.
void check_month(int mth, const char* what = "month");

}  // namespace densora
