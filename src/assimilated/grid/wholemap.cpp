/*
 * Moves map bodies from text files into the column-major arrays and interpolates values back out
 * of them. Both directions test the size first, but for a map beyond the arrays load_map throws
 * while interpolate returns no_value. The node counts come from the caller and are not compared
 * with the header line.
 */
#include "assimilated/grid/wholemap.hpp"

#include <string>

#include "core/errors.hpp"

namespace densora::assim {

void check_capacity(int maxindlat, int maxindlon, const std::string& what) {
  if (!fits_arrays(maxindlat, maxindlon))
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
    // One file row is spread across the array: row 2, column 3 lands at 1 + 73 * 2 = 147. A throw
    // in a later row leaves the earlier rows written, so load_maps passes copies.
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
  if (!fits_arrays(maxindlat, maxindlon)) return no_value;
  return map_value(a,
                   whole_map_axes(maxindlat, maxindlon, minlat, steplat, minlon,
                                  steplon),
                   alat, alon, i, j);
}

}  // namespace densora::assim
