#include "assimilated/grid/ionosonde_grid.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "core/chain.hpp"
#include "core/errors.hpp"
#include "core/modip.hpp"
#include "core/parallel.hpp"

namespace densora::assim {

namespace {

// Nodes along one axis of the output grid: steps 0 .. trunc(|hi - lo| /
// step), none when that is negative.
int node_count(double lo, double hi, double step, int cap, const char* what) {
  const double q = std::fabs(hi - lo) / step;
  if (std::isnan(q))
    throw_value(std::string(what) +
                ": the range and step give no number of grid nodes");
  if (!(q > -1.0)) return 0;
  if (q >= cap)
    throw_value(std::string(what) + ": the grid has more than " +
                std::to_string(cap) + " nodes, the size of the output array");
  return static_cast<int>(q) + 1;
}

// The maps of a view as a peak source; the view must fit the arrays.
MapsPeak peak_of(const MapsView& m) {
  return MapsPeak{m.fof2array, m.hmf2array,
                  whole_map_axes(m.maxindlat, m.maxindlon, m.minlat, m.steplat,
                                 m.minlon, m.steplon)};
}

}  // namespace

void IonosondeGrid::check_view(const MapsView& m) {
  check_capacity(m.maxindlat, m.maxindlon, "maxindlat, maxindlon");
}

void IonosondeGrid::cciri2(double alat, double alon, const MapsView& m,
                           double& fof2, double& m3000) {
  if (!fits_arrays(m.maxindlat, m.maxindlon)) {
    fof2 = m3000 = no_value;
    return;
  }
  const F2Peak v = peak_of(m).lookup(PointGeometry{}, alat, alon);
  fof2 = v.fof2;
  m3000 = v.m3000;
}

void IonosondeGrid::prepmdgr2(double alat, double along, double r12,
                              double fof2, double efof1, double efoe,
                              double m3000, double* hm, double* bb,
                              double* aep, const MapsView& m) {
  const double hmf2 =
      fits_arrays(m.maxindlat, m.maxindlon)
          ? map_value(m.hmf2array, peak_of(m).axes, alat, along)
          : no_value;
  prepmdgr_hmf2(hmf2, r12, fof2, efof1, efoe, m3000, hm, bb, aep);
}

void IonosondeGrid::prepden2(double alat, double along, int mth, double ut,
                             double flx, const MapsView& m, double* hm,
                             double* aep, double* bb) {
  check_view(m);
  const Epoch e = driver.begin_point(alat, mth, ut, flx);
  Profile pr;
  point_profile(e, nullptr, alat, along, peak_of(m), pr);
  pr.copy_to(hm, aep, bb);
}

double IonosondeGrid::densoraionosonde(double h, double alat, double along,
                                       int mth, double flx, double ut,
                                       const MapsView& m) {
  Profile pr;
  prepden2(alat, along, mth, ut, flx, m, pr.hm, pr.aep, pr.bb);
  return neden(h, pr.hm, pr.aep, pr.bb);
}

void IonosondeGrid::load_maps(const std::string& lpathhmf2,
                              const std::string& lpathfof2) {
  // The maps of the epoch: both headers, then the hmF2 and foF2 bodies. A
  // missing file still gets its attempts (and message lines) at each step;
  // nothing is computed from a map that did not load.
  FileMemo::Reading fo_read = fof2_file.begin(text::trim_right(lpathfof2));
  FileMemo::Reading hm_read = hmf2_file.begin(text::trim_right(lpathhmf2));
  MapReport rep(driver.sink());
  MapHeader hfo, hhm;
  // A map beyond the arrays is rejected as soon as its header is read.
  const bool fo_ok = read_header(lpathfof2, rep, hfo);
  if (fo_ok)
    check_capacity(hfo.maxindlat, hfo.maxindlon,
                   "foF2 map \"" + text::trim_right(lpathfof2) + "\"");
  const bool hm_ok = read_header(lpathhmf2, rep, hhm);
  if (hm_ok)
    check_capacity(hhm.maxindlat, hhm.maxindlon,
                   "hmF2 map \"" + text::trim_right(lpathhmf2) + "\"");
  if (fo_ok && hm_ok &&
      (hhm.maxindlat < hfo.maxindlat || hhm.maxindlon < hfo.maxindlon))
    throw_value("hmF2 map \"" + text::trim_right(lpathhmf2) + "\" has " +
                std::to_string(hhm.maxindlat) + " x " +
                std::to_string(hhm.maxindlon) +
                " nodes, fewer than the foF2 map of its epoch (" +
                std::to_string(hfo.maxindlat) + " x " +
                std::to_string(hfo.maxindlon) + ")");
  std::vector<double> hm_new(hmf2array, hmf2array + map_size);
  std::vector<double> fo_new(fof2array, fof2array + map_size);
  load_map(lpathhmf2, hhm.maxindlat, hhm.maxindlon, hm_new.data(), rep);
  load_map(lpathfof2, hfo.maxindlat, hfo.maxindlon, fo_new.data(), rep);
  rep.raise_if_failed();
  std::copy(hm_new.begin(), hm_new.end(), hmf2array);
  std::copy(fo_new.begin(), fo_new.end(), fof2array);
  fof2_header = hfo;
  hmf2_header = hhm;
  fof2_file.end(fo_read);
  hmf2_file.end(hm_read);
}

double IonosondeGrid::gridcalculation(double height, double minlat,
                                      double maxlat, double latstep,
                                      double minlon, double maxlon,
                                      double lonstep, int iyear, int imonth,
                                      int idoy, int ihour, int iminute,
                                      double utchour, double solarflux,
                                      double* out) {
  std::string lpathhmf2, lpathfof2;
  path2hmf2fof2(idoy, iyear, ihour, iminute, lpathhmf2, lpathfof2);

  // Every argument is checked before a line is written or a map read.
  const int nlat = node_count(minlat, maxlat, latstep, map_rows,
                              "minlat, maxlat, latstep");
  const int nlon = nlat > 0 ? node_count(minlon, maxlon, lonstep, map_cols,
                                         "minlon, maxlon, lonstep")
                            : 0;
  const std::size_t nodes = static_cast<std::size_t>(nlat) * nlon;
  std::vector<double> lats(static_cast<std::size_t>(nlat));
  std::vector<double> lons(static_cast<std::size_t>(nlon));
  if (nodes > 0) {
    check_month(imonth, "imonth");
    for (int a = 0; a < nlat; ++a)
      lats[a] = checked_latitude(a * latstep + minlat, "grid latitude");
    for (int b = 0; b < nlon; ++b) lons[b] = b * lonstep + minlon;
  }

  if (!(hmf2_file.current(text::trim_right(lpathhmf2)) &&
        fof2_file.current(text::trim_right(lpathfof2))))
    load_maps(lpathhmf2, lpathfof2);
  const MapHeader& hfo = fof2_header;

  if (nodes == 0) return 0.0;

  // Epoch work once; the cap warning of every further node in order.
  const Epoch e = driver.begin(imonth, utchour, solarflux);
  if (e.capped) driver.warn_flux_cap(static_cast<long>(nodes) - 1);

  const MapsPeak peak = peak_of(MapsView{
      hmf2array, fof2array, hfo.minlat, hfo.steplat, hfo.minlon, hfo.steplon,
      hfo.maxindlat, hfo.maxindlon});
  // Nodes in the order of the array (latitude fastest), so that each thread
  // writes its own stretch of memory; every node is independent.
  const std::size_t nrow = static_cast<std::size_t>(nlat);
  parallel_for(nodes, [&](std::size_t begin, std::size_t end) {
    Profile pr;
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t a = k % nrow, b = k / nrow;
      point_profile(e, nullptr, lats[a], lons[b], peak, pr);
      out[a + static_cast<std::size_t>(map_rows) * b] =
          neden(height, pr.hm, pr.aep, pr.bb);
    }
  });
  return out[(nrow - 1) + static_cast<std::size_t>(map_rows) *
                              static_cast<std::size_t>(nlon - 1)];
}

}  // namespace densora::assim
