// The vertical profile: Epstein layers below the F2 peak, a topside layer of
// growing thickness above it. Pure functions, safe on any thread.
#pragma once

namespace densora {

// The twelve profile parameters: hm = (hmF2, hmF1, hmE) km,
// aep = (F2, F1, E amplitudes) 1e11 m^-3, bb = (E bottom, E top, F1 bottom,
// F1 top, F2 bottom thicknesses, topside thickness) km.
struct Profile {
  double hm[3];
  double aep[3];
  double bb[6];
  // Into the caller's three arrays (3, 3 and 6 values).
  void copy_to(double* hm_out, double* aep_out, double* bb_out) const {
    for (int i = 0; i < 3; ++i) hm_out[i] = hm[i];
    for (int i = 0; i < 3; ++i) aep_out[i] = aep[i];
    for (int i = 0; i < 6; ++i) bb_out[i] = bb[i];
  }
};

// exp(a) clipped for |a| > 80 to 5.5406e34 and 1.8049e-35.
double fexp(double a);
// Smooth step from f2 (x << 0) to f1 (x >> 0): (f1 e + f2) / (e + 1),
// e = fexp(alpha x); alpha sets the sharpness.
double djoin(double f1, double f2, double alpha, double x);
// Density (m^-3) at height h (km) at or below the F2 peak: the sum of the
// three Epstein layers of aep (1e11 m^-3), hm (km) and bb (km), each array
// as in Profile, sharpened below 90 km.
double nemdgr(const double* aep, const double* hm, const double* bb, double h);
// Topside density at height h (km) above the peak at hmax (km) of density
// ano (m^-3), with thickness ho (km) at the peak growing with height.
double topq(double h, double ano, double hmax, double ho);
// Density (m^-3) of the profile (hm, aep, bb as in Profile) at height h
// (km, any height; NaN gives NaN): nemdgr up to hmF2, topq above.
double neden(double h, const double* hm, const double* aep, const double* bb);

// The density of one profile at many heights (a column, the nodes of a
// vertical integral): the topside's peak density, nemdgr at hmF2, is taken
// once, at the first height above the peak. Every value has the bits of
// neden's. The profile must outlive the column and stay unchanged.
class Column {
 public:
  Column() = default;
  explicit Column(const Profile& p) : p_(&p) {}
  double at(double h);

 private:
  const Profile* p_ = nullptr;
  bool peak_known_ = false;
  double peak_ = 0;
};

}  // namespace densora
