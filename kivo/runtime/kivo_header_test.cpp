/*
 * Runs the header checks, index widening, peak search and colour matrices on data built in memory,
 * without opening a file or using an arena. Header starts from values that pass, so a test changes
 * just the fields it is about, while indexWords lays out 32-bit index words as bytes. Both copy
 * host integers with memcpy, as do the image and colour tests in their own way, so the expected
 * results hold on a little-endian host, the order in which the code under test reads.
 */
#include "kivo/runtime/kivo_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kivo/runtime/kivo_revision.h"

namespace {

// Eleven 32-bit words make up the 44 header bytes, so word i sits at byte 4 * i. The defaults
// describe 10 frames of 640 x 360 at 30000/1001.
struct Header {
  uint32_t words[11];
  explicit Header(const char magic[5] = "VK2j") {
    const uint32_t init[11] = {KivoMagic("VK2j"), 1000, 10, 500, 10, 640, 360, 30000, 1001, 0, 0};
    std::memcpy(words, init, sizeof words);
    // Replaces the magic from the table; only four characters are copied, without the terminating
    // zero.
    std::memcpy(&words[0], magic, 4);
  }
  // Returns the object itself so that changes can be chained on a temporary.
  Header& set(int i, uint32_t v) {
    words[i] = v;
    return *this;
  }
  KivoOpenError check(KivoHeaderValues* v, bool readError = false) const {
    uint8_t bytes[44];
    std::memcpy(bytes, words, 44);
    return KivoCheckHeader(bytes, readError, v);
  }
};

// Word positions, not byte offsets: kTracks = 10 is the count read at byte 40. Word 0, the magic,
// is set through the constructor.
enum { kSize = 1, kFrames = 2, kLargest = 3, kEntries = 4, kWidth = 5, kHeight = 6, kNum = 7, kDen = 8, kFlags = 9, kTracks = 10 };

// Limits are probed on both sides, such as 16384 and 16385, so a comparison that is off by one
// shows up. Two negative cases turn on 32-bit arithmetic: width 0x80000000 negates to itself and
// stays too large, and height -360 becomes 0x7EFFFE98 after the bottom-up correction.
TEST(KivoHeader, EveryLimitAndItsCode) {
  struct Case {
    const char* name;
    int field;
    uint32_t value;
    KivoOpenError expected;
  };
  const Case cases[] = {
      {"frames 0", kFrames, 0, KIVO_ERROR_NO_FRAMES},
      {"entries below frames", kEntries, 9, KIVO_ERROR_CORRUPT_HEADER},
      {"entries 1000000", kEntries, 1000000, KIVO_ERROR_NONE},
      {"entries 1000001", kEntries, 1000001, KIVO_ERROR_CORRUPT_HEADER},
      {"tracks 256", kTracks, 256, KIVO_ERROR_NONE},
      {"tracks 257", kTracks, 257, KIVO_ERROR_CORRUPT_HEADER},
      {"track count bit 30 ignored", kTracks, 0x40000001, KIVO_ERROR_NONE},
      {"width 16384", kWidth, 16384, KIVO_ERROR_NONE},
      {"width 16385", kWidth, 16385, KIVO_ERROR_CORRUPT_HEADER},
      {"width 0", kWidth, 0, KIVO_ERROR_CORRUPT_HEADER},
      {"width -640", kWidth, uint32_t(-640), KIVO_ERROR_NONE},
      {"width most negative", kWidth, 0x80000000, KIVO_ERROR_CORRUPT_HEADER},
      {"height 16385", kHeight, 16385, KIVO_ERROR_CORRUPT_HEADER},
      {"height 0", kHeight, 0, KIVO_ERROR_CORRUPT_HEADER},
      {"height bottom-up 0x81", kHeight, 0x81000168, KIVO_ERROR_NONE},
      {"height other negative", kHeight, uint32_t(-360), KIVO_ERROR_CORRUPT_HEADER},
      {"largest 0x10000000", kLargest, 0x10000000, KIVO_ERROR_NONE},
      {"largest above", kLargest, 0x10000001, KIVO_ERROR_CORRUPT_HEADER},
      {"numerator 0", kNum, 0, KIVO_ERROR_CORRUPT_HEADER},
      {"denominator 0", kDen, 0, KIVO_ERROR_CORRUPT_HEADER},
      {"colour block without extension", kFlags, KIVO_FLAG_COLOUR_BLOCK, KIVO_ERROR_NONE},
  };
  for (const Case& c : cases) {
    // Names the table row in a failure message, since all rows share one EXPECT line.
    SCOPED_TRACE(c.name);
    KivoHeaderValues v;
    EXPECT_EQ(Header().set(c.field, c.value).check(&v), c.expected);
  }

  // Rates: the quotient is truncated before the comparison.
  const struct {
    // 100009 / 10 truncates to 10000 and passes, while 100010 / 10 is 10001 and fails. A
    // denominator of 0xFFFFFFFF is taken as a large unsigned number, giving a quotient of 0 that
    // is still accepted.
    uint32_t num, den;
    KivoOpenError expected;
  } rates[] = {{30000, 1001, KIVO_ERROR_NONE},  {10000, 1, KIVO_ERROR_NONE},          {10001, 1, KIVO_ERROR_CORRUPT_HEADER},
               {100009, 10, KIVO_ERROR_NONE}, {100010, 10, KIVO_ERROR_CORRUPT_HEADER}, {1, 0xFFFFFFFF, KIVO_ERROR_NONE}};
  for (const auto& r : rates) {
    KivoHeaderValues v;
    EXPECT_EQ(Header().set(kNum, r.num).set(kDen, r.den).check(&v), r.expected) << r.num << "/" << r.den;
  }

  // Magic and read errors come before everything else; frame count before the limits.
  KivoHeaderValues v;
  // Each of these headers has two faults or a fault plus a read error where order matters, and the
  // code returned shows which check ran first.
  EXPECT_EQ(Header("VK2l").set(kFrames, 0).check(&v), KIVO_ERROR_NOT_KIVO);
  EXPECT_EQ(Header("KVOj").check(&v), KIVO_ERROR_NOT_KIVO);
  EXPECT_EQ(Header().set(kFrames, 0).check(&v, true), KIVO_ERROR_NOT_KIVO);
  EXPECT_EQ(Header().set(kFrames, 0).set(kWidth, 0).check(&v), KIVO_ERROR_NO_FRAMES);
  // Colour flags on a revision without extension.
  EXPECT_EQ(Header("VK2h").set(kFlags, KIVO_FLAG_COLOUR_BLOCK).check(&v), KIVO_ERROR_CORRUPT_HEADER);
  // KVOi has no header extension and KVOk has one, so the same flag fails on the first and passes
  // on the second.
  EXPECT_EQ(Header("KVOi").set(kFlags, KIVO_FLAG_FIFTH_PLANE).check(&v), KIVO_ERROR_CORRUPT_HEADER);
  EXPECT_EQ(Header("KVOk").set(kFlags, KIVO_FLAG_FIFTH_PLANE).check(&v), KIVO_ERROR_NONE);
}

TEST(KivoHeader, NormalisedValues) {
  KivoHeaderValues v;
  // Three corrections at once: 0 - (-640) gives 640, 0x81000168 + 0x7F000000 wraps to 0x168 = 360,
  // and clearing bit 30 leaves 3 tracks.
  ASSERT_EQ(Header().set(kWidth, uint32_t(-640)).set(kHeight, 0x81000168).set(kTracks, 0x40000003).check(&v),
            KIVO_ERROR_NONE);
  EXPECT_EQ(v.width, 640u);
  EXPECT_EQ(v.height, 360u);
  EXPECT_EQ(v.trackCount, 3u);
  // A negative numerator: the terms were stored the other way round.
  ASSERT_EQ(Header().set(kNum, uint32_t(-1001)).set(kDen, 30000).check(&v), KIVO_ERROR_NONE);
  EXPECT_EQ(v.rateNumerator, 30000u);
  EXPECT_EQ(v.rateDenominator, 1001u);
}

// The top flag byte is the word count: 0x02000000 on KVOk gives 2 * 4 + 4 = 12, and 0x05010000 on
// VK2k gives 5 * 4 + 4 + 24 = 48. Revisions without extension return 0 whatever the flags say.
TEST(KivoHeader, ExtensionLengthByRevisionAndFlags) {
  EXPECT_EQ(KivoExtensionLength(KivoMagic("VK2h"), 0x05000014), 0u);
  EXPECT_EQ(KivoExtensionLength(KivoMagic("KVOi"), 0x05000000), 0u);
  EXPECT_EQ(KivoExtensionLength(KivoMagic("KVOk"), 0x02000000), 12u);
  EXPECT_EQ(KivoExtensionLength(KivoMagic("VK2i"), 0), 4u);
  EXPECT_EQ(KivoExtensionLength(KivoMagic("VK2m"), 0x05000004), 36u);
  EXPECT_EQ(KivoExtensionLength(KivoMagic("VK2k"), 0x05010000), 48u);
  // 255 * 4 + 4 + 12 = 1036, although the colour flag is set as well. Without the HDR flag the sum
  // reaches 1048, the largest extension.
  EXPECT_EQ(KivoExtensionLength(KivoMagic("VK2n"), 0xFF010004), 1036u);  // HDR block wins
  EXPECT_EQ(KivoExtensionLength(KivoMagic("VK2n"), 0xFF010000), KivoMaxExtension);
}

std::vector<uint8_t> indexWords(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

TEST(KivoHeader, FrameIndexWidensPastFourGigabytes) {
  // Frames of 0x0F000000 bytes: the 32-bit offsets wrap after the 17th.
  const uint32_t frames = 20, step = 0x0F000000, first = 0x100;
  std::vector<uint32_t> words;
  // The sum is made in 64 bits and then cut to 32, which produces the wrap. Every fifth word also
  // carries bit 0, to show that it survives widening without shifting an offset.
  for (uint64_t n = 0; n <= frames; ++n) words.push_back(uint32_t(first + n * step) | (n % 5 == 0 ? 1 : 0));
  std::vector<uint8_t> bytes = indexWords(words);
  uint64_t end = first + uint64_t{frames} * step;
  // The end is 0x12C000100, so the cut value is 0x2C0000F8; the single wrap must add 2^32 back.
  uint64_t dataSize = (end - 8) & 0xFFFFFFFF;  // the header's 32-bit size field
  std::vector<uint64_t> index(frames + 1);
  uint32_t largest = 0;
  ASSERT_EQ(KivoWidenFrameIndex(bytes.data(), frames, step, &dataSize, ~uint64_t{0}, index.data(), &largest),
            KIVO_ERROR_NONE);
  EXPECT_EQ(largest, step);
  for (uint32_t n = 0; n <= frames; ++n) {
    EXPECT_EQ(index[n] & ~uint64_t{3}, first + uint64_t{n} * step) << n;
    EXPECT_EQ(index[n] & 1, n % 5 == 0 ? 1u : 0u) << n;
  }
  EXPECT_EQ(dataSize, end - 8);

  // Widened in place, the way the open does it: the 64-bit words start on the 8-byte boundary at or
  // after the 32-bit words.
  for (uint32_t shift : {0u, 4u}) {
    std::vector<uint64_t> buffer(frames + 2);
    auto* base = reinterpret_cast<uint8_t*>(buffer.data());
    std::memcpy(base + shift, bytes.data(), bytes.size());
    // Starts again from the cut value, because the first call has already raised dataSize.
    uint64_t size = (end - 8) & 0xFFFFFFFF;
    auto* out = reinterpret_cast<uint64_t*>(base + ((shift + 7) & ~7u));
    ASSERT_EQ(KivoWidenFrameIndex(base + shift, frames, step, &size, ~uint64_t{0}, out), KIVO_ERROR_NONE);
    for (uint32_t n = 0; n <= frames; ++n) EXPECT_EQ(out[n], index[n]) << "shift " << shift << " frame " << n;
  }
}

// In the accepted rows the end is 400 = 392 + 8, exactly the file size. The row with offsets going
// back allows the largest possible frame, so only the implied size of 2^32 - 100 can refuse it.
TEST(KivoHeader, FrameIndexRefusals) {
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    uint32_t largest;
    uint64_t dataSize, limit;
    KivoOpenError expected;
  };
  const Case cases[] = {
      {"good", {100, 200, 301, 400}, 100, 392, ~0ull, KIVO_ERROR_NONE},
      {"key bits do not count", {101, 201, 301, 401}, 100, 392, ~0ull, KIVO_ERROR_NONE},
      {"two equal offsets", {100, 200, 200, 400}, 200, 392, ~0ull, KIVO_ERROR_BAD_FRAME_SIZE},
      {"equal but for the key bit", {100, 201, 200, 400}, 200, 392, ~0ull, KIVO_ERROR_BAD_FRAME_SIZE},
      {"above the largest frame", {100, 200, 301, 400}, 99, 392, ~0ull, KIVO_ERROR_BAD_FRAME_SIZE},
      {"offsets going back", {100, 300, 200, 400}, 0x10000000, 392, ~0ull, KIVO_ERROR_BAD_FRAME_SIZE},
      {"end beyond the file", {100, 200, 300, 404}, 104, 392, ~0ull, KIVO_ERROR_BAD_FRAME_SIZE},
      {"end at the file end", {100, 200, 300, 400}, 100, 392, ~0ull, KIVO_ERROR_NONE},
      {"end beyond the image", {100, 200, 300, 400}, 100, 392, 396, KIVO_ERROR_BAD_FRAME_SIZE},
      {"frame of 0x10000004", {0, 0x10000004, 0x10000008, 0x1000000C}, 0x10000000, 0x20000000, ~0ull,
       KIVO_ERROR_BAD_FRAME_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = indexWords(c.words);
    std::vector<uint64_t> index(c.words.size());
    // A local copy, since the call may raise the size and the table is const.
    uint64_t dataSize = c.dataSize;
    // An index of n frames has n + 1 words, the last being the end of the final frame.
    EXPECT_EQ(KivoWidenFrameIndex(bytes.data(), uint32_t(c.words.size() - 1), c.largest, &dataSize, c.limit, index.data()),
              c.expected);
  }
}

// In the second example the windows of two frames hold 200, 200, 200 and 2400 - 1300 = 1100 bytes,
// so the answer is 1100 from frame 3. A loop that stopped one window early would report 200.
TEST(KivoHeader, PeakSecond) {
  auto peak = [](const std::vector<uint64_t>& index, uint32_t rate) {
    uint64_t bytes;
    uint32_t start;
    KivoPeakSecond(index.data(), uint32_t(index.size() - 1), rate, &bytes, &start);
    return std::pair(bytes, start);
  };
  // 8 frames at rate 30: the whole file scaled to one second.
  EXPECT_EQ(peak({1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800}, 30), std::pair(uint64_t{30 * 800 / 8}, 0u));
  // The busiest window ending with the last frame counts.
  EXPECT_EQ(peak({1001, 1100, 1200, 1300, 1400, 2400}, 2), std::pair(uint64_t{1100}, 3u));
  // Equal windows: the earliest wins; key bits are masked.
  EXPECT_EQ(peak({1000, 1101, 1200, 1301, 1400}, 2), std::pair(uint64_t{200}, 0u));
  // As many frames as the rate: the whole file.
  EXPECT_EQ(peak({0, 12, 32}, 2), std::pair(uint64_t{32}, 0u));
}

TEST(KivoHeader, HeaderOnlyImageCheck) {
  // VK2h, no extension, one track, 3 entries: the fixed part is 44 + 12 + 16 = 72 bytes.
  KivoHeaderValues v{};
  v.frameCount = 2;
  v.indexEntries = 3;
  v.trackCount = 1;
  v.dataSize = 200 - 8;
  // Captures v by reference, so the smaller dataSize set further down applies to the last check.
  auto check = [&](std::vector<uint32_t> offsets) {
    std::vector<uint8_t> image(200);
    // The index begins at 44 + 12 = 56, behind the header and the one track's tables. Two frames
    // use three of its four words.
    std::memcpy(image.data() + 56, offsets.data(), offsets.size() * 4);
    return KivoCheckHeaderOnlyImage(image.data(), v, 0);
  };
  EXPECT_EQ(check({72, 100, 200}), KIVO_ERROR_NONE);
  // 69 is masked to 68, below the fixed part of 72.
  EXPECT_EQ(check({69, 100, 200}), KIVO_ERROR_BAD_FRAME_SIZE);   // inside the index
  EXPECT_EQ(check({72, 72, 200}), KIVO_ERROR_BAD_FRAME_SIZE);    // not increasing
  EXPECT_EQ(check({72, 100, 204}), KIVO_ERROR_BAD_FRAME_SIZE);   // beyond the file
  // 60 + 8 = 68 is less than 72, so the refusal comes before any offset is looked at.
  v.dataSize = 60;
  EXPECT_EQ(check({72, 100, 200}), KIVO_ERROR_CORRUPT_HEADER);  // the file cannot hold its tables
}

// One matrix object serves all the calls, so values left by an earlier call would show up in a
// later one.
TEST(KivoHeader, ColourMatrices) {
  KivoColourMatrix m;
  // Defaults: limited range, full range, and the exchanged chroma rows of the oldest revisions.
  EXPECT_EQ(KivoReadColourBlock(KivoMagic("VK2j"), 0, 0, nullptr, &m), 0u);
  EXPECT_FLOAT_EQ(m.m[0], 1.5957947f);
  EXPECT_FLOAT_EQ(m.m[6], 2.0178223f);
  EXPECT_FLOAT_EQ(m.m[11], 1.0f);
  EXPECT_FLOAT_EQ(m.m[12], 1.1641235f);
  KivoReadColourBlock(KivoMagic("VK2j"), KIVO_FLAG_FULL_RANGE, 0, nullptr, &m);
  EXPECT_FLOAT_EQ(m.m[0], 1.402f);
  EXPECT_FLOAT_EQ(m.m[8], -0.703749f);
  KivoReadColourBlock(KivoMagic("KVOg"), 0, 0, nullptr, &m);
  EXPECT_FLOAT_EQ(m.m[0], 0.0f);
  // Row 1 now holds what was row 0 of the limited-range table, and element 2 below what was
  // element 6.
  EXPECT_FLOAT_EQ(m.m[5], -0.81347656f);
  EXPECT_FLOAT_EQ(m.m[6], 0.0f);
  EXPECT_FLOAT_EQ(m.m[2], 2.0178223f);
  EXPECT_FLOAT_EQ(m.m[3], 0.0f);  // A column stays

  // Colour block: twelve values / 4096, row by row, A column 0.
  int16_t block[12];
  // Runs from -6000 to 5000, so a sign lost in reading the 16-bit values would be noticed.
  for (int i = 0; i < 12; ++i) block[i] = int16_t((i - 6) * 1000);
  EXPECT_EQ(KivoReadColourBlock(KivoMagic("VK2k"), 0, KIVO_FLAG_COLOUR_BLOCK, reinterpret_cast<uint8_t*>(block), &m), 24u);
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 3; ++column) EXPECT_FLOAT_EQ(m.m[row * 4 + column], block[row * 3 + column] / 4096.0f);
    EXPECT_EQ(m.m[row * 4 + 3], 0.0f);
  }

  // HDR block (wins over the colour block): five parameters / 32767 and the peak brightness.
  const int16_t hdr[6] = {32767, 22000, 19000, -12600, -7000, 1000};
  EXPECT_EQ(KivoReadColourBlock(KivoMagic("VK2m"), 0, KIVO_FLAG_FIFTH_PLANE | KIVO_FLAG_COLOUR_BLOCK,
                                reinterpret_cast<const uint8_t*>(hdr), &m),
            12u);
  EXPECT_FLOAT_EQ(m.m[0], 32767 * 3.0518509e-05f);
  EXPECT_FLOAT_EQ(m.m[3], -12600 * 3.0518509e-05f);
  // The sixth value is stored as it is, without the scale of the other five.
  EXPECT_EQ(m.m[5], 1000.0f);
  // The colour block above left nonzero values here, so this holds only because the matrix is
  // cleared first.
  for (int i = 6; i < 16; ++i) EXPECT_EQ(m.m[i], 0.0f);
}

}  // namespace
