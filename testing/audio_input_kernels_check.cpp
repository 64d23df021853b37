// The audio input's kernels: every sample conversion, both interpolations, both decimations and the
// 16-bit packing of every processor level against the scalar ones, on random sources (raw bytes for
// the conversions, so that float NaNs and infinities come too), strides, steps, phases and taps.
// Sources end against a guard page, so a read past the last sample a kernel may touch faults;
// outputs hold canaries around them.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "media/audio_input_kernels.h"
#include "testing/kernel_check.h"

namespace {

// Indexed by sample format, in the same order as kFormatNames; s24 samples are packed in 3 bytes,
// so their addresses need not be aligned.
constexpr uint32_t kSampleBytes[AUDIO_FORMAT_COUNT] = {1, 2, 3, 4, 4, 8};
constexpr const char* kFormatNames[AUDIO_FORMAT_COUNT] = {"u8", "s16", "s24", "s32", "f32", "f64"};
constexpr const char* kMapNames[AUDIO_MAP_COUNT] = {"one", "pair", "mean", "dup"};

// Buffers shared by all checks: one source area and a pair of output areas, one for the reference
// and one for the variant. Each trial lays out its source and output anew, so pointers from an
// earlier trial must not be kept.
struct Trial {
  KernelArea src;
  KernelCheckOutput out;

  const uint8_t* Source(KernelCheck* kc, int bytes) {
    const KernelFootprint fp{0, 1, 0, bytes};
    const KernelPlace place = KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack;
    return KernelCheckSource(kc, src, fp, fp.cols, place);
  }
  // Floats on the 16-bit scale in a source of `count` floats.
  const float* FloatSource(KernelCheck* kc, uint32_t count) {
    float* s = const_cast<float*>(reinterpret_cast<const float*>(Source(kc, int(count * 4))));
    // Reaches about ±41237, past the 16-bit range. Dividing by 97 leaves fractions that mostly
    // have no exact float value, so a variant that rounds or sums in another order shows a
    // difference.
    for (uint32_t i = 0; i < count; ++i) s[i] = float(KernelCheckRandomIn(kc, -4000000, 4000000)) / 97;
    return s;
  }
  void Output(KernelCheck* kc, int bytes) {
    const KernelFootprint fp{0, 1, 0, bytes};
    KernelOutputPrepare(kc, &out, fp, fp.cols, KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack);
  }
};

// Replaces every float or double NaN bit pattern at a sample boundary by 0.
void ClearNans(uint8_t* bytes, int size, int width) {
  // Steps by one byte, not by width, because an odd stride can put a sample at any offset; memcpy
  // keeps those unaligned reads legal. One pass is enough: in little-endian order, zeroing a
  // pattern also clears the top byte of every earlier pattern that overlaps it, so none of those
  // can turn into a NaN. Infinities stay.
  for (int i = 0; i + width <= size; ++i) {
    if (width == 4) {
      float v;
      std::memcpy(&v, bytes + i, 4);
      if (std::isnan(v)) std::memset(bytes + i, 0, 4);
    } else {
      double v;
      std::memcpy(&v, bytes + i, 8);
      if (std::isnan(v)) std::memset(bytes + i, 0, 8);
    }
  }
}

// Fixed sound for the bench calls: a sine on the 16-bit scale.
const float* BenchFloats() {
  // Built on the first call and kept. The longest bench read is the 2048 floats of the pack
  // kernel, well inside the 16384.
  static const std::vector<float> samples = [] {
    std::vector<float> s(16384);
    for (int i = 0; i < 16384; ++i) s[i] = float(20000 * std::sin(i * 0.01));
    return s;
  }();
  return samples.data();
}

AudioInKernelTable Table(uint32_t word) {
  AudioInKernelTable t;
  AudioInKernelTableFill(&t, word);
  return t;
}

void CheckConversions(KernelCheck* kc, Trial& trial) {
  for (int f = 0; f < AUDIO_FORMAT_COUNT; ++f) {
    for (int m = 0; m < AUDIO_MAP_COUNT; ++m) {
      // Fills a whole table for each processor word just to take one entry; the function pointer
      // stays valid after the table is gone.
      const auto variants = KernelCheckVariants<AudioConvertKernel>([&](uint32_t w) { return Table(w).convert[f][m]; });
      // Bytes a kernel reads from each frame: pair and mean take two channels, one and dup a
      // single one. Pair and dup write two floats per frame, so s24 mean reads 6 bytes and writes
      // one float.
      const uint32_t used = kSampleBytes[f] * (m == AUDIO_MAP_PAIR || m == AUDIO_MAP_MEAN ? 2 : 1);
      const uint32_t outChannels = m == AUDIO_MAP_PAIR || m == AUDIO_MAP_DUP ? 2 : 1;
      KernelCheckKernel(
          kc, std::string("convert ") + kFormatNames[f] + " " + kMapNames[m], variants,
          [&](AudioConvertKernel ref, AudioConvertKernel var) -> std::string {
            const uint64_t frames = uint64_t(KernelCheckRandomIn(kc, 0, 70));
            // Packed frames (the kernels' fast paths), frames of 6 to 8 channels, and odd strides.
            const uint32_t choice = KernelCheckRandom(kc) % 3;
            // No choice goes below the bytes used, so frames never overlap. For s24 pair the
            // strides are 6, then 18, 21 or 24, then 7 to 66.
            const uint32_t stride = choice == 0   ? used
                                    : choice == 1 ? kSampleBytes[f] * uint32_t(KernelCheckRandomIn(kc, 6, 8))
                                                  : used + uint32_t(KernelCheckRandomIn(kc, 1, 60));
            // The last frame counts only its used bytes, not a full stride: 3 frames of s16 pair
            // at stride 12 give 2 * 12 + 4 = 28 bytes. A kernel that loads the rest of the last
            // stride therefore leaves the source.
            const int bytes = frames ? int((frames - 1) * stride + used) : 0;
            uint8_t* src = const_cast<uint8_t*>(trial.Source(kc, bytes));
            // Which operand's NaN a sum of two NaNs carries is up to the compiler; every NaN packs to
            // -32768 alike, so the means get none.
            if (m == AUDIO_MAP_MEAN && f >= AUDIO_FORMAT_F32) ClearNans(src, bytes, f == AUDIO_FORMAT_F64 ? 8 : 4);
            trial.Output(kc, int(frames * outChannels * 4));
            ref(src, stride, reinterpret_cast<float*>(trial.out.ref), frames);
            var(src, stride, reinterpret_cast<float*>(trial.out.var), frames);
            return KernelOutputCompare(trial.out);
          },
          [&](AudioConvertKernel fn) {
            // Reads the source area directly, at most 1024 * 16 bytes for f64 pair, whatever the
            // trials left there.
            fn(trial.src.begin, used, reinterpret_cast<float*>(trial.out.ref_area.begin), 1024);
          });
    }
  }
}

void CheckInterpolations(KernelCheck* kc, Trial& trial) {
  for (uint32_t channels = 1; channels <= 2; ++channels) {
    const auto variants =
        KernelCheckVariants<AudioInterpolateKernel>([&](uint32_t w) { return Table(w).interpolate[channels - 1]; });
    KernelCheckKernel(
        kc, channels == 1 ? "interpolate mono" : "interpolate stereo", variants,
        [&](AudioInterpolateKernel ref, AudioInterpolateKernel var) -> std::string {
          const uint64_t groups = uint64_t(KernelCheckRandomIn(kc, 0, 40));
          // Input frames per output frame with 23 fraction bits, below 2. A quarter of the runs
          // take the rounded step from 44100 to 48000 Hz, 7707034.
          const uint32_t step = KernelCheckRandom(kc) % 4 ? uint32_t(KernelCheckRandomIn(kc, 1, (1 << 24) - 1))
                                                          : uint32_t(((44100ull << 23) + 24000) / 48000);
          const uint64_t phase = KernelCheckRandom(kc) & 0x7FFFFF;
          // The last of the 4 * groups outputs starts at its position's whole part and reads 4
          // frames. With one group, that step and phase 0, 3 * 7707034 >> 23 is 2, so 6 frames are
          // needed.
          const uint64_t frames = groups ? ((phase + (4 * groups - 1) * step) >> 23) + 4 : 0;
          const float* history = trial.FloatSource(kc, uint32_t(frames * channels));
          trial.Output(kc, int(groups * 4 * channels * 4));
          ref(history, reinterpret_cast<float*>(trial.out.ref), groups, step, phase);
          var(history, reinterpret_cast<float*>(trial.out.var), groups, step, phase);
          return KernelOutputCompare(trial.out);
        },
        [&](AudioInterpolateKernel fn) {
          fn(BenchFloats(), reinterpret_cast<float*>(trial.out.ref_area.begin), 256, 7707034, 0);
        });
  }
}

void CheckDecimations(KernelCheck* kc, Trial& trial) {
  // Room for two channels at the largest factor, 8, with 32 taps per unit of factor. Static
  // because the bench call reads it too, outside any trial.
  static float coefficients[2 * 32 * 8];
  for (uint32_t channels = 1; channels <= 2; ++channels) {
    const auto variants =
        KernelCheckVariants<AudioDecimateKernel>([&](uint32_t w) { return Table(w).decimate[channels - 1]; });
    KernelCheckKernel(
        kc, channels == 1 ? "decimate mono" : "decimate stereo", variants,
        [&](AudioDecimateKernel ref, AudioDecimateKernel var) -> std::string {
          const uint32_t m = uint32_t(KernelCheckRandomIn(kc, 2, 8)), taps = 32 * m;
          const uint64_t frames = uint64_t(KernelCheckRandomIn(kc, 0, 24));
          for (uint32_t i = 0; i < taps * channels; ++i) coefficients[i] = float(KernelCheckRandomIn(kc, -1000, 1000)) / 7919;
          // Each output moves the window of taps on by m frames: 3 outputs at m = 2 with 64 taps
          // need 2 * 2 + 64 = 68 input frames.
          const uint64_t inputFrames = frames ? (frames - 1) * m + taps : 0;
          const float* input = trial.FloatSource(kc, uint32_t(inputFrames * channels));
          trial.Output(kc, int(frames * channels * 4));
          ref(input, coefficients, taps, m, reinterpret_cast<float*>(trial.out.ref), frames);
          var(input, coefficients, taps, m, reinterpret_cast<float*>(trial.out.var), frames);
          return KernelOutputCompare(trial.out);
        },
        [&](AudioDecimateKernel fn) {
          fn(BenchFloats(), coefficients, 64, 2, reinterpret_cast<float*>(trial.out.ref_area.begin), 256);
        });
  }
}

// Favours inputs where roundings and saturations part ways: exact halves, eighths around both
// 16-bit limits, and special values. 0.49999997f is the float just below one half, which adding
// 0.5 and truncating would wrongly take to 1. The default serves two of the six draws, with values
// up to ±39062.5.
float PackInput(KernelCheck* kc) {
  switch (KernelCheckRandomIn(kc, 0, 5)) {
    case 0: return float(KernelCheckRandomIn(kc, -40000, 40000)) + 0.5f;
    case 1: return float(KernelCheckRandomIn(kc, -32770, -32766)) + float(KernelCheckRandomIn(kc, -4, 4)) / 8;
    case 2: return float(KernelCheckRandomIn(kc, 32765, 32769)) + float(KernelCheckRandomIn(kc, -4, 4)) / 8;
    case 3: {
      static constexpr float kSpecial[] = {INFINITY, -INFINITY, std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f,
                                           0.0f, -0.0f, 0.49999997f, -0.5f, 1.5f, -2.5f};
      return kSpecial[KernelCheckRandom(kc) % std::size(kSpecial)];
    }
    default: return float(KernelCheckRandomIn(kc, -20000000, 20000000)) / 512;
  }
}

void CheckPack(KernelCheck* kc, Trial& trial) {
  const auto variants = KernelCheckVariants<AudioPackKernel>([](uint32_t w) { return Table(w).pack; });
  KernelCheckKernel(
      kc, "pack to 16 bits", variants,
      [&](AudioPackKernel ref, AudioPackKernel var) -> std::string {
        // Zero covers the empty call, and lengths off a multiple of the register width exercise
        // the tails.
        const uint32_t count = uint32_t(KernelCheckRandomIn(kc, 0, 100));
        float* in = const_cast<float*>(reinterpret_cast<const float*>(trial.Source(kc, int(count * 4))));
        for (uint32_t i = 0; i < count; ++i) in[i] = PackInput(kc);
        trial.Output(kc, int(count * 2));
        ref(in, reinterpret_cast<int16_t*>(trial.out.ref), count);
        var(in, reinterpret_cast<int16_t*>(trial.out.var), count);
        return KernelOutputCompare(trial.out);
      },
      [&](AudioPackKernel fn) {
        fn(BenchFloats(), reinterpret_cast<int16_t*>(trial.out.ref_area.begin), 2048);
      });
}

void CheckAudioInputKernels(KernelCheck* kc) {
  Trial trial;
  trial.src = KernelAreaCreate(1 << 16);
  trial.out.ref_area = KernelAreaCreate(1 << 15);
  trial.out.var_area = KernelAreaCreate(1 << 15);
  // Gives the conversion benches, which read this area without preparing it, defined contents from
  // the start.
  std::memset(trial.src.begin, 0, size_t(trial.src.end - trial.src.begin));
  CheckConversions(kc, trial);
  CheckInterpolations(kc, trial);
  CheckDecimations(kc, trial);
  CheckPack(kc, trial);
  KernelAreaFree(trial.src);
  KernelAreaFree(trial.out.ref_area);
  KernelAreaFree(trial.out.var_area);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "audio input", CheckAudioInputKernels); }
