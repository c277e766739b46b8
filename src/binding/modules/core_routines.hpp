// The model core routines as every module exposes them: by-reference
// adapters over the core and their argument tables, written once. A module
// picks the ones it carries; the stateful ones take the module's own model.
#pragma once
#include "binding/frame/table.hpp"
#include "core/ccir.hpp"
#include "core/driver.hpp"
#include "core/layers.hpp"
#include "core/modip.hpp"
#include "core/profile.hpp"
#include "core/textfields.hpp"

namespace densora::binding::core_routines {

namespace ref {
inline double neden(double* h, double* hm, double* aep, double* bb) {
  return densora::neden(*h, hm, aep, bb);
}
inline double nemdgr(double* aep, double* hm, double* bb, double* h) {
  return densora::nemdgr(aep, hm, bb, *h);
}
inline double topq(double* h, double* ano, double* hmax, double* ho) {
  return densora::topq(*h, *ano, *hmax, *ho);
}
inline void prepmdgr(int* mth, double* r12, double* fof2, double* efof1,
                     double* efoe, double* m3000, double* hm, double* bb,
                     double* aep) {
  densora::prepmdgr(*mth, *r12, *fof2, *efof1, *efoe, *m3000, hm, bb, aep);
}
inline void ef1r(double* alat, int* mth, double* flx, double* chi,
                 double* fof2, double* efoe, double* efof1) {
  densora::ef1r(*alat, *mth, *flx, *chi, *fof2, *efoe, *efof1);
}
inline double gamma1(double* xmodip, double* alat, double* along,
                     double* hour, int* iharm, int* nq, int* k1, int* m,
                     int* mm, int* m3, double* sfe) {
  return densora::gamma1(*xmodip, *alat, *along, *hour, *iharm, nq, *k1, *m,
                         *mm, *m3, sfe);
}
inline double peakh(double* foe, double* fof2, double* m3000) {
  return densora::peakh(*foe, *fof2, *m3000);
}
inline void sdec(int* mth, double* ut, double* sdelta, double* cdelta) {
  densora::sdec(*mth, *ut, *sdelta, *cdelta);
}
inline void modin(char* filenam, double* pmodip) {
  densora::modin(text::trim_right(std::string_view(filenam, 15)), pmodip);
}
inline double amodip(double* pmodip, double* alat, double* along) {
  return densora::amodip(pmodip, checked_latitude(*alat), *along);
}
inline double fexp(double* a) { return densora::fexp(*a); }
inline double djoin(double* f1, double* f2, double* alpha, double* x) {
  return densora::djoin(*f1, *f2, *alpha, *x);
}
inline double finter3(double* z, double* x) { return densora::finter3(z, *x); }

// Stateful routines over the module's model.
template <PointModel& (*M)()>
double densora(double* h, double* alat, double* along, int* mth, double* flx,
               double* ut) {
  return M().densora(*h, *alat, *along, *mth, *flx, *ut);
}
template <PointModel& (*M)()>
void prepden(double* alat, double* along, int* mth, double* ut, double* flx,
             double* hm, double* aep, double* bb) {
  M().prepden(*alat, *along, *mth, *ut, *flx, hm, aep, bb);
}
template <PointModel& (*M)()>
void cciri(double* xmodip, int* mth, double* ut, double* r12, double* alat,
           double* along, double* fof2, double* m3000) {
  check_month(*mth, "mth");
  M().ccir.cciri(*xmodip, *mth, *ut, *r12, *alat, *along, *fof2, *m3000);
}
}  // namespace ref

// Table entries.
inline RoutineSpec neden() {
  return routine<&ref::neden>(
      "neden", {f64("h"), arr_d("hm", {3}), arr_d("aep", {3}), arr_d("bb", {6})});
}
inline RoutineSpec nemdgr() {
  return routine<&ref::nemdgr>(
      "nemdgr", {arr_d("aep", {3}), arr_d("hm", {3}), arr_d("bb", {6}), f64("h")});
}
inline RoutineSpec topq() {
  return routine<&ref::topq>("topq",
                             {f64("h"), f64("ano"), f64("hmax"), f64("ho")});
}
inline RoutineSpec prepmdgr() {
  return routine<&ref::prepmdgr>(
      "prepmdgr", {i32("mth"), f64("r12"), f64("fof2"), f64("efof1"),
                   f64("efoe"), f64("m3000"), arr_d("hm", {3}),
                   arr_d("bb", {6}), arr_d("aep", {3})});
}
inline RoutineSpec ef1r() {
  return routine<&ref::ef1r>(
      "ef1r", {f64("alat"), i32("mth"), f64("flx"), f64("chi"), f64("fof2"),
               f64("efoe"), f64("efof1")});
}
inline RoutineSpec gamma1() {
  return routine<&ref::gamma1>(
      "gamma1",
      {f64("xmodip"), f64("alat"), f64("along"), f64("hour"), i32("iharm"),
       arr_i("nq", {"k1"}), opt_dim("k1", "nq"), i32("m"), i32("mm"),
       opt_dim("m3", "sfe"), arr_d("sfe", {"m3"})});
}
inline RoutineSpec peakh() {
  return routine<&ref::peakh>("peakh", {f64("foe"), f64("fof2"), f64("m3000")});
}
inline RoutineSpec sdec() {
  return routine<&ref::sdec>(
      "sdec", {i32("mth"), f64("ut"), f64("sdelta"), f64("cdelta")});
}
inline RoutineSpec modin() {
  return routine<&ref::modin>(
      "modin", {text("filenam", 15), arr_d("pmodip", {40, 39})});
}
inline RoutineSpec amodip() {
  return routine<&ref::amodip>(
      "amodip", {arr_d("pmodip", {40, 39}), f64("alat"), f64("along")});
}
inline RoutineSpec fexp() { return routine<&ref::fexp>("fexp", {f64("a")}); }
inline RoutineSpec djoin() {
  return routine<&ref::djoin>(
      "djoin", {f64("f1"), f64("f2"), f64("alpha"), f64("x")});
}
inline RoutineSpec finter3() {
  return routine<&ref::finter3>("finter3", {arr_d("z", {4}), f64("x")});
}

template <PointModel& (*M)()>
RoutineSpec densora() {
  return routine<&ref::densora<M>>(
      "densora", {f64("h"), f64("alat"), f64("along"), i32("mth"), f64("flx"),
                  f64("ut")});
}
template <PointModel& (*M)()>
RoutineSpec prepden() {
  return routine<&ref::prepden<M>>(
      "prepden", {f64("alat"), f64("along"), i32("mth"), f64("ut"), f64("flx"),
                  arr_d("hm", {3}), arr_d("aep", {3}), arr_d("bb", {6})});
}
template <PointModel& (*M)()>
RoutineSpec cciri() {
  return routine<&ref::cciri<M>>(
      "cciri", {f64("xmodip"), i32("mth"), f64("ut"), f64("r12"), f64("alat"),
                f64("along"), f64("fof2"), f64("m3000")});
}

// The last six of every module's list: sdec .. finter3.
inline std::vector<RoutineSpec> tail() {
  return {sdec(), modin(), amodip(), fexp(), djoin(), finter3()};
}

// The sixteen of the base module after its first entry (densora), in binding
// order: prepden .. finter3.
template <PointModel& (*M)()>
std::vector<RoutineSpec> base_after_densora() {
  std::vector<RoutineSpec> r = {prepden<M>(), neden(),    nemdgr(),
                                topq(),       prepmdgr(), ef1r(),
                                cciri<M>(),   gamma1(),   peakh()};
  for (auto& t : tail()) r.push_back(std::move(t));
  return r;
}

}  // namespace densora::binding::core_routines
