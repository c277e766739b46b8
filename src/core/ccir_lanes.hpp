// The geographic series of both CCIR maps for a block of points, W points
// per vector (W = 1: one point, the one-point evaluation itself). Each lane performs exactly the IEEE operations of the scalar
// series in the same order (no contraction: -ffp-contract=off), and the rule
// that a negligible power of sin(modip) ends the powers is kept per lane with
// masks, so every lane's result equals the scalar one bit for bit. Included
// once by each instruction-set translation unit, which names the kernel.
#pragma once
#include <cstring>

#include "core/ccir.hpp"

namespace densora::lanes {

// The kernels of each instruction set.
void series_avx512(const double* ff, const double* xm, const GeoBlock& g,
                   double* fof2, double* m3000);
void series_avx2(const double* ff, const double* xm, const GeoBlock& g,
                 double* fof2, double* m3000);

// Internal linkage: each instruction-set unit keeps its own instance.
namespace {

template <int W> struct VectorOf;
template <> struct VectorOf<1> {
  typedef double V __attribute__((vector_size(8)));
  typedef long long M __attribute__((vector_size(8)));
};
template <> struct VectorOf<2> {
  typedef double V __attribute__((vector_size(16)));
  typedef long long M __attribute__((vector_size(16)));
};
template <> struct VectorOf<4> {
  typedef double V __attribute__((vector_size(32)));
  typedef long long M __attribute__((vector_size(32)));
};
template <> struct VectorOf<8> {
  typedef double V __attribute__((vector_size(64)));
  typedef long long M __attribute__((vector_size(64)));
};

template <int W>
struct Lanes {
  typedef typename VectorOf<W>::V V;  // W doubles
  typedef typename VectorOf<W>::M M;  // W lane masks (all bits 0 or 1)

  static V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(double* p, V v) { std::memcpy(p, &v, sizeof v); }
  // x in every lane (x - +0 is x for every x, -0 and NaN included; the
  // compiler turns it into one broadcast).
  static V splat(double x) { return x - V{}; }
  // Bit casts between same-sized vectors.
  static V fabs(V x) { return (V)((M)x & 0x7fffffffffffffffLL); }
  static V select(M mask, V a, V b) {
    return (V)((mask & (M)a) | (~mask & (M)b));
  }

  // Harmonics 1.. of one map: coef from position np on, cl the running
  // power of cos(latitude).
  template <int H>
  static V harmonics(V sum, const int* nq, const double* coef, int np,
                     const V* x, V clat, const double* ci, const double* si,
                     int lane0) {
    V cl = clat;
#pragma GCC unroll 8
    for (int i = 1; i <= H; ++i) {
      const V c = load(ci + i * GeoBlock::width + lane0);
      const V s = load(si + i * GeoBlock::width + lane0);
      const int q = nq[i];
#pragma GCC unroll 12
      for (int j = 0; j <= q; ++j) {
        const V a = splat(coef[np + 2 * j]) * x[j + 1] * cl * c;
        const V b = splat(coef[np + 2 * j + 1]) * x[j + 1] * cl * s;
        sum = sum + a + b;
      }
      np = np + 2 * (q + 1);
      cl = cl * clat;
    }
    return sum;
  }

  // The highest power of sin(modip) of each longitude harmonic.
  static constexpr int qf[9] = {11, 11, 8, 4, 1, 0, 0, 0, 0};
  static constexpr int qm[7] = {6, 7, 5, 2, 1, 0, 0};

  // foF2 (powers 0..11 of sin(modip), harmonics 1..8) and M(3000)F2 (powers
  // 0..6, harmonics 1..6) of the block's points.
  static void run(const double* ff, const double* xm, const GeoBlock& g,
                  double* fof2, double* m3000) {
    run_lanes(ff, xm, g, 0, GeoBlock::width, fof2, m3000);
  }
  // Lanes first .. first + n - 1 of the block (n a multiple of W) into
  // fof2[0 .. n - 1] and m3000[0 .. n - 1].
  static void run_lanes(const double* ff, const double* xm, const GeoBlock& g,
                        int first, int n, double* fof2, double* m3000) {
    for (int l = first; l < first + n; l += W) {
      const V ss = load(g.ss + l);
      const V zero = splat(0.0), tiny = splat(1e-30);
      V x[14];  // x[j + 1]: power j of sin(modip), 0 once negligible
      x[1] = splat(1.0);
      V sf = splat(ff[0]), sm = splat(xm[0]);
      V p = ss;
      M ok{};
      V xm8 = zero;  // M(3000)F2's power 7: its own powers stop at 6
#pragma GCC unroll 11
      for (int j = 1; j <= 11; ++j) {
        // A NaN power is not negligible, so it reaches the result.
        ok = ~(fabs(p) < tiny);
        x[j + 1] = select(ok, p, zero);
        sf = select(ok, sf + splat(ff[j]) * p, sf);
        if (j <= 6) sm = select(ok, sm + splat(xm[j]) * p, sm);
        p = select(ok, p * ss, p);
        if (j == 6) xm8 = select(ok, p, zero);
      }
      x[13] = select(ok, p, zero);
      const V clat = load(g.clat + l);
      sf = harmonics<8>(sf, qf, ff, 12, x, clat, g.ci[0], g.si[0], l);
      x[8] = xm8;
      sm = harmonics<6>(sm, qm, xm, 7, x, clat, g.ci[0], g.si[0], l);
      store(fof2 + (l - first), sf);
      store(m3000 + (l - first), sm);
    }
  }
};

}  // namespace
}  // namespace densora::lanes
