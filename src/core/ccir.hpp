// The CCIR numerical maps of foF2 and M(3000)F2: monthly coefficient files,
// the blend between R12 = 0 and 100, and the map evaluation.
#pragma once
#include <cstdint>
#include <string>

namespace densora {

constexpr int ccir_f2_size = 13 * 76 * 2;   // 1976
constexpr int ccir_fm3_size = 9 * 49 * 2;   // 882
constexpr int ccir_ff0_size = 988;
constexpr int ccir_xm0_size = 441;

// Reads "ccirNN.asc" (4E16.8 fields, 2858 values) into f2 and fm3.
// Throws typed errors naming file, line and field; outputs untouched then.
void read_ccir_file(const std::string& path, double* f2, double* fm3);

// One map (foF2 in MHz or M(3000)F2) at modip xmodip, latitude alat and
// longitude along (degrees) and hour (universal time, hours) from blended
// coefficients sfe (m3 values): iharm time harmonics (<= 12), m geographic
// functions (1..100) of mm coefficients each, nq (k1 values) the highest
// power of sin(modip) of each longitude harmonic. Validates the work array
// limits (ValueError naming the limit) before touching anything.
double gamma1(double xmodip, double alat, double along, double hour, int iharm,
              const int* nq, int k1, int m, int mm, int m3, const double* sfe);

// The position terms of a block of points for the geographic series, one
// array element per point: sin(modip), cos(latitude) and, for harmonic
// h = 1..8, ci[h] = cos(h * longitude), si[h] = sin(h * longitude).
struct GeoBlock {
  static constexpr int width = 8;
  double ss[width], clat[width];
  double ci[9][width], si[9][width];
  // Point k's terms, computed as the one-point evaluation computes them
  // (clat = cos(alat * dr) given by the caller, who has it already).
  void set(int k, double xmodip, double clat, double along);
};

// The foF2 and M(3000)F2 maps with their time harmonics already summed for
// one (blend, hour): evaluation costs only the geographic series.
struct CcirEpoch {
  double ff[76];
  double xm[49];
  // foF2 (MHz) and M(3000)F2 at modip xmodip, latitude alat and longitude
  // along (degrees). Pure.
  void eval(double xmodip, double alat, double along, double& fof2,
            double& m3000) const;
  // Both maps at the block's points, several points at once on CPUs with
  // vector units; every result equals eval's bit for bit.
  void eval_block(const GeoBlock& g, double* fof2, double* m3000) const;
  // Point k of a block alone (the block's points need not share an epoch):
  // equals lane k of eval_block.
  void eval_lane(const GeoBlock& g, int k, double& fof2, double& m3000) const;
};

// The instruction set eval_block uses: DENSORA_SIMD (read once), which
// names the vector instruction set of every vector kernel ("sse2", "avx2"
// or "avx512"; a set the CPU lacks is not taken), else "sse2" (two-double
// vectors). Every choice gives the same bits.
const char* ccir_lanes();

// The month's coefficients blended between R12 = 0 and 100 at r12:
// ff0 (ccir_ff0_size values) and xm0 (ccir_xm0_size) from f2 (ccir_f2_size)
// and fm3 (ccir_fm3_size) as read from the month's file. Pure.
void ccir_blend(const double* f2, const double* fm3, double r12, double* ff0,
                double* xm0);

// The time harmonics of hour ut (hours, normally [0, 24)) of the blended
// coefficients summed into `out`. Pure.
void ccir_hour(const double* ff0, const double* xm0, double ut,
               CcirEpoch& out);

// A month's coefficients blended at one R12, redone only when the month or
// the R12's bits change (the blend is a pure function of them).
class MonthBlend {
 public:
  // The blend of month `month`'s coefficients f2 and fm3 at r12; true when
  // it was redone.
  bool update(int month, double r12, const double* f2, const double* fm3);
  // The next update blends whatever it is given (new coefficients).
  void forget() { valid_ = false; }
  const double* ff0() const { return ff0_; }
  const double* xm0() const { return xm0_; }

 private:
  bool valid_ = false;
  int month_ = 0;
  std::uint64_t r12_bits_ = 0;
  double ff0_[ccir_ff0_size] = {};
  double xm0_[ccir_xm0_size] = {};
};

class CcirMaps {
 public:
  // foF2 (MHz) and M(3000)F2 at modip xmodip, latitude alat and longitude
  // along (degrees), month mth (1..12), universal time ut (hours) and
  // sunspot number r12: a month change reads "ccirNN.asc" (NN = mth + 10)
  // from the working directory, an R12 or month change re-blends, an hour
  // change re-sums the harmonics. The state changes only after the file was
  // read.
  void cciri(double xmodip, int mth, double ut, double r12, double alat,
             double along, double& fof2, double& m3000);
  // The epoch part of cciri alone. The reference stays valid until the next
  // call of prepare or cciri.
  const CcirEpoch& prepare(int mth, double ut, double r12);

  double f2[ccir_f2_size] = {};
  double fm3[ccir_fm3_size] = {};

 private:
  int file_month_ = 0;  // the month whose file f2 and fm3 hold (0: none)
  MonthBlend blend_;
  CcirEpoch epoch_{};
  bool epoch_valid_ = false;
  double epoch_hour_ = 0;
};

}  // namespace densora
