/*
 * Checks the built-in logo and the rasterizer beneath it against results worked out a second way:
 * polygon areas clipped pixel by pixel, blending done by hand in doubles, and Cairo's output. The
 * rasterizer tests build paths through LogoAddFill and the move, line and cubic calls, run
 * LogoRasterize or LogoRasterizeRows, and read the float rows that KeepRow copies into a Rows. The
 * KivoGetLogo tests look at finished bytes instead. The parsed built-in drawing is shared between
 * tests and only read. LogoAllocate is global, so a test that swaps it must put MemAlloc back
 * before anything else allocates.
 */
#include "kivo/runtime/kivo_logo.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kivo/runtime/kivo_logo_art.h"
#include "kivo/runtime/testing/kivo_logo_test_shapes.h"
#include "kivo/runtime/kivo_open.h"
#include "platform/mem_alloc.h"
#include "stillimage/png.h"

namespace {

using logo_test::Drawing;
using logo_test::Placement;

// The stream is parsed once, on the first call, and later callers get the same object, so nothing
// may depend on a fresh copy.
const Drawing& BuiltIn() {
  static const Drawing drawing = logo_test::ReadDrawing(LogoPathStream());
  return drawing;
}

// The rows a raster hands on, kept as premultiplied floats.
struct Rows {
  uint32_t width = 0, height = 0;
  std::vector<float> values;
  // Four floats a pixel, row after row: in a raster 10 wide, pixel (3, 1) starts at value 52. The
  // index is widened to 64 bits before multiplying, and neither coordinate is checked against the
  // size.
  const float* Pixel(uint32_t x, uint32_t y) const { return &values[(uint64_t(y) * width + x) * 4]; }
  float Alpha(uint32_t x, uint32_t y) const { return Pixel(x, y)[3]; }
};

// The offset comes from the width passed in, not from rows->width, so the Rows must have been
// sized for the same raster. The values must already be allocated, as nothing grows here.
void KeepRow(void* user, int32_t y, const float* row, int32_t width) {
  auto* rows = static_cast<Rows*>(user);
  std::memcpy(&rows->values[uint64_t(y) * width * 4], row, uint64_t(width) * 4 * sizeof(float));
}

// Rasterizes whatever `draw` adds to a width x height raster.
Rows Rasterize(uint32_t width, uint32_t height, const std::function<void(LogoRaster*)>& draw) {
  // The values start at zero, which matters because the rasterizer hands on no blank rows: a row
  // that never reaches KeepRow has to read as transparent. Both dimensions must be ones LogoCreate
  // accepts, 1 to 65536, since the raster goes to `draw` unchecked.
  Rows rows{width, height, std::vector<float>(uint64_t(width) * height * 4)};
  LogoRaster* raster = LogoCreate(width, height);
  draw(raster);
  EXPECT_EQ(LogoRasterize(raster, KeepRow, &rows), 1u);
  LogoFree(raster);
  return rows;
}

// Value-initialising the paint leaves the axis and the stop positions at zero, so tests can raise
// stopCount or alter a copy from a known state.
LogoPaint Solid(float c0, float c1, float c2) {
  LogoPaint paint{};
  paint.stopCount = 1;
  paint.stopColours[0][0] = c0;
  paint.stopColours[0][1] = c1;
  paint.stopColours[0][2] = c2;
  return paint;
}

struct Vec {
  double x, y;
};
using Polygon = std::vector<Vec>;

// Shoelace sum, whose sign follows the direction of the points: the unit square (0,0), (1,0),
// (1,1), (0,1) gives 2 / 2 = 1, and the same points in reverse give -1. An empty polygon gives 0.
double SignedArea(const Polygon& p) {
  double sum = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Vec &a = p[i], &b = p[(i + 1) % p.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum / 2;
}

// The polygon cut to one side of an axis-aligned line (Sutherland-Hodgman).
Polygon Clip(const Polygon& in, bool xAxis, double at, bool keepAbove) {
  Polygon out;
  // A point exactly on the line is inside for both directions, so cutting at a vertex keeps that
  // vertex.
  auto inside = [&](const Vec& v) { return keepAbove ? (xAxis ? v.x : v.y) >= at : (xAxis ? v.x : v.y) <= at; };
  for (size_t i = 0; i < in.size(); ++i) {
    const Vec &a = in[i], &b = in[(i + 1) % in.size()];
    bool ia = inside(a), ib = inside(b);
    if (ia) out.push_back(a);
    if (ia != ib) {
      // The ends lie on different sides here, so their coordinates differ and the divisor is not
      // zero. For a.x = 2, b.x = 6 and a cut at 3, t = (2 - 3) / (2 - 6) = 0.25, which puts the
      // new point at x = 3.
      double t = ((xAxis ? a.x : a.y) - at) / ((xAxis ? a.x - b.x : a.y - b.y));
      out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
    }
  }
  return out;
}

// The exact area of a simple polygon inside pixel (x, y).
double PixelArea(const Polygon& polygon, int x, int y) {
  // Four cuts in turn leave what lies in the unit square of the pixel. A concave polygon may come
  // out with pieces joined by edges running back and forth along a border, and those cancel in the
  // signed area.
  Polygon p = Clip(polygon, true, x, true);
  p = Clip(p, true, x + 1, false);
  p = Clip(p, false, y, true);
  p = Clip(p, false, y + 1, false);
  return p.size() < 3 ? 0 : std::fabs(SignedArea(p));
}

// Needs at least one point. The sub-path is left open, so callers add LogoClosePath where they
// want it; several fills below go straight on to the next polygon or fill, and their expected
// values count the closing edge all the same.
void AddPolygon(LogoRaster* raster, const Polygon& polygon) {
  LogoMoveTo(raster, float(polygon[0].x), float(polygon[0].y));
  for (size_t i = 1; i < polygon.size(); ++i) LogoLineTo(raster, float(polygon[i].x), float(polygon[i].y));
}

// Every pixel's alpha against the exact area of a simple polygon, within 1/255.
void ExpectExactCoverage(const Polygon& polygon, uint32_t width, uint32_t height, const std::string& what) {
  LogoPaint white = Solid(1, 1, 1);
  Rows rows = Rasterize(width, height, [&](LogoRaster* r) {
    LogoAddFill(r, &white, 0);
    AddPolygon(r, polygon);
    LogoClosePath(r);
  });
  double worst = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // PixelArea knows no fill rule, so the outline must not cross itself within the raster.
      // Points beyond the raster's borders are fine, as the clipping removes them.
      double exact = PixelArea(polygon, int(x), int(y));
      double got = rows.Alpha(x, y);
      if (exact < 0.002) exact = 0;  // such coverage is not composited
      worst = std::max(worst, std::fabs(got - exact));
    }
  }
  EXPECT_LE(worst, 1.0 / 255) << what;
}

// The flattened polygon of a circle drawn as four cubics, the way the rasterizer flattens them.
Polygon FlattenedCircle(double cx, double cy, double r) {
  // Distance of each control point from its end of the quarter, along the tangent; about 6.296 for
  // r = 11.4. CoverageIsTheExactArea repeats the factor for its curves, and the two must stay
  // equal for the shapes to match.
  const double k = 0.5522847498 * r;
  double quarters[4][6] = {{cx + r, cy + k, cx + k, cy + r, cx, cy + r},
                           {cx - k, cy + r, cx - r, cy + k, cx - r, cy},
                           {cx - r, cy - k, cx - k, cy - r, cx, cy - r},
                           {cx + k, cy - r, cx + r, cy - k, cx + r, cy}};
  Polygon out{{cx + r, cy}};
  for (auto& q : quarters) {
    float x0 = float(out.back().x), y0 = float(out.back().y);
    float x1 = float(q[0]), y1 = float(q[1]), x2 = float(q[2]), y2 = float(q[3]), x3 = float(q[4]), y3 = float(q[5]);
    // Picks the smallest n whose square reaches 15 times the larger second difference of the
    // control points, at most 256. For r = 11.4 both differences sum to about 6.296, so bend is
    // about 94.4 and n is 10 (81 is too small, 100 is enough), which makes 40 points for the whole
    // circle.
    float bend = 15 * std::max(std::fabs(x0 - 2 * x1 + x2) + std::fabs(y0 - 2 * y1 + y2),
                               std::fabs(x1 - 2 * x2 + x3) + std::fabs(y1 - 2 * y2 + y3));
    uint32_t n = 1;
    while (n < 256 && float(n * n) < bend) ++n;
    // Only the inner points are evaluated. The end point is appended as given, so rounding in the
    // cubic formula cannot open a gap between quarters.
    for (uint32_t i = 1; i < n; ++i) {
      float t = float(i) / float(n), u = 1 - t;
      float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      out.push_back({a * x0 + b * x1 + c * x2 + d * x3, a * y0 + b * y1 + c * y2 + d * y3});
    }
    out.push_back({x3, y3});
  }
  out.pop_back();  // the last point is the first
  return out;
}

TEST(KivoLogoStream, HoldsTheDrawingItDescribes) {
  std::span<const uint8_t> stream = LogoPathStream();
  const Drawing& d = BuiltIn();
  EXPECT_EQ(d.bytesRead, stream.size()) << "nothing after the last shape";
  EXPECT_EQ(d.width, 24622);
  EXPECT_EQ(d.height, 24922);
  EXPECT_EQ(d.paintCountByte, 14u);
  EXPECT_EQ(d.shapeCountByte, 27u);

  // Entry 0 of a stop is its position, so the three colour bytes are entries 1 to 3.
  auto isSolid = [](const logo_test::Paint& p, uint8_t grey) {
    return p.stopCount == 1 && p.stops[0][1] == grey && p.stops[0][2] == grey && p.stops[0][3] == grey;
  };
  EXPECT_TRUE(isSolid(d.paints[0], 255));
  EXPECT_TRUE(isSolid(d.paints[1], 57));
  for (int p = 2; p < 14; ++p) {
    const logo_test::Paint& paint = d.paints[p];
    EXPECT_EQ(paint.stopCount, 5u) << p;
    EXPECT_EQ(paint.y0, paint.y1) << "horizontal axis " << p;
    EXPECT_NE(paint.x0, paint.x1) << p;
    // The quarters of 255, rounded: 63.75 to 64, 127.5 to 128 and 191.25 to 191.
    const uint8_t positions[5] = {0, 64, 128, 191, 255};
    for (int s = 0; s < 5; ++s) EXPECT_EQ(paint.stops[s][0], positions[s]) << p;
  }
  for (int s = 0; s < 27; ++s) {
    const logo_test::Shape& shape = d.shapes[s];
    // Shapes 0-3 and 21-26 use paint 0 and shapes 4-8 use paint 1. Shapes 9-20 take the twelve
    // gradients in order, one each: shape 9 has paint 2 and shape 20 has paint 13. The even-odd
    // check below splits the shapes the same way, with the gradient shapes alone being nonzero.
    uint32_t paint = s <= 3 || s >= 21 ? 0 : s <= 8 ? 1 : uint32_t(s - 7);
    EXPECT_EQ(shape.paint, paint) << "shape " << s;
    EXPECT_EQ(shape.evenOdd, s <= 8 || s >= 21) << "shape " << s;
    ASSERT_FALSE(shape.commands.empty()) << s;
    EXPECT_EQ(shape.commands[0].kind, 1) << "a shape starts with a move";
    for (const logo_test::Command& c : shape.commands) {
      // A cubic carries three x, y pairs, a move or a line just one. The bounds hold for control
      // points too, and a cubic lies within the hull of its points, so the curves stay inside the
      // design as well.
      for (int i = 0; i < (c.kind == 3 ? 6 : 2); i += 2) {
        EXPECT_TRUE(c.points[i] >= 0 && c.points[i] <= d.width && c.points[i + 1] >= 0 && c.points[i + 1] <= d.height)
            << "shape " << s << " stays inside the design";
      }
    }
  }
}

TEST(KivoLogo, FailuresLeaveTheDestinationUntouched) {
  struct Case {
    bool nullDestination;
    uint32_t width, height;
    bool failRows;
    const char* message;
  };
  const Case cases[] = {
      {true, 16, 16, false, "KivoGetLogo: bad destination."},
      {false, 0, 16, false, "KivoGetLogo: bad size."},
      {false, 16, 0, false, "KivoGetLogo: bad size."},
      {false, 65537, 1, false, "KivoGetLogo: bad size or out of memory."},
      {false, 1, 65537, false, "KivoGetLogo: bad size or out of memory."},
      {false, 37, 5, true, "KivoGetLogo: out of memory."},
  };
  // Static so that the allocator lambda below can read it without a capture; a lambda with
  // captures would not convert to the plain function pointer in LogoAllocate.
  static uint64_t failingSize;
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer(64 * 64 * 4, 0xAB);
    if (c.failRows) {
      // Must equal the size of a block KivoGetLogo asks for, here (5 * 37 + 2) * 4 = 748 bytes.
      // Requests of other sizes still succeed, so if that block's size changes, this formula has
      // to change with it or the call no longer fails.
      failingSize = (5 * uint64_t(c.width) + 2) * sizeof(float);
      LogoAllocate = [](uint64_t size) { return size == failingSize ? nullptr : MemAlloc(size); };
    }
    uint32_t result = KivoGetLogo(c.nullDestination ? nullptr : buffer.data(), 16, c.width, c.height, 0);
    // Restored before the checks, so that a failed expectation cannot leave the failing allocator
    // in place for later cases and tests.
    LogoAllocate = MemAlloc;
    EXPECT_EQ(result, 0u) << c.message;
    EXPECT_STREQ(KivoLastError(), c.message);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAB), long(buffer.size())) << c.message;
  }
}

// A render of the built-in logo as bytes, through KivoGetLogo with a top-down pitch.
std::vector<uint8_t> Render(uint32_t width, uint32_t height, uint32_t flags = 0) {
  // The filler is not zero, so a transparent pixel that KivoGetLogo failed to write would show up
  // in the tests that expect zero bytes there.
  std::vector<uint8_t> pixels(uint64_t(width) * height * 4, 0xCD);
  EXPECT_EQ(KivoGetLogo(pixels.data(), int32_t(width * 4), width, height, flags), 1u);
  return pixels;
}

// The columns and rows that hold any visible pixel.
struct Extent {
  // Both ends are inclusive. With no visible pixel, left and top stay at their maximum and right
  // and bottom at 0, so the extent is recognisably empty.
  uint32_t left = ~0u, right = 0, top = ~0u, bottom = 0;
};
Extent VisibleExtent(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height) {
  Extent e;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (pixels[(uint64_t(y) * width + x) * 4 + 3] == 0) continue;
      e.left = std::min(e.left, x);
      e.right = std::max(e.right, x);
      e.top = std::min(e.top, y);
      e.bottom = std::max(e.bottom, y);
    }
  }
  return e;
}

TEST(KivoLogo, FitsAndCentresInEveryShapeOfBuffer) {
  struct Case {
    uint32_t width, height;
  };
  for (Case c : {Case{256, 256}, Case{1920, 1080}, Case{333, 97}, Case{97, 333}, Case{3, 7}}) {
    std::vector<uint8_t> pixels = Render(c.width, c.height);
    Extent e = VisibleExtent(pixels, c.width, c.height);
    // The tighter direction sets the scale. For 256 x 256 that is the height, so the logo is drawn
    // about 252.92 wide with about 1.54 blank on either side.
    float scale = std::min(c.width / 24622.0f, c.height / 24922.0f);
    double drawnWidth = scale * 24622.0, drawnHeight = scale * 24922.0;
    double left = (c.width - drawnWidth) / 2, top = (c.height - drawnHeight) / 2;
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // The 0.002 matches the coverage below which nothing is composited: a logo edge reaching less
    // than that into a pixel leaves it blank. At 256 x 256 the first column is 1, and the last is
    // ceil(254.457) - 1 = 254.
    EXPECT_EQ(e.left, uint32_t(left + 0.002));
    EXPECT_EQ(e.right, uint32_t(std::ceil(left + drawnWidth - 0.002)) - 1);
    EXPECT_EQ(e.top, uint32_t(top + 0.002));
    EXPECT_EQ(e.bottom, uint32_t(std::ceil(top + drawnHeight - 0.002)) - 1);
    for (size_t i = 0; i < pixels.size(); i += 4) {
      if (pixels[i + 3] == 0) {
        ASSERT_EQ(pixels[i] | pixels[i + 1] | pixels[i + 2], 0) << "transparent is all zero";
      }
    }
  }
  // A square buffer: the design spans the full height and sits centred across.
  std::vector<uint8_t> square = Render(256, 256);
  Extent e = VisibleExtent(square, 256, 256);
  EXPECT_EQ(e.top, 0u);
  EXPECT_EQ(e.bottom, 255u);
  EXPECT_EQ(e.left, 255 - e.right);

  // The picture's content is not compared here; the test only requires the save to return 0.
  // ZEL_BUILD_DIR has to come from the build as a string naming a writable directory.
  std::string path = std::string(ZEL_BUILD_DIR) + "/kivo_logo_256.png";
  EXPECT_EQ(ImgPngSaveBuffer(path.c_str(), square.data(), 256 * 4, 256, 256, 0, 1), 0) << path;
}

TEST(KivoLogo, OnePixelCompositesEveryShapeByItsArea) {
  // In one pixel each shape's coverage is its winding-weighted area: the signed areas of its
  // flattened sub-paths summed, folded by the shape's rule.
  const Drawing& d = BuiltIn();
  Placement at(d, 1, 1);
  double pixel[4] = {0, 0, 0, 0};
  for (const logo_test::Shape& shape : d.shapes) {
    Rows single = Rasterize(1, 1, [&](LogoRaster* r) { logo_test::AddShape(r, d, shape, at); });
    LogoRaster* raster = LogoCreate(1, 1);
    logo_test::AddShape(raster, d, shape, at);
    double winding = 0;
    for (uint32_t e = 0; e < raster->edgeCount; ++e) {
      const LogoEdge& edge = raster->edges[e];
      // Each edge's signed share of the area right of it inside the pixel.
      double h = (double(edge.bottomY) - edge.topY) * edge.direction;
      // The part of the pixel to the right of the edge, over the edge's height. An edge at x = 0.3
      // running from y = 0.2 to 0.7 gives 0.5 * 0.7 = 0.35, negated if its direction is negative.
      // This holds only while x stays within 0 to 1, which it does because the shapes stay inside
      // the design.
      winding += h * (1 - (double(edge.topX) + edge.bottomX) / 2);
    }
    LogoFree(raster);
    double a = std::fabs(winding);
    if (shape.evenOdd) {
      // Even-odd folds the winding into a wave between 0 and 1: 1.3 becomes 0.7 and 2.4 becomes
      // 0.4. Nonzero merely caps it at 1.
      a = std::fmod(a, 2.0);
      if (a > 1) a = 2 - a;
    } else {
      a = std::min(a, 1.0);
    }
    EXPECT_NEAR(single.Alpha(0, 0), a, 1e-4) << "shape with paint " << shape.paint;
    if (a < 0.002) continue;
    LogoPaint paint = logo_test::ToLogoPaint(d.paints[shape.paint], at);
    double colour[3];
    if (paint.stopCount == 1) {
      for (int c = 0; c < 3; ++c) colour[c] = paint.stopColours[0][c];
    } else {
      double dx = paint.x1 - paint.x0, dy = paint.y1 - paint.y0;
      // Projects the pixel centre (0.5, 0.5) onto the gradient axis and clamps to its ends. The
      // axis must have some length; the stream test checks that x0 and x1 differ for each
      // gradient.
      double t = std::clamp(((0.5 - paint.x0) * dx + (0.5 - paint.y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      int i = 1;
      while (i < int(paint.stopCount) - 1 && t > paint.stopPositions[i]) ++i;
      double from = paint.stopPositions[i - 1], to = paint.stopPositions[i];
      // The two comparisons come first so that stops at equal positions never reach the division.
      // With stops at 0, 0.25 and 0.5, t = 0.4 selects i = 2 and f = 0.15 / 0.25 = 0.6.
      double f = t <= from ? 0 : t >= to ? 1 : (t - from) / (to - from);
      for (int c = 0; c < 3; ++c) {
        colour[c] = paint.stopColours[i - 1][c] + (paint.stopColours[i][c] - paint.stopColours[i - 1][c]) * f;
      }
    }
    // Premultiplied source-over: the new shape covers a share `a` of what is already there. The
    // result depends on the order, so the loop has to follow the drawing's shape order.
    for (int c = 0; c < 3; ++c) pixel[c] = pixel[c] * (1 - a) + colour[c] * a;
    pixel[3] = pixel[3] * (1 - a) + a;
  }
  Rows whole = Rasterize(1, 1, [&](LogoRaster* r) {
    for (const logo_test::Shape& shape : d.shapes) logo_test::AddShape(r, d, shape, at);
  });
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(whole.Pixel(0, 0)[c], pixel[c], 1e-4) << "component " << c;
  std::vector<uint8_t> bytes = Render(1, 1);
  EXPECT_NEAR(bytes[3], pixel[3] * 255, 1.0);
  // The output bytes are not premultiplied, hence the division by alpha, and the first colour
  // component sits in byte 2.
  EXPECT_NEAR(bytes[2], 255 * pixel[0] / pixel[3], 1.0);
}

TEST(KivoLogo, NegativePitchFillsBottomUp) {
  const uint32_t w = 61, h = 45;
  std::vector<uint8_t> topDown = Render(w, h);
  std::vector<uint8_t> bottomUp(w * h * 4);
  // The pointer names the top row of the picture, which is the last one in memory: here 44 * 244 =
  // 10736 bytes in. The pitch of -244 then steps back towards the start of the buffer.
  uint8_t* lastRow = bottomUp.data() + (h - 1) * w * 4;
  ASSERT_EQ(KivoGetLogo(lastRow, -int32_t(w * 4), w, h, 0), 1u);
  for (uint32_t y = 0; y < h; ++y) {
    ASSERT_EQ(std::memcmp(&topDown[y * w * 4], &bottomUp[(h - 1 - y) * w * 4], w * 4), 0) << "row " << y;
  }
}

TEST(KivoLogo, FlagZeroTurnsTheWhitePartsBlack) {
  std::vector<uint8_t> white = Render(200, 200, 0), black = Render(200, 200, 1);
  int whitePixels = 0;
  for (size_t i = 0; i < white.size(); i += 4) {
    ASSERT_EQ(white[i + 3], black[i + 3]) << "same alpha";
    // Only pixels that are pure white are required to turn black, including partly transparent
    // ones, as colour is stored apart from alpha. Pixels where white blends with another colour
    // are held only to equal alpha.
    if (white[i + 3] > 0 && white[i] == 255 && white[i + 1] == 255 && white[i + 2] == 255) {
      ++whitePixels;
      EXPECT_EQ(black[i] | black[i + 1] | black[i + 2], 0);
    }
  }
  // Keeps the loop from passing without having compared anything.
  EXPECT_GT(whitePixels, 1000);
}

TEST(LogoRasterize, CoverageIsTheExactArea) {
  for (double slope : {0.0, 0.1, 0.5, 1.0, 3.0, -0.7, -8.0}) {
    // A half-plane: everything left of a line through (20, 16) at the given dx/dy.
    double dx = slope * 40;
    // The outline is 40 high, from y = -4 to 36, so shifting its ends by half of dx each way makes
    // the line pass x = 20 at y = 16. At slope -8 the line meets the left side x = -50 at y =
    // 24.75 and the outline crosses itself there, but that is far outside the raster.
    ExpectExactCoverage({{-50, -4}, {20 - dx / 2, -4}, {20 + dx / 2, 36}, {-50, 36}}, 40, 32,
                        "half-plane dx/dy " + std::to_string(slope));
  }
  ExpectExactCoverage({{3.3, 2.7}, {27.9, 9.1}, {11.2, 23.6}}, 32, 28, "triangle");
  ExpectExactCoverage({{-12.5, 4.2}, {50.7, 1.3}, {44.1, 17.8}, {-3.6, 20.5}}, 31, 24, "across both borders");
  ExpectExactCoverage({{2.25, 3.5}, {9.75, 3.5}, {9.75, 8.5}, {2.25, 8.5}}, 12, 12, "rectangle");
  ExpectExactCoverage(FlattenedCircle(16.3, 15.8, 11.4), 33, 33, "circle");

  // The circle drawn with curves covers what its flattened polygon does.
  LogoPaint white = Solid(1, 1, 1);
  Polygon circle = FlattenedCircle(16.3, 15.8, 11.4);
  // Takes the quarters in the same order and from the same start as FlattenedCircle, so both
  // describe one outline and the exact area of the polygon can judge the curves.
  Rows curved = Rasterize(33, 33, [&](LogoRaster* r) {
    LogoAddFill(r, &white, 0);
    const double k = 0.5522847498 * 11.4, cx = 16.3, cy = 15.8, R = 11.4;
    LogoMoveTo(r, float(cx + R), float(cy));
    LogoCubicTo(r, float(cx + R), float(cy + k), float(cx + k), float(cy + R), float(cx), float(cy + R));
    LogoCubicTo(r, float(cx - k), float(cy + R), float(cx - R), float(cy + k), float(cx - R), float(cy));
    LogoCubicTo(r, float(cx - R), float(cy - k), float(cx - k), float(cy - R), float(cx), float(cy - R));
    LogoCubicTo(r, float(cx + k), float(cy - R), float(cx + R), float(cy - k), float(cx + R), float(cy));
    LogoClosePath(r);
  });
  for (uint32_t y = 0; y < 33; ++y) {
    for (uint32_t x = 0; x < 33; ++x) {
      double exact = PixelArea(circle, int(x), int(y));
      ASSERT_NEAR(curved.Alpha(x, y), exact < 0.002 ? 0 : exact, 1.0 / 255) << x << "," << y;
    }
  }
}

TEST(LogoRasterize, RulesEdgesAndGradients) {
  LogoPaint white = Solid(1, 1, 1);
  Polygon square{{2, 2}, {10, 2}, {10, 10}, {2, 10}};
  for (uint32_t evenOdd : {1u, 0u}) {
    Rows twice = Rasterize(12, 12, [&](LogoRaster* r) {
      LogoAddFill(r, &white, evenOdd);
      AddPolygon(r, square);
      AddPolygon(r, square);
      LogoClosePath(r);
    });
    // Both squares run the same way, so the winding inside is 2: even-odd counts that as outside,
    // nonzero as inside.
    EXPECT_FLOAT_EQ(twice.Alpha(5, 5), evenOdd ? 0.0f : 1.0f) << "drawn twice, even-odd " << evenOdd;
  }

  // Horizontal edges are not kept; a sub-path is closed back to its start.
  LogoRaster* raster = LogoCreate(8, 8);
  LogoAddFill(raster, &white, 0);
  LogoMoveTo(raster, 1, 1);
  LogoLineTo(raster, 6, 1);
  LogoLineTo(raster, 6, 5);
  // The line from (1, 1) to (6, 1) is horizontal and dropped, leaving the one down to (6, 5).
  // Closing then adds the slanted edge back to (1, 1).
  EXPECT_EQ(raster->edgeCount, 1u);
  LogoClosePath(raster);
  EXPECT_EQ(raster->edgeCount, 2u);
  LogoFree(raster);

  // A three-stop gradient across 100 pixels: red at 0, green at 0.3, blue at 1.
  LogoPaint gradient{};
  // The first stop position and both y values of the axis keep their zero from the initialiser.
  gradient.stopCount = 3;
  gradient.x0 = 0;
  gradient.x1 = 100;
  gradient.stopPositions[1] = 0.3f;
  gradient.stopPositions[2] = 1;
  gradient.stopColours[0][0] = 1;
  gradient.stopColours[1][1] = 1;
  gradient.stopColours[2][2] = 1;
  Rows rows = Rasterize(100, 1, [&](LogoRaster* r) {
    LogoAddFill(r, &gradient, 0);
    AddPolygon(r, {{0, 0}, {100, 0}, {100, 1}, {0, 1}});
  });
  for (uint32_t x = 0; x < 100; ++x) {
    // Colour is taken at the pixel centre. For x = 15, t = 0.155, so red is 1 - 0.155 / 0.3 =
    // 0.483 and green 0.517. The polygon covers each pixel fully, so the premultiplied values
    // equal the plain colours.
    double t = (x + 0.5) / 100;
    double expected[3] = {t < 0.3 ? 1 - t / 0.3 : 0, t < 0.3 ? t / 0.3 : 1 - (t - 0.3) / 0.7, t < 0.3 ? 0 : (t - 0.3) / 0.7};
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(rows.Pixel(x, 0)[c], expected[c], 1e-5) << "x " << x << " c " << c;
  }
}

TEST(LogoRasterize, OddPaintsAndPathsStaySafe) {
  // Stop count 0 is a solid colour of stop 0; above 8 counts as 8; equal positions and a zero-length
  // axis divide by nothing.
  LogoPaint noStops = Solid(0.2f, 0.4f, 0.6f);
  noStops.stopCount = 0;
  LogoPaint manyStops{};
  manyStops.stopCount = 40;
  manyStops.x1 = 10;
  for (int s = 0; s < 8; ++s) {
    // Stops 0-3 share one position and stops 4-7 another, so most neighbouring pairs have no
    // distance between them.
    manyStops.stopPositions[s] = s < 4 ? 0.5f : 1.0f;
    manyStops.stopColours[s][0] = float(s) / 7;
  }
  LogoPaint noAxis = manyStops;
  noAxis.x1 = 0;
  for (const LogoPaint* paint : {&noStops, &manyStops, &noAxis}) {
    Rows rows = Rasterize(10, 2, [&](LogoRaster* r) {
      LogoAddFill(r, paint, 0);
      AddPolygon(r, {{0, 0}, {10, 0}, {10, 2}, {0, 2}});
    });
    for (float v : rows.values) ASSERT_TRUE(std::isfinite(v) && v >= 0 && v <= 1);
    if (paint == &noStops) {
      EXPECT_FLOAT_EQ(rows.Pixel(3, 1)[1], 0.4f);
    }
    if (paint == &noAxis) {
      EXPECT_FLOAT_EQ(rows.Pixel(7, 0)[0], 0.0f) << "t is 0 without an axis";
    }
  }

  // Commands without an open fill, a close without a sub-path, a fill without edges, and
  // coordinates no row or column can hold.
  LogoPaint white = Solid(1, 1, 1);
  Rows odd = Rasterize(16, 16, [&](LogoRaster* r) {
    LogoMoveTo(r, 1, 1);
    LogoLineTo(r, 5, 9);
    LogoClosePath(r);
    EXPECT_EQ(r->edgeCount, 0u);
    LogoAddFill(r, &white, 0);
    LogoClosePath(r);
    LogoClosePath(r);
    LogoAddFill(r, &white, 0);
    // The finite extremes matter too: 3e38 fits in a float, but doubling it, as the flattening
    // does with control points, overflows to infinity. No particular picture is expected, only
    // finite values in the rows.
    const float nan = std::nanf(""), inf = INFINITY;
    AddPolygon(r, {{nan, 2}, {8, nan}, {inf, 4}, {-inf, -inf}, {1e30, 3}, {4, -1e30}, {-1e30, 1e30}});
    LogoCubicTo(r, nan, 0, 1e30f, 1e30f, 3, 3);
    LogoCubicTo(r, 3e38f, -3e38f, -3e38f, 3e38f, 5, 5);
  });
  for (float v : odd.values) ASSERT_TRUE(std::isfinite(v));

  EXPECT_EQ(LogoCreate(0, 5), nullptr);
  EXPECT_EQ(LogoCreate(5, 0), nullptr);
  EXPECT_EQ(LogoCreate(65537, 1), nullptr);
  EXPECT_EQ(LogoCreate(1, 65537), nullptr);
  // 65536 is the largest size accepted in either direction, one less than the sizes refused above.
  // Each buffer holds exactly one row or one column of pixels.
  std::vector<uint8_t> wide(65536 * 4), tall(65536 * 4);
  EXPECT_EQ(KivoGetLogo(wide.data(), 65536 * 4, 65536, 1, 0), 1u);
  EXPECT_EQ(KivoGetLogo(tall.data(), 4, 1, 65536, 0), 1u);
}

TEST(LogoRasterize, BandsOfRowsGiveTheSameRowsAndTheirPaintedColumns) {
  // Two fills far apart in rows: a triangle, and a frame (even-odd) with blank rows between them.
  constexpr uint32_t kWidth = 97, kHeight = 61;
  LogoPaint white = Solid(1, 1, 1), grey = Solid(0.5f, 0.5f, 0.5f);
  auto draw = [&](LogoRaster* r) {
    LogoAddFill(r, &white, 0);
    AddPolygon(r, {{10.3f, 2.5f}, {60.7f, 9.1f}, {20.2f, 20.9f}});
    LogoAddFill(r, &grey, 1);
    AddPolygon(r, {{40, 35}, {90.5f, 35}, {90.5f, 58.2f}, {40, 58.2f}});
    AddPolygon(r, {{50, 40}, {80, 40}, {80, 50}, {50, 50}});
  };
  const Rows whole = Rasterize(kWidth, kHeight, draw);
  Rows banded{kWidth, kHeight, std::vector<float>(uint64_t(kWidth) * kHeight * 4)};
  // The row callback has no captures, so all it needs travels through its user pointer. It needs
  // the raster because spanFirst and spanEnd describe the row being handed on at that moment.
  struct Band {
    LogoRaster* raster;
    Rows* rows;
    std::vector<bool> seen;
  } band{LogoCreate(kWidth, kHeight), &banded, std::vector<bool>(kHeight)};
  draw(band.raster);
  // The vector starts at zero, and the same block serves every band without being cleared between
  // them. Each call must therefore leave it zero, or the next band would pick up stale values.
  std::vector<float> scratch(LogoScratchFloats(kWidth));
  // The height is no multiple of 7, so the last band asks for rows 56 to 63 of a raster with 61
  // and must stop at the real end.
  for (uint32_t top = 0; top < kHeight; top += 7) {
    ASSERT_EQ(LogoRasterizeRows(band.raster, top, top + 7, scratch.data(), [](void* user, int32_t y, const float* row,
                                                                              int32_t width) {
      auto& b = *static_cast<Band*>(user);
      b.seen[size_t(y)] = true;
      for (int32_t x = 0; x < width; ++x) {
        // The painted columns run from spanFirst up to, not including, spanEnd. Pixels inside may
        // still be empty, like the hole of the frame; only those outside are bound to be zero.
        const bool painted = uint32_t(x) >= b.raster->spanFirst && uint32_t(x) < b.raster->spanEnd;
        if (!painted) {
          ASSERT_EQ(row[4 * x + 3], 0.0f) << "row " << y << " column " << x;
        }
      }
      KeepRow(b.rows, y, row, width);
    }, &band), 1u);
  }
  EXPECT_TRUE(std::all_of(scratch.begin(), scratch.end(), [](float v) { return v == 0; })) << "the scratch is left zero";
  LogoFree(band.raster);
  // Compared without tolerance: splitting into bands may not change even the last bit of a nonzero
  // value.
  EXPECT_EQ(banded.values, whole.values);
  for (uint32_t y = 0; y < kHeight; ++y) {
    const bool blank = std::all_of(&whole.values[y * kWidth * 4], &whole.values[(y + 1) * kWidth * 4],
                                   [](float v) { return v == 0; });
    // A row is handed on exactly when it holds a nonzero value. The gap between the triangle and
    // the frame must be skipped, whereas the rows through the frame's hole still arrive because
    // its sides are painted.
    EXPECT_EQ(band.seen[y], !blank) << "row " << y;
  }
}

TEST(LogoRasterize, AFailedGrowthFailsTheRaster) {
  // Allows blocks of up to 1024 edges, so LogoCreate succeeds and the failure comes only when the
  // edge list has to grow past that.
  LogoAllocate = [](uint64_t size) { return size > 1024 * sizeof(LogoEdge) ? nullptr : MemAlloc(size); };
  LogoRaster* raster = LogoCreate(64, 64);
  ASSERT_NE(raster, nullptr);
  LogoPaint white = Solid(1, 1, 1);
  LogoAddFill(raster, &white, 0);
  // The y values alternate between 2 and 60, so no line between two of these points is horizontal
  // and dropped, and 1100 of them are enough to overrun 1024 edges.
  for (int i = 0; i < 1100; ++i) LogoLineTo(raster, float(i % 64), float(i % 2 ? 60 : 2));
  LogoAllocate = MemAlloc;
  EXPECT_EQ(raster->failed, 1u);
  // The edges stored before the failure remain and the count stays within the block. The failure
  // is remembered in the raster, which is why LogoRasterize returns 0 afterwards.
  EXPECT_EQ(raster->edgeCount, 1024u);
  Rows unused{64, 64, std::vector<float>(64 * 64 * 4)};
  EXPECT_EQ(LogoRasterize(raster, KeepRow, &unused), 0u);
  LogoFree(raster);
}

// Our rows against Cairo's ARGB32 surface (premultiplied 8-bit) for the same paths. Cairo samples
// coverage on a grid and rounds to 8 bits, so the figures show how far the two lie apart.
struct Difference {
  double largest = 0, mean = 0;
};
Difference AgainstCairo(uint32_t w, uint32_t h, const std::function<void(LogoRaster*)>& ours,
                        const std::function<void(cairo_t*)>& theirs) {
  Rows rows = Rasterize(w, h, ours);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
  cairo_t* cr = cairo_create(surface);
  theirs(cr);
  // Cairo requires a flush before the surface memory is read directly, since drawing may still be
  // pending. Its rows may also be padded, so the stride is asked for and not computed from the
  // width.
  cairo_surface_flush(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  Difference d;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t argb;
      std::memcpy(&argb, data + y * stride + x * 4, 4);
      // Cairo packs each pixel into a native-endian 32-bit word with alpha on top, so it is copied
      // whole and split by shifts. Both sides are premultiplied and can be compared as they are.
      double cairo[4] = {((argb >> 16) & 255) / 255.0, ((argb >> 8) & 255) / 255.0, (argb & 255) / 255.0,
                         (argb >> 24) / 255.0};
      for (int c = 0; c < 4; ++c) {
        double diff = std::fabs(rows.Pixel(x, y)[c] - cairo[c]);
        d.largest = std::max(d.largest, diff);
        d.mean += diff;
      }
    }
  }
  // Averaged over all components of all pixels, blank ones included, so a small shape in a large
  // raster gets a low mean even where its edges differ. The largest difference is judged
  // separately for that reason.
  d.mean /= double(w) * h * 4;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return d;
}

TEST(LogoRasterize, AgreesWithCairo) {
  Polygon triangle{{3.3, 2.7}, {27.9, 9.1}, {11.2, 23.6}};
  LogoPaint white = Solid(1, 1, 1);
  Difference tri = AgainstCairo(
      32, 28,
      [&](LogoRaster* r) {
        LogoAddFill(r, &white, 0);
        AddPolygon(r, triangle);
      },
      [&](cairo_t* cr) {
        cairo_move_to(cr, 3.3, 2.7);
        cairo_line_to(cr, 27.9, 9.1);
        cairo_line_to(cr, 11.2, 23.6);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
      });
  std::printf("triangle: largest %.4f mean %.5f\n", tri.largest, tri.mean);
  EXPECT_LT(tri.largest, 0.15);

  const Drawing& d = BuiltIn();
  Placement at(d, 400, 400);
  double worst = 0;
  for (size_t s = 0; s < d.shapes.size(); ++s) {
    const logo_test::Shape& shape = d.shapes[s];
    // Each shape is drawn alone on a blank surface by both sides, so differences cannot build up
    // through blending and a failure names the shape that caused it.
    Difference diff = AgainstCairo(
        400, 400, [&](LogoRaster* r) { logo_test::AddShape(r, d, shape, at); },
        [&](cairo_t* cr) { logo_test::CairoFillShape(cr, d, shape, at); });
    std::printf("shape %2zu (paint %2u, %s): largest %.4f mean %.5f\n", s, shape.paint,
                shape.evenOdd ? "even-odd" : "nonzero", diff.largest, diff.mean);
    worst = std::max(worst, diff.largest);
    EXPECT_LT(diff.mean, 0.002) << "shape " << s;
  }
  EXPECT_LT(worst, 0.15);
}

}  // namespace
