// The model at single points of a data set, for one thread: prepared epochs
// kept in a small cache keyed on the exact bits of (month, time, flux), so
// points that each carry their own time pay the epoch work only when it
// changes, and the profile of the last position kept, so a column of heights
// pays only the profile formula. Not shared between threads; the data set
// it reads is.
//
// In the fast mode (where fast::available()) densities are collected into
// blocks of distinct positions and computed a block at a time with vector
// maths; density_to may then write its result only at the next flush().
#pragma once
#include <cstdint>

#include "core/ccir.hpp"
#include "core/chain.hpp"
#include "core/fast.hpp"
#include "core/profile.hpp"
#include "model/dataset.hpp"

namespace densora::model {

class Evaluator {
 public:
  // fast: take the fast mode where it is available.
  explicit Evaluator(const DataSet& data, bool fast = false)
      : data_(&data), fast_(fast && fast::available()) {}

  struct Prepared {
    Epoch epoch;
    CcirEpoch ccir;
    std::uint64_t serial;  // distinct for every preparation
    int slot;              // where it is kept
  };

  // The epoch of (month, ut, flux): month 1..12 (ValueError naming
  // "month" otherwise), ut in hours, flux in flux units (capped above 193,
  // ValueError below 63).
  const Prepared& epoch(int month, double ut, double flux);

  // Profile parameters (and the layer characteristics) above a position;
  // the latitude must have passed checked_latitude.
  void profile(const Prepared& e, double lat, double lon, Profile& out,
               PointLayers* layers = nullptr) const;

  // Density (m^-3) at a point: the profile is reused while the epoch and
  // position bits stay those of the previous call.
  double density(const Prepared& e, double lat, double lon, double h);

  // The density into *out: at once on the exact path, at the latest by the
  // next flush() in the fast mode (*out must stay valid until then).
  void density_to(const Prepared& e, double lat, double lon, double h,
                  double* out);
  // Writes every density still waiting.
  void flush();

 private:
  static constexpr int slots = 8;
  struct Slot {
    bool used = false;
    int month = 0;
    std::uint64_t ut = 0, flux = 0;
    Prepared value;
  };

  const DataSet* data_;
  Slot slot_[slots];
  int last_ = 0, next_ = 0;
  std::uint64_t serial_ = 0;

  // The month's coefficients blended at one R12: times of one flux share it.
  int blend_month_ = 0;
  std::uint64_t blend_r12_ = 0;
  double ff0_[ccir_ff0_size];
  double xm0_[ccir_xm0_size];

  std::uint64_t profile_serial_ = 0;
  std::uint64_t profile_lat_ = 0, profile_lon_ = 0;
  Profile last_profile_{};

  // The fast mode's waiting points: a block of distinct positions (the
  // last one's epoch and position bits kept, so a column shares its lane)
  // and the points above them.
  bool fast_;
  fast::Block block_;
  unsigned block_slots_ = 0;  // epoch slots the block's lanes read
  std::uint64_t lane_serial_ = 0, lane_lat_ = 0, lane_lon_ = 0;
  static constexpr int max_waiting = 256;
  int waiting_ = 0;
  unsigned char pos_[max_waiting];
  double h_[max_waiting];
  double* out_[max_waiting];

  MapsPeak maps_peak(const PeakMaps& maps) const;
};

// Raw bits of a double, for exact cache keys (NaNs included).
std::uint64_t bits(double x);

}  // namespace densora::model
