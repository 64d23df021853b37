// Every variant of the JPEG kernels against the scalar ones: inverse transforms of coefficient blocks
// from typical small values to 16-bit extremes with random quantisation entries, colour conversion of
// rows of every length, forward transforms with random divisors, into outputs at random pitches.
#include <cstring>
#include <map>
#include <string>

#include "stillimage/jpeg_internal.h"
#include "testing/kernel_check.h"

namespace {

// Builds the table for a feature word on its first request and returns the stored one after that.
// Inserting into a std::map leaves its other nodes in place, so references handed out earlier stay
// valid when a further level is added.
const ImgJpegKernels& TableFor(uint32_t featureWord) {
  static std::map<uint32_t, ImgJpegKernels> tables;
  auto [it, added] = tables.try_emplace(featureWord);
  if (added) ImgJpegKernelsFill(&it->second, featureWord);
  return it->second;
}

// Far more than any footprint below needs: eight rows at the widest pitch, 88, span 7 * 88 + 8 =
// 624 bytes, and a row of 200 three-byte pixels takes 600. KernelCheckPlace aborts if a footprint
// does not fit.
constexpr size_t kAreaBytes = 16 * 1024;
constexpr int kMaxRow = 200;

// Guarded blocks shared by the four checks. Each trial places and fills the ones it uses afresh,
// while the timed calls start at the areas' first bytes and work on whatever is there.
struct Memory {
  KernelArea in[3];
  KernelCheckOutput out[3];
};

// Mostly small coefficients (most of a real block is near zero), sometimes any 16-bit value.
int16_t RandomCoefficient(KernelCheck* kc) {
  // Of eight equally likely draws, one gives any 16-bit value, one an extreme of either sign, two
  // give zero and four a value in [-200, 200].
  switch (KernelCheckRandom(kc) % 8) {
    case 0: return int16_t(KernelCheckRandom(kc));
    case 1: return KernelCheckRandom(kc) & 1 ? 32767 : -32768;
    case 2:
    case 3: return 0;
    default: return int16_t(KernelCheckRandomIn(kc, -200, 200));
  }
}

// One draw in six can be any 16-bit value, zero included, one is exactly 1, and the other four lie
// in [1, 120].
uint16_t RandomQuant(KernelCheck* kc) {
  switch (KernelCheckRandom(kc) % 6) {
    case 0: return uint16_t(KernelCheckRandom(kc));
    case 1: return 1;
    default: return uint16_t(KernelCheckRandomIn(kc, 1, 120));
  }
}

void CheckIdct(KernelCheck* kc, Memory& m) {
  using Fn = decltype(ImgJpegKernels::idct);
  // Declared outside the trial because the timed call reads them too.
  alignas(16) int16_t coefficients[64];
  alignas(16) uint16_t quant[64];
  KernelCheckKernel(
      kc, "idct", KernelCheckVariants<Fn>([](uint32_t w) { return TableFor(w).idct; }),
      [&](Fn ref, Fn var) {
        // One trial in eight leaves just coefficient 0 to chance, so that the result can also be
        // held against ImgJpegIdctFlat.
        const bool dcOnly = KernelCheckRandom(kc) % 8 == 0;
        for (int i = 0; i < 64; ++i) {
          // Reads as (dcOnly && i) ? 0 : random, so entry 0 is drawn in both kinds of trial.
          coefficients[i] = dcOnly && i ? 0 : RandomCoefficient(kc);
          quant[i] = RandomQuant(kc);
        }
        // The pitch is 8 to 88 bytes in size and may be negative, in which case row 7 has the
        // lowest address.
        const ptrdiff_t pitch = KernelCheckPitch(kc, 8);
        KernelOutputPrepare(kc, &m.out[0], {0, 8, 0, 8}, pitch, KernelCheckRandomPlace(kc));
        ref(coefficients, quant, m.out[0].ref, pitch);
        var(coefficients, quant, m.out[0].var, pitch);
        std::string what = KernelOutputCompare(m.out[0]);
        // Looked at once the two outputs agree, so the reference's first sample speaks for both
        // kernels.
        if (what.empty() && dcOnly && m.out[0].ref[0] != ImgJpegIdctFlat(coefficients[0], quant[0]))
          what = "flat block differs from the transform";
        return what;
      },
      [&](Fn fn) { fn(coefficients, quant, m.out[0].ref_area.begin, 8); });
}

void CheckFdct(KernelCheck* kc, Memory& m) {
  using Fn = decltype(ImgJpegKernels::fdctQuantize);
  alignas(16) uint16_t divisors[64];
  KernelCheckKernel(
      kc, "fdct and quantise", KernelCheckVariants<Fn>([](uint32_t w) { return TableFor(w).fdctQuantize; }),
      [&](Fn ref, Fn var) {
        for (uint16_t& d : divisors) {
          const int kind = KernelCheckRandomIn(kc, 0, 3);
          // A quarter of the divisors are any value from 1 to 65535, a quarter are 8, and half are
          // multiples of 8 up to 8 * 4095 = 32760. None is zero.
          d = uint16_t(kind == 0 ? KernelCheckRandomIn(kc, 1, 65535) : kind == 1 ? 8 : 8 * KernelCheckRandomIn(kc, 1, 4095));
        }
        const ptrdiff_t pitch = KernelCheckPitch(kc, 8);
        const uint8_t* samples = KernelCheckSource(kc, m.in[0], {0, 8, 0, 8}, pitch, KernelCheckRandomPlace(kc));
        // The coefficients are int16: aligned blocks, compared whole.
        alignas(16) int16_t a[64], b[64];
        ref(samples, pitch, divisors, a);
        var(samples, pitch, divisors, b);
        // The first differing coefficient is reported by its index in the block, with the
        // reference's value before the variant's.
        for (int i = 0; i < 64; ++i)
          if (a[i] != b[i]) return "coefficient " + std::to_string(i) + ": " + std::to_string(a[i]) + " against " + std::to_string(b[i]);
        return std::string();
      },
      [&](Fn fn) {
        alignas(16) int16_t out[64];
        fn(m.in[0].begin, 8, divisors, out);
      });
}

void CheckYcbcrToBgr(KernelCheck* kc, Memory& m) {
  using Fn = decltype(ImgJpegKernels::ycbcrToBgr);
  KernelCheckKernel(
      kc, "YCbCr to BGR", KernelCheckVariants<Fn>([](uint32_t w) { return TableFor(w).ycbcrToBgr; }),
      [&](Fn ref, Fn var) {
        // Starting at 1 covers rows shorter than a vector and every possible remainder after whole
        // vectors.
        const int count = KernelCheckRandomIn(kc, 1, kMaxRow);
        const uint8_t* planes[3];
        // Each plane gets its own place, so the three pointers differ in alignment and any one of
        // them may end right at a guard page.
        for (int p = 0; p < 3; ++p)
          planes[p] = KernelCheckSource(kc, m.in[p], {0, 1, 0, count}, count, KernelCheckRandomPlace(kc));
        // Three output bytes per pixel: a count of 7 allows exactly 21 bytes, and a write just
        // past them hits a canary or the guard.
        KernelOutputPrepare(kc, &m.out[0], {0, 1, 0, 3 * count}, 3 * count, KernelCheckRandomPlace(kc));
        ref(planes[0], planes[1], planes[2], m.out[0].ref, count);
        var(planes[0], planes[1], planes[2], m.out[0].var, count);
        return KernelOutputCompare(m.out[0]);
      },
      [&](Fn fn) { fn(m.in[0].begin, m.in[1].begin, m.in[2].begin, m.out[0].ref_area.begin, kMaxRow); });
}

void CheckBgrToYcbcr(KernelCheck* kc, Memory& m) {
  using Fn = decltype(ImgJpegKernels::bgrToYcbcr);
  KernelCheckKernel(
      kc, "BGR to YCbCr", KernelCheckVariants<Fn>([](uint32_t w) { return TableFor(w).bgrToYcbcr; }),
      [&](Fn ref, Fn var) {
        const int count = KernelCheckRandomIn(kc, 1, kMaxRow);
        const uint8_t* bgr = KernelCheckSource(kc, m.in[0], {0, 1, 0, 3 * count}, 3 * count, KernelCheckRandomPlace(kc));
        // The three outputs are placed independently, each with its own canaries, so a kernel that
        // runs past one plane is caught in that plane.
        for (int p = 0; p < 3; ++p) KernelOutputPrepare(kc, &m.out[p], {0, 1, 0, count}, count, KernelCheckRandomPlace(kc));
        ref(bgr, m.out[0].ref, m.out[1].ref, m.out[2].ref, count);
        var(bgr, m.out[0].var, m.out[1].var, m.out[2].var, count);
        for (const KernelCheckOutput& o : m.out)
          if (std::string what = KernelOutputCompare(o); !what.empty()) return what;
        return std::string();
      },
      [&](Fn fn) { fn(m.in[0].begin, m.out[0].ref_area.begin, m.out[1].ref_area.begin, m.out[2].ref_area.begin, kMaxRow); });
}

void CheckJpegKernels(KernelCheck* kc) {
  // The areas are created once and reused by all trials, which saves mapping memory each time. A
  // reference area and its variant area must have equal sizes, since the block goes at the same
  // offset in both.
  Memory m;
  for (int i = 0; i < 3; ++i) {
    m.in[i] = KernelAreaCreate(kAreaBytes);
    m.out[i].ref_area = KernelAreaCreate(kAreaBytes);
    m.out[i].var_area = KernelAreaCreate(kAreaBytes);
  }
  CheckIdct(kc, m);
  CheckFdct(kc, m);
  CheckYcbcrToBgr(kc, m);
  CheckBgrToYcbcr(kc, m);
  for (int i = 0; i < 3; ++i)
    for (KernelArea a : {m.in[i], m.out[i].ref_area, m.out[i].var_area}) KernelAreaFree(a);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "jpeg kernels", CheckJpegKernels); }
