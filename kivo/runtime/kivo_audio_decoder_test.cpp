#include "kivo/runtime/kivo_audio_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kivo/runtime/kivo_audio_tables.h"
#include "kivo/runtime/testing/kivo_audio_test_bits.h"

namespace {

// A decoder in its own memory.
struct Decoder {
  std::vector<uint8_t> memory;
  KivoAudioDecoder* d = nullptr;
  Decoder(uint32_t rate, uint32_t channels, uint32_t flags) : memory(KivoAudioDecoderSize(rate, channels)) {
    d = KivoAudioInitDecoder(memory.data(), rate, channels, flags);
  }
};

// One run: code -1 for a single group of 8, else a run code; values of the coefficients it covers.
struct Run {
  int code;
  int width;
  std::vector<int> values;
};

// A channel's content: the two float codes, band indices, runs.
struct Channel {
  uint32_t code0 = 0, code1 = 0;
  std::vector<uint32_t> indexes;
  std::vector<Run> runs;
};

void WriteChannel(BlockBits& b, const Channel& c, bool grouped) {
  b.Put(c.code0, 29);
  b.Put(c.code1, 29);
  for (uint32_t i : c.indexes) b.Put(i, grouped ? 7 : 8);
  for (const Run& run : c.runs) {
    if (run.code < 0) {
      b.Put(0, 1);
    } else {
      b.Put(1, 1);
      b.Put(uint32_t(run.code), 4);
    }
    b.Put(uint32_t(run.width), 4);
    if (run.width == 0) continue;
    for (int v : run.values) {
      b.Put(uint32_t(std::abs(v)), run.width);
      if (!grouped && v != 0) b.Put(v < 0, 1);
    }
    if (grouped)
      for (int v : run.values)
        if (v != 0) b.Put(v < 0, 1);
  }
}

// The coefficients a channel stands for, from the band edges that the decoder computed.
std::vector<double> Coefficients(const KivoAudioDecoder& d, const Channel& c) {
  auto floatCode = [](uint32_t code) {
    double v = double((code >> 5) & 0x7FFFFF) * std::ldexp(1.0, int(code & 31) - 23);
    return (code >> 28) & 1 ? -v : v;
  };
  std::vector<double> out(d.transformLength, 0.0);
  out[0] = floatCode(c.code0);
  out[1] = floatCode(c.code1);
  size_t k = 2;
  for (const Run& run : c.runs) {
    for (int v : run.values) {
      uint32_t band = 0;
      while (k >= 2 * d.bandEdges[band + 1]) ++band;
      out[k++] = v * double(KivoAudioScales()[std::min<uint32_t>(c.indexes[band], 95)]);
    }
  }
  return out;
}

int16_t S16(double v) { return int16_t(std::clamp(std::nearbyint(v), -32768.0, 32767.0)); }

std::vector<double> InverseDct(const std::vector<double>& c, double scale) {
  size_t t = c.size();
  std::vector<double> x(t);
  for (size_t n = 0; n < t; ++n) {
    double s = 0;
    for (size_t k = 0; k < t; ++k) s += c[k] * std::cos(M_PI * (2 * n + 1) * k / (2.0 * t));
    x[n] = s * scale;
  }
  return x;
}

std::vector<double> InverseReal(const std::vector<double>& c, double scale) {
  size_t t = c.size();
  std::vector<double> y(t);
  for (size_t n = 0; n < t; ++n) {
    double s = 0.5 * (c[0] + (n % 2 ? -c[1] : c[1]));
    for (size_t k = 1; k < t / 2; ++k) {
      double a = 2 * M_PI * double(n * k % t) / t;
      s += c[2 * k] * std::cos(a) + c[2 * k + 1] * std::sin(a);
    }
    y[n] = s * scale;
  }
  return y;
}

// Decodes one block into a fresh buffer; returns the 16-bit samples appended.
std::vector<int16_t> DecodeOne(KivoAudioDecoder* d, const std::vector<uint8_t>& block, size_t* advance = nullptr) {
  std::vector<uint8_t> data = PaddedCopy(block, block.size() + KIVO_AUDIO_READ_SLACK);
  std::vector<uint8_t> out(KivoAudioBlockBytes(d));
  KivoAudioOutRing ring{out.data(), out.data(), out.data() + out.size(), uint32_t(out.size()), 0, 0};
  KivoAudioBlockCursor cursor{data.data(), data.data() + block.size()};
  uint32_t produced = KivoAudioDecodePacket(d, &ring, &cursor);
  EXPECT_EQ(produced, ring.produced);
  if (advance) *advance = size_t(cursor.next - data.data());
  std::vector<int16_t> samples(ring.room / 2);
  std::memcpy(samples.data(), out.data(), ring.room);
  return samples;
}

// Runs covering coefficients 2..t-1 with random values: every run kind, widths 0 to 15, runs that
// cross band edges and a last run that reaches past the end.
std::vector<Run> RandomRuns(uint32_t t, std::mt19937& random) {
  std::vector<Run> runs;
  uint32_t k = 2;
  while (k < t) {
    Run run;
    run.code = int(random() % 17) - 1;
    run.width = int(random() % 16);
    uint32_t length = run.code < 0 ? 8 : 8 * kKivoAudioRunGroups[run.code];
    uint32_t count = std::min(k + length, t) - k;
    for (uint32_t i = 0; i < count; ++i) {
      int magnitude = run.width == 0 ? 0 : int(random() % (1u << run.width));
      if (run.width > 6) magnitude >>= run.width - 6;  // keep the sum inside 16 bits
      if (random() % 3 == 0) magnitude = 0;
      run.values.push_back(random() % 2 ? -magnitude : magnitude);
    }
    runs.push_back(run);
    k += count;
  }
  return runs;
}

Channel RandomChannel(const KivoAudioDecoder& d, std::mt19937& random) {
  Channel c;
  c.code0 = (5u << 0) | (uint32_t(random() % 0x7FFFFF) << 5) | (uint32_t(random() % 2) << 28);
  c.code1 = (3u << 0) | (uint32_t(random() % 0x7FFFFF) << 5) | (uint32_t(random() % 2) << 28);
  for (uint32_t b = 0; b < d.bandCount; ++b) c.indexes.push_back(random() % 40);
  c.runs = RandomRuns(d.transformLength, random);
  return c;
}

TEST(KivoAudioDecoder, InitialisationByRateChannelsAndCoding) {
  struct Case {
    uint32_t rate, channels, flags;
    uint32_t transform, blockBytes, overlapBytes, shift, bands, size;
    std::vector<uint32_t> edges;  // empty: not checked
  } cases[] = {
      {44100, 1, KIVO_AUDIO_DCT, 2048, 4096, 256, 7, 25, 416,
       {1, 4, 9, 13, 18, 23, 29, 35, 42, 50, 58, 68, 79, 92, 107, 125, 146, 171, 204, 246, 297, 357, 441, 557, 719, 1024}},
      {22050, 1, KIVO_AUDIO_DCT, 1024, 2048, 128, 6, 23, 288,
       {1, 4, 9, 13, 18, 23, 29, 35, 42, 50, 58, 68, 79, 92, 107, 125, 146, 171, 204, 246, 297, 357, 441, 512}},
      {11025, 1, KIVO_AUDIO_GROUPED_SIGNS, 512, 1024, 64, 5, 20, 224, {}},
      {48000, 2, KIVO_AUDIO_DCT, 2048, 8192, 512, 8, 25, 672, {}},
      {44100, 2, 0, 4096, 8192, 512, 8, 25, 672,
       {1, 4, 9, 13, 18, 23, 29, 35, 42, 50, 58, 68, 79, 92, 107, 125, 146, 171, 204, 246, 297, 357, 441, 557, 719, 2048}},
      {22050, 4, 0, 4096, 8192, 512, 8, 25, 672, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, flags " << c.flags);
    EXPECT_EQ(KivoAudioDecoderSize(c.rate, c.channels), c.size);
    Decoder dec(c.rate, c.channels, c.flags);
    ASSERT_NE(dec.d, nullptr);
    EXPECT_EQ(dec.d->transformLength, c.transform);
    EXPECT_EQ(KivoAudioBlockBytes(dec.d), c.blockBytes);
    EXPECT_EQ(dec.d->overlapBytes, c.overlapBytes);
    EXPECT_EQ(dec.d->crossFadeShift, c.shift);
    EXPECT_EQ(dec.d->bandCount, c.bands);
    EXPECT_EQ(dec.d->flags & KIVO_AUDIO_DCT, c.flags ? KIVO_AUDIO_DCT : 0u);
    EXPECT_FLOAT_EQ(dec.d->scale, 2.0f / std::sqrt(float(c.transform)));
    for (size_t j = 0; j < c.edges.size(); ++j) EXPECT_EQ(dec.d->bandEdges[j], c.edges[j]) << j;
  }
  for (auto [rate, channels, flags] : {std::tuple{44100u, 3u, 0u}, {44100u, 3u, 1u}, {44100u, 0u, 1u}}) {
    std::vector<uint8_t> memory(KivoAudioDecoderSize(rate, channels) + 64);
    EXPECT_EQ(KivoAudioInitDecoder(memory.data(), rate, channels, flags), nullptr) << rate << " " << channels;
  }
  EXPECT_FLOAT_EQ(KivoAudioScales()[1], 1.1651987f);
  EXPECT_NEAR(KivoAudioScales()[95], 2.032357e6f, 2.0f);
}

TEST(KivoAudioDecoder, HandBuiltBlocksOfEveryCodingMatchTheDirectSums) {
  struct Case {
    const char* name;
    uint32_t rate, channels, flags;
  } cases[] = {
      {"fft mono 44100", 44100, 1, 0},        {"fft stereo 22050", 22050, 2, 0},
      {"dct mono 11025", 11025, 1, 1},        {"dct stereo 48000", 48000, 2, 1},
      {"grouped mono 44100", 44100, 1, 4},    {"grouped stereo 22050", 22050, 2, 4},
  };
  std::mt19937 random(12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder dec(c.rate, c.channels, c.flags);
    ASSERT_NE(dec.d, nullptr);
    const KivoAudioDecoder& d = *dec.d;
    bool grouped = c.flags & KIVO_AUDIO_GROUPED_SIGNS;
    BlockBits bits;
    if (c.flags) bits.Put(0, 2);
    std::vector<Channel> channels;
    for (uint32_t ch = 0; ch < d.channels; ++ch) {
      channels.push_back(RandomChannel(d, random));
      WriteChannel(bits, channels.back(), grouped);
    }
    size_t blockBits = bits.bits;
    bits.PadToWord();

    std::vector<double> want;
    if (!c.flags) {
      want = InverseReal(Coefficients(d, channels[0]), d.scale);
    } else if (d.channels == 1) {
      want = InverseDct(Coefficients(d, channels[0]), d.scale);
    } else {
      std::vector<double> a = InverseDct(Coefficients(d, channels[0]), d.scale);
      std::vector<double> b = InverseDct(Coefficients(d, channels[1]), d.scale);
      for (size_t i = 0; i < a.size(); ++i) want.insert(want.end(), {a[i], b[i]});
    }
    size_t advance = 0;
    std::vector<int16_t> got = DecodeOne(dec.d, bits.bytes, &advance);
    EXPECT_EQ(advance, (blockBits + 31) / 32 * 4);
    ASSERT_EQ(got.size(), want.size() * 15 / 16);
    int saturated = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      saturated += std::abs(want[i]) > 32767;
      ASSERT_NEAR(got[i], S16(want[i]), 1) << i;
    }
    EXPECT_LT(saturated, int(got.size()) / 4);
  }
}

TEST(KivoAudioDecoder, ScaleIndexesAboveTheTableUseTheLastScale) {
  for (uint32_t flags : {KIVO_AUDIO_DCT, KIVO_AUDIO_GROUPED_SIGNS}) {
    bool grouped = flags & KIVO_AUDIO_GROUPED_SIGNS;
    std::vector<int16_t> outputs[2];
    for (uint32_t index : {95u, grouped ? 127u : 255u}) {
      Decoder dec(8000, 1, flags);  // 512 coefficients, 18 bands, the last from 472
      Channel c;
      c.indexes.assign(dec.d->bandCount, 0);
      c.indexes.back() = index;
      // Width-0 runs over 2..481, one group 482..489 with a 1 at 485, width-0 runs to the end.
      c.runs = {{14, 0, {}}, {13, 0, {}}, {9, 0, {}}, {-1, 1, {0, 0, 0, 1, 0, 0, 0, 0}}, {0, 0, {}}, {-1, 0, {}}};
      BlockBits one;
      one.Put(0, 2);
      WriteChannel(one, c, grouped);
      one.PadToWord();
      outputs[index != 95] = DecodeOne(dec.d, one.bytes);
      ASSERT_EQ(outputs[index != 95].size(), 480u);
    }
    EXPECT_EQ(outputs[0], outputs[1]) << flags;
    EXPECT_EQ(*std::max_element(outputs[0].begin(), outputs[0].end()), 32767) << "S[95] saturates one coefficient";
  }
}

TEST(KivoAudioDecoder, SilenceAndCrossFade) {
  // Mono DCT at 44100 Hz: constant blocks (coefficient 0 only) of levels a, then b.
  Decoder dec(44100, 1, KIVO_AUDIO_DCT);
  auto constantBlock = [&](double level) {
    // Sample value = scale * c0 with c0 as a float code (e = bit length of its integer part).
    double c0 = level / dec.d->scale;
    BlockBits bits;
    bits.Put(0, 2);
    uint32_t e = c0 == 0 ? 0 : uint32_t(std::ilogb(std::fabs(c0)) + 1);
    uint32_t code = e | uint32_t(std::fabs(c0) * std::ldexp(1.0, 23 - int(e))) << 5 | uint32_t(c0 < 0) << 28;
    bits.Put(code, 29);
    bits.Put(0, 29);
    for (uint32_t b = 0; b < dec.d->bandCount; ++b) bits.Put(7, 8);
    for (uint32_t k = 2; k < 2048; k += 512) {
      bits.Put(1, 1);
      bits.Put(15, 4);  // 64 groups
      bits.Put(0, 4);
    }
    bits.PadToWord();
    return bits.bytes;
  };
  for (int i = 0; i < 3; ++i) {
    std::vector<int16_t> silence = DecodeOne(dec.d, constantBlock(0));
    ASSERT_EQ(silence.size(), 1920u);
    for (int16_t s : silence) ASSERT_EQ(s, 0);
  }

  KivoAudioMarkReset(dec.d);
  KivoAudioMarkReset(nullptr);
  std::vector<int16_t> first = DecodeOne(dec.d, constantBlock(1000));
  for (int16_t s : first) ASSERT_NEAR(s, 1000, 1);  // no cross-fade with the earlier silence
  int16_t a = first[0];
  std::vector<int16_t> second = DecodeOne(dec.d, constantBlock(-3000));
  int16_t b = second.back();
  ASSERT_NEAR(b, -3000, 1);
  const int32_t v = 128;  // overlap values, shift 7
  for (int32_t j = 0; j < v; ++j) ASSERT_EQ(second[j], (a * (v - j) + b * j) >> 7) << j;
  for (size_t j = v; j < second.size(); ++j) ASSERT_EQ(second[j], b) << j;
}

TEST(KivoAudioDecoder, RingSkipRoomAndWrap) {
  Decoder dec(22050, 1, KIVO_AUDIO_DCT);  // 1024-point blocks append 960 samples
  BlockBits bits;
  bits.Put(0, 2);
  bits.Put(14 | (8192000u << 5), 29);  // c0 = 16000: every sample 16000 * 2/sqrt(1024) = 1000
  bits.Put(0, 29);
  for (uint32_t b = 0; b < dec.d->bandCount; ++b) bits.Put(0, 8);
  for (uint32_t k = 2; k < 1024; k += 512) {
    bits.Put(1, 1);
    bits.Put(15, 4);
    bits.Put(0, 4);
  }
  bits.PadToWord();
  std::vector<uint8_t> data = bits.bytes;
  data.resize(data.size() * 3 + KIVO_AUDIO_READ_SLACK);
  std::copy_n(bits.bytes.begin(), bits.bytes.size(), data.begin() + bits.bytes.size());
  std::copy_n(bits.bytes.begin(), bits.bytes.size(), data.begin() + 2 * bits.bytes.size());
  KivoAudioBlockCursor cursor{data.data(), data.data() + 3 * bits.bytes.size()};

  std::vector<uint8_t> ring(3000, 0xAA);
  const uint32_t block = 1920;
  // Skip beyond the block: nothing written, skip falls by the block's output.
  KivoAudioOutRing out{ring.data() + 2000, ring.data(), ring.data() + ring.size(), 3000, 2500, 0};
  EXPECT_EQ(KivoAudioDecodePacket(dec.d, &out, &cursor), block);
  EXPECT_EQ(out.room, 0u);
  EXPECT_EQ(out.skip, 2500 - block);
  EXPECT_EQ(out.write, ring.data() + 2000);
  for (uint8_t byte : ring) ASSERT_EQ(byte, 0xAA);

  // Skip the rest, then write wrapping from the end to the start, limited by the room.
  out.room = 1500;
  EXPECT_EQ(KivoAudioDecodePacket(dec.d, &out, &cursor), block);
  EXPECT_EQ(out.skip, 0u);
  EXPECT_EQ(out.room, block - 580);
  EXPECT_EQ(out.write, ring.data() + 340);
  for (size_t i = 340; i < 2000; ++i) ASSERT_EQ(ring[i], 0xAA) << i;
  auto sampleAt = [&](size_t byte) { return int16_t(ring[byte] | ring[byte + 1] << 8); };
  for (size_t i = 2000; i < 3000; i += 2) ASSERT_EQ(sampleAt(i), 1000) << i;
  for (size_t i = 0; i < 340; i += 2) ASSERT_EQ(sampleAt(i), 1000) << i;

  // A write position at the end moves to the start first; a small room writes only that much.
  out.write = ring.data() + ring.size();
  out.room = 10;
  EXPECT_EQ(KivoAudioDecodePacket(dec.d, &out, &cursor), block);
  EXPECT_EQ(out.room, 10u);
  EXPECT_EQ(out.write, ring.data() + 10);
  EXPECT_EQ(cursor.next, cursor.end);
  out.room = 100;
  EXPECT_EQ(KivoAudioDecodePacket(dec.d, &out, &cursor), 0u) << "no block left";
  EXPECT_EQ(out.room, 0u);
}

// Blocks appended at write positions near the ring's end, with rooms that let the decoder synthesise
// at the write position, at the buffer start after wrapping, or only in its own area: each writes the
// bytes of a plain decode, wraps the write position and leaves the bytes outside its room alone.
TEST(KivoAudioDecoder, AppendsNearTheRingEnd) {
  const uint32_t block = 4096, out = 3840;  // 44100 Hz mono
  std::mt19937 random(11);
  Decoder probe(44100, 1, KIVO_AUDIO_DCT);
  std::vector<uint8_t> stream;
  for (int i = 0; i < 3; ++i) {
    BlockBits bits;
    bits.Put(0, 2);
    WriteChannel(bits, RandomChannel(*probe.d, random), false);
    bits.PadToWord();
    stream.insert(stream.end(), bits.bytes.begin(), bits.bytes.end());
  }
  const std::vector<uint8_t> data = PaddedCopy(stream, stream.size() + KIVO_AUDIO_READ_SLACK);

  // The plain decode: the three blocks one after the other, the later ones cross-faded.
  std::vector<uint8_t> want(3 * out);
  {
    KivoAudioOutRing ring{want.data(), want.data(), want.data() + want.size(), uint32_t(want.size()), 0, 0};
    KivoAudioBlockCursor cursor{data.data(), data.data() + stream.size()};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(KivoAudioDecodePacket(probe.d, &ring, &cursor), out);
    ASSERT_EQ(ring.write, ring.end);
  }

  struct Case {
    const char* what;
    uint32_t ringSize, atWrite, room;
  };
  const Case cases[] = {
      {"fits at the write position", 3 * block, block + 64, block},
      {"fits at the start; the rest moves down over itself", 3 * block, 64, 64 + block},
      {"fits at the start; an odd write position", 3 * block, 63, 63 + block},
      {"fits at the start; most of it before the wrap", 3 * block, 3000, 3000 + block},
      {"fits at the start; the write position right after it", block + 64, 64, 1u << 20},
      {"wrapped room one sample short", 3 * block, 64, 64 + block - 2},
      {"start area would reach the write position", 5000, 2000, 1u << 20},
      {"room shorter than the output", 3 * block, 64, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoder dec(44100, 1, KIVO_AUDIO_DCT);
    KivoAudioBlockCursor cursor{data.data(), data.data() + stream.size()};
    std::vector<uint8_t> ring(c.ringSize);
    for (uint32_t b = 0; b < 3; ++b) {
      std::fill(ring.begin(), ring.end(), 0xAA);
      const uint32_t writeAt = c.ringSize - c.atWrite;
      KivoAudioOutRing r{ring.data() + writeAt, ring.data(), ring.data() + ring.size(), c.room, 0, 0};
      ASSERT_EQ(KivoAudioDecodePacket(dec.d, &r, &cursor), out);
      const uint32_t written = std::min(out, c.room);
      ASSERT_EQ(r.room, written);
      uint32_t end = writeAt + written;
      if (end > c.ringSize) end -= c.ringSize;
      EXPECT_EQ(r.write, ring.data() + end);
      for (uint32_t i = 0; i < written; ++i)
        ASSERT_EQ(ring[(writeAt + i) % c.ringSize], want[b * out + i]) << "block " << b << " byte " << i;
      // The bytes from the end of the room to the write position belong to the caller.
      for (uint64_t i = c.room; i < c.ringSize; ++i)
        ASSERT_EQ(ring[(writeAt + i) % c.ringSize], 0xAA) << "block " << b << " byte " << i << " past the room";
    }
  }
}

TEST(KivoAudioDecoder, ShortBlocksStayWithinTheReadLimit) {
  // A block cut short after its header: without grouped signs the channel keeps what was read,
  // with grouped signs it is silent. Either way the output has its full length.
  for (uint32_t flags : {KIVO_AUDIO_DCT, KIVO_AUDIO_GROUPED_SIGNS}) {
    SCOPED_TRACE(flags);
    Decoder dec(44100, 1, flags);
    bool grouped = flags & KIVO_AUDIO_GROUPED_SIGNS;
    BlockBits bits;
    bits.Put(0, 2);
    Channel c;
    c.code0 = 16 | (100000u << 5);
    for (uint32_t b = 0; b < dec.d->bandCount; ++b) c.indexes.push_back(40);
    c.runs.push_back({15, 15, std::vector<int>(512, 30000)});  // 512 x 16 bits: far past the data
    WriteChannel(bits, c, grouped);
    std::vector<uint8_t> cut(bits.bytes.begin(), bits.bytes.begin() + 64);
    std::vector<int16_t> out = DecodeOne(dec.d, cut);
    ASSERT_EQ(out.size(), 1920u);
    int16_t want = grouped ? 0 : S16(dec.d->scale * 100000 * std::ldexp(1.0, -7));
    for (int16_t s : out) ASSERT_EQ(s, want);
  }
}

}  // namespace
