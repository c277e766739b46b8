// The model over a latitude/longitude grid at one height with the F2 peak
// from the assimilated maps of an epoch, loaded whole once per call.
#pragma once
#include "assimilated/grid/wholemap.hpp"
#include "core/driver.hpp"
#include "core/filestate.hpp"
#include "core/profile.hpp"

namespace densora::assim {

// The in-memory maps (map arrays of map_size values, see wholemap.hpp) and
// the geometry of their lookups (the foF2 header's): first node and step in
// degrees, node counts.
struct MapsView {
  const double* hmf2array;
  const double* fof2array;
  double minlat, steplat, minlon, steplon;
  int maxindlat, maxindlon;
};

class IonosondeGrid {
 public:
  explicit IonosondeGrid(MessageSink& sink) : driver(sink) {}

  // Densities at the nodes (minlat + a latstep, minlon + b lonstep) into
  // element (a+1, b+1) of `electrondensityarray` (73 x 145, column-major,
  // zero filled by the caller); returns the last node's density, 0 without
  // nodes. ValueError for a grid beyond the array or a map beyond the
  // arrays, FileNotFoundError after the message lines for a missing map.
  double gridcalculation(double height, double minlat, double maxlat,
                         double latstep, double minlon, double maxlon,
                         double lonstep, int iyear, int imonth, int idoy,
                         int ihour, int iminute, double utchour,
                         double solarflux, double* electrondensityarray);

  // Density (m^-3) at height h (km) above (alat, along) (degrees) for month
  // mth (1..12), universal time ut (hours) and flux flx (flux units), the F2
  // peak from the maps of `m`; as prepden2, then neden.
  double densoraionosonde(double h, double alat, double along, int mth,
                          double flx, double ut, const MapsView& m);
  // Profile parameters hm (3), aep (3), bb (6) above (alat, along) from the
  // maps of `m`: ValueError for a view beyond the arrays, a latitude outside
  // -90..90 ("alat") or a month outside 1..12 ("mth"); then the driver's
  // flux checks and messages.
  void prepden2(double alat, double along, int mth, double ut, double flx,
                const MapsView& m, double* hm, double* aep, double* bb);
  // foF2 (MHz) and M(3000)F2 (from hmF2) interpolated at (alat, alon)
  // (degrees); NaN outside the maps and their bands or for a view beyond the
  // arrays.
  static void cciri2(double alat, double alon, const MapsView& m, double& fof2,
                     double& m3000);
  // prepmdgr_hmf2 with hmF2 interpolated in the hmF2 map of `m` at (alat,
  // along) (the foF2 map is not read and may be null).
  static void prepmdgr2(double alat, double along, double r12, double fof2,
                        double efof1, double efoe, double m3000, double* hm,
                        double* bb, double* aep, const MapsView& m);

  // ValueError unless the geometry fits the arrays.
  static void check_view(const MapsView& m);

  Driver driver;
  // The maps of the latest call (zero at load), with their headers.
  double hmf2array[map_size] = {};
  double fof2array[map_size] = {};
  MapHeader hmf2_header, fof2_header;
  // The files they came from: while both stay as they were, a call takes
  // the maps as loaded (see core/filestate.hpp).
  FileMemo hmf2_file, fof2_file;

 private:
  // Both headers, then both bodies, into the members; nothing changes when
  // a file is missing (after its message lines) or malformed.
  void load_maps(const std::string& lpathhmf2, const std::string& lpathfof2);

};

}  // namespace densora::assim
