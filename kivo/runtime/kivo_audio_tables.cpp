/*
 * Holds the fixed band and run-group tables, computes the scale table on demand, and counts the
 * bands that lie under a given Nyquist frequency.
 */
#include "kivo/runtime/kivo_audio_tables.h"

#include <cmath>

const uint32_t kKivoAudioBandHz[25] = {0,    100,  200,  300,  400,  510,  630,  770,  920,
                                       1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700,
                                       4400, 5300, 6400, 7700, 9500, 12000, 15500};

const uint8_t kKivoAudioRunGroups[16] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};

namespace {

struct ScaleTable {
  float s[KIVO_AUDIO_SCALE_COUNT];
  ScaleTable() {
    for (uint32_t i = 0; i < KIVO_AUDIO_SCALE_COUNT; ++i) s[i] = float(std::pow(10.0, 0.0664 * i));
  }
};

}  // namespace

const float* KivoAudioScales() {
  static const ScaleTable table;
  return table.s;
}

// With nyquist 4000 the edges 0 to 3700 pass and 4400 stops the count at 18.
uint32_t KivoAudioBandCount(uint32_t nyquist) {
  uint32_t n = 0;
  while (n < 25 && kKivoAudioBandHz[n] < nyquist) ++n;
  return n;
}
