// The point evaluation driver: flux limits, the kept state and caches, and
// the split into epoch work (once per month, time and flux) and point work
// (pure, safe to run on many threads at once).
#pragma once
#include "core/ccir.hpp"
#include "core/chain.hpp"
#include "core/messages.hpp"
#include "core/modip.hpp"
#include "core/profile.hpp"

namespace densora {

// Kept state shared by every driver: modip grid, declination and R12 caches.
class Driver {
 public:
  explicit Driver(MessageSink& sink) : sink_(&sink) {}

  // Steps of the driver that depend on month, time and flux only: flux limit
  // (three warning lines when above 193; stop line, empty line and
  // ValueError when below 63), the one-time modip load, the declination and
  // R12 caches.
  Epoch begin(int mth, double ut, double flx);
  // The three warning lines of a flux above 193, `times` times.
  void warn_flux_cap(long times = 1);
  // point_geometry over the loaded modip grid; without modip (xmodip NaN)
  // for the chains that do not use it.
  PointGeometry geometry(const Epoch& e, double alat, double along,
                         bool with_modip = true) const {
    return point_geometry(e, with_modip ? pmodip.v : nullptr, alat, along);
  }

  MessageSink& sink() { return *sink_; }

  int jdip = 0;
  ModipGrid pmodip;
  int mth0 = -1;
  double ut0 = -100.0;
  double sdelta = 0, cdelta = 0;
  double flx0 = -1.0;
  double r12 = 0;

 private:
  MessageSink* sink_;
};

// The base model: driver plus CCIR maps.
class PointModel {
 public:
  explicit PointModel(MessageSink& sink) : driver(sink) {}

  struct Prepared {
    Epoch epoch;
    const CcirEpoch* ccir;
  };

  // Epoch work for a run of points (validates the month first).
  Prepared prepare(int mth, double ut, double flx);
  // Point work: profile parameters of the vertical above (alat, along).
  // alat must have passed checked_latitude.
  void point(const Prepared& p, double alat, double along, Profile& out) const;
  // The same for n <= GeoBlock::width points at once; out[k] equals
  // point(p, alat[k], along[k]) bit for bit.
  void block(const Prepared& p, int n, const double* alat, const double* along,
             Profile* out) const;

  void prepden(double alat, double along, int mth, double ut, double flx,
               double* hm, double* aep, double* bb);
  double densora(double h, double alat, double along, int mth, double flx,
                 double ut);

  Driver driver;
  CcirMaps ccir;
};

}  // namespace densora
