// The model at one point with the F2 peak from the assimilated maps of an
// epoch: foF2 and hmF2 looked up in the files on every evaluation, M(3000)F2
// derived from hmF2, everything else as in the base model's driver.
#pragma once
#include <string_view>

#include "assimilated/point/mapfiles.hpp"
#include "core/driver.hpp"

namespace densora::assim {

class IonosondePoint {
 public:
  explicit IonosondePoint(MessageSink& sink) : driver(sink) {}

  // Density (m^-3) at height h (km) above (alat, along) (degrees) for month
  // mth (1..12), universal time ut (hours) and flux flx (flux units); day of
  // year idoy, year iyear, hour ihour and minute iminute name the map files
  // (path2hmf2fof2). FileNotFoundError after all message lines when a map is
  // missing.
  double densoraionosonde(double h, double alat, double along, int mth,
                          double flx, double ut, int idoy, int iyear,
                          int ihour, int iminute);

  // Profile parameters hm (3), aep (3), bb (6) above (alat, along) from the
  // maps named by the two paths (path_len characters, blank padded).
  // Latitude ("alat", -90..90) and month ("mth", 1..12) are validated first.
  void prepden2(double alat, double along, int mth, double ut, double flx,
                std::string_view lpathhmf2, std::string_view lpathfof2,
                double* hm, double* aep, double* bb);

  // foF2 (MHz) from its map and M(3000)F2 from the hmF2 map at (alat,
  // along) (degrees; four file reads); NaN outside a map and its bands.
  void cciri2(double alat, double along, std::string_view lpathhmf2,
              std::string_view lpathfof2, double& fof2, double& m3000);

  // Profile parameters with hmF2 read from its map (two file reads).
  void prepmdgr2(double alat, double along, std::string_view lpathhmf2,
                 double r12, double fof2, double efof1, double efoe,
                 double m3000, double* hm, double* bb, double* aep);

  // The lookups as the chain runs them, noting missing files in `rep`.
  static void cciri2(double alat, double along, std::string_view lpathhmf2,
                     std::string_view lpathfof2, MapReport& rep, double& fof2,
                     double& m3000);
  static void prepmdgr2(double alat, double along, std::string_view lpathhmf2,
                        MapReport& rep, double r12, double fof2, double efof1,
                        double efoe, double m3000, double* hm, double* bb,
                        double* aep);

  Driver driver;
};

}  // namespace densora::assim
