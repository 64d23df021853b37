// Bench support: a logo stream of our own (trusted) drawn with Cairo into an ARGB32 surface, the same
// shapes as KorvaDrawLogo draws: each polygon group filled as a group at its opacity, each ellipse as
// a radial gradient in its turned frame; a masked ellipse is clipped to the last mask group's paths.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "kivo/runtime/kivo_logo_art.h"

namespace korva_logo_cairo {

// Maps view coordinates to surface pixels: scaled first, then moved by left and top.
struct Placement {
  double scale, left, top;
};

// Adds the path at the reader to the current Cairo path; returns its fill rule bit.
inline uint32_t AddPath(cairo_t* cr, LogoStreamReader& r, const Placement& at, int32_t offsetX, int32_t offsetY) {
  const uint32_t rule = r.Byte() & 1;
  // Points are coded as steps from the previous point, starting at 0, 0. The offsets come in only
  // in px and py, so a moved copy reads the same steps.
  int32_t x = 0, y = 0;
  auto px = [&] { return (x + offsetX) * at.scale + at.left; };
  auto py = [&] { return (y + offsetY) * at.scale + at.top; };
  auto step = [&] {
    x += r.Signed();
    y += r.Signed();
  };
  // Command 0 ends the path, as does reaching the end of the stream.
  for (int32_t command; (command = r.Signed()) != 0 && r.at < r.bytes.size();) {
    if (command == 3) {
      step();
      // Saved before the next step changes x and y: each point is relative to the one before it,
      // not to the curve's start.
      double x1 = px(), y1 = py();
      step();
      double x2 = px(), y2 = py();
      step();
      cairo_curve_to(cr, x1, y1, x2, y2, px(), py());
    } else {
      step();
      if (command == 1) cairo_move_to(cr, px(), py());
      else cairo_line_to(cr, px(), py());
    }
  }
  cairo_close_path(cr);
  return rule;
}

inline void Draw(cairo_t* cr, std::span<const uint8_t> stream, uint32_t width, uint32_t height) {
  LogoStreamReader r{stream};
  const double viewWidth = r.Signed(), viewHeight = r.Signed();
  Placement at;
  // The smaller ratio fits the whole view and the spare space is halved: a 100 x 50 view on 200 x
  // 200 gets scale 2, left 0, top 50.
  at.scale = std::min(width / viewWidth, height / viewHeight);
  at.left = (width - at.scale * viewWidth) / 2;
  at.top = (height - at.scale * viewHeight) / 2;
  std::vector<double> palette(r.Byte() * 3);
  for (double& c : palette) c = r.Byte() / 255.0;
  // Stream positions of the paths written out in full; a repeated path refers to one by its index
  // here.
  std::vector<size_t> newPaths;
  cairo_path_t* mask = nullptr;
  for (int32_t shapes = r.Signed(); shapes > 0; --shapes) {
    const uint32_t kind = r.Byte();
    if (kind == 0) {
      const double* colour = &palette[r.Byte() * 3];
      const double opacity = r.Byte() / 255.0;
      const uint32_t maskFlags = r.Byte(), paths = r.Byte();
      // The paths are filled opaque into a group that is blended once. Blended singly at 0.5, two
      // overlapping paths would cover 0.75.
      cairo_push_group(cr);
      cairo_set_source_rgb(cr, colour[0], colour[1], colour[2]);
      cairo_new_path(cr);
      std::vector<cairo_path_t*> written;
      for (uint32_t p = 0; p < paths; ++p) {
        uint32_t rule;
        // Only peeked at: without the top bit this is the path's fill rule byte, which AddPath
        // reads itself.
        if (r.bytes[r.at] & 0x80) {
          r.Byte();
          const uint32_t index = r.Unsigned();
          const int32_t dx = r.Signed(), dy = r.Signed();
          // A second reader goes back to the earlier path, so r stays just after the reference.
          LogoStreamReader again{stream, newPaths[index]};
          rule = AddPath(cr, again, at, dx, dy);
        } else {
          newPaths.push_back(r.at);
          rule = AddPath(cr, r, at, 0, 0);
        }
        cairo_set_fill_rule(cr, rule ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        // Copied before the fill, because cairo_fill clears the current path.
        if (maskFlags & 2) written.push_back(cairo_copy_path(cr));
        cairo_fill(cr);
      }
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, opacity);
      if (maskFlags & 2 && !written.empty()) {
        if (mask) cairo_path_destroy(mask);
        mask = written.back();
        // The new mask must leave the list, or the loop below would destroy it.
        written.pop_back();
      }
      for (cairo_path_t* path : written) cairo_path_destroy(path);
      continue;
    }
    uint32_t flags = 0;
    const double* colour = nullptr;
    double opacity = 1;
    if (kind == 1) flags = r.Byte();
    else {
      colour = &palette[r.Byte() * 3];
      opacity = r.Byte() / 255.0;
    }
    const double cx = at.left + at.scale * r.Signed(), cy = at.top + at.scale * r.Signed();
    double rx = at.scale * r.Signed(), ry = at.scale * r.Signed();
    const double angle = r.Byte() * M_PI / 180;
    // A unit circle around the origin; the scale by rx and ry turns it into the ellipse.
    cairo_pattern_t* gradient = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
    if (kind == 1) {
      for (uint32_t s = 0, count = r.Byte(); s < count; ++s) {
        const double position = r.Byte() / 255.0;
        const double* c = &palette[r.Byte() * 3];
        cairo_pattern_add_color_stop_rgba(gradient, position, c[0], c[1], c[2], r.Byte() / 255.0);
      }
    } else {
      for (auto [position, alpha] : {std::pair{0.0, 1.0}, {0.55, 0.9}, {0.85, 0.35}, {1.0, 0.0}})
        cairo_pattern_add_color_stop_rgba(gradient, position, colour[0], colour[1], colour[2], alpha);
    }
    // A radius under 0.75 pixels is drawn at 0.75 and the opacity lowered in proportion: 0.3 gives
    // a factor of 0.4.
    for (double* radius : {&rx, &ry}) {
      if (*radius < 0.75) {
        opacity *= *radius / 0.75;
        *radius = 0.75;
      }
    }
    // 0.002 is about half a step of an 8-bit channel (0.002 * 255 = 0.51).
    if (opacity >= 0.002) {
      cairo_save(cr);
      if (flags & 1 && mask) {
        cairo_new_path(cr);
        // The mask was copied without the ellipse's transform, so it is clipped before the
        // translation, rotation and scale.
        cairo_append_path(cr, mask);
        cairo_clip(cr);
      }
      cairo_translate(cr, cx, cy);
      cairo_rotate(cr, angle);
      cairo_scale(cr, rx, ry);
      cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
      // Cairo ties a pattern to the matrix in force when it is set, so this must follow the scale.
      cairo_set_source(cr, gradient);
      // Clips intersect, so a masked ellipse is painted only where it overlaps the mask.
      cairo_clip(cr);
      cairo_paint_with_alpha(cr, opacity);
      cairo_restore(cr);
    }
    cairo_pattern_destroy(gradient);
  }
  if (mask) cairo_path_destroy(mask);
}

}  // namespace korva_logo_cairo
