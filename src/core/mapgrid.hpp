// Maps of one quantity on an evenly spaced latitude/longitude grid: the cell
// of a position and the bilinear interpolation between the cell's nodes.
// Every map of the model (assimilated files, whole maps in memory, maps
// handed over from outside) is interpolated by these.
#pragma once
#include <cstddef>

namespace densora {

// Cell of a position along one axis: the quotient (position - first node) /
// step truncated toward zero, for quotients in (-1, n) -- the n nodes, the
// band of one step after the last node and the band of less than one step
// before the first. -1 outside (NaN included); no integer conversion then.
int cell_index(double quotient, int n);

// Bilinear value from the corner values v(row offset, column offset) and the
// fractions p along longitude and q along latitude, in the arithmetic of T
// (the point lookup of hmF2 runs in 4-byte floats).
template <class T>
T bilinear(T p, T q, T v00, T v01, T v10, T v11) {
  return (1 - p) * (1 - q) * v00 + (1 - p) * q * v10 + p * (1 - q) * v01 +
         p * q * v11;
}

// Where the nodes of a map lie in memory and on the Earth. Node (i, j),
// 1-based (i along latitude, j along longitude), is element
// (i - 1) * lat_stride + (j - 1) * lon_stride of the values and sits at
// latitude minlat + (i - 1) steplat, longitude minlon + (j - 1) steplon
// (degrees). maxindlat >= 1 and maxindlon >= 1 nodes.
struct MapAxes {
  std::ptrdiff_t lat_stride, lon_stride;
  int maxindlat, maxindlon;
  double minlat, steplat, minlon, steplon;
};

// 1-based cell number of a position along one axis (cell_index plus 1), or 0
// outside the map and its bands.
inline int cell_number(double quotient, int n) {
  return cell_index(quotient, n) + 1;
}

// Bilinear value at (alat, alon) (degrees) in the cell (i, j); the last row
// and column interpolate along one axis only. NaN for a cell outside
// 1..maxindlat x 1..maxindlon.
double map_value(const double* values, const MapAxes& ax, double alat,
                 double alon, int i, int j);

// The same in the cell of the position.
double map_value(const double* values, const MapAxes& ax, double alat,
                 double alon);

}  // namespace densora
