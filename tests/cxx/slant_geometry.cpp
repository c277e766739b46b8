// Ray geometry of the slant module against independent vector algebra.
#include <cmath>
#include <cstdint>

#include "check.hpp"
#include "slant/geometry.hpp"
#include "vec3.hpp"

using namespace densora::slant;
using check::Vec3;

namespace {

constexpr double RE = 6371.2;

struct Line {
  double zeta, pp, php, alamp, ssig, csig, s2;
  Vec3 u, pvec;
};

// Zenith angle, perigee and azimuth of the line from point 1 to point 2.
Line line_geometry(double h1, double ph1, double l1, double h2, double ph2, double l2) {
  const Vec3 p1 = (RE + h1) * check::unit(ph1, l1), p2 = (RE + h2) * check::unit(ph2, l2);
  const Vec3 u = (1 / check::norm(p2 - p1)) * (p2 - p1);
  Line g;
  g.u = u;
  g.zeta = std::acos(check::dot(u, p1) / check::norm(p1)) / check::deg;
  g.pvec = p1 - check::dot(p1, u) * u;
  g.pp = check::norm(g.pvec);
  g.php = check::latitude_of(g.pvec);
  g.alamp = check::longitude_of(g.pvec);
  g.ssig = check::dot(u, check::east(g.php, g.alamp));
  g.csig = check::dot(u, check::north(g.php, g.alamp));
  g.s2 = check::dot(p2 - g.pvec, u);
  return g;
}

struct RayOut {
  double r1 = -999, r2 = -999, zeta = -999, pp = -999, sp = -999, cp = -999,
         s2 = -999, c2 = -999, ssig = -999, csig = -999, along1 = -999, alng2;
};

// `rays` with every output preset to the marker -999.
RayOut run_rays(check::Lines& out, double h1, double ph1, double l1, double h2,
                double ph2, double l2) {
  RayOut o;
  o.alng2 = l2;
  rays(out, o.r1, h1, ph1, l1, o.r2, h2, ph2, o.alng2, o.zeta, o.pp, RE, o.sp, o.cp,
       o.s2, o.c2, o.ssig, o.csig, o.along1);
  return o;
}

}  // namespace

TEST_CASE(rays_and_geogra_agree_with_vector_algebra) {
  const double cases[][6] = {
      {0.0, 45.0, 15.0, 20200.0, 10.0, 40.0},
      {350.0, -30.0, -60.0, 1200.0, -28.0, -55.0},
      {0.0, 80.0, 170.0, 20000.0, 60.0, -150.0},
      {100.0, 0.0, 0.0, 36000.0, 0.0, 5.0},
      {20000.0, 10.0, 20.0, 20000.0, -20.0, 80.0},  // descending, perigee above ground
  };
  for (const auto& c : cases) {
    const check::Scope row(check::describe(c[0], c[1], c[2], c[3], c[4], c[5]));
    const Line ref = line_geometry(c[0], c[1], c[2], c[3], c[4], c[5]);
    check::Lines out;
    const RayOut o = run_rays(out, c[0], c[1], c[2], c[3], c[4], c[5]);
    CHECK_EQ(o.r1, RE + c[0]);
    CHECK_EQ(o.r2, RE + c[3]);
    CHECK_NEAR(o.zeta, ref.zeta, 1e-8);
    CHECK_REL(o.pp, ref.pp, 1e-11);
    CHECK_NEAR(std::atan2(o.sp, o.cp) / check::deg, ref.php, 1e-8);
    CHECK(check::same_longitude(o.along1, ref.alamp, 1e-8));
    CHECK_NEAR(o.ssig, ref.ssig, 1e-9);
    CHECK_NEAR(o.csig, ref.csig, 1e-9);
    CHECK_NEAR(o.s2, std::sin(c[4] * check::deg), 1e-15);
    CHECK_NEAR(o.c2, std::cos(c[4] * check::deg), 1e-15);
    CHECK(out.lines.empty());
    // Points along the line, from the perigee towards point 2 and behind it.
    for (double s : {0.0, 0.25 * ref.s2, ref.s2, -3000.0}) {
      double h, alat, along;
      geogra(s, o.pp, RE, o.sp, o.cp, o.ssig, o.csig, o.along1, h, alat, along);
      const Vec3 v = ref.pvec + s * ref.u;
      CHECK_NEAR(h, check::norm(v) - RE, 1e-7);
      CHECK_NEAR(alat, check::latitude_of(v), 1e-8);
      CHECK(check::same_longitude(along, check::longitude_of(v), 1e-8));
    }
    // The value form derives the same.
    const Ray ray = trace_ray(out, c[0], c[1], c[2], c[3], c[4], c[5], RE);
    CHECK(ray.slant);
    CHECK_EQ(ray.zeta, o.zeta);
    CHECK_EQ(ray.pp, o.pp);
    CHECK_EQ(ray.along1, o.along1);
  }
}

// The larger of two errors; NaN once either is.
double worse(double a, double b) { return std::isnan(a) || std::isnan(b) ? NAN : std::fmax(a, b); }

// Distance (km) between where geogra puts the points of a ray from trace_ray
// and the points of the straight line, at 16 points inside the segment (an
// end on the pole itself has its latitude's sine rounded beyond 1).
double worst_point(double h1, double ph1, double l1, double h2, double ph2,
                   double l2) {
  const Vec3 p1 = (RE + h1) * check::unit(ph1, l1), p2 = (RE + h2) * check::unit(ph2, l2);
  const Vec3 u = (1 / check::norm(p2 - p1)) * (p2 - p1);
  const Vec3 perigee = p1 - check::dot(p1, u) * u;
  check::Lines out;
  const Ray ray = trace_ray(out, h1, ph1, l1, h2, ph2, l2, RE);
  double worst = 0;
  for (int k = 0; k < 16; ++k) {
    const Vec3 v = p1 + ((k + 0.5) / 16) * (p2 - p1);
    double h, alat, along;
    geogra(check::dot(v - perigee, u), ray.pp, RE, ray.sp, ray.cp, ray.ssig,
           ray.csig, ray.along1, h, alat, along);
    worst = worse(worst, check::norm((RE + h) * check::unit(alat, along) - v));
  }
  return worst;
}

TEST_CASE(rays_at_a_pole_follow_the_line) {
  // Perigees on a pole (limb rays over it, a line of sight south from 45 N
  // traced back) and rays from a pole: the spherical formulas divide by the
  // cosine of the perigee's or point 1's latitude there.
  const double cases[][6] = {
      {300.0, 89.0, 0.0, 300.0, 89.0, 180.0},
      {400.0, -85.0, 30.0, 400.0, -85.0, -150.0},
      {0.0, 45.0, 15.0, 20200.0, 9.761594365363926, 15.0},
      {100.0, 90.0, 0.0, 800.0, 70.0, -120.0},
      {100.0, -90.0, 0.0, 800.0, -70.0, 40.0},
      {0.0, 90.0 - 1e-12, 0.0, 400.0, 80.0, 30.0},
  };
  std::uint64_t state = 12345;
  auto jitter = [&] {  // uniform in [-3e-7, 3e-7)
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (static_cast<double>(state >> 11) * 0x1p-53 - 0.5) * 6e-7;
  };
  for (const auto& c : cases) {
    const check::Scope row(check::describe(c[0], c[1], c[2], c[3], c[4], c[5]));
    CHECK(worst_point(c[0], c[1], c[2], c[3], c[4], c[5]) < 1e-3);
    // Rays within 3e-7 degrees and km of it.
    double worst = 0;
    for (int k = 0; k < 300; ++k) {
      const double ph1 = std::fmax(-90.0, std::fmin(90.0, c[1] + jitter()));
      worst = worse(worst, worst_point(c[0] + jitter(), ph1, c[2] + jitter(),
                                       c[3] + jitter(), c[4] + jitter(), c[5] + jitter()));
    }
    CHECK(worst < 1e-3);
  }
}

TEST_CASE(perigee_on_a_pole_is_put_beside_it_on_the_ray_plane) {
  // Over the north pole from longitude 0 to 180: the perigee 2^-26 radians
  // from the pole on the side the ray comes from, in the ray's own plane.
  double pp, php, alamp, zeta, cchi;
  naut(RE + 300, RE + 300, 89, 89, 0, 180, 0.9, pp, php, alamp, zeta, cchi);
  CHECK_EQ(php, 90 - 0x1p-26 / 0.0174532925199433);
  CHECK(check::same_longitude(alamp, 0.0, 1e-9));
  CHECK_NEAR(zeta, 91.0, 1e-9);
  // A NaN position stays NaN.
  naut(RE, RE + 300, NAN, 89, 0, 180, 0.9, pp, php, alamp, zeta, cchi);
  CHECK(std::isnan(php) && std::isnan(alamp));
}

TEST_CASE(geogra_at_the_perigee) {
  const double sp = std::sin(33.0 * check::deg), cp = std::cos(33.0 * check::deg);
  double h, alat, along;
  geogra(0, 6500.5, 6371.2, sp, cp, 0.6, -0.8, -123.25, h, alat, along);
  CHECK_EQ(h, 6500.5 - RE);
  CHECK_EQ(along, -123.25);
  CHECK_NEAR(alat, 33.0, 1e-12);
}

TEST_CASE(vertical_ray) {
  // Latitudes and longitudes within 1e-5 degrees: vertical, point 2's
  // longitude becomes point 1's, the slant outputs stay unwritten.
  check::Lines out;
  const RayOut o = run_rays(out, 100, 45, 15, 20000, 45.000005, 15.000009);
  CHECK_EQ(o.zeta, 0.0);
  CHECK_EQ(o.pp, 0.0);
  CHECK_EQ(o.along1, 15.0);
  CHECK_EQ(o.alng2, 15.0);
  for (double v : {o.sp, o.cp, o.s2, o.c2, o.ssig, o.csig}) CHECK_EQ(v, -999.0);
  double pp, php, alamp, zeta, cchi;
  naut(6471.2, 26371.2, 45, 45.000005, 15, 15.000009, 0.9, pp, php, alamp, zeta, cchi);
  CHECK_EQ(pp, 0.0);
  CHECK_EQ(php, 45.0);
  CHECK_EQ(alamp, 15.0);
  CHECK_EQ(zeta, 0.0);
  CHECK_EQ(cchi, 1.0);
}

TEST_CASE(horizon_ray_touches_at_point_1) {
  // Point 2 on the tangent plane of point 1: 20 degrees away along the
  // azimuth 30 degrees, at r1 / cos(20 degrees).
  const Vec3 p1 = RE * check::unit(10.0, 20.0);
  const Vec3 d = std::cos(30 * check::deg) * check::north(10.0, 20.0) +
                 std::sin(30 * check::deg) * check::east(10.0, 20.0);
  const Vec3 p2 = p1 + (RE * std::tan(20 * check::deg)) * d;
  check::Lines out;
  const RayOut o = run_rays(out, 0.0, 10.0, 20.0, check::norm(p2) - RE,
                            check::latitude_of(p2), check::longitude_of(p2));
  CHECK_NEAR(o.zeta, 90.0, 1e-6);
  CHECK_REL(o.pp, RE, 1e-12);
  CHECK_NEAR(std::atan2(o.sp, o.cp) / check::deg, 10.0, 1e-6);
  CHECK_NEAR(o.along1, 20.0, 1e-6);
  CHECK_NEAR(std::atan2(o.ssig, o.csig) / check::deg, 30.0, 1e-6);
}

TEST_CASE(ray_through_the_earth_is_rejected) {
  const double cases[][6] = {
      {20000.0, 0.0, 0.0, 0.0, 0.0, 60.0},    // from a satellite down to the ground
      {500.0, 10.0, 10.0, 300.0, 10.0, 80.0},  // lower point 2 behind the limb
  };
  for (const auto& c : cases) {
    const check::Scope row(check::describe(c[0], c[1], c[2], c[3], c[4], c[5]));
    check::Lines out;
    RayOut o;
    const std::string msg =
        CHECK_THROWS(o = run_rays(out, c[0], c[1], c[2], c[3], c[4], c[5]),
                     densora::ErrorKind::value, "ray cuts surface of Earth");
    CHECK_EQ(msg.rfind("ray cuts surface of Earth", 0), std::size_t{0});
    const std::vector<std::string> want = {"  ray cuts surface of Earth",
                                           "       or endpoint 2 lower than endpoint 1.",
                                           "  Repeat input"};
    CHECK(out.lines == want);
  }
}

TEST_CASE(gcirc_from_a_pole) {
  const double cases[][2] = {{90.0, -1.0}, {-90.0, 1.0}, {90.0 - 1e-11, -1.0}};
  for (const auto& c : cases) {
    const check::Scope row(check::describe(c[0]));
    double s1, c1, s2, c2, ssig, csig, psi;
    gcirc(c[0], 30, 0, 75, s1, c1, s2, c2, ssig, csig, psi);
    CHECK_EQ(ssig, 0.0);
    CHECK_EQ(csig, c[1]);
    CHECK_EQ(psi, std::fabs(30.0 - c[0]));
    CHECK_EQ(s1, std::sin(c[0] * 0.0174532925199433));
    CHECK_EQ(s2, std::sin(30 * 0.0174532925199433));
  }
}

TEST_CASE(gcirc_azimuth_and_distance) {
  double s1, c1, s2, c2, ssig, csig, psi;
  gcirc(50, -20, 10, 60, s1, c1, s2, c2, ssig, csig, psi);
  const Vec3 a = check::unit(50.0, 10.0), b = check::unit(-20.0, 60.0);
  Vec3 t = b - check::dot(a, b) * a;
  t = (1 / check::norm(t)) * t;
  CHECK_NEAR(psi, std::acos(check::dot(a, b)) / check::deg, 1e-9);
  CHECK_NEAR(ssig, check::dot(t, check::east(50.0, 10.0)), 1e-12);
  CHECK_NEAR(csig, check::dot(t, check::north(50.0, 10.0)), 1e-12);
}
