/*
 * Forwards the scalar calls to the shared formulas, while Column makes neden's choice of layer
 * itself so that it can keep the peak density between heights.
 */
#include "core/profile.hpp"

#include "core/formulas.hpp"

namespace densora {

double fexp(double a) { return formula::fexp(a); }

double djoin(double f1, double f2, double alpha, double x) {
  return formula::djoin(f1, f2, alpha, x);
}

double nemdgr(const double* aep, const double* hm, const double* bb,
              double h) {
  return formula::nemdgr(aep, hm, bb, h);
}

double topq(double h, double ano, double hmax, double ho) {
  return formula::topq(h, ano, hmax, ho);
}

double neden(double h, const double* hm, const double* aep, const double* bb) {
  return formula::neden(h, hm, aep, bb);
}

double Column::at(double h) {
  const Profile& p = *p_;
  // neden's test: a NaN height takes the lower branch.
  if (!(h > p.hm[0])) return formula::nemdgr(p.aep, p.hm, p.bb, h);
  // With hm[0] = 300, heights 200, 350 and 400 compute the peak once, at 350. The write takes no
  // lock, so each thread needs its own Column.
  if (!peak_known_) {
    peak_ = formula::nemdgr(p.aep, p.hm, p.bb, p.hm[0]);
    peak_known_ = true;
  }
  return formula::topq(h, peak_, p.hm[0], p.bb[5]);
}

}  // namespace densora
