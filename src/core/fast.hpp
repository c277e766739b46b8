// The opt-in fast mode: the point chain over blocks of points with vector
// maths instead of the one-point libm calls: an inline exp, glibc's vector
// math library for log, sin, cos and atan2. The chain's steps and formulas
// are the same code (core/chain.hpp, core/formulas.hpp); only those
// functions differ, each by a few units in the last place, so a density
// differs from the exact one by a relative 1e-13 or so (the bound the tests
// hold is in the README). A lane's result depends only on its own inputs, so results
// do not depend on how points are grouped into blocks or threads.
#pragma once
#include "core/ccir.hpp"
#include "core/chain.hpp"
#include "core/modip.hpp"

namespace densora::fast {

// Points per block: two or four machine vectors, whose dependency chains
// (the F1 and E amplitudes' iteration above all) the core overlaps.
constexpr int width = 16;

// True where the build has the vector kernels, the CPU runs them (AVX2) and
// glibc's vector math library is there (looked up at run time); elsewhere
// the callers take the exact path.
bool available();

// The points of one block: n lanes used (1..width); lanes n..width-1 are
// filled by the block itself. Latitudes (degrees, checked), longitudes
// (degrees), the epoch of each lane and the source of its F2 peak.
struct Block {
  int n = 0;
  double lat[width], lon[width];
  const Epoch* epoch[width];
  // CCIR maps: the epoch's maps, modip from the grid (modip_size values).
  // Null maps: foF2 (MHz), hmF2 (km) and M(3000)F2 given instead (lanes of
  // both kinds may share a block).
  const CcirEpoch* maps[width];
  const double* modip_grid;
  double fof2[width], hmf2[width], m3000[width];
  // Out: the profile parameters of each lane, as in Profile.
  double hm[3][width], aep[3][width], bb[6][width];
};

// Fills the block's profile parameters.
void profiles(Block& b);

// Densities (m^-3) of n points: point i lies at height h[i] (km) above lane
// pos[i] of a block whose profiles are filled; its density goes to *out[i].
void densities(const Block& b, int n, const unsigned char* pos,
               const double* h, double* const* out);

}  // namespace densora::fast
