/*
 * Codes 16-bit PCM block by block into packets of band step indexes and quantised transform
 * coefficients. Opening lays the encoder and its buffers out in one zeroed allocation and derives
 * band edges and hearing thresholds from the sample rate. For each block the caller asks for the
 * input position, writes samples there and encodes; it must ask again each time, since the
 * position moves past the kept overlap after the first block. Each channel passes through a
 * masking model, a step search per band and the run writer. Spectrum history and overlap carry
 * over between calls, so blocks of one track must arrive in order.
 */
#include "kivo/encode/kivo_audio_encoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "kivo/encode/kivo2_bit_writer.h"
#include "kivo/runtime/fft.h"
#include "kivo/runtime/kivo_audio_tables.h"
#include "platform/mem_alloc.h"

struct KivoAudioEncoder {
  uint32_t block;      // samples of one transform (times the channel count when interleaved)
  uint32_t inputSize;  // bytes of the PCM input buffer
  uint32_t overlap;    // bytes kept from one block to the next
  uint32_t channels;   // coded channels: 1 when interleaved
  uint32_t flags;
  float scale;         // 1 / sqrt(block)
  // Base of the masking offset in dB: 12, times the channel count when interleaved.
  float offsetBase;
  uint32_t bandCount;
  uint32_t bandStart[26];  // first bin of each band, bandStart[bandCount] = block / 2
  // Lowest hearing threshold among the band's coefficients; together with the quality level it
  // sets the smallest step index CodeChannel uses.
  float bandMinThreshold[25];
  float* threshold;        // absolute threshold of hearing per coefficient, dB
  float* keepPower;        // 10^(threshold / 10)
  float* history;          // per channel: magnitudes and phases of the two previous blocks
  float* samples;          // work areas of block + 16 floats
  float* analysis;
  float* coeffs;
  int32_t* quantised;
  uint8_t* input;
  uint8_t* packet;
  uint32_t packetBytes;
  // Total PCM bytes put in by the caller; reported trails it until the last block has accounted
  // for the rest.
  uint64_t given;
  uint64_t reported;
  bool first;
};

namespace {

constexpr float kSpread[11] = {0.0000038f, 0.0010497f, 0.13477009f, 1.0f,       0.07875f,  0.0146941f,
                               0.0052495f, 0.0005273f, 0.0000507f,  0.0000048f, 0.0000004f};  // d = -3..7

// d is the masked band minus the masking band, so energy reaches seven bands upward but three
// downward; d = 0 reads entry 3, the full weight.
float Spread(int d) { return d < -3 || d > 7 ? 0.0f : kSpread[d + 3]; }

// Absolute threshold of hearing in dB at f kHz.
double HearingThreshold(double f) {
  return 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 0.001 * std::pow(f, 4);
}

// 29-bit float code: bits 0-4 the bit length e of the integer part, 5-27 floor(|v| 2^(23-e)), 28 the sign.
uint32_t FloatCode(float v) {
  double a = std::fabs(double(v));
  uint32_t e = a < 1 ? 0 : std::min<uint32_t>(31, uint32_t(std::bit_width(uint64_t(a))));
  uint32_t m = uint32_t(std::min(double(0x7FFFFF), std::floor(std::ldexp(a, 23 - int(e)))));
  return e | m << 5 | uint32_t(v < 0) << 28;
}

// The channel's samples as floats; a short buffer repeats its last sample up to the block.
void Gather(const KivoAudioEncoder& e, uint32_t channel, uint32_t bytes, float* out) {
  // Counts whole frames. Interleaved coding has e.channels = 1, so there every sample of every
  // channel counts towards the longer block.
  uint32_t available = std::min(bytes / 2 / e.channels, e.block);
  const auto* pcm = reinterpret_cast<const int16_t*>(e.input);
  for (uint32_t i = 0; i < available; ++i) out[i] = pcm[i * e.channels + channel];
  float last = available ? out[available - 1] : 0.0f;
  std::fill(out + available, out + e.block, last);
}

// Masking offset per band in dB from the spectrum of the analysis copy.
void MaskingOffsets(KivoAudioEncoder& e, uint32_t channel, int32_t quality, float* offset) {
  const uint32_t bins = e.block / 2;
  // Four arrays of block / 2 floats per coded channel, which is the 2 * block per channel that
  // KivoAudioEncoderOpen reserves.
  float* magnitude1 = e.history + size_t(channel) * 4 * bins;
  float* magnitude2 = magnitude1 + bins;
  float* phase1 = magnitude2 + bins;
  float* phase2 = phase1 + bins;
  const float* spectrum = e.analysis;

  double energy[25] = {}, tonal[25] = {};
  for (uint32_t k = 0; k < e.bandCount; ++k) {
    double weighted = 0, magnitudes = 0;
    for (uint32_t b = e.bandStart[k]; b < e.bandStart[k + 1]; ++b) {
      // Bin 0 keeps these fixed values whatever the signal; the other bins get a power floor, and
      // phase 0 when they are at it.
      float power = 1.0f, phase = 0.0f;
      if (b > 0) {
        float re = spectrum[2 * b], im = spectrum[2 * b + 1];
        power = re * re + im * im;
        if (power <= 0.0005f) {
          power = 0.0005f;
        } else {
          phase = std::atan2(-im, re);
        }
      }
      energy[k] += power;
      float g = std::sqrt(power);
      // Extends the last two blocks in a straight line: magnitudes 10 then 12 predict 14. A steady
      // tone follows its prediction, so u, the relative miss, comes out small; weak bins keep 0.5,
      // which counts as noise.
      float predicted = 2 * magnitude1[b] - magnitude2[b];
      float h = std::fabs(predicted) + g;
      float u = 0.5f;
      if (h >= 2.5f) {
        float dp = 2 * phase1[b] - phase2[b] - phase;
        float dm = predicted - g;
        u = std::sqrt(dp * dp + dm * dm) / h;
      }
      u = std::clamp(u, 0.05f, 0.5f);
      // The clamp bounds this logarithm: u = 0.05 gives a tonality of about 1.0 and u = 0.5 about
      // 0.01.
      weighted += g * (-0.43 * std::log(u) - 0.29);
      magnitudes += g;
      // Ages the history by one block. The older entry must be overwritten first, or the previous
      // block's value would be lost.
      magnitude2[b] = magnitude1[b];
      magnitude1[b] = g;
      phase2[b] = phase1[b];
      phase1[b] = phase;
    }
    uint32_t count = e.bandStart[k + 1] - e.bandStart[k];
    double tonality = magnitudes < 2.5 * count ? 0.0 : weighted / magnitudes;
    // Weighted by energy, so that dividing the two spread sums below gives an energy-weighted mean
    // tonality.
    tonal[k] = tonality * energy[k];
  }
  for (uint32_t j = 0; j < e.bandCount; ++j) {
    double spreadEnergy = 0, spreadTonal = 0;
    for (uint32_t i = 0; i < e.bandCount; ++i) {
      spreadEnergy += Spread(int(j) - int(i)) * energy[i];
      spreadTonal += Spread(int(j) - int(i)) * tonal[i];
    }
    double r = spreadEnergy <= 0.0005 ? 0.0 : std::clamp(spreadTonal / spreadEnergy, 0.0, 1.0);
    // Tonal bands need noise further below the signal than noisy ones. With base 12 and quality 4,
    // band 10 gets 25 + 12 - 8 = 29 dB for a pure tone but 6 + 12 - 8 = 10 dB for noise. The first
    // eight bands add the base twice.
    double off = r * (j + 15) + (1 - r) * 6 + e.offsetBase;
    if (j < 8) off += e.offsetBase;
    offset[j] = float(std::max(0.0, off - 2.0 * quality));
  }
}

// Squared quantisation error of values with one step.
double QuantisationError(const float* v, uint32_t count, float step) {
  double sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    float a = std::fabs(v[i]);
    // Must round and clip the way CodeChannel does, or the search would judge an error other than
    // the coded one.
    float q = std::min(std::floor(a / step + 0.5f), 32767.0f);
    double err = double(q) * step - a;
    sum += err * err;
  }
  return sum;
}

// The coarsest step index whose quantisation error stays within the band's allowed noise.
uint32_t SearchBandIndex(const float* v, uint32_t count, float offsetDb) {
  const float* steps = KivoAudioScales();
  float peak = 0;
  double energy = 0;
  for (uint32_t i = 0; i < count; ++i) {
    peak = std::max(peak, std::fabs(v[i]));
    energy += double(v[i]) * v[i];
  }
  uint32_t hi = 0;
  // Finds the last step not above the peak, as coarser steps soon round everything to zero.
  // Stopping at 94 keeps the probes below within the 96 steps.
  for (uint32_t i = 94; i > 0; --i)
    if (steps[i] <= peak) {
      hi = i;
      break;
    }
  double allowed = energy / std::pow(10.0, offsetDb / 10.0);
  // The slack admits an error equal to the limit but for rounding, such as that of an all-zero
  // band at offset 0.
  allowed += allowed * 1e-7;
  // A bisection in which high is never probed itself: with hi = 10 and every probe passing, it
  // tries 6, 9, 10 and 11. If no probe passes, index stays 0, the finest step.
  uint32_t low = 0, high = hi + 2, probe = (hi + 2) / 2, index = 0;
  double best = -1;
  for (;;) {
    double err = QuantisationError(v, count, steps[probe]);
    if (err <= allowed) {
      low = probe;
      // The error need not grow steadily with the step, so the passing probe with the largest
      // error wins; a tie goes to the later, coarser one.
      if (err >= best) {
        best = err;
        index = probe;
      }
    } else {
      high = probe;
    }
    uint32_t next = (low + high) / 2;
    if (next == probe) break;
    probe = next;
  }
  return index;
}

void WriteRuns(Kivo2EncBitWriter* w, const int32_t* q, uint32_t block, bool newLayout) {
  // Coefficients 0 and 1 travel as floats, so groups of eight start at 2. A block of 2048 gives
  // 256 groups, the last holding six; the largest block, 4096, fills all 512 widths.
  const uint32_t groups = (block - 2 + 7) / 8;
  uint32_t widths[512];
  for (uint32_t g = 0; g < groups; ++g) {
    uint32_t peak = 0;
    for (uint32_t k = 2 + 8 * g; k < std::min(block, 2 + 8 * g + 8); ++k) peak = std::max<uint32_t>(peak, std::abs(q[k]));
    // Magnitudes are clipped to 32767, so a width is at most 15 and fits its 4 bits.
    widths[g] = uint32_t(std::bit_width(peak));
  }
  uint32_t g = 0;
  while (g < groups) {
    uint32_t width = widths[g];
    uint32_t same = 1;
    while (g + same < groups && widths[g + same] == width) ++same;
    uint32_t length = 1;
    if (same == 1) {
      Kivo2EncPutBits(w, 0, 1);
    } else {
      // The longest run code whose groups all share the width; one may reach past the last group.
      int code = 15;
      while (kKivoAudioRunGroups[code] > same && g + same < groups) --code;
      // A run longer than the chosen entry leaves its other groups to the next pass. One that
      // reaches the last group takes code 15 at once, so length can carry g past groups, and last
      // is cut at block.
      length = kKivoAudioRunGroups[code];
      Kivo2EncPutBits(w, 1, 1);
      Kivo2EncPutBits(w, uint32_t(code), 4);
    }
    Kivo2EncPutBits(w, width, 4);
    uint32_t first = 2 + 8 * g, last = std::min(block, first + 8 * length);
    if (width > 0) {
      for (uint32_t k = first; k < last; ++k) {
        Kivo2EncPutBits(w, uint32_t(std::abs(q[k])), width);
        // A zero has no sign bit, so a reader must know the magnitude before it can tell whether a
        // sign follows.
        if (!newLayout && q[k] != 0) Kivo2EncPutBits(w, q[k] < 0, 1);
      }
      if (newLayout)
        for (uint32_t k = first; k < last; ++k)
          if (q[k] != 0) Kivo2EncPutBits(w, q[k] < 0, 1);
    }
    g += length;
  }
}

void CodeChannel(KivoAudioEncoder& e, Kivo2EncBitWriter* w, uint32_t channel, uint32_t bytes, int32_t quality) {
  const uint32_t block = e.block;
  const bool perChannel = e.flags & KIVO_AUDIO_ENC_PER_CHANNEL;
  const bool newLayout = e.flags & KIVO_AUDIO_ENC_NEW_LAYOUT;

  // Analysis copy with smooth ends for the psychoacoustic model.
  Gather(e, channel, bytes, e.samples);
  // Fades a 32nd of the block at each end, 64 samples of 2048, along a curve running from 0 to 1.
  if (block >= 32) {
    uint32_t m = block / 32;
    auto ramp = [](float o) { return 3 * o * o - 2 * o * o * o; };
    for (uint32_t j = 0; j < m; ++j) {
      float* head = &e.samples[j];
      float* tail = &e.samples[block - m + j];
      *head *= ramp(float(j) / float(m));
      *tail *= ramp(float(m - j) / float(m));
      if (std::fabs(*head) <= 0.001f) *head = 0;
      if (std::fabs(*tail) <= 0.001f) *tail = 0;
    }
  }
  FftForwardReal(e.analysis, e.samples, block);
  for (uint32_t i = 0; i < block; ++i) e.analysis[i] *= e.scale;
  float offset[25];
  MaskingOffsets(e, channel, quality, offset);

  // The coefficients that are coded: DCT-II per channel (its first value halved), or the real FFT.
  Gather(e, channel, bytes, e.samples);
  // The samples were gathered again because the fades changed them in place, and the coded
  // spectrum has to come from the unfaded signal.
  if (perChannel) {
    FftForwardDct(e.coeffs, e.samples, block);
    e.coeffs[0] *= 0.5f;
  } else {
    FftForwardReal(e.coeffs, e.samples, block);
  }
  for (uint32_t i = 0; i < block; ++i) e.coeffs[i] *= e.scale;

  uint32_t index[25];
  for (uint32_t k = 0; k < e.bandCount; ++k) {
    uint32_t first = 2 * e.bandStart[k], count = 2 * e.bandStart[k + 1] - first;
    index[k] = SearchBandIndex(e.coeffs + first, count, offset[k]);
    // Steps finer than the hearing threshold plus quality are wasted. With quality 4 and a
    // threshold of 6 dB the floor is 10; index 12 stands for 7.97, so it rises to (10 + 0.3319) /
    // 0.664 = 15, the nearest index.
    float floor = float(quality) + e.bandMinThreshold[k];
    if (index[k] < 255 && floor > float(index[k]) * 0.664f)
      index[k] = std::min<uint32_t>(255, uint32_t(std::max(0.0f, (floor + 0.3319f) / 0.664f)));
    // Past the 96-entry step table every index stands for its last step.
    index[k] = std::min(index[k], KIVO_AUDIO_SCALE_COUNT - 1);
  }

  Kivo2EncPutBits(w, FloatCode(e.coeffs[0]), 29);
  Kivo2EncPutBits(w, FloatCode(e.coeffs[1]), 29);
  for (uint32_t k = 0; k < e.bandCount; ++k) Kivo2EncPutBits(w, index[k], newLayout ? 7 : 8);

  const float* steps = KivoAudioScales();
  // Raises the keep limit from band 8 up by 10 dB per quality level: level 4 multiplies the power
  // by 10000.
  const float loudBands = std::pow(10.0f, float(quality));
  e.quantised[0] = e.quantised[1] = 0;
  for (uint32_t k = 0; k < e.bandCount; ++k) {
    float step = steps[index[k]];
    float keepScale = k < 8 ? 1.0f : loudBands;
    for (uint32_t c = std::max(2u, 2 * e.bandStart[k]); c < 2 * e.bandStart[k + 1]; ++c) {
      float v = e.coeffs[c];
      int32_t q = 0;
      if (v * v >= e.keepPower[c] * keepScale) q = int32_t(std::min(std::floor(std::fabs(v) / step + 0.5f), 32767.0f));
      e.quantised[c] = v < 0 ? -q : q;
    }
  }
  WriteRuns(w, e.quantised, block, newLayout);
}

}  // namespace

KivoAudioEncoder* KivoAudioEncoderOpen(uint32_t sampleRate, uint32_t channels, uint32_t flags) {
  if (flags & KIVO_AUDIO_ENC_NEW_LAYOUT) flags |= KIVO_AUDIO_ENC_PER_CHANNEL;
  const bool perChannel = flags & KIVO_AUDIO_ENC_PER_CHANNEL;
  const uint32_t perChannelBlock = KivoAudioBlockLength(sampleRate);
  // Two interleaved channels of 2048 samples just fit the 4096 limit, which is also what the width
  // table in WriteRuns holds.
  if (channels == 0 || (perChannel && channels > 2) || (!perChannel && channels * perChannelBlock > 4096))
    return nullptr;
  FftSelectKernels();

  const uint32_t block = perChannel ? perChannelBlock : perChannelBlock * channels;
  const uint32_t coded = perChannel ? channels : 1;
  const uint32_t inputSize = channels * perChannelBlock * 2;
  // A coefficient takes at most 16 bits and a group 5 more, so a channel of 2048 needs about 34300
  // of its 49152 bits, headers included.
  const uint32_t packetBytes = 3 * channels * perChannelBlock;
  const size_t work = block + 16;
  // This sum must match the take calls below: an array added there without room here would push
  // input and packet past the allocation.
  size_t floats = 2 * size_t(block) + size_t(coded) * 2 * block + 3 * work;
  size_t bytes = (sizeof(KivoAudioEncoder) + 63) / 64 * 64 + floats * 4 + work * 4 + inputSize + packetBytes;
  auto* memory = static_cast<uint8_t*>(MemAllocBlock(uint32_t(bytes)));
  if (!memory) return nullptr;
  std::memset(memory, 0, bytes);

  auto* e = reinterpret_cast<KivoAudioEncoder*>(memory);
  float* next = reinterpret_cast<float*>(memory + (sizeof(KivoAudioEncoder) + 63) / 64 * 64);
  auto take = [&next](size_t count) {
    float* p = next;
    next += count;
    return p;
  };
  e->threshold = take(block);
  e->keepPower = take(block);
  e->history = take(size_t(coded) * 2 * block);
  e->samples = take(work);
  e->analysis = take(work);
  e->coeffs = take(work);
  e->quantised = reinterpret_cast<int32_t*>(take(work));
  e->input = reinterpret_cast<uint8_t*>(next);
  e->packet = e->input + inputSize;

  e->block = block;
  e->inputSize = inputSize;
  e->overlap = channels * perChannelBlock / 8;
  e->channels = coded;
  e->flags = flags;
  e->packetBytes = packetBytes;
  e->scale = 1.0f / std::sqrt(float(block));
  e->offsetBase = perChannel ? 12.0f : 12.0f * channels;
  e->first = true;

  // Interleaved samples form one signal at channels times the rate, so its band edges are computed
  // on that wider spectrum.
  const uint32_t rate = perChannel ? sampleRate : sampleRate * channels;
  const uint32_t nyquist = uint32_t((uint64_t(rate) + 1) / 2);
  e->bandCount = KivoAudioBandCount(nyquist);
  for (uint32_t k = 0; k < e->bandCount; ++k) e->bandStart[k] = uint32_t(uint64_t(block / 2) * kKivoAudioBandHz[k] / nyquist);
  // Set directly, so that the last band reaches the end of the spectrum whatever its nominal edge.
  e->bandStart[e->bandCount] = block / 2;

  const double kHzPerStep = perChannel ? 1.0 / 1000 : 1.0 / 1000 / channels;
  for (uint32_t k = 0; k < block; ++k) {
    // Coefficient 0 gives f = 0 and an infinite threshold. It goes unused: the minimum below
    // starts at 1000, and CodeChannel tests coefficients from 2 on.
    double f = double(uint64_t(nyquist) * k / block) * kHzPerStep;
    e->threshold[k] = float(HearingThreshold(f));
    e->keepPower[k] = float(std::pow(10.0, e->threshold[k] / 10.0));
  }
  for (uint32_t k = 0; k < e->bandCount; ++k) {
    float least = 1000.0f;
    for (uint32_t c = 2 * e->bandStart[k]; c < 2 * e->bandStart[k + 1]; ++c) least = std::min(least, e->threshold[c]);
    e->bandMinThreshold[k] = least;
  }
  return e;
}

void KivoAudioEncoderInput(KivoAudioEncoder* e, uint8_t** out, uint32_t* bytes) {
  uint32_t kept = e->first ? 0 : e->overlap;
  if (out) *out = e->input + kept;
  if (bytes) *bytes = e->inputSize - kept;
}

void KivoAudioEncode(KivoAudioEncoder* e, int32_t quality, uint32_t bytesWritten, const uint8_t** packet,
                     uint32_t* size, uint32_t* consumed) {
  e->given += bytesWritten;
  // From the second block on, the kept overlap precedes the new bytes and counts as input. This
  // must read first before it is cleared.
  uint32_t bytes = std::min(e->inputSize, e->first ? bytesWritten : bytesWritten + e->overlap);
  e->first = false;

  Kivo2EncBitWriter w;
  Kivo2EncBitWriterInit(&w, e->packet, e->packetBytes);
  if (e->flags & KIVO_AUDIO_ENC_PER_CHANNEL) Kivo2EncPutBits(&w, 0, 2);
  for (uint32_t channel = 0; channel < e->channels; ++channel) CodeChannel(*e, &w, channel, bytes, quality);
  uint32_t blockSize = uint32_t(Kivo2EncFlush(&w));

  std::memmove(e->input, e->input + e->inputSize - e->overlap, e->overlap);
  // The overlap is held back until a later block covers it. With 5000 bytes of mono in 2048-sample
  // blocks, the first call takes 4096 and reports 3840; the second takes 904 and reports the
  // remaining 1160.
  uint32_t taken = uint32_t(std::min<uint64_t>(e->given - e->reported, e->inputSize - e->overlap));
  e->reported += taken;
  if (packet) *packet = e->packet;
  if (size) *size = blockSize;
  if (consumed) *consumed = taken;
}
