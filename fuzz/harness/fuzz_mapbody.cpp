// A whole assimilated map file: header, then the F11.5 body rows, read by the
// point lookups (readfof2, readhmf2) at fuzzed positions and by the
// whole-map loader into the 73 x 145 arrays. Errors are typed, a load that
// succeeds writes every node of the map, and nothing is ever written outside
// the array.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "assimilated/grid/wholemap.hpp"
#include "assimilated/point/mapfiles.hpp"
#include "core/errors.hpp"
#include "fuzz_common.hpp"

using namespace densora;

namespace {
void expect_value_error(const Error& e) {
  if (e.kind() != ErrorKind::value) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Positions either anywhere or within the map and its bands (u, w in 0..1).
  const bool inside = in.ConsumeBool();
  const double u = in.ConsumeProbability<double>();
  const double w = in.ConsumeProbability<double>();
  double alat = in.ConsumeFloatingPoint<double>();
  double along = in.ConsumeFloatingPoint<double>();
  const bool use_file_geometry = in.ConsumeBool();
  assim::MapHeader given;
  given.maxindlat = in.ConsumeIntegral<int>();
  given.maxindlon = in.ConsumeIntegral<int>();
  given.minlat = in.ConsumeFloatingPoint<double>();
  given.steplat = in.ConsumeFloatingPoint<double>();
  given.minlon = in.ConsumeFloatingPoint<double>();
  given.steplon = in.ConsumeFloatingPoint<double>();
  const std::string body = in.ConsumeRemainingBytesAsString();
  const std::string path = fuzz::write_file(
      "foF2_assim_IS_SCM_2015-005-07-00.dat",
      reinterpret_cast<const uint8_t*>(body.data()), body.size());
  const std::string path130 = assim::padded_path(path, "path");

  NullSink sink;
  assim::MapReport rep(sink);
  assim::MapHeader h = given;
  if (use_file_geometry) {
    try {
      if (!assim::read_header(path130, rep, h)) std::abort();
    } catch (const Error& e) {
      expect_value_error(e);
      return 0;
    }
  }
  if (inside) {
    alat = h.minlat + (u * (h.maxindlat + 1.0) - 0.5) * h.steplat;
    along = h.minlon + (w * (h.maxindlon + 1.0) - 0.5) * h.steplon;
  }
  const assim::MapHeader32 g = assim::to_f32(h);
  for (int which = 0; which < 2; ++which) {
    try {
      double v = which ? assim::readhmf2(alat, along, g, path130, rep)
                       : assim::readfof2(alat, along, g, path130, rep);
      (void)v;
    } catch (const Error& e) {
      expect_value_error(e);
    }
  }
  if (rep.failed()) std::abort();  // the file exists

  // The whole-map loader, into an array with a guard zone after it.
  static std::vector<double> a(assim::map_size + 64);
  fuzz::fill_sentinel(a.data(), a.size());
  try {
    if (!assim::load_map(path130, h.maxindlat, h.maxindlon, a.data(), rep))
      std::abort();
    // Every node of the map was written, within the array.
    for (int i = 1; i <= h.maxindlat; ++i)
      for (int j = 1; j <= h.maxindlon; ++j)
        if (fuzz::all_sentinel(&a[assim::map_at(i, j)], 1)) std::abort();
    const int ci = assim::cell_number((alat - h.minlat) / h.steplat, h.maxindlat);
    const int cj = assim::cell_number((along - h.minlon) / h.steplon, h.maxindlon);
    (void)assim::interpolate(alat, along, ci, cj, a.data(), h.maxindlat,
                             h.maxindlon, h.minlat, h.minlon, h.steplat,
                             h.steplon);
  } catch (const Error& e) {
    expect_value_error(e);
  }
  if (!fuzz::all_sentinel(a.data() + assim::map_size, 64)) std::abort();
  return 0;
}
