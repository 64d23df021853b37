// SSE2 audio input kernels: four frames of a conversion, four outputs of an interpolation and four
// products of a decimation a step, eight samples of a packing. Each adds and multiplies in the order
// of its scalar twin (audio_input_kernels.cpp), so the results are identical.
#include <emmintrin.h>

#include <cstring>

#include "media/audio_input_kernel_sets.h"

namespace {

constexpr uint32_t kSampleBytes[] = {1, 2, 3, 4, 4, 8};

int32_t Integer(const uint8_t* p, int format) {
  switch (format) {
    case AUDIO_FORMAT_U8: return (int32_t(p[0]) - 128) * 256;
    case AUDIO_FORMAT_S16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case AUDIO_FORMAT_S24: return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
    default: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

float F32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
double F64(const uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}

// One channel of four frames as floats on the 16-bit scale. The lanes are gathered in registers, not
// through memory, so that no wide load waits for narrow stores.
template <int kFormat>
__m128 Load4(const uint8_t* p, uint32_t stride) {
  if constexpr (kFormat == AUDIO_FORMAT_F32) {
    const __m128 v = stride == 4 ? _mm_loadu_ps(reinterpret_cast<const float*>(p))
                                 : _mm_setr_ps(F32(p), F32(p + stride), F32(p + 2 * stride), F32(p + 3 * stride));
    return _mm_mul_ps(v, _mm_set1_ps(32767.0f));
  } else if constexpr (kFormat == AUDIO_FORMAT_F64) {
    const __m128d scale = _mm_set1_pd(32767.0);
    const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_setr_pd(F64(p), F64(p + stride)), scale));
    const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_setr_pd(F64(p + 2 * stride), F64(p + 3 * stride)), scale));
    return _mm_movelh_ps(lo, hi);
  } else {
    __m128i v;
    if (kFormat == AUDIO_FORMAT_S16 && stride == 2) {
      const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
      v = _mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16);
    } else if (kFormat == AUDIO_FORMAT_S32 && stride == 4) {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
      v = _mm_setr_epi32(Integer(p, kFormat), Integer(p + stride, kFormat), Integer(p + 2 * stride, kFormat),
                         Integer(p + 3 * stride, kFormat));
    }
    const __m128 f = _mm_cvtepi32_ps(v);
    if constexpr (kFormat == AUDIO_FORMAT_S24) return _mm_mul_ps(f, _mm_set1_ps(1.0f / 256.0f));
    if constexpr (kFormat == AUDIO_FORMAT_S32) return _mm_mul_ps(f, _mm_set1_ps(1.0f / 65536.0f));
    return f;
  }
}

template <int kFormat, int kMap>
void Convert(const uint8_t* source, uint32_t stride, float* out, uint64_t frames) {
  constexpr uint32_t next = kSampleBytes[kFormat];
  const AudioConvertKernel tail = kAudioInKernelsC.convert[kFormat][kMap];
  uint64_t i = 0;
  if (kFormat == AUDIO_FORMAT_S16 && kMap == AUDIO_MAP_PAIR && stride == 4) {
    // Interleaved 16-bit stereo: eight samples a load, already in output order.
    for (; i + 4 <= frames; i += 4, source += 16, out += 8) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
      _mm_storeu_ps(out, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16)));
      _mm_storeu_ps(out + 4, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(w, w), 16)));
    }
  }
  for (; i + 4 <= frames; i += 4, source += 4 * uint64_t(stride)) {
    const __m128 a = Load4<kFormat>(source, stride);
    if constexpr (kMap == AUDIO_MAP_ONE) {
      _mm_storeu_ps(out, a);
      out += 4;
    } else if constexpr (kMap == AUDIO_MAP_MEAN) {
      _mm_storeu_ps(out, _mm_mul_ps(_mm_add_ps(a, Load4<kFormat>(source + next, stride)), _mm_set1_ps(0.5f)));
      out += 4;
    } else {
      const __m128 b = kMap == AUDIO_MAP_PAIR ? Load4<kFormat>(source + next, stride) : a;
      _mm_storeu_ps(out, _mm_unpacklo_ps(a, b));
      _mm_storeu_ps(out + 4, _mm_unpackhi_ps(a, b));
      out += 8;
    }
  }
  tail(source, stride, out, frames - i);
}

// The weights of four outputs at positions phase + k x step.
struct Weights4 {
  __m128 c0, c1, c2, c3;
};

// The fractions of positions p, p + step, p + 2 step, p + 3 step: their low 23 bits come out right in
// 32-bit lanes whatever wraps above them.
Weights4 WeightsAt(uint64_t p, uint32_t step) {
  const __m128i offsets = _mm_setr_epi32(0, int32_t(step), int32_t(2 * step), int32_t(3 * step));
  const __m128i fraction =
      _mm_and_si128(_mm_add_epi32(_mm_set1_epi32(int32_t(uint32_t(p))), offsets), _mm_set1_epi32(0x7FFFFF));
  const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(fraction), _mm_set1_ps(1.0f / 8388608.0f));
  const __m128 t2 = _mm_mul_ps(t, t);
  const __m128 t3 = _mm_mul_ps(t2, t);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 sixth = _mm_set1_ps(1.0f / 6.0f);
  const __m128 t3half = _mm_mul_ps(t3, half);
  const __m128 t2half = _mm_mul_ps(t2, half);
  return {_mm_mul_ps(_mm_sub_ps(t, t3), sixth), _mm_add_ps(_mm_sub_ps(t2half, t), t3half),
          _mm_sub_ps(_mm_sub_ps(_mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(t, half)), t2), t3half),
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(t, _mm_set1_ps(1.0f / 3.0f)), t2half), _mm_mul_ps(t3, sixth))};
}

void InterpolateMono(const float* history, float* out, uint64_t groups, uint32_t step, uint64_t phase) {
  for (uint64_t g = 0; g < groups; ++g, out += 4) {
    const uint64_t p = phase + 4 * g * step;
    const float* at[4];
    for (int j = 0; j < 4; ++j) at[j] = history + ((p + j * uint64_t(step)) >> 23);
    const Weights4 w = WeightsAt(p, step);
    __m128 s0 = _mm_loadu_ps(at[0]), s1 = _mm_loadu_ps(at[1]), s2 = _mm_loadu_ps(at[2]), s3 = _mm_loadu_ps(at[3]);
    _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
    const __m128 sum = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(s0, w.c0), _mm_mul_ps(s1, w.c1)), _mm_mul_ps(s2, w.c2)), _mm_mul_ps(s3, w.c3));
    _mm_storeu_ps(out, sum);
  }
}

// One stereo output in the low two lanes: the frames s0, s1 in `a`, s2, s3 in `b`, the weights
// [c0 c0 c1 c1] and [c2 c2 c3 c3].
inline __m128 StereoOutput(const float* s, __m128 w01, __m128 w23) {
  const __m128 pa = _mm_mul_ps(_mm_loadu_ps(s), w01);
  const __m128 pb = _mm_mul_ps(_mm_loadu_ps(s + 4), w23);
  __m128 x = _mm_add_ps(pa, _mm_movehl_ps(pa, pa));
  x = _mm_add_ps(x, pb);
  return _mm_add_ps(x, _mm_movehl_ps(pb, pb));
}

#define ZEL_STEREO_WEIGHTS(j)                                                    \
  StereoOutput(at[j], _mm_shuffle_ps(w.c0, w.c1, _MM_SHUFFLE(j, j, j, j)), \
               _mm_shuffle_ps(w.c2, w.c3, _MM_SHUFFLE(j, j, j, j)))

void InterpolateStereo(const float* history, float* out, uint64_t groups, uint32_t step, uint64_t phase) {
  for (uint64_t g = 0; g < groups; ++g, out += 8) {
    const uint64_t p = phase + 4 * g * step;
    const float* at[4];
    for (int j = 0; j < 4; ++j) at[j] = history + 2 * ((p + j * uint64_t(step)) >> 23);
    const Weights4 w = WeightsAt(p, step);
    _mm_storeu_ps(out, _mm_movelh_ps(ZEL_STEREO_WEIGHTS(0), ZEL_STEREO_WEIGHTS(1)));
    _mm_storeu_ps(out + 4, _mm_movelh_ps(ZEL_STEREO_WEIGHTS(2), ZEL_STEREO_WEIGHTS(3)));
  }
}
#undef ZEL_STEREO_WEIGHTS

// Four running sums of products over `count` floats (a multiple of 4).
inline __m128 Dot4(const float* x, const float* c, uint32_t count) {
  __m128 s = _mm_setzero_ps();
  for (uint32_t i = 0; i < count; i += 4) s = _mm_add_ps(s, _mm_mul_ps(_mm_loadu_ps(c + i), _mm_loadu_ps(x + i)));
  return s;
}

void DecimateMono(const float* input, const float* coefficients, uint32_t taps, uint32_t m, float* out,
                  uint64_t frames) {
  for (uint64_t o = 0; o < frames; ++o) {
    const __m128 s = Dot4(input + o * m, coefficients, taps);
    const __m128 pairs = _mm_add_ps(s, _mm_shuffle_ps(s, s, _MM_SHUFFLE(2, 3, 0, 1)));  // s0+s1, ., s2+s3, .
    out[o] = _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehl_ps(pairs, pairs)));
  }
}

void DecimateStereo(const float* input, const float* coefficients, uint32_t taps, uint32_t m, float* out,
                    uint64_t frames) {
  for (uint64_t o = 0; o < frames; ++o) {
    const __m128 s = Dot4(input + 2 * o * m, coefficients, 2 * taps);
    _mm_storel_pi(reinterpret_cast<__m64*>(out + 2 * o), _mm_add_ps(s, _mm_movehl_ps(s, s)));
  }
}

void Pack(const float* in, int16_t* out, uint64_t count) {
  const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    // max(x, lo) gives lo for a NaN x, as the scalar comparison does.
    const __m128 a = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i), lo), hi);
    const __m128 b = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i + 4), lo), hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
  }
  kAudioInKernelsC.pack(in + i, out + i, count - i);
}

}  // namespace

constinit const AudioInKernelTable kAudioInKernelsSse2 = {
    AUDIO_CONVERT_TABLE(Convert),
    {InterpolateMono, InterpolateStereo},
    {DecimateMono, DecimateStereo},
    Pack,
};
