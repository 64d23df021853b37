// Test and bench support: the logo's path stream read back independently of the renderer, and the
// same shapes drawn through the rasterizer or through Cairo.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "kivo/runtime/kivo_logo.h"

namespace logo_test {

// stopCount keeps the byte as it was read, so loops over stops must also stop at 8, the size of
// the array. With one stop or none the axis x0..y1 stays zero, because the stream carries no axis
// for such a paint.
struct Paint {
  uint32_t stopCount = 0;
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // design units
  uint8_t stops[8][4] = {};                // position, c0, c1, c2
};

struct Command {
  uint8_t kind;         // 1 move, 2 line, 3 cubic
  int32_t points[6];    // absolute design units; a move or line uses the first pair
};

struct Shape {
  uint32_t paint = 0;
  bool evenOdd = false;
  std::vector<Command> commands;
};

struct Drawing {
  int32_t width = 0, height = 0;
  // Recorded as read and not used to drive ReadDrawing's loops, which run over a fixed 14 paints
  // and 27 shapes; a caller can compare them.
  uint32_t paintCountByte = 0, shapeCountByte = 0;
  std::vector<Paint> paints;
  std::vector<Shape> shapes;
  // Offset just past the last shape. Trailing bytes raise no error, so only a comparison with the
  // stream's size shows them.
  size_t bytesRead = 0;
};

// Reads a stream in the logo's layout; throws on anything out of shape.
inline Drawing ReadDrawing(std::span<const uint8_t> bytes) {
  size_t at = 0;
  auto byte = [&]() -> uint32_t {
    if (at >= bytes.size()) throw std::runtime_error("stream ends early");
    return bytes[at++];
  };
  // Seven bits per byte, lowest group first, high bit set while more follow: 0xAC 0x02 gives 0x2C
  // | 2 << 7 = 300. A sixth byte throws.
  auto varint = [&]() {
    uint32_t value = 0;
    for (int shift = 0;; shift += 7) {
      if (shift > 28) throw std::runtime_error("varint too long");
      uint32_t b = byte();
      value |= (b & 0x7F) << shift;
      if (!(b & 0x80)) return value;
    }
  };
  // The sign sits in bit 0, so 0, 1, 2, 3 decode to 0, -1, 1, -2.
  auto zigzag = [&]() {
    uint32_t v = varint();
    return int32_t(v >> 1) ^ -int32_t(v & 1);
  };
  Drawing d;
  d.width = zigzag();
  d.height = zigzag();
  d.paintCountByte = byte();
  for (int p = 0; p < 14; ++p) {
    Paint paint;
    paint.stopCount = byte();
    if (paint.stopCount > 1) {
      paint.x0 = zigzag();
      paint.y0 = zigzag();
      paint.x1 = zigzag();
      paint.y1 = zigzag();
    }
    for (uint32_t s = 0; s < paint.stopCount && s < 8; ++s) {
      for (uint8_t& v : paint.stops[s]) v = uint8_t(byte());
    }
    d.paints.push_back(paint);
  }
  d.shapeCountByte = byte();
  for (int s = 0; s < 27; ++s) {
    Shape shape;
    // Low seven bits select the paint, the top bit the fill rule: 0x85 is paint 5, even-odd.
    uint32_t head = byte();
    shape.paint = head & 0x7F;
    shape.evenOdd = head >> 7;
    // The pen restarts at the origin for each shape and carries over between its commands.
    int32_t x = 0, y = 0;
    for (uint32_t kind; (kind = byte()) != 0;) {
      if (kind < 1 || kind > 3) throw std::runtime_error("unknown command");
      Command command{uint8_t(kind), {}};
      // Each pair is relative to the point before it, control points included, not to the start of
      // the curve: from (10, 10), deltas (5, 0), (5, 5), (0, 5) give (15, 10), (20, 15), (20, 20).
      for (int i = 0; i < (kind == 3 ? 3 : 1); ++i) {
        x += zigzag();
        y += zigzag();
        command.points[2 * i] = x;
        command.points[2 * i + 1] = y;
      }
      shape.commands.push_back(command);
    }
    d.shapes.push_back(shape);
  }
  d.bytesRead = at;
  return d;
}

// The mapping of design units to a width x height buffer: fit and centre.
struct Placement {
  float scale, offsetX, offsetY;
  Placement(const Drawing& d, uint32_t width, uint32_t height) {
    // The smaller ratio lets both sides fit. A 200 x 100 drawing in a 100 x 100 buffer gets scale
    // 0.5 and offsets 0 and 25, so design point (200, 100) lands on (100, 75).
    scale = std::min(float(width) / float(d.width), float(height) / float(d.height));
    offsetX = (float(width) - scale * float(d.width)) * 0.5f;
    offsetY = (float(height) - scale * float(d.height)) * 0.5f;
  }
  float X(int32_t x) const { return float(x) * scale + offsetX; }
  float Y(int32_t y) const { return float(y) * scale + offsetY; }
};

inline LogoPaint ToLogoPaint(const Paint& p, const Placement& at) {
  LogoPaint paint{};
  paint.stopCount = p.stopCount;
  paint.x0 = at.X(p.x0);
  paint.y0 = at.Y(p.y0);
  paint.x1 = at.X(p.x1);
  paint.y1 = at.Y(p.y1);
  for (uint32_t s = 0; s < p.stopCount && s < 8; ++s) {
    paint.stopPositions[s] = float(p.stops[s][0]) / 255;
    for (int c = 0; c < 3; ++c) paint.stopColours[s][c] = float(p.stops[s][1 + c]) / 255;
  }
  return paint;
}

// Adds one shape (fill and path) to a raster.
inline void AddShape(LogoRaster* raster, const Drawing& d, const Shape& shape, const Placement& at) {
  LogoPaint paint = ToLogoPaint(d.paints[shape.paint], at);
  // The fill goes in before its path commands, and the close at the end covers the last contour,
  // which no further move follows.
  LogoAddFill(raster, &paint, shape.evenOdd);
  for (const Command& c : shape.commands) {
    const int32_t* p = c.points;
    if (c.kind == 1) LogoMoveTo(raster, at.X(p[0]), at.Y(p[1]));
    if (c.kind == 2) LogoLineTo(raster, at.X(p[0]), at.Y(p[1]));
    if (c.kind == 3) LogoCubicTo(raster, at.X(p[0]), at.Y(p[1]), at.X(p[2]), at.Y(p[3]), at.X(p[4]), at.Y(p[5]));
  }
  LogoClosePath(raster);
}

// The same shape through Cairo: path, rule and paint (colours c0, c1, c2 as red, green, blue).
inline void CairoFillShape(cairo_t* cr, const Drawing& d, const Shape& shape, const Placement& at) {
  cairo_new_path(cr);
  for (const Command& c : shape.commands) {
    const int32_t* p = c.points;
    if (c.kind == 1) {
      // Closes the previous contour; before the first move there is no current point and Cairo
      // does nothing.
      cairo_close_path(cr);
      cairo_move_to(cr, at.X(p[0]), at.Y(p[1]));
    }
    if (c.kind == 2) cairo_line_to(cr, at.X(p[0]), at.Y(p[1]));
    if (c.kind == 3) cairo_curve_to(cr, at.X(p[0]), at.Y(p[1]), at.X(p[2]), at.Y(p[3]), at.X(p[4]), at.Y(p[5]));
  }
  cairo_close_path(cr);
  cairo_set_fill_rule(cr, shape.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  const Paint& p = d.paints[shape.paint];
  cairo_pattern_t* pattern;
  // A solid paint takes the colour of stop 0 and ignores its position.
  if (p.stopCount <= 1) {
    pattern = cairo_pattern_create_rgb(p.stops[0][1] / 255.0, p.stops[0][2] / 255.0, p.stops[0][3] / 255.0);
  } else {
    pattern = cairo_pattern_create_linear(at.X(p.x0), at.Y(p.y0), at.X(p.x1), at.Y(p.y1));
    for (uint32_t s = 0; s < p.stopCount && s < 8; ++s) {
      cairo_pattern_add_color_stop_rgb(pattern, p.stops[s][0] / 255.0, p.stops[s][1] / 255.0,
                                       p.stops[s][2] / 255.0, p.stops[s][3] / 255.0);
    }
  }
  cairo_set_source(cr, pattern);
  cairo_fill(cr);
  // The context holds its own reference to the source, so this releases only the one from
  // creation.
  cairo_pattern_destroy(pattern);
}

}  // namespace logo_test
