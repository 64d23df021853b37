// Peak and loudness measuring, the measuring pass over a second copy of an input, measuring while the
// caller reads, and the gain.
#include "media/audio_loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "media/audio_input.h"
#include "media/audio_input_internal.h"
#include "platform/mem_alloc.h"

namespace {

// The energy of -70 LKFS.
const double kAbsoluteGate = std::pow(10.0, (-70.0 + 0.691) / 10.0);

// Computes the gain before freeing the meter, because in loudness mode the gain is taken from the
// meter's stored blocks.
void SetGain(AudioInRecord* r) {
  r->gain = AudioInGainFor(r->normalizeMode, r->normalizeTarget, r->peak, r->meter);
  AudioInFreeMeter(r);
}

}  // namespace

// Designs both filters for the given rate instead of using fixed coefficients. A rate below 10
// would make the sub-block 0 frames long, and LoudnessMeterFeed would then loop without consuming
// its input.
LoudnessMeter* LoudnessMeterCreate(uint32_t mode, uint32_t rate, uint32_t channels) {
  if (mode != AUDIOIN_NORMALIZE_LOUDNESS || rate < 10 || channels < 1 || channels > LOUDNESS_MAX_CHANNELS)
    return nullptr;
  LoudnessMeter* m = static_cast<LoudnessMeter*>(MemAlloc(sizeof(LoudnessMeter)));
  if (!m) return nullptr;
  // The zeros are the filters' silent history, the empty sums and the null `blocks` with capacity
  // 0 that the first block grows from.
  std::memset(m, 0, sizeof *m);
  const double fs = rate;
  {
    const double f0 = 1681.974450955533, q = 0.7071752369554196, g = 3.999843853973347;
    const double k = std::tan(M_PI * f0 / fs);
    const double vh = std::pow(10.0, g / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    m->shelfB0 = (vh + vb * k / q + k * k) / a0;
    m->shelfB1 = 2.0 * (k * k - vh) / a0;
    m->shelfB2 = (vh - vb * k / q + k * k) / a0;
    m->shelfA1 = 2.0 * (k * k - 1.0) / a0;
    m->shelfA2 = (1.0 - k / q + k * k) / a0;
  }
  {
    const double q = 0.5003270373238773;
    const double k = std::tan(119.8061151453059 / fs);
    const double a0 = 1.0 + k / q + k * k;
    m->passB0 = 1.0;
    m->passB1 = -2.0;
    m->passB2 = 1.0;
    m->passA1 = 2.0 * (k * k - 1.0) / a0;
    m->passA2 = (1.0 - k / q + k * k) / a0;
  }
  for (uint32_t c = 0; c < channels; ++c) m->weights[c] = 1.0;
  m->samplesPerSubBlock = rate / 10;
  m->channels = channels;
  return m;
}

void LoudnessMeterFree(LoudnessMeter* meter) {
  if (!meter) return;
  MemFree(meter->blocks);
  MemFree(meter);
}

// Filters the frames and adds their squares to the sums of the current sub-block; a finished
// sub-block moves into the ring, whose total makes a block. Filter history and partial sums stay
// in the meter between calls, so the sound may arrive in pieces of any length.
void LoudnessMeterFeed(LoudnessMeter* m, const int16_t* samples, uint64_t frames) {
  if (!m) return;
  const uint32_t channels = m->channels;
  while (frames) {
    // The frames up to the end of the current sub-block, channel by channel.
    const uint64_t run = std::min<uint64_t>(frames, m->samplesPerSubBlock - uint32_t(m->samplesInSubBlock));
    for (uint32_t c = 0; c < channels; ++c) {
      double x1 = m->x1[c], x2 = m->x2[c], y1 = m->y1[c], y2 = m->y2[c], z1 = m->z1[c], z2 = m->z2[c];
      double sum = m->sums[c];
      const int16_t* s = samples + c;
      for (uint64_t i = 0; i < run; ++i, s += channels) {
        const double x = *s / 32768.0;
        const double y = m->shelfB0 * x + m->shelfB1 * x1 + m->shelfB2 * x2 - m->shelfA1 * y1 - m->shelfA2 * y2;
        // The high pass runs on the shelf's outputs y, y1 and y2, so it must come before the
        // history shifts.
        const double z = y - 2.0 * y1 + y2 - m->passA1 * z1 - m->passA2 * z2;
        sum += z * z;
        x2 = x1, x1 = x, y2 = y1, y1 = y, z2 = z1, z1 = z;
      }
      m->x1[c] = x1, m->x2[c] = x2, m->y1[c] = y1, m->y2[c] = y2, m->z1[c] = z1, m->z2[c] = z2;
      m->sums[c] = sum;
    }
    samples += run * channels;
    frames -= run;
    m->samplesInSubBlock += int32_t(run);
    if (uint32_t(m->samplesInSubBlock) < m->samplesPerSubBlock) break;
    m->samplesInSubBlock = 0;
    for (uint32_t c = 0; c < channels; ++c) {
      m->ring[m->ringIndex][c] = m->sums[c];
      m->sums[c] = 0;
    }
    m->ringIndex = (m->ringIndex + 1) & 3;
    // The first three sub-blocks yield no block. At 48 kHz the first block is complete after 4 *
    // 4800 = 19200 frames, and each further 4800 frames complete another that shares 300 ms with
    // the one before.
    if (++m->subBlocksDone < 4) continue;
    double energy = 0;
    for (uint32_t c = 0; c < channels; ++c)
      energy += (m->ring[0][c] + m->ring[1][c] + m->ring[2][c] + m->ring[3][c]) * m->weights[c] /
                (4.0 * m->samplesPerSubBlock);
    if (m->blockCount == m->blockCapacity) {
      const uint32_t capacity = m->blockCapacity ? m->blockCapacity * 2 : 1024;
      double* grown = static_cast<double*>(MemAlloc(uint64_t(capacity) * sizeof(double)));
      if (!grown) continue;  // the block is dropped
      if (m->blocks) std::memcpy(grown, m->blocks, m->blockCount * sizeof(double));
      MemFree(m->blocks);
      m->blocks = grown;
      m->blockCapacity = capacity;
    }
    m->blocks[m->blockCount++] = energy;
  }
}

double LoudnessMeterGated(const LoudnessMeter* m) {
  if (!m || !m->blockCount) return -100;
  auto meanAbove = [&](double gate, double* mean) {
    double sum = 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < m->blockCount; ++i)
      if (m->blocks[i] >= gate) sum += m->blocks[i], ++count;
    if (count) *mean = sum / count;
    return count != 0;
  };
  double m1, m2;
  if (!meanAbove(kAbsoluteGate, &m1)) return -100;
  if (!meanAbove(std::max(kAbsoluteGate, 0.1 * m1), &m2)) return -100;
  return 10.0 * std::log10(m2) - 0.691;
}

void AudioInMeasureChunk(int32_t* peak, LoudnessMeter* meter, const int16_t* samples, uint64_t frames,
                         uint32_t channels) {
  int32_t top = *peak;
  for (uint64_t i = 0; i < frames * channels; ++i) top = std::max(top, std::min(std::abs(int32_t(samples[i])), 32767));
  *peak = top;
  LoudnessMeterFeed(meter, samples, frames);
}

float AudioInGainFor(int32_t mode, float target, int32_t peak, const LoudnessMeter* meter) {
  if (peak <= 0) return 1.0f;
  if (mode == AUDIOIN_NORMALIZE_PEAK) {
    // The target counts downwards from full scale, so 3 means -3 dB. The default gives 10^(-1 /
    // 20) * 32767 = 29203.6, and a peak of 16384 then gets the gain 1.78245.
    const double t = target == 0 ? 1.0 : target;
    return float(std::pow(10.0, -t / 20.0) * 32767.0) / float(peak);
  }
  if (mode != AUDIOIN_NORMALIZE_LOUDNESS) return 1.0f;
  const double t = target == 0 ? 16.0 : target;
  const double loudness = meter ? LoudnessMeterGated(meter) : -100;
  // A gated result cannot lie below -70, so -99 tells it apart from the -100 that means no result.
  // A loudness of -23 with the default target gives 10^((23 - 16) / 20) = 2.239.
  float gain = loudness > -99 ? float(std::pow(10.0, (-loudness - t) / 20.0)) : 1.0f;
  // The peak limit wins over the loudness target: with a peak of 30000 a gain of 2.239 is cut to
  // 32767 / 30000 = 1.092.
  if (float(peak) * gain > 32767.0f) gain = 32767.0f / float(peak);
  return gain;
}

void AudioInApplyGain(const AudioInRecord* r, int16_t* samples, uint64_t count) {
  const float gain = r->gain;
  if (gain == 1.0f) return;
  for (uint64_t i = 0; i < count; ++i) {
    float x = float(samples[i]) * gain;
    // Clamping matters when measuring stopped early: a measured peak of 8000 gives a peak gain of
    // 3.65, which takes a later 30000 far beyond 16 bits. A NaN fails the first comparison and
    // becomes -32768, so the cast stays defined.
    x = x > -32768.0f ? x : -32768.0f;
    x = x < 32767.0f ? x : 32767.0f;
    samples[i] = int16_t(std::nearbyint(x));
  }
}

void AudioInMeasureBlock(AudioInRecord* r, const int16_t* samples, uint64_t frames) {
  // The flag records the attempt, not its success: in peak mode the meter is null, and testing the
  // pointer would repeat the creation for each block.
  if (!r->meterCreated) {
    r->meter = LoudnessMeterCreate(uint32_t(r->normalizeMode), r->outputRate, r->outputChannels);
    r->meterCreated = 1;
  }
  AudioInMeasureChunk(&r->peak, r->meter, samples, frames, r->outputChannels);
}

void AudioInFreeMeter(AudioInRecord* r) {
  LoudnessMeterFree(r->meter);
  r->meter = nullptr;
}

void AudioInSetNormalizeTarget(AudioInRecord* r, float db) {
  if (r) r->normalizeTarget = std::fabs(db);
}

// Has to be called before the record is measured, otherwise it does nothing. The gain stays 1
// until AudioInFinishMeasure sets it.
void AudioInMeasureDuringRead(AudioInRecord* r) {
  if (!r || !r->normalizeMode || r->measured) return;
  r->measured = 1;
  r->gain = 1.0f;
  r->peak = 0;
  r->measureDuringRead = 1;
}

void AudioInFinishMeasure(AudioInRecord* r) {
  if (!r || !r->measureDuringRead) return;
  int16_t buffer[8192];
  const uint64_t frames = 16384 / r->outputBytesPerFrame;
  while (AudioInReadMeasured(r, buffer, frames)) {
  }
  SetGain(r);
  r->measureDuringRead = 0;
}

void AudioInMeasure(AudioInRecord* r) {
  if (!r) return;
  // Set before anything can fail, so an early return leaves the record marked as measured with a
  // gain of 1.
  r->measured = 1;
  r->gain = 1.0f;
  r->peak = 0;
  if (!r->measureName) return;
  AudioInRecord* copy = AudioInOpenRecord(r->measureName, r->outputRate, r->outputChannels, r->measureTrack,
                                          r->measureFlags, r->measureSkip, 0, nullptr);
  if (!copy) return;
  if (r->rangeCount) {
    copy->ranges = static_cast<AudioInRange*>(MemAlloc(uint64_t(r->rangeCount) * sizeof(AudioInRange)));
    if (copy->ranges) {
      std::memcpy(copy->ranges, r->ranges, uint64_t(r->rangeCount) * sizeof(AudioInRange));
      copy->rangeCount = r->rangeCount;
    }
  }
  copy->includedSize = r->includedSize;
  // With nothing included the reading loop is skipped, the peak stays 0 and the gain comes out as
  // 1.
  if (!copy->includedSize) copy->end = 1;
  LoudnessMeterFree(r->meter);
  r->meter = LoudnessMeterCreate(uint32_t(r->normalizeMode), copy->outputRate, copy->outputChannels);
  constexpr uint32_t kFrames = 4096;
  int16_t* buffer = static_cast<int16_t*>(MemAlloc(kFrames * copy->outputBytesPerFrame));
  int lastPercent = -1;
  while (buffer && !copy->end) {
    const uint64_t frames = AudioInRead(copy, buffer, kFrames * copy->outputBytesPerFrame) / copy->outputBytesPerFrame;
    if (!frames) break;
    AudioInMeasureChunk(&r->peak, r->meter, buffer, frames, copy->outputChannels);
    if (!r->message) continue;
    const int percent =
        copy->dataSize ? int(AudioInMulDiv(copy->dataSize - copy->bytesRemaining, 100, copy->dataSize)) : 100;
    if (percent == lastPercent) continue;
    lastPercent = percent;
    char text[64];
    std::snprintf(text, sizeof text, "Measuring the sound level (%i%%)...", percent);
    // A nonzero answer ends the pass, and SetGain then works with the peak and blocks gathered so
    // far.
    if (r->message(text, 0)) break;
  }
  MemFree(buffer);
  SetGain(r);
  AudioInClose(copy);
}
