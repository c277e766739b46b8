// The modified dip latitude grid: 40 x 39 doubles, latitude index i = 0..39
// (-95 + 5 i degrees) varying fastest, longitude index j = -1..37
// (-180 + 10 j degrees), with guard rows and columns filled by modin.
#pragma once
#include <string>

namespace densora {

constexpr int modip_rows = 40;
constexpr int modip_cols = 39;
constexpr int modip_size = modip_rows * modip_cols;
// The grid's cells: 36 of 5 degrees in latitude, 36 of 10 in longitude.
constexpr int modip_lat_cells = 36, modip_lon_cells = 36;
constexpr double modip_dlat = 5, modip_dlon = 10;

struct ModipGrid {
  double v[modip_size] = {};
  double& at(int i, int j) { return v[i + modip_rows * (j + 1)]; }
  double at(int i, int j) const { return v[i + modip_rows * (j + 1)]; }
};

// Reads the grid file (header line, 37 free-format rows of 37 values) into
// pmodip (modip_size doubles) and fills the guard cells. The whole grid is
// read into a temporary first: on any failure pmodip is left untouched and a
// typed error names the file, line and item.
void modin(const std::string& filename, double* pmodip);

// Latitude check for the grid stencil: NaN passes through, values within
// 1e-9 of the poles are clamped to +-90, anything else outside -90..90
// (infinities included) throws ValueError naming `what`.
double checked_latitude_outside(double alat, const char* what);
inline double checked_latitude(double alat, const char* what = "alat") {
  // The common case inline: every point of a call passes here.
  if (alat >= -90 && alat <= 90) return alat;
  return checked_latitude_outside(alat, what);
}

// Modip (degrees) at latitude alat and longitude along (degrees, any
// longitude) from the grid pmodip (modip_size values) by third-order
// interpolation. NaN or infinite positions give NaN; the latitude must have
// passed checked_latitude.
double amodip(const double* pmodip, double alat, double along);

// Where a position falls in the grid for amodip: the 4 x 4 nodes around
// it, node (r, k) (latitude r, longitude k, each 0..3) at
// first + r + modip_rows * k, and the fractions fx (latitude) and fy
// (longitude) within the middle cell.
struct ModipStencil {
  int first;
  double fx, fy;
};
// false (no stencil) for a NaN or infinite position; the latitude must have
// passed checked_latitude.
bool modip_stencil(double alat, double along, ModipStencil& st);

// Third-order (four-point) interpolation in z (4 values at x = -1, 0, 1, 2)
// at x (normally 0..1).
double finter3(const double* z, double x);

}  // namespace densora
