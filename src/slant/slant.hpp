// Slant electron content: the electron density of the model integrated
// along the straight line between two points, in up to three height
// segments, with a short report file of the segment contents.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "core/driver.hpp"
#include "core/messages.hpp"
#include "slant/date_input.hpp"
#include "slant/geometry.hpp"

namespace densora::slant {

// Profile parameters of the vertical above point 1 (read by gintv).
struct Nepar {
  double hm[3];
  double aep[3];
  double bb[6];
};

// Month, time and (limited) flux of the epoch (read by eld and gint).
struct Timin {
  double flx;
  double ut;
  int mth;
};

// A ray rising from its point 1 to its point 2, ready for the segment plan.
struct RisingRay {
  bool vertical;       // integrate the profile of point 1 over height
  double h1, h2;       // heights of point 1 (lower) and point 2, km
  double s0, s1, s2;   // distances from the perigee of the start height
                       // max(h1, 0), of h1 and of h2 (slant rays)
  double pp, sa, ca, ssig, csig, along1;  // ray parameters (slant rays)
  bool backwards;      // point 2 lies at negative distances on that line
  double plat, plon;   // position of point 1, where nepar is prepared
};

// The rising parts of the ray between two points: one, or two for a limb
// path (descending from both ends to a perigee between them). A ray that
// descends into the Earth writes its three lines to `out` and throws
// ValueError. Returns the number of parts. Pure otherwise.
int rising_parts(MessageSink& out, double ph1, double alng1, double h1,
                 double ph2, double alng2, double h2, RisingRay parts[2]);

// Writes the density (m^-3) at the m distances s[0..m) of a slant ray's line
// (km from its perigee) into v.
using DistancePass =
    std::function<void(const double* s, double* v, std::size_t m)>;

// The segment plan of one rising part: the content in 10^15 m^-2, from the
// vertical profile above point 1 for a vertical ray or from `pass` for a
// slant one. Appends the report lines when `report` is given.
double integrate_plan(const RisingRay& r, const Profile& vertical,
                      const DistancePass& pass, std::string* report);

class SlantModel {
 public:
  SlantModel(MessageSink& out, LineSource& in)
      : point_model(out), out_(&out), in_(&in) {}

  // Density (m^-3) at distance s (km) from the perigee of a ray: the full
  // point model at the position there, for the epoch in timin. The ray: pp
  // its perigee radius and re the Earth radius (km), s1 and c1 the sine and
  // cosine of the perigee latitude, ssig and csig those of the azimuth at the
  // perigee, along1 the perigee longitude (degrees).
  double eld(double s, double pp, double re, double s1, double c1, double ssig,
             double csig, double along1);
  // Integral of eld over distance from g1 to g2 (km from the perigee; the
  // ray as for eld) to the relative accuracy eps (m^-3 km). One pass
  // prepares the epoch once and evaluates its nodes in parallel; the result
  // is that of the sequential rule, bit for bit, whatever the thread count.
  double gint(double g1, double g2, double eps, double pp, double re,
              double s1, double c1, double ssig, double csig, double along1);
  // Integral over height from g1 to g2 (km) of the profile in nepar, to the
  // relative accuracy eps (m^-3 km).
  double gintv(double g1, double g2, double eps);

  // slant::dat_t_sa (date_input.hpp) on the model's message sink and line
  // source.
  void dat_t_sa(int k, int& iyr, int& mth, int& nday, double& tt, double& r12,
                double& flx);

  // Electron content (10^15 m^-2) of the straight line from point 1 (ph1,
  // alng1 degrees, h1 km) to point 2 (ph2, alng2, h2); day nday, month
  // mth1 (1..12), year iyr, universal time tt (hours, 0..24) and flux flx1
  // (flux units) checked as dat_t_sa's program mode does. Rewrites the
  // report file. A ray into the Earth writes its lines and is a ValueError.
  double slantdensora(double ph1, double alng1, double h1, double ph2,
                      double alng2, double h2, int nday, int mth1, int iyr,
                      double tt, double flx1);

  // The segment plan of one rising ray: contents, report lines appended to
  // `report`, total in 10^15 m^-2.
  double integrate(const RisingRay& r, std::string& report);

  MessageSink& out() { return *out_; }

  // The density pass of gint along a ray's line: the epoch of timin once,
  // its nodes in parallel.
  void density_pass(double pp, double re, double s1, double c1, double ssig,
                    double csig, double along1, const double* x, double* v,
                    std::size_t m);

  PointModel point_model;
  Nepar nepar{};
  Timin timin{};
  std::string report_path = "fort.16";
  R12Table r12_table;

 private:
  MessageSink* out_;
  LineSource* in_;
};

}  // namespace densora::slant
