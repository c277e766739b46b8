// Module Densora_ECEF2LLH: the base model at points given in Earth-centred,
// Earth-fixed Cartesian coordinates, with the core routines.
#include "binding/modules/core_routines.hpp"
#include "binding/modules/module_state.hpp"
#include "ecef/ecef.hpp"

#include <string_view>

namespace {

using namespace densora::binding;

// Evaluates the base model at Cartesian positions and offers the coordinate conversion as a
// routine of its own. Its `densora` entry takes x, y and z in place of height, latitude and
// longitude, and the other core routines follow it.
densora::PointModel& point_model() { return module_state<densora::PointModel>(); }

double densora_ecef(double x_ecef, double y_ecef, double z_ecef, int mth, double flx,
                    double ut) {
  return densora::densora_ecef(point_model(), x_ecef, y_ecef, z_ecef, mth, flx, ut);
}

const ModuleSpec& module_table() {
  static const ModuleSpec s = [] {
    ModuleSpec m =
        stateful_module<densora::PointModel>("Densora_ECEF2LLH", DocLayout::classic, false);
    m.routines.push_back(routine<&densora_ecef>("densora", f64("x_ecef"), f64("y_ecef"),
                                                f64("z_ecef"), i32("mth"), f64("flx"),
                                                f64("ut")));
    // eceftolaloh sits right after topq.
    for (auto& r : core_routines::base_after_densora<&point_model>()) {
      // The name is compared before the entry is moved, since a moved-from entry must not be
      // relied on. If no entry were called "topq", eceftolaloh would be left out without an error.
      bool after = std::string_view(r.name) == "topq";
      m.routines.push_back(std::move(r));
      if (after)
        m.routines.push_back(routine<&densora::eceftolaloh>(
            "eceftolaloh", f64("alat"), f64("along"), f64("h"), f64("x_ecef"),
            f64("y_ecef"), f64("z_ecef")));
    }
    return m;
  }();
  return s;
}

}  // namespace

DENSORA_DEFINE_MODULE(Densora_ECEF2LLH, module_table)
