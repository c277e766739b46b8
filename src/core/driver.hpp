// The point evaluation driver of the modules: the pure chain (chain.hpp)
// with the modules' kept state and caches, their warning lines and their
// loading of data files from the working directory. Epoch work is done once
// per month, time and flux; the point work is pure and safe to run on many
// threads at once.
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

  // The epoch of month mth (not checked here), universal time ut (hours,
  // any real) and flux flx (flux units): the flux limit (three warning lines
  // when above 193; the refusal line, an empty line and ValueError when
  // below 63), the one-time load of "modip.asc" from the working directory
  // (typed file errors; the grid stays unloaded then), the declination and
  // R12 caches.
  Epoch begin(int mth, double ut, double flx);
  // The checks of a one-point evaluation first, latitude alat (degrees,
  // ValueError naming "alat" outside -90..90; clamped at the poles) and
  // month ("mth", 1..12), then begin.
  Epoch begin_point(double& alat, int mth, double ut, double flx);
  // The three warning lines of a flux above 193, `times` times.
  void warn_flux_cap(long times = 1);

  MessageSink& sink() { return *sink_; }

  bool modip_loaded = false;
  ModipGrid pmodip;
  EpochMemo epoch_memo;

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

  // Epoch work for a run of points: the month checked (ValueError naming
  // "mth" outside 1..12), Driver::begin, then the CCIR maps of the month
  // (its file "ccirNN.asc" read from the working directory on a month
  // change). The CCIR reference stays valid until the next prepare.
  Prepared prepare(int mth, double ut, double flx);
  // Point work: profile parameters of the vertical above latitude alat and
  // longitude along (degrees); alat must have passed checked_latitude.
  void point(const Prepared& p, double alat, double along, Profile& out) const;
  // The same for n <= GeoBlock::width points at once; out[k] equals
  // point(p, alat[k], along[k]) bit for bit.
  void block(const Prepared& p, int n, const double* alat, const double* along,
             Profile* out) const;

  // Profile parameters hm (3 values), aep (3) and bb (6) above (alat,
  // along) (degrees; alat -90..90 or NaN, ValueError naming "alat"
  // otherwise) for month mth (1..12), universal time ut (hours) and flux flx
  // (flux units).
  void prepden(double alat, double along, int mth, double ut, double flx,
               double* hm, double* aep, double* bb);
  // Electron density (m^-3) at height h (km) above (alat, along), as
  // prepden then neden.
  double densora(double h, double alat, double along, int mth, double flx,
                 double ut);

  Driver driver;
  CcirMaps ccir;

 private:
  // The CCIR maps of a begun epoch (read and blended as needed).
  Prepared with_ccir(const Epoch& e);
};

}  // namespace densora
