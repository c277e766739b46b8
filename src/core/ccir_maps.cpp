// The modules' CCIR state: the month's coefficients, their blend and the
// summed time harmonics, each redone only when what it depends on changes.
#include <cstdio>

#include "core/ccir.hpp"
#include "core/layers.hpp"

namespace densora {

const CcirEpoch& CcirMaps::prepare(int mth, double ut, double r12) {
  check_month(mth, "mth");
  if (mth != file_month_) {
    char name[32];
    std::snprintf(name, sizeof name, "ccir%02d.asc", mth + 10);
    read_ccir_file(name, f2, fm3);  // leaves f2, fm3 as they were on failure
    file_month_ = mth;
    blend_.forget();
  }
  if (blend_.update(mth, r12, f2, fm3)) epoch_valid_ = false;
  // Exact comparison: a NaN hour is summed again every time.
  if (!epoch_valid_ || ut != epoch_hour_) {
    ccir_hour(blend_.ff0(), blend_.xm0(), ut, epoch_);
    epoch_hour_ = ut;
    epoch_valid_ = true;
  }
  return epoch_;
}

void CcirMaps::cciri(double xmodip, int mth, double ut, double r12,
                     double alat, double along, double& fof2, double& m3000) {
  const CcirEpoch& e = prepare(mth, ut, r12);
  e.eval(xmodip, alat, along, fof2, m3000);
}

}  // namespace densora
