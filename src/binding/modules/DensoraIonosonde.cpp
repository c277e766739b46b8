// Module DensoraIonosonde: the model at one point with the F2 peak read from
// the assimilated map files of an epoch on every evaluation.
#include <string>
#include <string_view>

#include "assimilated/point/ionosonde_point.hpp"
#include "assimilated/point/mapfiles.hpp"
#include "binding/frame/console.hpp"
#include "binding/modules/core_routines.hpp"

namespace {

using namespace densora::binding;
namespace assim = densora::assim;

assim::IonosondePoint& model() {
  static assim::IonosondePoint m(python_stdout());
  return m;
}

// The 4-byte geometry handed in by the caller.
assim::MapHeader32 geometry(int* maxindlat, int* maxindlon, double* maxlat,
                            double* minlat, double* steplat, double* maxlon,
                            double* minlon, double* steplon) {
  assim::MapHeader h;
  h.maxindlat = *maxindlat;
  h.maxindlon = *maxindlon;
  h.maxlat = *maxlat;
  h.minlat = *minlat;
  h.steplat = *steplat;
  h.maxlon = *maxlon;
  h.minlon = *minlon;
  h.steplon = *steplon;
  return assim::to_f32(h);
}

namespace ref {

double densoraionosonde(double* h, double* alat, double* along, int* mth,
                        double* flx, double* ut, int* idoy, int* iyear,
                        int* ihour, int* iminute) {
  return model().densoraionosonde(*h, *alat, *along, *mth, *flx, *ut, *idoy,
                                  *iyear, *ihour, *iminute);
}

void prepden2(double* alat, double* along, int* mth, double* ut, double* flx,
              char* lpathhmf2, char* lpathfof2, double* hm, double* aep,
              double* bb) {
  model().prepden2(*alat, *along, *mth, *ut, *flx, assim::path_text(lpathhmf2),
                   assim::path_text(lpathfof2), hm, aep, bb);
}

void prepmdgr2(double* alat, double* along, double* /*ut*/, char* lpathhmf2,
               char* /*lpathfof2*/, int* /*mth*/, double* r12, double* fof2,
               double* efof1, double* efoe, double* m3000, double* hm,
               double* bb, double* aep) {
  model().prepmdgr2(*alat, *along, assim::path_text(lpathhmf2), *r12, *fof2, *efof1,
                    *efoe, *m3000, hm, bb, aep);
}

void cciri2(double* /*xmodip*/, int* /*mth*/, double* /*ut*/, double* /*r12*/,
            double* alat, double* along, char* lpathhmf2, char* lpathfof2,
            double* fof2, double* m3000) {
  model().cciri2(*alat, *along, assim::path_text(lpathhmf2), assim::path_text(lpathfof2), *fof2,
                 *m3000);
}

void readheader(int* maxindlat, int* maxindlon, double* maxlat, double* minlat,
                double* steplat, double* maxlon, double* minlon,
                double* steplon, char* path) {
  assim::MapReport rep(model().driver.sink());
  assim::MapHeader h;
  if (!assim::read_header(assim::path_text(path), rep, h)) rep.raise_if_failed();
  const assim::MapHeader32 g = assim::to_f32(h);
  *maxindlat = g.maxindlat;
  *maxindlon = g.maxindlon;
  *maxlat = g.maxlat;
  *minlat = g.minlat;
  *steplat = g.steplat;
  *maxlon = g.maxlon;
  *minlon = g.minlon;
  *steplon = g.steplon;
}

void path2hmf2fof2(int* idoy, int* iyear, int* ihour, int* iminute,
                   char* pathhmf2, char* pathfof2) {
  std::string hm, fo;
  assim::path2hmf2fof2(*idoy, *iyear, *ihour, *iminute, hm, fo);
  hm.copy(pathhmf2, assim::path_len);
  fo.copy(pathfof2, assim::path_len);
}

template <bool Hmf2>
double readmap(double* alat, double* along, int* maxindlat, int* maxindlon,
               double* maxlat, double* minlat, double* steplat, double* maxlon,
               double* minlon, double* steplon, char* path) {
  const assim::MapHeader32 g = geometry(maxindlat, maxindlon, maxlat, minlat,
                                        steplat, maxlon, minlon, steplon);
  assim::MapReport rep(model().driver.sink());
  const double v =
      Hmf2 ? assim::readhmf2(*alat, *along, g, assim::path_text(path), rep)
           : assim::readfof2(*alat, *along, g, assim::path_text(path), rep);
  rep.raise_if_failed();
  return v;
}

}  // namespace ref

std::vector<ArgSpec> geometry_args() {
  return {i32("maxindlat"), i32("maxindlon"), f64("maxlat"), f64("minlat"),
          f64("steplat"),   f64("maxlon"),    f64("minlon"), f64("steplon")};
}

std::vector<ArgSpec> lookup_args() {
  std::vector<ArgSpec> a{f64("alat"), f64("along")};
  for (auto& g : geometry_args()) a.push_back(g);
  a.push_back(text("path", assim::path_len));
  return a;
}

const ModuleSpec& module_table() {
  static const ModuleSpec s = [] {
    namespace cr = core_routines;
    const int L = assim::path_len;
    ModuleSpec m;
    m.name = "DensoraIonosonde";
    m.layout = DocLayout::classic;
    m.routine_names = false;
    std::vector<ArgSpec> header = geometry_args();
    header.push_back(text("path", L));
    m.routines = {
        routine<&ref::densoraionosonde>(
            "densoraionosonde",
            {f64("h"), f64("alat"), f64("along"), i32("mth"), f64("flx"),
             f64("ut"), i32("idoy"), i32("iyear"), i32("ihour"),
             i32("iminute")}),
        routine<&ref::prepden2>(
            "prepden2",
            {f64("alat"), f64("along"), i32("mth"), f64("ut"), f64("flx"),
             text("lpathhmf2", L), text("lpathfof2", L), arr_d("hm", {3}),
             arr_d("aep", {3}), arr_d("bb", {6})}),
        cr::neden(),
        cr::nemdgr(),
        cr::topq(),
        routine<&ref::prepmdgr2>(
            "prepmdgr2",
            {f64("alat"), f64("along"), f64("ut"), text("lpathhmf2", L),
             text("lpathfof2", L), i32("mth"), f64("r12"), f64("fof2"),
             f64("efof1"), f64("efoe"), f64("m3000"), arr_d("hm", {3}),
             arr_d("bb", {6}), arr_d("aep", {3})}),
        cr::ef1r(),
        routine<&ref::cciri2>(
            "cciri2",
            {f64("xmodip"), i32("mth"), f64("ut"), f64("r12"), f64("alat"),
             f64("along"), text("lpathhmf2", L), text("lpathfof2", L),
             f64("fof2"), f64("m3000")}),
        routine<&ref::readheader>("readheader", header),
        routine<&ref::path2hmf2fof2>(
            "path2hmf2fof2",
            {i32("idoy"), i32("iyear"), i32("ihour"), i32("iminute"),
             text("pathhmf2", L), text("pathfof2", L)}),
        routine<&ref::readmap<false>>("readfof2", lookup_args()),
        routine<&ref::readmap<true>>("readhmf2", lookup_args()),
    };
    for (auto& r : cr::tail()) m.routines.push_back(std::move(r));
    return m;
  }();
  return s;
}

}  // namespace

DENSORA_DEFINE_MODULE(DensoraIonosonde, module_table)
