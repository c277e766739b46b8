// The base model object on the real data: what a first evaluation loads,
// what later ones keep, and the flux limits. Every case builds its own model
// in its own working directory, so load and cache behaviour is seen afresh.
#include <cmath>
#include <memory>
#include <string>

#include "check.hpp"
#include "core/driver.hpp"
#include "ecef/ecef.hpp"

using namespace densora;

namespace {

// A working directory with the model's data files linked in.
struct DataCwd : check::TempCwd {
  DataCwd() {
    const std::string dir = check::data_dir();
    link(dir, "modip.asc");
    for (int m = 11; m <= 22; ++m) link(dir, "ccir" + std::to_string(m) + ".asc");
  }
};

struct Model {
  check::Lines sink;
  std::unique_ptr<PointModel> m = std::make_unique<PointModel>(sink);
  double densora(double h, double lat, double lon, int mth, double flx, double ut) {
    return m->densora(h, lat, lon, mth, flx, ut);
  }
};

}  // namespace

TEST_CASE(first_evaluation_loads_the_grid_once) {
  DataCwd dir;
  Model a;
  const double v = a.densora(300.0, 10.0, 20.0, 4, 100.0, 12.0);
  CHECK(v > 1e10 && v < 1e13);
  // Loaded grids stay: the files are no longer needed for the same month.
  dir.remove("modip.asc");
  dir.remove("ccir14.asc");
  CHECK_EQ(a.densora(300.0, 10.0, 20.0, 4, 100.0, 12.0), v);
  // A fresh model must load them, and says which file is missing.
  Model b;
  CHECK_THROWS(b.densora(300.0, 10.0, 20.0, 4, 100.0, 12.0), ErrorKind::file_not_found,
               "modip.asc");
  dir.link(check::data_dir(), "modip.asc");
  CHECK_THROWS(b.densora(300.0, 10.0, 20.0, 4, 100.0, 12.0), ErrorKind::file_not_found,
               "ccir14.asc");
  dir.link(check::data_dir(), "ccir14.asc");
  // After the failures, the same bits as the model that never failed.
  CHECK_EQ(b.densora(300.0, 10.0, 20.0, 4, 100.0, 12.0), v);
  CHECK(a.sink.lines.empty() && b.sink.lines.empty());
}

TEST_CASE(a_failed_month_change_keeps_the_model_consistent) {
  DataCwd dir;
  Model a;
  const double april = a.densora(250.0, -30.0, 100.0, 4, 150.0, 6.0);
  const double may = a.densora(250.0, -30.0, 100.0, 5, 150.0, 6.0);
  CHECK(april != may);
  dir.remove("ccir16.asc");
  CHECK_THROWS(a.densora(250.0, -30.0, 100.0, 6, 150.0, 6.0), ErrorKind::file_not_found,
               "ccir16.asc");
  // The months already read still give their own values.
  CHECK_EQ(a.densora(250.0, -30.0, 100.0, 5, 150.0, 6.0), may);
  CHECK_EQ(a.densora(250.0, -30.0, 100.0, 4, 150.0, 6.0), april);
  // Order of evaluation does not matter: a fresh model gives the same bits.
  Model b;
  CHECK_EQ(b.densora(250.0, -30.0, 100.0, 5, 150.0, 6.0), may);
}

TEST_CASE(flux_above_193_is_capped_with_warning_lines) {
  DataCwd dir;
  Model a;
  const double at_cap = a.densora(400.0, 50.0, -30.0, 9, 193.0, 15.0);
  CHECK(a.sink.lines.empty());
  CHECK_EQ(a.densora(400.0, 50.0, -30.0, 9, 250.0, 15.0), at_cap);
  CHECK_EQ(a.densora(400.0, 50.0, -30.0, 9, 193.5, 15.0), at_cap);
  const std::vector<std::string> warning = {
      "***WARNING! Solar flux limit F=193 (R12=150) exceeded.",
      " Densora saturates F to 193 units", " (ITU-R P.1239 reccomendation)."};
  std::vector<std::string> twice = warning;
  twice.insert(twice.end(), warning.begin(), warning.end());
  CHECK(a.sink.lines == twice);
}

TEST_CASE(flux_below_63_stops_with_its_lines) {
  DataCwd dir;
  Model a;
  const char* stop = "***WARNING! Solar flux below 63 FU (R12 <0)program stopped!";
  CHECK_THROWS(a.densora(300.0, 0.0, 0.0, 4, 62.9, 12.0), ErrorKind::value, stop);
  CHECK(a.sink.lines == (std::vector<std::string>{stop, ""}));
  // 63 itself is accepted, and the stop left nothing behind.
  Model b;
  const double v = b.densora(300.0, 0.0, 0.0, 4, 63.0, 12.0);
  CHECK_EQ(a.densora(300.0, 0.0, 0.0, 4, 63.0, 12.0), v);
}

TEST_CASE(nan_position_gives_nan) {
  DataCwd dir;
  Model a;
  CHECK(std::isnan(a.densora(std::nan(""), 10.0, 20.0, 4, 100.0, 12.0)));
  CHECK(std::isnan(a.densora(300.0, std::nan(""), 20.0, 4, 100.0, 12.0)));
  CHECK(std::isnan(a.densora(300.0, 10.0, std::nan(""), 4, 100.0, 12.0)));
  CHECK(std::isfinite(a.densora(300.0, 10.0, 20.0, 4, 100.0, 12.0)));
}

TEST_CASE(cartesian_model_is_the_base_model_at_the_converted_point) {
  DataCwd dir;
  Model a, b;
  const double points[][3] = {{4.5e6, -2.0e6, 4.4e6}, {-7.0e6, 1.0e3, -1.0e5}};
  for (const auto& p : points) {
    double lat, lon, h;
    eceftolaloh(lat, lon, h, p[0], p[1], p[2]);
    CHECK_EQ(densora_ecef(*a.m, p[0], p[1], p[2], 7, 120.0, 3.0), b.densora(h, lat, lon, 7, 120.0, 3.0));
  }
  CHECK_THROWS(densora_ecef(*a.m, 1000.0, 0.0, 1000.0, 7, 120.0, 3.0), ErrorKind::value,
               "too close to the Earth's centre");
}
