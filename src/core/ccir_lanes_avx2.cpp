// The block series with 4-double vectors (compiled with -mavx2; called only
// on CPUs that have it).
#include "core/ccir_lanes.hpp"

namespace densora::lanes {

#if defined(__x86_64__)
void series_avx2(const double* ff, const double* xm, const GeoBlock& g,
                 double* fof2, double* m3000) {
  Lanes<4>::run(ff, xm, g, fof2, m3000);
}
#endif

}  // namespace densora::lanes
