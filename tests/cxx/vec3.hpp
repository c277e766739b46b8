// Plain 3-vectors for geometry written independently of the model's own
// spherical trigonometry.
#pragma once
#include <cmath>

namespace check {

struct Vec3 {
  double x, y, z;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double norm(Vec3 a) { return std::sqrt(dot(a, a)); }

constexpr double deg = 3.14159265358979323846 / 180;

// Unit vector towards a latitude and longitude (degrees).
inline Vec3 unit(double lat, double lon) {
  const double la = lat * deg, lo = lon * deg;
  return {std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la)};
}
// Local north and east at a latitude and longitude.
inline Vec3 north(double lat, double lon) {
  const double la = lat * deg, lo = lon * deg;
  return {-std::sin(la) * std::cos(lo), -std::sin(la) * std::sin(lo), std::cos(la)};
}
inline Vec3 east(double, double lon) {
  const double lo = lon * deg;
  return {-std::sin(lo), std::cos(lo), 0.0};
}
inline double latitude_of(Vec3 v) {
  return std::atan2(v.z, std::hypot(v.x, v.y)) / deg;
}
inline double longitude_of(Vec3 v) { return std::atan2(v.y, v.x) / deg; }

// Longitudes equal modulo 360 degrees within tol.
inline bool same_longitude(double a, double b, double tol) {
  double d = std::fmod(a - b + 180.0, 360.0);
  if (d < 0) d += 360.0;
  return std::fabs(d - 180.0) < tol;
}

}  // namespace check
