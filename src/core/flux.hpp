// The solar activity the model runs on: the 10.7 cm solar radio flux
// (flux units) and the sunspot number R12 derived from it.
#pragma once
#include <cmath>

namespace densora {

// Flux limits (flux units): above the upper one the model saturates, below
// the lower one it is not defined.
constexpr double flux_max = 193;
constexpr double flux_min = 63;

// The flux the model uses: flx (10.7 cm solar radio flux, flux units) limited
// to flux_max; `capped` tells whether it was above. NaN stays NaN, uncapped.
inline double limit_flux(double flx, bool& capped) {
  capped = flx > flux_max;
  return capped ? flux_max : flx;
}

// True for a (limited) flux below flux_min, where the model is not defined.
// NaN is not low: it runs through to NaN results.
inline bool flux_too_low(double flx) { return flx < flux_min; }

// The text of the refusal of a flux below flux_min.
inline constexpr const char* flux_low_message =
    "***WARNING! Solar flux below 63 FU (R12 <0)program stopped!";

// Twelve-month smoothed sunspot number R12 of a flux (flux units; 63..193
// gives about 0..150), as ITU-R P.1239 relates them.
inline double r12_of_flux(double flx) {
  return std::sqrt(167273 + (flx - 63.7) * 1123.6) - 408.99;
}

}  // namespace densora
