#include "model/evaluator.hpp"

#include <cstring>
#include <limits>

#include "core/layers.hpp"
#include "core/modip.hpp"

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
  if (blend_month_ != e.mth1 || blend_r12_ != bits(e.r12)) {
    ccir_blend(data_->f2(e.mth1), data_->fm3(e.mth1), e.r12, ff0_, xm0_);
    blend_month_ = e.mth1;
    blend_r12_ = bits(e.r12);
  }
  Slot& s = slot_[next_];
  s.used = false;
  s.value.epoch = e;
  ccir_hour(ff0_, xm0_, e.ut1, s.value.ccir);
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

void Evaluator::profile(const Prepared& pe, double lat, double lon,
                        Profile& out, PointLayers* layers) const {
  if (const PeakMaps* maps = data_->maps()) {
    point_profile(pe.epoch, nullptr, lat, lon, maps_peak(*maps), out, layers);
  } else {
    point_profile(pe.epoch, data_->modip(), lat, lon, CcirPeak{&pe.ccir}, out,
                  layers);
  }
}

double Evaluator::density(const Prepared& e, double lat, double lon,
                          double h) {
  const std::uint64_t a = bits(lat), o = bits(lon);
  if (e.serial != profile_serial_ || a != profile_lat_ || o != profile_lon_) {
    profile(e, lat, lon, last_profile_);
    profile_serial_ = e.serial;
    profile_lat_ = a;
    profile_lon_ = o;
  }
  return neden(h, last_profile_.hm, last_profile_.aep, last_profile_.bb);
}

void Evaluator::density_to(const Prepared& e, double lat, double lon,
                           double h, double* out) {
  if (!fast_) {
    *out = density(e, lat, lon, h);
    return;
  }
  const std::uint64_t a = bits(lat), o = bits(lon);
  if (block_.n == 0 || e.serial != lane_serial_ || a != lane_lat_ ||
      o != lane_lon_) {
    if (block_.n == fast::width) flush();
    const int k = block_.n++;
    fast::Block& b = block_;
    b.lat[k] = lat;
    b.lon[k] = lon;
    b.xlt[k] = local_time(lon, e.epoch.ut1);
    b.sdelta[k] = e.epoch.sdelta;
    b.cdelta[k] = e.epoch.cdelta;
    b.flx_root[k] = e.epoch.flx_root;
    b.r12[k] = e.epoch.r12;
    month_season(e.epoch.mth1, b.winter[k], b.summer[k]);
    if (const PeakMaps* maps = data_->maps()) {
      const F2Peak v = maps_peak(*maps).lookup(PointGeometry{}, lat, lon);
      b.maps[k] = nullptr;
      b.fof2[k] = v.fof2;
      b.hmf2[k] = v.hmf2;
      b.m3000[k] = v.m3000;
    } else {
      b.maps[k] = &e.ccir;
      ModipStencil st;
      if (modip_stencil(lat, lon, st)) {
        const double* g = data_->modip() + st.first;
        for (int c = 0; c < 4; ++c)
          for (int r = 0; r < 4; ++r)
            b.modip_nodes[4 * c + r][k] = g[r + modip_rows * c];
        b.modip_fx[k] = st.fx;
        b.modip_fy[k] = st.fy;
      } else {
        for (int q = 0; q < 16; ++q) b.modip_nodes[q][k] = 0;
        b.modip_fx[k] = b.modip_fy[k] = std::numeric_limits<double>::quiet_NaN();
      }
    }
    block_slots_ |= 1u << e.slot;
    lane_serial_ = e.serial;
    lane_lat_ = a;
    lane_lon_ = o;
  }
  pos_[waiting_] = static_cast<unsigned char>(block_.n - 1);
  h_[waiting_] = h;
  out_[waiting_] = out;
  if (++waiting_ == max_waiting) flush();
}

void Evaluator::flush() {
  if (block_.n > 0) {
    fast::profiles(block_);
    fast::densities(block_, waiting_, pos_, h_, out_);
  }
  block_.n = 0;
  waiting_ = 0;
  block_slots_ = 0;
}

}  // namespace densora::model
