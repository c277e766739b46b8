#include "assimilated/point/ionosonde_point.hpp"

#include <string>

#include "core/layers.hpp"
#include "core/modip.hpp"
#include "core/profile.hpp"

namespace densora::assim {

namespace {

// Header then body lookup of one map; missing geometry stays NaN.
double lookup(double alat, double along, std::string_view path130,
              MapReport& rep, bool hmf2) {
  MapHeader h;
  read_header(path130, rep, h);
  const MapHeader32 g = to_f32(h);
  return hmf2 ? readhmf2(alat, along, g, path130, rep)
              : readfof2(alat, along, g, path130, rep);
}

}  // namespace

void IonosondePoint::cciri2(double alat, double along,
                            std::string_view lpathhmf2,
                            std::string_view lpathfof2, MapReport& rep,
                            double& fof2, double& m3000) {
  // Both headers first, then the hmF2 body, then the foF2 body.
  MapHeader hfo, hhm;
  read_header(lpathfof2, rep, hfo);
  read_header(lpathhmf2, rep, hhm);
  const double hmf2 = readhmf2(alat, along, to_f32(hhm), lpathhmf2, rep);
  fof2 = readfof2(alat, along, to_f32(hfo), lpathfof2, rep);
  m3000 = m3000_from_hmf2(hmf2);
}

void IonosondePoint::prepmdgr2(double alat, double along,
                               std::string_view lpathhmf2, MapReport& rep,
                               double r12, double fof2, double efof1,
                               double efoe, double m3000, double* hm,
                               double* bb, double* aep) {
  const double hmf2 = lookup(alat, along, lpathhmf2, rep, true);
  prepmdgr_hmf2(hmf2, r12, fof2, efof1, efoe, m3000, hm, bb, aep);
}

void IonosondePoint::cciri2(double alat, double along,
                            std::string_view lpathhmf2,
                            std::string_view lpathfof2, double& fof2,
                            double& m3000) {
  MapReport rep(driver.sink());
  cciri2(alat, along, lpathhmf2, lpathfof2, rep, fof2, m3000);
  rep.raise_if_failed();
}

void IonosondePoint::prepmdgr2(double alat, double along,
                               std::string_view lpathhmf2, double r12,
                               double fof2, double efof1, double efoe,
                               double m3000, double* hm, double* bb,
                               double* aep) {
  MapReport rep(driver.sink());
  prepmdgr2(alat, along, lpathhmf2, rep, r12, fof2, efof1, efoe, m3000, hm, bb,
            aep);
  rep.raise_if_failed();
}

void IonosondePoint::prepden2(double alat, double along, int mth, double ut,
                              double flx, std::string_view lpathhmf2,
                              std::string_view lpathfof2, double* hm,
                              double* aep, double* bb) {
  alat = checked_latitude(alat, "alat");
  check_month(mth, "mth");
  const Epoch e = driver.begin(mth, ut, flx);
  // Modip is not used by the map-fed chain.
  const PointGeometry pg = driver.geometry(e, alat, along, false);
  MapReport rep(driver.sink());
  double fof2, m3000, efoe, efof1;
  cciri2(alat, along, lpathhmf2, lpathfof2, rep, fof2, m3000);
  ef1r_root(alat, e.mth1, e.flx_root, pg.chi, fof2, efoe, efof1);
  Profile pr;
  prepmdgr2(alat, along, lpathhmf2, rep, e.r12, fof2, efof1, efoe, m3000,
            pr.hm, pr.bb, pr.aep);
  rep.raise_if_failed();
  for (int i = 0; i < 3; ++i) hm[i] = pr.hm[i];
  for (int i = 0; i < 3; ++i) aep[i] = pr.aep[i];
  for (int i = 0; i < 6; ++i) bb[i] = pr.bb[i];
}

double IonosondePoint::densoraionosonde(double h, double alat, double along,
                                        int mth, double flx, double ut,
                                        int idoy, int iyear, int ihour,
                                        int iminute) {
  std::string lpathhmf2, lpathfof2;
  path2hmf2fof2(idoy, iyear, ihour, iminute, lpathhmf2, lpathfof2);
  Profile pr;
  prepden2(alat, along, mth, ut, flx, lpathhmf2, lpathfof2, pr.hm, pr.aep,
           pr.bb);
  return neden(h, pr.hm, pr.aep, pr.bb);
}

}  // namespace densora::assim
