#include "core/layers.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "core/errors.hpp"
#include "core/profile.hpp"

namespace densora {

namespace {

constexpr double chi0 = 86.23292796211615;

// Epstein layer of amplitude a, peak height p and thickness b at height h.
double epstein(double a, double p, double b, double h) {
  double e = fexp((h - p) / b);
  return a * e / ((1 + e) * (1 + e));
}

// The same layer with its shape evaluated once, for several amplitudes.
struct Shape {
  double e, den;
  Shape(double p, double b, double h) : e(fexp((h - p) / b)), den((1 + e) * (1 + e)) {}
  double times(double a) const { return a * e / den; }
};

}  // namespace

void check_month(int mth, const char* what) {
  if (mth < 1 || mth > 12)
    throw_value(std::string(what) + " must be a month 1..12, got " +
                std::to_string(mth));
}

double peakh(double foe, double fof2, double m3000) {
  // Coefficient times the square: the square is formed first.
  double mf = m3000 * std::sqrt((0.0196 * (m3000 * m3000) + 1) /
                                (1.2967 * (m3000 * m3000) - 1));
  double dm;
  if (foe >= 1e-30) {
    double ratio = fof2 / foe;
    ratio = djoin(ratio, 1.75, 20, ratio - 1.75);
    dm = 0.253 / (ratio - 1.215) - 0.012;
  } else if (foe < 1e-30) {
    dm = -0.012;
  } else {
    // A NaN foE is neither case: no correction is defined.
    dm = std::numeric_limits<double>::quiet_NaN();
  }
  return 1490 * mf / (m3000 + dm) - 176;
}

void prepmdgr(int /*mth*/, double r12, double fof2, double efof1, double efoe,
              double m3000, double* hm, double* bb, double* aep) {
  double hmf2 = peakh(efoe, fof2, m3000);
  prepmdgr_hmf2(hmf2, r12, fof2, efof1, efoe, m3000, hm, bb, aep);
}

void prepmdgr_hmf2(double hmf2, double r12, double fof2, double efof1,
                   double efoe, double m3000, double* hm, double* bb,
                   double* aep) {
  double nmf2 = peak_density(fof2);
  double nmf1 = peak_density(efof1);
  double nme = peak_density(efoe);

  double hme = 120;
  double hmf1 = (hmf2 + hme) / 2;

  double dndhmx = std::exp(-3.467 + 1.714 * std::log(fof2) +
                           2.02 * std::log(m3000));
  double b2bot = 38.5 * nmf2 / dndhmx;

  double b1top = 0.3 * (hmf2 - hmf1);
  double b1bot = 0.5 * (hmf2 - hmf1);
  double betop = b1bot < 7 ? 7.0 : b1bot;  // NaN stays NaN
  double bebot = 5;

  double a1 = 4 * nmf2, a2 = 4 * nmf1, a3 = 4 * nme;

  // F1 and E amplitudes chosen so that the layer sum meets the wanted peak
  // densities at hmF1 and hmE.
  if (efof1 <= 0.5) {
    a2 = 0;
    a3 = 4 * (nme - epstein(a1, hmf2, b2bot, hme));
  } else {
    // The layer shapes do not change between passes; only the amplitudes of
    // the F1 and E terms do, so their exponentials are taken once.
    const double f2_at_f1 = epstein(a1, hmf2, b2bot, hmf1);
    const double f2_at_e = epstein(a1, hmf2, b2bot, hme);
    const Shape e_at_f1(hme, betop, hmf1);
    const Shape f1_at_e(hmf1, b1bot, hme);
    for (int izml = 1; izml <= 5; ++izml) {
      a2 = 4 * (nmf1 - f2_at_f1 - e_at_f1.times(a3));
      a2 = djoin(a2, 0.8 * nmf1, 1, a2 - 0.8 * nmf1);
      a3 = 4 * (nme - f1_at_e.times(a2) - f2_at_e);
    }
    if (a2 < 0) {
      a2 = 0;
      a3 = 4 * (nme - epstein(a1, hmf2, b2bot, hme));
    }
  }
  a3 = djoin(a3, 0.005, 60, a3 - 0.005);

  double b2k = 3.22 - 0.0538 * fof2 - 0.00664 * hmf2 + 0.113 * hmf2 / b2bot +
               0.00257 * r12;
  b2k = djoin(b2k, 1, 2, b2k - 1);
  double b2top = b2k * b2bot;

  const Profile p{{hmf2, hmf1, hme},
                  {a1, a2, a3},
                  {bebot, betop, b1bot, b1top, b2bot, b2top}};
  p.copy_to(hm, aep, bb);
}

void sdec(int mth, double ut, double& sdelta, double& cdelta) {
  // Declination at the middle of the month.
  double doy = 30.5 * static_cast<double>(mth) - 15;
  double t = doy + (18 - ut) / 24;
  double amrad = (0.9856 * t - 3.289) * dr;
  double alrad =
      amrad + (1.916 * std::sin(amrad) + 0.02 * std::sin(2 * amrad) + 282.634) * dr;
  sdelta = 0.39782 * std::sin(alrad);
  cdelta = std::sqrt(1 - sdelta * sdelta);
}

void ef1r(double alat, int mth, double flx, double chi, double fof2,
          double& efoe, double& efof1) {
  check_month(mth, "mth");
  ef1r_root(alat, mth, std::pow(flx, 0.25), chi, fof2, efoe, efof1);
}

void ef1r_root(double alat, int mth, double flx_root, double chi, double fof2,
               double& efoe, double& efof1) {
  // Effective zenith angle: stays just below 90 degrees at night.
  double chin = djoin(90 - 0.24 * fexp(20 - 0.2 * chi), chi, 12, chi - chi0);
  double ee = fexp(0.3 * alat);
  double seas = 1 - 2 / (ee + 1);
  double sfac;
  switch (mth) {
    case 1: case 2: case 11: case 12:
      sfac = (1.112 + 0.019 * seas) * flx_root;
      break;
    case 3: case 4: case 9: case 10:
      sfac = 1.112 * flx_root;
      break;
    default:  // 5..8
      sfac = (1.112 - 0.019 * seas) * flx_root;
      break;
  }
  double fa = sfac * fexp(0.3 * std::log(std::cos(chin * dr)));
  efoe = std::sqrt(fa * fa + 0.49);
  double f1 = djoin(1.4 * efoe, 0, 1000, efoe - 2);
  f1 = djoin(0, f1, 1000, efoe - f1);
  f1 = djoin(f1, 0.85 * f1, 60, 0.85 * fof2 - f1);
  if (f1 < 1e-6) f1 = 0;
  efof1 = f1;
}

}  // namespace densora
