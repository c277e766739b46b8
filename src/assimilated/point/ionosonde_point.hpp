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

  // Density (m^-3) at height h (km); the epoch selects the map files.
  // FileNotFoundError after all message lines when a map is missing.
  double densoraionosonde(double h, double alat, double along, int mth,
                          double flx, double ut, int idoy, int iyear,
                          int ihour, int iminute);

  // Profile parameters above (alat, along) from the maps named by the two
  // paths (blank padded). Month and latitude are validated first.
  void prepden2(double alat, double along, int mth, double ut, double flx,
                std::string_view lpathhmf2, std::string_view lpathfof2,
                double* hm, double* aep, double* bb);

  // foF2 from its map and M(3000)F2 from the hmF2 map (four file reads).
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
