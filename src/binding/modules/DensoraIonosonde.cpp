// Module DensoraIonosonde: the model at one point with the F2 peak read from
// the assimilated map files of an epoch on every evaluation.
#include <string_view>

#include "assimilated/point/ionosonde_point.hpp"
#include "assimilated/point/mapfiles.hpp"
#include "binding/modules/core_routines.hpp"
#include "binding/modules/map_routines.hpp"
#include "binding/modules/module_state.hpp"

namespace {

using namespace densora::binding;
namespace assim = densora::assim;
using assim::IonosondePoint;
using map_routines::L;

// Binds a point model whose F2 peak values come from map files named by path arguments. Some
// routines are methods bound straight to the object model() returns; others go through thin
// wrappers that drop the arguments the model call does not take. The file lookups do not evaluate
// the model but use its driver's sink for their reports. module_table joins all of these with the
// shared core routines.
IonosondePoint& model() { return module_state<IonosondePoint>(); }

// Only lpathhmf2 is forwarded. The unnamed parameters stay because the routine declaration in
// module_table lists them by position.
void prepmdgr2(double alat, double along, double /*ut*/, std::string_view lpathhmf2,
               std::string_view /*lpathfof2*/, int /*mth*/, double r12, double fof2,
               double efof1, double efoe, double m3000, double* hm, double* bb,
               double* aep) {
  model().prepmdgr2(alat, along, lpathhmf2, r12, fof2, efof1, efoe, m3000, hm, bb, aep);
}

void cciri2(double /*xmodip*/, int /*mth*/, double /*ut*/, double /*r12*/, double alat,
            double along, std::string_view lpathhmf2, std::string_view lpathfof2,
            double& fof2, double& m3000) {
  model().cciri2(alat, along, lpathhmf2, lpathfof2, fof2, m3000);
}

// The header as the lookups use it (4-byte values), written into the
// caller's copies of the arguments.
void readheader(int& maxindlat, int& maxindlon, double& maxlat, double& minlat,
                double& steplat, double& maxlon, double& minlon, double& steplon,
                std::string_view path) {
  // Narrowing comes before unpacking, so the doubles handed out carry 4-byte precision: a step of
  // 0.1 in the header comes out as about 0.1000000015.
  map_routines::unpack(assim::to_f32(map_routines::header(path, model().driver.sink())),
                       maxindlat, maxindlon, maxlat, minlat, steplat, maxlon, minlon, steplon);
}

// readfof2 and readhmf2: one value looked up in the file, with the 4-byte
// geometry handed in by the caller.
template <bool Hmf2>
double readmap(double alat, double along, int maxindlat, int maxindlon, double maxlat,
               double minlat, double steplat, double maxlon, double minlon, double steplon,
               std::string_view path) {
  // The geometry is taken from the arguments, so the caller must pass the values that belong to
  // the file at path.
  assim::MapHeader h;
  h.maxindlat = maxindlat;
  h.maxindlon = maxindlon;
  h.maxlat = maxlat;
  h.minlat = minlat;
  h.steplat = steplat;
  h.maxlon = maxlon;
  h.minlon = minlon;
  h.steplon = steplon;
  // Same narrowing as in readheader. Values already narrowed there pass through unchanged, since a
  // 4-byte value widened to double converts back exactly.
  const assim::MapHeader32 g = assim::to_f32(h);
  assim::MapReport rep(model().driver.sink());
  const double v = Hmf2 ? assim::readhmf2(alat, along, g, path, rep)
                        : assim::readfof2(alat, along, g, path, rep);
  // Failures are collected in rep during the lookup, so they must be raised before v is returned;
  // otherwise the value of a failed read would reach the caller.
  rep.raise_if_failed();
  return v;
}

// Shared by readheader and both lookups. The order must match their C++ parameters: several
// neighbours are doubles, so the types would not reveal a swap.
auto geometry_args() {
  return args(i32("maxindlat"), i32("maxindlon"), f64("maxlat"), f64("minlat"),
              f64("steplat"), f64("maxlon"), f64("minlon"), f64("steplon"));
}

template <bool Hmf2>
RoutineSpec readmap_routine(const char* name) {
  return routine<&readmap<Hmf2>>(name, f64("alat"), f64("along"), geometry_args(),
                                 text<L>("path"));
}

const ModuleSpec& module_table() {
  static const ModuleSpec s = [] {
    namespace cr = core_routines;
    ModuleSpec m = stateful_module<IonosondePoint>("DensoraIonosonde", DocLayout::classic, false);
    // The order of the three work arrays differs between entries: prepden2 takes hm, aep, bb but
    // prepmdgr2 takes hm, bb, aep. The extents follow the name, 3 for hm and aep and 6 for bb.
    m.routines = {
        method<&IonosondePoint::densoraionosonde, &model>(
            "densoraionosonde", f64("h"), f64("alat"), f64("along"), i32("mth"), f64("flx"),
            f64("ut"), i32("idoy"), i32("iyear"), i32("ihour"), i32("iminute")),
        method<&IonosondePoint::prepden2, &model>(
            "prepden2", f64("alat"), f64("along"), i32("mth"), f64("ut"), f64("flx"),
            text<L>("lpathhmf2"), text<L>("lpathfof2"), arr_d("hm", {3}), arr_d("aep", {3}),
            arr_d("bb", {6})),
        cr::neden(),
        cr::nemdgr(),
        cr::topq(),
        routine<&prepmdgr2>("prepmdgr2", f64("alat"), f64("along"), f64("ut"),
                            text<L>("lpathhmf2"), text<L>("lpathfof2"), i32("mth"),
                            f64("r12"), f64("fof2"), f64("efof1"), f64("efoe"), f64("m3000"),
                            arr_d("hm", {3}), arr_d("bb", {6}), arr_d("aep", {3})),
        cr::ef1r(),
        routine<&cciri2>("cciri2", f64("xmodip"), i32("mth"), f64("ut"), f64("r12"),
                         f64("alat"), f64("along"), text<L>("lpathhmf2"),
                         text<L>("lpathfof2"), f64("fof2"), f64("m3000")),
        routine<&readheader>("readheader", geometry_args(), text<L>("path")),
        map_routines::path2hmf2fof2(),
        readmap_routine<false>("readfof2"),
        readmap_routine<true>("readhmf2"),
    };
    append(m.routines, cr::tail());
    return m;
  }();
  return s;
}

}  // namespace

DENSORA_DEFINE_MODULE(DensoraIonosonde, module_table)
