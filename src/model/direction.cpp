#include "model/direction.hpp"

#include <cmath>
#include <limits>

#include "core/constants.hpp"

namespace densora::model {

void point_towards(double lat, double lon, double h, double azimuth,
                   double elevation, double top, double& lat2, double& lon2) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const double r1 = re + h, r2 = re + top;
  const double se = std::sin(elevation * dr), ce = std::cos(elevation * dr);
  // Distance d along the line to radius r2: d^2 + 2 r1 se d + r1^2 - r2^2 = 0,
  // its smallest positive root.
  const double disc = r2 * r2 - (r1 * ce) * (r1 * ce);
  double d = nan;
  if (disc >= 0) {
    const double root = std::sqrt(disc);
    const double near = -r1 * se - root, far = -r1 * se + root;
    d = near > 0 ? near : (far >= 0 ? far : nan);
  }
  if (std::isnan(d)) {
    lat2 = lon2 = nan;
    return;
  }
  // Central angle between the two ends, then the great circle along the
  // azimuth.
  const double psi = std::atan2(d * ce, r1 + d * se);
  const double sl = std::sin(lat * dr), cl = std::cos(lat * dr);
  double s2 = sl * std::cos(psi) + cl * std::sin(psi) * std::cos(azimuth * dr);
  if (s2 > 1) s2 = 1;
  if (s2 < -1) s2 = -1;
  lat2 = std::asin(s2) * rd;
  lon2 = lon + std::atan2(std::sin(azimuth * dr) * std::sin(psi) * cl,
                          std::cos(psi) - sl * s2) *
                   rd;
}

}  // namespace densora::model
