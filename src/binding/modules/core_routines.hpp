// The model core routines as every module exposes them, each declared once
// over the core function itself. A module picks the ones it carries; the
// stateful ones take the module's own model.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "binding/frame/table.hpp"
#include "core/ccir.hpp"
#include "core/driver.hpp"
#include "core/layers.hpp"
#include "core/modip.hpp"
#include "core/profile.hpp"
#include "core/textfields.hpp"

namespace densora::binding::core_routines {

// Where the core wants other forms than the arguments give.
namespace adapt {
// Pairs core functions with the names, kinds and extents of their arguments, producing the
// specifications that module tables are assembled from. Stateless functions are bound directly or
// through a wrapper in adapt that converts or checks arguments first. Stateful ones take an
// accessor M as a template argument, so each module binds its own PointModel without a runtime
// parameter. Modules pick single entries or append the ready-made lists at the end.
inline void modin(std::string_view filenam, double* pmodip) {
  densora::modin(std::string(text::trim_right(filenam)), pmodip);
}
// The latitude passes through checked_latitude before the lookup, while the longitude goes on as
// given.
inline double amodip(const double* pmodip, double alat, double along) {
  return densora::amodip(pmodip, checked_latitude(alat), along);
}
template <PointModel& (*M)()>
void cciri(double xmodip, int mth, double ut, double r12, double alat, double along,
           double& fof2, double& m3000) {
  // The month is checked before the model is touched, so that the coefficient code receives a
  // month that has passed the check.
  check_month(mth, "mth");
  M().ccir.cciri(xmodip, mth, ut, r12, alat, along, fof2, m3000);
}
}  // namespace adapt

inline RoutineSpec neden() {
  return routine<&densora::neden>("neden", f64("h"), arr_d("hm", {3}), arr_d("aep", {3}),
                                  arr_d("bb", {6}));
}
// The argument order differs from neden: aep comes before hm and h is last. hm and aep have the
// same extent, so exchanging them would not show up as a size mismatch.
inline RoutineSpec nemdgr() {
  return routine<&densora::nemdgr>("nemdgr", arr_d("aep", {3}), arr_d("hm", {3}),
                                   arr_d("bb", {6}), f64("h"));
}
inline RoutineSpec topq() {
  return routine<&densora::topq>("topq", f64("h"), f64("ano"), f64("hmax"), f64("ho"));
}
inline RoutineSpec prepmdgr() {
  return routine<&densora::prepmdgr>("prepmdgr", i32("mth"), f64("r12"), f64("fof2"),
                                     f64("efof1"), f64("efoe"), f64("m3000"),
                                     arr_d("hm", {3}), arr_d("bb", {6}), arr_d("aep", {3}));
}
inline RoutineSpec ef1r() {
  return routine<&densora::ef1r>("ef1r", f64("alat"), i32("mth"), f64("flx"), f64("chi"),
                                 f64("fof2"), f64("efoe"), f64("efof1"));
}
// Each optional dimension names the array that supplies its default: an nq of 7 elements gives k1
// = 7. The specs keep the core's parameter order, so k1 follows nq while m3 precedes sfe.
inline RoutineSpec gamma1() {
  return routine<&densora::gamma1>("gamma1", f64("xmodip"), f64("alat"), f64("along"),
                                   f64("hour"), i32("iharm"), arr_i("nq", {"k1"}),
                                   opt_dim("k1", "nq"), i32("m"), i32("mm"),
                                   opt_dim("m3", "sfe"), arr_d("sfe", {"m3"}));
}
inline RoutineSpec peakh() {
  return routine<&densora::peakh>("peakh", f64("foe"), f64("fof2"), f64("m3000"));
}
inline RoutineSpec sdec() {
  return routine<&densora::sdec>("sdec", i32("mth"), f64("ut"), f64("sdelta"), f64("cdelta"));
}
// The 15-character text field is trimmed on the right in adapt::modin, so trailing padding does
// not become part of the file name.
inline RoutineSpec modin() {
  return routine<&adapt::modin>("modin", text<15>("filenam"), arr_d("pmodip", {40, 39}));
}
// The extents must equal those of the array modin fills, 40 * 39 = 1560 values, since that array
// is handed back in here.
inline RoutineSpec amodip() {
  return routine<&adapt::amodip>("amodip", arr_d("pmodip", {40, 39}), f64("alat"),
                                 f64("along"));
}
inline RoutineSpec fexp() { return routine<&densora::fexp>("fexp", f64("a")); }
inline RoutineSpec djoin() {
  return routine<&densora::djoin>("djoin", f64("f1"), f64("f2"), f64("alpha"), f64("x"));
}
inline RoutineSpec finter3() {
  return routine<&densora::finter3>("finter3", arr_d("z", {4}), f64("x"));
}

template <PointModel& (*M)()>
RoutineSpec densora() {
  return method<&PointModel::densora, M>("densora", f64("h"), f64("alat"), f64("along"),
                                         i32("mth"), f64("flx"), f64("ut"));
}
template <PointModel& (*M)()>
RoutineSpec prepden() {
  return method<&PointModel::prepden, M>("prepden", f64("alat"), f64("along"), i32("mth"),
                                         f64("ut"), f64("flx"), arr_d("hm", {3}),
                                         arr_d("aep", {3}), arr_d("bb", {6}));
}
// Bound through the adapter because the core function is a member of the model's ccir object,
// which a PointModel accessor does not name directly.
template <PointModel& (*M)()>
RoutineSpec cciri() {
  return routine<&adapt::cciri<M>>("cciri", f64("xmodip"), i32("mth"), f64("ut"),
                                   f64("r12"), f64("alat"), f64("along"), f64("fof2"),
                                   f64("m3000"));
}

// The last six of every module's list: sdec .. finter3.
inline std::vector<RoutineSpec> tail() {
  return {sdec(), modin(), amodip(), fexp(), djoin(), finter3()};
}

// The sixteen of the base module after its first entry (densora), in binding
// order: prepden .. finter3.
template <PointModel& (*M)()>
std::vector<RoutineSpec> base_after_densora() {
  // Nine entries here and six from tail() make fifteen, or sixteen once a module has put its own
  // `densora` in front. The order is visible to users of the list, and Densora_ECEF2LLH searches
  // it for "topq" to place an extra routine.
  std::vector<RoutineSpec> r = {prepden<M>(), neden(),    nemdgr(),
                                topq(),       prepmdgr(), ef1r(),
                                cciri<M>(),   gamma1(),   peakh()};
  append(r, tail());
  return r;
}

}  // namespace densora::binding::core_routines
