#include "assimilated/grid/wholemap.hpp"

#include <string>

#include "core/errors.hpp"

namespace densora::assim {

void check_capacity(int maxindlat, int maxindlon, const std::string& what) {
  if (maxindlat > map_rows || maxindlon > map_cols)
    throw_value(what + ": a map of " + std::to_string(maxindlat) + " x " +
                std::to_string(maxindlon) + " nodes exceeds the " +
                std::to_string(map_rows) + " x " + std::to_string(map_cols) +
                " of the map arrays");
}

bool load_map(std::string_view path130, int maxindlat, int maxindlon,
              double* a, MapReport& rep) {
  check_capacity(maxindlat, maxindlon, "map \"" + text::trim_right(path130) + "\"");
  std::optional<text::LineReader> r;
  if (!open_map(r, path130, rep)) return false;
  const std::string& path = r->path();
  std::string line;
  if (!r->next(line)) throw_malformed(path, 1, "", "no header line");
  for (int n = 1; n <= maxindlat; ++n) {
    if (!r->next(line))
      throw_malformed(path, r->line_number() + 1, "",
                      "the body ends before row " + std::to_string(n) +
                          " of " + std::to_string(maxindlat));
    for (int m = 1; m <= maxindlon; ++m)
      a[map_at(n, m)] =
          body_value(line, static_cast<std::size_t>(m - 1), path,
                     r->line_number());
  }
  return true;
}

double interpolate(double alat, double alon, int i, int j, const double* a,
                   int maxindlat, int maxindlon, double minlat, double minlon,
                   double steplat, double steplon) {
  if (maxindlat > map_rows || maxindlon > map_cols || i < 1 || j < 1 ||
      i > maxindlat || j > maxindlon)
    return no_value;
  double v00, v01, v10, v11;
  v00 = a[map_at(i, j)];
  if (i < maxindlat && j < maxindlon) {
    v01 = a[map_at(i, j + 1)];
    v10 = a[map_at(i + 1, j)];
    v11 = a[map_at(i + 1, j + 1)];
  } else if (i < maxindlat) {
    v10 = a[map_at(i + 1, j)];
    v01 = v00;
    v11 = v10;
  } else if (j < maxindlon) {
    v01 = a[map_at(i, j + 1)];
    v10 = v00;
    v11 = v01;
  } else {
    v01 = v10 = v11 = v00;
  }
  const double p = (alon - ((j - 1) * steplon + minlon)) / steplon;
  const double q = (alat - ((i - 1) * steplat + minlat)) / steplat;
  return (1 - p) * (1 - q) * v00 + (1 - p) * q * v10 + p * (1 - q) * v01 +
         p * q * v11;
}

}  // namespace densora::assim
