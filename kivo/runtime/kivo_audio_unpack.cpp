#include "kivo/runtime/kivo_audio_unpack.h"

uint64_t KivoAudioUnpackGroupedScalar(const uint8_t* base, uint64_t magPos, uint64_t signPos, uint32_t width,
                                      uint32_t count, const float* scale, float* out) {
  for (uint32_t i = 0; i < count; ++i, magPos += width) {
    uint32_t magnitude = KivoAudioPeekBits(base, magPos, width);
    if (magnitude == 0) {
      out[i] = 0.0f;
      continue;
    }
    float v = float(magnitude) * scale[i];
    out[i] = KivoAudioPeekBits(base, signPos++, 1) ? -v : v;
  }
  return signPos;
}
