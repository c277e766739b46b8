#include "model/evaluator.hpp"

#include <cstring>

#include "core/layers.hpp"

namespace densora::model {

namespace {

// A peak source that also notes what it gave and saw: foF2, M(3000)F2, the
// zenith angle and foE of the point.
template <class Source>
struct Noting {
  static constexpr bool uses_modip = Source::uses_modip;
  Source source;
  mutable F2Peak peak{};
  mutable double chi = 0, efoe = 0;
  F2Peak lookup(const PointGeometry& g, double alat, double along) const {
    chi = g.chi;
    peak = source.lookup(g, alat, along);
    return peak;
  }
  double hmf2(const F2Peak& v, double alat, double along, double foe) const {
    efoe = foe;
    return source.hmf2(v, alat, along, foe);
  }
};

template <class Source>
void run_chain(const Epoch& e, const double* modip, double lat, double lon,
               const Source& source, Profile& out, Peaks* peaks) {
  if (peaks == nullptr) {
    point_profile(e, modip, lat, lon, source, out);
    return;
  }
  const Noting<Source> noting{source};
  point_profile(e, modip, lat, lon, noting, out);
  // foF1 is not kept by the chain: the E and F1 layers once more.
  double efoe, efof1;
  ef1r_root(lat, e.mth1, e.flx_root, noting.chi, noting.peak.fof2, efoe, efof1);
  *peaks = Peaks{noting.peak.fof2, efof1, noting.efoe, noting.peak.m3000};
}

}  // namespace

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
                        Profile& out, Peaks* peaks) const {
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
    run_chain(pe.epoch, nullptr, lat, lon, source, out, peaks);
  } else {
    run_chain(pe.epoch, data_->modip(), lat, lon, CcirPeak{&pe.ccir}, out,
              peaks);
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
