/*
 * Checks that the forms of coefficient unpacking agree with a plain model, down to the bit.
 * ForEachRun generates random runs and hands each to a test, which writes its magnitudes and signs
 * with BlockBits, unpacks the padded bytes with each form and compares both the floats and the
 * returned bit position. The two tests differ in where the signs go: in a group behind the
 * magnitudes, or directly behind each magnitude.
 */
#include "kivo/runtime/kivo_audio_unpack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "kivo/runtime/testing/kivo_audio_test_bits.h"
#include "platform/cpu_features.h"

namespace {

// One run of random coefficients with their scales.
struct RunCase {
  uint32_t width, offset, count;
  std::vector<int32_t> values;
  std::vector<float> scale;
};

// Every width and bit offset, counts that are whole steps, tails only and steps plus tails, zero-heavy
// and dense magnitudes (all-ones magnitudes included).
void ForEachRun(const std::function<void(const RunCase&)>& check) {
  // The fixed seed makes a failure repeat with the same values.
  std::mt19937 random(5);
  for (uint32_t width = 1; width < 16; ++width) {
    for (uint32_t offset = 0; offset < 8; ++offset) {
      for (uint32_t count : {3u, 4u, 8u, 13u, 64u, 512u}) {
        for (int density : {1, 4}) {
          SCOPED_TRACE(testing::Message() << "width " << width << " offset " << offset << " count " << count
                                          << " density " << density);
          RunCase run{width, offset, count, std::vector<int32_t>(count), std::vector<float>(count)};
          for (int32_t& v : run.values) {
            // Density 1 draws each value at random, density 4 leaves about three in four at zero;
            // width 3 gives magnitudes 0 to 7.
            v = random() % density == 0 ? int32_t(random() % (1u << width)) : 0;
            if (random() % 8 == 0) v = int32_t((1u << width) - 1);
            if (random() % 2) v = -v;
          }
          for (float& s : run.scale) s = std::ldexp(1.0f + float(random() % 1000) / 1000, int(random() % 20) - 4);
          check(run);
        }
      }
    }
  }
}

// The floats a run stands for, bit for bit.
void ExpectCoefficients(const RunCase& run, const std::vector<float>& out) {
  for (uint32_t i = 0; i < run.count; ++i) {
    float want = float(std::abs(run.values[i])) * run.scale[i];
    if (run.values[i] < 0) want = -want;
    // Comparing bytes also tells -0 from +0, which == would not; a zero value is not negated
    // above, so +0 is expected for it.
    ASSERT_EQ(std::memcmp(&out[i], &want, 4), 0) << i << ": " << out[i] << " vs " << want;
  }
}

// The run's bits, followed by zeros up to the reach of a 16-byte load from its last group.
std::vector<uint8_t> RunBytes(const BlockBits& bits) {
  // The 7 rounds up to whole bytes: 3 bits need (3 + 128 + 64 + 7) / 8 = 25.
  return PaddedCopy(bits.bytes, (bits.bits + KIVO_AUDIO_UNPACK_VECTOR_SLACK + 64 + 7) / 8);
}

TEST(KivoAudioUnpack, GroupedSignFormsGiveTheSameCoefficients) {
  CpuDetectFeatures(0, 0);
  std::vector<KivoAudioUnpackFn> forms{KivoAudioUnpackGroupedScalar, KivoAudioUnpackGroupedByWidth};
  if (CpuFeatureWord & CPU_SSSE3) forms.push_back(KivoAudioUnpackGroupedSsse3);
  ForEachRun([&](const RunCase& run) {
    BlockBits bits;
    bits.Put(0, int(run.offset));
    for (int32_t v : run.values) bits.Put(uint32_t(std::abs(v)), int(run.width));
    // Offset 3, width 5 and 13 values put the first sign at bit 3 + 65 = 68; zeros add no sign, so
    // the end depends on the values.
    const uint64_t signStart = bits.bits;
    for (int32_t v : run.values)
      if (v != 0) bits.Put(v < 0, 1);
    const uint64_t end = bits.bits;
    const std::vector<uint8_t> data = RunBytes(bits);
    for (size_t f = 0; f < forms.size(); ++f) {
      SCOPED_TRACE(testing::Message() << "form " << f);
      // The 99 makes an element that a form left unwritten stand out.
      std::vector<float> out(run.count, 99.0f);
      EXPECT_EQ(forms[f](data.data(), run.offset, signStart, run.width, run.count, run.scale.data(), out.data()), end);
      ExpectCoefficients(run, out);
    }
  });
}

TEST(KivoAudioUnpack, InlineSignFormsGiveTheSameCoefficients) {
  ForEachRun([&](const RunCase& run) {
    BlockBits bits;
    bits.Put(0, int(run.offset));
    for (int32_t v : run.values) {
      bits.Put(uint32_t(std::abs(v)), int(run.width));
      if (v != 0) bits.Put(v < 0, 1);
    }
    const std::vector<uint8_t> data = RunBytes(bits);
    for (KivoAudioUnpackInlineFn unpack : {KivoAudioUnpackInlineScalar, KivoAudioUnpackInline}) {
      std::vector<float> out(run.count, 99.0f);
      EXPECT_EQ(unpack(data.data(), run.offset, run.width, run.count, run.scale.data(), out.data()), bits.bits);
      ExpectCoefficients(run, out);
    }
  });
}

}  // namespace
