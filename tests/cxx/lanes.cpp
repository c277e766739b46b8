// The fast paths of the point work against the plain routines, bit for bit:
// the exact remainder against std::fmod, and the map series of one point and
// of a block of points in vector lanes (every instruction set this CPU has)
// against the general series of gamma1.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "check.hpp"
#include "core/ccir.hpp"
#include "core/ccir_lanes.hpp"
#include "core/layers.hpp"
#include "core/wrap.hpp"

using namespace densora;

namespace {

std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

}  // namespace

TEST_CASE(whole_remainder_equals_fmod) {
  std::mt19937_64 rng(5);
  for (double y : {24.0, 360.0, 1.0, 7.0}) {
    check::Scope s("y = " + check::show(y));
    std::uniform_real_distribution<double> u(-y, 5 * y);
    long differ = 0;
    for (long i = 0; i < 2500000; ++i) {
      double x = u(rng);
      if (i % 4 == 1)  // beside a multiple of y, on either side
        x = std::nextafter(std::round(x / y) * y, (i & 8) ? 1e300 : -1e300);
      if (i % 4 == 2) {  // any bit pattern: large, tiny, infinite, NaN
        const std::uint64_t b = rng();
        std::memcpy(&x, &b, sizeof x);
      }
      const double want = std::fmod(x, y);
      const double got = fmod_whole(x, y);
      if (bits(got) != bits(want) && !(std::isnan(got) && std::isnan(want)))
        ++differ;
    }
    CHECK_EQ(differ, 0L);
    for (double x : {0.0, -0.0, y, 2 * y, 3 * y, 4 * y, std::nextafter(4 * y, 0.0),
                     std::nextafter(y, 0.0), 4.9e-324, -4.9e-324})
      CHECK_EQ(bits(fmod_whole(x, y)), bits(std::fmod(x, y)));
  }
}

TEST_CASE(block_series_equal_one_point_series) {
  using Kernel = void (*)(const double*, const double*, const GeoBlock&,
                          double*, double*);
  struct Named {
    const char* name;
    Kernel kernel;  // null: eval_block's own choice
  };
  std::vector<Named> kernels = {{ccir_lanes(), nullptr}};
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) kernels.push_back({"avx2", lanes::series_avx2});
  if (__builtin_cpu_supports("avx512f"))
    kernels.push_back({"avx512", lanes::series_avx512});
#endif
  // The maps' highest powers of sin(modip) per longitude harmonic.
  const int qf[9] = {11, 11, 8, 4, 1, 0, 0, 0, 0};
  const int qm[7] = {6, 7, 5, 2, 1, 0, 0};
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> coef(-20, 20), lat(-90, 90), lon(-720, 720),
      mod(-90, 90), expo(-40, 0);
  // Modip values whose powers of sin(modip) turn negligible after 1 .. 12
  // terms, and the usual ones; signed zeros and NaN.
  auto modip = [&](long i) {
    switch (i % 5) {
      case 0: return std::copysign(std::pow(10.0, expo(rng)), coef(rng));
      case 1: return i % 7 == 0 ? (i % 2 ? -0.0 : 0.0) : mod(rng);
      case 2: return i % 97 == 0 ? std::nan("") : mod(rng);
      default: return mod(rng);
    }
  };
  for (int epoch = 0; epoch < 20; ++epoch) {
    CcirEpoch e;
    for (double& c : e.ff) c = coef(rng);
    for (double& c : e.xm) c = coef(rng);
    for (int b = 0; b < 500; ++b) {
      double xm[GeoBlock::width], la[GeoBlock::width], lo[GeoBlock::width];
      GeoBlock g;
      for (int k = 0; k < GeoBlock::width; ++k) {
        const long i = (epoch * 500L + b) * GeoBlock::width + k;
        xm[k] = modip(i);
        la[k] = i % 53 == 0 ? 90.0 : lat(rng);
        lo[k] = i % 61 == 0 ? std::nan("") : lon(rng);
        g.set(k, xm[k], std::cos(la[k] * dr), lo[k]);
      }
      for (const Named& n : kernels) {
        double f[GeoBlock::width], m[GeoBlock::width];
        if (n.kernel)
          n.kernel(e.ff, e.xm, g, f, m);
        else
          e.eval_block(g, f, m);
        for (int k = 0; k < GeoBlock::width; ++k) {
          // The general series (no time harmonics: the coefficients as they
          // are), and the maps' own evaluation of one point.
          const double wf = gamma1(xm[k], la[k], lo[k], 0, 0, qf, 9, 76, 1, 76, e.ff);
          const double wm = gamma1(xm[k], la[k], lo[k], 0, 0, qm, 7, 49, 1, 49, e.xm);
          double of, om;
          e.eval(xm[k], la[k], lo[k], of, om);
          CHECK_EQ(bits(of), bits(wf));
          CHECK_EQ(bits(om), bits(wm));
          if (bits(f[k]) != bits(wf) || bits(m[k]) != bits(wm)) {
            check::Scope s(std::string(n.name) + " at " +
                           check::describe(xm[k], la[k], lo[k]));
            CHECK_EQ(bits(f[k]), bits(wf));
            CHECK_EQ(bits(m[k]), bits(wm));
          }
        }
      }
    }
  }
}

#if defined(DENSORA_VECTOR_MATHS) && defined(__x86_64__)
namespace densora::fast {
namespace avx2 {
void exps(const double* x, int n, double* y);
}
namespace avx512 {
void exps(const double* x, int n, double* y);
}
}  // namespace densora::fast

// The fast mode's inline exp of each instruction set this CPU has: within
// one unit in the last place of the library's exp from the subnormal results
// to the overflow, exactly 1 at 0, 0 and inf beyond the range, NaN for NaN.
TEST_CASE(fast_exp_within_one_ulp) {
  __builtin_cpu_init();
  struct Named {
    const char* name;
    void (*exps)(const double*, int, double*);
    bool usable;
  };
  const Named sets[] = {{"avx2", fast::avx2::exps, __builtin_cpu_supports("avx2") != 0},
                        {"avx512", fast::avx512::exps, __builtin_cpu_supports("avx512f") != 0}};
  std::vector<double> x = {0.0, -0.0, 1.0, -1.0, 709.78, 709.79, 710.0, -708.3, -708.5,
                           -740.0, -745.1, -745.2, -746.0, -1e300, 1e300, 1e-300,
                           HUGE_VAL, -HUGE_VAL, std::nan(""), 0.5 * std::log(2.0),
                           -0.5 * std::log(2.0)};
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> wide(-745, 709.7), narrow(-80, 80);
  for (int i = 0; i < 400000; ++i) x.push_back(i % 2 ? wide(rng) : narrow(rng));
  std::vector<double> y(x.size());
  for (const Named& s : sets) {
    if (!s.usable) continue;
    check::Scope scope(s.name);
    s.exps(x.data(), static_cast<int>(x.size()), y.data());
    double worst = 0;
    long wrong_special = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double want = std::exp(x[i]);
      if (std::isnan(want) || std::isinf(want) || want == 0 || x[i] == 0) {
        if (bits(y[i]) != bits(want) && !(std::isnan(y[i]) && std::isnan(want)))
          ++wrong_special;
        continue;
      }
      const double ulp = std::nextafter(want, HUGE_VAL) - want;
      const double err = std::fabs(y[i] - want) / ulp;
      if (!(err <= worst)) worst = err;
    }
    CHECK_EQ(wrong_special, 0L);
    CHECK(worst <= 1.0);
  }
}
#endif
