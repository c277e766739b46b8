// Adaptive composite two-point Gauss-Legendre rule: the number of
// subintervals doubles from 8 until two successive estimates agree to a
// relative tolerance, then one Richardson step (the rule is of fourth
// order). At most 512 subintervals; that estimate is returned as it is.
#pragma once
#include <array>
#include <cmath>
#include <cstddef>

namespace densora::slant {

constexpr int max_pass_nodes = 1024;  // 2 nodes x 512 subintervals

// The integral from g1 to g2 (any order; the integrand's units times those
// of the variable) to the relative accuracy eps (> 0).
// `pass(x, v, m)` writes the integrand at the m nodes x[0..m) into v. The
// nodes are listed in the order a sequential rule evaluates them, and the sum
// is taken in that order, so any evaluation of a pass (in parallel, say)
// gives the same bits.
template <class Pass>
double gauss2_adaptive(double g1, double g2, double eps, Pass&& pass) {
  std::array<double, max_pass_nodes> x, v;
  int n = 8;
  double prev = 0;
  for (;;) {
    const double h = (g2 - g1) / n;
    const double g = h * 0.5773502691896;  // 1/sqrt(3) to 13 digits
    // Lower node of the first subinterval; later ones by repeated addition.
    double y = g1 + (h - g) * 0.5;
    x[0] = y;
    x[1] = y + g;
    for (int i = 1; i < n; ++i) {
      y = y + h;
      x[2 * i] = y + g;
      x[2 * i + 1] = y;
    }
    const std::size_t m = static_cast<std::size_t>(2 * n);
    pass(x.data(), v.data(), m);
    double s = v[0] + v[1];
    for (int i = 1; i < n; ++i) s = (s + v[2 * i]) + v[2 * i + 1];
    const double est = (h * 0.5) * s;
    if (n == 8) {
      prev = est;
      n = 16;
      continue;
    }
    if (std::fabs(prev - est) <= std::fabs(prev) * eps)
      return est + (est - prev) / 15;
    n *= 2;
    if (n > 1023) return est;
    prev = est;
  }
}

}  // namespace densora::slant
