// Doc texts of routines, modules and shared blocks, generated from the table
// alone. Pure string building: touches no Python or module state.
#pragma once
#include <string>
#include <vector>

#include "binding/frame/compiled.hpp"

namespace densora::binding {

std::string routine_doc(const Compiled& c, DocLayout layout);
std::string module_doc(const ModuleSpec& table, const std::vector<Compiled*>& routines);
std::string block_doc(const BlockSpec& b);

}  // namespace densora::binding
