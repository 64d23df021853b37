#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "prores/prores_internal.h"
#include "prores/testing/prores_sample_converter.h"
#include "prores/testing/prores_test_images.h"
#include "prores/testing/prores_test_writer.h"

namespace {

// Bits most significant first.
struct BitString {
  std::vector<uint8_t> bytes;
  int count = 0;
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i, ++count) {
      if (count % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (count % 8));
    }
  }
};

template <class Sample>
std::vector<Sample> Decode(ProResAlphaDecodeFn fn, const BitString& bits, int32_t width, int32_t height, bool* result,
                           int32_t padding = 0) {
  std::vector<Sample> plane(size_t(width + padding) * size_t(height), Sample(7));
  ProResBitReader reader;
  ProResBitReaderInit(&reader, bits.bytes.data(), uint32_t(bits.bytes.size()));
  *result = fn(&reader, reinterpret_cast<uint8_t*>(plane.data()), int32_t((width + padding) * sizeof(Sample)), width, height);
  return plane;
}

TEST(ProResAlpha, CodeForms) {
  bool opaque;
  // Long difference 0 and long runs: all 255, opaque.
  BitString all;
  for (int i = 0; i < 3; ++i) all.Put(1, 1), all.Put(0, 8), all.Put(0, 5), all.Put(2047, 11);
  std::vector<uint8_t> plane = Decode<uint8_t>(ProResAlphaDecode8To8, all, 128, 40, &opaque);
  EXPECT_TRUE(opaque);
  for (uint8_t v : plane) ASSERT_EQ(v, 255);
  // Short codes 0 and 1: +1 and -1; from 255, +1 wraps to 0 and the plane is not opaque.
  BitString shortCodes;
  shortCodes.Put(0, 1), shortCodes.Put(1, 4), shortCodes.Put(1, 1);  // -1: 254
  shortCodes.Put(0, 1), shortCodes.Put(0, 4), shortCodes.Put(1, 1);  // +1: 255
  shortCodes.Put(0, 1), shortCodes.Put(0, 4), shortCodes.Put(0, 1), shortCodes.Put(2, 4);  // +1: 0, three times
  plane = Decode<uint8_t>(ProResAlphaDecode8To8, shortCodes, 5, 1, &opaque);
  EXPECT_EQ(plane, (std::vector<uint8_t>{254, 255, 0, 0, 0}));
  EXPECT_FALSE(opaque);
  // Width 128: a run of 300 from a row's start fills it, the next, and 44 of the third; then 100
  // written by a long difference fills on. A run past the plane stops at its last sample.
  BitString run;
  run.Put(1, 1), run.Put(0, 8), run.Put(0, 5), run.Put(299, 11);
  run.Put(1, 1), run.Put(100 - 255 + 256, 8), run.Put(0, 5), run.Put(2047, 11);
  plane = Decode<uint8_t>(ProResAlphaDecode8To8, run, 128, 3, &opaque, 16);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 144; ++x) {
      const uint8_t want = x >= 128 ? 7 : y < 2 || x < 44 ? 255 : 100;
      ASSERT_EQ(plane[size_t(y) * 144 + size_t(x)], want) << x << "," << y;
    }
  // Data that ends early: zero bits are steps of +1 written once, a rising ramp.
  BitString early;
  early.Put(1, 1), early.Put(10 - 255 + 256, 8), early.Put(1, 1);  // 10, once
  plane = Decode<uint8_t>(ProResAlphaDecode8To8, early, 6, 1, &opaque);
  EXPECT_EQ(plane, (std::vector<uint8_t>{10, 11, 12, 13, 14, 15}));
}

TEST(ProResAlpha, Conversions) {
  // Every 16-bit value once: long differences of +1 from 65535 (0, 1, 2, ...), each written once.
  BitString every;
  for (int i = 0; i < 65536; ++i) every.Put(1, 1), every.Put(1, 16), every.Put(1, 1);
  bool opaque;
  const std::vector<uint8_t> to8 = Decode<uint8_t>(ProResAlphaDecode16To8, every, 65536, 1, &opaque);
  const std::vector<uint8_t> video = Decode<uint8_t>(ProResAlphaDecode16ToVideo8, every, 65536, 1, &opaque);
  const std::vector<uint16_t> to16 = Decode<uint16_t>(ProResAlphaDecode16To16, every, 65536, 1, &opaque);
  const std::vector<float> toFloat = Decode<float>(ProResAlphaDecode16ToFloat, every, 65536, 1, &opaque);
  int videoExceptions = 0;
  for (uint32_t v = 0; v < 65536; ++v) {
    ASSERT_EQ(to8[v], std::lround(v / 257.0)) << v;
    ASSERT_EQ(to16[v], v);
    ASSERT_EQ(toFloat[v], float(double(v) * (1.0 / 65535))) << v;
    // The constant 56065 rounds 18 values just below a half up (9127, 10324, 27381, ...).
    const long exact = 16 + std::lround(219.0 * v / 65535);
    if (video[v] != exact) {
      ++videoExceptions;
      EXPECT_EQ(video[v], exact + 1) << v;
    }
  }
  EXPECT_EQ(videoExceptions, 18);
  EXPECT_NE(video[9127], 16 + std::lround(219.0 * 9127 / 65535));
  EXPECT_EQ(to8[65535], 255);
  EXPECT_EQ(video[65535], 235);
  EXPECT_EQ(toFloat[65535], 1.0f);
  // 8-bit codes: 0, 128 and 255 through each member.
  BitString three;
  for (int v : {0, 128, 255}) three.Put(1, 1), three.Put(uint32_t((v - (v == 0 ? 255 : v == 128 ? 0 : 128) + 256) % 256), 8), three.Put(1, 1);
  EXPECT_EQ(Decode<uint8_t>(ProResAlphaDecode8ToVideo8, three, 3, 1, &opaque), (std::vector<uint8_t>{16, 126, 235}));
  EXPECT_EQ(Decode<uint8_t>(ProResAlphaDecode8To8, three, 3, 1, &opaque), (std::vector<uint8_t>{0, 128, 255}));
  EXPECT_EQ(Decode<uint16_t>(ProResAlphaDecode8To16, three, 3, 1, &opaque), (std::vector<uint16_t>{0, 32896, 65535}));
  const std::vector<float> f8 = Decode<float>(ProResAlphaDecode8ToFloat, three, 3, 1, &opaque);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f8[size_t(i)], float(double(i == 0 ? 0 : i == 1 ? 128 : 255) * (1.0 / 255)));
}

TEST(ProResAlpha, Selection) {
  struct Case {
    int32_t type;
    const char* format;
    uint8_t discard;
    int32_t bytes;
    ProResAlphaDecodeFn fn;
  } cases[] = {
      {1, "BGRA", 0, 1, ProResAlphaDecode8To8},       {2, "r408", 0, 1, ProResAlphaDecode16To8},
      {1, "v408", 0, 1, ProResAlphaDecode8ToVideo8},  {2, "v408", 0, 1, ProResAlphaDecode16ToVideo8},
      {1, "b64a", 0, 2, ProResAlphaDecode8To16},      {2, "y416", 0, 2, ProResAlphaDecode16To16},
      {1, "r4fl", 0, 4, ProResAlphaDecode8ToFloat},   {2, "r4fl", 0, 4, ProResAlphaDecode16ToFloat},
      {1, "2vuy", 0, 0, nullptr},                     {2, "b64a", 1, 0, nullptr},
      {3, "b64a", 0, 2, nullptr},                     {0, "b64a", 0, 2, nullptr},
  };
  for (const Case& c : cases) {
    ProResAlphaDecoder d;
    ProResSelectAlphaDecoder(&d, c.type, ProResFourCc(*reinterpret_cast<const char(*)[5]>(c.format)), c.discard);
    EXPECT_EQ(d.alphaType, c.type);
    EXPECT_EQ(d.bytesPerSample, c.bytes) << c.format;
    EXPECT_EQ(d.decode, c.fn) << c.format << " " << c.type;
  }
}

// Writer alpha planes through the sample route (16-bit alpha): every code form, runs across rows,
// past the plane and over 2048, long differences that wrap, 16-bit differences.
TEST(ProResAlpha, WriterPlanesDecodeExactly) {
  std::mt19937 rng(4);
  ProResDecoderHandle handle = ProResDecoderCreate(3, nullptr);
  for (int32_t type : {1, 2})
    for (int32_t interlace : {0, 2}) {
      const int32_t width = 150, height = 77;
      ProResTestImage image = ProResTestGradient(width, height, 3);
      const uint32_t maximum = type == 2 ? 65535 : 255;
      uint32_t value = maximum;
      for (int32_t i = 0; i < width * height;) {
        const uint32_t kind = rng() % 6;
        value = kind == 0 ? maximum : kind == 1 ? (value + 1 + rng() % 8) & maximum
                : kind == 2 ? (value - 1 - rng() % 60) & maximum : uint32_t(rng()) & maximum;
        const int32_t run = rng() % 5 == 0 ? int32_t(1 + rng() % 3000) : int32_t(1 + rng() % 20);
        for (int32_t k = 0; k < run && i < width * height; ++k, ++i) image.alpha.push_back(uint16_t(value));
      }
      ProResTestOptions o;
      o.chromaFormat = 3;
      o.interlaceMode = interlace;
      o.alphaType = type;
      o.log2SliceWidth = 3;
      const ProResTestFrame frame = ProResWriteTestFrame(image, o);
      const ProResSampleImage decoded = ProResSampleDecode(handle->decoder, frame.bytes.data(), frame.bytes.size(), 1, 13);
      ASSERT_GT(decoded.result, 0);
      EXPECT_EQ(decoded.opaque, 0);
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
          const uint32_t want = image.alpha[size_t(y) * size_t(width) + size_t(x)] * (type == 1 ? 257u : 1u);
          ASSERT_EQ(uint16_t(decoded.At(x, y, 3)), want) << type << " " << x << "," << y;
        }
    }
  ProResDecoderDestroy(handle);
}

// The opacity flag: set when every alpha value is the maximum, cleared by one that is not and by a
// single field; alpha types above 2 get no decoder and decode their colour as usual.
TEST(ProResAlpha, OpacityFlag) {
  ProResDecoderHandle handle = ProResDecoderCreate(2, nullptr);
  for (int32_t type : {1, 2, 3, 15})
    for (int32_t interlace : {0, 1})
      for (bool oneOff : {false, true}) {
        ProResTestImage image = ProResTestGradient(40, 36, 2);
        image.alpha.assign(40 * 36, uint16_t(type == 2 ? 65535 : 255));
        if (oneOff) image.alpha[1000] = 3;
        ProResTestOptions o;
        o.interlaceMode = interlace;
        o.alphaType = type <= 2 ? type : 1;
        ProResTestFrame frame = ProResWriteTestFrame(image, o);
        if (type > 2) frame.bytes[8 + 17] = uint8_t(type);  // the alpha type field
        for (int32_t scale : {1, 2}) {
          const ProResSampleImage d = ProResSampleDecode(handle->decoder, frame.bytes.data(), frame.bytes.size(), scale, 13);
          ASSERT_GT(d.result, 0);
          const bool field = interlace && scale != 1;
          EXPECT_EQ(d.opaque, type <= 2 && !oneOff && !field ? 1 : 0) << type << " " << interlace << " " << oneOff << " " << scale;
          if (type > 2) {
            EXPECT_EQ(d.At(0, 0, 3), 0);
          }
        }
      }
  ProResDecoderDestroy(handle);
}

}  // namespace
