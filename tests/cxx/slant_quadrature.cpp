// The adaptive two-point rule against a replica written from its
// description, and against integrals known in closed form.
#include <algorithm>
#include <cmath>
#include <vector>

#include "check.hpp"
#include "slant/quadrature.hpp"

using densora::slant::gauss2_adaptive;

namespace {

using Nodes = std::vector<std::vector<double>>;

// One pass of the composite rule with n subintervals, in its evaluation order.
template <class F>
double one_pass(F f, double g1, double g2, int n, std::vector<double>& nodes) {
  const double h = (g2 - g1) / n;
  const double g = h * 0.5773502691896;
  // For h = 1 the two Gauss nodes of the subinterval lie at about 0.211 and 0.789, that is g / 2
  // on either side of its midpoint.
  double y = g1 + (h - g) * 0.5;
  nodes = {y, y + g};
  double s = f(y) + f(y + g);
  for (int i = 0; i < n - 1; ++i) {
    // y grows by repeated addition, and from the second subinterval on the y + g node comes first.
    // Both choices affect rounding or node order, which the tests compare exactly, so neither may
    // be rearranged.
    y = y + h;
    nodes.push_back(y + g);
    nodes.push_back(y);
    s = (s + f(y + g)) + f(y);
  }
  return (h * 0.5) * s;
}

template <class F>
double replica(F f, double g1, double g2, double eps, Nodes& passes) {
  int n = 8;
  double prev = 0;
  for (;;) {
    passes.emplace_back();
    const double est = one_pass(f, g1, g2, n, passes.back());
    if (n == 8) {
      prev = est;
      n = 16;
      continue;
    }
    // For a smooth integrand, halving h cuts the error about 16-fold, so est - prev is about 15
    // times the error left in est, and adding a fifteenth cancels its leading part.
    if (std::fabs(prev - est) <= std::fabs(prev) * eps) return est + (est - prev) / 15;
    n *= 2;
    // The last pass has n = 512; doubling gives 1024, and est is returned without the correction.
    if (n > 1023) return est;
    prev = est;
  }
}

struct Run {
  double result;
  int passes = 0;
  long evaluations = 0;
  Nodes nodes;
};

// The rule on f; `f(x, pass)` sees the pass number from 1.
template <class F>
Run integrate(F f, double g1, double g2, double eps) {
  Run r;
  r.result = gauss2_adaptive(g1, g2, eps, [&](const double* x, double* v, std::size_t m) {
    // Counted before the values are filled in, so f sees 1 during the first callback. Each
    // callback is taken as one pass.
    ++r.passes;
    r.evaluations += static_cast<long>(m);
    r.nodes.emplace_back(x, x + m);
    for (std::size_t i = 0; i < m; ++i) v[i] = f(x[i], r.passes);
  });
  return r;
}

}  // namespace

TEST_CASE(quadrature_follows_the_rule_node_by_node) {
  auto f = [](double x) { return 1 / (1 + x * x); };
  const double cases[][3] = {{0.3, 7.9, 1e-9}, {5.0, -2.0, 1e-6}, {0.0, 40.0, 0.01}};
  for (const auto& c : cases) {
    const check::Scope row(check::describe(c[0], c[1], c[2]));
    const Run got = integrate([&](double x, int) { return f(x); }, c[0], c[1], c[2]);
    Nodes want_nodes;
    const double want = replica(f, c[0], c[1], c[2], want_nodes);
    CHECK_EQ(got.result, want);
    CHECK(got.nodes == want_nodes);
    long count = 0;
    for (const auto& p : want_nodes) count += static_cast<long>(p.size());
    CHECK_EQ(got.evaluations, count);
  }
}

// Two-point Gauss is exact up to degree 3, so the estimates at 8 and 16 agree to rounding, after
// 16 + 32 = 48 evaluations. Reversed limits flip the sign.
TEST_CASE(low_degree_integrands_accepted_at_16) {
  auto constant = [](double, int) { return 3.5; };
  auto cubic = [](double x, int) { return 2 * x * x * x - x + 1; };
  struct Case {
    bool cubic;
    double g1, g2, exact;
  };
  const Case cases[] = {{false, 1.0, 4.0, 10.5}, {false, 4.0, 1.0, -10.5},
                        {true, -1.0, 2.0, 9.0},  {true, 2.0, -1.0, -9.0},
                        {false, 5.0, 5.0, 0.0}};
  for (const Case& c : cases) {
    const check::Scope row(check::describe(c.cubic ? "cubic" : "constant", c.g1, c.g2));
    const Run r = c.cubic ? integrate(cubic, c.g1, c.g2, 1e-6)
                          : integrate(constant, c.g1, c.g2, 1e-6);
    CHECK_NEAR(r.result, c.exact, std::max(1e-14, 1e-14 * std::fabs(c.exact)));
    CHECK_EQ(r.passes, 2);
    CHECK_EQ(r.evaluations, 48L);
  }
}

// With eps 0 only two identical estimates would be accepted. Seven passes from 8 to 512 take 2 *
// 1016 = 2032 evaluations.
TEST_CASE(zero_tolerance_runs_to_512_without_extrapolation) {
  auto f = [](double x) { return 1 / (x + 0.01); };
  const Run r = integrate([&](double x, int) { return f(x); }, 0.0, 1.0, 0.0);
  CHECK_EQ(r.passes, 7);
  CHECK_EQ(r.evaluations, 2032L);
  std::vector<double> nodes;
  CHECK_EQ(r.result, one_pass(f, 0.0, 1.0, 512, nodes));
  CHECK_REL(r.result, std::log(101.0), 1e-6);
}

TEST_CASE(previous_estimate_zero_fails_the_test) {
  // The first pass sees only zeros: the comparison at 16 allows no
  // difference, the one at 32 accepts.
  const Run r = integrate([](double, int pass) { return pass == 1 ? 0.0 : 1.0; }, 0.0, 2.0, 0.001);
  // Pass 2 gives 2 against an allowed difference of 0; pass 3 gives 2 again, within 0.002, and the
  // correction is 0.
  CHECK_EQ(r.result, 2.0);
  CHECK_EQ(r.passes, 3);
  CHECK_EQ(r.evaluations, 112L);
}

// Comparisons with NaN are false, so no pass is accepted and the rule runs to its limit.
TEST_CASE(nan_integrand_propagates) {
  const Run r = integrate([](double, int) { return std::nan(""); }, 0.0, 1.0, 0.001);
  CHECK(std::isnan(r.result));
  CHECK_EQ(r.passes, 7);
}
