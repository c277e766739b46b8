#include "model/evaluator.hpp"

#include <cstring>

#include "assimilated/grid/ionosonde_grid.hpp"
#include "assimilated/point/ionosonde_point.hpp"
#include "core/layers.hpp"

namespace densora::model {

std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

Evaluator::Evaluator(const DataSet& data)
    : data_(&data), model_(new PointModel(sink_)) {
  // The grid is the data set's: the driver never loads one itself.
  std::memcpy(model_->driver.pmodip.v, data.modip(), sizeof model_->driver.pmodip.v);
  model_->driver.jdip = 1;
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
  check_month(month, "month");
  CcirMaps& ccir = model_->ccir;
  if (ccir.montha != month) {
    // The month's coefficients come from the data set, never from a file.
    std::memcpy(ccir.f2, data_->f2(month), sizeof ccir.f2);
    std::memcpy(ccir.fm3, data_->fm3(month), sizeof ccir.fm3);
    ccir.montha = month;
    ccir.monthb = 0;  // blend again
  }
  Slot& s = slot_[next_];
  s.used = false;
  s.value.p = model_->prepare(month, ut, flux);
  s.value.ccir = *s.value.p.ccir;
  s.value.p.ccir = &s.value.ccir;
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
                        Profile& out, Peaks* peaks) const {
  const Epoch& e = pe.p.epoch;
  const PeakMaps* maps = data_->maps();
  double fof2, m3000, efoe, efof1;
  if (maps == nullptr) {
    const PointGeometry g = model_->driver.geometry(e, lat, lon);
    pe.ccir.eval(g.xmodip, lat, lon, fof2, m3000);
    ef1r_root(lat, e.mth1, e.flx_root, g.chi, fof2, efoe, efof1);
    prepmdgr(e.mth1, e.r12, fof2, efof1, efoe, m3000, out.hm, out.bb, out.aep);
  } else {
    const assim::MapsView m{maps->hmf2_grid.data(), maps->fof2_grid.data(),
                            maps->minlat,      maps->steplat,
                            maps->minlon,      maps->steplon,
                            static_cast<int>(maps->nlat),
                            static_cast<int>(maps->nlon)};
    const PointGeometry g = model_->driver.geometry(e, lat, lon, false);
    assim::IonosondeGrid::cciri2(lat, lon, m, fof2, m3000);
    ef1r_root(lat, e.mth1, e.flx_root, g.chi, fof2, efoe, efof1);
    assim::IonosondeGrid::prepmdgr2(lat, lon, e.r12, fof2, efof1, efoe, m3000,
                                    out.hm, out.bb, out.aep, m);
  }
  if (peaks) *peaks = Peaks{fof2, efof1, efoe, m3000};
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
