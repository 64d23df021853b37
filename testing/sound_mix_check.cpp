// The sound mixer's kernels: each resampler, both eight-channel spreads and the 16-bit conversion of
// every processor level against the scalar ones, on random sources, steps, fractions and weights.
// Sources end against a guard page, so a read past the last frame a block may touch faults; the
// float mix around each output holds canaries.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kivo/runtime/sound_mix_kernels.h"
#include "testing/kernel_check.h"

namespace {

// Runs each selected kernel and its scalar reference on one shared source and compares what they
// leave in two separate buffers. CheckSoundMixKernels owns a single MixTrial, and the three checks
// reuse its memory in turn. Each check picks its kernel from a table filled per feature word, then
// hands KernelCheckKernel one lambda that compares and one for the bench. A comparing lambda draws
// its source and mix before it asks for Ref and Var, and an empty string means agreement. Steps
// and fractions are fixed point with 23 fractional bits, so 0x800000 is one source frame per
// output frame and the limit here is 24.
constexpr uint32_t kMaxStep = 0xC000000;

// The areas are created and freed by CheckSoundMixKernels, not by this struct. Each trial
// overwrites the contents of the one before.
struct MixTrial {
  KernelArea src;
  KernelCheckOutput out;
  SoundMixWeights weights;

  // A source of `bytes` bytes (2-byte aligned) against either guard.
  const int16_t* Source(KernelCheck* kc, int bytes) {
    const KernelFootprint fp{0, 1, 0, bytes};
    const KernelPlace place = KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack;
    return reinterpret_cast<const int16_t*>(KernelCheckSource(kc, src, fp, fp.cols, place));
  }

  // `count` floats of mix, the same random values in the reference and the variant.
  void Mix(KernelCheck* kc, uint32_t count) {
    // This step must come before any use of out.ref and out.var, which point at the places chosen
    // for this trial.
    const KernelFootprint fp{0, 1, 0, int(count * 4)};
    KernelOutputPrepare(kc, &out, fp, fp.cols, KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack);
    for (uint32_t i = 0; i < count; ++i) {
      // Eighths up to 50000 either way are exact in a float, and they go beyond the 16-bit range.
      const float v = float(KernelCheckRandomIn(kc, -400000, 400000)) / 8;
      std::memcpy(out.ref + 4 * i, &v, 4);
      std::memcpy(out.var + 4 * i, &v, 4);
    }
  }

  // A quarter of the slots are silent on both sides, a quarter have a left weight of exactly 1,
  // and the other weights lie between -2 and 2.
  void Weights(KernelCheck* kc) {
    for (int s = 0; s < 8; ++s) {
      const int kind = KernelCheckRandomIn(kc, 0, 3);
      weights.left[s] = kind == 0 ? 0.0f : kind == 1 ? 1.0f : float(KernelCheckRandomIn(kc, -20000, 20000)) / 10000;
      weights.right[s] = kind == 0 ? 0.0f : float(KernelCheckRandomIn(kc, -20000, 20000)) / 10000;
    }
  }

  // Valid from one Mix call to the next, since each call may place the output elsewhere.
  float* Ref() { return reinterpret_cast<float*>(out.ref); }
  float* Var() { return reinterpret_cast<float*>(out.var); }
};

// Never returns 0 or more than kMaxStep.
uint32_t RandomStep(KernelCheck* kc) {
  switch (KernelCheckRandomIn(kc, 0, 5)) {
    case 0: return uint32_t(KernelCheckRandomIn(kc, 1, 4096));                              // nearly still
    case 1: return kMaxStep;                                                                // the limit
    // Setting the low bit keeps the step odd, so it is never exactly 1.0 and the fraction changes
    // with every output frame.
    case 2: return uint32_t(0x800000 + KernelCheckRandomIn(kc, -64, 64)) | 1;               // about 1.0
    // The product needs 64 bits. The quotient is 7707033.6, so the two results are the whole steps
    // on either side of it.
    case 3: return uint32_t((uint64_t(44100) << 23) / 48000 + KernelCheckRandomIn(kc, 0, 1));  // a common ratio
    default: return uint32_t(KernelCheckRandomIn(kc, 1, int(kMaxStep)));
  }
}

// One past the last source frame `blocks` blocks read from the fraction on.
uint64_t FramesRead(uint64_t blocks, uint32_t step, uint32_t fraction) {
  // A block makes four output frames, the last of them at fraction + 3 * step, and four source
  // frames are counted from that position. With step 0x800000 and fraction 0, one block ends at 3
  // + 4 = 7; the second starts at base 4 and ends at 11.
  uint64_t base = 0, end = 0;
  for (uint64_t b = 0; b < blocks; ++b) {
    end = base + ((fraction + 3 * uint64_t(step)) >> 23) + 4;
    const uint64_t advance = 4 * uint64_t(step) + fraction;
    base += advance >> 23;
    // Only the part below one frame carries over, as the whole frames have just moved into base.
    fraction = uint32_t(advance & 0x7FFFFF);
  }
  return end;
}

void CheckResamplers(KernelCheck* kc, MixTrial& trial) {
  static constexpr const char* kNames[2][SOUND_LAYOUTS] = {
      {"resample mono to 1", "resample mono to 2", "resample mono to 6", "resample mono to 8"},
      {"resample stereo to 1", "resample stereo to 2", "resample stereo to 6", "resample stereo to 8"}};
  // Output channels per layout, in the same order as the names above.
  static constexpr uint32_t kOut[SOUND_LAYOUTS] = {1, 2, 6, 8};
  for (int channels = 1; channels <= 2; ++channels) {
    for (int layout = 0; layout < SOUND_LAYOUTS; ++layout) {
      // The table is local, but only the function pointer leaves the lambda.
      const auto variants = KernelCheckVariants<SoundResampleKernel>([&](uint32_t word) {
        SoundMixKernelTable t;
        SoundMixKernelTableFill(&t, word);
        return t.resample[channels - 1][layout];
      });
      KernelCheckKernel(
          kc, kNames[channels - 1][layout], variants,
          [&](SoundResampleKernel ref, SoundResampleKernel var) -> std::string {
            const uint32_t step = RandomStep(kc);
            const uint64_t blocks = uint64_t(KernelCheckRandomIn(kc, 1, 48));
            const uint32_t fraction = KernelCheckRandom(kc) & 0x7FFFFF;
            // Frames times channels times two bytes. The size is exact, so with the back placement
            // the first byte past the allowed frames is already in the guard page.
            const int16_t* src = trial.Source(kc, int(FramesRead(blocks, step, fraction) * uint64_t(channels) * 2));
            trial.Mix(kc, uint32_t(blocks * 4 * kOut[layout]));
            trial.Weights(kc);
            // Each kernel updates its fraction through the pointer, so both need their own copy of
            // the same start.
            uint32_t fa = fraction, fb = fraction;
            const uint64_t a = ref(src, trial.Ref(), blocks, step, &fa, &trial.weights);
            const uint64_t b = var(src, trial.Var(), blocks, step, &fb, &trial.weights);
            // The returned count and the fraction are compared as well as the mix, because a
            // kernel could write the right samples and still report a wrong position.
            if (a != b || fa != fb)
              return "consumed " + std::to_string(a) + " and " + std::to_string(b) + ", fractions " + std::to_string(fa) +
                     " and " + std::to_string(fb) + " (step " + std::to_string(step) + ")";
            return KernelOutputCompare(trial.out);
          },
          [&](SoundResampleKernel fn) {
            // 240 output frames of 44.1 kHz into 48 kHz from the area's front.
            uint32_t f = 0;
            fn(reinterpret_cast<const int16_t*>(trial.src.begin), reinterpret_cast<float*>(trial.out.ref_area.begin), 60,
               7707034, &f, &trial.weights);
          });
    }
  }
}

void CheckSpreads(KernelCheck* kc, MixTrial& trial) {
  for (int channels = 1; channels <= 2; ++channels) {
    const auto variants = KernelCheckVariants<SoundSpreadKernel>([&](uint32_t word) {
      SoundMixKernelTable t;
      SoundMixKernelTableFill(&t, word);
      return channels == 1 ? t.spreadMonoTo8 : t.spreadStereoTo8;
    });
    KernelCheckKernel(
        kc, channels == 1 ? "spread mono to 8" : "spread stereo to 8", variants,
        [&](SoundSpreadKernel ref, SoundSpreadKernel var) -> std::string {
          // Zero frames is a valid trial, and odd counts exercise the leftovers that do not fill a
          // vector.
          const uint32_t frames = uint32_t(KernelCheckRandomIn(kc, 0, 100));
          const int16_t* src = trial.Source(kc, int(frames) * channels * 2);
          trial.Mix(kc, frames * 8);
          trial.Weights(kc);
          ref(src, trial.Ref(), frames, &trial.weights);
          var(src, trial.Var(), frames, &trial.weights);
          return KernelOutputCompare(trial.out);
        },
        [&](SoundSpreadKernel fn) {
          fn(reinterpret_cast<const int16_t*>(trial.src.begin), reinterpret_cast<float*>(trial.out.ref_area.begin), 240,
             &trial.weights);
        });
  }
}

// Floats near the conversion's edges: halves, the clamp limits, infinities, NaN and plain values.
float ConversionInput(KernelCheck* kc) {
  switch (KernelCheckRandomIn(kc, 0, 6)) {
    // Halves in this range are exact in a float, so these are true rounding ties, some of them
    // outside the 16-bit range.
    case 0: return float(KernelCheckRandomIn(kc, -40000, 40000)) + 0.5f;
    // Steps of an eighth from -32770.5 to -32765.5, on both sides of the lowest 16-bit value; the
    // next case does the same around 32767.
    case 1: return float(KernelCheckRandomIn(kc, -32770, -32766)) + float(KernelCheckRandomIn(kc, -4, 4)) / 8;
    case 2: return float(KernelCheckRandomIn(kc, 32765, 32769)) + float(KernelCheckRandomIn(kc, -4, 4)) / 8;
    case 3: {
      // 0.49999997 is the largest float below one half: adding 0.5 to it in float arithmetic gives
      // 1.0, so rounding by add and truncate would return 1 instead of 0.
      static constexpr float kSpecial[] = {INFINITY, -INFINITY, std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f,
                                           0.0f, -0.0f, 0.49999997f, -0.5f};
      return kSpecial[KernelCheckRandom(kc) % std::size(kSpecial)];
    }
    default: return float(KernelCheckRandomIn(kc, -20000000, 20000000)) / 512;
  }
}

void CheckConversion(KernelCheck* kc, MixTrial& trial) {
  const auto variants = KernelCheckVariants<SoundConvertKernel>([](uint32_t word) {
    SoundMixKernelTable t;
    SoundMixKernelTableFill(&t, word);
    return t.floatToS16;
  });
  KernelCheckKernel(
      kc, "float to 16 bits", variants,
      [&](SoundConvertKernel ref, SoundConvertKernel var) -> std::string {
        // Counts are whole groups of eight, from 8 to 512.
        const uint32_t count = uint32_t(KernelCheckRandomIn(kc, 1, 64)) * 8;
        // Called for the placement and canaries; the loop below replaces its values.
        trial.Mix(kc, count);
        for (uint32_t i = 0; i < count; ++i) {
          const float v = ConversionInput(kc);
          std::memcpy(trial.out.ref + 4 * i, &v, 4);
          std::memcpy(trial.out.var + 4 * i, &v, 4);
        }
        // The conversion works in place, so the same buffer is input and output, and each kernel
        // needs its own copy of the input.
        ref(trial.Ref(), count);
        var(trial.Var(), count);
        return KernelOutputCompare(trial.out);
      },
      [&](SoundConvertKernel fn) { fn(reinterpret_cast<float*>(trial.out.ref_area.begin), 480); });
}

void CheckSoundMixKernels(KernelCheck* kc) {
  MixTrial trial;
  // The largest source: 48 blocks at the largest step, stereo; the largest mix: 48 blocks of 8 channels.
  trial.src = KernelAreaCreate(size_t(FramesRead(48, kMaxStep, 0x7FFFFF) * 4));
  trial.out.ref_area = KernelAreaCreate(48 * 4 * 8 * 4);
  trial.out.var_area = KernelAreaCreate(48 * 4 * 8 * 4);
  // The bench lambdas pass these weights without drawing any, so a first set is made here.
  trial.Weights(kc);
  // The bench lambdas also use the start of this area without preparing it, so it begins as zeros.
  std::memset(trial.out.ref_area.begin, 0, size_t(trial.out.ref_area.end - trial.out.ref_area.begin));

  CheckResamplers(kc, trial);
  CheckSpreads(kc, trial);
  CheckConversion(kc, trial);

  KernelAreaFree(trial.src);
  KernelAreaFree(trial.out.ref_area);
  KernelAreaFree(trial.out.var_area);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "sound mix", CheckSoundMixKernels); }
