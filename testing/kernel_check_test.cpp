/*
 * Tests the harness itself with a small block copy and deliberately faulty versions of it, each
 * breaking one rule: reading beyond the block, writing between rows, or altering one pixel. The
 * first test expects guard pages to kill the process, the second expects the comparison to name
 * the right culprit, and the third runs the whole trial loop until a rare difference turns up.
 * Each sets a nonzero generator state itself, since KernelCheckMain does not run here.
 */
#include "testing/kernel_check.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A 4x4 block copy that reads and writes exactly its footprint, and faulty twins of it.
void Copy4(const uint8_t* src, uint8_t* dst, ptrdiff_t sp, ptrdiff_t dp) {
  for (int r = 0; r < 4; ++r) std::memcpy(dst + r * dp, src + r * sp, 4);
}
void Copy4ReadsColumn4(const uint8_t* src, uint8_t* dst, ptrdiff_t sp, ptrdiff_t dp) {
  Copy4(src, dst, sp, dp);
  dst[0] = src[3 * sp + 4];  // one byte right of the last row
}
void Copy4ReadsRowMinus1(const uint8_t* src, uint8_t* dst, ptrdiff_t sp, ptrdiff_t dp) {
  Copy4(src, dst, sp, dp);
  // One pitch before the block: a lower address with a positive pitch, a higher one with a
  // negative.
  dst[0] = src[-sp];
}
void Copy4WritesBetweenRows(const uint8_t* src, uint8_t* dst, ptrdiff_t sp, ptrdiff_t dp) {
  Copy4(src, dst, sp, dp);
  // Row 1, column 5. At pitch 8 that is offset 13 and at pitch -8 offset -3, both in the four-byte
  // gap between rows.
  dst[dp + 5] = 1;
}
void Copy4RoundsOnePixel(const uint8_t* src, uint8_t* dst, ptrdiff_t sp, ptrdiff_t dp) {
  Copy4(src, dst, sp, dp);
  // Differs from a true copy for a single input value at a single position, so most random blocks
  // do not reveal it.
  if (src[2 * sp + 1] == 200) dst[2 * dp + 1] = 201;
}

constexpr KernelFootprint kBlock{0, 4, 0, 4};

TEST(KernelCheckDeathTest, GuardPagesCatchReadsOutsideTheFootprint) {
  // Runs each death test in a freshly started copy of the program rather than in a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    void (*kernel)(const uint8_t*, uint8_t*, ptrdiff_t, ptrdiff_t);
    KernelPlace place;
    ptrdiff_t pitch;
  } cases[] = {
      {"column 4 of the last row, positive pitch", Copy4ReadsColumn4, KernelPlace::kBack, 4},
      {"row -1, positive pitch", Copy4ReadsRowMinus1, KernelPlace::kFront, 16},
      {"row -1, negative pitch", Copy4ReadsRowMinus1, KernelPlace::kBack, -16},
  };
  KernelCheck kc;
  kc.rng = 1;
  KernelArea src = KernelAreaCreate(4096);
  uint8_t dst[64];
  for (const Case& c : cases) {
    // The place decides whether the bad read meets a guard. At pitch 4 against the back, the block
    // starts at end - 16 and the read at offset 16 lands on the guard's first byte. At pitch -16
    // the block pointer is end - 4, and row -1 lies at end + 12.
    const uint8_t* block = KernelCheckPlace(&kc, src, kBlock, c.pitch, c.place);
    Copy4(block, dst, c.pitch, 4);  // the footprint itself is readable
    // The empty pattern accepts any output; what counts is that the child process dies.
    EXPECT_DEATH(c.kernel(block, dst, c.pitch, 4), "") << c.what;
  }
  KernelAreaFree(src);
}

TEST(KernelCheck, CompareFindsMismatchesAndStrayWrites) {
  struct Case {
    const char* what;
    void (*ref)(const uint8_t*, uint8_t*, ptrdiff_t, ptrdiff_t);
    void (*var)(const uint8_t*, uint8_t*, ptrdiff_t, ptrdiff_t);
    const char* message;
  } cases[] = {
      {"identical", Copy4, Copy4, ""},
      {"variant writes beside its rows", Copy4, Copy4WritesBetweenRows, "variant wrote byte"},
      {"reference writes beside its rows", Copy4WritesBetweenRows, Copy4WritesBetweenRows, "reference wrote byte"},
      {"one pixel differs", Copy4, Copy4RoundsOnePixel, "row 2 column 1: reference 200, variant 201"},
  };
  KernelCheck kc;
  kc.rng = 7;
  KernelArea src = KernelAreaCreate(4096);
  KernelCheckOutput out{KernelAreaCreate(4096), KernelAreaCreate(4096), {}, 0, nullptr, nullptr};
  for (const Case& c : cases)
    for (ptrdiff_t pitch : {8, -8}) {
      // At source pitch 4 the rows touch, so the block is 16 consecutive bytes and the memset
      // below fills it exactly, with the value that sets off Copy4RoundsOnePixel.
      uint8_t* block = KernelCheckPlace(&kc, src, kBlock, 4, KernelPlace::kAnywhere);
      std::memset(block, 200, 16);
      // Repaints the canaries for every case, so one case's stray writes do not reach the next.
      KernelOutputPrepare(&kc, &out, kBlock, pitch, KernelPlace::kAnywhere);
      c.ref(block, out.ref, 4, pitch);
      c.var(block, out.var, 4, pitch);
      const std::string what = KernelOutputCompare(out);
      if (*c.message == 0)
        EXPECT_EQ(what, "") << c.what;
      else
        EXPECT_NE(what.find(c.message), std::string::npos) << c.what << ": " << what;
    }
  KernelAreaFree(src);
  KernelAreaFree(out.ref_area);
  KernelAreaFree(out.var_area);
}

TEST(KernelCheck, RandomTrialsFindAVariantThatDiffersOnRareInputs) {
  // The faulty variant differs only when one sample is 200: random and flat sources must hit it.
  using Fn = void (*)(const uint8_t*, uint8_t*, ptrdiff_t, ptrdiff_t);
  KernelCheck kc;
  kc.rng = 3;
  // The position holds 200 in roughly one trial in 366, counting uniform, flat and ripple
  // patterns, so 2000 trials should meet it about five times. The fixed generator state makes the
  // outcome repeatable.
  kc.iterations = 2000;
  // Must run before the variants are collected, as they depend on the feature word.
  CpuDetectFeatures(0, 0);
  // Every nonzero word yields the same function, and duplicates are dropped, so there are at most
  // two variants.
  auto variants = KernelCheckVariants<Fn>([](uint32_t word) { return word ? Copy4RoundsOnePixel : Copy4; });
  ASSERT_GE(variants.size(), 1u);
  KernelArea src = KernelAreaCreate(4096);
  KernelCheckOutput out{KernelAreaCreate(4096), KernelAreaCreate(4096), {}, 0, nullptr, nullptr};
  KernelCheckKernel(
      &kc, "copy", variants,
      [&](Fn ref, Fn var) {
        const int32_t sp = KernelCheckPitch(&kc, 4), dp = KernelCheckPitch(&kc, 4);
        const uint8_t* block = KernelCheckSource(&kc, src, kBlock, sp, KernelCheckRandomPlace(&kc));
        KernelOutputPrepare(&kc, &out, kBlock, dp, KernelCheckRandomPlace(&kc));
        ref(block, out.ref, sp, dp);
        var(block, out.var, sp, dp);
        return KernelOutputCompare(out);
      },
      [](Fn) {});
  // A variant's trials end at its first mismatch, hence one failure however often 200 comes up,
  // and none on a machine with just the scalar level.
  EXPECT_EQ(kc.failures, variants.size() > 1 ? 1 : 0);
  KernelAreaFree(src);
  KernelAreaFree(out.ref_area);
  KernelAreaFree(out.var_area);
}

}  // namespace
