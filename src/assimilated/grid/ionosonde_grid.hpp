// The model over a latitude/longitude grid at one height with the F2 peak
// from the assimilated maps of an epoch, loaded whole once per call.
#pragma once
#include "assimilated/grid/wholemap.hpp"
#include "core/driver.hpp"
#include "core/profile.hpp"

namespace densora::assim {

// The in-memory maps and the geometry of their lookups (the foF2 header's).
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

  // One point from maps already in memory (the arrays and geometry given).
  double densoraionosonde(double h, double alat, double along, int mth,
                          double flx, double ut, const MapsView& m);
  void prepden2(double alat, double along, int mth, double ut, double flx,
                const MapsView& m, double* hm, double* aep, double* bb);
  static void cciri2(double alat, double alon, const MapsView& m, double& fof2,
                     double& m3000);
  static void prepmdgr2(double alat, double along, double r12, double fof2,
                        double efof1, double efoe, double m3000, double* hm,
                        double* bb, double* aep, const MapsView& m);

  // ValueError unless the geometry fits the arrays.
  static void check_view(const MapsView& m);

  Driver driver;
  // The maps of the latest call (zero at load).
  double hmf2array[map_size] = {};
  double fof2array[map_size] = {};

};

}  // namespace densora::assim
