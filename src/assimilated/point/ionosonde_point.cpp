/*
 * Computes the density at one point with the F2 peak read from the map files on every call,
 * keeping no map in memory. densoraionosonde builds the two paths, prepden2 runs the profile
 * chain, and FilePeak feeds that chain from the files. One MapReport travels through all lookups
 * of a call and collects failures. The overloads that take a report leave raising to their caller;
 * the others create one and raise at the end.
 */
#include "assimilated/point/ionosonde_point.hpp"

#include <string>

#include "core/chain.hpp"

namespace densora::assim {

namespace {

// hmF2 from its map: header, then body; missing geometry stays NaN.
double hmf2_from_file(double alat, double along, std::string_view path130,
                      MapReport& rep) {
  // The result of read_header is ignored on purpose: after a failed header the body lookup is
  // still attempted, and the failure surfaces when the owner of the report raises it.
  MapHeader h;
  read_header(path130, rep, h);
  return readhmf2(alat, along, to_f32(h), path130, rep);
}

// The F2 peak from the map files, every lookup reading its file: foF2 and
// M(3000)F2 (from hmF2) first, then hmF2 again for the profile.
struct FilePeak {
  static constexpr bool uses_modip = false;
  std::string_view lpathhmf2, lpathfof2;
  // Not owned: the report must outlive this object, and the caller must check it after the
  // lookups.
  MapReport* rep;
  F2Peak lookup(const PointGeometry&, double alat, double along) const {
    F2Peak v;
    IonosondePoint::cciri2(alat, along, lpathhmf2, lpathfof2, *rep, v.fof2,
                           v.m3000);
    v.hmf2 = 0;  // read again below
    return v;
  }
  // Ignores the peak it is given, so the 0 set in lookup never enters this result.
  double hmf2(const F2Peak&, double alat, double along, double) const {
    return hmf2_from_file(alat, along, lpathhmf2, *rep);
  }
};

}  // namespace

void IonosondePoint::cciri2(double alat, double along,
                            std::string_view lpathhmf2,
                            std::string_view lpathfof2, MapReport& rep,
                            double& fof2, double& m3000) {
  // Both headers first, then the hmF2 body, then the foF2 body.
  MapHeader hfo, hhm;
  read_header(lpathfof2, rep, hfo);
  read_header(lpathhmf2, rep, hhm);
  // Each map is read with its own header geometry, so the two grids may differ here, unlike in
  // MapsView, where one geometry serves both arrays.
  const double hmf2 = readhmf2(alat, along, to_f32(hhm), lpathhmf2, rep);
  fof2 = readfof2(alat, along, to_f32(hfo), lpathfof2, rep);
  // M(3000)F2 depends on the hmF2 map alone; foF2 plays no part in it.
  m3000 = m3000_from_hmf2(hmf2);
}

void IonosondePoint::prepmdgr2(double alat, double along,
                               std::string_view lpathhmf2, MapReport& rep,
                               double r12, double fof2, double efof1,
                               double efoe, double m3000, double* hm,
                               double* bb, double* aep) {
  const double hmf2 = hmf2_from_file(alat, along, lpathhmf2, rep);
  prepmdgr_hmf2(hmf2, r12, fof2, efof1, efoe, m3000, hm, bb, aep);
}

void IonosondePoint::cciri2(double alat, double along,
                            std::string_view lpathhmf2,
                            std::string_view lpathfof2, double& fof2,
                            double& m3000) {
  MapReport rep(driver.sink());
  cciri2(alat, along, lpathhmf2, lpathfof2, rep, fof2, m3000);
  // Raised only after both outputs are assigned, so on a throw the caller's variables have already
  // been overwritten.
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
  const Epoch e = driver.begin_point(alat, mth, ut, flx);
  MapReport rep(driver.sink());
  Profile pr;
  point_profile(e, nullptr, alat, along, FilePeak{lpathhmf2, lpathfof2, &rep},
                pr);
  // Must come before copy_to: when a map failed, the caller's three arrays keep their old
  // contents.
  rep.raise_if_failed();
  pr.copy_to(hm, aep, bb);
}

double IonosondePoint::densoraionosonde(double h, double alat, double along,
                                        int mth, double flx, double ut,
                                        int idoy, int iyear, int ihour,
                                        int iminute) {
  std::string lpathhmf2, lpathfof2;
  path2hmf2fof2(idoy, iyear, ihour, iminute, lpathhmf2, lpathfof2);
  Profile pr;
  // The order here is hm, aep, bb, while prepmdgr2 takes hm, bb, aep; all are plain double
  // pointers, so the compiler would not notice a swap.
  prepden2(alat, along, mth, ut, flx, lpathhmf2, lpathfof2, pr.hm, pr.aep,
           pr.bb);
  return neden(h, pr.hm, pr.aep, pr.bb);
}

}  // namespace densora::assim
