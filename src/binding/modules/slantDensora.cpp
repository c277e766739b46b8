// Module slantDensora: slant electron content along a ray between two
// points, with the ray geometry, the quadrature, the date input and the core
// routines; the shared blocks nepar and timin view the module's state.
#include "core/errors.hpp"
#include "binding/modules/core_routines.hpp"
#include "binding/modules/module_state.hpp"
#include "slant/geometry.hpp"
#include "slant/slant.hpp"

namespace {

using namespace densora::binding;
using densora::slant::SlantModel;

// Builds the routine table that exposes slant electron content to Python, around one SlantModel
// kept by module_state. Some routines call methods of that model, some work on the point model
// inside it, and others are free geometry functions that are not handed the model. The nepar and
// timin blocks point straight into the same object, so values set through a block are the ones the
// model's methods see, and the reverse.
SlantModel& slant() { return module_state<SlantModel>(); }

densora::PointModel& point_model() { return slant().point_model; }

// An interrupted call (Ctrl-C) leaves the blocks as they were before it; a
// failed one leaves them as the model does.
double slantdensora(double ph1, double alng1, double h1, double ph2, double alng2, double h2,
                    int nday, int mth1, int iyr, double tt, double flx1) {
  SlantModel& s = slant();
  // Both blocks are copied by value before the call, because the model may already have changed
  // them when the interrupt arrives.
  const densora::slant::Nepar nepar = s.nepar;
  const densora::slant::Timin timin = s.timin;
  try {
    return s.slantdensora(ph1, alng1, h1, ph2, alng2, h2, nday, mth1, iyr, tt, flx1);
  } catch (const densora::Interrupted&) {
    // Assigning into the existing members keeps their addresses, which the block table holds.
    // Other exceptions skip this handler, so their changes to the blocks stay.
    s.nepar = nepar;
    s.timin = timin;
    throw;
  }
}

void rays(double& r1, double h1, double ph1, double alng1, double& r2, double h2,
          double ph2, double& alng2, double& zeta, double& pp, double re, double& sp,
          double& cp, double& s2, double& c2, double& ssig, double& csig, double& along1) {
  // The geometry function takes the message stream as its first argument, which Python callers do
  // not pass, so this wrapper supplies the model's own.
  densora::slant::rays(slant().out(), r1, h1, ph1, alng1, r2, h2, ph2, alng2, zeta, pp, re,
                       sp, cp, s2, c2, ssig, csig, along1);
}

const ModuleSpec& module_table() {
  // The lambda runs once, on the first call; later calls return the same table.
  static const ModuleSpec s = [] {
    // A renewed state starts with zero blocks, as at import.
    ModuleSpec m = stateful_module<SlantModel>("slantDensora", DocLayout::classic, false);
    m.routines.push_back(core_routines::densora<&point_model>());
    append(m.routines, core_routines::base_after_densora<&point_model>());
    m.routines.push_back(routine<&slantdensora>(
        "slantdensora", f64("ph1"), f64("alng1"), f64("h1"), f64("ph2"), f64("alng2"),
        f64("h2"), i32("nday"), i32("mth1"), i32("iyr"), f64("tt"), f64("flx1")));
    // The accessor function is passed instead of an object, since the model is a local static of
    // module_state and is reached only by calling it.
    m.routines.push_back(method<&SlantModel::gint, &slant>(
        "gint", f64("g1"), f64("g2"), f64("eps"), f64("pp"), f64("re"), f64("s1"),
        f64("c1"), f64("ssig"), f64("csig"), f64("along1")));
    m.routines.push_back(
        method<&SlantModel::gintv, &slant>("gintv", f64("g1"), f64("g2"), f64("eps")));
    m.routines.push_back(routine<&rays>(
        "rays", f64("r1"), f64("h1"), f64("ph1"), f64("alng1"), f64("r2"), f64("h2"),
        f64("ph2"), f64("alng2"), f64("zeta"), f64("pp"), f64("re"), f64("sp"), f64("cp"),
        f64("s2"), f64("c2"), f64("ssig"), f64("csig"), f64("along1")));
    m.routines.push_back(method<&SlantModel::dat_t_sa, &slant>(
        "dat_t_sa", i32("k"), i32("iyr"), i32("mth"), i32("nday"), f64("tt"), f64("r12"),
        f64("flx")));
    m.routines.push_back(routine<&densora::slant::gcirc>(
        "gcirc", f64("alat1"), f64("alat2"), f64("along1"), f64("along2"), f64("s1"),
        f64("c1"), f64("s2"), f64("c2"), f64("ssig"), f64("csig"), f64("psi")));
    m.routines.push_back(routine<&densora::slant::naut>(
        "naut", f64("r1"), f64("r2"), f64("ph1"), f64("ph2"), f64("alng1"), f64("alng2"),
        f64("akappa"), f64("pp"), f64("php"), f64("alamp"), f64("zeta"), f64("cchi")));
    m.routines.push_back(routine<&densora::slant::geogra>(
        "geogra", f64("s"), f64("pp"), f64("re"), f64("s1"), f64("c1"), f64("ssig"),
        f64("csig"), f64("along1"), f64("h"), f64("alat"), f64("along")));
    m.routines.push_back(method<&SlantModel::eld, &slant>(
        "eld", f64("s"), f64("pp"), f64("re"), f64("s1"), f64("c1"), f64("ssig"),
        f64("csig"), f64("along1")));

    // The state already exists here, made by stateful_module above. The addresses below stay good
    // after a fork because renewal rebuilds the object in place.
    SlantModel& st = slant();
    // Kinds and lengths must match the members they point to: 3, 3 and 6 doubles here, while mth
    // in timin is a 32-bit integer beside two doubles.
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
