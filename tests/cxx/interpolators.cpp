// The map interpolators against functions they must reproduce: the
// four-point rule of the modip grid is exact for cubics, the bilinear rule
// of the assimilated maps for bilinear functions.
#include <cmath>
#include <vector>

#include "assimilated/grid/wholemap.hpp"
#include "assimilated/point/mapfiles.hpp"
#include "check.hpp"
#include "core/mapgrid.hpp"
#include "core/modip.hpp"

using namespace densora;

namespace {

double cubic(double x) { return 0.25 * x * x * x - 1.5 * x * x + 2 * x - 7; }

// A cubic in latitude plus one in longitude, small enough that the grid
// values stay of the order of 100.
double lat_part(double lat) { return cubic(lat / 30); }
double lon_part(double lon) { return 3 * cubic(lon / 60); }

}  // namespace

TEST_CASE(finter3_is_exact_for_cubics) {
  // Nodes at -1, 0, 1, 2; the result between nodes 0 and 1.
  const double z[4] = {cubic(-1), cubic(0), cubic(1), cubic(2)};
  for (double x : {0.0, 0.1, 0.25, 0.5, 0.9, 1.0}) CHECK_NEAR(finter3(z, x), cubic(x), 1e-13);
  CHECK_EQ(finter3(z, 0.0), z[1]);
}

TEST_CASE(amodip_reproduces_a_cubic_grid) {
  // Row i at latitude -95 + 5 i, column j at longitude -180 + 10 j, guard
  // rows and columns included, filled from a function the rule is exact for.
  ModipGrid g;
  for (int i = 0; i < modip_rows; ++i)
    for (int j = -1; j <= modip_cols - 2; ++j)
      g.at(i, j) = lat_part(-95.0 + 5 * i) + lon_part(-180.0 + 10 * j);
  for (double lat : {-90.0, -87.5, -41.3, 0.0, 12.25, 66.0, 89.99, 90.0})
    for (double lon : {-179.5, -175.0, -150.0, -3.7, 0.0, 10.0, 123.4, 175.0, 179.9}) {
      const check::Scope at(check::describe(lat, lon));
      CHECK_NEAR(amodip(g.v, lat, lon), lat_part(lat) + lon_part(lon), 1e-12);
    }
  // Longitudes differing by whole turns are the same point.
  CHECK_EQ(amodip(g.v, 20.0, 30.0 + 720.0), amodip(g.v, 20.0, 30.0));
  CHECK_NEAR(amodip(g.v, 20.0, -330.0), amodip(g.v, 20.0, 30.0), 1e-12);
  // At a node the node value.
  CHECK_EQ(amodip(g.v, 10.0, 20.0), g.at(21, 20));
  CHECK(std::isnan(amodip(g.v, std::nan(""), 0.0)));
  CHECK(std::isnan(amodip(g.v, 0.0, INFINITY)));
  // Beyond the guard rows the stencil has no rows left.
  CHECK_THROWS(amodip(g.v, 96.0, 0.0), ErrorKind::value, "alat must be a latitude");
}

TEST_CASE(checked_latitude_clamps_only_rounding) {
  CHECK_EQ(checked_latitude(90.0 + 1e-10), 90.0);
  CHECK_EQ(checked_latitude(-90.0 - 1e-10), -90.0);
  CHECK_EQ(checked_latitude(45.0), 45.0);
  CHECK(std::isnan(checked_latitude(std::nan(""))));
  CHECK_THROWS(checked_latitude(90.0 + 1e-8, "alat"), ErrorKind::value, "alat");
  CHECK_THROWS(checked_latitude(-INFINITY, "lat1"), ErrorKind::value, "lat1");
}

namespace {

// A bilinear function of latitude and longitude.
double plane(double lat, double lon) { return 5 + 0.5 * lat - 0.25 * lon + 0.01 * lat * lon; }

struct Map {
  double minlat = -20, steplat = 2.5, minlon = 100, steplon = 5;
  int rows = 9, cols = 7;
  std::vector<double> a = std::vector<double>(assim::map_size, -1e300);
  Map() {
    for (int i = 1; i <= rows; ++i)
      for (int j = 1; j <= cols; ++j) a[assim::map_at(i, j)] = plane(lat(i), lon(j));
  }
  double lat(int i) const { return minlat + (i - 1) * steplat; }
  double lon(int j) const { return minlon + (j - 1) * steplon; }
  // The interpolation at a position, its cell found as the lookups do.
  double at(double alat, double alon) const {
    const int i = cell_number((alat - minlat) / steplat, rows);
    const int j = cell_number((alon - minlon) / steplon, cols);
    return assim::interpolate(alat, alon, i, j, a.data(), rows, cols, minlat, minlon,
                              steplat, steplon);
  }
};

}  // namespace

TEST_CASE(bilinear_reproduces_a_bilinear_map) {
  const Map m;
  // Nodes exactly.
  for (int i = 1; i <= m.rows; ++i)
    for (int j = 1; j <= m.cols; ++j) CHECK_EQ(m.at(m.lat(i), m.lon(j)), m.a[assim::map_at(i, j)]);
  // Inside the cells the function itself.
  for (double lat : {-20.0, -19.1, -7.5, -0.01})
    for (double lon : {100.0, 101.2, 117.5, 129.99})
      CHECK_NEAR(m.at(lat, lon), plane(lat, lon), 1e-12);
}

TEST_CASE(map_value_is_the_same_in_any_layout) {
  // The same map stored row by row (longitude fastest) gives the same bits
  // as the column-major arrays, cell found or given.
  const Map m;
  std::vector<double> rows(static_cast<std::size_t>(m.rows * m.cols));
  for (int i = 1; i <= m.rows; ++i)
    for (int j = 1; j <= m.cols; ++j)
      rows[static_cast<std::size_t>((i - 1) * m.cols + (j - 1))] = m.a[assim::map_at(i, j)];
  const MapAxes ax{m.cols, 1, m.rows, m.cols, m.minlat, m.steplat, m.minlon, m.steplon};
  for (double lat : {-20.0, -19.1, -7.5, -0.01, 0.0, 2.4, -21.0, -23.0})
    for (double lon : {100.0, 101.2, 117.5, 129.99, 130.0, 134.0, 95.5, 140.0}) {
      const check::Scope at(check::describe(lat, lon));
      CHECK_EQ(map_value(rows.data(), ax, lat, lon), m.at(lat, lon));
      const int i = cell_number((lat - m.minlat) / m.steplat, m.rows);
      const int j = cell_number((lon - m.minlon) / m.steplon, m.cols);
      CHECK_EQ(map_value(rows.data(), ax, lat, lon, i, j), m.at(lat, lon));
    }
}

TEST_CASE(bilinear_last_row_and_column_use_one_axis) {
  const Map m;
  const double top = m.lat(m.rows), right = m.lon(m.cols);
  // Beyond the last row (within one step): the last row's values along
  // longitude only, whatever the latitude offset.
  for (double dlat : {0.0, 1.0, 2.4}) {
    const double lon = 112.0, p = (lon - m.lon(3)) / m.steplon;
    CHECK_NEAR(m.at(top + dlat, lon), (1 - p) * plane(top, m.lon(3)) + p * plane(top, m.lon(4)), 1e-12);
  }
  for (double dlon : {0.0, 4.9}) {
    const double lat = -11.0, q = (lat - m.lat(4)) / m.steplat;
    CHECK_NEAR(m.at(lat, right + dlon),
               (1 - q) * plane(m.lat(4), right) + q * plane(m.lat(5), right), 1e-12);
  }
  CHECK_EQ(m.at(top + 2.0, right + 3.0), plane(top, right));
}

TEST_CASE(bilinear_outside_is_nan) {
  const Map m;
  // The band before the first node is cell 1, extrapolated.
  CHECK_NEAR(m.at(-21.0, 100.0), plane(-21.0, 100.0), 1e-12);
  for (double lat : {-22.6, m.lat(m.rows) + 2.5, std::nan("")}) CHECK(std::isnan(m.at(lat, 110.0)));
  for (double lon : {94.9, m.lon(m.cols) + 5.0, double(INFINITY)}) CHECK(std::isnan(m.at(0.0, lon)));
  // Cells beyond the map or the arrays.
  CHECK(std::isnan(assim::interpolate(0, 0, 0, 1, m.a.data(), 9, 7, 0, 0, 1, 1)));
  CHECK(std::isnan(assim::interpolate(0, 0, 10, 1, m.a.data(), 9, 7, 0, 0, 1, 1)));
  CHECK(std::isnan(assim::interpolate(0, 0, 1, 1, m.a.data(), assim::map_rows + 1, 7, 0, 0, 1, 1)));
  CHECK(std::isnan(assim::interpolate(0, 0, 1, 1, m.a.data(), 9, assim::map_cols + 1, 0, 0, 1, 1)));
}

TEST_CASE(cell_index_truncates_within_the_bands) {
  CHECK_EQ(cell_index(0.0, 5), 0);
  CHECK_EQ(cell_index(-0.999, 5), 0);
  CHECK_EQ(cell_index(-1.0, 5), -1);
  CHECK_EQ(cell_index(4.999, 5), 4);
  CHECK_EQ(cell_index(5.0, 5), -1);
  CHECK_EQ(cell_index(std::nan(""), 5), -1);
  CHECK_EQ(cell_index(1e300, 5), -1);
  CHECK_EQ(cell_number(2.7, 5), 3);
}
