/*
 * Draws a vector logo from a compact byte stream into a BGRA picture. KorvaDrawLogo first has
 * ReadShapes parse the stream into a list of shapes, so a bad stream is refused before a pixel is
 * written. It then goes down the picture in bands: DrawBand paints the shapes in stream order onto
 * a float canvas, and the convert kernel turns the rows into bytes. The Canvas carries the state
 * between these steps, including a mask that one shape may write and later ones are multiplied by.
 */
#include "korvane/korva_logo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kivo/runtime/kivo_logo.h"
#include "kivo/runtime/kivo_logo_art.h"
#include "platform/cpu_features.h"
#include "platform/mem_alloc.h"

namespace {

// Opacity below which a pixel counts as empty. At the threshold, 0.002 x 255 + 0.5 = 1.01 gives an
// alpha byte of 1, and the division by alpha in KorvaLogoConvertRow stays bounded.
constexpr float kVisible = 0.002f;
constexpr float kMinRadius = 0.75f;
constexpr uint32_t kMaxStops = 8;
// About how many pixels a band of the canvas holds: some 640 KB, which stays in the cache.
constexpr uint32_t kBandPixels = 32768;


// A colour and alpha at a distance from the ellipse's centre, with 1 at the rim. The colour isn't
// premultiplied; Blend multiplies it by the final alpha.
struct Stop {
  float position;
  float colour[3];
  float alpha;
};

// An ellipse placed on the canvas, with the rows and columns it may reach.
struct Ellipse {
  float centreX, centreY, radiusX, radiusY, cosine, sine, opacity;
  bool masked;
  Stop stops[kMaxStops];
  uint32_t stopCount;
  int64_t firstRow, endRow, firstColumn, endColumn;
};

// One shape of the stream, read and checked before anything is drawn: a polygon group (its raster
// holds the paths) or an ellipse.
struct Shape {
  // A null raster marks an ellipse. Copies of a Shape share the pointer, so KorvaDrawLogo frees it
  // at the end rather than a destructor.
  LogoRaster* raster = nullptr;
  // Points into the canvas's palette, so the canvas must stay in place as long as its shapes are
  // used.
  const float* colour = nullptr;
  float opacity = 0;
  // Bit 0 multiplies the coverage by the mask, bit 1 stores the coverage in the mask.
  uint32_t maskFlags = 0;
  Ellipse ellipse{};
};

// The canvas is drawn a band of rows at a time, every shape in turn, so that it stays small and in
// the cache. Per row it keeps the columns drawn on, which alone need clearing and converting.
struct Canvas {
  uint32_t width = 0, height = 0;
  uint32_t bandTop = 0, bandRows = 0;
  float* pixels = nullptr;  // bandRows rows of premultiplied red, green, blue, alpha
  float* mask = nullptr;    // bandRows rows
  uint32_t* drawnFirst = nullptr;  // per band row: the columns drawn on since the row was cleared
  uint32_t* drawnEnd = nullptr;
  float scale = 0, left = 0, top = 0;
  float palette[256][3] = {};
  uint32_t paletteCount = 0;

  float* Row(uint32_t y) const { return pixels + uint64_t(y - bandTop) * width * 4; }
  float* MaskRow(uint32_t y) const { return mask + uint64_t(y - bandTop) * width; }
  void Drawn(uint32_t y, uint32_t first, uint32_t end) {
    drawnFirst[y - bandTop] = std::min(drawnFirst[y - bandTop], first);
    drawnEnd[y - bandTop] = std::max(drawnEnd[y - bandTop], end);
  }
};

// colour x a + canvas x (1 - a) for the colour channels, a + alpha x (1 - a) for alpha.
inline void Blend(float* pixel, const float* colour, float a) {
  const float keep = 1 - a;
  pixel[0] = colour[0] * a + pixel[0] * keep;
  pixel[1] = colour[1] * a + pixel[1] * keep;
  pixel[2] = colour[2] * a + pixel[2] * keep;
  pixel[3] = a + pixel[3] * keep;
}

struct PolygonGroup {
  Canvas* canvas;
  const Shape* shape;
  const LogoRaster* raster;
};

// The rasteriser's callback for a row of a group. The row pointers start at column 0, so they are
// advanced to spanFirst before blending.
void KorvaLogoSpan(void* user, int32_t y, const float* row, int32_t) {
  const auto& group = *static_cast<const PolygonGroup*>(user);
  Canvas& canvas = *group.canvas;
  const uint32_t first = group.raster->spanFirst, end = group.raster->spanEnd;
  KorvaLogoKernels()->blend(canvas.Row(uint32_t(y)) + uint64_t(first) * 4, canvas.MaskRow(uint32_t(y)) + first,
                            row + uint64_t(first) * 4, end - first, group.shape->colour, group.shape->opacity,
                            group.shape->maskFlags);
  canvas.Drawn(uint32_t(y), first, end);
}

// Adds one path to the raster at the given offset; `reader` stands at its commands. False when the
// stream ends inside the path.
bool AddPath(LogoRaster* raster, LogoStreamReader& reader, const Canvas& canvas, int32_t offsetX, int32_t offsetY) {
  uint32_t x = 0, y = 0;  // wraps rather than overflows on wild steps
  auto mapX = [&] { return float(int32_t(x + uint32_t(offsetX))) * canvas.scale + canvas.left; };
  auto mapY = [&] { return float(int32_t(y + uint32_t(offsetY))) * canvas.scale + canvas.top; };
  auto step = [&] {
    x += uint32_t(reader.Signed());
    y += uint32_t(reader.Signed());
  };
  for (;;) {
    // Command 0 ends the path, 1 moves, 3 is a cubic and other values draw a line. The reader's
    // state is tested first so that a read past the end isn't taken for command 0.
    int32_t command = reader.Signed();
    if (reader.bad) return false;
    if (command == 0) break;
    if (command == 3) {
      step();
      float x1 = mapX(), y1 = mapY();
      step();
      float x2 = mapX(), y2 = mapY();
      step();
      LogoCubicTo(raster, x1, y1, x2, y2, mapX(), mapY());
    } else {
      step();
      if (command == 1) LogoMoveTo(raster, mapX(), mapY());
      else LogoLineTo(raster, mapX(), mapY());
    }
  }
  LogoClosePath(raster);
  return !reader.bad;
}

// Reads a polygon group into `shape`, its paths into a raster of the canvas's size.
bool ReadPolygonGroup(const Canvas& canvas, LogoStreamReader& reader, std::vector<size_t>& newPaths, Shape& shape) {
  const uint32_t colourIndex = reader.Byte();
  shape.opacity = float(reader.Byte()) / 255;
  shape.maskFlags = reader.Byte();
  const uint32_t pathCount = reader.Byte();
  if (reader.bad || colourIndex >= canvas.paletteCount) return false;
  shape.colour = canvas.palette[colourIndex];

  // Stored in the shape at once, so that ReadShapes can list it for freeing even when a later read
  // fails.
  shape.raster = LogoCreate(canvas.width, canvas.height);
  if (!shape.raster) return false;
  // The paths are filled with a single all-ones paint, so the fourth value of a span pixel is the
  // bare coverage; the blend kernel applies the group's colour and opacity.
  LogoPaint coverage{};
  coverage.stopCount = 1;
  std::fill(std::begin(coverage.stopColours[0]), std::end(coverage.stopColours[0]), 1.0f);
  for (uint32_t p = 0; p < pathCount; ++p) {
    // Bit 7 set repeats an earlier path by index and offset; otherwise a new path follows, with
    // bit 0 passed to LogoAddFill.
    const uint32_t head = reader.Byte();
    if (head & 0x80) {
      const uint32_t index = reader.Unsigned();
      const int32_t dx = reader.Signed(), dy = reader.Signed();
      if (reader.bad || index >= newPaths.size()) return false;
      // A second reader replays the path from its head byte, which supplies the fill bit again,
      // while `reader` stays just after the offsets.
      LogoStreamReader again{reader.bytes, newPaths[index]};
      LogoAddFill(shape.raster, &coverage, again.Byte() & 1);
      if (!AddPath(shape.raster, again, canvas, dx, dy)) return false;
    } else {
      // Steps back over the head just read, since a replay starts with it. The list is shared by
      // the groups of a stream, so indices count new paths across them.
      newPaths.push_back(reader.at - 1);
      LogoAddFill(shape.raster, &coverage, head & 1);
      if (reader.bad || !AddPath(shape.raster, reader, canvas, 0, 0)) return false;
    }
  }
  return !shape.raster->failed;
}

// Places an ellipse whose stops run from its centre (distance 0) to its rim (1); false when it is
// too faint to show.
bool PlaceEllipse(const Canvas& canvas, float centreX, float centreY, float radiusX, float radiusY, uint32_t degrees,
                  float opacity, Ellipse& e) {
  e.centreX = canvas.left + canvas.scale * centreX;
  e.centreY = canvas.top + canvas.scale * centreY;
  e.radiusX = radiusX * canvas.scale;
  e.radiusY = radiusY * canvas.scale;
  // A thin ellipse is widened to the minimum and faded in proportion: a radius of 0.375 becomes
  // 0.75 at half the opacity.
  for (float* radius : {&e.radiusX, &e.radiusY}) {
    if (*radius < kMinRadius) {
      opacity *= *radius / kMinRadius;
      *radius = kMinRadius;
    }
  }
  e.opacity = opacity;
  // Written as a negation so that a NaN is refused too.
  if (!(opacity >= kVisible)) return false;
  const double reach = std::max(e.radiusX, e.radiusY);
  // Clamping comes before the cast, which is undefined for values out of range. A centre of 10
  // with a reach of 3 gives 7 to 14, end excluded; an ellipse far above the canvas ends at -1 + 1
  // = 0, an empty range.
  auto firstOf = [&](double centre) { return int64_t(std::clamp(centre - reach, 0.0, 1e9)); };
  auto endOf = [&](double centre, uint32_t side) {
    return std::min<int64_t>(int64_t(std::clamp(centre + reach, -1.0, 1e9)) + 1, side);
  };
  e.firstRow = firstOf(e.centreY);
  e.endRow = endOf(e.centreY, canvas.height);
  e.firstColumn = firstOf(e.centreX);
  e.endColumn = endOf(e.centreX, canvas.width);
  const float angle = float(degrees) * 3.14159265358979f / 180;
  e.cosine = std::cos(angle);
  e.sine = std::sin(angle);
  return e.firstRow < e.endRow && e.firstColumn < e.endColumn;
}

// Blends the ellipse's rows of the canvas's band.
void DrawEllipse(Canvas& canvas, const Ellipse& e) {
  const int64_t rowEnd = std::min<int64_t>(e.endRow, canvas.bandTop + canvas.bandRows);
  for (int64_t i = std::max<int64_t>(e.firstRow, canvas.bandTop); i < rowEnd; ++i) {
    float* pixel = canvas.Row(uint32_t(i));
    const float* mask = canvas.MaskRow(uint32_t(i));
    const float dy = float(i) + 0.5f - e.centreY;
    for (int64_t j = e.firstColumn; j < e.endColumn; ++j) {
      const float dx = float(j) + 0.5f - e.centreX;
      // Turns the offset into the ellipse's own axes and divides by the radii, so the rim lies at
      // distance 1 whatever the shape.
      const float u = (dy * e.cosine - dx * e.sine) / e.radiusY, v = (dx * e.cosine + dy * e.sine) / e.radiusX;
      const float squared = u * u + v * v;
      if (!(squared < 1)) continue;
      const float d = std::sqrt(squared);
      // Finds the first stop beyond d, or else the last one. Starting at 1 keeps k - 1 valid, and
      // ReadEllipse makes sure of at least two stops.
      uint32_t k = 1;
      while (k < e.stopCount - 1 && !(d < e.stops[k].position)) ++k;
      const Stop &from = e.stops[k - 1], &to = e.stops[k];
      const float span = to.position - from.position;
      // Between stops at 0.55 and 0.85, d = 0.7 gives t = 0.5. Two stops at one position would
      // divide by zero, so the later one is taken.
      const float t = span == 0 ? 1 : std::clamp((d - from.position) / span, 0.0f, 1.0f);
      float colour[3];
      for (int c = 0; c < 3; ++c) colour[c] = from.colour[c] + (to.colour[c] - from.colour[c]) * t;
      float a = (from.alpha + (to.alpha - from.alpha) * t) * e.opacity;
      if (e.masked) a *= mask[j];
      if (a >= kVisible) Blend(pixel + j * 4, colour, a);
    }
    // Marks the whole column range, corners included; pixels still at 0 there convert to 0.
    canvas.Drawn(uint32_t(i), uint32_t(e.firstColumn), uint32_t(e.endColumn));
  }
}

// Reads an ellipse; `shown` tells whether it is visible at all.
bool ReadEllipse(const Canvas& canvas, LogoStreamReader& reader, uint32_t kind, Ellipse& e, bool* shown) {
  uint32_t flags = 0, colourIndex = 0;
  float opacity = 1;
  // Kind 1 brings flags and its own stops; other kinds bring one colour and an opacity and take
  // the fixed fall-off below, without a mask.
  if (kind == 1) flags = reader.Byte();
  else {
    colourIndex = reader.Byte();
    opacity = float(reader.Byte()) / 255;
  }
  const int32_t centreX = reader.Signed(), centreY = reader.Signed();
  const int32_t radiusX = reader.Signed(), radiusY = reader.Signed();
  const uint32_t degrees = reader.Byte();
  e.stopCount = 0;
  if (kind == 1) {
    e.stopCount = reader.Byte();
    if (e.stopCount < 2 || e.stopCount > kMaxStops) return false;
    for (uint32_t s = 0; s < e.stopCount; ++s) {
      e.stops[s].position = float(reader.Byte()) / 255;
      const uint32_t index = reader.Byte();
      e.stops[s].alpha = float(reader.Byte()) / 255;
      if (index >= canvas.paletteCount) return false;
      std::copy_n(canvas.palette[index], 3, e.stops[s].colour);
    }
  } else {
    if (colourIndex >= canvas.paletteCount) return false;
    constexpr float kGlow[4][2] = {{0, 1}, {0.55f, 0.9f}, {0.85f, 0.35f}, {1, 0}};
    for (const auto& [position, alpha] : kGlow) {
      Stop& stop = e.stops[e.stopCount++];
      stop.position = position;
      stop.alpha = alpha;
      std::copy_n(canvas.palette[colourIndex], 3, stop.colour);
    }
  }
  if (reader.bad) return false;
  e.masked = flags & 1;
  *shown = PlaceEllipse(canvas, float(centreX), float(centreY), float(radiusX), float(radiusY), degrees, opacity, e);
  return true;
}

// Reads the palette and every shape; shapes that cannot show are left out. False for a bad stream
// or no memory.
bool ReadShapes(Canvas& canvas, LogoStreamReader& reader, std::vector<Shape>& shapes) {
  canvas.paletteCount = reader.Byte();
  for (uint32_t c = 0; c < canvas.paletteCount; ++c) {
    for (float& component : canvas.palette[c]) component = float(reader.Byte()) / 255;
  }
  const int32_t shapeCount = reader.Signed();
  if (reader.bad) return false;
  std::vector<size_t> newPaths;
  for (int32_t i = 0; i < shapeCount; ++i) {
    const uint32_t kind = reader.Byte();
    if (reader.bad) return false;
    Shape shape;
    bool shown = true;
    const bool read = kind == 0 ? ReadPolygonGroup(canvas, reader, newPaths, shape)
                                : ReadEllipse(canvas, reader, kind, shape.ellipse, &shown);
    if (shape.raster) shapes.push_back(shape);  // freed with the others, read or not
    if (!read) return false;
    if (kind != 0 && shown) shapes.push_back(shape);
  }
  return true;
}

// Draws every shape into the canvas's band of rows.
void DrawBand(Canvas& canvas, const std::vector<Shape>& shapes, float* scratch) {
  // The mask still holds the previous band's rows, so it is cleared when some shape reads or
  // writes it.
  const bool masked = std::any_of(shapes.begin(), shapes.end(), [](const Shape& s) { return s.maskFlags || s.ellipse.masked; });
  if (masked) std::memset(canvas.mask, 0, uint64_t(canvas.bandRows) * canvas.width * sizeof(float));
  for (const Shape& shape : shapes) {
    if (!shape.raster) {
      DrawEllipse(canvas, shape.ellipse);
      continue;
    }
    // A group that writes the mask writes it on every row, 0 where it does not reach.
    if (shape.maskFlags & 2) std::memset(canvas.mask, 0, uint64_t(canvas.bandRows) * canvas.width * sizeof(float));
    PolygonGroup group{&canvas, &shape, shape.raster};
    LogoRasterizeRows(shape.raster, canvas.bandTop, canvas.bandTop + canvas.bandRows, scratch, KorvaLogoSpan, &group);
  }
}

}  // namespace

// Returns 1 when drawn and 0 for bad arguments, a bad stream or no memory, in which case the
// pixels are left as they were.
uint32_t KorvaDrawLogo(std::span<const uint8_t> stream, void* pixels, int32_t pitch, uint32_t width,
                       uint32_t height) {
  if (!pixels || width == 0 || height == 0 || width > kKorvaLogoMaxSide || height > kKorvaLogoMaxSide) return 0;
  LogoStreamReader reader{stream};
  const int32_t viewWidth = reader.Signed(), viewHeight = reader.Signed();
  if (reader.bad || viewWidth <= 0 || viewHeight <= 0) return 0;

  Canvas canvas;
  canvas.width = width;
  canvas.height = height;
  // The smaller ratio keeps the whole view visible and the spare room is split evenly: a 200 x 100
  // view in 400 x 400 gets scale 2, left 0 and top 100.
  canvas.scale = std::min(float(width) / float(viewWidth), float(height) / float(viewHeight));
  canvas.left = (float(width) - canvas.scale * float(viewWidth)) / 2;
  canvas.top = (float(height) - canvas.scale * float(viewHeight)) / 2;
  canvas.bandRows = std::min(height, std::max(1u, kBandPixels / width));

  std::vector<Shape> shapes;
  bool drawn = ReadShapes(canvas, reader, shapes);
  const uint64_t bandPixels = uint64_t(width) * canvas.bandRows;
  // Five floats a pixel, four of colour and one of mask, then two column numbers per row, carved
  // from one block below.
  const uint64_t canvasBytes = bandPixels * 5 * sizeof(float) + uint64_t(canvas.bandRows) * 2 * sizeof(uint32_t);
  const uint64_t scratchBytes = LogoScratchFloats(width) * sizeof(float);
  void* block = drawn ? LogoAllocate(canvasBytes) : nullptr;
  auto* scratch = block ? static_cast<float*>(LogoAllocate(scratchBytes)) : nullptr;
  drawn = drawn && scratch;
  if (drawn) {
    std::memset(block, 0, canvasBytes);
    std::memset(scratch, 0, scratchBytes);
    canvas.pixels = static_cast<float*>(block);
    canvas.mask = canvas.pixels + bandPixels * 4;
    canvas.drawnFirst = reinterpret_cast<uint32_t*>(canvas.mask + bandPixels);
    canvas.drawnEnd = canvas.drawnFirst + canvas.bandRows;
    // First = width with end = 0 marks an untouched row, which Drawn's min and max then widen.
    std::fill_n(canvas.drawnFirst, canvas.bandRows, width);
    const KorvaLogoConvertKernel convert = KorvaLogoKernels()->convert;
    for (canvas.bandTop = 0; canvas.bandTop < height; canvas.bandTop += canvas.bandRows) {
      // The last band may be shorter: with a height of 100 and 32 rows a band, they start at 0,
      // 32, 64 and 96, and the last has 4 rows, so bandTop ends at 100.
      canvas.bandRows = std::min(canvas.bandRows, height - canvas.bandTop);
      DrawBand(canvas, shapes, scratch);
      for (uint32_t r = 0; r < canvas.bandRows; ++r) {
        const uint32_t y = canvas.bandTop + r;
        // An untouched row becomes 0 to 0, so nothing is converted and the memset after the
        // conversion clears its whole width.
        const uint32_t first = std::min(canvas.drawnFirst[r], canvas.drawnEnd[r]), end = canvas.drawnEnd[r];
        auto* out = static_cast<uint8_t*>(pixels) + int64_t(pitch) * y;
        float* row = canvas.Row(y);
        std::memset(out, 0, uint64_t(first) * 4);
        convert(row + uint64_t(first) * 4, out + uint64_t(first) * 4, end - first);
        std::memset(out + uint64_t(end) * 4, 0, uint64_t(width - end) * 4);
        // Leaves the band at zero for the next one, as Blend mixes with what is there.
        std::memset(row + uint64_t(first) * 4, 0, uint64_t(end - first) * 4 * sizeof(float));
        canvas.drawnFirst[r] = width;
        canvas.drawnEnd[r] = 0;
      }
    }
  }
  for (const Shape& shape : shapes) LogoFree(shape.raster);
  MemFree(scratch);
  MemFree(block);
  return drawn;
}

void KorvaLogoConvertRow(const float* canvas, uint8_t* bgra, uint32_t width) {
  auto toByte = [](float value) { return uint8_t(std::clamp(value, 0.0f, 255.0f)); };
  for (uint32_t x = 0; x < width; ++x, canvas += 4, bgra += 4) {
    const float a = canvas[3];
    if (a < kVisible) {
      std::memset(bgra, 0, 4);
      continue;
    }
    // Undoes the premultiplication, and the lines below put blue first: red 0.25 at alpha 0.5
    // gives 510 x 0.25 + 0.5 = 128.
    const float unpremultiply = 255 / a;
    bgra[0] = toByte(unpremultiply * canvas[2] + 0.5f);
    bgra[1] = toByte(unpremultiply * canvas[1] + 0.5f);
    bgra[2] = toByte(unpremultiply * canvas[0] + 0.5f);
    bgra[3] = toByte(a * 255 + 0.5f);
  }
}

void KorvaLogoBlendSpan(float* canvas, float* mask, const float* coverage, uint32_t width, const float* colour,
                        float opacity, uint32_t maskFlags) {
  for (uint32_t x = 0; x < width; ++x, canvas += 4) {
    float c = coverage[x * 4 + 3];
    // Stored before the visibility test and without the opacity, so that columns with no coverage
    // also overwrite the mask.
    if (maskFlags & 2) mask[x] = c;
    if (c < kVisible) continue;
    if (maskFlags & 1) c *= mask[x];
    Blend(canvas, colour, c * opacity);
  }
}

void KorvaLogoKernelTableFill(KorvaLogoKernelTable* table, uint32_t featureWord) {
  *table = {"c", KorvaLogoConvertRow, KorvaLogoBlendSpan};
  if (featureWord & CPU_SSE2) *table = {"sse2", KorvaLogoConvertRowSse2, KorvaLogoBlendSpanSse2};
}

const KorvaLogoKernelTable* KorvaLogoKernels() {
  static const KorvaLogoKernelTable table = [] {
    // Probes the CPU only when the word isn't marked as probed; the static's initialiser runs
    // once, even with several threads calling.
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    KorvaLogoKernelTable t;
    KorvaLogoKernelTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return &table;
}

uint32_t KorvaGetLogo(void* pixels, int32_t pitch, uint32_t width, uint32_t height) {
  return KorvaDrawLogo(KorvaLogoStream(), pixels, pitch, width, height);
}
