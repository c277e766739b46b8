// Module Densora: the base model at one point.
#include "binding/frame/console.hpp"
#include "binding/modules/core_routines.hpp"

namespace {

using namespace densora::binding;

densora::PointModel& model() {
  static densora::PointModel m(python_stdout());
  return m;
}

void renew() { remake(model(), python_stdout()); }

const ModuleSpec& module_table() {
  static const ModuleSpec s = [] {
    ModuleSpec m;
    m.name = "Densora";
    m.layout = DocLayout::numpydoc;
    m.routine_names = true;
    m.renew_state = renew;
    m.routines.push_back(core_routines::densora<&model>());
    for (auto& r : core_routines::base_after_densora<&model>())
      m.routines.push_back(std::move(r));
    model();  // made at import, before any routine can run
    return m;
  }();
  return s;
}

}  // namespace

DENSORA_DEFINE_MODULE(Densora, module_table)
