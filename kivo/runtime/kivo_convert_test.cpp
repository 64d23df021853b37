/*
 * Tests the picture conversion end to end by converting synthetic decoded pictures into guarded
 * buffers. A Picture wires a handle, its frame-buffer descriptor and seeded random planes
 * together, and a Destination receives the pixels between two runs of canary bytes. The RGBA and
 * other 4-byte outputs are first held to a double-precision model of matrix, chroma filter and
 * dither. Later tests use whole-frame conversions as their reference for other surface types,
 * swapped alpha and clipped rectangles. The set-up factors are checked apart from the pixels, as
 * exact fixed-point numbers.
 */
#include "kivo/runtime/kivo_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kivo/runtime/kivo_header.h"
#include "kivo/runtime/kivo_revision.h"

namespace {

// A handle with one decoded picture in planes of exactly their pitch x height bytes (no slack), so
// that a read past a plane is caught by the address sanitizer.
struct Picture {
  KivoHandle handle{};
  // The handle points at this member and its plane pointers lead into the vectors below, so a
  // copied or moved Picture would still refer to the old object. Build it in place and pass it by
  // reference.
  KivoFrameBufferDesc desc{};
  std::vector<uint8_t> planes[4];

  Picture(uint32_t width, uint32_t height, bool alpha, uint32_t seed, uint32_t handleFlags = 0) {
    handle.width = width;
    handle.height = height;
    handle.frameCount = 1;
    handle.currentFrame = 1;
    handle.flags = handleFlags;
    handle.timeMark = -1;
    KivoReadColourBlock(KivoMagic("VK2n"), handleFlags, 0, nullptr, &handle.colourMatrix);
    desc.bufferCount = 1;
    // Luma is padded to multiples of 32 by 16: a 1000 x 37 picture gets 1024 x 48 luma and 512 x
    // 24 chroma samples. The padding holds random bytes too, so a result that wrongly depends on
    // it shows up.
    desc.lumaWidth = (width + 31) & ~31u;
    desc.lumaHeight = (height + 15) & ~15u;
    desc.chromaWidth = desc.lumaWidth / 2;
    desc.chromaHeight = desc.lumaHeight / 2;
    // The same seed, size and alpha choice give the same bytes in each plane, which the
    // swapped-alpha test relies on when it builds a second, identical picture.
    std::mt19937 rng(seed);
    for (uint32_t p = 0; p < 4; ++p) {
      const bool luma = p == KIVO_PLANE_Y || p == KIVO_PLANE_ALPHA;
      KivoPlane& plane = desc.buffers[0][p];
      plane.present = p != KIVO_PLANE_ALPHA || alpha;
      // An absent alpha plane draws nothing from the generator and leaves its vector empty.
      if (!plane.present) continue;
      plane.pitch = luma ? desc.lumaWidth : desc.chromaWidth;
      planes[p].resize(size_t{plane.pitch} * (luma ? desc.lumaHeight : desc.chromaHeight));
      for (uint8_t& b : planes[p]) b = uint8_t(rng());
      plane.data = planes[p].data();
    }
    handle.frameBuffers = &desc;
  }
  // Covers the padding as well as the visible samples; on an absent plane the vector is empty and
  // nothing happens.
  void fill(uint32_t plane, uint8_t value) { std::fill(planes[plane].begin(), planes[plane].end(), value); }
  // Coordinates are in the plane's own samples, so chroma callers halve theirs first. There is no
  // bounds check.
  uint8_t at(uint32_t plane, uint32_t x, uint32_t y) const { return desc.buffers[0][plane].data[y * desc.buffers[0][plane].pitch + x]; }
};

// A destination with canary bytes around it.
struct Destination {
  static constexpr size_t kGuard = 256;
  std::vector<uint8_t> bytes;
  int32_t pitch;
  int32_t height;
  // The size uses the magnitude of the pitch, as bottom-up destinations pass a negative one. A
  // pitch of 160 bytes and 6 rows give 960 bytes between two guards of 256.
  Destination(int32_t pitchBytes, int32_t rows) : bytes(kGuard * 2 + size_t(std::abs(pitchBytes)) * rows, 0xA5), pitch(pitchBytes), height(rows) {}
  uint8_t* data() { return bytes.data() + kGuard; }
  // Rows count upwards from the lowest address whatever the sign of the pitch; a test of a
  // bottom-up conversion has to flip the row number itself.
  uint8_t* row(int32_t r) { return data() + size_t(r) * std::abs(pitch); }
  bool guardsIntact() const {
    auto intact = [](auto from, auto to) { return std::all_of(from, to, [](uint8_t b) { return b == 0xA5; }); };
    return intact(bytes.begin(), bytes.begin() + kGuard) && intact(bytes.end() - kGuard, bytes.end());
  }
};

std::vector<uint8_t> ConvertWhole(Picture& pic, uint32_t flags, uint32_t bpp) {
  // The pitch is exactly one row of pixels, so pixel (x, y) of the result starts at (y * width +
  // x) * bpp. It also leaves no slack: a block written past the right edge would spoil the next
  // row or the rear guard.
  Destination d(int32_t(pic.handle.width * bpp), int32_t(pic.handle.height));
  EXPECT_EQ(KivoConvertFrame(&pic.handle, d.data(), d.pitch, d.height, 0, 0, flags), 0);
  EXPECT_TRUE(d.guardsIntact());
  return {d.data(), d.data() + size_t(d.pitch) * d.height};
}

TEST(KivoConvertSetup, DefaultLimitedRangeMatrixGivesTheKnownFactorsAndConstants) {
  KivoColourMatrix m;
  KivoReadColourBlock(KivoMagic("VK2n"), 0, 0, nullptr, &m);
  const KivoConvertSetup rgba = KivoConvertSetupBuild(m, KIVO_SURFACE_RGBA, 0);
  // The factors are the matrix entries x 4096. Luma and upsampled chroma enter the multiply as 128
  // x the sample, the high half divides by 65536, and the result is in 1/8 units: 65536 * 8 / 128
  // = 4096. Here 4768 / 4096 is about 1.164.
  EXPECT_EQ(rgba.kY, 4768);
  EXPECT_EQ(rgba.k1, 6536);
  EXPECT_EQ(rgba.k2, -3332);
  EXPECT_EQ(rgba.k3, -1603);
  EXPECT_EQ(rgba.k4, 8265);
  // With luma 16 and neutral chroma 128 the first channel is 149 + 1634 - 1790 = -7, which clamps
  // to 0. With luma 235 it is 2188 + 1634 - 1790 = 2032, and 2032 >> 3 is 254.
  EXPECT_EQ(rgba.offsets[0][0][0], -1790);
  EXPECT_EQ(rgba.offsets[1][0][0], 1089);
  EXPECT_EQ(rgba.offsets[2][0][0], -2224);
  // The 2 x 2 dither of an 8-bit channel: +0 +4 on even rows, +6 +2 on odd rows.
  EXPECT_EQ(rgba.offsets[0][0][1] - rgba.offsets[0][0][0], 4);
  EXPECT_EQ(rgba.offsets[0][1][0] - rgba.offsets[0][0][0], 6);
  EXPECT_EQ(rgba.offsets[0][1][1] - rgba.offsets[0][0][0], 2);
  EXPECT_EQ(rgba.mode & KIVO_CONVERT_MODE_SWAP_CHROMA, 0u);

  // Red and blue exchanged: blue comes first, from the Cb plane.
  const KivoConvertSetup bgra = KivoConvertSetupBuild(m, KIVO_SURFACE_BGRA, 0);
  // The outer factors trade places and so do the two green ones, because each must stay with its
  // chroma plane once the planes are exchanged.
  EXPECT_EQ(bgra.k1, 8265);
  EXPECT_EQ(bgra.k2, -1603);
  EXPECT_EQ(bgra.k3, -3332);
  EXPECT_EQ(bgra.k4, 6536);
  EXPECT_EQ(bgra.offsets[0][0][0], -2224);
  EXPECT_EQ(bgra.offsets[2][0][0], -1790);
  EXPECT_NE(bgra.mode & KIVO_CONVERT_MODE_SWAP_CHROMA, 0u);

  // The first-generation matrix has its chroma rows the other way round: same factors, planes swapped.
  KivoColourMatrix swapped;
  KivoReadColourBlock(KivoMagic("KVOg"), 0, 0, nullptr, &swapped);
  const KivoConvertSetup other = KivoConvertSetupBuild(swapped, KIVO_SURFACE_RGBA, 0);
  EXPECT_EQ(other.k1, 6536);
  EXPECT_EQ(other.k4, 8265);
  EXPECT_NE(other.mode & KIVO_CONVERT_MODE_SWAP_CHROMA, 0u);

  // A matrix that is neither way gives a solid first channel.
  KivoColourMatrix mixed = m;
  // Entry 2 is the Cr share of blue. The converters add only the second chroma to the third
  // channel, so a matrix with this entry set beside its usual ones fits neither plane order.
  mixed.m[2] = 0.5f;
  const KivoConvertSetup solid = KivoConvertSetupBuild(mixed, KIVO_SURFACE_RGBA, 0);
  EXPECT_EQ(solid.kY, 0);
  // 2048 is 256 in 1/8 units and clamps to 255, while the zero luma factor keeps the picture out
  // of the result.
  EXPECT_EQ(solid.offsets[0][0][0], 2048);
  EXPECT_EQ(solid.offsets[1][0][0], 0);
}

// Upsampled chroma of the frame pixel (x, y) in sample units, by the 9-3-3-1 bilinear filter.
double UpsampledChroma(const Picture& pic, uint32_t plane, uint32_t x, uint32_t y) {
  const uint32_t chromaRows = pic.desc.chromaHeight, j = x / 2, near = y / 2;
  // The far row is the chroma row on the pixel's other side: row 5 has near 2 and far 3, row 4 has
  // near 2 and far 1. At the top row and the last chroma row it stays equal to the near one.
  uint32_t far = near;
  if (!(y & 1) && y >= 2) far = near - 1;
  if ((y & 1) && near + 1 < chromaRows) far = near + 1;
  // Only the left edge is clamped. The right neighbour may lie in the padding: column 999 of a
  // 1000-wide picture reads chroma column 500 of 512. A width that is a multiple of 32 would have
  // no such column.
  const uint32_t side = (x & 1) ? j + 1 : (j ? j - 1 : 0);
  auto v = [&](uint32_t c) { return 3.0 * pic.at(plane, c, near) + pic.at(plane, c, far); };
  // The weights 9, 3, 3 and 1 add up to 16, so the division returns to sample units.
  return (3 * v(j) + v(side)) / 16;
}

TEST(KivoConvertFrame, RgbWithinOneOfADoublePrecisionReference) {
  // 1000 columns are 62 whole blocks and 8 pixels over, so the partial block at the row end is
  // compared too.
  Picture pic(1000, 37, false, 7);
  const KivoColourMatrix& m = pic.handle.colourMatrix;
  struct Case {
    uint32_t type;
    int red, green, blue, alpha;  // byte offsets within a pixel
  };
  for (const Case& c : {Case{KIVO_SURFACE_RGBA, 0, 1, 2, 3}, Case{KIVO_SURFACE_BGRA, 2, 1, 0, 3},
                        Case{KIVO_SURFACE_ARGB, 1, 2, 3, 0}}) {
    SCOPED_TRACE(c.type);
    const std::vector<uint8_t> out = ConvertWhole(pic, c.type, 4);
    int worst = 0;
    for (uint32_t y = 0; y < pic.handle.height; ++y) {
      for (uint32_t x = 0; x < pic.handle.width; ++x) {
        const double luma = pic.at(KIVO_PLANE_Y, x, y), cr = UpsampledChroma(pic, KIVO_PLANE_CR, x, y),
                     cb = UpsampledChroma(pic, KIVO_PLANE_CB, x, y);
        const double dither[2][2] = {{0, 4}, {6, 2}};
        const uint8_t* px = &out[(size_t{y} * pic.handle.width + x) * 4];
        const int offsets[3] = {c.red, c.green, c.blue};
        for (int ch = 0; ch < 3; ++ch) {
          // The matrix is stored by input, four entries each: Cr from 0, Cb from 4, the constant
          // from 8 and luma from 12, with red, green and blue in that order. The dither is in 1/8
          // units, hence the division.
          const double value = 256 * m.m[8 + ch] + m.m[12 + ch] * luma + m.m[ch] * cr + m.m[4 + ch] * cb +
                               dither[y & 1][x & 1] / 8;
          // The reference rounds to nearest where the converter shifts the fraction away, which
          // alone can make a difference of 1; that is why the test allows one step.
          const int expected = int(std::clamp(std::lround(value), 0L, 255L));
          worst = std::max(worst, std::abs(px[offsets[ch]] - expected));
        }
        ASSERT_EQ(px[c.alpha], 255) << "no alpha plane: alpha is 255";
      }
    }
    EXPECT_LE(worst, 1);
  }
}

TEST(KivoConvertFrame, SurfaceTypesPlaceTheChannelsTheirWay) {
  // A flat picture: pure white in grayscale, then a colour whose 4-byte channels are known.
  Picture pic(40, 6, true, 1);
  // 255 lies above limited-range white (235), so the channels clamp at full scale and the bytes
  // can be compared exactly in spite of the dither.
  pic.fill(KIVO_PLANE_Y, 255);
  pic.fill(KIVO_PLANE_ALPHA, 0x80);
  struct Case {
    uint32_t type;
    uint32_t bpp;
    std::vector<uint8_t> white;  // the first pixel, white with alpha 0x80
  };
  // White has equal colour channels, so these rows prove only the place of alpha and the pixel
  // size; the order of the colours is tested further down. In types 8 and 9 the alpha bit is set
  // because 0x80 has its top bit set.
  const Case cases[] = {
      {3, 4, {0xFF, 0xFF, 0xFF, 0x80}},  {5, 4, {0xFF, 0xFF, 0xFF, 0x80}}, {4, 4, {0xFF, 0xFF, 0xFF, 0x80}},
      {6, 4, {0xFF, 0xFF, 0xFF, 0x80}},  {12, 4, {0x80, 0xFF, 0xFF, 0xFF}}, {8, 2, {0xFF, 0xFF}},
      {9, 2, {0xFF, 0xFF}},              {10, 2, {0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::vector<uint8_t> out = ConvertWhole(pic, c.type | KIVO_CONVERT_GRAYSCALE, c.bpp);
    EXPECT_TRUE(std::equal(c.white.begin(), c.white.end(), out.begin()));
  }
  // Colour: every 4-byte type carries the RGBA channels in its own order, and each 16-bit type the
  // top bits of them (the dither can lift a channel by one step).
  Picture colour(40, 6, true, 9);
  const std::vector<uint8_t> ref = ConvertWhole(colour, KIVO_SURFACE_RGBA, 4);
  const std::vector<uint8_t> bgra = ConvertWhole(colour, 3, 4), argb = ConvertWhole(colour, 12, 4);
  for (size_t p = 0; p < ref.size(); p += 4) {
    const uint8_t* q = &ref[p];
    // Equality is exact because exchanging planes and factors leaves the same products to be added
    // for each colour, with the same dither.
    ASSERT_TRUE(bgra[p] == q[2] && bgra[p + 1] == q[1] && bgra[p + 2] == q[0] && bgra[p + 3] == q[3]) << p / 4;
    ASSERT_TRUE(argb[p] == q[3] && argb[p + 1] == q[0] && argb[p + 2] == q[1] && argb[p + 3] == q[2]) << p / 4;
  }
  const std::vector<uint8_t> x1555 = ConvertWhole(colour, 8, 2), r565 = ConvertWhole(colour, 10, 2);
  for (size_t p = 0; p < ref.size() / 4; ++p) {
    const uint8_t* q = &ref[p * 4];
    // The 16-bit pixels are stored low byte first, so the word is put together by hand here.
    const uint32_t a = x1555[p * 2] | x1555[p * 2 + 1] << 8, b = r565[p * 2] | r565[p * 2 + 1] << 8;
    EXPECT_NEAR(int(a >> 10 & 31), q[0] >> 3, 1);
    EXPECT_NEAR(int(a >> 5 & 31), q[1] >> 3, 1);
    EXPECT_NEAR(int(a & 31), q[2] >> 3, 1);
    // Alpha gets no dither, so unlike the colours it must match without tolerance.
    EXPECT_EQ(a >> 15, q[3] >> 7u) << "the alpha bit is the alpha byte's top bit";
    EXPECT_NEAR(int(b >> 11), q[0] >> 3, 1);
    EXPECT_NEAR(int(b >> 5 & 63), q[1] >> 2, 1);
    EXPECT_NEAR(int(b & 31), q[2] >> 3, 1);
  }
  // Unknown types write nothing and report on time.
  for (uint32_t type : {0u, 1u, 2u, 7u, 11u, 13u, 15u}) {
    SCOPED_TRACE(type);
    Destination d(40 * 4, 6);
    EXPECT_EQ(KivoConvertFrame(&pic.handle, d.data(), d.pitch, d.height, 0, 0, type), 0);
    EXPECT_TRUE(std::all_of(d.bytes.begin(), d.bytes.end(), [](uint8_t b) { return b == 0xA5; }));
  }
}

TEST(KivoConvertFrame, GrayscaleOfLimitedRangeBlackAndWhiteIgnoresChroma) {
  for (const auto& [luma, expected] : {std::pair{16, 0}, std::pair{235, 255}}) {
    Picture pic(50, 10, false, 3);  // random chroma
    pic.fill(KIVO_PLANE_Y, uint8_t(luma));
    const std::vector<uint8_t> out = ConvertWhole(pic, KIVO_SURFACE_BGRA | KIVO_CONVERT_GRAYSCALE, 4);
    // Every fourth byte is alpha, which is 255 here whatever the luma.
    for (size_t i = 0; i < out.size(); ++i)
      if (i % 4 != 3) {
        ASSERT_NEAR(out[i], expected, 1) << "byte " << i;
      }
    // The handle's grayscale flag does the same.
    pic.handle.flags |= KIVO_OPEN_GRAYSCALE;
    EXPECT_EQ(ConvertWhole(pic, KIVO_SURFACE_BGRA, 4), out);
  }
}

TEST(KivoConvertFrame, AlphaPlaneAndSwappedAlpha) {
  Picture pic(33, 5, true, 11);
  const std::vector<uint8_t> out = ConvertWhole(pic, KIVO_SURFACE_RGBA, 4);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 33; ++x) ASSERT_EQ(out[(y * 33 + x) * 4 + 3], pic.at(KIVO_PLANE_ALPHA, x, y));
  // Swapped: alpha from the luma plane, and the colours of a picture whose luma is the alpha plane.
  const std::vector<uint8_t> swapped = ConvertWhole(pic, KIVO_SURFACE_RGBA | KIVO_CONVERT_SWAP_ALPHA, 4);
  Picture exchanged(33, 5, true, 11);
  // Swapping vectors exchanges their buffers, but the plane pointers stay on the old ones. Without
  // the two assignments below, the handle would still show the original arrangement. Both planes
  // have luma size, so the pitches remain right.
  std::swap(exchanged.planes[KIVO_PLANE_Y], exchanged.planes[KIVO_PLANE_ALPHA]);
  exchanged.desc.buffers[0][KIVO_PLANE_Y].data = exchanged.planes[KIVO_PLANE_Y].data();
  exchanged.desc.buffers[0][KIVO_PLANE_ALPHA].data = exchanged.planes[KIVO_PLANE_ALPHA].data();
  EXPECT_EQ(swapped, ConvertWhole(exchanged, KIVO_SURFACE_RGBA, 4));
  // Without an alpha plane the swap flag is dropped.
  Picture opaque(33, 5, false, 11);
  EXPECT_EQ(ConvertWhole(opaque, KIVO_SURFACE_RGBA | KIVO_CONVERT_SWAP_ALPHA, 4), ConvertWhole(opaque, KIVO_SURFACE_RGBA, 4));
}

// Every converted pixel equals the pixel of the same source position in a whole-frame conversion
// (the dither follows the source position); nothing outside the clipped rectangle is written.
TEST(KivoConvertFrameRect, RectanglesAreClippedToFrameAndDestination) {
  constexpr uint32_t kWidth = 70, kHeight = 23;
  Picture pic(kWidth, kHeight, true, 5);
  const std::vector<uint8_t> whole = ConvertWhole(pic, KIVO_SURFACE_BGRA, 4);
  struct Case {
    const char* what;
    int32_t pitchPixels, destHeight, x, y;
    uint32_t sx, sy, w, h;
  };
  // Sizes are picked around the 16-pixel block and the edges. For instance, the 50-pixel pitch
  // with x = 10 leaves room for 40 of 67 columns, and start 38 with width 32 ends exactly at the
  // frame's right edge, 70.
  const Case cases[] = {
      {"whole frame at an offset", 90, 30, 5, 3, 0, 0, kWidth, kHeight},
      {"odd source start, one pixel", 80, 30, 2, 2, 33, 7, 1, 1},
      {"odd start and widths around a block", 100, 30, 0, 0, 1, 1, 15, 3},
      {"odd start, seventeen", 100, 30, 1, 0, 15, 2, 17, 4},
      {"even start, thirty-two", 100, 30, 0, 0, 38, 0, 32, 2},
      {"source partly outside the frame", 100, 30, 0, 0, 60, 20, 50, 50},
      {"source wholly outside the frame", 100, 30, 0, 0, 200, 0, 10, 10},
      {"taller than the destination", 100, 10, 0, 4, 0, 0, kWidth, kHeight},
      {"wider than the pitch", 50, 30, 10, 0, 3, 0, kWidth, 4},
      {"left of and above the destination", 100, 30, -5, -2, 0, 0, 20, 6},
      {"below the destination", 100, 30, 0, 30, 0, 0, 20, 6},
      {"bottom-up", -100, 30, 4, 2, 1, 0, 30, kHeight},
      {"bottom-up, far down", -100, 30, 0, 25, 0, 0, kWidth, kHeight},
      {"bottom-up, below the destination", -100, 30, 0, 1000, 0, 0, kWidth, kHeight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Destination d(c.pitchPixels * 4, c.destHeight);
    std::vector<uint8_t> before = d.bytes;
    EXPECT_EQ(KivoConvertFrameRect(&pic.handle, d.data(), d.pitch, d.height, c.x, c.y, c.sx, c.sy, c.w, c.h,
                                   KIVO_SURFACE_BGRA),
              0);
    EXPECT_TRUE(d.guardsIntact());
    // The start is limited first so that the subtraction for the size cannot go negative: a start
    // of 200 becomes 70 and leaves a width of 0, so that no pixel counts as inside.
    const int64_t sx = std::min(c.sx, kWidth), sy = std::min(c.sy, kHeight);
    const int64_t w = std::min<int64_t>(c.w, kWidth - sx), h = std::min<int64_t>(c.h, kHeight - sy);
    const int64_t pitchPixels = std::abs(c.pitchPixels);
    for (int32_t row = 0; row < c.destHeight; ++row) {
      for (int64_t col = 0; col < pitchPixels; ++col) {
        // The destination position's row counted from the rectangle's origin.
        const int64_t dy = c.pitchPixels > 0 ? row - c.y : (c.destHeight - 1 - c.y) - row;
        const int64_t dx = col - c.x;
        const uint8_t* got = d.row(row) + col * 4;
        const size_t offset = d.row(row) + col * 4 - d.bytes.data();
        if (dx >= 0 && dx < w && dy >= 0 && dy < h) {
          // A negative x or y cuts off the start of the rectangle rather than shifting it: with x
          // = -5, destination column 0 has dx = 5 and must hold the sixth source pixel.
          const uint8_t* want = &whole[((sy + dy) * kWidth + sx + dx) * 4];
          ASSERT_TRUE(std::equal(want, want + 4, got)) << "row " << row << " column " << col;
        } else {
          ASSERT_TRUE(std::equal(got, got + 4, before.begin() + offset)) << "written outside: row " << row << " column " << col;
        }
      }
    }
  }
}

TEST(KivoConvertFrame, RefusesWhatItCannotConvert) {
  Picture pic(20, 4, false, 2);
  Destination d(20 * 4, 4);
  EXPECT_EQ(KivoConvertFrame(nullptr, d.data(), d.pitch, d.height, 0, 0, 3), 0);
  EXPECT_EQ(KivoConvertFrame(&pic.handle, nullptr, d.pitch, d.height, 0, 0, 3), 0);
  pic.handle.flags |= KIVO_FLAG_FIFTH_PLANE;  // HDR is not converted here
  EXPECT_EQ(KivoConvertFrame(&pic.handle, d.data(), d.pitch, d.height, 0, 0, 3), 0);
  // Clears the fifth-plane flag, so that the next result comes from the skip state and not from
  // the HDR refusal.
  pic.handle.flags = 0;
  pic.handle.skipState = 2;  // the frame clock skipped this frame
  // The result 1 reports a late frame; the pixels stay untouched because the never-skip flag is
  // not given.
  EXPECT_EQ(KivoConvertFrame(&pic.handle, d.data(), d.pitch, d.height, 0, 0, 3), 1);
  pic.handle.frameBuffers = nullptr;
  // Reset so that the 0 below stands for the missing picture; a skipped frame would answer 1.
  pic.handle.skipState = 0;
  EXPECT_EQ(KivoConvertFrame(&pic.handle, d.data(), d.pitch, d.height, 0, 0, 3), 0);
  // One look at the end covers all the calls above, guards included, since they share this
  // destination and none may write to it.
  EXPECT_TRUE(std::all_of(d.bytes.begin(), d.bytes.end(), [](uint8_t b) { return b == 0xA5; }));
}

}  // namespace
