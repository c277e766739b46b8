// The array engine: the model over every element of already-broadcast N-d
// inputs, split over threads. Results are written to C-contiguous outputs and
// do not depend on the thread count or the split. A caller that installs an
// interrupt poll (core/parallel.hpp) can stop the work: Interrupted is thrown
// then, with the outputs partly written.
#pragma once
#include <cstdint>

#include "model/dataset.hpp"
#include "model/strided.hpp"

namespace densora::model {

struct Run {
  int threads = 1;  // 1 .. max_thread_count
  bool fast = false;  // the fast mode, where available (core/fast.hpp)
};

struct Counts {
  std::uint64_t capped = 0;    // points (rays) whose flux was capped to 193
  std::uint64_t rejected = 0;  // rays refused by the ray checks (NaN)
  std::uint64_t outside = 0;   // points (rays) that took the model's own
                               // peak outside the maps (PeakMaps)
};

// Inputs in the order of the argument lists below; months are int32, all
// else float64. Latitudes in degrees (-90..90, NaN allowed), longitudes in
// degrees, heights in km, ut in hours, flux in flux units; ECEF positions in
// metres. Contents in TECU (10^16 m^-2), densities in m^-3.
// ValueError (naming the argument and flat index) for a month outside
// 1..12, a latitude outside -90..90 or a flux below 63.

// lat, lon, h, month, ut, flux
void density(const DataSet& d, const Shape& s, const Strided* in, double* out,
             const Run& run, Counts& c);
// lat, lon, month, ut, flux; out: foF2 foF1 foE hmF2 hmF1 hmE NmF2 NmF1 NmE
// M3000F2 (MHz, km, m^-3)
constexpr int peak_count = 10;
extern const char* const peak_names[peak_count];
void peaks(const DataSet& d, const Shape& s, const Strided* in,
           double* const* out, const Run& run, Counts& c);
// lat, lon, month, ut, flux; the vertical content from hmin to hmax (km)
void vtec(const DataSet& d, const Shape& s, const Strided* in, double hmin,
          double hmax, double* out, const Run& run, Counts& c);
// lat1, lon1, h1, lat2, lon2, h2, month, ut, flux; either end may come
// first (the lower one goes first)
void stec(const DataSet& d, const Shape& s, const Strided* in, double* out,
          const Run& run, Counts& c);
// lat, lon, h, azimuth, elevation, month, ut, flux; up to height top (km)
void stec_azel(const DataSet& d, const Shape& s, const Strided* in, double top,
               double* out, const Run& run, Counts& c);
// x, y, z, month, ut, flux
void density_ecef(const DataSet& d, const Shape& s, const Strided* in,
                  double* out, const Run& run, Counts& c);
// x1, y1, z1, x2, y2, z2, month, ut, flux
void stec_ecef(const DataSet& d, const Shape& s, const Strided* in,
               double* out, const Run& run, Counts& c);

}  // namespace densora::model
