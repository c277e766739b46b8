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
};

double fexp(double a);
double djoin(double f1, double f2, double alpha, double x);
double nemdgr(const double* aep, const double* hm, const double* bb, double h);
double topq(double h, double ano, double hmax, double ho);
double neden(double h, const double* hm, const double* aep, const double* bb);

}  // namespace densora
