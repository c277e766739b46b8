#include "model/evaluator.hpp"

#include <cstring>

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
  s.month = month;
  s.ut = u;
  s.flux = f;
  s.used = true;
  last_ = next_;
  next_ = (next_ + 1) % slots;
  return s.value;
}

void Evaluator::profile(const Prepared& pe, double lat, double lon,
                        Profile& out, PointLayers* layers) const {
  if (const PeakMaps* maps = data_->maps()) {
    MapAxes axes;
    axes.lat_stride = static_cast<std::ptrdiff_t>(maps->nlon);
    axes.lon_stride = 1;
    axes.maxindlat = static_cast<int>(maps->nlat);
    axes.maxindlon = static_cast<int>(maps->nlon);
    axes.minlat = maps->minlat;
    axes.steplat = maps->steplat;
    axes.minlon = maps->minlon;
    axes.steplon = maps->steplon;
    const MapsPeak source{maps->fof2.data(), maps->hmf2.data(), axes};
    point_profile(pe.epoch, nullptr, lat, lon, source, out, layers);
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

}  // namespace densora::model
