// The point chain as pure functions: the epoch's normalisation and checks,
// the flux to R12 relation, the F2 peak from maps in memory, and the chain
// with the CCIR maps against the stateful base model (same bits).
#include <cmath>
#include <memory>
#include <vector>

#include "check.hpp"
#include "core/chain.hpp"
#include "core/driver.hpp"
#include "core/modip.hpp"

using namespace densora;

TEST_CASE(epoch_normalises_time_and_limits_flux) {
  Epoch e = make_epoch(4, -5.0, 250.0);
  CHECK_EQ(e.ut1, 19.0);
  CHECK_EQ(e.flx1, 193.0);
  CHECK(e.capped);
  CHECK_EQ(e.r12, r12_of_flux(193.0));
  CHECK_EQ(e.flx_root, std::pow(193.0, 0.25));
  e = make_epoch(12, 24.0, 193.0);
  CHECK_EQ(e.ut1, 0.0);
  CHECK(!e.capped);
  e = make_epoch(1, 53.5, 63.0);
  CHECK_EQ(e.ut1, 5.5);
  // The declination of the epoch: a June midnight is near the solstice.
  e = make_epoch(6, 0.0, 100.0);
  CHECK_NEAR(std::asin(e.sdelta) / 0.0174532925199433, 23.0, 0.5);
  CHECK_NEAR(e.sdelta * e.sdelta + e.cdelta * e.cdelta, 1.0, 1e-15);
  // NaN time and flux run through.
  e = make_epoch(4, std::nan(""), std::nan(""));
  CHECK(std::isnan(e.ut1) && std::isnan(e.r12) && !e.capped);
}

TEST_CASE(epoch_refuses_a_bad_month_and_a_low_flux) {
  CHECK_THROWS(make_epoch(0, 12.0, 100.0), ErrorKind::value, "month");
  CHECK_THROWS(make_epoch(13, 12.0, 100.0, "mth"), ErrorKind::value, "mth");
  CHECK_THROWS(make_epoch(4, 12.0, 62.9), ErrorKind::value, flux_low_message);
  CHECK_THROWS(make_epoch(4, 12.0, -INFINITY), ErrorKind::value, flux_low_message);
}

TEST_CASE(r12_of_flux_inverts_and_spans_0_to_150) {
  // The relation solved for the flux gives the flux back.
  for (double flx : {63.0, 63.7, 80.0, 120.5, 193.0}) {
    const double r = r12_of_flux(flx) + 408.99;
    CHECK_NEAR(63.7 + (r * r - 167273) / 1123.6, flx, 1e-9);
  }
  CHECK_NEAR(r12_of_flux(63.7), 0.0, 1e-3);
  CHECK_NEAR(r12_of_flux(193.0), 150.0, 0.1);  // "F=193 (R12=150)"
  CHECK(r12_of_flux(63.0) < 0);
  bool capped;
  CHECK_EQ(limit_flux(193.5, capped), 193.0);
  CHECK(capped);
  CHECK_EQ(limit_flux(193.0, capped), 193.0);
  CHECK(!capped);
  CHECK(std::isnan(limit_flux(std::nan(""), capped)) && !capped);
}

TEST_CASE(maps_peak_gives_the_map_peak) {
  // Uniform maps of foF2 8 MHz and hmF2 350 km: the profile peaks at the
  // map height with NmF2 = 1.24e10 foF2^2 there (the other layers vanish at
  // the F2 peak), whatever the point.
  const int rows = 5, cols = 4;
  std::vector<double> fof2(rows * cols, 8.0), hmf2(rows * cols, 350.0);
  const MapsPeak peak{fof2.data(), hmf2.data(), MapAxes{1, rows, rows, cols, -10.0, 5.0, 0.0, 5.0}};
  const Epoch e = make_epoch(3, 12.0, 100.0);
  for (const auto& p : {std::pair{-10.0, 0.0}, std::pair{0.0, 7.5}, std::pair{10.0, 15.0}}) {
    Profile pr;
    point_profile(e, nullptr, p.first, p.second, peak, pr);
    CHECK_EQ(pr.hm[0], 350.0);
    CHECK_EQ(pr.hm[2], 120.0);
    CHECK_REL(neden(350.0, pr.hm, pr.aep, pr.bb), 1.24e10 * 64.0, 1e-14);
    CHECK(neden(300.0, pr.hm, pr.aep, pr.bb) < neden(350.0, pr.hm, pr.aep, pr.bb));
    CHECK(neden(400.0, pr.hm, pr.aep, pr.bb) < neden(350.0, pr.hm, pr.aep, pr.bb));
  }
  // Outside the maps: no peak, NaN profile.
  Profile pr;
  point_profile(e, nullptr, 40.0, 0.0, peak, pr);
  CHECK(std::isnan(pr.hm[0]) && std::isnan(neden(300.0, pr.hm, pr.aep, pr.bb)));
}

TEST_CASE(ccir_chain_is_the_base_model) {
  // The pure chain on the month's coefficients and the modip grid gives the
  // stateful model's profile bit for bit, whatever the model did before.
  check::TempCwd dir;
  const std::string data = check::data_dir();
  dir.link(data, "modip.asc");
  for (int m = 11; m <= 22; ++m) dir.link(data, "ccir" + std::to_string(m) + ".asc");
  ModipGrid grid;
  modin("modip.asc", grid.v);
  check::Lines sink;
  auto model = std::make_unique<PointModel>(sink);
  struct Case {
    double lat, lon;
    int mth;
    double ut, flx;
  };
  for (const Case& c : {Case{45.0, 15.0, 6, 11.0, 150.0}, Case{-33.0, 151.0, 1, 2.5, 80.0},
                        Case{90.0, 10.0, 6, 7.0, 120.0}, Case{0.0, 285.0, 10, -5.0, 63.0},
                        Case{-90.0, -170.0, 3, 30.0, 193.0}, Case{45.0, 15.0, 6, 11.0, 150.0}}) {
    const check::Scope row(check::describe(c.lat, c.lon, c.mth, c.ut, c.flx));
    std::vector<double> f2(ccir_f2_size), fm3(ccir_fm3_size);
    read_ccir_file("ccir" + std::to_string(c.mth + 10) + ".asc", f2.data(), fm3.data());
    const Epoch e = make_epoch(c.mth, c.ut, c.flx);
    const CcirEpoch maps = ccir_epoch(f2.data(), fm3.data(), e);
    Profile want, got;
    point_profile(e, grid.v, c.lat, c.lon, CcirPeak{&maps}, want);
    model->prepden(c.lat, c.lon, c.mth, c.ut, c.flx, got.hm, got.aep, got.bb);
    for (int i = 0; i < 3; ++i) CHECK_EQ(got.hm[i], want.hm[i]);
    for (int i = 0; i < 3; ++i) CHECK_EQ(got.aep[i], want.aep[i]);
    for (int i = 0; i < 6; ++i) CHECK_EQ(got.bb[i], want.bb[i]);
  }
}
