// The model at one point, as functions of their inputs alone: no files, no
// messages, safe on any thread. The only state is per thread: memos of pure
// functions keyed on their arguments' exact bits (a latitude's sine and
// cosine, a longitude's local time and harmonics, a flux's fourth root),
// which never change a result. The epoch work (month, time, flux) is done
// once and shared by the points of that epoch; the point work reads it and
// writes only its own output. The point steps are written once for any
// number type, as the formulas are: double here, vectors of lanes in the
// fast mode. What differs between the modules and the
// array engine is only where the F2 peak comes from (a peak source below);
// the stateful module classes wrap these functions around their caches, and
// the warning lines and file messages stay theirs.
#pragma once
#include <limits>

#include "core/bitscache.hpp"
#include "core/ccir.hpp"
#include "core/constants.hpp"
#include "core/flux.hpp"
#include "core/layers.hpp"
#include "core/mapgrid.hpp"
#include "core/profile.hpp"
#include "core/wrap.hpp"

namespace densora {

// --- Epoch ----------------------------------------------------------------

// One evaluation's month, normalised time and limited flux, with the
// declination and R12 that belong to them.
struct Epoch {
  int mth1;            // month 1..12
  double ut1;          // universal time, hours, in [0, 24)
  double flx1;         // limited flux, flux units (63..193)
  bool capped;         // the flux given was above 193
  double sdelta, cdelta;  // sine and cosine of the solar declination
  double r12;          // R12 of flx1
  double flx_root;     // flx1^0.25, for the E layer
};

// Month, normalised time ut (hours, any real; mod 24 into [0, 24)) and
// limited flux only, the other fields zero: what the checks and messages
// look at. No check here.
Epoch begin_epoch(int mth, double ut, double flx);

// The declination and R12 of the epochs last completed, so that epochs
// sharing month and time, or flux, compute them once (exact comparisons: a
// NaN time or flux counts as a change every time).
struct EpochMemo {
  int mth = -1;
  double ut = -100, sdelta = 0, cdelta = 0;
  double flx = -1, r12 = 0;
};

// Completes a begun epoch (its month valid): the declination (sdec at the
// epoch's month and time), R12 and the flux root, from `memo` where it
// holds them.
void complete_epoch(Epoch& e, EpochMemo* memo = nullptr);

// The whole epoch. ValueError naming `what` for a month outside 1..12, and
// with flux_low_message for a limited flux below 63.
Epoch make_epoch(int mth, double ut, double flx, const char* what = "month");

// --- CCIR maps of the epoch ------------------------------------------------

// The CCIR maps of an epoch from its month's coefficients f2 and fm3 (as
// read by read_ccir_file): ccir_blend at its R12, ccir_hour at its time.
CcirEpoch ccir_epoch(const double* f2, const double* fm3, const Epoch& e);

// --- Point ----------------------------------------------------------------

// Local time (hours), modip (degrees; NaN when not wanted) and solar zenith
// angle (cosine, degrees) of one point, and the cosine of its latitude.
template <class T>
struct Geometry {
  T xlt, xmodip, cchi, chi, clat;
};
using PointGeometry = Geometry<double>;

// Local time (hours, [0, 24)) at longitude along (degrees) at universal
// time ut1 (hours, [0, 24)).
template <class T, class S>
T local_time(T along, S ut1) {
  using formula::vfmod_whole;
  return vfmod_whole(along / 15 + ut1 + 24, 24);
}

// Per-thread memos of a position's trigonometric terms: for one point the
// latitude's sine and cosine and the local time with its cosine (longitude
// and time only), kept for the values seen; lanes keep none.
template <class T>
struct Pair {
  T x, y;
};
template <class T>
struct GeometryMemo {
  template <class F>
  Pair<T> lat(T, F f) const { return f(); }
  template <class S, class F>
  Pair<T> lon(T, S, F f) const { return f(); }
};
template <>
struct GeometryMemo<double> {
  struct Caches {  // one thread-local lookup for both
    BitsCache<Pair<double>, 8> lat;
    BitsCache<Pair<double>, 9> lon;
  };
  Caches* c = thread_cache<Caches>();
  template <class F>
  Pair<double> lat(double alat, F f) const { return c ? c->lat.get(alat, 0, f) : f(); }
  template <class F>
  Pair<double> lon(double along, double ut1, F f) const {
    return c ? c->lon.get(along, ut1, f) : f();
  }
};

// The geometry of (alat, along) (degrees; alat within -90..90 or NaN) at
// epoch e (its ut1, sdelta, cdelta), the modip from modip().
template <class T, class E, class Modip>
Geometry<T> point_geometry(const E& e, T alat, T along, Modip modip) {
  using namespace formula;
  const auto of_lat = [&] { return Pair<T>{vsin(alat * dr), vcos(alat * dr)}; };
  const auto of_lon = [&] {
    const T xlt = local_time(along, e.ut1);
    return Pair<T>{xlt, vcos(pi12 * xlt)};
  };
  const GeometryMemo<T> memo;
  const Pair<T> sc = memo.lat(alat, of_lat);
  const Pair<T> lt = memo.lon(along, e.ut1, of_lon);
  Geometry<T> g;
  g.xlt = lt.x;
  g.xmodip = modip();
  g.clat = sc.y;
  solar_zenith(sc.x, g.clat, lt.y, e.sdelta, e.cdelta, g.cchi, g.chi);
  return g;
}

// The geometry of one point at the epoch. pmodip: the modip grid
// (modip_size values), or null when the peak source needs no modip.
PointGeometry point_geometry(const Epoch& e, const double* pmodip, double alat,
                             double along);

// What a peak source gives at a point: foF2 (MHz) and M(3000)F2, and hmF2
// (km) when the source has it.
template <class T>
struct F2PeakOf {
  T fof2, m3000, hmf2;
};
using F2Peak = F2PeakOf<double>;

// The layer characteristics a point's profile is made from: critical
// frequencies (MHz) of F2, F1 and E, M(3000)F2 and the F2 peak height (km).
template <class T>
struct LayersOf {
  T fof2, fof1, foe, m3000, hmf2;
};
using PointLayers = LayersOf<double>;

// The steps after the F2 peak's lookup, for one point or lanes: the E and
// F1 layers at latitude alat in a month of northern winter / summer
// (flx_root the flux's fourth root, chi the solar zenith angle), the peak
// height hmf2_of(foE), the profile parameters (r12 the epoch's R12) into
// hm, aep and bb.
template <class T, class M, class S, class Hmf2>
LayersOf<T> profile_from_peak(T alat, M winter, M summer, S flx_root, S r12,
                              T chi, const F2PeakOf<T>& v, Hmf2 hmf2_of, T* hm,
                              T* aep, T* bb) {
  T efoe, efof1;
  formula::e_and_f1<T>(alat, winter, summer, flx_root, chi, v.fof2, efoe,
                       efof1);
  const T hmf2 = hmf2_of(efoe);
  formula::profile_parameters<T>(hmf2, r12, v.fof2, efof1, efoe, v.m3000, hm,
                                 bb, aep);
  return LayersOf<T>{v.fof2, efof1, efoe, v.m3000, hmf2};
}

// A peak source has
//   static constexpr bool uses_modip;
//   F2Peak lookup(const PointGeometry& g, double alat, double along) const;
//   double hmf2(const F2Peak& v, double alat, double along, double efoe) const;
// lookup runs before the E and F1 layers, hmf2 after them (the CCIR maps
// derive the height from foE).

// The CCIR maps of an epoch: foF2 and M(3000)F2 from the map series at the
// point's modip, hmF2 from the peak-height relation.
struct CcirPeak {
  static constexpr bool uses_modip = true;
  const CcirEpoch* maps;
  F2Peak lookup(const PointGeometry& g, double alat, double along) const {
    F2Peak v;
    maps->eval(g.xmodip, alat, along, v.fof2, v.m3000);
    v.hmf2 = 0;  // derived later from foE
    return v;
  }
  double hmf2(const F2Peak& v, double, double, double efoe) const {
    return peakh(efoe, v.fof2, v.m3000);
  }
  // lookup for up to GeoBlock::width points at once (the series in vector
  // lanes), bit for bit the same.
  static constexpr bool has_block = true;
  void lookup_block(const PointGeometry* g, int n, const double* along,
                    F2Peak* v) const {
    GeoBlock geo;
    for (int k = 0; k < GeoBlock::width; ++k) {
      if (k < n)
        geo.set(k, g[k].xmodip, g[k].clat, along[k]);
      else
        geo.set(k, 0, 1, 0);  // unused lanes
    }
    double fof2[GeoBlock::width], m3000[GeoBlock::width];
    maps->eval_block(geo, fof2, m3000);
    for (int k = 0; k < n; ++k) v[k] = F2Peak{fof2[k], m3000[k], 0};
  }
};

// M(3000)F2 from the peak height (km): the peak-height relation without its
// correction terms, inverted. Used where maps give hmF2.
inline double m3000_from_hmf2(double hmf2) { return 1490 / (hmf2 + 176); }

// foF2 (MHz) and hmF2 (km) maps in memory on one grid, interpolated
// bilinearly.
struct MapsPeak {
  static constexpr bool uses_modip = false;
  const double* fof2;
  const double* hmf2_map;
  MapAxes axes;
  F2Peak lookup(const PointGeometry&, double alat, double along) const {
    const int i = cell_number((alat - axes.minlat) / axes.steplat,
                              axes.maxindlat);
    const int j = cell_number((along - axes.minlon) / axes.steplon,
                              axes.maxindlon);
    F2Peak v;
    v.fof2 = map_value(fof2, axes, alat, along, i, j);
    v.hmf2 = map_value(hmf2_map, axes, alat, along, i, j);
    v.m3000 = m3000_from_hmf2(v.hmf2);
    return v;
  }
  double hmf2(const F2Peak& v, double, double, double) const { return v.hmf2; }
};

// Profile parameters of the vertical above (alat, along) (degrees; alat
// checked by checked_latitude) at a prepared epoch, the F2 peak from
// `peak`. pmodip as for point_geometry (read only when the source uses
// modip). `layers`, when given, receives the characteristics on the way.
// The steps after the lookup for one point of epoch e.
template <class Peak>
void finish_profile(const Epoch& e, double alat, double along,
                    const PointGeometry& g, const F2Peak& v, const Peak& peak,
                    Profile& out, PointLayers* layers = nullptr) {
  bool winter, summer;
  month_season(e.mth1, winter, summer);
  const PointLayers l = profile_from_peak(
      alat, winter, summer, e.flx_root, e.r12, g.chi, v,
      [&](double efoe) { return peak.hmf2(v, alat, along, efoe); }, out.hm,
      out.aep, out.bb);
  if (layers != nullptr) *layers = l;
}

template <class Peak>
void point_profile(const Epoch& e, const double* pmodip, double alat,
                   double along, const Peak& peak, Profile& out,
                   PointLayers* layers = nullptr) {
  const PointGeometry g =
      point_geometry(e, Peak::uses_modip ? pmodip : nullptr, alat, along);
  const F2Peak v = peak.lookup(g, alat, along);
  finish_profile(e, alat, along, g, v, peak, out, layers);
}

// The profiles of n <= GeoBlock::width points at once: sources that can
// look up a block of points do so (the CCIR maps), the others one by one.
// out[k] equals point_profile's bit for bit.
template <class Peak, class = void>
struct has_block_lookup {
  static constexpr bool value = false;
};
template <class Peak>
struct has_block_lookup<Peak, decltype(void(Peak::has_block))> {
  static constexpr bool value = Peak::has_block;
};

template <class Peak>
void point_profiles(const Epoch& e, const double* pmodip, int n,
                    const double* alat, const double* along, const Peak& peak,
                    Profile* out) {
  if constexpr (has_block_lookup<Peak>::value) {
    PointGeometry g[GeoBlock::width];
    F2Peak v[GeoBlock::width];
    for (int k = 0; k < n; ++k)
      g[k] = point_geometry(e, Peak::uses_modip ? pmodip : nullptr, alat[k],
                            along[k]);
    peak.lookup_block(g, n, along, v);
    for (int k = 0; k < n; ++k)
      finish_profile(e, alat[k], along[k], g[k], v[k], peak, out[k]);
  } else {
    for (int k = 0; k < n; ++k)
      point_profile(e, pmodip, alat[k], along[k], peak, out[k]);
  }
}

}  // namespace densora
