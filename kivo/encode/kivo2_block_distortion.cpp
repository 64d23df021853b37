/*
 * Scores a rebuilt 16x16 area against its source in two stages. A step-SAD kernel first gives the
 * summed and the largest counted difference, with edge flags turned into column masks for the
 * upper and lower rows. The texture term then adds a share of the activity difference once that
 * sum is large enough. It reads the source activities stored in the distortion source, so
 * Kivo2EncSourceActivity must have filled the plane before it is measured.
 */
#include "kivo/encode/kivo2_block_distortion.h"

#include <emmintrin.h>

#include <cstddef>

#include "kivo/encode/kivo2_enc_kernels.h"

namespace {

// Row masks: every column counts, only the right eight, only the left eight, none.
alignas(16) constexpr uint8_t kRowMasks[4][16] = {
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
    {}};

// Bit 1 of subArea moves down 16 rows and bit 0 moves right 16 pixels: with a pitch of 64,
// sub-area 3 starts at 64 * 16 + 16 = 1040.
const uint8_t* SubArea(const uint8_t* plane, int32_t pitch, int subArea) {
  return plane + ptrdiff_t{pitch} * 16 * (subArea >> 1) + 16 * (subArea & 1);
}

bool LumaSized(int plane) { return plane == 0 || plane >= 3; }

// Kivo2EncTextureTerm through a kernel table its caller already holds; inlined into the measure, which
// runs for every rebuild the coder weighs.
[[gnu::always_inline]] inline float TextureTerm(const Kivo2EncKernelTable& k, uint32_t sad, uint32_t maxDiff,
                                                const uint8_t* recon, int32_t reconPitch,
                                                const Kivo2EncDistortionSource& mb, int plane, int subArea,
                                                Kivo2EncReconActivity* activity) {
  // This exit leaves the activity record untouched, so a record that was unknown stays unknown
  // after a small SAD.
  if (sad < 200) return float(sad + maxDiff);
  Kivo2EncReconActivity own;
  // The local record starts uninitialised, so known must be cleared before it is tested.
  if (!activity) activity = &own, own.known = false;
  if (!activity->known) {
    k.activity16x16(activity->block, recon, reconPitch);
    // Later measures given this record skip the kernel, so the caller must clear known once the
    // reconstruction's pixels change.
    activity->known = true;
  }
  // Sum of the four blocks' absolute activity differences, lane by lane in 32 bits: an 8x8 block's
  // activity lies within +-2^21 (its SATD against zero is at most 64 x 64 x 255), so nothing overflows.
  __m128i d = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(activity->block)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(mb.activity[plane][subArea])));
  // The sign is 0 or -1 per lane, and xor then subtract negates only negative lanes: -5 becomes 4,
  // then 5.
  const __m128i sign = _mm_srai_epi32(d, 31);
  d = _mm_sub_epi32(_mm_xor_si128(d, sign), sign);
  d = _mm_add_epi32(d, _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2)));
  d = _mm_add_epi32(d, _mm_shuffle_epi32(d, _MM_SHUFFLE(2, 3, 0, 1)));
  const int32_t t = _mm_cvtsi128_si32(d);
  // The weight climbs from 0 at a SAD of 200 to 1 at 1000. A SAD of 600 gives 0.5, so t = 320 adds
  // 0.5 * 0.0625 * 320 = 10. The early return keeps the unsigned subtraction from wrapping.
  const double g = sad <= 1000 ? (sad - 200) * 0.00125 : 1.0;
  return float(sad + maxDiff + g * 0.0625 * double(t));
}

template <bool kMasked>
float Measure(const uint8_t* recon, int32_t reconPitch, const Kivo2EncDistortionSource& mb, int plane,
              int32_t srcPitch, int subArea, Kivo2EncReconActivity* activity) {
  int top = 0, bottom = 0;
  if (plane == 0) {
    top = bottom = mb.edgeFlags >> subArea & 1 ? 3 : 0;
  } else if (plane <= 2) {
    // Each pair of flags directly indexes kRowMasks: flags 0101 give 1 for both halves, so only
    // the right eight columns count.
    top = mb.edgeFlags & 3;
    bottom = mb.edgeFlags >> 2 & 3;
  }
  const uint8_t* src = SubArea(mb.src[plane], srcPitch, subArea);
  const Kivo2EncKernelTable& k = Kivo2EncKernels();
  uint32_t largest = 0, sad;
  if (kMasked && plane != 3 && mb.vis[plane]) {
    sad = k.stepSad16Masked(&largest, recon, src, reconPitch, srcPitch, SubArea(mb.vis[plane], srcPitch, subArea),
                            kRowMasks[top], kRowMasks[bottom]);
  } else {
    sad = k.stepSad16(&largest, recon, src, reconPitch, srcPitch, kRowMasks[top], kRowMasks[bottom]);
  }
  return TextureTerm(k, sad, largest, recon, reconPitch, mb, plane, subArea, activity);
}

}  // namespace

void Kivo2EncSourceActivity(Kivo2EncDistortionSource* mb, int plane, int32_t srcPitch) {
  const int areas = LumaSized(plane) ? 4 : 1;
  const Kivo2EncActivityKernel activity = Kivo2EncKernels().activity16x16;
  // Chroma fills sub-area 0 alone; its other three entries keep whatever they held.
  for (int a = 0; a < areas; ++a) activity(mb->activity[plane][a], SubArea(mb->src[plane], srcPitch, a), srcPitch);
}

float Kivo2EncTextureTerm(uint32_t sad, uint32_t maxDiff, const uint8_t* recon, int32_t reconPitch,
                          const Kivo2EncDistortionSource& mb, int plane, int subArea, Kivo2EncReconActivity* activity) {
  return TextureTerm(Kivo2EncKernels(), sad, maxDiff, recon, reconPitch, mb, plane, subArea, activity);
}

float Kivo2EncDistortion(const uint8_t* recon, int32_t reconPitch, const Kivo2EncDistortionSource& mb, int plane,
                         int32_t srcPitch, int subArea, Kivo2EncReconActivity* activity) {
  return Measure<false>(recon, reconPitch, mb, plane, srcPitch, subArea, activity);
}

float Kivo2EncDistortionMasked(const uint8_t* recon, int32_t reconPitch, const Kivo2EncDistortionSource& mb,
                               int plane, int32_t srcPitch, int subArea, Kivo2EncReconActivity* activity) {
  return Measure<true>(recon, reconPitch, mb, plane, srcPitch, subArea, activity);
}
