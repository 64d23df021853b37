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

constexpr float kVisible = 0.002f;
constexpr float kMinRadius = 0.75f;
constexpr uint32_t kMaxStops = 8;

// Reads the stream's bytes and varints; anything past the end, or a varint longer than 5 bytes,
// marks the reader bad and reads as 0.
struct ShapeReader {
  std::span<const uint8_t> bytes;
  size_t at = 0;
  bool bad = false;

  uint32_t Byte() {
    if (at >= bytes.size()) {
      bad = true;
      return 0;
    }
    return bytes[at++];
  }
  uint32_t Unsigned() {
    uint32_t value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      uint32_t b = Byte();
      value |= (b & 0x7F) << shift;
      if (!(b & 0x80)) return value;
    }
    bad = true;
    return 0;
  }
  int32_t Signed() {
    uint32_t v = Unsigned();
    return int32_t(v >> 1) ^ -int32_t(v & 1);
  }
};

struct Stop {
  float position;
  float colour[3];
  float alpha;
};

struct Canvas {
  uint32_t width = 0, height = 0;
  float* pixels = nullptr;  // premultiplied red, green, blue, alpha
  float* mask = nullptr;
  float scale = 0, left = 0, top = 0;
  float palette[256][3] = {};
  uint32_t paletteCount = 0;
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
  const float* colour;
  float opacity;
  uint32_t maskFlags;
};

void KorvaLogoSpan(void* user, int32_t y, const float* row, int32_t width) {
  const auto& group = *static_cast<const PolygonGroup*>(user);
  Canvas& canvas = *group.canvas;
  float* pixel = canvas.pixels + uint64_t(y) * canvas.width * 4;
  float* mask = canvas.mask + uint64_t(y) * canvas.width;
  for (int32_t x = 0; x < width; ++x, pixel += 4) {
    float c = row[x * 4 + 3];
    if (group.maskFlags & 2) mask[x] = c;
    if (c < kVisible) continue;
    if (group.maskFlags & 1) c *= mask[x];
    Blend(pixel, group.colour, c * group.opacity);
  }
}

// Adds one path to the raster at the given offset; `reader` stands at its commands. False when the
// stream ends inside the path.
bool AddPath(LogoRaster* raster, ShapeReader& reader, const Canvas& canvas, int32_t offsetX, int32_t offsetY) {
  uint32_t x = 0, y = 0;  // wraps rather than overflows on wild steps
  auto mapX = [&] { return float(int32_t(x + uint32_t(offsetX))) * canvas.scale + canvas.left; };
  auto mapY = [&] { return float(int32_t(y + uint32_t(offsetY))) * canvas.scale + canvas.top; };
  auto step = [&] {
    x += uint32_t(reader.Signed());
    y += uint32_t(reader.Signed());
  };
  for (;;) {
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

bool DrawPolygonGroup(Canvas& canvas, ShapeReader& reader, std::vector<size_t>& newPaths) {
  uint32_t colourIndex = reader.Byte();
  PolygonGroup group{&canvas, nullptr, float(reader.Byte()) / 255, reader.Byte()};
  uint32_t pathCount = reader.Byte();
  if (reader.bad || colourIndex >= canvas.paletteCount) return false;
  group.colour = canvas.palette[colourIndex];

  LogoRaster* raster = LogoCreate(canvas.width, canvas.height);
  if (!raster) return false;
  LogoPaint coverage{};
  coverage.stopCount = 1;
  std::fill(std::begin(coverage.stopColours[0]), std::end(coverage.stopColours[0]), 1.0f);
  bool ok = true;
  for (uint32_t p = 0; p < pathCount && ok; ++p) {
    uint32_t head = reader.Byte();
    if (head & 0x80) {
      uint32_t index = reader.Unsigned();
      int32_t dx = reader.Signed(), dy = reader.Signed();
      if (reader.bad || index >= newPaths.size()) {
        ok = false;
        break;
      }
      ShapeReader again{reader.bytes, newPaths[index]};
      LogoAddFill(raster, &coverage, again.Byte() & 1);
      ok = AddPath(raster, again, canvas, dx, dy);
    } else {
      newPaths.push_back(reader.at - 1);
      LogoAddFill(raster, &coverage, head & 1);
      ok = !reader.bad && AddPath(raster, reader, canvas, 0, 0);
    }
  }
  ok = ok && LogoRasterize(raster, KorvaLogoSpan, &group);
  LogoFree(raster);
  return ok;
}

// Blends an ellipse whose stops run from its centre (distance 0) to its rim (1).
void DrawEllipse(Canvas& canvas, float centreX, float centreY, float radiusX, float radiusY, uint32_t degrees,
                 float opacity, bool masked, const Stop* stops, uint32_t stopCount) {
  centreX = canvas.left + canvas.scale * centreX;
  centreY = canvas.top + canvas.scale * centreY;
  radiusX *= canvas.scale;
  radiusY *= canvas.scale;
  for (float* radius : {&radiusX, &radiusY}) {
    if (*radius < kMinRadius) {
      opacity *= *radius / kMinRadius;
      *radius = kMinRadius;
    }
  }
  if (!(opacity >= kVisible)) return;
  const double reach = std::max(radiusX, radiusY);
  auto firstOf = [&](double centre) { return int64_t(std::clamp(centre - reach, 0.0, 1e9)); };
  auto endOf = [&](double centre, uint32_t side) {
    return std::min<int64_t>(int64_t(std::clamp(centre + reach, -1.0, 1e9)) + 1, side);
  };
  const float angle = float(degrees) * 3.14159265358979f / 180;
  const float cosine = std::cos(angle), sine = std::sin(angle);
  for (int64_t i = firstOf(centreY), rowEnd = endOf(centreY, canvas.height); i < rowEnd; ++i) {
    float* pixel = canvas.pixels + uint64_t(i) * canvas.width * 4;
    const float* mask = canvas.mask + uint64_t(i) * canvas.width;
    const float dy = float(i) + 0.5f - centreY;
    for (int64_t j = firstOf(centreX), columnEnd = endOf(centreX, canvas.width); j < columnEnd; ++j) {
      const float dx = float(j) + 0.5f - centreX;
      const float u = (dy * cosine - dx * sine) / radiusY, v = (dx * cosine + dy * sine) / radiusX;
      const float squared = u * u + v * v;
      if (!(squared < 1)) continue;
      const float d = std::sqrt(squared);
      uint32_t k = 1;
      while (k < stopCount - 1 && !(d < stops[k].position)) ++k;
      const Stop &from = stops[k - 1], &to = stops[k];
      const float span = to.position - from.position;
      const float t = span == 0 ? 1 : std::clamp((d - from.position) / span, 0.0f, 1.0f);
      float colour[3];
      for (int c = 0; c < 3; ++c) colour[c] = from.colour[c] + (to.colour[c] - from.colour[c]) * t;
      float a = (from.alpha + (to.alpha - from.alpha) * t) * opacity;
      if (masked) a *= mask[j];
      if (a >= kVisible) Blend(pixel + j * 4, colour, a);
    }
  }
}

bool ReadEllipse(Canvas& canvas, ShapeReader& reader, uint32_t kind) {
  Stop stops[kMaxStops];
  uint32_t stopCount = 0, flags = 0, colourIndex = 0;
  float opacity = 1;
  if (kind == 1) flags = reader.Byte();
  else {
    colourIndex = reader.Byte();
    opacity = float(reader.Byte()) / 255;
  }
  const int32_t centreX = reader.Signed(), centreY = reader.Signed();
  const int32_t radiusX = reader.Signed(), radiusY = reader.Signed();
  const uint32_t degrees = reader.Byte();
  if (kind == 1) {
    stopCount = reader.Byte();
    if (stopCount < 2 || stopCount > kMaxStops) return false;
    for (uint32_t s = 0; s < stopCount; ++s) {
      stops[s].position = float(reader.Byte()) / 255;
      uint32_t index = reader.Byte();
      stops[s].alpha = float(reader.Byte()) / 255;
      if (index >= canvas.paletteCount) return false;
      std::copy_n(canvas.palette[index], 3, stops[s].colour);
    }
  } else {
    if (colourIndex >= canvas.paletteCount) return false;
    constexpr float kGlow[4][2] = {{0, 1}, {0.55f, 0.9f}, {0.85f, 0.35f}, {1, 0}};
    for (const auto& [position, alpha] : kGlow) {
      Stop& stop = stops[stopCount++];
      stop.position = position;
      stop.alpha = alpha;
      std::copy_n(canvas.palette[colourIndex], 3, stop.colour);
    }
  }
  if (reader.bad) return false;
  DrawEllipse(canvas, float(centreX), float(centreY), float(radiusX), float(radiusY), degrees, opacity, flags & 1,
              stops, stopCount);
  return true;
}

bool DrawShapes(Canvas& canvas, ShapeReader& reader) {
  canvas.paletteCount = reader.Byte();
  for (uint32_t c = 0; c < canvas.paletteCount; ++c) {
    for (float& component : canvas.palette[c]) component = float(reader.Byte()) / 255;
  }
  const int32_t shapeCount = reader.Signed();
  if (reader.bad) return false;
  std::vector<size_t> newPaths;
  for (int32_t shape = 0; shape < shapeCount; ++shape) {
    const uint32_t kind = reader.Byte();
    if (reader.bad) return false;
    const bool drawn = kind == 0 ? DrawPolygonGroup(canvas, reader, newPaths) : ReadEllipse(canvas, reader, kind);
    if (!drawn) return false;
  }
  return true;
}

}  // namespace

uint32_t KorvaDrawLogo(std::span<const uint8_t> stream, void* pixels, int32_t pitch, uint32_t width,
                       uint32_t height) {
  if (!pixels || width == 0 || height == 0 || width > kKorvaLogoMaxSide || height > kKorvaLogoMaxSide) return 0;
  ShapeReader reader{stream};
  const int32_t viewWidth = reader.Signed(), viewHeight = reader.Signed();
  if (reader.bad || viewWidth <= 0 || viewHeight <= 0) return 0;

  Canvas canvas;
  canvas.width = width;
  canvas.height = height;
  canvas.scale = std::min(float(width) / float(viewWidth), float(height) / float(viewHeight));
  canvas.left = (float(width) - canvas.scale * float(viewWidth)) / 2;
  canvas.top = (float(height) - canvas.scale * float(viewHeight)) / 2;
  const uint64_t count = uint64_t(width) * height;
  auto* block = static_cast<float*>(LogoAllocate(count * 5 * sizeof(float)));
  if (!block) return 0;
  std::memset(block, 0, count * 5 * sizeof(float));
  canvas.pixels = block;
  canvas.mask = block + count * 4;

  const bool drawn = DrawShapes(canvas, reader);
  if (drawn) {
    const KorvaLogoConvertKernel convert = KorvaLogoKernels()->convert;
    for (uint32_t y = 0; y < height; ++y)
      convert(canvas.pixels + uint64_t(y) * width * 4, static_cast<uint8_t*>(pixels) + int64_t(pitch) * y, width);
  }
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
    const float unpremultiply = 255 / a;
    bgra[0] = toByte(unpremultiply * canvas[2] + 0.5f);
    bgra[1] = toByte(unpremultiply * canvas[1] + 0.5f);
    bgra[2] = toByte(unpremultiply * canvas[0] + 0.5f);
    bgra[3] = toByte(a * 255 + 0.5f);
  }
}

void KorvaLogoKernelTableFill(KorvaLogoKernelTable* table, uint32_t featureWord) {
  *table = {"c", KorvaLogoConvertRow};
  if (featureWord & CPU_SSE2) *table = {"sse2", KorvaLogoConvertRowSse2};
}

const KorvaLogoKernelTable* KorvaLogoKernels() {
  static const KorvaLogoKernelTable table = [] {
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
