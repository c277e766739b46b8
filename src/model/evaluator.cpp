/*
 * Turns (month, time, flux) and a position into a profile, and a profile into densities. An epoch
 * is prepared once into a ring of slots; positions become lanes that point into those slots, and
 * heights wait above the lanes until a flush or a full buffer has them computed and written. Lanes
 * borrow their epochs, so a slot may be refilled only after the points reading it are written.
 * Peaks come from the data set's maps when it has them and they apply at the position, otherwise
 * from the epoch's CCIR coefficients.
 */
#include "model/evaluator.hpp"

#include <cmath>
#include <cstring>

#include "core/layers.hpp"

namespace densora::model {

const Evaluator::CachedEpoch& Evaluator::find_epoch(int month, double ut,
                                                 double flux) {
  const std::uint64_t u = bits(ut), f = bits(flux);
  auto hit = [&](const Slot& s) {
    return s.used && s.month == month && s.ut == u && s.flux == f;
  };
  for (int k = 0; k < slots; ++k)
    if (hit(slot_[k])) {
      last_ = k;
      return slot_[k].value;
    }
  // Prepared before any state changes: if the month or flux is refused here, the slots and the
  // waiting points stay as they were.
  const Epoch e = make_epoch(month, ut, flux, "month");
  // Waiting points may read the slot about to be replaced.
  if (block_slots_ & (1u << next_)) flush();
  blend_.update(e.mth1, e.r12, data_->f2(e.mth1), data_->fm3(e.mth1));
  Slot& s = slot_[next_];
  // Unmarked while it is refilled, so an exception midway cannot leave the old key matching
  // half-new contents.
  s.used = false;
  s.value.epoch = e;
  ccir_hour(blend_.ff0(), blend_.xm0(), e.ut1, s.value.ccir);
  // A fresh serial stops density_to from taking a refilled slot for the epoch of its last lane.
  s.value.serial = ++serial_;
  s.value.slot = next_;
  s.month = month;
  s.ut = u;
  s.flux = f;
  s.used = true;
  last_ = next_;
  // Replacement goes round in order of preparation, and a hit does not renew a slot: after slot 7
  // comes slot 0, however recently it was used.
  next_ = (next_ + 1) % slots;
  return s.value;
}

MapsPeak Evaluator::maps_peak(const PeakMaps& maps) const {
  MapAxes axes;
  axes.lat_stride = static_cast<std::ptrdiff_t>(maps.nlon);
  axes.lon_stride = 1;
  axes.maxindlat = static_cast<int>(maps.nlat);
  axes.maxindlon = static_cast<int>(maps.nlon);
  axes.minlat = maps.minlat;
  axes.steplat = maps.steplat;
  axes.minlon = maps.minlon;
  axes.steplon = maps.steplon;
  return MapsPeak{maps.fof2.data(), maps.hmf2.data(), axes};
}

namespace {

// The maps looked up at their own longitude (map_longitude); the geometry
// keeps the longitude given.
struct WrappedMapsPeak {
  static constexpr bool uses_modip = false;
  MapsPeak peak;
  const PeakMaps* maps;
  F2Peak lookup(const PointGeometry& g, double alat, double along) const {
    return peak.lookup(g, alat, maps->map_longitude(along));
  }
  double hmf2(const F2Peak& v, double, double, double) const { return v.hmf2; }
};

}  // namespace

// A NaN position stays with the maps, so it is not counted as outside them. fallback_ implies that
// maps exist, hence no null test before covers().
const PeakMaps* Evaluator::maps_at(double lat, double lon) const {
  const PeakMaps* maps = data_->maps();
  if (fallback_ && !std::isnan(lat) && !std::isnan(lon) &&
      !maps->covers(lat, lon))
    return nullptr;
  return maps;
}

void Evaluator::count_off_map(double lat, double lon) {
  if (fallback_ && !maps_at(lat, lon)) ++off_map_;
}

void Evaluator::profile(const CachedEpoch& pe, double lat, double lon,
                        Profile& out, PointLayers* layers) {
  count_off_map(lat, lon);
  profile_of(pe, lat, lon, out, layers);
}

void Evaluator::profile_of(const CachedEpoch& pe, double lat, double lon,
                           Profile& out, PointLayers* layers) const {
  if (const PeakMaps* maps = maps_at(lat, lon)) {
    point_profile(pe.epoch, nullptr, lat, lon,
                  WrappedMapsPeak{maps_peak(*maps), maps}, out, layers);
  } else {
    point_profile(pe.epoch, data_->modip(), lat, lon, CcirPeak{&pe.ccir}, out,
                  layers);
  }
}

bool Evaluator::fast_maps_lane(int k, double lat, double lon) {
  const PeakMaps* maps = maps_at(lat, lon);
  if (maps == nullptr) return false;
  const F2Peak v = WrappedMapsPeak{maps_peak(*maps), maps}.lookup(
      PointGeometry{}, lat, lon);
  fast::LaneBlock& b = block_;
  // Null tells this lane apart from those that new_position points at an epoch's CCIR maps.
  b.maps[k] = nullptr;
  b.fof2[k] = v.fof2;
  b.hmf2[k] = v.hmf2;
  b.m3000[k] = v.m3000;
  return true;
}

void Evaluator::compute_lanes() {
  if (computed_) return;
  computed_ = true;
  if (fast_) {
    block_.n = lanes_;
    fast::profiles(block_);
    return;
  }
  // A series block at a time.
  for (int g = 0; g < lanes_; g += GeoBlock::width) {
    const int n = lanes_ - g < GeoBlock::width ? lanes_ - g : GeoBlock::width;
    bool one_epoch = true;
    for (int k = 1; k < n; ++k) one_epoch &= lane_epoch_[g + k] == lane_epoch_[g];
    // Comparing addresses is enough, since a slot is not refilled while lanes read it.
    if (one_epoch && data_->maps() == nullptr) {
      const CachedEpoch& e = *lane_epoch_[g];
      point_profiles(e.epoch, data_->modip(), n, lat_ + g, lon_ + g,
                     CcirPeak{&e.ccir}, lane_profile_ + g);
      continue;
    }
    for (int k = g; k < g + n; ++k)
      profile_of(*lane_epoch_[k], lat_[k], lon_[k], lane_profile_[k], nullptr);
  }
  for (int k = 0; k < lanes_; ++k) lane_column_[k] = Column(lane_profile_[k]);
}

// Lanes and their computed profiles survive this, so a column longer than the buffer goes on
// without recomputing; only discard() ends the block.
void Evaluator::write_waiting() {
  if (waiting_ == 0) return;
  compute_lanes();
  if (fast_) {
    fast::densities(block_, waiting_, pos_, h_, out_);
  } else {
    for (int i = 0; i < waiting_; ++i) *out_[i] = lane_column_[pos_[i]].at(h_[i]);
  }
  waiting_ = 0;
}

void Evaluator::flush() {
  write_waiting();
  discard();
}

void Evaluator::discard() {
  waiting_ = 0;
  lanes_ = 0;
  computed_ = false;
  block_slots_ = 0;
}

}  // namespace densora::model
