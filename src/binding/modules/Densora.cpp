// Module Densora: the base model at one point.
#include "binding/modules/core_routines.hpp"
#include "binding/modules/module_state.hpp"

namespace {

using namespace densora::binding;

// Builds the routine table of the module once, on first use: `densora` comes first, then the
// remaining core routines, with the stateful ones bound to the PointModel that point_model
// returns.
densora::PointModel& point_model() { return module_state<densora::PointModel>(); }

const ModuleSpec& module_table() {
  static const ModuleSpec s = [] {
    ModuleSpec m = stateful_module<densora::PointModel>("Densora", DocLayout::numpydoc, true);
    m.routines.push_back(core_routines::densora<&point_model>());
    append(m.routines, core_routines::base_after_densora<&point_model>());
    return m;
  }();
  return s;
}

}  // namespace

DENSORA_DEFINE_MODULE(Densora, module_table)
