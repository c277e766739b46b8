// Module DensoraVectorInput: the base model over vectors of positions of one
// epoch, with the core routines.
#include "binding/modules/core_routines.hpp"
#include "binding/modules/module_state.hpp"
#include "vector/vectorinput.hpp"

namespace {

using namespace densora::binding;

// Applies one PointModel to vectors of positions that share a month, time and solar flux, and also
// offers the single-point call. Both wrappers pass the model from point_model to free functions of
// the core.
densora::PointModel& point_model() { return module_state<densora::PointModel>(); }

double vectorinput(int month, double utchour, double solarflux, const double* latvec,
                   const double* lonvec, const double* hgtvec, double* electrondensityarray,
                   int length) {
  return densora::vectorinput(point_model(), month, utchour, solarflux, latvec, lonvec,
                              hgtvec, electrondensityarray, length);
}

// Takes a seventh argument by reference for the density, which the base module's `densora` does
// not have.
double densora_with_result(double h, double alat, double along, int mth, double flx,
                           double ut, double& electrondensity) {
  return densora::densora(point_model(), h, alat, along, mth, flx, ut, electrondensity);
}

const ModuleSpec& module_table() {
  static const ModuleSpec s = [] {
    ModuleSpec m =
        stateful_module<densora::PointModel>("DensoraVectorInput", DocLayout::numpydoc, true);
    // The specs follow the C++ parameter order, while v.order is a separate sequence over the
    // seven inputs; electrondensityarray is an output and does not appear in it.
    RoutineSpec v = routine<&vectorinput>(
        "vectorinput", i32("month"), f64("utchour"), f64("solarflux"),
        arr_d("latvec", {"length"}), arr_d("lonvec", {"length"}), arr_d("hgtvec", {"length"}),
        out_d("electrondensityarray", {"length"}), opt_dim("length", "latvec"));
    // latvec first: its length is the default of `length`, which then fixes
    // the extent of the other two arrays.
    v.order = {"solarflux", "utchour", "month", "latvec", "length", "hgtvec", "lonvec"};
    m.routines.push_back(std::move(v));
    m.routines.push_back(routine<&densora_with_result>(
        "densora", f64("h"), f64("alat"), f64("along"), i32("mth"), f64("flx"), f64("ut"),
        f64("electrondensity")));
    // This list starts after `densora`, so the name is not registered twice beside the variant
    // above.
    append(m.routines, core_routines::base_after_densora<&point_model>());
    return m;
  }();
  return s;
}

}  // namespace

DENSORA_DEFINE_MODULE(DensoraVectorInput, module_table)
