// The fast mode's kernels, written once for the lane types of each
// instruction set. Included once by each instruction-set unit (compiled with
// that set; called only where the CPU has it), which names its namespace in
// DENSORA_FAST_ISA. Everything here has internal linkage but the two entry
// points, so no code of one unit's instruction set can stand in for the
// baseline code of another.
#include <immintrin.h>

#include "core/ccir_lanes.hpp"
#include "core/fast.hpp"
#include "core/formulas.hpp"

// glibc's vector math library (libmvec): four doubles per call with AVX2,
// eight with AVX-512.
extern "C" {
__m256d _ZGVdN4v_exp(__m256d);
__m256d _ZGVdN4v_log(__m256d);
__m256d _ZGVdN4v_sin(__m256d);
__m256d _ZGVdN4v_cos(__m256d);
__m256d _ZGVdN4vv_atan2(__m256d, __m256d);
__m512d _ZGVeN8v_exp(__m512d);
__m512d _ZGVeN8v_log(__m512d);
__m512d _ZGVeN8v_sin(__m512d);
__m512d _ZGVeN8v_cos(__m512d);
__m512d _ZGVeN8vv_atan2(__m512d, __m512d);
}

namespace densora::fast::DENSORA_FAST_ISA {

void profiles(Block& b);
void densities(const Block& b, int n, const unsigned char* pos,
               const double* h, double* const* out);

namespace {

// Everything on a Pack is inlined: out of line, its vectors go through
// memory on every call.
#define DENSORA_LANE inline __attribute__((always_inline))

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
// base[first[k] + offset] in lane k. (Masked forms of gather and sqrt:
// GCC 12 warns on the plain ones' undefined source.)
DENSORA_LANE V v_gather(const double* base, const long long* first, int offset) {
  const __m512i i = _mm512_add_epi64(_mm512_loadu_si512(first), _mm512_set1_epi64(offset));
  return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xff, i, base, 8);
}
DENSORA_LANE V v_sqrt(V x) { return _mm512_mask_sqrt_pd(x, 0xff, x); }
DENSORA_LANE V v_fabs(V x) { return _mm512_abs_pd(x); }
DENSORA_LANE V v_exp(V x) { return _ZGVeN8v_exp(x); }
DENSORA_LANE V v_log(V x) { return _ZGVeN8v_log(x); }
DENSORA_LANE V v_sin(V x) { return _ZGVeN8v_sin(x); }
DENSORA_LANE V v_cos(V x) { return _ZGVeN8v_cos(x); }
DENSORA_LANE V v_atan2(V y, V x) { return _ZGVeN8vv_atan2(y, x); }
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
// base[first[k] + offset] in lane k.
DENSORA_LANE V v_gather(const double* base, const long long* first, int offset) {
  const __m256i i = _mm256_add_epi64(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first)),
      _mm256_set1_epi64x(offset));
  return _mm256_i64gather_pd(base, i, 8);
}
DENSORA_LANE V v_sqrt(V x) { return _mm256_sqrt_pd(x); }
DENSORA_LANE V v_fabs(V x) {
  return _mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL)));
}
DENSORA_LANE V v_exp(V x) { return _ZGVdN4v_exp(x); }
DENSORA_LANE V v_log(V x) { return _ZGVdN4v_log(x); }
DENSORA_LANE V v_sin(V x) { return _ZGVdN4v_sin(x); }
DENSORA_LANE V v_cos(V x) { return _ZGVdN4v_cos(x); }
DENSORA_LANE V v_atan2(V y, V x) { return _ZGVdN4vv_atan2(y, x); }
constexpr auto series = lanes::series_avx2;

#endif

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
DENSORA_LANE Pack gather(const double* base, const long long* first, int offset) {
  Pack r;
  for (int k = 0; k < K; ++k) r.v[k] = v_gather(base, first + k * per, offset);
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
// Arguments beyond the limit are clamped (their results are not used), so
// the vector routine stays on its fast path; a NaN stays NaN.
DENSORA_LANE Pack vexp_within(Pack x, double limit) {
  return vexp(select(x > limit, limit, select(x < -limit, -limit, x)));
}

DENSORA_LANE Mask mask_of(const bool* b) {
  double v[W];
  for (int k = 0; k < W; ++k) v[k] = b[k] ? 1.0 : 0.0;
  return load(v) > 0.0;
}

// Lanes past n repeat lane 0, so that they compute something harmless.
void fill_unused(Block& b) {
  for (int k = b.n; k < width; ++k) {
    b.lat[k] = b.lat[0], b.lon[k] = b.lon[0], b.xlt[k] = b.xlt[0];
    b.sdelta[k] = b.sdelta[0], b.cdelta[k] = b.cdelta[0];
    b.flx_root[k] = b.flx_root[0], b.r12[k] = b.r12[0];
    b.winter[k] = b.winter[0], b.summer[k] = b.summer[0];
    b.maps[k] = b.maps[0];
    b.modip_first[k] = b.modip_first[0];
    b.modip_fx[k] = b.modip_fx[0], b.modip_fy[k] = b.modip_fy[0];
    b.fof2[k] = b.fof2[0], b.hmf2[k] = b.hmf2[0], b.m3000[k] = b.m3000[0];
  }
}

// Lanes o .. o + W - 1 of a block.
void profiles_part(Block& b, int o) {
  using namespace formula;
  const Pack lat = load(b.lat + o), lon = load(b.lon + o);
  const Pack clat = vcos(lat * dr);
  Pack cchi, chi;
  solar_zenith(vsin(lat * dr), clat, vcos(pi12 * load(b.xlt + o)), load(b.sdelta + o),
               load(b.cdelta + o), cchi, chi);
  Pack fof2, m3000, hmf2;
  const bool ccir = b.maps[o] != nullptr;
  if (ccir) {
    Pack z[4];
    for (int k = 0; k < 4; ++k) {
      Pack col[4];
      for (int r = 0; r < 4; ++r)
        col[r] = gather(b.modip_grid, b.modip_first + o, r + modip_rows * k);
      z[k] = finter3(col, load(b.modip_fx + o));
    }
    double ss[W], cl[W], ci[9][W], si[9][W];
    store(ss, vsin(finter3(z, load(b.modip_fy + o)) * dr));
    store(cl, clat);
    // The harmonics by the angle-sum recurrence from the first: a few
    // units in the last place, like the vector routines themselves.
    const Pack c1 = vcos(lon * dr), s1 = vsin(lon * dr);
    Pack c = c1, sn = s1;
    store(ci[1], c1);
    store(si[1], s1);
    for (int i = 2; i <= 8; ++i) {
      const Pack cn = c1 * c - s1 * sn;
      sn = s1 * c + c1 * sn;
      c = cn;
      store(ci[i], c);
      store(si[i], sn);
    }
    // The exact series, a series block at a time.
    double f[W], m[W];
    for (int g = 0; g < W; g += GeoBlock::width) {
      GeoBlock geo;
      for (int j = 0; j < GeoBlock::width; ++j) {
        geo.ss[j] = ss[g + j];
        geo.clat[j] = cl[g + j];
        for (int i = 1; i <= 8; ++i) {
          geo.ci[i][j] = ci[i][g + j];
          geo.si[i][j] = si[i][g + j];
        }
      }
      const CcirEpoch* e = b.maps[o + g];
      bool one_epoch = true;
      for (int j = 1; j < GeoBlock::width; ++j) one_epoch &= b.maps[o + g + j] == e;
      if (one_epoch) {
        series(e->ff, e->xm, geo, f + g, m + g);
      } else {
        for (int j = 0; j < GeoBlock::width; ++j)
          b.maps[o + g + j]->eval_lane(geo, j, f[g + j], m[g + j]);
      }
    }
    fof2 = load(f);
    m3000 = load(m);
  } else {
    fof2 = load(b.fof2 + o);
    hmf2 = load(b.hmf2 + o);
    m3000 = load(b.m3000 + o);
  }
  Pack efoe, efof1;
  e_and_f1(lat, mask_of(b.winter + o), mask_of(b.summer + o), load(b.flx_root + o), chi,
           fof2, efoe, efof1);
  if (ccir) hmf2 = peakh(efoe, fof2, m3000);
  Pack hm[3], aep[3], bb[6];
  profile_parameters(hmf2, load(b.r12 + o), fof2, efof1, efoe, m3000, hm, bb, aep);
  for (int i = 0; i < 3; ++i) store(b.hm[i] + o, hm[i]), store(b.aep[i] + o, aep[i]);
  for (int i = 0; i < 6; ++i) store(b.bb[i] + o, bb[i]);
}

}  // namespace

void profiles(Block& b) {
  fill_unused(b);
  for (int o = 0; o < width; o += W) profiles_part(b, o);
}

void densities(const Block& b, int n, const unsigned char* pos,
               const double* h, double* const* out) {
  for (int i0 = 0; i0 < n; i0 += W) {
    const int m = n - i0 < W ? n - i0 : W;
    double hv[W], p[12][W];
    for (int j = 0; j < W; ++j) {
      const int i = i0 + (j < m ? j : 0);
      const int l = pos[i] < width ? pos[i] : 0;
      hv[j] = h[i];
      for (int q = 0; q < 3; ++q) {
        p[q][j] = b.hm[q][l];
        p[3 + q][j] = b.aep[q][l];
      }
      for (int q = 0; q < 6; ++q) p[6 + q][j] = b.bb[q][l];
    }
    Pack v[12];
    for (int q = 0; q < 12; ++q) v[q] = load(p[q]);
    double r[W];
    store(r, formula::neden(load(hv), v, v + 3, v + 6));
    for (int j = 0; j < m; ++j) *out[i0 + j] = r[j];
  }
}

}  // namespace densora::fast::DENSORA_FAST_ISA

#undef DENSORA_LANE

