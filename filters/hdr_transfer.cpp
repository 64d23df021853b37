/*
 * Converts 16-bit HLG and PQ signals to linear values, computes the HLG display gain and picks
 * luma weights. An HLG signal indexes its table directly, while PQ and most gains interpolate
 * between two neighbouring entries. The HLG and gain tables share one once-flag, so
 * MovHlgGainLookup may run only after another call has built them; PQ needs no such step.
 */
#include "filters/hdr_transfer.h"

#include <cmath>
#include <mutex>

namespace {

constexpr int kHlgSize = 65536;
// One entry more than the 4096 steps, so the lookup can read entry b + 1 when b is 4095.
constexpr int kGainSize = 4097;

struct HdrTables {
  float hlg[kHlgSize];
  float gain[kGainSize];
};

HdrTables tables;
std::once_flag tablesBuilt;

void BuildTables() {
  for (int i = 0; i < kHlgSize; ++i) {
    float v = float(i) * (1.0f / 65535);
    tables.hlg[i] = v <= 0.5f ? v * v * 0.33333334f
                              : (std::exp((v - 0.55991073f) / 0.17883277f) + 0.28466892f) * 0.083333336f;
  }
  for (int i = 0; i < kGainSize; ++i) tables.gain[i] = std::pow(float(i) * (1.0f / 4096), 0.2f) * 1000 * 0.0125f;
}

}  // namespace

void MovLumaWeights(int32_t code, float out[3]) {
  static constexpr float kWeights[4][3] = {
      {0.212639f, 0.715169f, 0.072192f},  // BT.709
      {0.209492f, 0.721595f, 0.068913f},  // DCI-P3
      {0.228975f, 0.691739f, 0.079287f},  // P3-D65
      {0.2627f, 0.678f, 0.0593f},         // BT.2020
  };
  const float* w = code == 1 ? kWeights[0] : code == 11 ? kWeights[1] : code == 12 ? kWeights[2] : kWeights[3];
  for (int i = 0; i < 3; ++i) out[i] = w[i];
}

void MovHdrTablesInit() { std::call_once(tablesBuilt, BuildTables); }

float MovHlgToLinear(uint32_t signal) {
  MovHdrTablesInit();
  return tables.hlg[signal < kHlgSize ? signal : kHlgSize - 1];
}

float MovHlgOotfGain(float luminance) {
  MovHdrTablesInit();
  return MovHlgGainLookup(luminance);
}

float MovHlgGainLookup(float y) {
  float a = y * 4096;
  // The comparisons come before the truncation, so NaN and infinities never reach it.
  if (a >= 4096) return tables.gain[4096];
  if (a >= 1) {
    int b = int(a);
    float f = a - float(b);
    return (1 - f) * tables.gain[b] + f * tables.gain[b + 1];
  }
  return y > 0 ? std::pow(y, 0.2f) * 1000 * 0.0125f : 0.0f;
}

float MovPqToLinear(uint32_t signal) {
  uint32_t v = signal < 65535 ? signal : 65535;
  uint32_t k = v >> 4;
  // Entry k + 1 would lie past the table for k = 4095. Below that, signal 1608 gives k = 100 and f
  // = 0.5, the midpoint of entries 100 and 101.
  if (k >= 4095) return PqEotfTable[4095] * 125;
  float f = float(v & 15) * 0.0625f;
  return ((1 - f) * PqEotfTable[k] + f * PqEotfTable[k + 1]) * 125;
}
