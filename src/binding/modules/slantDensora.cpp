// Module slantDensora: slant electron content along a ray between two
// points, with the ray geometry, the quadrature, the date input and the core
// routines; the shared blocks nepar and timin view the module's state.
#include "binding/frame/console.hpp"
#include "binding/modules/core_routines.hpp"
#include "slant/geometry.hpp"
#include "slant/slant.hpp"

namespace {

using namespace densora::binding;
using densora::slant::SlantModel;

SlantModel& slant() {
  static SlantModel s(python_stdout(), python_stdin());
  return s;
}

densora::PointModel& model() { return slant().model; }

namespace ref {
double slantdensora(double* ph1, double* alng1, double* h1, double* ph2,
                    double* alng2, double* h2, int* nday, int* mth1, int* iyr,
                    double* tt, double* flx1) {
  return slant().slantdensora(*ph1, *alng1, *h1, *ph2, *alng2, *h2, *nday,
                              *mth1, *iyr, *tt, *flx1);
}
double gint(double* g1, double* g2, double* eps, double* pp, double* re,
            double* s1, double* c1, double* ssig, double* csig,
            double* along1) {
  return slant().gint(*g1, *g2, *eps, *pp, *re, *s1, *c1, *ssig, *csig,
                      *along1);
}
double gintv(double* g1, double* g2, double* eps) {
  return slant().gintv(*g1, *g2, *eps);
}
void rays(double* r1, double* h1, double* ph1, double* alng1, double* r2,
          double* h2, double* ph2, double* alng2, double* zeta, double* pp,
          double* re, double* sp, double* cp, double* s2, double* c2,
          double* ssig, double* csig, double* along1) {
  densora::slant::rays(slant().out(), *r1, *h1, *ph1, *alng1, *r2, *h2, *ph2,
                       *alng2, *zeta, *pp, *re, *sp, *cp, *s2, *c2, *ssig,
                       *csig, *along1);
}
void dat_t_sa(int* k, int* iyr, int* mth, int* nday, double* tt, double* r12,
              double* flx) {
  slant().dat_t_sa(*k, *iyr, *mth, *nday, *tt, *r12, *flx);
}
void gcirc(double* alat1, double* alat2, double* along1, double* along2,
           double* s1, double* c1, double* s2, double* c2, double* ssig,
           double* csig, double* psi) {
  densora::slant::gcirc(*alat1, *alat2, *along1, *along2, *s1, *c1, *s2, *c2,
                        *ssig, *csig, *psi);
}
void naut(double* r1, double* r2, double* ph1, double* ph2, double* alng1,
          double* alng2, double* akappa, double* pp, double* php,
          double* alamp, double* zeta, double* cchi) {
  densora::slant::naut(*r1, *r2, *ph1, *ph2, *alng1, *alng2, *akappa, *pp,
                       *php, *alamp, *zeta, *cchi);
}
void geogra(double* s, double* pp, double* re, double* s1, double* c1,
            double* ssig, double* csig, double* along1, double* h,
            double* alat, double* along) {
  densora::slant::geogra(*s, *pp, *re, *s1, *c1, *ssig, *csig, *along1, *h,
                         *alat, *along);
}
double eld(double* s, double* pp, double* re, double* s1, double* c1,
           double* ssig, double* csig, double* along1) {
  return slant().eld(*s, *pp, *re, *s1, *c1, *ssig, *csig, *along1);
}
}  // namespace ref

std::vector<ArgSpec> floats(std::initializer_list<const char*> names) {
  std::vector<ArgSpec> v;
  for (const char* n : names) v.push_back(f64(n));
  return v;
}

const ModuleSpec& module_table() {
  static const ModuleSpec s = [] {
    ModuleSpec m;
    m.name = "slantDensora";
    m.layout = DocLayout::classic;
    m.routine_names = false;
    m.routines.push_back(core_routines::densora<&model>());
    for (auto& r : core_routines::base_after_densora<&model>())
      m.routines.push_back(std::move(r));
    m.routines.push_back(routine<&ref::slantdensora>(
        "slantdensora",
        {f64("ph1"), f64("alng1"), f64("h1"), f64("ph2"), f64("alng2"),
         f64("h2"), i32("nday"), i32("mth1"), i32("iyr"), f64("tt"),
         f64("flx1")}));
    m.routines.push_back(routine<&ref::gint>(
        "gint", floats({"g1", "g2", "eps", "pp", "re", "s1", "c1", "ssig",
                        "csig", "along1"})));
    m.routines.push_back(
        routine<&ref::gintv>("gintv", floats({"g1", "g2", "eps"})));
    m.routines.push_back(routine<&ref::rays>(
        "rays", floats({"r1", "h1", "ph1", "alng1", "r2", "h2", "ph2", "alng2",
                        "zeta", "pp", "re", "sp", "cp", "s2", "c2", "ssig",
                        "csig", "along1"})));
    m.routines.push_back(routine<&ref::dat_t_sa>(
        "dat_t_sa", {i32("k"), i32("iyr"), i32("mth"), i32("nday"), f64("tt"),
                     f64("r12"), f64("flx")}));
    m.routines.push_back(routine<&ref::gcirc>(
        "gcirc", floats({"alat1", "alat2", "along1", "along2", "s1", "c1",
                         "s2", "c2", "ssig", "csig", "psi"})));
    m.routines.push_back(routine<&ref::naut>(
        "naut", floats({"r1", "r2", "ph1", "ph2", "alng1", "alng2", "akappa",
                        "pp", "php", "alamp", "zeta", "cchi"})));
    m.routines.push_back(routine<&ref::geogra>(
        "geogra", floats({"s", "pp", "re", "s1", "c1", "ssig", "csig",
                          "along1", "h", "alat", "along"})));
    m.routines.push_back(routine<&ref::eld>(
        "eld", floats({"s", "pp", "re", "s1", "c1", "ssig", "csig",
                       "along1"})));

    SlantModel& st = slant();
    m.blocks.push_back(
        {"nepar",
         {{"hm", Kind::array_d, {3}, st.nepar.hm},
          {"aep", Kind::array_d, {3}, st.nepar.aep},
          {"bb", Kind::array_d, {6}, st.nepar.bb}}});
    m.blocks.push_back({"timin",
                        {{"flx", Kind::f64, {}, &st.timin.flx},
                         {"ut", Kind::f64, {}, &st.timin.ut},
                         {"mth", Kind::i32, {}, &st.timin.mth}}});
    return m;
  }();
  return s;
}

}  // namespace

DENSORA_DEFINE_MODULE(slantDensora, module_table)
