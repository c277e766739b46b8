#include "core/modip.hpp"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "core/errors.hpp"
#include "core/formulas.hpp"
#include "core/textfields.hpp"

namespace densora {

namespace {

constexpr int lngp = modip_lon_cells, lnghp = lngp / 2, latp = modip_lat_cells;

// The grid is 37 rows of 37 free-format numbers after a header line; a
// number needs at most about 25 characters. Lines beyond 4096 characters or
// a file beyond 1 MiB hold no such grid.
constexpr std::size_t max_line = 4096;
constexpr std::uint64_t max_bytes = 1 << 20;

std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

double finter3(const double* z, double x) { return formula::finter3(z, x); }

double checked_latitude_outside(double alat, const char* what) {
  if (std::isnan(alat)) return alat;
  if (alat > 90) {
    if (alat - 90 <= 1e-9) return 90;
  } else if (alat < -90) {
    if (-90 - alat <= 1e-9) return -90;
  } else {
    return alat;
  }
  throw_value(std::string(what) + " must be a latitude within -90..90 degrees, got " +
              num(alat));
}

bool modip_stencil(double alat, double along, ModipStencil& st) {
  if (!std::isfinite(alat) || !std::isfinite(along)) return false;
  // Rows i - 1 .. i + 2 must exist: latitudes beyond the poles have none.
  const double x = (alat + 90) / modip_dlat + 1;
  if (!(x >= 1 && x < latp + 2))
    throw_value("alat must be a latitude within -90..90 degrees, got " +
                num(alat));
  double first;
  formula::modip_cell(alat, along, first, st.fx, st.fy);
  st.first = static_cast<int>(first);  // a whole number within the grid
  return true;
}

double amodip(const double* pmodip, double alat, double along) {
  ModipStencil st;
  if (!modip_stencil(alat, along, st))
    return std::numeric_limits<double>::quiet_NaN();
  return formula::modip_at(pmodip, st.first, st.fx, st.fy);
}

void modin(const std::string& filename, double* pmodip) {
  ModipGrid g;
  text::LineReader in(filename, max_line, max_bytes);
  std::string line;
  if (!in.next(line))
    throw_malformed(filename, 1, "header", "file is empty");
  for (int k = 1; k <= latp + 1; ++k) {
    int got = 0;
    // Each row starts on a new line and may continue over several.
    while (got < lngp + 1) {
      if (!in.next(line))
        throw_malformed(filename, in.line_number() + 1,
                        "row " + std::to_string(k) + " value " +
                            std::to_string(got + 1),
                        "file ends after " + std::to_string(got) +
                            " of 37 values of the row");
      for (std::string_view item : text::free_items(line)) {
        if (got == lngp + 1) break;  // the rest of the row's last line
        double v;
        if (!text::read_free_real(item, v))
          throw_malformed(filename, in.line_number(),
                          "row " + std::to_string(k) + " value " +
                              std::to_string(got + 1),
                          "not a number: " + text::quoted(item));
        g.at(k, got) = v;
        ++got;
      }
    }
  }
  // Guard rows: across each pole at the opposite longitude.
  for (int j = 0; j <= lngp; ++j) {
    int jo = (j + lnghp) % lngp;
    g.at(0, j) = g.at(2, jo);
    g.at(latp + 2, j) = g.at(latp, jo);
    g.at(latp + 3, j) = g.at(latp - 1, jo);
  }
  // Guard columns: the longitude wraps around (after the rows, so the
  // corners take the wrapped guard-row values).
  for (int i = 0; i < modip_rows; ++i) {
    g.at(i, -1) = g.at(i, lngp - 1);
    g.at(i, lngp + 1) = g.at(i, 1);
  }
  std::memcpy(pmodip, g.v, sizeof g.v);
}

}  // namespace densora
