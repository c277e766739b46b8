// Module DensoraIonosonde_gridProcessing: the model over a latitude/longitude
// grid with the F2 peak from the assimilated maps of an epoch, each map
// loaded once per call and interpolated in memory.
#include <string>
#include <string_view>

#include "assimilated/grid/ionosonde_grid.hpp"
#include "assimilated/grid/wholemap.hpp"
#include "assimilated/point/mapfiles.hpp"
#include "binding/frame/console.hpp"
#include "binding/modules/core_routines.hpp"

namespace {

using namespace densora::binding;
namespace assim = densora::assim;

assim::IonosondeGrid& model() {
  static assim::IonosondeGrid m(python_stdout());
  return m;
}

assim::MapsView view(const double* hmf2array, const double* fof2array,
                     double* minlat, double* steplat, double* minlon,
                     double* steplon, int* maxindlat, int* maxindlon) {
  return assim::MapsView{hmf2array, fof2array, *minlat,    *steplat,
                         *minlon,   *steplon,  *maxindlat, *maxindlon};
}

namespace ref {

double gridcalculation(double* height, double* minlat, double* maxlat,
                       double* latstep, double* minlon, double* maxlon,
                       double* lonstep, int* iyear, int* imonth, int* idoy,
                       int* ihour, int* iminute, double* utchour,
                       double* solarflux, double* electrondensityarray) {
  return model().gridcalculation(*height, *minlat, *maxlat, *latstep, *minlon,
                                 *maxlon, *lonstep, *iyear, *imonth, *idoy,
                                 *ihour, *iminute, *utchour, *solarflux,
                                 electrondensityarray);
}

double densoraionosonde(double* h, double* alat, double* along, int* mth,
                        double* flx, double* ut, int* /*idoy*/,
                        int* /*iyear*/, int* /*ihour*/, int* /*iminute*/,
                        double* electrondensity, char* /*lpathhmf2*/,
                        char* /*lpathfof2*/, double* hmf2array,
                        double* fof2array, double* minlat, double* steplat,
                        double* minlon, double* steplon, int* maxindlat,
                        int* maxindlon) {
  const double v = model().densoraionosonde(
      *h, *alat, *along, *mth, *flx, *ut,
      view(hmf2array, fof2array, minlat, steplat, minlon, steplon, maxindlat,
           maxindlon));
  *electrondensity = v;
  return v;
}

void prepden2(double* alat, double* along, int* mth, double* ut, double* flx,
              char* /*lpathhmf2*/, char* /*lpathfof2*/, double* hm,
              double* aep, double* bb, double* hmf2array, double* fof2array,
              double* minlat, double* steplat, double* minlon,
              double* steplon, int* maxindlat, int* maxindlon) {
  model().prepden2(*alat, *along, *mth, *ut, *flx,
                   view(hmf2array, fof2array, minlat, steplat, minlon,
                        steplon, maxindlat, maxindlon),
                   hm, aep, bb);
}

void prepmdgr2(double* alat, double* along, double* /*ut*/,
               char* /*lpathhmf2*/, char* /*lpathfof2*/, int* /*mth*/,
               double* r12, double* fof2, double* efof1, double* efoe,
               double* m3000, double* hm, double* bb, double* aep,
               double* hmf2array, double* minlat, double* steplat,
               double* minlon, double* steplon, int* maxindlat,
               int* maxindlon) {
  const assim::MapsView m = view(hmf2array, nullptr, minlat, steplat, minlon,
                                 steplon, maxindlat, maxindlon);
  assim::IonosondeGrid::check_view(m);
  assim::IonosondeGrid::prepmdgr2(*alat, *along, *r12, *fof2, *efof1, *efoe,
                                  *m3000, hm, bb, aep, m);
}

void cciri2(double* /*xmodip*/, int* /*mth*/, double* /*ut*/, double* /*r12*/,
            double* alat, double* alon, double* fof2, double* m3000,
            double* hmf2array, double* fof2array, double* minlat,
            double* steplat, double* minlon, double* steplon, int* maxindlat,
            int* maxindlon) {
  const assim::MapsView m = view(hmf2array, fof2array, minlat, steplat, minlon,
                                 steplon, maxindlat, maxindlon);
  assim::IonosondeGrid::check_view(m);
  assim::IonosondeGrid::cciri2(*alat, *alon, m, *fof2, *m3000);
}

// interpolatefof2 and interpolatehmf2: the same rule on either array.
void interpolatemap(double* alat, double* alon, int* ind_alat, int* ind_alon,
                    double* array, int* maxindlat, int* maxindlon,
                    double* minlat, double* minlon, double* steplat,
                    double* steplon, double* value) {
  assim::check_capacity(*maxindlat, *maxindlon, "maxindlat, maxindlon");
  *value = assim::interpolate(*alat, *alon, *ind_alat, *ind_alon, array,
                              *maxindlat, *maxindlon, *minlat, *minlon,
                              *steplat, *steplon);
}

void readheader(int* maxindlat, int* maxindlon, double* maxlat, double* minlat,
                double* steplat, double* maxlon, double* minlon,
                double* steplon, char* path) {
  assim::MapReport rep(model().driver.sink());
  assim::MapHeader h;
  if (!assim::read_header(assim::path_text(path), rep, h)) rep.raise_if_failed();
  *maxindlat = h.maxindlat;
  *maxindlon = h.maxindlon;
  *maxlat = h.maxlat;
  *minlat = h.minlat;
  *steplat = h.steplat;
  *maxlon = h.maxlon;
  *minlon = h.minlon;
  *steplon = h.steplon;
}

void path2hmf2fof2(int* idoy, int* iyear, int* ihour, int* iminute,
                   char* pathhmf2, char* pathfof2) {
  std::string hm, fo;
  assim::path2hmf2fof2(*idoy, *iyear, *ihour, *iminute, hm, fo);
  hm.copy(pathhmf2, assim::path_len);
  fo.copy(pathfof2, assim::path_len);
}

// readcompletefof2array and readcompletehmf2array: only the counts and the
// path are used.
void readcomplete(double* /*alat*/, double* /*along*/, int* maxindlat,
                  int* maxindlon, int* /*maxlat*/, int* /*minlat*/,
                  double* /*steplat*/, int* /*maxlon*/, int* /*minlon*/,
                  double* /*steplon*/, char* path, double* array) {
  assim::MapReport rep(model().driver.sink());
  assim::load_map(assim::path_text(path), *maxindlat, *maxindlon, array, rep);
  rep.raise_if_failed();
}

}  // namespace ref

std::vector<ArgSpec> chain_geometry() {
  return {f64("minlat"), f64("steplat"),   f64("minlon"),
          f64("steplon"), i32("maxindlat"), i32("maxindlon")};
}

std::vector<ArgSpec> with(std::vector<ArgSpec> a, std::vector<ArgSpec> tail) {
  for (auto& t : tail) a.push_back(std::move(t));
  return a;
}

std::vector<ArgSpec> interpolate_args(const char* array, const char* value) {
  return {f64("alat"),      f64("alon"),          i32("ind_alat"),
          i32("ind_alon"),  arr_d(array, {73, 145}), i32("maxindlat"),
          i32("maxindlon"), f64("minlat"),        f64("minlon"),
          f64("steplat"),   f64("steplon"),       f64(value)};
}

std::vector<ArgSpec> readcomplete_args(const char* array) {
  return {f64("alat"),    f64("along"),  i32("maxindlat"), i32("maxindlon"),
          i32("maxlat"),  i32("minlat"), f64("steplat"),   i32("maxlon"),
          i32("minlon"),  f64("steplon"), text("path", assim::path_len),
          out_d(array, {73, 145})};
}

const ModuleSpec& module_table() {
  static const ModuleSpec s = [] {
    namespace cr = core_routines;
    const int L = assim::path_len;
    const std::vector<Dim> map_dims{73, 145};
    ModuleSpec m;
    m.name = "DensoraIonosonde_gridProcessing";
    m.layout = DocLayout::classic;
    m.routine_names = false;
    m.routines = {
        routine<&ref::gridcalculation>(
            "gridcalculation",
            {f64("height"), f64("minlat"), f64("maxlat"), f64("latstep"),
             f64("minlon"), f64("maxlon"), f64("lonstep"), i32("iyear"),
             i32("imonth"), i32("idoy"), i32("ihour"), i32("iminute"),
             f64("utchour"), f64("solarflux"),
             out_d("electrondensityarray", map_dims)}),
        routine<&ref::densoraionosonde>(
            "densoraionosonde",
            with({f64("h"), f64("alat"), f64("along"), i32("mth"), f64("flx"),
                  f64("ut"), i32("idoy"), i32("iyear"), i32("ihour"),
                  i32("iminute"), f64("electrondensity"), text("lpathhmf2", L),
                  text("lpathfof2", L), arr_d("hmf2array", map_dims),
                  arr_d("fof2array", map_dims)},
                 chain_geometry())),
        routine<&ref::prepden2>(
            "prepden2",
            with({f64("alat"), f64("along"), i32("mth"), f64("ut"), f64("flx"),
                  text("lpathhmf2", L), text("lpathfof2", L), arr_d("hm", {3}),
                  arr_d("aep", {3}), arr_d("bb", {6}),
                  arr_d("hmf2array", map_dims), arr_d("fof2array", map_dims)},
                 chain_geometry())),
        cr::neden(),
        cr::nemdgr(),
        cr::topq(),
        routine<&ref::prepmdgr2>(
            "prepmdgr2",
            with({f64("alat"), f64("along"), f64("ut"), text("lpathhmf2", L),
                  text("lpathfof2", L), i32("mth"), f64("r12"), f64("fof2"),
                  f64("efof1"), f64("efoe"), f64("m3000"), arr_d("hm", {3}),
                  arr_d("bb", {6}), arr_d("aep", {3}),
                  arr_d("hmf2array", map_dims)},
                 chain_geometry())),
        cr::ef1r(),
        routine<&ref::cciri2>(
            "cciri2",
            with({f64("xmodip"), i32("mth"), f64("ut"), f64("r12"),
                  f64("alat"), f64("alon"), f64("fof2"), f64("m3000"),
                  arr_d("hmf2array", map_dims), arr_d("fof2array", map_dims)},
                 chain_geometry())),
        routine<&ref::interpolatemap>("interpolatefof2",
                                      interpolate_args("fof2array", "fof2")),
        routine<&ref::interpolatemap>("interpolatehmf2",
                                      interpolate_args("hmf2array", "hmf2")),
        routine<&ref::readheader>(
            "readheader",
            {out_i32("maxindlat"), out_i32("maxindlon"), out_f64("maxlat"),
             out_f64("minlat"), out_f64("steplat"), out_f64("maxlon"),
             out_f64("minlon"), out_f64("steplon"), text("path", L)}),
        routine<&ref::path2hmf2fof2>(
            "path2hmf2fof2",
            {i32("idoy"), i32("iyear"), i32("ihour"), i32("iminute"),
             text("pathhmf2", L), text("pathfof2", L)}),
        routine<&ref::readcomplete>("readcompletefof2array",
                                    readcomplete_args("fof2array")),
        routine<&ref::readcomplete>("readcompletehmf2array",
                                    readcomplete_args("hmf2array")),
    };
    for (auto& r : cr::tail()) m.routines.push_back(std::move(r));
    return m;
  }();
  return s;
}

}  // namespace

DENSORA_DEFINE_MODULE(DensoraIonosonde_gridProcessing, module_table)
