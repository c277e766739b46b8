// The formulas of the modip interpolation, the E and F1 layers, the profile
// parameters and the profile, written once for any number type T: double for the one-point
// path, a vector of lanes for the fast mode (see core/real.hpp for what T
// must offer). For double every function performs exactly the operations of
// the plain scalar code, in the same order and evaluating only the branch
// taken, so the exact path keeps its bits.
#pragma once
#include <cmath>
#include <limits>

#include "core/constants.hpp"
#include "core/modip.hpp"
#include "core/real.hpp"

namespace densora::formula {

// exp(a) clipped for |a| > 80 to 5.5406e34 and 1.8049e-35.
template <class T>
T fexp(T a) {
  return if_else(
      a > 80, [] { return 5.5406e34; },
      [&] {
        return if_else(
            a < -80, [] { return 1.8049e-35; },
            [&] { return vexp_within(a, 80); });
      });
}

// Smooth step from f2 (x << 0) to f1 (x >> 0); alpha sets the sharpness.
template <class T>
T djoin(T f1, T f2, double alpha, T x) {
  T ee = fexp<T>(alpha * x);
  return (f1 * ee + f2) / (ee + 1);
}

// Epstein layer of amplitude a, peak height p and thickness b at height h.
template <class T>
T epstein(T a, T p, T b, T h) {
  T e = fexp<T>((h - p) / b);
  return a * e / ((1 + e) * (1 + e));
}

// The same layer with its shape evaluated once, for several amplitudes.
template <class T>
struct Shape {
  T e, den;
  Shape(T p, T b, T h) : e(fexp<T>((h - p) / b)), den((1 + e) * (1 + e)) {}
  T times(T a) const { return a * e / den; }
};

// Peak density (10^11 m^-3) of critical frequency fo (MHz): the square
// first, then the coefficient.
template <class T>
T peak_density(T fo) {
  return 0.124 * (fo * fo);
}

// F2 peak height (km) from foE, foF2 (MHz) and M(3000)F2, corrected for the
// ratio foF2/foE; foE below 1e-30 takes no correction, a NaN foE gives NaN.
template <class T>
T peakh(T foe, T fof2, T m3000) {
  // Coefficient times the square: the square is formed first.
  T mf = m3000 * vsqrt((0.0196 * (m3000 * m3000) + 1) /
                       (1.2967 * (m3000 * m3000) - 1));
  T dm = if_else(
      foe >= 1e-30,
      [&] {
        T ratio = fof2 / foe;
        ratio = djoin<T>(ratio, 1.75, 20, ratio - 1.75);
        return 0.253 / (ratio - 1.215) - 0.012;
      },
      [&] {
        // A NaN foE is neither case: no correction is defined.
        return if_else(
            foe < 1e-30, [] { return -0.012; },
            [] { return std::numeric_limits<double>::quiet_NaN(); });
      });
  return 1490 * mf / (m3000 + dm) - 176;
}

// The twelve profile parameters (hm 3 values km, aep 3 values 1e11 m^-3,
// bb 6 values km) from the F2 peak height hmf2 (km), R12, the critical
// frequencies (MHz; efof1 <= 0.5 means no F1 layer) and M(3000)F2.
template <class T>
void profile_parameters(T hmf2, T r12, T fof2, T efof1, T efoe, T m3000,
                        T* hm, T* bb, T* aep) {
  T nmf2 = peak_density(fof2);
  T nmf1 = peak_density(efof1);
  T nme = peak_density(efoe);

  T hme = 120;
  T hmf1 = (hmf2 + hme) / 2;

  T dndhmx = vexp(-3.467 + 1.714 * vlog(fof2) + 2.02 * vlog(m3000));
  T b2bot = 38.5 * nmf2 / dndhmx;

  T b1top = 0.3 * (hmf2 - hmf1);
  T b1bot = 0.5 * (hmf2 - hmf1);
  T betop = select(b1bot < 7, 7.0, b1bot);  // NaN stays NaN
  T bebot = 5;

  T a1 = 4 * nmf2, a2 = 4 * nmf1, a3 = 4 * nme;

  // F1 and E amplitudes chosen so that the layer sum meets the wanted peak
  // densities at hmF1 and hmE; without an F1 layer (or where the F1
  // amplitude comes out negative) the E amplitude alone.
  const T f2_at_e = epstein<T>(a1, hmf2, b2bot, hme);
  const T e_alone = 4 * (nme - f2_at_e);
  const auto has_f1 = !(efof1 <= 0.5);
  if (any_of(has_f1)) {
    // The layer shapes do not change between passes; only the amplitudes
    // of the F1 and E terms do, so their exponentials are taken once.
    const T f2_at_f1 = epstein<T>(a1, hmf2, b2bot, hmf1);
    const Shape<T> e_at_f1(hme, betop, hmf1);
    const Shape<T> f1_at_e(hmf1, b1bot, hme);
    for (int izml = 1; izml <= 5; ++izml) {
      a2 = 4 * (nmf1 - f2_at_f1 - e_at_f1.times(a3));
      a2 = djoin<T>(a2, 0.8 * nmf1, 1, a2 - 0.8 * nmf1);
      a3 = 4 * (nme - f1_at_e.times(a2) - f2_at_e);
    }
    const auto keep = has_f1 & !(a2 < 0);
    a2 = select(keep, a2, 0.0);
    a3 = select(keep, a3, e_alone);
  } else {
    a2 = 0;
    a3 = e_alone;
  }
  a3 = djoin<T>(a3, 0.005, 60, a3 - 0.005);

  T b2k = 3.22 - 0.0538 * fof2 - 0.00664 * hmf2 + 0.113 * hmf2 / b2bot +
          0.00257 * r12;
  b2k = djoin<T>(b2k, 1, 2, b2k - 1);
  T b2top = b2k * b2bot;

  hm[0] = hmf2, hm[1] = hmf1, hm[2] = hme;
  aep[0] = a1, aep[1] = a2, aep[2] = a3;
  bb[0] = bebot, bb[1] = betop, bb[2] = b1bot, bb[3] = b1top, bb[4] = b2bot,
  bb[5] = b2top;
}

// foE and foF1 (MHz) of the analytic E and F1 layers at latitude alat
// (degrees) in a month of northern winter (Nov..Feb), summer (May..Aug) or
// neither, flx_root the flux's fourth root, chi the solar zenith angle
// (degrees) and foF2 (MHz); foF1 is 0 where the layer is absent.
template <class T, class M>
void e_and_f1(T alat, M winter, M summer, T flx_root, T chi, T fof2, T& efoe,
              T& efof1) {
  constexpr double chi0 = 86.23292796211615;
  // Effective zenith angle: stays just below 90 degrees at night.
  T chin = djoin<T>(90 - 0.24 * fexp<T>(20 - 0.2 * chi), chi, 12, chi - chi0);
  T ee = fexp<T>(0.3 * alat);
  T seas = 1 - 2 / (ee + 1);
  T sfac = if_else(
      winter, [&] { return (1.112 + 0.019 * seas) * flx_root; },
      [&] {
        return if_else(
            summer, [&] { return (1.112 - 0.019 * seas) * flx_root; },
            [&] { return 1.112 * flx_root; });
      });
  T fa = sfac * fexp<T>(0.3 * vlog(vcos(chin * dr)));
  efoe = vsqrt(fa * fa + 0.49);
  T f1 = djoin<T>(1.4 * efoe, 0, 1000, efoe - 2);
  f1 = djoin<T>(0, f1, 1000, efoe - f1);
  f1 = djoin<T>(f1, 0.85 * f1, 60, 0.85 * fof2 - f1);
  efof1 = select(f1 < 1e-6, 0.0, f1);
}

// Cosine and angle (degrees) of the solar zenith from the sine and cosine
// of latitude, the cosine of the local hour angle and the declination's.
template <class T, class S>
void solar_zenith(T slat, T clat, T cos_lt, S sdelta, S cdelta, T& cchi,
                  T& chi) {
  cchi = slat * sdelta - clat * cdelta * cos_lt;
  // Rounding can put |cchi| a hair above 1 near the subsolar point.
  T s2 = 1 - cchi * cchi;
  s2 = select(s2 < 0, 0.0, s2);
  chi = vatan2(vsqrt(s2), cchi) * rd;
}

// Density (m^-3) at height h (km) at or below the F2 peak: the sum of the
// three Epstein layers, sharpened below 90 km (arrays as in Profile).
template <class T>
T nemdgr(const T* aep, const T* hm, const T* bb, T h) {
  constexpr double h0 = 90, hd = 5, f1 = 10, f2 = 1;
  T b[3];
  b[0] = bb[4];
  b[1] = select(h > hm[1], bb[3], bb[2]);
  b[2] = select(h > hm[2], bb[1], bb[0]);
  T d = vfabs(h - hm[0]);
  // The F1 and E layers are squeezed near the F2 peak. At the peak itself
  // (every topside density starts there) the factor is exp(10).
  static const double squeeze_at_peak = std::exp(f1 / f2);
  const T squeeze = if_else(
      d == 0, [] { return squeeze_at_peak; },
      [&] { return vexp(f1 / (f2 + d)); });
  const auto low = h < h0;
  T sum = 0;
  for (int i = 0; i < 3; ++i) {
    T arg = (h - hm[i]) / b[i];
    if (i > 0) arg = arg * squeeze;
    // Below 90 km every layer is sharpened, continuously from 90 km.
    arg = if_else(
        low, [&] { return arg * (h0 + hd - h) / hd; }, [&] { return arg; });
    const T term = if_else(
        !(vfabs(arg) > 25),
        [&] {
          // exp(+-0) is exactly 1
          T ee = if_else(
              arg == 0, [] { return 1.0; },
              [&] { return vexp_within(arg, 25); });
          return aep[i] * ee / ((1 + ee) * (1 + ee));
        },
        [] { return 0.0; });
    sum = sum + term;
  }
  return sum * 1e11;
}

// Topside density at height h (km) above the peak at hmax (km) of density
// ano (m^-3), with thickness ho (km) at the peak growing with height.
template <class T>
T topq(T h, T ano, T hmax, T ho) {
  constexpr double rfac = 100, g = 0.125;
  T dh = h - hmax;
  T gh = g * dh;
  // Effective thickness grows with height above the peak and levels off at
  // (1 + rfac) ho; taken at that limit where rfac * gh alone overflows (a
  // height near the double range), which would otherwise give inf / inf.
  const T rgh = rfac * gh;
  const T grow = if_else(
      is_inf(rgh) & is_finite(gh), [&] { return rfac; },
      [&] { return rgh / (rfac * ho + gh); });
  T z = dh / (ho * (1 + grow));
  T ee = fexp<T>(z);
  T ep = if_else(
      ee > 1e11, [&] { return 4 / ee; },
      [&] { return 4 * ee / ((1 + ee) * (1 + ee)); });
  return ano * ep;
}

// Density (m^-3) of the profile at height h (km): nemdgr up to hmF2, topq
// above from nemdgr at the peak. One nemdgr either way, so a vector of lanes
// on both sides of the peak pays one layer sum, not two.
template <class T>
T neden(T h, const T* hm, const T* aep, const T* bb) {
  const auto above = h > hm[0];
  const T base = nemdgr<T>(aep, hm, bb, select(above, hm[0], h));
  return if_else(
      above, [&] { return topq<T>(h, base, hm[0], bb[5]); },
      [&] { return base; });
}

// Third-order (four-point) interpolation in z (4 values at x = -1, 0, 1,
// 2) at x (normally 0..1).
template <class T>
T finter3(const T* z, T x) {
  T dx = 2 * x - 1;
  return if_else(
      vfabs(dx + 1) < 1e-10, [&] { return z[1]; },
      [&] {
        T g1 = z[2] + z[1];
        T g2 = z[2] - z[1];
        T g3 = z[3] + z[0];
        T g4 = (z[3] - z[0]) / 3;
        T a0 = 9 * g1 - g3;
        T a1 = 9 * g2 - g4;
        T a2 = g3 - g1;
        T a3 = g4 - g2;
        return (((a3 * dx + a2) * dx + a1) * dx + a0) * 0.0625;
      });
}

// Where (alat, along) (degrees, finite; alat within -90..90) falls in the
// modip grid: its 4 x 4 nodes, node (r, k) (latitude r, longitude k, each
// 0..3) at first + r + modip_rows * k, and the fractions fx (latitude) and fy
// (longitude) within the middle cell. Whole numbers are kept in doubles
// (exact at these sizes), so lanes compute them as one point does.
template <class T>
void modip_cell(T alat, T along, T& first, T& fx, T& fy) {
  constexpr double lngp = modip_lon_cells;
  // Floating remainder with the sign of the dividend: l lies in (-360, 360),
  // so every node stays within the grid for any finite longitude.
  const T l = vfmod_whole(along + 360, 360);
  const T y = (l + 180) / modip_dlon;
  const T ty = vtrunc(y);
  fy = y - ty;
  T j1 = ty - 2;
  j1 = select(j1 < 0, j1 + lngp, j1);
  j1 = select(j1 > lngp - 3, j1 - lngp, j1);
  const T x = (alat + 90) / modip_dlat + 1;
  const T ii = vtrunc(x);
  fx = x - ii;
  first = (ii - 1) + modip_rows * (j1 + 2);
}

// Modip (degrees) from the grid (modip_size values) by third-order
// interpolation over the stencil of modip_cell (first as node indices).
template <class T, class I>
T modip_at(const double* grid, I first, T fx, T fy) {
  T z[4];
  for (int k = 0; k < 4; ++k) {
    T col[4];
    for (int r = 0; r < 4; ++r) col[r] = vgather(grid, first, r + modip_rows * k);
    z[k] = finter3<T>(col, fx);
  }
  return finter3<T>(z, fy);
}

}  // namespace densora::formula
