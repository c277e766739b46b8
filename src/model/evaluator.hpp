// The model at single points of a data set, for one thread: prepared epochs
// kept in a small cache keyed on the exact bits of (month, time, flux), so
// points that each carry their own time pay the epoch work only when it
// changes, and the profile of the last position kept, so a column of heights
// pays only the profile formula. Not shared between threads; the data set
// it reads is.
//
// Densities are collected into blocks of up to sixteen distinct positions and
// computed a block at a time: on the exact path with the series of the
// block's points in vector lanes (bit for bit the one-point values), in the
// fast mode (where fast::available()) with vector maths throughout.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/ccir.hpp"
#include "core/chain.hpp"
#include "core/fast.hpp"
#include "core/profile.hpp"
#include "model/dataset.hpp"

namespace densora::model {

// Raw bits of a double, for exact cache keys (NaNs included).
inline std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

class Evaluator {
 public:
  // fast: take the fast mode where it is available.
  explicit Evaluator(const DataSet& data, bool fast = false)
      : data_(&data),
        fallback_(data.maps() && data.maps()->climatology_outside),
        fast_(fast && fast::available()) {
    block_.modip_grid = data.modip();
  }

  // A prepared epoch as one of the evaluator's slots keeps it.
  struct CachedEpoch {
    Epoch epoch;
    CcirEpoch ccir;
    std::uint64_t serial;  // distinct for every preparation
    int slot;              // where it is kept
  };

  // The epoch of (month, ut, flux): month 1..12 (ValueError naming
  // "month" otherwise), ut in hours, flux in flux units (capped above 193,
  // ValueError below 63).
  const CachedEpoch& epoch(int month, double ut, double flux) {
    // Points in a row of one epoch: the last one's, without a call.
    const Slot& s = slot_[last_];
    if (s.used && s.month == month && s.ut == bits(ut) && s.flux == bits(flux))
      return s.value;
    return find_epoch(month, ut, flux);
  }

  // Profile parameters (and the layer characteristics) above a position;
  // the latitude must have passed checked_latitude.
  void profile(const CachedEpoch& e, double lat, double lon, Profile& out,
               PointLayers* layers = nullptr);

  // The density (m^-3) at a point into *out, written at the latest by the
  // next flush() (*out must stay valid until then). Points in a row at one
  // position and epoch (a column of heights) share its profile.
  void density_to(const CachedEpoch& e, double lat, double lon, double h,
                  double* out) {
    if (fallback_) count_off_map(lat, lon);
    if (lanes_ == 0 || e.serial != key_serial_ || bits(lat) != key_lat_ ||
        bits(lon) != key_lon_)
      new_position(e, lat, lon);
    pos_[waiting_] = static_cast<unsigned char>(lanes_ - 1);
    h_[waiting_] = h;
    out_[waiting_] = out;
    // A long column: its lane stays for the heights still to come.
    if (++waiting_ == max_waiting) write_waiting();
  }
  // Writes every density still waiting.
  void flush();
  // Drops the densities still waiting unwritten (their outputs may be gone:
  // a call that failed or was interrupted); the prepared epochs stay.
  void discard();

  // Positions given to profile and density_to that lay outside maps whose
  // outside takes the model's own peak: a running count.
  std::uint64_t off_map() const { return off_map_; }
  // Whether off_map can change: maps whose outside takes the model's peak.
  bool counts_off_map() const { return fallback_; }

 private:
  static constexpr int slots = 8;
  struct Slot {
    bool used = false;
    int month = 0;
    std::uint64_t ut = 0, flux = 0;
    CachedEpoch value;
  };

  const DataSet* data_;
  bool fallback_;  // maps whose outside takes the model's own peak
  std::uint64_t off_map_ = 0;
  Slot slot_[slots];
  int last_ = 0, next_ = 0;
  std::uint64_t serial_ = 0;

  // The month's coefficients blended at one R12: times of one flux share it.
  MonthBlend blend_;

  // The block: its positions, their epochs and profiles (the fast mode's in
  // block_), the key of the last one, and the points waiting above them.
  bool fast_;
  int lanes_ = 0;
  bool computed_ = false;     // the lanes' profiles are filled
  unsigned block_slots_ = 0;  // epoch slots the lanes read
  double lat_[fast::width], lon_[fast::width];
  const CachedEpoch* lane_epoch_[fast::width];
  Profile lane_profile_[fast::width];
  Column lane_column_[fast::width];  // the exact path's heights above them
  fast::LaneBlock block_;
  std::uint64_t key_serial_ = 0, key_lat_ = 0, key_lon_ = 0;
  static constexpr int max_waiting = 256;
  int waiting_ = 0;
  unsigned char pos_[max_waiting];
  double h_[max_waiting];
  double* out_[max_waiting];

  const CachedEpoch& find_epoch(int month, double ut, double flux);
  // A new lane for the position; inline, as every position of a call of
  // scattered points takes one.
  void new_position(const CachedEpoch& e, double lat, double lon) {
    if (lanes_ == fast::width || computed_) flush();
    const int k = lanes_++;
    lat_[k] = lat;
    lon_[k] = lon;
    lane_epoch_[k] = &e;
    block_slots_ |= 1u << e.slot;
    if (fast_) {
      fast::LaneBlock& b = block_;
      b.lat[k] = lat;
      b.lon[k] = lon;
      b.epoch[k] = &e.epoch;
      if (!data_->maps() || !fast_maps_lane(k, lat, lon)) {
        b.maps[k] = &e.ccir;
        b.fof2[k] = b.hmf2[k] = b.m3000[k] = 0;  // read beside the maps' lanes
      }
    }
    key_serial_ = e.serial;
    key_lat_ = bits(lat);
    key_lon_ = bits(lon);
  }
  // Sets lane k's peak from the maps where the position takes it from them;
  // false where it takes the epoch's CCIR maps instead.
  bool fast_maps_lane(int k, double lat, double lon);
  void compute_lanes();
  void write_waiting();
  MapsPeak maps_peak(const PeakMaps& maps) const;
  // The maps when the position takes its peak from them, else null (the
  // CCIR maps of the epoch then).
  const PeakMaps* maps_at(double lat, double lon) const;
  void count_off_map(double lat, double lon);
  void profile_of(const CachedEpoch& e, double lat, double lon, Profile& out,
                  PointLayers* layers) const;
};


}  // namespace densora::model
