// The fast mode's kernels, written once for the lane types of each
// instruction set. Included once by each instruction-set unit (compiled with
// that set; called only where the CPU has it), which names its namespace in
// DENSORA_FAST_ISA. Everything here has internal linkage but the entry
// points (bind, exps, profiles, densities), so no code of one unit's instruction set can stand in for the
// baseline code of another.
#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/ccir_lanes.hpp"
#include "core/chain.hpp"
#include "core/fast.hpp"
#include "core/fast_maths.hpp"
#include "core/formulas.hpp"

namespace densora::fast::DENSORA_FAST_ISA {

void bind(const VectorMaths::Set& maths);
void exps(const double* x, int n, double* y);
void profiles(Block& b);
void densities(const Block& b, int n, const unsigned char* pos,
               const double* h, double* const* out);

namespace {

// Everything on a Pack is inlined: out of line, its vectors go through
// memory on every call. The two kernels take every call inside them inline
// as well (the formulas included).
#define DENSORA_LANE inline __attribute__((always_inline))
#define DENSORA_KERNEL __attribute__((flatten))

// One machine vector V of `per` doubles and its lane mask M, with the
// operations the lanes below are made of. Comparisons are ordered and quiet:
// false for NaN, as the scalar ones.
#if defined(__AVX512F__)

typedef __m512d V;
typedef __mmask8 M;
constexpr int per = 8;
DENSORA_LANE V v_set(double x) { return _mm512_set1_pd(x); }
DENSORA_LANE V v_load(const double* p) { return _mm512_loadu_pd(p); }
DENSORA_LANE void v_store(double* p, V x) { _mm512_storeu_pd(p, x); }
DENSORA_LANE V v_add(V a, V b) { return _mm512_add_pd(a, b); }
DENSORA_LANE V v_sub(V a, V b) { return _mm512_sub_pd(a, b); }
DENSORA_LANE V v_mul(V a, V b) { return _mm512_mul_pd(a, b); }
DENSORA_LANE V v_div(V a, V b) { return _mm512_div_pd(a, b); }
template <int pred>
DENSORA_LANE M v_cmp(V a, V b) { return _mm512_cmp_pd_mask(a, b, pred); }
DENSORA_LANE M m_not(M a) { return static_cast<M>(~a); }
DENSORA_LANE M m_and(M a, M b) { return static_cast<M>(a & b); }
DENSORA_LANE V v_blend(M m, V a, V b) { return _mm512_mask_blend_pd(m, b, a); }
DENSORA_LANE int m_bits(M m) { return m; }
// (Masked forms throughout: GCC 12 warns on the plain ones' undefined
// source.)
DENSORA_LANE V v_sqrt(V x) { return _mm512_mask_sqrt_pd(x, 0xff, x); }
DENSORA_LANE V v_fabs(V x) { return _mm512_abs_pd(x); }
// min and max return their second operand where either is NaN.
DENSORA_LANE V v_min(V a, V b) { return _mm512_mask_min_pd(a, 0xff, a, b); }
DENSORA_LANE V v_max(V a, V b) { return _mm512_mask_max_pd(a, 0xff, a, b); }
DENSORA_LANE V v_trunc(V x) {
  return _mm512_mask_roundscale_pd(x, 0xff, x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}
// 2^k for whole k in -1022..1023, from k + 1.5 * 2^52 (k in its low bits).
DENSORA_LANE V v_pow2_shifted(V k_shifted) {
  const __m512i e = _mm512_add_epi64(_mm512_castpd_si512(k_shifted), _mm512_set1_epi64(1023));
  return _mm512_castsi512_pd(_mm512_mask_slli_epi64(e, 0xff, e, 52));
}
// Node indices: whole numbers (0 .. modip_size) in 32-bit lanes.
typedef __m256i I;
DENSORA_LANE I i_of(V x) { return _mm512_mask_cvttpd_epi32(_mm256_setzero_si256(), 0xff, x); }
DENSORA_LANE V i_gather(const double* base, I i, int offset) {
  return _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xff,
                                  _mm256_add_epi32(i, _mm256_set1_epi32(offset)), base, 8);
}
// The CCIR series kernel (exact) of the same instruction set.
constexpr auto series = lanes::series_avx512;

#else  // AVX2: a mask lane has all its bits set or clear

typedef __m256d V;
typedef __m256d M;
constexpr int per = 4;
DENSORA_LANE V v_set(double x) { return _mm256_set1_pd(x); }
DENSORA_LANE V v_load(const double* p) { return _mm256_loadu_pd(p); }
DENSORA_LANE void v_store(double* p, V x) { _mm256_storeu_pd(p, x); }
DENSORA_LANE V v_add(V a, V b) { return _mm256_add_pd(a, b); }
DENSORA_LANE V v_sub(V a, V b) { return _mm256_sub_pd(a, b); }
DENSORA_LANE V v_mul(V a, V b) { return _mm256_mul_pd(a, b); }
DENSORA_LANE V v_div(V a, V b) { return _mm256_div_pd(a, b); }
template <int pred>
DENSORA_LANE M v_cmp(V a, V b) { return _mm256_cmp_pd(a, b, pred); }
DENSORA_LANE M m_not(M a) {
  return _mm256_xor_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
}
DENSORA_LANE M m_and(M a, M b) { return _mm256_and_pd(a, b); }
DENSORA_LANE V v_blend(M m, V a, V b) { return _mm256_blendv_pd(b, a, m); }
DENSORA_LANE int m_bits(M m) { return _mm256_movemask_pd(m); }
DENSORA_LANE V v_sqrt(V x) { return _mm256_sqrt_pd(x); }
DENSORA_LANE V v_fabs(V x) {
  return _mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL)));
}
// min and max return their second operand where either is NaN.
DENSORA_LANE V v_min(V a, V b) { return _mm256_min_pd(a, b); }
DENSORA_LANE V v_max(V a, V b) { return _mm256_max_pd(a, b); }
DENSORA_LANE V v_trunc(V x) { return _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
// 2^k for whole k in -1022..1023, from k + 1.5 * 2^52 (k in its low bits).
DENSORA_LANE V v_pow2_shifted(V k_shifted) {
  return _mm256_castsi256_pd(_mm256_slli_epi64(
      _mm256_add_epi64(_mm256_castpd_si256(k_shifted), _mm256_set1_epi64x(1023)), 52));
}
// Node indices: whole numbers (0 .. modip_size) in 32-bit lanes.
typedef __m128i I;
DENSORA_LANE I i_of(V x) { return _mm256_cvttpd_epi32(x); }
DENSORA_LANE V i_gather(const double* base, I i, int offset) {
  return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), base,
                                  _mm_add_epi32(i, _mm_set1_epi32(offset)),
                                  _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
}
constexpr auto series = lanes::series_avx2;

#endif

// glibc's vector routines of this instruction set, bound once before the
// kernels run (see fast.cpp).
typedef V (*Fn1)(V);
typedef V (*Fn2)(V, V);
Fn1 mvec_log, mvec_sin, mvec_cos;
Fn2 mvec_atan2;
DENSORA_LANE V v_log(V x) { return mvec_log(x); }
DENSORA_LANE V v_sin(V x) { return mvec_sin(x); }
DENSORA_LANE V v_cos(V x) { return mvec_cos(x); }
DENSORA_LANE V v_atan2(V y, V x) { return mvec_atan2(y, x); }

// exp within 1 ulp, inline: the argument reduction and rational
// approximation of the classic freely distributable libm (x = k ln2 + r,
// |r| <= ln2 / 2, ln2 in two parts so that k ln2's high part is exact),
// the scale 2^k applied in two halves so that results down to the
// subnormals and up to the overflow come out right. NaN stays NaN.
DENSORA_LANE V v_exp(V x) {
  constexpr double ln2_hi = 6.93147180369123816490e-01;
  constexpr double ln2_lo = 1.90821492927058770002e-10;
  constexpr double inv_ln2 = 1.44269504088896338700e+00;
  constexpr double p1 = 1.66666666666666019037e-01, p2 = -2.77777777770155933842e-03,
                   p3 = 6.61375632143793436117e-05, p4 = -1.65339022054652515390e-06,
                   p5 = 4.13813679705723846039e-08;
  const V shifter = v_set(0x1.8p52);  // adding it rounds to a whole number
  x = v_max(v_set(-746.0), v_min(v_set(710.0), x));  // beyond: 0 and inf
  const V ks = v_add(v_mul(x, v_set(inv_ln2)), shifter);
  const V k = v_sub(ks, shifter);
  const V hi = v_sub(x, v_mul(k, v_set(ln2_hi)));
  const V lo = v_mul(k, v_set(ln2_lo));
  const V r = v_sub(hi, lo);
  const V t = v_mul(r, r);
  V p = v_add(v_set(p4), v_mul(t, v_set(p5)));
  p = v_add(v_set(p3), v_mul(t, p));
  p = v_add(v_set(p2), v_mul(t, p));
  p = v_add(v_set(p1), v_mul(t, p));
  const V c = v_sub(r, v_mul(t, p));
  const V y = v_sub(v_set(1.0),
                    v_sub(v_sub(lo, v_div(v_mul(r, c), v_sub(v_set(2.0), c))), hi));
  const V k1s = v_add(v_mul(k, v_set(0.5)), shifter);  // about k / 2
  const V k2s = v_add(v_sub(k, v_sub(k1s, shifter)), shifter);
  return v_mul(v_mul(y, v_pow2_shifted(k1s)), v_pow2_shifted(k2s));
}

// A vector of W doubles (K machine vectors: independent chains the core
// can overlap) and a lane mask, with what the formulas ask of their number
// type. A block is taken W lanes at a time.
constexpr int K = 2;
constexpr int W = K * per;
static_assert(width % W == 0 && W % GeoBlock::width == 0,
              "a block is a whole number of packs, a pack of series blocks");
struct Mask {
  M m[K];
};
struct Pack {
  V v[K];
  Pack() = default;
  Pack(double x) {  // in every lane
    for (int k = 0; k < K; ++k) v[k] = v_set(x);
  }
};

#define DENSORA_PACK_OP(op, fn)                                       \
  DENSORA_LANE Pack operator op(Pack a, Pack b) {                     \
    Pack r;                                                           \
    for (int k = 0; k < K; ++k) r.v[k] = fn(a.v[k], b.v[k]);          \
    return r;                                                         \
  }
DENSORA_PACK_OP(+, v_add)
DENSORA_PACK_OP(-, v_sub)
DENSORA_PACK_OP(*, v_mul)
DENSORA_PACK_OP(/, v_div)
#undef DENSORA_PACK_OP

#define DENSORA_PACK_CMP(op, pred)                                    \
  DENSORA_LANE Mask operator op(Pack a, Pack b) {                     \
    Mask r;                                                           \
    for (int k = 0; k < K; ++k) r.m[k] = v_cmp<pred>(a.v[k], b.v[k]); \
    return r;                                                         \
  }
DENSORA_PACK_CMP(<, _CMP_LT_OQ)
DENSORA_PACK_CMP(>, _CMP_GT_OQ)
DENSORA_PACK_CMP(<=, _CMP_LE_OQ)
DENSORA_PACK_CMP(>=, _CMP_GE_OQ)
DENSORA_PACK_CMP(==, _CMP_EQ_OQ)
#undef DENSORA_PACK_CMP

DENSORA_LANE Mask operator!(Mask a) {
  for (int k = 0; k < K; ++k) a.m[k] = m_not(a.m[k]);
  return a;
}
DENSORA_LANE Mask operator&(Mask a, Mask b) {
  for (int k = 0; k < K; ++k) a.m[k] = m_and(a.m[k], b.m[k]);
  return a;
}
DENSORA_LANE Pack select(Mask m, Pack a, Pack b) {
  for (int k = 0; k < K; ++k) a.v[k] = v_blend(m.m[k], a.v[k], b.v[k]);
  return a;
}
// Lane j's mask in bit j.
DENSORA_LANE int lane_bits(Mask m) {
  int b = 0;
  for (int k = 0; k < K; ++k) b |= m_bits(m.m[k]) << (k * per);
  return b;
}
constexpr int all_lanes = (1 << W) - 1;

DENSORA_LANE Pack load(const double* p) {
  Pack r;
  for (int k = 0; k < K; ++k) r.v[k] = v_load(p + k * per);
  return r;
}
DENSORA_LANE void store(double* p, Pack x) {
  for (int k = 0; k < K; ++k) v_store(p + k * per, x.v[k]);
}
// Node indices of the lanes, and base[i + offset] in each lane.
struct Index {
  I i[K];
};
DENSORA_LANE Index index_of(Pack x) {
  Index r;
  for (int k = 0; k < K; ++k) r.i[k] = i_of(x.v[k]);
  return r;
}
DENSORA_LANE Pack vgather(const double* base, Index i, int offset) {
  Pack r;
  for (int k = 0; k < K; ++k) r.v[k] = i_gather(base, i.i[k], offset);
  return r;
}

#define DENSORA_PACK_FN(name, fn)                             \
  DENSORA_LANE Pack name(Pack x) {                            \
    for (int k = 0; k < K; ++k) x.v[k] = fn(x.v[k]);          \
    return x;                                                 \
  }
DENSORA_PACK_FN(vexp, v_exp)
DENSORA_PACK_FN(vlog, v_log)
DENSORA_PACK_FN(vsin, v_sin)
DENSORA_PACK_FN(vcos, v_cos)
DENSORA_PACK_FN(vsqrt, v_sqrt)
DENSORA_PACK_FN(vfabs, v_fabs)
DENSORA_PACK_FN(vtrunc, v_trunc)
#undef DENSORA_PACK_FN
DENSORA_LANE Pack vatan2(Pack y, Pack x) {
  for (int k = 0; k < K; ++k) y.v[k] = v_atan2(y.v[k], x.v[k]);
  return y;
}

DENSORA_LANE bool any_of(Mask m) { return lane_bits(m) != 0; }
DENSORA_LANE bool all_of(Mask m) { return lane_bits(m) == all_lanes; }
// Both sides where the lanes disagree; a side no lane takes is skipped.
template <class F, class G>
DENSORA_LANE Pack if_else(Mask m, F f, G g) {
  const int b = lane_bits(m);
  if (b == all_lanes) return Pack(f());
  if (b == 0) return Pack(g());
  return select(m, Pack(f()), Pack(g()));
}

DENSORA_LANE Mask is_inf(Pack x) { return vfabs(x) == Pack(__builtin_inf()); }
DENSORA_LANE Mask is_finite(Pack x) { return vfabs(x) < Pack(__builtin_inf()); }
// Arguments beyond the limit are clamped (their results are not used): far
// out, exp's results are subnormal, which costs the CPU a slow assist per
// lane. A NaN stays NaN.
DENSORA_LANE Pack vexp_within(Pack x, double limit) {
  return vexp(select(x > limit, limit, select(x < -limit, -limit, x)));
}

// fmod_whole lane by lane: the comparisons for 0 <= x < 4y, std::fmod for
// lanes beyond.
DENSORA_LANE Pack vfmod_whole(Pack x, double y) {
  const Pack r = select(x < y, x, select(x < 2 * y, x - y, select(x < 3 * y, x - 2 * y, x - 3 * y)));
  const int in = lane_bits((x >= 0.0) & (x < 4 * y));
  if (in == all_lanes) return r;
  double xs[W], rs[W];
  store(xs, x);
  store(rs, r);
  for (int j = 0; j < W; ++j)
    if (!(in >> j & 1)) rs[j] = std::fmod(xs[j], y);
  return load(rs);
}

DENSORA_LANE Mask mask_of(bool b) { return Pack(b ? 1.0 : 0.0) > 0.0; }

// Lanes past n repeat lane 0, so that they compute something harmless.
void fill_unused(Block& b) {
  for (int k = b.n; k < width; ++k) {
    b.lat[k] = b.lat[0], b.lon[k] = b.lon[0];
    b.epoch[k] = b.epoch[0];
    b.maps[k] = b.maps[0];
    b.fof2[k] = b.fof2[0], b.hmf2[k] = b.hmf2[0], b.m3000[k] = b.m3000[0];
  }
}

// The epoch terms of lanes o .. o + W - 1.
struct LaneEpoch {
  Pack ut1, sdelta, cdelta, flx_root, r12;
  Mask winter, summer;
};
LaneEpoch lane_epoch(const Block& b, int o) {
  const Epoch* e0 = b.epoch[o];
  bool one = true;
  for (int j = 1; j < W; ++j) one &= b.epoch[o + j] == e0;
  bool w, s;
  if (one) {
    month_season(e0->mth1, w, s);
    return LaneEpoch{e0->ut1, e0->sdelta, e0->cdelta, e0->flx_root, e0->r12,
                     mask_of(w), mask_of(s)};
  }
  double v[7][W];
  for (int j = 0; j < W; ++j) {
    const Epoch& e = *b.epoch[o + j];
    month_season(e.mth1, w, s);
    v[0][j] = e.ut1, v[1][j] = e.sdelta, v[2][j] = e.cdelta;
    v[3][j] = e.flx_root, v[4][j] = e.r12;
    v[5][j] = w ? 1 : 0, v[6][j] = s ? 1 : 0;
  }
  return LaneEpoch{load(v[0]), load(v[1]), load(v[2]), load(v[3]), load(v[4]),
                   load(v[5]) > 0.0, load(v[6]) > 0.0};
}

// Modip at the lanes' positions (latitudes checked); NaN where a position
// is not finite.
DENSORA_LANE Pack lane_modip(const double* grid, Pack lat, Pack lon) {
  const Mask ok = is_finite(lat) & is_finite(lon);
  Pack first, fx, fy;
  formula::modip_cell(select(ok, lat, 0.0), select(ok, lon, 0.0), first, fx, fy);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return formula::modip_at(grid, index_of(first), select(ok, fx, nan), select(ok, fy, nan));
}

// Lanes o .. o + W - 1 of a block: the point chain's steps for lanes.
DENSORA_KERNEL void profiles_part(Block& b, int o) {
  using namespace formula;
  const LaneEpoch ep = lane_epoch(b, o);
  const Pack lat = load(b.lat + o), lon = load(b.lon + o);
  // Lanes whose peak comes from the CCIR maps, and lanes given theirs (a
  // pack may hold both: maps that give way to the CCIR peak outside them).
  const CcirEpoch* maps[W];
  const CcirEpoch* some = nullptr;
  double is_ccir[W];
  for (int j = 0; j < W; ++j) {
    is_ccir[j] = b.maps[o + j] != nullptr ? 1 : 0;
    if (some == nullptr) some = b.maps[o + j];
  }
  for (int j = 0; j < W; ++j) maps[j] = b.maps[o + j] != nullptr ? b.maps[o + j] : some;
  const Mask ccir_lanes = load(is_ccir) > 0.0;
  const int ccir_bits = lane_bits(ccir_lanes);
  const bool ccir = ccir_bits != 0;
  const Geometry<Pack> g = point_geometry(ep, lat, lon, [&] {
    return ccir ? lane_modip(b.modip_grid, lat, lon) : Pack(0.0);
  });
  F2PeakOf<Pack> v;
  if (ccir) {
    // The series' position terms straight into its blocks.
    constexpr int nb = W / GeoBlock::width;
    GeoBlock geo[nb];
    const auto put = [&](Pack x, double (GeoBlock::*row)[GeoBlock::width]) {
      double t[W];
      store(t, x);
      for (int q = 0; q < nb; ++q)
        std::memcpy(geo[q].*row, t + q * GeoBlock::width, sizeof(double) * GeoBlock::width);
    };
    put(vsin(g.xmodip * dr), &GeoBlock::ss);
    put(g.clat, &GeoBlock::clat);
    // The harmonics by the angle-sum recurrence from the first: a few
    // units in the last place, like the vector routines themselves.
    const Pack c1 = vcos(lon * dr), s1 = vsin(lon * dr);
    Pack c = c1, sn = s1;
    Pack cs[9], ss[9];
    cs[1] = c1, ss[1] = s1;
    for (int i = 2; i <= 8; ++i) {
      const Pack cn = c1 * c - s1 * sn;
      sn = s1 * c + c1 * sn;
      c = cn;
      cs[i] = c, ss[i] = sn;
    }
    for (int i = 1; i <= 8; ++i) {
      double t[2][W];
      store(t[0], cs[i]);
      store(t[1], ss[i]);
      for (int q = 0; q < nb; ++q) {
        std::memcpy(geo[q].ci[i], t[0] + q * GeoBlock::width, sizeof(double) * GeoBlock::width);
        std::memcpy(geo[q].si[i], t[1] + q * GeoBlock::width, sizeof(double) * GeoBlock::width);
      }
    }
    // The exact series, a series block at a time.
    double f[W], m[W];
    for (int q = 0; q < nb; ++q) {
      const int gb = q * GeoBlock::width;
      const CcirEpoch* e = maps[gb];
      bool one_epoch = true;
      for (int j = 1; j < GeoBlock::width; ++j) one_epoch &= maps[gb + j] == e;
      if (one_epoch) {
        series(e->ff, e->xm, geo[q], f + gb, m + gb);
      } else {
        for (int j = 0; j < GeoBlock::width; ++j)
          maps[gb + j]->eval_lane(geo[q], j, f[gb + j], m[gb + j]);
      }
    }
    v.fof2 = load(f);
    v.m3000 = load(m);
  }
  if (ccir_bits != all_lanes) {
    const Pack fof2 = load(b.fof2 + o), m3000 = load(b.m3000 + o);
    v.hmf2 = load(b.hmf2 + o);
    v.fof2 = ccir ? select(ccir_lanes, v.fof2, fof2) : fof2;
    v.m3000 = ccir ? select(ccir_lanes, v.m3000, m3000) : m3000;
  }
  Pack hm[3], aep[3], bb[6];
  profile_from_peak(
      lat, ep.winter, ep.summer, ep.flx_root, ep.r12, g.chi, v,
      [&](Pack efoe) {
        if (!ccir) return v.hmf2;
        const Pack derived = peakh(efoe, v.fof2, v.m3000);
        return ccir_bits == all_lanes ? derived : select(ccir_lanes, derived, v.hmf2);
      },
      hm, aep, bb);
  for (int i = 0; i < 3; ++i) store(b.hm[i] + o, hm[i]), store(b.aep[i] + o, aep[i]);
  for (int i = 0; i < 6; ++i) store(b.bb[i] + o, bb[i]);
}

}  // namespace

void bind(const VectorMaths::Set& m) {
  mvec_log = reinterpret_cast<Fn1>(m.log);
  mvec_sin = reinterpret_cast<Fn1>(m.sin);
  mvec_cos = reinterpret_cast<Fn1>(m.cos);
  mvec_atan2 = reinterpret_cast<Fn2>(m.atan2);
}

void exps(const double* x, int n, double* y) {
  for (int i = 0; i < n; i += per) {
    double t[per] = {};
    const int m = n - i < per ? n - i : per;
    std::memcpy(t, x + i, sizeof(double) * m);
    v_store(t, v_exp(v_load(t)));
    std::memcpy(y + i, t, sizeof(double) * m);
  }
}

void profiles(Block& b) {
  fill_unused(b);
  for (int o = 0; o < width; o += W) profiles_part(b, o);
}

DENSORA_KERNEL void densities(const Block& b, int n, const unsigned char* pos,
                              const double* h, double* const* out) {
  for (int i0 = 0; i0 < n; i0 += W) {
    const int m = n - i0 < W ? n - i0 : W;
    Pack v[12], hv;
    // Points in lanes first, first + 1, ... (one height per lane, as random
    // points are): the block's rows as they are.
    const int first = pos[i0];
    bool in_order = m == W && first + W <= width;
    for (int j = 1; j < W && in_order; ++j) in_order = pos[i0 + j] == first + j;
    if (in_order) {
      hv = load(h + i0);
      for (int q = 0; q < 3; ++q) {
        v[q] = load(b.hm[q] + first);
        v[3 + q] = load(b.aep[q] + first);
      }
      for (int q = 0; q < 6; ++q) v[6 + q] = load(b.bb[q] + first);
    } else {
      double hs[W], p[12][W];
      for (int j = 0; j < W; ++j) {
        const int i = i0 + (j < m ? j : 0);
        const int l = pos[i] < width ? pos[i] : 0;
        hs[j] = h[i];
        for (int q = 0; q < 3; ++q) {
          p[q][j] = b.hm[q][l];
          p[3 + q][j] = b.aep[q][l];
        }
        for (int q = 0; q < 6; ++q) p[6 + q][j] = b.bb[q][l];
      }
      hv = load(hs);
      for (int q = 0; q < 12; ++q) v[q] = load(p[q]);
    }
    double r[W];
    store(r, formula::neden(hv, v, v + 3, v + 6));
    for (int j = 0; j < m; ++j) *out[i0 + j] = r[j];
  }
}

}  // namespace densora::fast::DENSORA_FAST_ISA

#undef DENSORA_LANE
#undef DENSORA_KERNEL

