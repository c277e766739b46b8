#include "model/evaluator.hpp"

#include <cmath>
#include <cstring>

#include "core/layers.hpp"

namespace densora::model {

std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

const Evaluator::Prepared& Evaluator::epoch(int month, double ut,
                                            double flux) {
  const std::uint64_t u = bits(ut), f = bits(flux);
  auto hit = [&](const Slot& s) {
    return s.used && s.month == month && s.ut == u && s.flux == f;
  };
  if (hit(slot_[last_])) return slot_[last_].value;
  for (int k = 0; k < slots; ++k)
    if (hit(slot_[k])) {
      last_ = k;
      return slot_[k].value;
    }
  const Epoch e = make_epoch(month, ut, flux, "month");
  // Waiting points may read the slot about to be replaced.
  if (block_slots_ & (1u << next_)) flush();
  blend_.update(e.mth1, e.r12, data_->f2(e.mth1), data_->fm3(e.mth1));
  Slot& s = slot_[next_];
  s.used = false;
  s.value.epoch = e;
  ccir_hour(blend_.ff0(), blend_.xm0(), e.ut1, s.value.ccir);
  s.value.serial = ++serial_;
  s.value.slot = next_;
  s.month = month;
  s.ut = u;
  s.flux = f;
  s.used = true;
  last_ = next_;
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

void Evaluator::profile(const Prepared& pe, double lat, double lon,
                        Profile& out, PointLayers* layers) {
  count_off_map(lat, lon);
  profile_of(pe, lat, lon, out, layers);
}

void Evaluator::profile_of(const Prepared& pe, double lat, double lon,
                           Profile& out, PointLayers* layers) const {
  if (const PeakMaps* maps = maps_at(lat, lon)) {
    point_profile(pe.epoch, nullptr, lat, lon,
                  WrappedMapsPeak{maps_peak(*maps), maps}, out, layers);
  } else {
    point_profile(pe.epoch, data_->modip(), lat, lon, CcirPeak{&pe.ccir}, out,
                  layers);
  }
}

void Evaluator::density_to(const Prepared& e, double lat, double lon,
                           double h, double* out) {
  count_off_map(lat, lon);
  const std::uint64_t a = bits(lat), o = bits(lon);
  if (lanes_ == 0 || e.serial != key_serial_ || a != key_lat_ ||
      o != key_lon_) {
    if (lanes_ == fast::width || computed_) flush();
    add_lane(e, lat, lon);
    key_serial_ = e.serial;
    key_lat_ = a;
    key_lon_ = o;
  }
  pos_[waiting_] = static_cast<unsigned char>(lanes_ - 1);
  h_[waiting_] = h;
  out_[waiting_] = out;
  // A long column: its lane stays for the heights still to come.
  if (++waiting_ == max_waiting) write_waiting();
}

void Evaluator::add_lane(const Prepared& e, double lat, double lon) {
  const int k = lanes_++;
  lat_[k] = lat;
  lon_[k] = lon;
  lane_epoch_[k] = &e;
  block_slots_ |= 1u << e.slot;
  if (fast_) fast_lane(k, e, lat, lon);
}

void Evaluator::fast_lane(int k, const Prepared& e, double lat, double lon) {
  fast::Block& b = block_;
  b.lat[k] = lat;
  b.lon[k] = lon;
  b.epoch[k] = &e.epoch;
  if (const PeakMaps* maps = maps_at(lat, lon)) {
    const F2Peak v = WrappedMapsPeak{maps_peak(*maps), maps}.lookup(
        PointGeometry{}, lat, lon);
    b.maps[k] = nullptr;
    b.fof2[k] = v.fof2;
    b.hmf2[k] = v.hmf2;
    b.m3000[k] = v.m3000;
    return;
  }
  b.maps[k] = &e.ccir;
  b.fof2[k] = b.hmf2[k] = b.m3000[k] = 0;  // read beside the maps' lanes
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
    if (one_epoch && data_->maps() == nullptr) {
      const Prepared& e = *lane_epoch_[g];
      point_profiles(e.epoch, data_->modip(), n, lat_ + g, lon_ + g,
                     CcirPeak{&e.ccir}, lane_profile_ + g);
      continue;
    }
    for (int k = g; k < g + n; ++k)
      profile_of(*lane_epoch_[k], lat_[k], lon_[k], lane_profile_[k], nullptr);
  }
}

void Evaluator::write_waiting() {
  if (waiting_ == 0) return;
  compute_lanes();
  if (fast_) {
    fast::densities(block_, waiting_, pos_, h_, out_);
  } else {
    for (int i = 0; i < waiting_; ++i) {
      const Profile& p = lane_profile_[pos_[i]];
      *out_[i] = neden(h_[i], p.hm, p.aep, p.bb);
    }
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
