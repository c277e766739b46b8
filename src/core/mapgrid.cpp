/*
 * Interpolates a gridded map at a position, finding its cell first when none is given; a position
 * outside yields cell 0, which the longer overload turns into NaN before reading an element.
 */
#include "core/mapgrid.hpp"

#include <limits>

namespace densora {

int cell_index(double quotient, int n) {
  // Negated so that NaN, which fails both comparisons, also returns -1.
  if (!(quotient > -1.0) || !(quotient < static_cast<double>(n))) return -1;
  return static_cast<int>(quotient);  // toward zero: (-1, 0) gives 0
}

double map_value(const double* a, const MapAxes& ax, double alat, double alon,
                 int i, int j) {
  if (i < 1 || j < 1 || i > ax.maxindlat || j > ax.maxindlon)
    return std::numeric_limits<double>::quiet_NaN();
  auto at = [&](int r, int c) {
    return a[static_cast<std::ptrdiff_t>(r - 1) * ax.lat_stride +
             static_cast<std::ptrdiff_t>(c - 1) * ax.lon_stride];
  };
  double v00, v01, v10, v11;
  v00 = at(i, j);
  // Corners past the last row or column repeat their neighbour, which keeps the value constant
  // along that axis.
  if (i < ax.maxindlat && j < ax.maxindlon) {
    v01 = at(i, j + 1);
    v10 = at(i + 1, j);
    v11 = at(i + 1, j + 1);
  } else if (i < ax.maxindlat) {
    v10 = at(i + 1, j);
    v01 = v00;
    v11 = v10;
  } else if (j < ax.maxindlon) {
    v01 = at(i, j + 1);
    v10 = v00;
    v11 = v01;
  } else {
    v01 = v10 = v11 = v00;
  }
  // Negative before the first node: a quotient of -0.4 gives j = 1 and p = -0.4, a linear
  // extrapolation of the first cell.
  const double p = (alon - ((j - 1) * ax.steplon + ax.minlon)) / ax.steplon;
  const double q = (alat - ((i - 1) * ax.steplat + ax.minlat)) / ax.steplat;
  return bilinear(p, q, v00, v01, v10, v11);
}

double map_value(const double* a, const MapAxes& ax, double alat,
                 double alon) {
  const int i = cell_number((alat - ax.minlat) / ax.steplat, ax.maxindlat);
  const int j = cell_number((alon - ax.minlon) / ax.steplon, ax.maxindlon);
  return map_value(a, ax, alat, alon, i, j);
}

}  // namespace densora
