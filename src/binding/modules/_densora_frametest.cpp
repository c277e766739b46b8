// A small internal module exercising every argument kind and the shared
// blocks of the frame, independent of the model.
#include <cstddef>
#include <new>
#include <string_view>

#include "binding/frame/table.hpp"
#include "core/errors.hpp"

namespace {

using namespace densora::binding;

// Supplies small functions with predictable results, so that a caller can see how scalars, arrays,
// text, optional dimensions, hidden outputs and errors pass through the binding frame. The blocks
// object is state shared by two routes: the table publishes the addresses of its fields, while
// blockfill writes and blocksum reads the same memory. It starts at zero, so blocksum gives 0
// until something is stored.
struct Blocks {
  struct {
    double hm[3], aep[3], bb[6];
  } nepar{};
  struct {
    double flx, ut;
    int mth;
  } timin{};
} blocks;

// After blockfill(2.5) the twelve array elements give 30, flx and ut add 5 and mth adds 2, so the
// result is 37.
double blocksum() {
  double s = 0;
  for (double v : blocks.nepar.hm) s += v;
  for (double v : blocks.nepar.aep) s += v;
  for (double v : blocks.nepar.bb) s += v;
  return s + blocks.timin.flx + blocks.timin.ut + blocks.timin.mth;
}
void blockfill(double x) {
  for (double& v : blocks.nepar.hm) v = x;
  for (double& v : blocks.nepar.aep) v = x;
  for (double& v : blocks.nepar.bb) v = x;
  blocks.timin.flx = x;
  blocks.timin.ut = x;
  // The cast drops the fraction, 2.5 becoming 2. x must lie within the range of int, because the
  // conversion is undefined outside it.
  blocks.timin.mth = static_cast<int>(x);
}

// Character codes of a text argument.
void codes(std::string_view s, double* out) {
  // Going through unsigned char keeps codes above 127 positive, so byte 0xE9 gives 233 on every
  // platform. out needs room for s.size() values, which is why the table pairs text<15> with 15
  // elements and text<130> with 130.
  for (std::size_t k = 0; k < s.size(); ++k) out[k] = static_cast<unsigned char>(s[k]);
}

// Scalars in, hidden scalars out.
void header(double x, int n, int& count, double& twice) {
  count = n;
  twice = 2 * x;
}

// Writes into its array arguments: visible only when passed through.
double fill(double* a, int* ia, double* g) {
  // The sum is taken before the overwrite, so the result shows what came in: 1, 1, 1 returns 3
  // although a then holds 1, 2, 3.
  double before = a[0] + a[1] + a[2];
  for (int k = 0; k < 3; ++k) a[k] = k + 1;
  for (int k = 0; k < 2; ++k) ia[k] = 10 * (k + 1);
  // Column-major layout with four rows: element (2, 1) lies at 2 + 4 * 1 = 6 and receives 201.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) g[i + 4 * j] = 100 * i + j;
  return before;
}

// An optional dimension with dependent arrays and a hidden result.
double vsum(const double* a, const double* b, double* out, int n) {
  // n bounds all three arrays; with n = 0 nothing is written and 0 is returned.
  for (int k = 0; k < n; ++k) out[k] = a[k] + b[k];
  return n;
}

// Sum of an int array with an optional bound and a double array with another.
double isum(const int* nq, int k1, const double* x, int m3) {
  // The two bounds are independent: nq = {1, 2} and x = {0.5} give 3.5.
  double s = 0;
  for (int k = 0; k < k1; ++k) s += nq[k];
  for (int k = 0; k < m3; ++k) s += x[k];
  return s;
}

// Many arguments, for the ordinal words of the messages (11st, 12nd, 21st).
double many(double a1, double a2, double a3, double a4, double a5, double a6, double a7,
            double a8, double a9, double a10, double a11, double a12, double a13,
            double a14, double a15, double a16, double a17, double a18, double a19,
            double a20, double a21, int a22) {
  // The last argument is an int after 21 doubles. Passing 1 to 22 in order gives 253, so a lost
  // argument shows in the sum.
  return a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + a12 + a13 + a14 + a15 +
         a16 + a17 + a18 + a19 + a20 + a21 + a22;
}

double fails(int what) {
  // No case needs a break because the first three leave by throwing; a helper that returned would
  // let control fall into the next case.
  switch (what) {
    case 1: densora::throw_value("bad value");
    case 2: densora::throw_file_error("missing.dat", 2);
    case 3: throw std::bad_alloc();
    default: return 0;
  }
}

const ModuleSpec& module_table() {
  static const ModuleSpec s = [] {
    ModuleSpec m;
    m.name = "_densora_frametest";
    m.layout = DocLayout::numpydoc;
    m.routine_names = true;
    m.routines = {
        routine<&blocksum>("blocksum"),
        routine<&blockfill>("blockfill", f64("x")),
        routine<&codes>("codes15", text<15>("s"), out_d("out", {15})),
        routine<&codes>("codes130", text<130>("s"), out_d("out", {130})),
        routine<&header>("header", f64("x"), i32("n"), out_i32("count"), out_f64("twice")),
        routine<&fill>("fill", arr_d("a", {3}), arr_i("ia", {2}), arr_d("g", {4, 3})),
        routine<&vsum>("vsum", arr_d("a", {"n"}), arr_d("b", {"n"}), out_d("out", {"n"}),
                       opt_dim("n", "a")),
        routine<&isum>("isum", arr_i("nq", {"k1"}), opt_dim("k1", "nq"), arr_d("x", {"m3"}),
                       opt_dim("m3", "x")),
        routine<&fails>("fails", i32("what")),
        routine<&many>("many", f64("a1"), f64("a2"), f64("a3"), f64("a4"), f64("a5"),
                       f64("a6"), f64("a7"), f64("a8"), f64("a9"), f64("a10"), f64("a11"),
                       f64("a12"), f64("a13"), f64("a14"), f64("a15"), f64("a16"), f64("a17"),
                       f64("a18"), f64("a19"), f64("a20"), f64("a21"), i32("a22")),
    };
    // The entries hold addresses inside the static blocks object, which stay valid until program
    // exit. Kind and extents must match the field, with empty extents for scalars.
    m.blocks = {
        {"nepar",
         {{"hm", Kind::array_d, {3}, blocks.nepar.hm},
          {"aep", Kind::array_d, {3}, blocks.nepar.aep},
          {"bb", Kind::array_d, {6}, blocks.nepar.bb}}},
        {"timin",
         {{"flx", Kind::f64, {}, &blocks.timin.flx},
          {"ut", Kind::f64, {}, &blocks.timin.ut},
          {"mth", Kind::i32, {}, &blocks.timin.mth}}},
    };
    return m;
  }();
  return s;
}

}  // namespace

DENSORA_DEFINE_MODULE(_densora_frametest, module_table)
