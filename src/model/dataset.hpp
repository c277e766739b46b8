// The data of one model object: the modip grid and the twelve months of CCIR
// coefficients, loaded from an explicit directory or rebuilt from bytes, and
// optionally foF2/hmF2 maps held in memory. Immutable once made, so one data
// set may serve any number of threads.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ccir.hpp"
#include "core/modip.hpp"

namespace densora::model {

// foF2 (MHz) and hmF2 (km) on a regular latitude/longitude grid, row-major
// (latitude rows, longitude fastest). Node (i, j) lies at
// (i * steplat + minlat, j * steplon + minlon), as the map files' nodes do.
struct PeakMaps {
  std::size_t nlat = 0, nlon = 0;
  double minlat = 0, steplat = 0, minlon = 0, steplon = 0;
  std::vector<double> fof2, hmf2;
  // Outside the maps' area: the model's own F2 peak (true) or NaN.
  bool climatology_outside = false;

  // The longitude as the maps are looked up: `lon` itself where the maps'
  // cells reach it, else shifted by whole turns into the maps' 360 degrees.
  double map_longitude(double lon) const;
  // Whether the maps' cells reach the position (latitude, map_longitude);
  // false for NaN.
  bool covers(double lat, double lon) const;
};

class DataSet {
 public:
  // Reads modip.asc and ccir11.asc .. ccir22.asc from `directory` (never
  // writes there, never changes the working directory). FileNotFoundError
  // naming the directory or every missing file; the readers' ValueError
  // (file, line, field) for a malformed one.
  static std::shared_ptr<const DataSet> load(const std::string& directory);

  // The whole data set as bytes, and back (ValueError for bytes that are
  // not such a state).
  std::string to_bytes() const;
  static std::shared_ptr<const DataSet> from_bytes(std::string_view bytes);

  // A copy whose F2 peak comes from the maps. `fof2` and `hmf2` hold
  // nlat x nlon values (element (i, j) at i * row_stride + j * col_stride,
  // strides in elements); the axes must be ascending and evenly spaced.
  // ValueError naming the argument otherwise. climatology_outside: see
  // PeakMaps.
  std::shared_ptr<const DataSet> with_maps(
      const double* fof2, const double* hmf2, std::ptrdiff_t row_stride,
      std::ptrdiff_t col_stride, const double* lat, std::size_t nlat,
      std::ptrdiff_t lat_stride, const double* lon, std::size_t nlon,
      std::ptrdiff_t lon_stride, bool climatology_outside = false) const;

  const double* modip() const { return modip_.v; }
  // Coefficients of month 1..12 (checked by the caller).
  const double* f2(int month) const { return months_[month - 1].f2; }
  const double* fm3(int month) const { return months_[month - 1].fm3; }
  const PeakMaps* maps() const { return maps_ ? maps_.get() : nullptr; }
  const std::string& directory() const { return directory_; }

 private:
  struct Month {
    double f2[ccir_f2_size];
    double fm3[ccir_fm3_size];
  };
  ModipGrid modip_;
  std::vector<Month> months_ = std::vector<Month>(12);
  std::shared_ptr<const PeakMaps> maps_;
  std::string directory_;  // where it was loaded from (informative only)
};

// One map file read with the map modules' header and body readers:
// nlat x nlon values row-major and the node axes i * step + first. A body
// that ends early or a row cut short is a ValueError naming the file and
// line (where the modules read the missing values as 0).
struct MapFile {
  std::size_t nlat = 0, nlon = 0;
  std::vector<double> values, lat, lon;
};
MapFile read_map(const std::string& path);

// The step s of an ascending axis whose nodes are x[i] = i * s + x[0] when
// such a double exists (the nodes of a map file), else the mean spacing;
// ValueError naming `what` for fewer than two nodes, non-finite, unordered or
// unevenly spaced values.
double axis_step(const double* x, std::size_t n, std::ptrdiff_t stride,
                 const char* what);

}  // namespace densora::model
