// Geometry of a straight ray between two points above a spherical Earth:
// its perigee (the closest point to the Earth's centre), its zenith angle at
// point 1, and positions along it addressed by the distance from the perigee
// (positive towards point 2). Angles in degrees, distances in km.
#pragma once
#include "core/constants.hpp"  // re, the Earth radius of every ray (km)
#include "core/messages.hpp"

namespace densora::slant {

// Zenith angle `zeta` at point 1 and perigee (radius `pp`, latitude `php`,
// longitude `alamp`) of the line through two points given by their
// geocentric distances r1, r2 and positions. Points within 1e-5 degrees in
// latitude and longitude make a vertical ray (pp = 0, zeta = 0). Where point
// 1 lies at a pole or the perigee's latitude cannot be told from one, the
// perigee is found on the line itself (the spherical formulas divide by
// their cosines there). `cchi` is the cosine of the zenith angle where the
// ray from the ground crosses the shell of radius re/akappa. Pure.
void naut(double r1, double r2, double ph1, double ph2, double alng1,
          double alng2, double akappa, double& pp, double& php, double& alamp,
          double& zeta, double& cchi);

// Great circle from position 1 to position 2: sines and cosines of both
// latitudes, sine and cosine of the azimuth at position 1 (from north
// through east) and the central angle `psi` (degrees). At a pole (within
// 1e-10 degrees) the azimuth is due south (north pole) or north. Pure.
void gcirc(double alat1, double alat2, double along1, double along2,
           double& s1, double& c1, double& s2, double& c2, double& ssig,
           double& csig, double& psi);

// The ray from point 1 (ph1, alng1, h1) towards point 2: radii r1, r2,
// zenith angle, perigee radius, and for pp >= 0.1 km the perigee latitude
// sine/cosine (sp, cp), point 2's latitude sine/cosine (s2, c2) and the
// azimuth at the perigee (ssig, csig); along1 is the perigee longitude.
// alng2 is set to alng1 for a vertical ray. A ray descending from point 1
// (|zeta| > 90) along a line that passes below the surface (pp < re) writes
// three lines to `out` and throws ValueError, writing no output.
void rays(MessageSink& out, double& r1, double h1, double ph1, double alng1,
          double& r2, double h2, double ph2, double& alng2, double& zeta,
          double& pp, double re, double& sp, double& cp, double& s2,
          double& c2, double& ssig, double& csig, double& along1);

// Everything `rays` derives, with the perigee position and point 2's
// longitude as used (alng1 for a vertical ray).
struct Ray {
  double r1, r2, zeta, pp;
  double php, alamp;             // perigee latitude and longitude
  double alng2;
  bool slant;                    // pp >= 0.1: the fields below are set
  double sp, cp, s2, c2, ssig, csig;
  double along1;
};
// `rays` as a value; the same check, lines and exception.
Ray trace_ray(MessageSink& out, double h1, double ph1, double alng1, double h2,
              double ph2, double alng2, double re);

// Height, latitude and longitude of the point at distance s from the perigee
// of a ray (pp > 0; s1, c1 the perigee latitude sine and cosine). Pure.
void geogra(double s, double pp, double re, double s1, double c1, double ssig,
            double csig, double along1, double& h, double& alat,
            double& along);

}  // namespace densora::slant
