/*
 * Collects filled paths as straight edges and turns them into anti-aliased rows, and draws the
 * built-in logo by replaying its encoded stream through the same calls. LogoAddFill opens a fill,
 * the path calls append edges to it, and EndFill settles which rows it touches. RowLoop then takes
 * one row at a time, lets the fills paint it in the order they were added, and hands it to a sink.
 * Coverage is gathered as differences between neighbouring columns, so a running sum yields each
 * column's value. A failed array growth sets a lasting flag that makes rasterizing return 0.
 */
#include "kivo/runtime/kivo_logo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kivo/runtime/kivo_logo_art.h"
#include "kivo/runtime/kivo_open.h"
#include "platform/mem_alloc.h"

// Memory obtained through this pointer is released with MemFree, so a replacement must hand out
// blocks that MemFree accepts.
void* (*LogoAllocate)(uint64_t size) = MemAlloc;

namespace {

constexpr uint32_t kMaxSide = 65536;
// At this limit alpha comes to 0.002 * 255 + 0.5 = 1.01, so a pixel that passes it gets an alpha
// byte of at least 1.
constexpr float kVisibleCoverage = 0.002f;

// Doubles an array of `count` records when it is full; on failure the raster is marked failed.
template <typename Record>
bool Reserve(LogoRaster* raster, Record*& array, uint32_t count, uint32_t& capacity) {
  if (raster->failed) return false;
  if (count < capacity) return true;
  auto* grown = static_cast<Record*>(LogoAllocate(uint64_t(capacity) * 2 * sizeof(Record)));
  if (!grown) {
    // The old array stays in place, so LogoFree can still release it.
    raster->failed = 1;
    return false;
  }
  std::memcpy(grown, array, uint64_t(count) * sizeof(Record));
  MemFree(array);
  array = grown;
  capacity *= 2;
  return true;
}

void AddEdge(LogoRaster* raster, float x0, float y0, float x1, float y1) {
  // Edges from non-finite points could not be placed on any row or column.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  // A horizontal edge covers no height, and its slope would divide by zero.
  if (y0 == y1) return;
  if (!Reserve(raster, raster->edges, raster->edgeCount, raster->edgeCapacity)) return;
  // Taken before the ends are swapped. An edge drawn from (4, 10) to (0, 2) gets direction -1 and
  // is stored as (0, 2) to (4, 10) with slope 0.5.
  float direction = y1 > y0 ? 1.0f : -1.0f;
  if (y1 < y0) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  raster->edges[raster->edgeCount++] = {x0, y0, x1, y1, (x1 - x0) / (y1 - y0), direction};
}

void CloseSubPath(LogoRaster* raster) {
  if (!raster->subPathOpen) return;
  AddEdge(raster, raster->currentX, raster->currentY, raster->startX, raster->startY);
  raster->currentX = raster->startX;
  raster->currentY = raster->startY;
  raster->subPathOpen = 0;
}

// Closes the open sub-path, then settles the open fill's edges and the rows they touch.
void EndFill(LogoRaster* raster) {
  if (!raster->fillOpen) return;
  // Has to come before the count is taken, because closing may append one more edge.
  CloseSubPath(raster);
  LogoFill& fill = raster->fills[raster->fillCount - 1];
  fill.edgeCount = raster->edgeCount - fill.firstEdge;
  // A fill without edges keeps these values and gets firstRow = height and endRow = 1, a range
  // that holds no row.
  float top = float(raster->height), bottom = 0;
  for (uint32_t i = 0; i < fill.edgeCount; ++i) {
    const LogoEdge& edge = raster->edges[fill.firstEdge + i];
    top = std::min(top, edge.topY);
    bottom = std::max(bottom, edge.bottomY);
  }
  fill.firstRow = uint32_t(std::clamp(top, 0.0f, float(raster->height)));
  // Edges from y = 2.3 down to 5.6 give firstRow 2 and endRow 6, so rows 2 to 5 are visited.
  fill.endRow = uint32_t(std::min(float(raster->height), bottom + 1));
  raster->fillOpen = 0;
}

// The fill's colour at a point, straight (not premultiplied).
void FillColour(const LogoFill& fill, float px, float py, float colour[3]) {
  const LogoPaint& paint = fill.paint;
  uint32_t count = std::max(paint.stopCount, 1u);
  if (count == 1) {
    std::memcpy(colour, paint.stopColours[0], sizeof(float) * 3);
    return;
  }
  // Projects the point onto the gradient axis. For an axis from (10, 0) to (30, 0), a point at x =
  // 15 gives 5 * 20 / 400 = 0.25. An axis of no length has an inverse of 0, so t is 0.
  float t = ((px - paint.x0) * fill.axisDx + (py - paint.y0) * fill.axisDy) * fill.axisInverseLengthSquared;
  t = std::clamp(t, 0.0f, 1.0f);
  uint32_t i = 1;
  while (i < count - 1 && t > paint.stopPositions[i]) ++i;
  float from = paint.stopPositions[i - 1], to = paint.stopPositions[i];
  // The two comparisons come before the division, so stops at equal positions never divide by
  // zero.
  float f = t <= from ? 0.0f : t >= to ? 1.0f : (t - from) / (to - from);
  for (int c = 0; c < 3; ++c) {
    colour[c] = paint.stopColours[i - 1][c] + (paint.stopColours[i][c] - paint.stopColours[i - 1][c]) * f;
  }
}

// Adds one segment's exact area to the coverage differences: the running sum from a column on is
// the signed area of that column lying right of the segment.
void AddSegmentArea(float* coverage, float xl, float xr, float h, uint32_t& lowest, uint32_t& highest) {
  // Expects 0 <= xl <= xr <= width, which ClampColumn provides. h carries the sign of the edge's
  // direction.
  uint32_t i = uint32_t(xl);
  uint32_t k = uint32_t(std::ceil(xr));
  lowest = std::min(lowest, i);
  // The segment stays within one column; vertical ones land here too, which keeps w above zero
  // further down. From 2.25 to 2.75 with h = 1, columns 2 and 3 each get 0.5, so the sum is 0.5 in
  // column 2 and 1 from column 3 on. A segment at x = width writes entry width + 1, hence the two
  // extra coverage entries.
  if (k <= i + 1) {
    float mid = (xl + xr) * 0.5f - float(i);
    coverage[i] += h - h * mid;
    coverage[i + 1] += h * mid;
    highest = std::max(highest, i + 1);
    return;
  }
  // Wider segments cut a triangle from the first and last column. From 0.5 to 3.5 with h = 1, the
  // running sums are 0.042, 0.333, 0.667, 0.958 and then 1.
  float w = xr - xl;
  float first = float(i + 1) - xl;
  float atFirst = h * first * first / (2 * w);
  float last = xr - float(k - 1);
  float atLast = h * (1 - last * last / (2 * w));
  coverage[i] += atFirst;
  float previous = atFirst;
  if (i + 2 < k) {
    // Inside the segment each whole column adds the same share.
    float second = h * (float(i) + 1.5f - xl) / w;
    coverage[i + 1] += second - atFirst;
    float step = h / w;
    for (uint32_t j = i + 2; j + 1 < k; ++j) coverage[j] += step;
    previous = h * (float(k - 2) + 0.5f - xl) / w;
  }
  coverage[k - 1] += atLast - previous;
  // Brings the running sum to the full h for the columns further right.
  coverage[k] += h - atLast;
  highest = std::max(highest, k);
}

// A coordinate clamped to the row's 0..width; non-finite values become 0.
float ClampColumn(float x, float width) {
  // Written as a negated test so that NaN, which fails any comparison, also becomes 0.
  if (!(x > 0)) return 0;
  return x > width ? width : x;
}

// Adds the part of an edge inside one row, running from (xa, ya) to (xb, yb) with the edge's
// direction. Whatever lies left of column 0 counts as lying on it, and whatever lies right of the
// last column as lying on its right border: the segment is cut where it crosses either, so each
// piece keeps its own share of the row's height.
void AddRowSegment(float* coverage, float xa, float xb, float height, float direction, float width,
                   uint32_t& lowest, uint32_t& highest) {
  // Holds the start, up to two border crossings and the end, as fractions of the segment. With
  // width 2, a segment from -1 to 3 is cut at 0.25 and 0.75: a quarter of the height counts at
  // column 0, half across the row and a quarter at the right border.
  float cuts[4] = {0, 0, 0, 1};
  uint32_t count = 1;
  if (std::isfinite(xa) && std::isfinite(xb) && xa != xb) {
    for (float border : {0.0f, width}) {
      float t = (border - xa) / (xb - xa);
      if (t > 0 && t < 1) cuts[count++] = t;
    }
    // A segment running right to left meets the right border first, so the crossings are put in
    // order.
    if (count == 3 && cuts[2] < cuts[1]) std::swap(cuts[1], cuts[2]);
  }
  cuts[count] = 1;
  // The ends are returned as they are, because multiplying an infinite difference by 0 would give
  // NaN.
  auto xAt = [&](float t) { return t == 0 ? xa : t == 1 ? xb : xa + (xb - xa) * t; };
  for (uint32_t piece = 0; piece < count; ++piece) {
    float from = cuts[piece], to = cuts[piece + 1];
    float x0 = ClampColumn(xAt(from), width), x1 = ClampColumn(xAt(to), width);
    AddSegmentArea(coverage, std::min(x0, x1), std::max(x0, x1), height * (to - from) * direction, lowest,
                   highest);
  }
}

// Paints one fill's share of row y and widens spanFirst..spanEnd to the columns it may have painted.
void PaintFillRow(const LogoRaster* raster, const LogoFill& fill, uint32_t y, float* coverage, float* row,
                  uint32_t& spanFirst, uint32_t& spanEnd) {
  float width = float(raster->width);
  float rowTop = float(y), rowBottom = float(y) + 1;
  // Starts as an empty range, so a fill with no edge in this row skips the painting loop.
  uint32_t lowest = raster->width + 1, highest = 0;
  for (uint32_t e = 0; e < fill.edgeCount; ++e) {
    const LogoEdge& edge = raster->edges[fill.firstEdge + e];
    if (!(edge.topY < rowBottom && edge.bottomY > rowTop)) continue;
    float ya = std::max(edge.topY, rowTop), yb = std::min(edge.bottomY, rowBottom);
    float xa = edge.topX + (ya - edge.topY) * edge.slope;
    float xb = edge.topX + (yb - edge.topY) * edge.slope;
    AddRowSegment(coverage, xa, xb, yb - ya, edge.direction, width, lowest, highest);
  }
  if (lowest <= highest) {
    spanFirst = std::min(spanFirst, lowest);
    spanEnd = std::max(spanEnd, std::min(highest + 1, raster->width));
  }
  bool solid = fill.paint.stopCount <= 1;
  float colour[3];
  if (solid) FillColour(fill, 0, 0, colour);
  float sum = 0;
  // Entries are cleared as they are read, including the two past the last column, so the next fill
  // starts from zeros. Stopping at highest is enough because the signed heights of a closed path
  // cancel beyond it.
  for (uint32_t x = lowest; x <= highest && x < raster->width + 2; ++x) {
    sum += coverage[x];
    coverage[x] = 0;
    if (x >= raster->width) continue;
    float a = std::fabs(sum);
    if (fill.evenOdd) {
      // Folds the winding sum: 1 stays 1, 1.5 becomes 0.5 and 2 becomes 0, which leaves a hole
      // where two outlines overlap.
      a = std::fmod(a, 2.0f);
      if (a > 1) a = 2 - a;
    } else {
      a = std::min(a, 1.0f);
    }
    if (a < kVisibleCoverage) continue;
    if (!solid) FillColour(fill, float(x) + 0.5f, float(y) + 0.5f, colour);
    float* pixel = row + uint64_t(x) * 4;
    float keep = 1 - a;
    // Blends over the earlier fills in premultiplied form; 0.5 coverage over an alpha of 0.5 gives
    // 0.75.
    for (int c = 0; c < 3; ++c) pixel[c] = pixel[c] * keep + colour[c] * a;
    pixel[3] = pixel[3] * keep + a;
  }
}

}  // namespace

LogoRaster* LogoCreate(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  auto* raster = static_cast<LogoRaster*>(LogoAllocate(sizeof(LogoRaster)));
  if (!raster) return nullptr;
  *raster = {};
  raster->width = width;
  raster->height = height;
  raster->edgeCapacity = 1024;
  raster->fillCapacity = 32;
  raster->edges = static_cast<LogoEdge*>(LogoAllocate(raster->edgeCapacity * sizeof(LogoEdge)));
  raster->fills = static_cast<LogoFill*>(LogoAllocate(raster->fillCapacity * sizeof(LogoFill)));
  if (!raster->edges || !raster->fills) {
    LogoFree(raster);
    return nullptr;
  }
  return raster;
}

uint32_t LogoAddFill(LogoRaster* raster, const LogoPaint* paint, uint32_t evenOdd) {
  // Must run before a new record is added, since EndFill settles the last one in the array.
  EndFill(raster);
  // After a failure no fill is open, so the path calls that follow do nothing.
  if (!Reserve(raster, raster->fills, raster->fillCount, raster->fillCapacity)) return 0;
  LogoFill& fill = raster->fills[raster->fillCount++];
  fill = {};
  fill.paint = *paint;
  fill.paint.stopCount = std::min(paint->stopCount, 8u);
  fill.axisDx = paint->x1 - paint->x0;
  fill.axisDy = paint->y1 - paint->y0;
  float lengthSquared = fill.axisDx * fill.axisDx + fill.axisDy * fill.axisDy;
  fill.axisInverseLengthSquared = lengthSquared > 0 ? 1 / lengthSquared : 0;
  // One fill is open at a time, so its edges lie next to each other from here on.
  fill.firstEdge = raster->edgeCount;
  fill.evenOdd = evenOdd;
  raster->fillOpen = 1;
  raster->subPathOpen = 0;
  raster->startX = raster->startY = raster->currentX = raster->currentY = 0;
  return 0;
}

void LogoMoveTo(LogoRaster* raster, float x, float y) {
  if (!raster->fillOpen) return;
  // Closes the previous outline from the old current point, so this must precede the assignments.
  // One fill can hold several outlines, such as a frame and its hole.
  CloseSubPath(raster);
  raster->startX = raster->currentX = x;
  raster->startY = raster->currentY = y;
  raster->subPathOpen = 1;
}

void LogoLineTo(LogoRaster* raster, float x, float y) {
  if (!raster->fillOpen) return;
  // The current point moves on even when AddEdge drops the edge, as it does for horizontal lines.
  AddEdge(raster, raster->currentX, raster->currentY, x, y);
  raster->currentX = x;
  raster->currentY = y;
}

void LogoCubicTo(LogoRaster* raster, float x1, float y1, float x2, float y2, float x3, float y3) {
  if (!raster->fillOpen) return;
  float x0 = raster->currentX, y0 = raster->currentY;
  // Measures how far the control points stray from even spacing along a line; the segment count n
  // is the smallest with n * n >= bend, up to 256. A bend of 300 gives 18 segments, since 17 * 17
  // is 289; a straight, evenly spaced curve gives 1.
  float bend = 15 * std::max(std::fabs(x0 - 2 * x1 + x2) + std::fabs(y0 - 2 * y1 + y2),
                             std::fabs(x1 - 2 * x2 + x3) + std::fabs(y1 - 2 * y2 + y3));
  uint32_t n = 1;
  while (n < 256 && !(float(n * n) >= bend)) ++n;  // NaN bends take the most segments
  for (uint32_t i = 1; i < n; ++i) {
    float t = float(i) / float(n), u = 1 - t;
    float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    LogoLineTo(raster, a * x0 + b * x1 + c * x2 + d * x3, a * y0 + b * y1 + c * y2 + d * y3);
  }
  // The end point is passed as given rather than computed, so rounding leaves no gap before the
  // next command.
  LogoLineTo(raster, x3, y3);
}

void LogoClosePath(LogoRaster* raster) { EndFill(raster); }

namespace {

// The row loop shared by LogoRasterize, LogoRasterizeRows and KivoGetLogo over rows firstRow to
// endRow - 1; `sink` takes each finished row, rows no fill touches only with `everyRow`. The row is
// cleared after each call only where it was painted.
template <typename Sink>
void RowLoop(LogoRaster* raster, uint32_t firstRow, uint32_t endRow, float* scratch, bool everyRow, Sink&& sink) {
  float* coverage = scratch;
  // The coverage entries come first in the scratch memory, then the row's four floats per pixel.
  float* row = scratch + raster->width + 2;
  for (uint32_t y = firstRow; y < std::min(endRow, raster->height); ++y) {
    uint32_t spanFirst = raster->width, spanEnd = 0;
    for (uint32_t f = 0; f < raster->fillCount; ++f) {
      const LogoFill& fill = raster->fills[f];
      if (fill.firstRow <= y && y < fill.endRow) PaintFillRow(raster, fill, y, coverage, row, spanFirst, spanEnd);
    }
    if (spanFirst >= spanEnd) {
      // A row without paint is still handed over when each row is wanted; it is all zeros and its
      // span is empty.
      if (!everyRow) continue;
      spanFirst = spanEnd = 0;
    }
    raster->spanFirst = spanFirst;
    raster->spanEnd = spanEnd;
    sink(y, row);
    std::memset(row + uint64_t(spanFirst) * 4, 0, uint64_t(spanEnd - spanFirst) * 4 * sizeof(float));
  }
}

template <typename Sink>
uint32_t RasterizeRows(LogoRaster* raster, Sink&& sink) {
  EndFill(raster);
  // Tested after EndFill, because adding the closing edge can itself fail.
  if (raster->failed) return 0;
  auto* scratch = static_cast<float*>(LogoAllocate(LogoScratchFloats(raster->width) * sizeof(float)));
  if (!scratch) return 0;
  std::memset(scratch, 0, LogoScratchFloats(raster->width) * sizeof(float));
  RowLoop(raster, 0, raster->height, scratch, true, sink);
  MemFree(scratch);
  return 1;
}

// The conversion truncates, so callers add 0.5 to round; the clamp keeps the value within a byte.
uint8_t ToByte(float value) { return uint8_t(std::clamp(value, 0.0f, 255.0f)); }


}  // namespace

uint32_t LogoRasterize(LogoRaster* raster, LogoRowCallback callback, void* user) {
  return RasterizeRows(raster, [&](uint32_t y, const float* row) {
    callback(user, int32_t(y), row, int32_t(raster->width));
  });
}

// For a width of 100 this is 102 coverage entries plus 400 row floats, 502 in total.
uint64_t LogoScratchFloats(uint32_t width) { return 5 * uint64_t(width) + 2; }

uint32_t LogoRasterizeRows(LogoRaster* raster, uint32_t firstRow, uint32_t endRow, float* scratch,
                           LogoRowCallback callback, void* user) {
  // This and the span fields set per row change the raster, so two calls must not share one raster
  // at the same time, even with separate scratch memory.
  EndFill(raster);
  if (raster->failed) return 0;
  RowLoop(raster, firstRow, endRow, scratch, false, [&](uint32_t y, const float* row) {
    callback(user, int32_t(y), row, int32_t(raster->width));
  });
  return 1;
}

void LogoFree(LogoRaster* raster) {
  if (!raster) return;
  MemFree(raster->edges);
  MemFree(raster->fills);
  MemFree(raster);
}

uint32_t KivoGetLogo(void* destination, int32_t pitch, uint32_t width, uint32_t height, uint32_t flags) {
  if (!destination) {
    KivoSetError("KivoGetLogo: bad destination.");
    return 0;
  }
  if (width == 0 || height == 0) {
    KivoSetError("KivoGetLogo: bad size.");
    return 0;
  }
  LogoRaster* raster = LogoCreate(width, height);
  if (!raster) {
    KivoSetError("KivoGetLogo: bad size or out of memory.");
    return 0;
  }

  LogoStreamReader stream{LogoPathStream()};
  float designWidth = float(stream.Signed()), designHeight = float(stream.Signed());
  // The smaller ratio keeps the proportions, and the offsets centre the rest: a 100 x 50 design in
  // 200 x 200 pixels gets scale 2 and offsetY 50.
  float scale = std::min(float(width) / designWidth, float(height) / designHeight);
  float offsetX = (float(width) - scale * designWidth) * 0.5f;
  float offsetY = (float(height) - scale * designHeight) * 0.5f;
  auto mapX = [&](int32_t x) { return float(x) * scale + offsetX; };
  auto mapY = [&](int32_t y) { return float(y) * scale + offsetY; };

  // Read and dropped, because the stream must still move past it.
  stream.Byte();  // the paint count is fixed
  LogoPaint paints[kLogoPaintCount] = {};
  for (LogoPaint& paint : paints) {
    paint.stopCount = stream.Byte();
    // A solid paint has no axis in the stream, so reading one would shift what follows.
    if (paint.stopCount > 1) {
      paint.x0 = mapX(stream.Signed());
      paint.y0 = mapY(stream.Signed());
      paint.x1 = mapX(stream.Signed());
      paint.y1 = mapY(stream.Signed());
    }
    for (uint32_t s = 0; s < std::min(paint.stopCount, 8u); ++s) {
      paint.stopPositions[s] = float(stream.Byte()) / 255;
      for (float& component : paint.stopColours[s]) component = float(stream.Byte()) / 255;
    }
  }
  // LogoAddFill copies the paint, so the change has to be made before the shapes are read.
  if (flags & 1) std::fill(std::begin(paints[0].stopColours[0]), std::end(paints[0].stopColours[0]), 0.0f);

  stream.Byte();  // the shape count is fixed
  for (uint32_t shape = 0; shape < kLogoShapeCount; ++shape) {
    uint32_t head = stream.Byte();
    // The low seven bits choose the paint and the top bit the even-odd rule: 0x81 is paint 1 with
    // even-odd.
    LogoAddFill(raster, &paints[std::min(head & 0x7F, kLogoPaintCount - 1)], head >> 7);
    // Points are stored as steps from the previous point, control points included, and each shape
    // starts again from 0.
    int32_t x = 0, y = 0;
    auto step = [&] {
      x += stream.Signed();
      y += stream.Signed();
    };
    for (uint32_t command; (command = stream.Byte()) != 0;) {
      if (command == 3) {
        step();
        // Mapped at once, because the next step overwrites x and y.
        float x1 = mapX(x), y1 = mapY(y);
        step();
        float x2 = mapX(x), y2 = mapY(y);
        step();
        LogoCubicTo(raster, x1, y1, x2, y2, mapX(x), mapY(y));
      } else {
        step();
        if (command == 1) LogoMoveTo(raster, mapX(x), mapY(y));
        else LogoLineTo(raster, mapX(x), mapY(y));
      }
    }
    LogoClosePath(raster);
  }

  auto* base = static_cast<uint8_t*>(destination);
  // The destination is written only inside this sink, which runs after the failure checks and the
  // scratch allocation.
  uint32_t drawn = RasterizeRows(raster, [&](uint32_t y, const float* row) {
    // Computed in signed 64 bits, so a negative pitch can store the rows bottom up.
    uint8_t* out = base + int64_t(pitch) * int64_t(y);
    for (uint32_t x = 0; x < width; ++x, row += 4, out += 4) {
      float a = row[3];
      // Also keeps the division below away from an alpha of zero.
      if (a < kVisibleCoverage) {
        std::memset(out, 0, 4);
        continue;
      }
      // Undoes the premultiplication and scales to bytes in one factor: alpha 0.5 with a component
      // of 0.25 gives 510 * 0.25 + 0.5 = 128.
      float unpremultiply = 255 / a;
      out[0] = ToByte(unpremultiply * row[2] + 0.5f);
      out[1] = ToByte(unpremultiply * row[1] + 0.5f);
      out[2] = ToByte(unpremultiply * row[0] + 0.5f);
      out[3] = ToByte(a * 255 + 0.5f);
    }
  });
  LogoFree(raster);
  if (!drawn) KivoSetError("KivoGetLogo: out of memory.");
  return drawn;
}
