// Cartesian to geodetic conversion against the closed-form inverse on the
// same ellipsoid (round trips), exact points and the polar axis.
#include <cmath>

#include "check.hpp"
#include "ecef/ecef.hpp"

using densora::eceftolaloh;

namespace {

// WGS 84 semi-major axis and the semi-minor axis of the model's flattening.
constexpr double A = 6378137.0;
constexpr double B = 6356752.314475018;
const double E2 = (A * A - B * B) / (A * A);
constexpr double deg = 3.14159265358979323846 / 180;

struct Xyz {
  double x, y, z;
};

// Geodetic (degrees, km) to Cartesian (m), closed form.
Xyz to_ecef(double lat, double lon, double h_km) {
  const double f = lat * deg, l = lon * deg, h = h_km * 1000;
  const double n = A / std::sqrt(1 - E2 * std::sin(f) * std::sin(f));
  return {(n + h) * std::cos(f) * std::cos(l), (n + h) * std::cos(f) * std::sin(l),
          (n * (1 - E2) + h) * std::sin(f)};
}

}  // namespace

TEST_CASE(round_trip_within_the_single_step_error) {
  // One step of the iteration: about a millimetre near the surface, growing
  // with the height (a few tenths of a metre at 20,000 km). Both the height
  // and the latitude (as an arc at the point's distance) within 2 mm plus
  // 2e-8 of the height.
  const double points[][3] = {{45.0, 90.0, 350.0}, {-33.0, -70.5, 120.0}, {80.0, -160.0, 1500.0},
                              {0.3, -1.0, 90.0},    {-89.9, 10.0, 450.0},  {60.0, 179.0, 20000.0},
                              {-10.0, 45.0, 0.0},   {89.0, -45.0, 80.0}};
  for (const auto& p : points) {
    const check::Scope row(check::describe(p[0], p[1], p[2]));
    const Xyz c = to_ecef(p[0], p[1], p[2]);
    double lat, lon, h;
    eceftolaloh(lat, lon, h, c.x, c.y, c.z);
    const double tol_km = 2e-6 + 2e-8 * p[2];
    CHECK_NEAR((lat - p[0]) * deg * (A / 1000 + p[2]), 0.0, tol_km);
    CHECK_NEAR(lon, p[1], 1e-12);
    CHECK_NEAR(h, p[2], tol_km);
  }
}

TEST_CASE(equator_points_exact) {
  struct Case {
    Xyz c;
    double lat, lon, h;
  };
  const Case cases[] = {{{A + 300000.0, 0, 0}, 0, 0, 300},
                        {{-(A + 300000.0), 0, 0}, 0, 180, 300},
                        {{0, A + 250000.0, 0}, 0, 90, 250},
                        {{0, -(A + 250000.0), 0}, 0, -90, 250}};
  for (const Case& k : cases) {
    double lat, lon, h;
    eceftolaloh(lat, lon, h, k.c.x, k.c.y, k.c.z);
    CHECK_EQ(lat, k.lat);
    CHECK_EQ(lon, k.lon);
    CHECK_EQ(h, k.h);
  }
}

TEST_CASE(on_and_near_the_polar_axis) {
  // The step degenerates there; the point is taken on the axis: latitude
  // +-90, height |z| - b, longitude atan2(y, x).
  for (double sign : {1.0, -1.0})
    for (double p : {0.0, 1e-12, 1e-3, 0.05}) {
      const double z = sign * (B + 300000.0);
      double lat, lon, h;
      eceftolaloh(lat, lon, h, p, 0.0, z);
      CHECK_EQ(lat, sign * 90.0);
      CHECK_EQ(h, 300.0);
      CHECK_EQ(lon, 0.0);
      eceftolaloh(lat, lon, h, 0.0, p, z);
      CHECK_EQ(lon, p ? 90.0 : 0.0);
    }
  // Just off the axis the formula: below 90 degrees by p over the polar
  // radius of curvature a^2/b plus the height, the height within p^2 / 2R.
  for (double p : {0.5, 10.0, 1000.0}) {
    double lat, lon, h;
    eceftolaloh(lat, lon, h, p, 0.0, B + 300000.0);
    CHECK(lat < 90.0);
    CHECK_NEAR(lat, 90.0 - p / (A * A / B + 300000.0) / deg, 1e-9);
    CHECK_NEAR(h, 300.0, 1e-4);
  }
}

TEST_CASE(nan_in_nan_out) {
  double lat, lon, h;
  eceftolaloh(lat, lon, h, std::nan(""), 0.0, 7e6);
  CHECK(std::isnan(lat) && std::isnan(lon) && std::isnan(h));
  eceftolaloh(lat, lon, h, 7e6, 0.0, std::nan(""));
  CHECK(std::isnan(lat) && std::isnan(h));
}
