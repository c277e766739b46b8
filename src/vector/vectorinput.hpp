// The base model over many points of one epoch (one month, time and flux).
#pragma once
#include "core/driver.hpp"

namespace densora {

// The routine's own value: 3.4 stored in single precision, widened. It
// carries no information; callers have always received it.
constexpr double vectorinput_value = 3.4000000953674316;

// Electron densities (m^-3) at the first n points (latvec(i), lonvec(i),
// hgtvec(i)) in degrees, degrees and km, for one month, universal time
// (hours) and solar flux, written to electrondensityarray(i). Each value is
// bit-identical to point_model.densora at that point; the points run on several
// threads (thread_count()).
//
// Before any point is evaluated: the thread setting, the month and every
// latitude are checked (ValueError naming the argument, and the point for a
// latitude), then the epoch is prepared once, with the flux checks and
// messages of the driver (a flux above 193 writes the three warning lines
// once per point, all before the first density; below 63 the driver's
// ValueError). n <= 0 evaluates nothing and changes no state.
// Returns vectorinput_value.
double vectorinput(PointModel& point_model, int month, double utchour,
                   double solarflux, const double* latvec,
                   const double* lonvec, const double* hgtvec,
                   double* electrondensityarray, long n);

// densora that also stores its result in `electrondensity`.
double densora(PointModel& point_model, double h, double alat, double along,
               int mth, double flx, double ut, double& electrondensity);

}  // namespace densora
