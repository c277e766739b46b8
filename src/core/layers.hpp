// Profile parameters from the layer characteristics, and the analytic
// E and F1 layers with the solar declination.
#pragma once
#include "core/constants.hpp"

namespace densora {

double peakh(double foe, double fof2, double m3000);

// All twelve parameters; hmF2 from peakh.
void prepmdgr(int mth, double r12, double fof2, double efof1, double efoe,
              double m3000, double* hm, double* bb, double* aep);
// The same with the F2 peak height given (the assimilated maps supply it).
void prepmdgr_hmf2(double hmf2, double r12, double fof2, double efof1,
                   double efoe, double m3000, double* hm, double* bb,
                   double* aep);

void sdec(int mth, double ut, double& sdelta, double& cdelta);

// Throws ValueError for a month outside 1..12 (the seasonal factor exists
// only for those).
void ef1r(double alat, int mth, double flx, double chi, double fof2,
          double& efoe, double& efof1);

// ef1r with flx^0.25 given (it depends on the epoch only); the month must be
// valid already.
void ef1r_root(double alat, int mth, double flx_root, double chi, double fof2,
               double& efoe, double& efof1);

// ValueError naming `what` unless 1 <= mth <= 12.
void check_month(int mth, const char* what = "month");

}  // namespace densora
