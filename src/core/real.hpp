// What the model's formulas ask of their number type, for double: the
// one-point (exact) path. The fast mode's vector of lanes supplies the same
// names for itself, found by argument-dependent lookup, so each formula is
// written once for both.
#pragma once
#include <cmath>

#include "core/wrap.hpp"

namespace densora::formula {

inline double vexp(double x) { return std::exp(x); }
inline double vlog(double x) { return std::log(x); }
inline double vsin(double x) { return std::sin(x); }
inline double vcos(double x) { return std::cos(x); }
inline double vsqrt(double x) { return std::sqrt(x); }
inline double vfabs(double x) { return std::fabs(x); }
inline double vatan2(double y, double x) { return std::atan2(y, x); }
inline double vtrunc(double x) { return std::trunc(x); }
inline double vfmod_whole(double x, double y) { return fmod_whole(x, y); }
// base[first + offset].
inline double vgather(const double* base, int first, int offset) {
  return base[first + offset];
}
inline bool is_inf(double x) { return std::isinf(x); }
inline bool is_finite(double x) { return std::isfinite(x); }

// exp of an argument whose result is only used for |x| <= limit: the exact
// path takes it as it is (a vector routine clamps it to stay on its fast
// path).
inline double vexp_within(double x, double /*limit*/) { return std::exp(x); }

inline double select(bool m, double a, double b) { return m ? a : b; }
inline bool any_of(bool m) { return m; }

// m ? f() : g(), evaluating only the side taken (a vector of lanes takes
// both where its lanes disagree).
template <class F, class G>
inline double if_else(bool m, F f, G g) {
  return m ? static_cast<double>(f()) : static_cast<double>(g());
}

}  // namespace densora::formula
