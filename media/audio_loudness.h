// Sound normalisation's measures: the peak of 16-bit blocks and the programme loudness of ITU-R
// BS.1770 (K-weighting by a high shelf and a high pass in double precision, 400 ms blocks with 75 %
// overlap, an absolute gate at -70 LKFS and a relative gate 10 LU below the mean), and the gain that
// brings a measured sound to its target.
#pragma once

#include <cstdint>

constexpr int LOUDNESS_MAX_CHANNELS = 8;

struct LoudnessMeter {
  double shelfB0, shelfB1, shelfB2, shelfA1, shelfA2;
  double passB0, passB1, passB2, passA1, passA2;
  // Per channel: the previous two inputs and outputs of the shelf, the previous two outputs of the pass.
  double x1[LOUDNESS_MAX_CHANNELS], x2[LOUDNESS_MAX_CHANNELS];
  double y1[LOUDNESS_MAX_CHANNELS], y2[LOUDNESS_MAX_CHANNELS];
  double z1[LOUDNESS_MAX_CHANNELS], z2[LOUDNESS_MAX_CHANNELS];
  double weights[LOUDNESS_MAX_CHANNELS];
  double sums[LOUDNESS_MAX_CHANNELS];            // of the current 100 ms sub-block
  double ring[4][LOUDNESS_MAX_CHANNELS];         // the last four sub-blocks
  int32_t ringIndex;
  int32_t subBlocksDone;
  int32_t samplesInSubBlock;
  uint32_t samplesPerSubBlock;  // rate / 10
  uint32_t channels;
  double* blocks;  // energies of the 400 ms blocks (MemAlloc)
  uint32_t blockCount, blockCapacity;
};

// A meter for loudness mode (AUDIOIN_NORMALIZE_LOUDNESS), else null (also when memory runs out or the
// rate is below 10 Hz or the channels are not 1 to 8).
LoudnessMeter* LoudnessMeterCreate(uint32_t mode, uint32_t rate, uint32_t channels);
void LoudnessMeterFree(LoudnessMeter* meter);
// Interleaved 16-bit frames of the meter's channels.
void LoudnessMeterFeed(LoudnessMeter* meter, const int16_t* samples, uint64_t frames);
// The gated loudness in LUFS; -100 when no block passes the gates.
double LoudnessMeterGated(const LoudnessMeter* meter);

// Raises *peak to the largest |sample| (-32768 counts as 32767) and feeds the meter when there is one.
void AudioInMeasureChunk(int32_t* peak, LoudnessMeter* meter, const int16_t* samples, uint64_t frames,
                         uint32_t channels);
// The gain of a measured sound: mode AUDIOIN_NORMALIZE_PEAK or AUDIOIN_NORMALIZE_LOUDNESS, target in dB
// (0: 1 dB below full scale, or -16 LUFS), the meter null outside loudness mode.
float AudioInGainFor(int32_t mode, float target, int32_t peak, const LoudnessMeter* meter);
