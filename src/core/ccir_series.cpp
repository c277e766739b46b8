// The CCIR maps' series: the geographic series at one point and, in vector
// lanes of the instruction set chosen at run time, at blocks of points; the
// time harmonics; the blend between R12 = 0 and 100; the general routine
// gamma1 with the checks of its work arrays.
#include "core/ccir.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bitscache.hpp"
#include "core/ccir_lanes.hpp"
#include "core/errors.hpp"
#include "core/layers.hpp"

namespace densora {

namespace {

constexpr int max_iharm = 12;
constexpr int max_m = 100;
constexpr int max_nq = 11;

// Time harmonics of the hour summed into one coefficient per geographic
// function: coef(g) = sfe(b+1) + sum_h sfe(b+2h) s(h) + sfe(b+2h+1) c(h).
void time_sums(double hour, int iharm, int m, int mm, const double* sfe,
               double* coef) {
  double c[max_iharm + 1], s[max_iharm + 1];
  double t = (15 * hour - 180) * dr;
  c[1] = std::cos(t);
  s[1] = std::sin(t);
  for (int h = 2; h <= iharm; ++h) {
    c[h] = c[1] * c[h - 1] - s[1] * s[h - 1];
    s[h] = c[1] * s[h - 1] + s[1] * c[h - 1];
  }
  for (int g = 1; g <= m; ++g) {
    // 0-based position of sfe(b + 1), b = mm (g - 1).
    std::ptrdiff_t b = static_cast<std::ptrdiff_t>(mm) * (g - 1);
    double v = sfe[b];
    for (int h = 1; h <= iharm; ++h)
      v = (v + sfe[b + 2 * h - 1] * s[h]) + sfe[b + 2 * h] * c[h];
    coef[g - 1] = v;
  }
}

// cos(i * along * dr) and sin(i * along * dr), i = 1..8, into c[i], s[i]:
// kept per thread for the last longitudes seen (a pure function of the
// longitude's bits), so that points sharing a longitude take them once.
struct Harmonics {
  double c[8], s[8];
};

Harmonics harmonics_of(double along) {
  Harmonics h;
  for (int i = 1; i <= 8; ++i) {
    h.c[i - 1] = std::cos(i * along * dr);
    h.s[i - 1] = std::sin(i * along * dr);
  }
  return h;
}

void longitude_harmonics(double along, double* c, double* s) {
  auto* cache = thread_cache<BitsCache<Harmonics>>();
  const Harmonics h = cache ? cache->get(along, 0, [&] { return harmonics_of(along); })
                            : harmonics_of(along);
  for (int i = 1; i <= 8; ++i) {
    c[i] = h.c[i - 1];
    s[i] = h.s[i - 1];
  }
}

// Trigonometric values of one position, shared by both maps: the sine of
// modip, the cosine of latitude and cos/sin(i * longitude) for the harmonics.
struct GeoTrig {
  static constexpr int max_harmonic = 8;  // foF2 uses 1..8, M(3000)F2 1..6
  double ss, clat;
  double ci[max_harmonic + 1], si[max_harmonic + 1];
  int harmonics;
  GeoTrig(double xmodip, double alat, double along, int k1) {
    ss = std::sin(xmodip * dr);
    clat = std::cos(alat * dr);
    harmonics = k1 - 1 < max_harmonic ? k1 - 1 : max_harmonic;
    if (harmonics == max_harmonic) {
      longitude_harmonics(along, ci, si);
      return;
    }
    for (int i = 1; i <= harmonics; ++i) {
      ci[i] = std::cos(i * along * dr);
      si[i] = std::sin(i * along * dr);
    }
  }
};

// The geographic series in its general form (any nq and k1; the maps' own,
// for one point and for lanes, is core/ccir_lanes.hpp): powers of
// sin(modip) for harmonic 0, then the longitude harmonics weighted by
// cos^i(latitude). Harmonics beyond the
// precomputed ones take their cosine and sine here, in the same expression.
double geo_series(const GeoTrig& t, double along, const int* nq, int k1,
                  const double* coef) {
  double xsinx[max_nq + 3];
  const double ss = t.ss;
  xsinx[1] = 1;
  double sum = coef[0];
  double p = ss;
  // Once a power is negligible every higher one is taken as 0. A NaN modip
  // does not count as negligible, so it reaches the result.
  bool last_ok = false;
  for (int j = 1; j <= nq[0]; ++j) {
    last_ok = !(std::fabs(p) < 1e-30);
    if (last_ok) {
      xsinx[j + 1] = p;
      sum = sum + coef[j] * p;
      p = p * ss;
    } else {
      xsinx[j + 1] = 0;
    }
  }
  // One power beyond harmonic 0's highest, for harmonics that use it.
  xsinx[nq[0] + 2] = last_ok ? p : 0;

  const double clat = t.clat;
  double cl = clat;
  int np = nq[0] + 1;
  for (int i = 1; i <= k1 - 1; ++i) {
    const bool known = i <= t.harmonics;
    const double ci = known ? t.ci[i] : std::cos(i * along * dr);
    const double si = known ? t.si[i] : std::sin(i * along * dr);
    int q = nq[i];
    if (q >= 0) {
      for (int j = 0; j <= q; ++j)
        sum = sum + coef[np + 2 * j] * xsinx[j + 1] * cl * ci +
              coef[np + 2 * j + 1] * xsinx[j + 1] * cl * si;
      np = np + 2 * (q + 1);
    }
    cl = cl * clat;
  }
  return sum;
}

[[noreturn]] void limit(const std::string& what) {
  throw_value("gamma1: " + what);
}

// Every read of gamma1 stays within nq, sfe and its work arrays.
void check_gamma1(int iharm, const int* nq, int k1, int m, int mm, int m3) {
  if (iharm > max_iharm)
    limit("iharm must be at most 12, got " + std::to_string(iharm));
  if (m < 1 || m > max_m)
    limit("m must be 1..100, got " + std::to_string(m));
  if (k1 < 1) limit("k1 must be at least 1, got " + std::to_string(k1));
  std::int64_t h2 = 2 * static_cast<std::int64_t>(iharm < 0 ? 0 : iharm);
  std::int64_t blast = static_cast<std::int64_t>(mm) * (m - 1);
  std::int64_t lo = (blast < 0 ? blast : 0) + 1;
  std::int64_t hi = (blast > 0 ? blast : 0) + h2 + 1;
  if (lo < 1)
    limit("mm must not be negative, got " + std::to_string(mm));
  if (hi > m3)
    limit("sfe needs mm*(m-1)+2*iharm+1 = " + std::to_string(hi) +
          " values, m3 is " + std::to_string(m3));
  int n0 = nq[0];
  if (n0 > max_nq)
    limit("nq(1) must be at most 11, got " + std::to_string(n0));
  if (n0 < -1)
    limit("nq(1) must be at least -1, got " + std::to_string(n0));
  if (static_cast<std::int64_t>(n0) + 1 > m)
    limit("nq(1)+1 = " + std::to_string(n0 + 1) + " exceeds m = " +
          std::to_string(m));
  std::int64_t np = static_cast<std::int64_t>(n0) + 1;
  for (int i = 1; i <= k1 - 1; ++i) {
    std::int64_t q = nq[i];
    if (q < 0) continue;
    if (q > n0 + 1)
      limit("nq(" + std::to_string(i + 1) + ") = " + std::to_string(q) +
            " exceeds nq(1)+1 = " + std::to_string(n0 + 1));
    np = np + 2 * (q + 1);
    if (np > m)
      limit("coefficient index " + std::to_string(np) + " of harmonic " +
            std::to_string(i) + " exceeds m = " + std::to_string(m));
  }
}

}  // namespace

double gamma1(double xmodip, double alat, double along, double hour, int iharm,
              const int* nq, int k1, int m, int mm, int m3, const double* sfe) {
  check_gamma1(iharm, nq, k1, m, mm, m3);
  double coef[max_m];
  time_sums(hour, iharm, m, mm, sfe, coef);
  return geo_series(GeoTrig(xmodip, alat, along, k1), along, nq, k1, coef);
}

void CcirEpoch::eval(double xmodip, double alat, double along, double& fof2,
                     double& m3000) const {
  GeoBlock g;  // lane 0 alone is read
  g.set(0, xmodip, std::cos(alat * dr), along);
  eval_lane(g, 0, fof2, m3000);
}

void CcirEpoch::eval_lane(const GeoBlock& g, int k, double& fof2,
                          double& m3000) const {
  lanes::Lanes<1>::run_lanes(ff, xm, g, k, 1, &fof2, &m3000);
}

void GeoBlock::set(int k, double xmodip, double clat_k, double along) {
  ss[k] = std::sin(xmodip * dr);
  clat[k] = clat_k;
  double c[9], s[9];
  longitude_harmonics(along, c, s);
  for (int i = 1; i <= 8; ++i) {
    ci[i][k] = c[i];
    si[i][k] = s[i];
  }
}

namespace {

using SeriesFn = void (*)(const double*, const double*, const GeoBlock&,
                          double*, double*);

void series_sse2(const double* ff, const double* xm, const GeoBlock& g,
                 double* fof2, double* m3000) {
  lanes::Lanes<2>::run(ff, xm, g, fof2, m3000);
}

struct LaneChoice {
  const char* name;
  SeriesFn fn;
};

// 128-bit vectors by default: with 256- or 512-bit ones the whole point
// loop ran a fifth slower on a server core (it clocks down for wide vector
// arithmetic while the rest of the point work, scalar libm calls, goes on),
// so those are taken only when DENSORA_SIMD names them.
LaneChoice choose_lanes() {
  const char* want = std::getenv("DENSORA_SIMD");
  auto wants = [&](const char* name) {
    return want != nullptr && std::strcmp(want, name) == 0;
  };
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") != 0;
  const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  if (wants("avx512") && avx512) return {"avx512", lanes::series_avx512};
  if (wants("avx2") && avx2) return {"avx2", lanes::series_avx2};
  return {"sse2", series_sse2};
#else
  // Two-double vectors of the compiler's generic vector support.
  (void)wants;
  return {"generic", series_sse2};
#endif
}

const LaneChoice& lane_choice() {
  static const LaneChoice c = choose_lanes();
  return c;
}

}  // namespace

const char* ccir_lanes() { return lane_choice().name; }

void CcirEpoch::eval_block(const GeoBlock& g, double* fof2,
                           double* m3000) const {
  lane_choice().fn(ff, xm, g, fof2, m3000);
}

void ccir_blend(const double* f2, const double* fm3, double r12, double* ff0,
                double* xm0) {
  const double rr2 = r12 / 100;
  const double rr1 = 1 - rr2;
  for (int n = 0; n < ccir_ff0_size; ++n)
    ff0[n] = rr1 * f2[n] + rr2 * f2[n + ccir_ff0_size];
  for (int n = 0; n < ccir_xm0_size; ++n)
    xm0[n] = rr1 * fm3[n] + rr2 * fm3[n + ccir_xm0_size];
}

bool MonthBlend::update(int month, double r12, const double* f2,
                        const double* fm3) {
  std::uint64_t b;
  std::memcpy(&b, &r12, sizeof b);
  if (valid_ && month == month_ && b == r12_bits_) return false;
  ccir_blend(f2, fm3, r12, ff0_, xm0_);
  valid_ = true;
  month_ = month;
  r12_bits_ = b;
  return true;
}

void ccir_hour(const double* ff0, const double* xm0, double ut,
               CcirEpoch& out) {
  time_sums(ut, 6, 76, 13, ff0, out.ff);
  time_sums(ut, 4, 49, 9, xm0, out.xm);
}

}  // namespace densora
