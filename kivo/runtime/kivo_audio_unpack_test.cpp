#include "kivo/runtime/kivo_audio_unpack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kivo/runtime/kivo_audio_test_bits.h"
#include "platform/cpu_features.h"

namespace {

// Every width and bit offset, whole groups and tails, zero-heavy and dense magnitudes: both forms
// give the expected floats bit for bit and end at the same sign position.
TEST(KivoAudioUnpack, ScalarAndSsse3GiveTheSameCoefficients) {
  CpuDetectFeatures(0, 0);
  std::vector<KivoAudioUnpackFn> forms{KivoAudioUnpackGroupedScalar};
  if (CpuFeatureWord & CPU_SSSE3) forms.push_back(KivoAudioUnpackGroupedSsse3);
  std::mt19937 random(5);
  for (uint32_t width = 1; width < 16; ++width) {
    for (uint32_t offset = 0; offset < 8; ++offset) {
      for (uint32_t count : {3u, 8u, 13u, 64u, 512u}) {
        for (int density : {1, 4}) {
          SCOPED_TRACE(testing::Message() << "width " << width << " offset " << offset << " count " << count);
          std::vector<int32_t> values(count);
          for (int32_t& v : values) {
            v = random() % density == 0 ? int32_t(random() % (1u << width)) : 0;
            if (random() % 2) v = -v;
          }
          std::vector<float> scale(count);
          for (float& s : scale) s = std::ldexp(1.0f + float(random() % 1000) / 1000, int(random() % 20) - 4);
          BlockBits bits;
          bits.Put(0, int(offset));
          for (int32_t v : values) bits.Put(uint32_t(std::abs(v)), int(width));
          size_t signStart = bits.bits;
          for (int32_t v : values)
            if (v != 0) bits.Put(v < 0, 1);
          size_t end = bits.bits;
          std::vector<uint8_t> data = PaddedCopy(bits.bytes, (end + KIVO_AUDIO_UNPACK_VECTOR_SLACK + 64 + 7) / 8);

          for (KivoAudioUnpackFn unpack : forms) {
            std::vector<float> out(count, 99.0f);
            uint64_t next = unpack(data.data(), offset, signStart, width, count, scale.data(), out.data());
            EXPECT_EQ(next, end);
            for (uint32_t i = 0; i < count; ++i) {
              float want = float(std::abs(values[i])) * scale[i];
              if (values[i] < 0) want = -want;
              ASSERT_EQ(std::memcmp(&out[i], &want, 4), 0) << i << ": " << out[i] << " vs " << want;
            }
          }
        }
      }
    }
  }
}

}  // namespace
