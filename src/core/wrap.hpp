// Remainders of the angle and hour normalisations, exact and cheap for the
// usual arguments.
#pragma once
#include <cmath>

namespace densora {

// std::fmod(x, y) for a whole number 0 < y <= 2^50. For 0 <= x < 4y the
// remainder is x - k y with k = 0..3 found by comparison: k y is a whole
// number below 2^52, hence a multiple of x's unit in the last place, and the
// difference is a multiple of it smaller than x, so the subtraction is exact
// and equals fmod's exact result (x itself for k = 0, keeping -0). Other x,
// NaN included, go to std::fmod.
inline double fmod_whole(double x, double y) {
  if (x >= 0 && x < 4 * y) {
    if (x < y) return x;
    if (x < 2 * y) return x - y;
    if (x < 3 * y) return x - 2 * y;
    return x - 3 * y;
  }
  return std::fmod(x, y);
}

}  // namespace densora
