// Whole maps in memory: the 73 x 145 arrays (column-major, the row index,
// latitude, varying fastest), their loading from the map files and the
// bilinear interpolation between their nodes in 8-byte arithmetic.
#pragma once
#include <string_view>

#include "assimilated/point/mapfiles.hpp"
#include "core/mapgrid.hpp"

namespace densora::assim {

constexpr int map_rows = 73;
constexpr int map_cols = 145;
constexpr int map_size = map_rows * map_cols;

// Element (i, j), 1-based, of a column-major map array.
inline std::size_t map_at(int i, int j) {
  return static_cast<std::size_t>(i - 1) +
         static_cast<std::size_t>(map_rows) * static_cast<std::size_t>(j - 1);
}

// Whether a map of maxindlat x maxindlon nodes fits the arrays.
inline bool fits_arrays(int maxindlat, int maxindlon) {
  return maxindlat <= map_rows && maxindlon <= map_cols;
}

// The axes of a map held in the arrays (see MapAxes); the map must fit.
inline MapAxes whole_map_axes(int maxindlat, int maxindlon, double minlat,
                              double steplat, double minlon, double steplon) {
  return MapAxes{1, map_rows, maxindlat, maxindlon,
                 minlat, steplat, minlon, steplon};
}

// ValueError naming `what` when a map of maxindlat x maxindlon nodes does not
// fit the arrays.
void check_capacity(int maxindlat, int maxindlon, const std::string& what);

// Loads body rows 1..maxindlat, columns 1..maxindlon into `a` (map_size
// doubles); other elements are left as they were. False after the message
// line when the file cannot be opened. ValueError for a map beyond the
// arrays (before anything is written), a body shorter than maxindlat rows
// or an unreadable field.
bool load_map(std::string_view path130, int maxindlat, int maxindlon,
              double* a, MapReport& rep);

// map_value of the array `a` (map_size doubles) in the cell (ind_alat,
// ind_alon); NaN also for a map beyond the arrays.
double interpolate(double alat, double alon, int ind_alat, int ind_alon,
                   const double* a, int maxindlat, int maxindlon,
                   double minlat, double minlon, double steplat,
                   double steplon);

}  // namespace densora::assim
