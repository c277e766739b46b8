#include "core/profile.hpp"

#include <cmath>

namespace densora {

double fexp(double a) {
  // Clipped so that no exponential in the model overflows or underflows.
  if (a > 80) return 5.5406e34;
  if (a < -80) return 1.8049e-35;
  return std::exp(a);
}

double djoin(double f1, double f2, double alpha, double x) {
  double ee = fexp(alpha * x);
  return (f1 * ee + f2) / (ee + 1);
}

double nemdgr(const double* aep, const double* hm, const double* bb,
              double h) {
  constexpr double h0 = 90, hd = 5, f1 = 10, f2 = 1;
  double b[3];
  b[0] = bb[4];
  b[1] = h > hm[1] ? bb[3] : bb[2];
  b[2] = h > hm[2] ? bb[1] : bb[0];
  double d = std::fabs(h - hm[0]);
  // The F1 and E layers are squeezed near the F2 peak. At the peak itself
  // (every topside density starts there) the factor is exp(10).
  static const double squeeze_at_peak = std::exp(f1 / f2);
  const double squeeze = d == 0 ? squeeze_at_peak : std::exp(f1 / (f2 + d));
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    double arg = (h - hm[i]) / b[i];
    if (i > 0) arg = arg * squeeze;
    // Below 90 km every layer is sharpened, continuously from 90 km.
    if (h < h0) arg = arg * (h0 + hd - h) / hd;
    double term = 0;
    if (!(std::fabs(arg) > 25)) {
      double ee = arg == 0 ? 1.0 : std::exp(arg);  // exp(+-0) is exactly 1
      term = aep[i] * ee / ((1 + ee) * (1 + ee));
    }
    sum = sum + term;
  }
  return sum * 1e11;
}

double topq(double h, double ano, double hmax, double ho) {
  constexpr double rfac = 100, g = 0.125;
  double dh = h - hmax;
  double gh = g * dh;
  // Effective thickness grows with height above the peak and levels off at
  // (1 + rfac) ho; taken at that limit where rfac * gh alone overflows (a
  // height near the double range), which would otherwise give inf / inf.
  const double rgh = rfac * gh;
  const double grow =
      std::isinf(rgh) && std::isfinite(gh) ? rfac : rgh / (rfac * ho + gh);
  double z = dh / (ho * (1 + grow));
  double ee = fexp(z);
  double ep;
  if (ee > 1e11)
    ep = 4 / ee;
  else
    ep = 4 * ee / ((1 + ee) * (1 + ee));
  return ano * ep;
}

double neden(double h, const double* hm, const double* aep, const double* bb) {
  if (h > hm[0]) {
    double anmax = nemdgr(aep, hm, bb, hm[0]);
    return topq(h, anmax, hm[0], bb[5]);
  }
  return nemdgr(aep, hm, bb, h);
}

}  // namespace densora
