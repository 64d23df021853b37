// The zoomed-out series as one picture made on the processor.
#include "analyzer/ana_raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analyzer/ana_view.h"
#include "platform/cpu_features.h"

namespace {

// The thick line: full coverage up to half a pixel from the path, then a fringe fading over 1.22
// pixels; the dots and key discs: full up to three quarters of their radius, fading to the rim.
constexpr float kCore = 0.5f, kFringe = 1.22f;

// A float index clamped to [lo, hi] (not-a-number gives lo), so far-off points convert safely.
int32_t ClampIndex(float v, int32_t lo, int32_t hi) {
  if (!(v > static_cast<float>(lo))) return lo;
  return v < static_cast<float>(hi) ? static_cast<int32_t>(v) : hi;
}

// Halfway down the fringe, at distance 0.5 + 0.61 = 1.11, the result is 0.5; from 1.72 on it is 0.
float LineCoverage(float distance) {
  return distance <= kCore ? 1.0f : std::max(0.0f, 1.0f - (distance - kCore) / kFringe);
}

// Coverage adds up as blending one shape over another of the same colour does.
void Cover(uint8_t& m, float coverage) {
  const auto a = static_cast<uint32_t>(std::min(std::max(coverage, 0.0f), 1.0f) * 255 + 0.5f);
  // With m at 128 and a coverage of 0.5 (a = 128), 255 - (127 * 127 + 127) / 255 gives 192, about
  // three quarters. An a of 0 leaves m as it was and an a of 255 makes it 255, so rows out of
  // reach may be visited without harm.
  m = static_cast<uint8_t>(255 - ((255 - m) * (255 - a) + 127) / 255);
}

// Paints one kind at a time: Line or Disc calls gather coverage in the mask and widen each
// column's top and bottom, then Blend lays it down in one colour and resets them. Shapes of
// another colour must wait for that Blend, since the mask holds no colour.
struct Painter {
  AnaRasterImage& image;
  float rowBase;  // y of row 0's centre
  const AnaRasterKernelTable& kernels;

  // The last row whose centre is not below y, since y grows downwards like the rows. The results
  // -1 and height stand for above and below the picture, so callers can tell those from the edge
  // rows. With height 60, rowBase is -58.75 and y = -10 gives floor(48.75) = 48.
  int32_t RowAt(float y) const { return ClampIndex(std::floor(y - rowBase), -1, image.height); }
  uint8_t* Mask(int32_t column, int32_t row) { return &image.mask[static_cast<size_t>(column) * image.height + row]; }

  void Touch(int32_t column, int32_t rowFrom, int32_t rowTo) {
    image.top[column] = std::min(image.top[column], std::max(rowFrom, 0));
    image.bottom[column] = std::max(image.bottom[column], std::min(rowTo, image.height - 1));
  }

  // Blends the mask in the (opaque) colour over the picture and clears it.
  void Blend(const uint8_t* colour) {
    const uint32_t c = colour[0] | colour[1] << 8 | colour[2] << 16 | 0xFFu << 24;
    for (int32_t column = 0; column < image.width; ++column) {
      const int32_t top = image.top[column], bottom = image.bottom[column];
      // An untouched column has top == height, so this index is already the next column's, or the
      // end of the picture; it is used only after the top <= bottom test.
      const size_t at = static_cast<size_t>(column) * image.height + top;
      if (top <= bottom) kernels.blendRows(&image.rgba[at], &image.mask[at], bottom - top + 1, c);
      image.top[column] = image.height;
      image.bottom[column] = -1;
    }
  }

  // The polygon path 2 pixels wide: each column's coverage is that of its own part of the path and
  // of its neighbours' parts one pixel away.
  void Line(const float* xs, const float* ys, int32_t count) {
    const float inf = std::numeric_limits<float>::infinity();
    // Starting with top above bottom marks a column as having no path; the second pass skips
    // those.
    std::fill(image.pathTop.begin(), image.pathTop.end(), inf);
    std::fill(image.pathBottom.begin(), image.pathBottom.end(), -inf);
    for (int32_t i = 0; i + 1 < count; ++i) {
      float ax = xs[i], ay = ys[i], bx = xs[i + 1], by = ys[i + 1];
      if (bx < ax) std::swap(ax, bx), std::swap(ay, by);
      // Column c spans x from c - 0.25 to c + 0.75, and these are the columns the segment meets:
      // from 3.0 to 4.5 gives ceil(2.25) = 3 to floor(4.75) = 4. The bounds are cut to the plot
      // while still floats, so a far-off x is never converted to an integer.
      const float lo = std::max(std::ceil(ax - 0.75f), 0.0f), hi = std::min(std::floor(bx + 0.25f), image.width - 1.0f);
      for (float c = lo; c <= hi; ++c) {
        float y0 = ay, y1 = by;
        // An upright segment has no slope to divide by and keeps its whole ay to by span. Others
        // are cut at the column's edges: from (0, 0) to (2, -20), column 1 gets -7.5 at x = 0.75
        // to -17.5 at x = 1.75.
        if (bx > ax) {
          const float slope = (by - ay) / (bx - ax);
          y0 = ay + slope * (std::max(ax, c - 0.25f) - ax);
          y1 = ay + slope * (std::min(bx, c + 0.75f) - ax);
        }
        const auto column = static_cast<size_t>(c);
        // The stored bound comes first in the list: a y that is not a number compares false
        // against it and leaves it unchanged.
        image.pathTop[column] = std::min({image.pathTop[column], y0, y1});
        image.pathBottom[column] = std::max({image.pathBottom[column], y0, y1});
      }
    }
    for (int32_t column = 0; column < image.width; ++column) {
      for (int32_t j = std::max(column - 1, 0); j <= std::min(column + 1, image.width - 1); ++j) {
        const float top = image.pathTop[j], bottom = image.pathBottom[j];
        if (top > bottom) continue;
        const bool own = j == column;
        // A neighbour's path stands one pixel to the side: sqrt(1 + dy^2) <= core + fringe.
        const float reach = own ? kCore + kFringe : 1.4f;
        // The neighbour's 1.4 is sqrt(1.72 * 1.72 - 1) = 1.3994 rounded up. A path below the plot
        // gives rowFrom = height, hence no rows; one above it leaves row 0, where the kernel finds
        // the true distance.
        const int32_t rowFrom = std::max(RowAt(top - reach), 0), rowTo = std::min(RowAt(bottom + reach) + 1, image.height - 1);
        // Rows within the core of the column's own path are covered whole.
        const int32_t coreFrom = own ? std::max(RowAt(top - kCore) + 1, rowFrom) : rowTo + 1;
        // For a neighbour the core is made empty (coreFrom = rowTo + 1), because a path one pixel
        // away never covers a row fully.
        const int32_t coreTo = own ? std::min(RowAt(bottom + kCore), rowTo) : rowTo;
        if (coreFrom <= coreTo) {
          // Only the fringes above and below the core need distances; the long middle run is
          // filled with 255, which is what full coverage would make of any mask byte. Either
          // fringe may have a count of 0.
          kernels.lineRows(Mask(column, rowFrom), rowFrom, coreFrom - rowFrom, rowBase, top, bottom, 0);
          std::fill_n(Mask(column, coreFrom), coreTo - coreFrom + 1, 255);
          kernels.lineRows(Mask(column, coreTo + 1), coreTo + 1, rowTo - coreTo, rowBase, top, bottom, 0);
        } else if (rowFrom <= rowTo) {
          kernels.lineRows(Mask(column, rowFrom), rowFrom, rowTo - rowFrom + 1, rowBase, top, bottom, !own);
        }
        Touch(column, rowFrom, rowTo);
      }
    }
  }

  void Disc(float x, float y, float radius) {
    // The clamps let c0 reach width and c1 reach -1, so a disc wholly beside the plot ends with c0
    // > c1 and is dropped. For x = 10 and radius 3 the columns are 6 to 13; those beyond the rim
    // add nothing.
    const int32_t c0 = ClampIndex(std::floor(x - 0.25f - radius), 0, image.width);
    const int32_t c1 = ClampIndex(std::ceil(x - 0.25f + radius), -1, image.width - 1);
    const int32_t r0 = std::max(RowAt(y - radius), 0), r1 = std::min(RowAt(y + radius) + 1, image.height - 1);
    if (c0 > c1 || r0 > r1) return;
    kernels.disc(Mask(c0, r0), image.height, c0, c1 - c0 + 1, r0, r1 - r0 + 1, rowBase, x, y, radius);
    for (int32_t column = c0; column <= c1; ++column) Touch(column, r0, r1);
  }
};

}  // namespace

void AnaLineRows(uint8_t* mask, int32_t first, int32_t count, float rowBase, float top, float bottom, int32_t neighbour) {
  for (int32_t k = 0; k < count; ++k) {
    // dy is 0 for rows level with the path. There a neighbour's path is at distance 1 and still
    // gives 1 - 0.5 / 1.22 = 0.59.
    const float y = static_cast<float>(first + k) + rowBase, dy = std::max({top - y, y - bottom, 0.0f});
    Cover(mask[k], LineCoverage(neighbour ? std::sqrt(1 + dy * dy) : dy));
  }
}

void AnaDisc(uint8_t* mask, int32_t stride, int32_t column, int32_t columns, int32_t first, int32_t count, float rowBase,
             float x, float y, float radius) {
  // For radius 3 this is 2.25, and a point 2.625 away gets (3 - 2.625) / 0.75 = 0.5. Comparing
  // squares keeps the root for the fading ring alone.
  const float solid = 0.75f * radius;
  for (int32_t i = 0; i < columns; ++i, mask += stride) {
    const float dx = static_cast<float>(column + i) + 0.25f - x;
    for (int32_t k = 0; k < count; ++k) {
      const float dy = static_cast<float>(first + k) + rowBase - y, d2 = dx * dx + dy * dy;
      if (!(d2 < radius * radius)) continue;  // outside, or a distance that is not a number
      if (d2 <= solid * solid)
        mask[k] = 255;
      else
        Cover(mask[k], (radius - std::sqrt(d2)) / (radius - solid));
    }
  }
}

// Two channels at a time in 16-bit lanes.
void AnaBlendRows(uint32_t* pixels, uint8_t* mask, int32_t count, uint32_t colour) {
  const uint32_t cEven = colour & 0x00FF00FF, cOdd = (colour >> 8) & 0x00FF00FF;
  // Rounds x / 255 in both lanes without dividing: 25600 becomes 25728, plus 100 is 25828, and >>
  // 8 gives 100. A lane holds at most 255 * 255 = 65025, so the additions never carry into its
  // neighbour.
  const auto div255 = [](uint32_t lanes) {
    lanes += 0x00800080;
    return ((lanes + ((lanes >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
  };
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t a = mask[k], p = pixels[k];
    mask[k] = 0;
    // The weights a and 255 - a add up to 255, so a mask byte of 0 returns the pixel exactly. Red
    // at a = 128 over an empty pixel gives 128 in both R and A, which keeps the picture
    // premultiplied.
    const uint32_t even = div255(cEven * a + (p & 0x00FF00FF) * (255 - a));
    const uint32_t odd = div255(cOdd * a + ((p >> 8) & 0x00FF00FF) * (255 - a));
    pixels[k] = even | odd << 8;
  }
}

void AnaRasterKernelTableFill(AnaRasterKernelTable* table, uint32_t featureWord) {
  *table = {"c", AnaLineRows, AnaDisc, AnaBlendRows};
  // Later levels overwrite earlier ones, so the highest one in featureWord wins. The processor
  // itself is not asked here: the caller must pass only bits it supports, and 0 selects the scalar
  // kernels anywhere.
  if (featureWord & CPU_SSE2) *table = {"sse2", AnaLineRowsSse2, AnaDiscSse2, AnaBlendRowsSse2};
  if (CpuHasAll(featureWord, CPU_SSE2 | CPU_AVX2)) *table = {"avx2", AnaLineRowsAvx2, AnaDiscAvx2, AnaBlendRowsAvx2};
}

const AnaRasterKernelTable* AnaRasterKernels() {
  // Built once, on the first call, even if several threads arrive together; later changes to
  // CpuFeatureWord do not alter it.
  static const AnaRasterKernelTable table = [] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    AnaRasterKernelTable t;
    AnaRasterKernelTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return &table;
}

void AnaSeriesLineColour(int32_t file, bool average, uint8_t* colour) {
  const uint8_t* fc = kAnaFileColours[file];
  for (int32_t k = 0; k < 3; ++k)
    colour[k] = average ? static_cast<uint8_t>(fc[k] + (255 - fc[k]) * 0.8) : static_cast<uint8_t>(fc[k] * 90 / 100);
  colour[3] = fc[3];
}

// The points must be sorted by time and the horizontal scale positive. With points at 0, 1, 2, 3
// and 4 s and a plot showing 1.5 to 2.5 s, the searches stop at 2 and 3, giving first = 1 and last
// = 3. The outer points let the line run on to the plot's edges.
void AnaVisibleRange(const AnaPoint* points, int32_t count, const AnaSettings& view, float plotWidth, int32_t* first,
                     int32_t* last) {
  const float tL = -view.horizontalOffset / view.horizontalScale;
  const float tR = (plotWidth - view.horizontalOffset) / view.horizontalScale;
  const AnaPoint* begin = std::lower_bound(points, points + count, tL, [](const AnaPoint& p, float t) { return p.time < t; });
  const AnaPoint* end = std::upper_bound(points, points + count, tR, [](float t, const AnaPoint& p) { return t < p.time; });
  *first = static_cast<int32_t>(std::max<ptrdiff_t>(0, begin - points - 1));
  *last = static_cast<int32_t>(std::min<ptrdiff_t>(count - 1, end - points));
}

int32_t AnaListSeries(const AnaData& data, const AnaSettings& view, float plotWidth, AnaDrawnSeries* series) {
  int32_t count = 0;
  // Even s is a file's frame sizes and odd s its average, which sets the drawing order. Skipped
  // series take no slot, so the list has no gaps; its entries point into data and must not outlive
  // it.
  for (int32_t s = 0; s < 2 * data.fileCount; ++s) {
    const int32_t f = s / 2;
    const bool average = s % 2 == 1;
    const AnaFile& file = data.files[f];
    if ((average && !view.showAverage) || file.frameCount == 0) continue;
    AnaDrawnSeries& d = series[count++];
    d = {f, average, average ? data.series[f].averages : data.series[f].points, 0, 0,
         view.bytesPerFrame ? 1.0f : file.framesPerSecond};
    AnaVisibleRange(d.points, file.frameCount, view, plotWidth, &d.first, &d.last);
  }
  return count;
}

bool AnaSeriesDense(const AnaData& data, const AnaSettings& view, int32_t plotWidth) {
  bool any = false;
  for (int32_t f = 0; f < data.fileCount; ++f) {
    if (data.files[f].frameCount == 0) continue;
    int32_t first, last;
    AnaVisibleRange(data.series[f].points, data.files[f].frameCount, view, static_cast<float>(plotWidth), &first, &last);
    // The point on each side counts too: at width 100, 200 points are not dense and 201 are. One
    // sparse file decides against the picture, and no files with frames gives false.
    if (last - first + 1 <= 2 * static_cast<int64_t>(plotWidth)) return false;
    any = true;
  }
  return any;
}

void AnaRasterSeries(const AnaData& data, const AnaSettings& view, int32_t plotWidth, int32_t plotHeight,
                     AnaRasterImage* image, const AnaRasterKernelTable& kernels) {
  const int32_t w = std::max(plotWidth, 0), h = std::max(plotHeight, 0);
  const size_t pixels = static_cast<size_t>(w) * h;
  image->width = w;
  image->height = h;
  image->rgba.assign(pixels, 0);
  image->mask.assign(pixels + kAnaMaskSlack, 0);
  // An empty span in each column, the same state Blend leaves behind.
  image->top.assign(w, h);
  image->bottom.assign(w, -1);
  image->pathTop.resize(w);
  image->pathBottom.resize(w);
  if (pixels == 0) return;
  // Row 0's centre is at 1.25 - h, so the last row's is at 0.25 whatever the height.
  Painter painter = {*image, 1.25f - h, kernels};
  std::vector<float> xs, ys;
  static const uint8_t kRed[4] = {255, 0, 0, 255};
  AnaDrawnSeries list[2 * ANA_MAX_FILES];
  const int32_t count = AnaListSeries(data, view, static_cast<float>(w), list);
  for (int32_t s = 0; s < count; ++s) {
    const int32_t f = list[s].file, first = list[s].first, last = list[s].last;
    const bool average = list[s].average;
    const AnaPoint* points = list[s].points;
    const float factor = list[s].factor;
    xs.resize(last - first + 1);
    ys.resize(last - first + 1);
    for (int32_t i = first; i <= last; ++i) {
      xs[i - first] = points[i].time * view.horizontalScale + view.horizontalOffset;
      // Values go upwards on screen while y grows downwards, hence the minus sign.
      ys[i - first] = -points[i].value * factor * view.verticalScale;
    }
    const uint8_t* fc = kAnaFileColours[f];
    uint8_t c[4];
    AnaSeriesLineColour(f, average, c);
    painter.Line(xs.data(), ys.data(), static_cast<int32_t>(xs.size()));
    painter.Blend(c);
    if (average) continue;
    // All dots go into the mask before one Blend, so overlapping dots merge into a single shape.
    // Key discs follow in their own pass to lie over every dot of this file.
    for (size_t i = 0; i < xs.size(); ++i) painter.Disc(xs[i], ys[i], 3);
    painter.Blend(fc);
    for (int32_t i = first; i <= last; ++i)
      if (points[i].key) painter.Disc(xs[i - first], ys[i - first], 6);
    painter.Blend(kRed);
  }
}
