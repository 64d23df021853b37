/*
 * Checks the logo drawing from outside, through its public calls: byte streams are built by hand,
 * drawn into a pixel buffer and compared with exact bytes, a double-precision formula or Cairo's
 * rendering. A small builder writes the streams, including malformed ones. Refusal tests fill the
 * buffer with a marker byte first, so that a stray write shows up. One test swaps the global
 * allocation hook and has to put it back, because later drawing in the same process uses it too.
 */
#include "korvane/korva_logo.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kivo/runtime/kivo_logo.h"
#include "kivo/runtime/kivo_logo_art.h"
#include "platform/mem_alloc.h"
#include "stillimage/png.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

// Writes small streams of the logo's layout.
struct Stream {
  std::vector<uint8_t> bytes;

  // Keeps only the low 8 bits of b. Like the other writers it returns the stream itself, so calls
  // chain in the order in which the bytes must appear.
  Stream& Byte(uint32_t b) {
    bytes.push_back(uint8_t(b));
    return *this;
  }
  // Emits seven bits at a time, lowest first, with bit 7 set while more follow: 128 becomes 0x80
  // 0x01, and 0 still gives one byte.
  Stream& Unsigned(uint32_t v) {
    for (; v >= 0x80; v >>= 7) Byte((v & 0x7F) | 0x80);
    return Byte(v);
  }
  // Zigzag keeps small negatives short. For -2 the shifted value 0xFFFFFFFC is XORed with all
  // ones, giving 3; 64 gives 128 and so takes two bytes.
  Stream& Signed(int32_t v) { return Unsigned((uint32_t(v) << 1) ^ uint32_t(v >> 31)); }
  // The shape count is written as given and not checked against the shapes appended later, which
  // lets a test announce more than it supplies.
  Stream& Header(int32_t viewWidth, int32_t viewHeight, const std::vector<Rgb>& palette, int32_t shapes) {
    Signed(viewWidth).Signed(viewHeight).Byte(uint32_t(palette.size()));
    for (const Rgb& c : palette) Byte(c[0]).Byte(c[1]).Byte(c[2]);
    return Signed(shapes);
  }
  Stream& Group(uint32_t colour, uint32_t opacity, uint32_t maskFlags, uint32_t paths) {
    return Byte(0).Byte(colour).Byte(opacity).Byte(maskFlags).Byte(paths);
  }
  // A new path through the given absolute points.
  Stream& Path(bool evenOdd, const std::vector<std::array<int32_t, 2>>& points) {
    Byte(evenOdd ? 1 : 0);
    int32_t x = 0, y = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      // The first point is a move and the others are lines, each stored as the difference from the
      // point before. There is no line back to the start: the fill closes the outline itself, so
      // Rect needs just four points.
      Signed(i == 0 ? 1 : 2).Signed(points[i][0] - x).Signed(points[i][1] - y);
      x = points[i][0];
      y = points[i][1];
    }
    return Signed(0);
  }
  Stream& Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return Path(false, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
  }
  // The index counts new paths over the whole stream, starting at 0, not within the current group.
  // The offset is measured from the original path, so successive references do not add up.
  Stream& Reference(uint32_t index, int32_t dx, int32_t dy) { return Byte(0x80).Unsigned(index).Signed(dx).Signed(dy); }
  Stream& Glow(uint32_t colour, uint32_t opacity, int32_t cx, int32_t cy, int32_t rx, int32_t ry, uint32_t degrees) {
    return Byte(2).Byte(colour).Byte(opacity).Signed(cx).Signed(cy).Signed(rx).Signed(ry).Byte(degrees);
  }
  // Stops as position, colour index, alpha.
  Stream& Gradient(uint32_t flags, int32_t cx, int32_t cy, int32_t rx, int32_t ry, uint32_t degrees,
                   const std::vector<Rgb>& stops) {
    // The stop count comes from the vector's size without a range check, so the refusal test can
    // write 0, 1 or 9 stops.
    Byte(1).Byte(flags).Signed(cx).Signed(cy).Signed(rx).Signed(ry).Byte(degrees).Byte(uint32_t(stops.size()));
    for (const Rgb& s : stops) Byte(s[0]).Byte(s[1]).Byte(s[2]);
    return *this;
  }
};

// Differs from the zero bytes of a clear pixel, so even a drawing that shows nothing is told apart
// from a buffer that was never written.
constexpr uint8_t kUntouched = 0xCD;

// For streams that must be accepted. A refusal is recorded as a failure but the buffer is still
// returned, so the caller's pixel checks run as well. Rows are packed with no padding, which At
// relies on.
std::vector<uint8_t> Draw(const std::vector<uint8_t>& stream, uint32_t width, uint32_t height) {
  std::vector<uint8_t> pixels(uint64_t(width) * height * 4, kUntouched);
  EXPECT_EQ(KorvaDrawLogo(stream, pixels.data(), int32_t(width * 4), width, height), 1u);
  return pixels;
}

// Points at the blue byte; green, red and alpha follow at 1, 2 and 3. It is valid only while the
// vector lives, and x and y are not range-checked.
const uint8_t* At(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y) {
  return &pixels[(uint64_t(y) * width + x) * 4];
}

bool Untouched(const std::vector<uint8_t>& pixels) {
  for (uint8_t b : pixels) {
    if (b != kUntouched) return false;
  }
  return true;
}

TEST(KorvaLogo, RefusalsLeaveThePixelsUntouched) {
  struct Case {
    const char* what;
    bool nullPixels;
    uint32_t width, height;
    uint64_t failingSize;  // the allocation that fails, 0 for none
  };
  const Case cases[] = {
      {"null pixels", true, 16, 16, 0},
      {"width 0", false, 0, 16, 0},
      {"height 0", false, 16, 0, 0},
      {"width 16385", false, 16385, 1, 0},
      {"height 16385", false, 1, 16385, 0},
      {"canvas", false, 16, 16, 16 * 16 * 20 + 16 * 8},  // 16 rows of pixels, mask and drawn columns
      {"row scratch", false, 16, 16, (5 * 16 + 2) * sizeof(float)},
      {"rasterizer", false, 16, 16, sizeof(LogoRaster)},
  };
  // Static because the lambda below captures nothing and so cannot read an ordinary local
  // variable.
  static uint64_t failing;
  for (const Case& c : cases) {
    std::vector<uint8_t> pixels(16 * 16 * 4, kUntouched);
    // The allocation to fail is picked by its exact size, so the sizes in the table must follow
    // what the drawing requests. The canvas case is 16 * 16 * 20 + 16 * 8 = 5248 bytes; if the
    // drawing asked for another amount, nothing would fail and the call would return 1.
    failing = c.failingSize;
    LogoAllocate = [](uint64_t size) { return size == failing ? nullptr : MemAlloc(size); };
    EXPECT_EQ(KorvaGetLogo(c.nullPixels ? nullptr : pixels.data(), 64, c.width, c.height), 0u) << c.what;
    // Restored before the next check, so that no later drawing inherits the failing hook. The
    // EXPECT above does not leave the function, so this line is reached even when it fails.
    LogoAllocate = MemAlloc;
    EXPECT_TRUE(Untouched(pixels)) << c.what;
  }
  // The largest side is itself accepted. The same 65536 bytes serve as one row of 16384 pixels
  // and, with a pitch of 4, as one column of 16384.
  std::vector<uint8_t> line(16384 * 4);
  EXPECT_EQ(KorvaGetLogo(line.data(), 16384 * 4, 16384, 1), 1u);
  EXPECT_EQ(KorvaGetLogo(line.data(), 4, 1, 16384), 1u);
}

TEST(KorvaLogo, BadStreamsAreRefused) {
  // With a single colour defined, index 0 is valid and index 1 is the first undefined one, which
  // the colour cases use.
  const std::vector<Rgb> one{{255, 0, 0}};
  struct Case {
    const char* what;
    Stream stream;
  };
  const std::vector<Rgb> goodStops{{0, 0, 255}, {255, 0, 0}};
  Case cases[] = {
      {"empty", Stream()},
      {"view width 0", Stream().Header(0, 10, one, 0)},
      {"view height 0", Stream().Header(10, 0, one, 0)},
      {"negative view", Stream().Header(-10, 10, one, 0)},
      {"varint of 6 bytes", Stream().Byte(0x94).Byte(0x80).Byte(0x80).Byte(0x80).Byte(0x80).Byte(0).Signed(10)},
      {"polygon colour", Stream().Header(10, 10, one, 1).Group(1, 255, 0, 1).Rect(0, 0, 5, 5)},
      {"glow colour", Stream().Header(10, 10, one, 1).Glow(1, 255, 5, 5, 3, 3, 0)},
      {"stop colour", Stream().Header(10, 10, one, 1).Gradient(0, 5, 5, 3, 3, 0, {{0, 0, 255}, {255, 1, 0}})},
      {"0 stops", Stream().Header(10, 10, one, 1).Gradient(0, 5, 5, 3, 3, 0, {})},
      {"1 stop", Stream().Header(10, 10, one, 1).Gradient(0, 5, 5, 3, 3, 0, {{0, 0, 255}})},
      {"9 stops", Stream().Header(10, 10, one, 1).Gradient(0, 5, 5, 3, 3, 0, std::vector<Rgb>(9, {0, 0, 255}))},
      {"reference before any path", Stream().Header(10, 10, one, 1).Group(0, 255, 0, 1).Reference(0, 0, 0)},
      {"reference past the paths",
       Stream().Header(10, 10, one, 1).Group(0, 255, 0, 2).Rect(0, 0, 5, 5).Reference(1, 0, 0)},
      {"more shapes than given", Stream().Header(10, 10, one, 3).Glow(0, 255, 5, 5, 3, 3, 0)},
      {"shape count past the end", Stream().Signed(10).Signed(10).Byte(0).Byte(0x80)},
  };
  for (Case& c : cases) {
    std::vector<uint8_t> pixels(8 * 8 * 4, kUntouched);
    // Calls the drawing directly because Draw expects success. Some streams hold a complete shape
    // before the bad part, so the pixels stay untouched only if nothing is written to the
    // destination until the whole stream has been read.
    EXPECT_EQ(KorvaDrawLogo(c.stream.bytes, pixels.data(), 32, 8, 8), 0u) << c.what;
    EXPECT_TRUE(Untouched(pixels)) << c.what;
  }
  // Every cut of the built-in stream ends inside something it announced.
  std::span<const uint8_t> logo = KorvaLogoStream();
  std::vector<uint8_t> pixels(8 * 8 * 4, kUntouched);
  // Tries each proper prefix, from empty to one byte short. The buffer is shared and not refilled,
  // so one check after the loop covers all the prefixes.
  for (size_t length = 0; length < logo.size(); ++length) {
    ASSERT_EQ(KorvaDrawLogo(logo.first(length), pixels.data(), 32, 8, 8), 0u) << length;
  }
  EXPECT_TRUE(Untouched(pixels));
  // The control: the uncut stream draws at the same size, so the refusals above come from the
  // cuts. It must follow the Untouched check because it overwrites the buffer.
  EXPECT_EQ(KorvaDrawLogo(logo, pixels.data(), 32, 8, 8), 1u);
}

TEST(KorvaLogo, ReadsVarintsAndPlacesPointsExactly) {
  // View 64 x 64 as the bytes 0x80 0x01; a 2 x 4 rectangle whose third step is the byte 0x03 (-2).
  Stream s;
  s.Byte(0x80).Byte(0x01).Byte(0x80).Byte(0x01).Byte(1).Byte(255).Byte(255).Byte(255).Signed(1);
  s.Group(0, 255, 0, 1).Byte(0);
  s.Signed(1).Signed(6).Signed(2);  // move to (6, 2)
  s.Signed(2).Signed(0).Signed(4);  // line to (6, 6)
  s.Signed(2).Byte(0x03).Signed(0);  // line to (4, 6)
  s.Signed(2).Signed(0).Signed(-4);  // line to (4, 2)
  s.Signed(0);
  // View and picture are both 64 x 64, so the scale is 1 and the rectangle's edges lie on pixel
  // borders. That is why each alpha must be exactly 0 or 255, with no partly covered pixels.
  std::vector<uint8_t> pixels = Draw(s.bytes, 64, 64);
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      bool inside = x >= 4 && x < 6 && y >= 2 && y < 6;
      ASSERT_EQ(At(pixels, 64, x, y)[3], inside ? 255 : 0) << x << "," << y;
    }
  }
  // No shapes, or a negative count, draws a clear picture.
  for (int32_t count : {0, -5}) {
    std::vector<uint8_t> clear = Draw(Stream().Header(10, 10, {}, count).bytes, 4, 4);
    EXPECT_EQ(clear, std::vector<uint8_t>(64, 0)) << count;
  }
}

TEST(KorvaLogo, CoverageOpacityAndPlacement) {
  // Full red at full opacity; a square view in a 64 x 32 request is 32 x 32 wide, centred.
  std::vector<uint8_t> red = Draw(Stream().Header(10, 10, {{255, 0, 0}}, 1).Group(0, 255, 0, 1).Rect(0, 0, 10, 10).bytes, 64, 32);
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      std::array<uint8_t, 4> want{0, 0, 0, 0};
      // The scale is the smaller of 64 / 10 and 32 / 10, so the view is 3.2 x 10 = 32 pixels wide
      // and the margin is (64 - 32) / 2 = 16 on either side.
      if (x >= 16 && x < 48) want = {0, 0, 255, 255};
      const uint8_t* p = At(red, 64, x, y);
      ASSERT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), want) << x << "," << y;
    }
  }
  // Half opacity keeps the straight colour; a second half-opaque layer over it gives 3/4.
  std::vector<uint8_t> half = Draw(Stream()
                                       .Header(4, 4, {{0, 255, 0}, {0, 0, 255}}, 2)
                                       .Group(0, 128, 0, 1)
                                       .Rect(0, 0, 4, 4)
                                       .Group(1, 128, 0, 1)
                                       .Rect(0, 0, 2, 4)
                                       .bytes,
                                   4, 4);
  // Column 3 lies outside the blue rectangle, which covers columns 0 and 1, so this pixel has the
  // green layer alone.
  const uint8_t* single = At(half, 4, 3, 0);
  EXPECT_EQ((std::array<uint8_t, 4>{single[0], single[1], single[2], single[3]}), (std::array<uint8_t, 4>{0, 255, 0, 128}));
  const uint8_t* both = At(half, 4, 0, 0);
  EXPECT_EQ(both[3], 192);                   // 0.502 + 0.502 x 0.498, x 255
  // Dividing by the combined alpha turns the blended colour back into straight colour: about 170
  // for blue and 85 for green. The tolerance of 1 allows for rounding.
  EXPECT_NEAR(both[0], 255 * 0.502 / 0.752, 1);  // blue over green
  EXPECT_NEAR(both[1], 255 * 0.250 / 0.752, 1);
}

TEST(KorvaLogo, MaskPlaneLimitsWhatFollows) {
  // An invisible group writes the left half into the mask; a full square then shows only there, and
  // so does a masked gradient ellipse over the lower half; a glow ignores the mask.
  const std::vector<Rgb> palette{{255, 255, 255}, {255, 0, 0}};
  // The first group has opacity 0 but still fills the mask, since coverage is stored before
  // opacity is applied. Both gradient stops are opaque red, so the ellipse is flat up to its rim.
  // Its centre is (4, 8) and its vertical radius 4: row 3 has its centre 4.5 away and stays clear,
  // while row 4 at x = 0 gives (3.5 / 4)² + (3.5 / 20)² = 0.80 and is inside.
  const std::vector<uint8_t> stream = Stream()
                                          .Header(8, 8, palette, 3)
                                          .Group(0, 0, 2, 1)
                                          .Rect(0, 0, 4, 8)
                                          .Group(0, 255, 1, 1)
                                          .Rect(0, 0, 8, 4)
                                          .Gradient(1, 4, 8, 20, 4, 0, {{0, 1, 255}, {255, 1, 255}})
                                          .bytes;
  std::vector<uint8_t> pixels = Draw(stream, 8, 8);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const uint8_t* p = At(pixels, 8, x, y);
      std::array<uint8_t, 4> want{0, 0, 0, 0};
      if (x < 4) want = y < 4 ? std::array<uint8_t, 4>{255, 255, 255, 255} : std::array<uint8_t, 4>{0, 0, 255, 255};
      ASSERT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), want) << x << "," << y;
    }
  }
  std::vector<uint8_t> glow = Draw(Stream().Header(8, 8, palette, 2).Group(0, 0, 2, 1).Rect(0, 0, 1, 1).Glow(1, 255, 4, 4, 3, 3, 0).bytes, 8, 8);
  // The pixel's centre is 0.71 from the glow's centre, 0.24 of the radius, where the alpha is
  // still near 244; 200 leaves ample room.
  EXPECT_GT(At(glow, 8, 4, 4)[3], 200);  // outside the one masked pixel
}

TEST(KorvaLogo, TinyEllipsesAreRaisedAndFaded) {
  // View 8 x 8 at 4 x 4: half a pixel per unit. A glow centred on pixel (1, 1).
  struct Case {
    int32_t radiusX, radiusY;
    uint8_t centreAlpha;
  };
  // A radius under 0.75 pixel is raised to 0.75 and the opacity is multiplied by radius / 0.75.
  // Here 0.5 gives 2/3, so one short radius leaves 255 x 2/3 = 170 and two leave 255 x 4/9 = 113.
  // The ellipse's centre, 3 x 0.5 = 1.5, is the middle of pixel 1, so no falloff mixes in.
  const Case cases[] = {
      {1, 1, 113},  // both radii 0.5 px: 4/9 opacity
      {1, 4, 170},  // one raised: 2/3
      {0, 4, 0},    // a radius of 0 fades it away
      {-3, 4, 0},   // so does a negative one
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> pixels =
        Draw(Stream().Header(8, 8, {{255, 255, 255}}, 1).Glow(0, 255, 3, 3, c.radiusX, c.radiusY, 0).bytes, 4, 4);
    EXPECT_EQ(At(pixels, 4, 1, 1)[3], c.centreAlpha) << c.radiusX << " " << c.radiusY;
    // A clear pixel is four zero bytes, so its colour can be checked only where some alpha is
    // left.
    if (c.centreAlpha) {
      EXPECT_EQ(At(pixels, 4, 1, 1)[2], 255);
    }
    // Only the first case has both radii raised to 0.75. The neighbours' centres are a whole pixel
    // away, so they must stay clear.
    if (c.radiusY == 1) {
      for (auto [x, y] : {std::pair{0u, 1u}, {2u, 1u}, {1u, 0u}, {1u, 2u}}) {
        EXPECT_EQ(At(pixels, 4, x, y)[3], 0);
      }
    }
  }
}

// The ellipse drawing in double precision, alone on a clear picture: straight colour and alpha.
struct EllipseModel {
  // Pixels per view unit, then the margins in pixels. The centre and radii below are in view
  // units, and the opacity runs from 0 to 1.
  double scale, left, top;
  double cx, cy, rx, ry, degrees, opacity;
  std::vector<std::array<double, 5>> stops;  // position, red, green, blue, alpha

  std::array<double, 4> At(int x, int y) const {
    double centreX = left + scale * cx, centreY = top + scale * cy, radiusX = rx * scale, radiusY = ry * scale;
    double o = opacity;
    // Works on the local pixel radii through pointers, so both can lower the opacity. The opacity
    // must be scaled before the radius is overwritten, or the ratio would always be 1.
    for (double* r : {&radiusX, &radiusY}) {
      if (*r < 0.75) {
        o *= *r / 0.75;
        *r = 0.75;
      }
    }
    double a = degrees * M_PI / 180, dx = x + 0.5 - centreX, dy = y + 0.5 - centreY;
    // Turns the offset from the pixel's centre into the ellipse's own axes, where the rim is the
    // unit circle: v runs along the x radius and u along the y radius. Since y grows downwards, a
    // positive angle turns the ellipse clockwise.
    double u = (dy * std::cos(a) - dx * std::sin(a)) / radiusY, v = (dx * std::cos(a) + dy * std::sin(a)) / radiusX;
    if (u * u + v * v >= 1 || o < 0.002) return {0, 0, 0, 0};
    double d = std::sqrt(u * u + v * v);
    // Ends at the first stop beyond d, or at the last stop. For positions 0, 0.502, 0.502 a
    // distance of 0.3 keeps k = 1, while 0.7 moves to k = 2.
    size_t k = 1;
    while (k + 1 < stops.size() && d >= stops[k][0]) ++k;
    double span = stops[k][0] - stops[k - 1][0];
    // Two stops at one position would divide by zero; t = 1 takes the later one. The clamp holds
    // the last stop's value for distances past its position.
    double t = span == 0 ? 1 : std::clamp((d - stops[k - 1][0]) / span, 0.0, 1.0);
    std::array<double, 4> out;
    // Element 0 of a stop is its position, hence the c + 1. Colour and alpha are interpolated
    // separately in straight form; opacity then scales the alpha alone.
    for (int c = 0; c < 4; ++c) out[c] = stops[k - 1][c + 1] + (stops[k][c + 1] - stops[k - 1][c + 1]) * t;
    out[3] *= o;
    if (out[3] < 0.002) return {0, 0, 0, 0};
    return out;
  }
};

TEST(KorvaLogo, EllipsesMatchADoubleModel) {
  const std::vector<Rgb> palette{{255, 128, 0}, {20, 40, 250}, {200, 200, 200}};
  auto colour = [&](uint32_t i) { return std::array<double, 3>{palette[i][0] / 255.0, palette[i][1] / 255.0, palette[i][2] / 255.0}; };
  auto stop = [&](double position, uint32_t index, double alpha) {
    auto c = colour(index);
    return std::array<double, 5>{position, c[0], c[1], c[2], alpha};
  };
  struct Case {
    const char* what;
    Stream stream;
    EllipseModel model;
  };
  const uint32_t w = 48, h = 40;
  // 48 / 120 and 40 / 100 are both 0.4, so the view fills the picture and both margins come out as
  // 0.
  const double scale = 0.4, left = 0, top = (h - 0.4 * 100) / 2;  // view 120 x 100
  auto glowStops = [&](uint32_t index) {
    return std::vector{stop(0, index, 1), stop(0.55, index, 0.9), stop(0.85, index, 0.35), stop(1, index, 0)};
  };
  // Each case states its ellipse twice, as stream bytes and as model values, and the two must be
  // changed together. Bytes become fractions of 255 on the model's side, such as opacity 200 as
  // 200 / 255.
  Case cases[] = {
      {"three stops, turned 30 degrees",
       Stream().Header(120, 100, palette, 1).Gradient(0, 60, 50, 50, 20, 30, {{0, 0, 255}, {100, 1, 200}, {255, 2, 0}}),
       {scale, left, top, 60, 50, 50, 20, 30, 1, {stop(0, 0, 1), stop(100 / 255.0, 1, 200 / 255.0), stop(1, 2, 0)}}},
      {"equal positions",
       Stream().Header(120, 100, palette, 1).Gradient(0, 60, 50, 40, 40, 0, {{0, 0, 255}, {128, 1, 255}, {128, 2, 255}}),
       {scale, left, top, 60, 50, 40, 40, 0, 1, {stop(0, 0, 1), stop(128 / 255.0, 1, 1), stop(128 / 255.0, 2, 1)}}},
      {"glow turned 200 degrees, half off the picture",
       Stream().Header(120, 100, palette, 1).Glow(1, 200, 110, 10, 45, 15, 200),
       {scale, left, top, 110, 10, 45, 15, 200, 200 / 255.0, glowStops(1)}},
      {"glow of a wild radius",
       Stream().Header(120, 100, palette, 1).Glow(2, 255, 60, 50, 2000000000, 3, 90),
       {scale, left, top, 60, 50, 2000000000, 3, 90, 1, glowStops(2)}},
  };
  for (Case& c : cases) {
    std::vector<uint8_t> pixels = Draw(c.stream.bytes, w, h);
    int worst = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        std::array<double, 4> want = c.model.At(int(x), int(y));
        const uint8_t* p = At(pixels, w, x, y);
        int alpha = int(std::clamp(want[3] * 255 + 0.5, 0.0, 255.0));
        worst = std::max(worst, std::abs(p[3] - alpha));
        if (want[3] < 0.05) continue;  // colour of a nearly clear pixel is not worth comparing
        // The model is in red, green, blue order and the pixels are in blue, green, red, so
        // channel ch is compared with byte 2 - ch.
        for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(p[2 - ch] - int(want[ch] * 255 + 0.5)));
      }
    }
    EXPECT_LE(worst, 1) << c.what;
  }
}

TEST(KorvaLogo, PolygonGroupsMatchCairo) {
  // View 640 x 480 at 64 x 48 (scale 0.1): a curved shape, a square repeated by reference at half
  // opacity, and an even-odd frame.
  const std::vector<Rgb> palette{{250, 120, 10}, {30, 200, 90}, {240, 240, 255}};
  Stream s;
  s.Header(640, 480, palette, 3);
  s.Group(0, 255, 0, 1).Byte(0);
  s.Signed(1).Signed(40).Signed(30);
  // Each pair is relative to the point just before it, control points included: from (40, 30) to
  // (340, 10), (490, 260) and (140, 410), the absolute points passed to cairo_curve_to below.
  s.Signed(3).Signed(300).Signed(-20).Signed(150).Signed(250).Signed(-350).Signed(150);
  s.Signed(2).Signed(-10).Signed(100);
  s.Signed(0);
  // The curve is path 0, so this square is path 1. The offsets put its copies at (350, 277) and
  // (10, 320). At scale 0.1 its right edge falls at 33.3 pixels, which brings partly covered
  // pixels into the comparison.
  s.Group(1, 128, 0, 3).Rect(200, 200, 333, 333).Reference(1, 150, 77).Reference(1, -190, 120);
  // One path holds both loops. The step between (20, 20) and (60, 60) is walked out and, by the
  // implied closing edge, back, so it encloses nothing. Both loops run the same way round, so the
  // middle is empty only under the even-odd rule.
  s.Group(2, 255, 0, 1).Path(true, {{20, 20}, {620, 20}, {620, 460}, {20, 460}, {20, 20}, {60, 60}, {580, 60}, {580, 420}, {60, 420}, {60, 60}});
  const uint32_t w = 64, h = 48;
  std::vector<uint8_t> ours = Draw(s.bytes, w, h);

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, 0.1, 0.1);
  // Draws the paths opaque into a temporary layer and applies the opacity once when the layer is
  // painted, matching a stream group, whose opacity scales the finished coverage.
  auto group = [&](uint32_t colour, double opacity, cairo_fill_rule_t rule, const std::function<void()>& paths) {
    cairo_push_group(cr);
    cairo_set_source_rgb(cr, palette[colour][0] / 255.0, palette[colour][1] / 255.0, palette[colour][2] / 255.0);
    cairo_set_fill_rule(cr, rule);
    paths();
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity);
  };
  auto rect = [&](double x, double y) {
    cairo_rectangle(cr, x, y, 133, 133);
    cairo_fill(cr);
  };
  group(0, 1, CAIRO_FILL_RULE_WINDING, [&] {
    cairo_move_to(cr, 40, 30);
    cairo_curve_to(cr, 340, 10, 490, 260, 140, 410);
    cairo_line_to(cr, 130, 510);
    cairo_close_path(cr);
    cairo_fill(cr);
  });
  group(1, 128 / 255.0, CAIRO_FILL_RULE_WINDING, [&] {
    rect(200, 200);
    rect(350, 277);
    rect(10, 320);
  });
  group(2, 1, CAIRO_FILL_RULE_EVEN_ODD, [&] {
    cairo_rectangle(cr, 20, 20, 600, 440);
    cairo_rectangle(cr, 60, 60, 520, 360);
    cairo_fill(cr);
  });
  // Cairo requires pending drawing to be flushed before the surface's memory is read directly.
  cairo_surface_flush(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  double largest = 0, mean = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t argb;
      // ARGB32 pixels are 32-bit words in the machine's byte order, so the channels are taken out
      // by shifts rather than by byte position.
      std::memcpy(&argb, data + y * stride + x * 4, 4);
      const uint8_t* p = At(ours, w, x, y);
      double a = p[3] / 255.0;
      // Cairo's colours are premultiplied and ours are straight, so ours are multiplied by alpha
      // first. This also keeps the colour of nearly clear pixels from counting too much.
      double mine[4] = {p[2] * a / 255, p[1] * a / 255, p[0] * a / 255, a};
      double theirs[4] = {((argb >> 16) & 255) / 255.0, ((argb >> 8) & 255) / 255.0, (argb & 255) / 255.0, (argb >> 24) / 255.0};
      for (int c = 0; c < 4; ++c) {
        largest = std::max(largest, std::fabs(mine[c] - theirs[c]));
        mean += std::fabs(mine[c] - theirs[c]);
      }
    }
  }
  mean /= double(w) * h * 4;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  std::printf("against Cairo: largest %.4f mean %.5f\n", largest, mean);
  // Two rasterizers may disagree on single edge pixels, so the largest difference is loose; the
  // tight mean catches an error spread over the picture, such as a shift.
  EXPECT_LT(largest, 0.15);
  EXPECT_LT(mean, 0.004);
}

TEST(KorvaLogo, BuiltInFitsAndRepeatsItsHoles) {
  // View 5140 x 4530: at 514 x 453 one unit is a tenth of a pixel. The hole at the bottom right is a
  // repeat of the first hole; the picture fills the width and is centred in a square.
  std::vector<uint8_t> exact(514 * 453 * 4);
  ASSERT_EQ(KorvaGetLogo(exact.data(), 514 * 4, 514, 453), 1u);
  // The centres of two holes in pixels. The first spans 17 to 47 across and 22 to 52 down; the
  // last is 450 further right and 7 x 54 = 378 further down, which gives (482, 415).
  for (auto [x, y] : {std::pair{32u, 37u}, {482u, 415u}}) {
    const uint8_t* p = At(exact, 514, x, y);
    EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), (std::array<uint8_t, 4>{0x4a, 0x4a, 0x4a, 255})) << x;
  }
  const uint8_t* corner = At(exact, 514, 0, 0);  // outside the strip's rounded corner
  EXPECT_EQ(corner[3], 0);

  std::vector<uint8_t> square(256 * 256 * 4, kUntouched);
  ASSERT_EQ(KorvaGetLogo(square.data(), 256 * 4, 256, 256), 1u);
  // Starting values that any drawn row replaces. Column 128 is near the middle, well away from the
  // strip's rounded corners.
  uint32_t top = 256, bottom = 0;
  for (uint32_t y = 0; y < 256; ++y) {
    if (At(square, 256, 128, y)[3]) top = std::min(top, y), bottom = std::max(bottom, y);
  }
  // The scale is 256 / 5140, so the picture is 225.6 rows high with a margin of 15.2. Rows 15 and
  // 240 are partly covered, and their sum of 255 shows that the picture is centred.
  EXPECT_EQ(top, 15u);
  EXPECT_EQ(top + bottom, 255u);
  // A bottom-up pitch writes the same rows in the other order.
  std::vector<uint8_t> flipped(256 * 256 * 4);
  // With a negative pitch the pointer must be the start of the buffer's last row, because row y is
  // found at pixels + pitch * y.
  ASSERT_EQ(KorvaGetLogo(flipped.data() + 255 * 256 * 4, -256 * 4, 256, 256), 1u);
  for (uint32_t y = 0; y < 256; ++y) {
    ASSERT_EQ(std::memcmp(At(square, 256, 0, y), At(flipped, 256, 0, 255 - y), 256 * 4), 0) << y;
  }
  // Leaves the picture in the build directory for viewing; a failed save also fails the test.
  std::string path = std::string(ZEL_BUILD_DIR) + "/korva_logo_256.png";
  EXPECT_EQ(ImgPngSaveBuffer(path.c_str(), square.data(), 256 * 4, 256, 256, 0, 1), 0) << path;
}

}  // namespace
