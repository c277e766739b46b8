// The doc texts generated from the table: signatures and parameter lists
// of the routines, the module text with its shared blocks, block texts.
#include "binding/frame/doc.hpp"

namespace densora::binding {

namespace {


// A dimension with a name prints that name and one without prints its fixed number, so k1 followed
// by a fixed 3 gives "(k1,3)"; an empty list gives "()".
std::string bounds_text(const ArgSpec& a) {
  std::string s = "(";
  for (std::size_t k = 0; k < a.dims.size(); ++k) {
    if (k) s += ",";
    s += a.dims[k].name ? std::string(a.dims[k].name) : std::to_string(a.dims[k].fixed);
  }
  return s + ")";
}

// The rank is the number of declared dimensions. With the kind prefix from kind_text, a double
// array bounded by k1 and 3 reads "input rank-2 array('d') with bounds (k1,3)".
std::string array_text(const ArgSpec& a) {
  return "rank-" + std::to_string(a.dims.size()) + " array('" +
         (a.kind == Kind::array_i ? "i" : "d") + "') with bounds " + bounds_text(a);
}

// The default branch serves both array kinds, so a newly added scalar kind needs its own case here
// or it would be described as an array.
std::string kind_text(const ArgSpec& a) {
  switch (a.kind) {
    case Kind::f64: return "input float";
    case Kind::i32: return "input int";
    case Kind::text: return "input string(len=" + std::to_string(a.text_len) + ")";
    default: return "input " + array_text(a);
  }
}

std::string result_text(const ArgSpec& a) {
  if (a.kind == Kind::f64) return "float";
  if (a.kind == Kind::i32) return "int";
  return array_text(a);
}

// The function value comes before the hidden arguments, which follow in table order. The results
// have to be listed in the order in which a call returns them, because callers unpack the tuple by
// position.
std::vector<std::string> result_names(const RoutineSpec& r) {
  std::vector<std::string> n;
  if (r.returns_value) n.push_back(r.name);
  for (const auto& a : r.args)
    if (a.hidden) n.push_back(a.name);
  return n;
}

// `bracketed`: optional arguments as "[k1,m3]"; otherwise "k1=len(nq)".
std::string signature(const Compiled& c, bool bracketed) {
  const RoutineSpec& r = *c.table;
  std::string s;
  auto results = result_names(r);
  // With results y and z the text starts "y,z = "; with none, the equals sign is left out as well.
  for (std::size_t k = 0; k < results.size(); ++k) s += (k ? "," : "") + results[k];
  if (!results.empty()) s += " = ";
  s += r.name;
  s += "(";
  for (int k = 0; k < c.n_required; ++k)
    s += (k ? "," : "") + std::string(r.args[c.py_order[k]].name);
  const int n_opt = static_cast<int>(c.py_order.size()) - c.n_required;
  if (n_opt > 0) {
    // The separating comma stands before the bracket, so required a and nq with optional k1 give
    // "f(a,nq,[k1])", and a routine without required arguments gives "f([k1])".
    if (c.n_required) s += ",";
    if (bracketed) s += "[";
    for (int k = 0; k < n_opt; ++k) {
      const ArgSpec& a = r.args[c.py_order[c.n_required + k]];
      s += (k ? "," : "") + std::string(a.name);
      if (!bracketed) s += "=len(" + std::string(a.default_of) + ")";
    }
    if (bracketed) s += "]";
  }
  return s + ")";
}

// Returns the extents without parentheses, "3,4" for example, and an empty string for a scalar.
// The callers test for empty dims and add the parentheses themselves.
std::string member_bounds(const MemberSpec& m) {
  std::string s;
  for (std::size_t k = 0; k < m.dims.size(); ++k) s += (k ? "," : "") + std::to_string(m.dims[k]);
  return s;
}

}  // namespace

// Relies on py_order and n_required being filled in already, since the split into required and
// optional arguments is read from them and not from the table flags.
std::string routine_doc(const Compiled& c, DocLayout layout) {
  const RoutineSpec& r = *c.table;
  std::vector<const ArgSpec*> req, opt, res_hidden;
  // These are pointers into the table's own argument list, so nothing is copied and they stay
  // valid for as long as the table does.
  for (int k = 0; k < c.n_required; ++k) req.push_back(&r.args[c.py_order[k]]);
  for (std::size_t k = c.n_required; k < c.py_order.size(); ++k)
    opt.push_back(&r.args[c.py_order[k]]);
  for (const auto& a : r.args)
    if (a.hidden) res_hidden.push_back(&a);
  // Either source of results is enough to open the section; a routine with neither gets no heading
  // for returned values.
  const bool has_results = r.returns_value || !res_hidden.empty();
  std::string d;
  if (layout == DocLayout::numpydoc) {
    d += signature(c, true) + "\n\nWrapper for ``" + r.name + "``.\n";
    if (!req.empty()) {
      d += "\nParameters\n----------\n";
      for (auto* a : req) d += std::string(a->name) + " : " + kind_text(*a) + "\n";
    }
    if (!opt.empty()) {
      d += "\nOther Parameters\n----------------\n";
      // Optional arguments are described as integers that default to the length of an array, so
      // the type is fixed text here and does not come from kind_text.
      for (auto* a : opt)
        d += std::string(a->name) + " : input int, optional\n    Default: len(" +
             a->default_of + ")\n";
    }
    if (has_results) {
      d += "\nReturns\n-------\n";
      if (r.returns_value) d += std::string(r.name) + " : float\n";
      for (auto* a : res_hidden) d += std::string(a->name) + " : " + result_text(*a) + "\n";
    }
  } else {
    d += "Function signature:\n  " + signature(c, true) + "\n";
    if (!req.empty()) {
      d += "Required arguments:\n";
      for (auto* a : req) d += "  " + std::string(a->name) + " : " + kind_text(*a) + "\n";
    }
    if (!opt.empty()) {
      d += "Optional arguments:\n";
      for (auto* a : opt)
        d += "  " + std::string(a->name) + " := len(" + a->default_of + ") input int\n";
    }
    if (has_results) {
      d += "Return objects:\n";
      if (r.returns_value) d += "  " + std::string(r.name) + " : float\n";
      for (auto* a : res_hidden) d += "  " + std::string(a->name) + " : " + result_text(*a) + "\n";
    }
  }
  return d;
}

// Uses the unbracketed signatures, so the defaults show up as "k1=len(nq)". The routines are
// listed in the order of the vector passed in.
std::string module_doc(const ModuleSpec& table, const std::vector<Compiled*>& routines) {
  std::string d = std::string("This module '") + table.name +
                  "' is auto-generated with f2py (version:2).\nFunctions:\n";
  for (const Compiled* c : routines) d += "  " + signature(*c, false) + "\n";
  if (!table.blocks.empty()) {
    d += "COMMON blocks:\n";
    for (const auto& b : table.blocks) {
      d += "  /" + std::string(b.name) + "/ ";
      // A block b with a scalar x and a 3 by 4 array y gives the line "  /b/ x,y(3,4)".
      for (std::size_t k = 0; k < b.members.size(); ++k) {
        const MemberSpec& m = b.members[k];
        d += (k ? "," : "") + std::string(m.name);
        if (!m.dims.empty()) d += "(" + member_bounds(m) + ")";
      }
      d += "\n";
    }
  }
  return d + ".";
}

std::string block_doc(const BlockSpec& b) {
  std::string d;
  for (const auto& m : b.members) {
    // Both integer kinds share the letter i and the remaining kinds get d. A 3 by 4 double member
    // y gives "y : 'd'-array(3,4)".
    const char t = (m.kind == Kind::i32 || m.kind == Kind::array_i) ? 'i' : 'd';
    d += std::string(m.name) + " : '" + t + "'-" +
         (m.dims.empty() ? std::string("scalar") : "array(" + member_bounds(m) + ")") + "\n";
  }
  return d;
}

}  // namespace densora::binding
