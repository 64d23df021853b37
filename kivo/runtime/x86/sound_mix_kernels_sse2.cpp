// SSE2 mixer kernels: one block of 4 output frames per iteration, one frame per vector lane. Each
// lane gathers its own 4 source frames, the cubic weights come from the 4 lane fractions at once, and
// the result goes to the output layout with shuffles. The arithmetic is the scalar kernels', in
// their order, so both give the same floats.
#include <emmintrin.h>

#include "kivo/runtime/sound_mix_kernels.h"

namespace {

// Source frames x0..x3 of one lane as floats, for mono and for both channels of stereo.
__m128 MonoFrames(const int16_t* x) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x));
  return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
}

void StereoFrames(const int16_t* x, __m128* l, __m128* r) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
  *l = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(v, 16), 16));
  *r = _mm_cvtepi32_ps(_mm_srai_epi32(v, 16));
}

void Accumulate(float* out, __m128 v) { _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), v)); }

// Lane k of v in all four lanes.
template <int k>
__m128 Lane(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(k, k, k, k));
}

// The weights of an output layout arranged for 4 frames of 6 channels (24 floats in 6 vectors
// that repeat the pattern 0123 4501 2345) or for one frame of 8 channels (two vectors).
struct LayoutWeights {
  __m128 left[3], right[3];
};

LayoutWeights SixChannelWeights(const SoundMixWeights& w) {
  return {{_mm_setr_ps(w.left[0], w.left[1], w.left[2], w.left[3]), _mm_setr_ps(w.left[4], w.left[5], w.left[0], w.left[1]),
           _mm_setr_ps(w.left[2], w.left[3], w.left[4], w.left[5])},
          {_mm_setr_ps(w.right[0], w.right[1], w.right[2], w.right[3]),
           _mm_setr_ps(w.right[4], w.right[5], w.right[0], w.right[1]),
           _mm_setr_ps(w.right[2], w.right[3], w.right[4], w.right[5])}};
}

LayoutWeights EightChannelWeights(const SoundMixWeights& w) {
  return {{_mm_loadu_ps(w.left), _mm_loadu_ps(w.left + 4), _mm_setzero_ps()},
          {_mm_loadu_ps(w.right), _mm_loadu_ps(w.right + 4), _mm_setzero_ps()}};
}

// Four frames of values (one per lane) into the layout; stereo adds left x L + right x R per speaker.
template <int kOut, bool kStereo>
void EmitFour(float* out, __m128 l, __m128 r, const LayoutWeights& w) {
  auto put = [&](float* at, __m128 lv, __m128 rv, int k) {
    __m128 sum = _mm_mul_ps(lv, w.left[k]);
    if constexpr (kStereo) sum = _mm_add_ps(sum, _mm_mul_ps(rv, w.right[k]));
    Accumulate(at, sum);
  };
  if constexpr (kOut == 6) {
    put(out + 0, Lane<0>(l), Lane<0>(r), 0);
    put(out + 4, _mm_shuffle_ps(l, l, _MM_SHUFFLE(1, 1, 0, 0)), _mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 0, 0)), 1);
    put(out + 8, Lane<1>(l), Lane<1>(r), 2);
    put(out + 12, Lane<2>(l), Lane<2>(r), 0);
    put(out + 16, _mm_shuffle_ps(l, l, _MM_SHUFFLE(3, 3, 2, 2)), _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 3, 2, 2)), 1);
    put(out + 20, Lane<3>(l), Lane<3>(r), 2);
  } else {
    put(out + 0, Lane<0>(l), Lane<0>(r), 0);
    put(out + 4, Lane<0>(l), Lane<0>(r), 1);
    put(out + 8, Lane<1>(l), Lane<1>(r), 0);
    put(out + 12, Lane<1>(l), Lane<1>(r), 1);
    put(out + 16, Lane<2>(l), Lane<2>(r), 0);
    put(out + 20, Lane<2>(l), Lane<2>(r), 1);
    put(out + 24, Lane<3>(l), Lane<3>(r), 0);
    put(out + 28, Lane<3>(l), Lane<3>(r), 1);
  }
}

struct CubicWeights {
  __m128 c0, c1, c2, c3;
};

CubicWeights CubicAt(__m128i p) {
  const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(p, _mm_set1_epi32(0x7FFFFF))), _mm_set1_ps(1.0f / 8388608.0f));
  const __m128 half = _mm_set1_ps(0.5f), sixth = _mm_set1_ps(1.0f / 6.0f), third = _mm_set1_ps(1.0f / 3.0f);
  const __m128 t2 = _mm_mul_ps(t, t);
  const __m128 t3 = _mm_mul_ps(t2, t);
  const __m128 t3half = _mm_mul_ps(t3, half);
  return {_mm_mul_ps(_mm_sub_ps(t, t3), sixth), _mm_add_ps(_mm_sub_ps(_mm_mul_ps(t2, half), t), t3half),
          _mm_sub_ps(_mm_sub_ps(_mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(t, half)), t2), t3half),
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(t, third), _mm_mul_ps(t2, half)), _mm_mul_ps(t3, sixth))};
}

// Rows a0..a3 hold the nodes x0..x3 of lanes 0..3; transposed, they are the nodes by lane.
__m128 Interpolate(const CubicWeights& c, __m128 a0, __m128 a1, __m128 a2, __m128 a3) {
  _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
  return _mm_add_ps(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(a0, c.c0), _mm_mul_ps(a1, c.c1)), _mm_mul_ps(a2, c.c2)),
      _mm_mul_ps(a3, c.c3));
}

template <int kChannels, int kOut>
uint64_t Resample(const int16_t* src, float* mix, uint64_t blocks, uint32_t step, uint32_t* fraction,
                  const SoundMixWeights* weights) {
  const SoundMixWeights& w = *weights;
  const LayoutWeights layout = kOut == 6 ? SixChannelWeights(w) : EightChannelWeights(w);
  const __m128 w0 = _mm_set1_ps(w.left[0]);
  const __m128 w1 = _mm_set1_ps(kChannels == 1 ? w.left[1] : w.right[1]);
  const __m128i offsets = _mm_setr_epi32(0, int(step), int(2 * step), int(3 * step));
  uint64_t base = 0;
  uint32_t frac = *fraction;
  for (uint64_t b = 0; b < blocks; ++b, mix += 4 * kOut) {
    const __m128i p = _mm_add_epi32(_mm_set1_epi32(int(frac)), offsets);
    alignas(16) uint32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_srli_epi32(p, 23));
    const CubicWeights c = CubicAt(p);
    const int16_t* x[4];
    for (int j = 0; j < 4; ++j) x[j] = src + (base + index[j]) * kChannels;
    __m128 l, r = _mm_setzero_ps();
    if constexpr (kChannels == 1) {
      l = Interpolate(c, MonoFrames(x[0]), MonoFrames(x[1]), MonoFrames(x[2]), MonoFrames(x[3]));
    } else {
      __m128 ls[4], rs[4];
      for (int j = 0; j < 4; ++j) StereoFrames(x[j], &ls[j], &rs[j]);
      if constexpr (kOut == 1) {
        l = Interpolate(c, _mm_add_ps(ls[0], rs[0]), _mm_add_ps(ls[1], rs[1]), _mm_add_ps(ls[2], rs[2]),
                        _mm_add_ps(ls[3], rs[3]));
      } else {
        l = Interpolate(c, ls[0], ls[1], ls[2], ls[3]);
        r = Interpolate(c, rs[0], rs[1], rs[2], rs[3]);
      }
    }
    if constexpr (kOut == 1) {
      Accumulate(mix, _mm_mul_ps(l, w0));
    } else if constexpr (kOut == 2) {
      const __m128 a = _mm_mul_ps(l, w0);
      const __m128 bb = _mm_mul_ps(kChannels == 1 ? l : r, w1);
      Accumulate(mix, _mm_unpacklo_ps(a, bb));
      Accumulate(mix + 4, _mm_unpackhi_ps(a, bb));
    } else {
      EmitFour<kOut, kChannels == 2>(mix, l, r, layout);
    }
    const uint32_t advance = 4 * step + frac;
    base += advance >> 23;
    frac = advance & 0x7FFFFF;
  }
  *fraction = frac;
  return base;
}

}  // namespace

const SoundResampleKernel SoundResampleMonoTo1Sse2 = Resample<1, 1>, SoundResampleMonoTo2Sse2 = Resample<1, 2>,
                          SoundResampleMonoTo6Sse2 = Resample<1, 6>, SoundResampleMonoTo8Sse2 = Resample<1, 8>,
                          SoundResampleStereoTo1Sse2 = Resample<2, 1>, SoundResampleStereoTo2Sse2 = Resample<2, 2>,
                          SoundResampleStereoTo6Sse2 = Resample<2, 6>, SoundResampleStereoTo8Sse2 = Resample<2, 8>;

namespace {

// Four frames at a time; the scalar kernel takes the rest.
template <int kChannels>
void Spread(const int16_t* src, float* mix, uint32_t frames, const SoundMixWeights* weights) {
  const LayoutWeights layout = EightChannelWeights(*weights);
  uint32_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    __m128 l, r = _mm_setzero_ps();
    if constexpr (kChannels == 1)
      l = MonoFrames(src + i);
    else
      StereoFrames(src + 2 * i, &l, &r);
    EmitFour<8, kChannels == 2>(mix + 8 * i, l, r, layout);
  }
  (kChannels == 1 ? SoundSpreadMonoTo8 : SoundSpreadStereoTo8)(src + kChannels * i, mix + 8 * i, frames - i, weights);
}

}  // namespace

const SoundSpreadKernel SoundSpreadMonoTo8Sse2 = Spread<1>, SoundSpreadStereoTo8Sse2 = Spread<2>;

void SoundFloatToS16Sse2(float* samples, uint32_t count) {
  const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f), bias = _mm_set1_ps(32768.5f);
  const __m128i unbias = _mm_set1_epi32(32768);
  auto convert = [&](const float* at) {
    // max(x, lo) gives lo for a NaN, as the scalar conversion does.
    const __m128 x = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(at), lo), hi);
    return _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(x, bias)), unbias);
  };
  int16_t* out = reinterpret_cast<int16_t*>(samples);
  for (uint32_t i = 0; i + 8 <= count; i += 8) {
    const __m128i packed = _mm_packs_epi32(convert(samples + i), convert(samples + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
}
