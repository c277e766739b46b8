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

}  // namespace densora
