#include "ecef/ecef.hpp"

#include <cmath>
#include <sstream>

#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/modip.hpp"

namespace densora {

namespace {

// The ellipsoid (constants.hpp).
constexpr double a = ellipsoid_a;
constexpr double b = ellipsoid_b;
constexpr double ea = ellipsoid_ea;
constexpr double eb = ellipsoid_eb;

// Distance from the axis, relative to |z|, below which the point is taken on
// the axis. There cos(phi) ~ p/|z| and its absolute rounding error is about
// 1e-16, so p / cos(phi) carries a height error of about |z| * 1e-16 * |z|/p:
// a few centimetres at p = |z| * 2^-26 (about 10 cm at the surface), 5 m at
// 1 mm, thousands of km at 1e-9 m. Taking the point on the axis is wrong by
// at most its distance p from it (height error ~p^2 / (2 R), latitude error
// p / R), so below this ratio the axis value is the better one of the two,
// and both stay within about 10 cm.
constexpr double axis_ratio = 1.4901161193847656e-08;  // 2^-26

}  // namespace

void eceftolaloh(double& alat, double& along, double& h, double x_ecef,
                 double y_ecef, double z_ecef) {
  double lambda = std::atan2(y_ecef, x_ecef);
  double p = std::sqrt(x_ecef * x_ecef + y_ecef * y_ecef);
  along = lambda * 180 / pi;
  if (p <= std::fabs(z_ecef) * axis_ratio) {
    alat = std::copysign(90.0, z_ecef);
    h = (std::fabs(z_ecef) - b) / 1000;
    return;
  }
  double theta = std::atan2(z_ecef * a, p * b);
  double st = std::sin(theta);
  double ct = std::cos(theta);
  double phi = std::atan2(z_ecef + eb * b * (st * st * st),
                          p - ea * a * (ct * ct * ct));
  double sp = std::sin(phi);
  double n = a / std::sqrt(1 - ea * (sp * sp));
  h = (p / std::cos(phi) - n) / 1000;
  alat = phi * 180 / pi;
}

double densora_ecef(PointModel& point_model, double x_ecef, double y_ecef,
                    double z_ecef, int mth, double flx, double ut) {
  double alat, along, h;
  eceftolaloh(alat, along, h, x_ecef, y_ecef, z_ecef);
  // Within about 43 km of the Earth's centre the step's denominator
  // p - ea*a*cos^3(theta) turns negative and the latitude leaves -90..90;
  // say so in terms of the caller's arguments.
  try {
    checked_latitude(alat, "alat");
  } catch (const Error&) {
    std::ostringstream msg;
    msg.precision(17);
    msg << "x_ecef, y_ecef, z_ecef = (" << x_ecef << ", " << y_ecef << ", "
        << z_ecef << ") m gives latitude " << alat
        << ", outside -90..90: the point is too close to the Earth's centre";
    throw_value(msg.str());
  }
  return point_model.densora(h, alat, along, mth, flx, ut);
}

}  // namespace densora
