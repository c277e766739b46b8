#include "slant/geometry.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "core/errors.hpp"

namespace densora::slant {

namespace {

// The smallest non-zero sqrt(1 - s^2) of a double s: a latitude whose
// cosine is below it cannot be told from the pole by its sine.
constexpr double pole_gap = 0x1p-26;

// The perigee's latitude and longitude found on the line itself, in
// Cartesian coordinates, for the rays the spherical formulas of naut lose:
// point 1 at a pole (within pole_gap; the formulas measure the azimuth and
// the longitude from its meridian) or a perigee whose latitude's sine
// rounds to +-1 (its longitude is then 0/0). A perigee nearer the pole
// than pole_gap is put pole_gap from it on the ray's own plane, on the
// side the ray comes from: closer in, gcirc takes the pole's fixed
// azimuth and geogra's longitude is lost to rounding. That moves the line
// by at most 2 pole_gap radians (0.2 m at the ground).
void line_perigee(double r1, double r2, double sph1, double cph1, double sph2,
                  double cph2, double alng1, double alng2, double& php,
                  double& alamp) {
  const double l1 = alng1 * dr, l2 = alng2 * dr;
  const double p1[3] = {r1 * cph1 * std::cos(l1), r1 * cph1 * std::sin(l1),
                        r1 * sph1};
  const double p2[3] = {r2 * cph2 * std::cos(l2), r2 * cph2 * std::sin(l2),
                        r2 * sph2};
  double d[3], dd = 0, pd = 0;
  for (int i = 0; i < 3; ++i) {
    d[i] = p2[i] - p1[i];
    dd += d[i] * d[i];
    pd += p1[i] * d[i];
  }
  double p[3];
  for (int i = 0; i < 3; ++i) p[i] = p1[i] - pd / dd * d[i];
  const double rho = std::hypot(p[0], p[1]);
  if (rho < pole_gap * std::hypot(rho, p[2])) {
    php = std::copysign(90 - pole_gap * rd, p[2]);
    alamp = std::atan2(-d[1], -d[0]) * rd;
  } else {  // NaN stays NaN
    php = std::atan2(p[2], rho) * rd;
    alamp = std::atan2(p[1], p[0]) * rd;
  }
}

}  // namespace

void naut(double r1, double r2, double ph1, double ph2, double alng1,
          double alng2, double akappa, double& pp, double& php, double& alamp,
          double& zeta, double& cchi) {
  if (std::fabs(ph1 - ph2) < 1e-5 && std::fabs(alng1 - alng2) < 1e-5) {
    pp = 0;
    php = ph1;
    alamp = alng1;
    zeta = 0;
    cchi = 1;
    return;
  }
  const double sph1 = std::sin(ph1 * dr), cph1 = std::cos(ph1 * dr);
  const double sph2 = std::sin(ph2 * dr), cph2 = std::cos(ph2 * dr);
  const double sdl12 = std::sin((alng2 - alng1) * dr);
  const double cdl12 = std::cos((alng2 - alng1) * dr);
  // Central angle between the points, then the zenith angle at point 1.
  const double cdel = sph1 * sph2 + cph1 * cph2 * cdl12;
  const double sdel = std::sqrt(1 - cdel * cdel);
  const double z = std::atan2(sdel, cdel - r1 / r2);
  // Azimuth of point 2 seen from point 1.
  const double ssigp = sdl12 * cph2 / sdel;
  const double csigp = (sph2 - cdel * sph1) / sdel / cph1;
  // The perigee lies pi/2 - z from point 1 on the great circle, away from
  // point 2 (towards it when the ray descends).
  const double delp = pi / 2 - z;
  const double sdelp = std::sin(delp), cdelp = std::cos(delp);
  const double sphp = sph1 * cdelp - cph1 * sdelp * csigp;
  const double cphp = std::sqrt(1 - sphp * sphp);
  if (std::fabs(cph1) < pole_gap || !(cphp >= pole_gap)) {
    line_perigee(r1, r2, sph1, cph1, sph2, cph2, alng1, alng2, php, alamp);
  } else {
    php = std::atan2(sphp, cphp) * rd;
    const double slamp = -(ssigp * sdelp / cphp);
    const double clamp = (cdelp - sph1 * sphp) / cph1 / cphp;
    alamp = std::atan2(slamp, clamp) * rd + alng1;
  }
  const double szeta = std::sin(z);
  pp = r1 * szeta;
  zeta = z * rd;
  const double schi = akappa * szeta;
  cchi = std::sqrt(1 - schi * schi);
}

void gcirc(double alat1, double alat2, double along1, double along2,
           double& s1, double& c1, double& s2, double& c2, double& ssig,
           double& csig, double& psi) {
  s1 = std::sin(alat1 * dr);
  c1 = std::cos(alat1 * dr);
  s2 = std::sin(alat2 * dr);
  c2 = std::cos(alat2 * dr);
  const double dlong = (along2 - along1) * dr;
  if (std::fabs(std::fabs(alat1) - 90) >= 1e-10) {
    const double cpsi = s1 * s2 + c1 * c2 * std::cos(dlong);
    const double spsi = std::sqrt(1 - cpsi * cpsi);
    ssig = c2 * std::sin(dlong) / spsi;
    csig = (s2 - s1 * cpsi) / c1 / spsi;
    psi = std::atan2(spsi, cpsi) / dr;
  } else {
    // From a pole every direction is south (north pole) or north.
    ssig = 0;
    psi = std::fabs(alat2 - alat1);
    csig = alat1 > 0 ? -1 : 1;
  }
}

Ray trace_ray(MessageSink& out, double h1, double ph1, double alng1, double h2,
              double ph2, double alng2, double re) {
  Ray r{};
  const double akappa = re / (re + 400);
  if (std::fabs(ph2 - ph1) < 1e-5 && std::fabs(alng2 - alng1) < 1e-5)
    alng2 = alng1;
  r.alng2 = alng2;
  r.r1 = re + h1;
  r.r2 = re + h2;
  double cchi;
  naut(r.r1, r.r2, ph1, ph2, alng1, alng2, akappa, r.pp, r.php, r.alamp,
       r.zeta, cchi);
  if (std::fabs(r.zeta) > 90 && r.pp < re) {
    // Free-format lines: a blank, then each text with its own leading blanks.
    out.line("  ray cuts surface of Earth");
    out.line("       or endpoint 2 lower than endpoint 1.");
    out.line("  Repeat input");
    throw_value(
        "ray cuts surface of Earth: it descends from point 1 (zenith angle " +
        std::to_string(r.zeta) + " degrees) along a line whose perigee radius " +
        std::to_string(r.pp) + " km lies below the surface");
  }
  r.slant = r.pp >= 0.1;
  if (r.slant) {
    double psi;
    gcirc(r.php, ph2, r.alamp, alng2, r.sp, r.cp, r.s2, r.c2, r.ssig, r.csig,
          psi);
  }
  r.along1 = r.alamp;
  return r;
}

void rays(MessageSink& out, double& r1, double h1, double ph1, double alng1,
          double& r2, double h2, double ph2, double& alng2, double& zeta,
          double& pp, double re, double& sp, double& cp, double& s2,
          double& c2, double& ssig, double& csig, double& along1) {
  const Ray r = trace_ray(out, h1, ph1, alng1, h2, ph2, alng2, re);
  r1 = r.r1;
  r2 = r.r2;
  alng2 = r.alng2;
  zeta = r.zeta;
  pp = r.pp;
  if (r.slant) {
    sp = r.sp;
    cp = r.cp;
    s2 = r.s2;
    c2 = r.c2;
    ssig = r.ssig;
    csig = r.csig;
  }
  along1 = r.along1;
}

void geogra(double s, double pp, double re, double s1, double c1, double ssig,
            double csig, double along1, double& h, double& alat,
            double& along) {
  // Central angle between the perigee and the point.
  const double tdel = s / pp;
  const double cdel = 1 / std::sqrt(1 + tdel * tdel);
  const double sdel = tdel * cdel;
  const double arg = s1 * cdel + c1 * sdel * csig;
  alat = std::atan2(arg, std::sqrt(1 - arg * arg)) * rd;
  const double clong = std::atan2(ssig * sdel * c1, cdel - s1 * arg);
  along = clong * rd + along1;
  h = std::sqrt(s * s + pp * pp) - re;
}

}  // namespace densora::slant
