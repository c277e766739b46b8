/*
 * Prepares arguments for the layer formulas in formula:: and computes the solar declination
 * itself. The shorter entry points derive one input and hand over to the longer ones: prepmdgr the
 * F2 peak height, ef1r the fourth root of the flux. Callers that already hold that value can enter
 * at the second step.
 */
#include "core/layers.hpp"

#include <cmath>
#include <string>

#include "core/errors.hpp"
#include "core/formulas.hpp"

namespace densora {

void check_month(int mth, const char* what) {
  if (mth < 1 || mth > 12)
    throw_value(std::string(what) + " must be a month 1..12, got " +
                std::to_string(mth));
}

double peakh(double foe, double fof2, double m3000) {
  return formula::peakh(foe, fof2, m3000);
}

void prepmdgr(int /*mth*/, double r12, double fof2, double efof1, double efoe,
              double m3000, double* hm, double* bb, double* aep) {
  // peakh takes foE before foF2, the reverse of this function's own order.
  double hmf2 = peakh(efoe, fof2, m3000);
  prepmdgr_hmf2(hmf2, r12, fof2, efof1, efoe, m3000, hm, bb, aep);
}

void prepmdgr_hmf2(double hmf2, double r12, double fof2, double efof1,
                   double efoe, double m3000, double* hm, double* bb,
                   double* aep) {
  formula::profile_parameters(hmf2, r12, fof2, efof1, efoe, m3000, hm, bb,
                              aep);
}

void sdec(int mth, double ut, double& sdelta, double& cdelta) {
  // Declination at the middle of the month.
  double doy = 30.5 * static_cast<double>(mth) - 15;
  // Month 1 gives day 15.5; ut 18 adds nothing, ut 0 adds 0.75 and ut 24 takes off 0.25.
  double t = doy + (18 - ut) / 24;
  double amrad = (0.9856 * t - 3.289) * dr;
  double alrad =
      amrad + (1.916 * std::sin(amrad) + 0.02 * std::sin(2 * amrad) + 282.634) * dr;
  sdelta = 0.39782 * std::sin(alrad);
  cdelta = std::sqrt(1 - sdelta * sdelta);
}

void ef1r(double alat, int mth, double flx, double chi, double fof2,
          double& efoe, double& efof1) {
  // Must come before month_season, which would class a month such as 13 as summer.
  check_month(mth, "mth");
  ef1r_root(alat, mth, std::pow(flx, 0.25), chi, fof2, efoe, efof1);
}

void ef1r_root(double alat, int mth, double flx_root, double chi, double fof2,
               double& efoe, double& efof1) {
  bool winter, summer;
  month_season(mth, winter, summer);
  formula::e_and_f1(alat, winter, summer, flx_root, chi, fof2, efoe, efof1);
}

}  // namespace densora
