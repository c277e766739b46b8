// Module DensoraIonosonde_gridProcessing: the model over a latitude/longitude
// grid with the F2 peak from the assimilated maps of an epoch, each map
// loaded once per call and interpolated in memory.
#include <string_view>

#include "assimilated/grid/ionosonde_grid.hpp"
#include "assimilated/grid/wholemap.hpp"
#include "assimilated/point/mapfiles.hpp"
#include "binding/modules/core_routines.hpp"
#include "binding/modules/map_routines.hpp"
#include "binding/modules/module_state.hpp"

namespace {

using namespace densora::binding;
namespace assim = densora::assim;
using assim::IonosondeGrid;
using map_routines::L;

// Binds a grid model together with the steps it is built from, all working on maps held in memory.
// The single-point wrappers receive the map arrays and their geometry as arguments, bundle them
// with view() and pass the bundle on; their path arguments are ignored. A caller can obtain
// geometry from readheader and arrays from the two readcomplete routines before using them.
// gridcalculation takes no maps and is bound directly to the model's method.
IonosondeGrid& model() { return module_state<IonosondeGrid>(); }

// The maps and the geometry the caller hands in (the last six arguments of
// the chain routines).
assim::MapsView view(const double* hmf2array, const double* fof2array, double minlat,
                     double steplat, double minlon, double steplon, int maxindlat,
                     int maxindlon) {
  // The initialisation is positional, so this order must follow the members of MapsView. The two
  // pointers share a type, as do the four doubles and the two counts, so a swap within a group
  // would still compile.
  return assim::MapsView{hmf2array, fof2array, minlat,    steplat,
                         minlon,    steplon,   maxindlat, maxindlon};
}

// These six specs close the argument lists of densoraionosonde, prepden2, prepmdgr2 and cciri2,
// and must keep the order in which those wrappers declare their last six parameters.
auto view_args() {
  return args(f64("minlat"), f64("steplat"), f64("minlon"), f64("steplon"), i32("maxindlat"),
              i32("maxindlon"));
}

// Declared extents of the map arrays and of the gridcalculation output: 73 * 145 = 10585 values.
// They are fixed, while the counts in use travel separately as maxindlat and maxindlon.
const std::vector<Dim> map_dims{73, 145};

// The date and time-of-day integers and both paths are accepted but have no effect; the maps come
// from the two arrays.
double densoraionosonde(double h, double alat, double along, int mth, double flx, double ut,
                        int /*idoy*/, int /*iyear*/, int /*ihour*/, int /*iminute*/,
                        double& electrondensity, std::string_view /*lpathhmf2*/,
                        std::string_view /*lpathfof2*/, const double* hmf2array,
                        const double* fof2array, double minlat, double steplat,
                        double minlon, double steplon, int maxindlat, int maxindlon) {
  const double v = model().densoraionosonde(
      h, alat, along, mth, flx, ut,
      view(hmf2array, fof2array, minlat, steplat, minlon, steplon, maxindlat, maxindlon));
  // The density is delivered twice, through the reference argument and as the return value, and
  // both hold the same number.
  electrondensity = v;
  return v;
}

void prepden2(double alat, double along, int mth, double ut, double flx,
              std::string_view /*lpathhmf2*/, std::string_view /*lpathfof2*/, double* hm,
              double* aep, double* bb, const double* hmf2array, const double* fof2array,
              double minlat, double steplat, double minlon, double steplon, int maxindlat,
              int maxindlon) {
  model().prepden2(
      alat, along, mth, ut, flx,
      view(hmf2array, fof2array, minlat, steplat, minlon, steplon, maxindlat, maxindlon), hm,
      aep, bb);
}

void prepmdgr2(double alat, double along, double /*ut*/, std::string_view /*lpathhmf2*/,
               std::string_view /*lpathfof2*/, int /*mth*/, double r12, double fof2,
               double efof1, double efoe, double m3000, double* hm, double* bb, double* aep,
               const double* hmf2array, double minlat, double steplat, double minlon,
               double steplon, int maxindlat, int maxindlon) {
  // This routine receives no fof2 array, so the view carries a null pointer in that place. Code
  // that is given this view must read the hmf2 map alone.
  const assim::MapsView m =
      view(hmf2array, nullptr, minlat, steplat, minlon, steplon, maxindlat, maxindlon);
  // The calculation is a static member that needs no model object, so the caller's geometry is
  // checked here, ahead of it.
  IonosondeGrid::check_view(m);
  IonosondeGrid::prepmdgr2(alat, along, r12, fof2, efof1, efoe, m3000, hm, bb, aep, m);
}

void cciri2(double /*xmodip*/, int /*mth*/, double /*ut*/, double /*r12*/, double alat,
            double alon, double& fof2, double& m3000, const double* hmf2array,
            const double* fof2array, double minlat, double steplat, double minlon,
            double steplon, int maxindlat, int maxindlon) {
  // Unlike in prepmdgr2, both maps are present in this view. The first four arguments of the
  // wrapper do not influence fof2 or m3000.
  const assim::MapsView m =
      view(hmf2array, fof2array, minlat, steplat, minlon, steplon, maxindlat, maxindlon);
  IonosondeGrid::check_view(m);
  IonosondeGrid::cciri2(alat, alon, m, fof2, m3000);
}

// interpolatefof2 and interpolatehmf2: the same rule on either array; the
// value goes into the caller's copy of the last argument.
void interpolatemap(double alat, double alon, int ind_alat, int ind_alon, const double* array,
                    int maxindlat, int maxindlon, double minlat, double minlon,
                    double steplat, double steplon, double& value) {
  // The counts come straight from the caller, so they are checked before they are used to address
  // the array.
  assim::check_capacity(maxindlat, maxindlon, "maxindlat, maxindlon");
  value = assim::interpolate(alat, alon, ind_alat, ind_alon, array, maxindlat, maxindlon,
                             minlat, minlon, steplat, steplon);
}

// One function serves both routines; only the labels differ, for instance "fof2array" and "fof2"
// for interpolatefof2. view_args cannot be reused here, because the counts come first and minlon
// precedes steplat.
RoutineSpec interpolate_routine(const char* name, const char* array, const char* value) {
  return routine<&interpolatemap>(name, f64("alat"), f64("alon"), i32("ind_alat"),
                                  i32("ind_alon"), arr_d(array, map_dims), i32("maxindlat"),
                                  i32("maxindlon"), f64("minlat"), f64("minlon"),
                                  f64("steplat"), f64("steplon"), f64(value));
}

void readheader(int& maxindlat, int& maxindlon, double& maxlat, double& minlat,
                double& steplat, double& maxlon, double& minlon, double& steplon,
                std::string_view path) {
  // The header values are unpacked without narrowing to 4 bytes, unlike in the readheader of
  // DensoraIonosonde. They are declared as outputs in the table, so the caller supplies only the
  // path.
  map_routines::unpack(map_routines::header(path, model().driver.sink()), maxindlat, maxindlon,
                       maxlat, minlat, steplat, maxlon, minlon, steplon);
}

// readcompletefof2array and readcompletehmf2array: only the counts and the
// path are used.
void readcomplete(double /*alat*/, double /*along*/, int maxindlat, int maxindlon,
                  int /*maxlat*/, int /*minlat*/, double /*steplat*/, int /*maxlon*/,
                  int /*minlon*/, double /*steplon*/, std::string_view path, double* array) {
  // rep must outlive the load, because it gathers the failures that raise_if_failed turns into an
  // error afterwards. Without that last step a failed load would look like a filled array.
  assim::MapReport rep(model().driver.sink());
  assim::load_map(path, maxindlat, maxindlon, array, rep);
  rep.raise_if_failed();
}

// The four bounds are i32 here, matching the int parameters of readcomplete, although readheader
// delivers the same names as doubles. The kinds must change together with the signature.
RoutineSpec readcomplete_routine(const char* name, const char* array) {
  return routine<&readcomplete>(name, f64("alat"), f64("along"), i32("maxindlat"),
                                i32("maxindlon"), i32("maxlat"), i32("minlat"), f64("steplat"),
                                i32("maxlon"), i32("minlon"), f64("steplon"), text<L>("path"),
                                out_d(array, map_dims));
}

const ModuleSpec& module_table() {
  static const ModuleSpec s = [] {
    namespace cr = core_routines;
    ModuleSpec m = stateful_module<IonosondeGrid>("DensoraIonosonde_gridProcessing",
                                                  DocLayout::classic, false);
    // prepden2, prepmdgr2 and cciri2 stand in the places where the base module has prepden,
    // prepmdgr and cciri, and gamma1 and peakh are not listed. The entries taken from
    // core_routines are stateless and need no model accessor.
    m.routines = {
        method<&IonosondeGrid::gridcalculation, &model>(
            "gridcalculation", f64("height"), f64("minlat"), f64("maxlat"), f64("latstep"),
            f64("minlon"), f64("maxlon"), f64("lonstep"), i32("iyear"), i32("imonth"),
            i32("idoy"), i32("ihour"), i32("iminute"), f64("utchour"), f64("solarflux"),
            out_d("electrondensityarray", map_dims)),
        routine<&densoraionosonde>(
            "densoraionosonde", f64("h"), f64("alat"), f64("along"), i32("mth"), f64("flx"),
            f64("ut"), i32("idoy"), i32("iyear"), i32("ihour"), i32("iminute"),
            f64("electrondensity"), text<L>("lpathhmf2"), text<L>("lpathfof2"),
            arr_d("hmf2array", map_dims), arr_d("fof2array", map_dims), view_args()),
        routine<&prepden2>("prepden2", f64("alat"), f64("along"), i32("mth"), f64("ut"),
                           f64("flx"), text<L>("lpathhmf2"), text<L>("lpathfof2"),
                           arr_d("hm", {3}), arr_d("aep", {3}), arr_d("bb", {6}),
                           arr_d("hmf2array", map_dims), arr_d("fof2array", map_dims),
                           view_args()),
        cr::neden(),
        cr::nemdgr(),
        cr::topq(),
        routine<&prepmdgr2>("prepmdgr2", f64("alat"), f64("along"), f64("ut"),
                            text<L>("lpathhmf2"), text<L>("lpathfof2"), i32("mth"),
                            f64("r12"), f64("fof2"), f64("efof1"), f64("efoe"), f64("m3000"),
                            arr_d("hm", {3}), arr_d("bb", {6}), arr_d("aep", {3}),
                            arr_d("hmf2array", map_dims), view_args()),
        cr::ef1r(),
        routine<&cciri2>("cciri2", f64("xmodip"), i32("mth"), f64("ut"), f64("r12"),
                         f64("alat"), f64("alon"), f64("fof2"), f64("m3000"),
                         arr_d("hmf2array", map_dims), arr_d("fof2array", map_dims),
                         view_args()),
        interpolate_routine("interpolatefof2", "fof2array", "fof2"),
        interpolate_routine("interpolatehmf2", "hmf2array", "hmf2"),
        routine<&readheader>("readheader", out_i32("maxindlat"), out_i32("maxindlon"),
                             out_f64("maxlat"), out_f64("minlat"), out_f64("steplat"),
                             out_f64("maxlon"), out_f64("minlon"), out_f64("steplon"),
                             text<L>("path")),
        map_routines::path2hmf2fof2(),
        readcomplete_routine("readcompletefof2array", "fof2array"),
        readcomplete_routine("readcompletehmf2array", "hmf2array"),
    };
    // Appended after the assignment above, which replaces the whole list and would discard entries
    // added earlier.
    append(m.routines, cr::tail());
    return m;
  }();
  return s;
}

}  // namespace

DENSORA_DEFINE_MODULE(DensoraIonosonde_gridProcessing, module_table)
