#include "vector/vectorinput.hpp"

#include <cstring>
#include <string>

#include "core/errors.hpp"
#include "core/layers.hpp"
#include "core/modip.hpp"
#include "core/parallel.hpp"
#include "core/profile.hpp"

namespace densora {

namespace {

// checked_latitude, with the point named in the message of a bad one.
void check_latitudes(const double* latvec, long n) {
  for (long i = 0; i < n; ++i) {
    try {
      checked_latitude(latvec[i], "latvec");
    } catch (const Error&) {
      std::string what = "latvec(" + std::to_string(i + 1) + ")";
      checked_latitude(latvec[i], what.c_str());
      throw;
    }
  }
}

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

double vectorinput(PointModel& point_model, int month, double utchour,
                   double solarflux, const double* latvec,
                   const double* lonvec, const double* hgtvec,
                   double* electrondensityarray, long n) {
  if (n <= 0) return vectorinput_value;
  // Everything that can fail is checked before the epoch touches the
  // caches or prints a line.
  thread_count();
  check_month(month, "month");
  check_latitudes(latvec, n);

  const PointModel::EpochMaps prep = point_model.prepare(month, utchour, solarflux);
  // Every point passes the flux check: one set of warning lines came from
  // prepare, the other n - 1 follow, all before any density.
  if (prep.epoch.capped && n > 1) point_model.driver.warn_flux_cap(n - 1);

  // The same point work as densora; each point writes only its own slot.
  parallel_for(static_cast<std::size_t>(n),
               [&](std::size_t b, std::size_t e) {
                 constexpr int w = GeoBlock::width;
                 Profile pr[w];
                 double lat[w], lon[w];
                 std::size_t first[w + 1];
                 std::size_t i = b;
                 while (i < e) {
                   // Up to w distinct positions; a point at the position
                   // of the one before it differs only in height and takes
                   // that one's profile (a pure function of the bits).
                   int n = 0;
                   std::size_t j = i;
                   for (; j < e; ++j) {
                     if (j > i && same_bits(latvec[j], latvec[j - 1]) &&
                         same_bits(lonvec[j], lonvec[j - 1]))
                       continue;
                     if (n == w) break;
                     lat[n] = checked_latitude(latvec[j]);
                     lon[n] = lonvec[j];
                     first[n++] = j;
                   }
                   first[n] = j;
                   point_model.block(prep, n, lat, lon, pr);
                   for (int k = 0; k < n; ++k) {
                     Column col(pr[k]);
                     for (std::size_t q = first[k]; q < first[k + 1]; ++q)
                       electrondensityarray[q] = col.at(hgtvec[q]);
                   }
                   i = j;
                 }
               });
  return vectorinput_value;
}

double densora(PointModel& point_model, double h, double alat, double along,
               int mth, double flx, double ut, double& electrondensity) {
  double d = point_model.densora(h, alat, along, mth, flx, ut);
  electrondensity = d;
  return d;
}

}  // namespace densora
