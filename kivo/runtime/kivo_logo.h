// The built-in vector logo and the small scanline rasterizer that draws it.
//
// The rasterizer turns filled paths (lines and cubic curves, nonzero or even-odd rule, painted with a
// solid colour or a linear gradient of up to 8 stops) into anti-aliased rows with exact area
// coverage. Rows are handed to a callback as premultiplied float colour; KivoGetLogo writes them as
// 32-bit pixels instead. The older-format library draws its own logo through the same interface.
#pragma once

#include <cstdint>

// A fill's paint: 1 stop is a solid colour, 2..8 a linear gradient along (x0, y0) -> (x1, y1) in
// pixels. A count of 0 is taken as 1, counts above 8 as 8. Positions run 0..1 and do not decrease;
// colour components c0, c1, c2 run 0..1.
struct LogoPaint {
  uint32_t stopCount;
  float x0, y0, x1, y1;
  float stopPositions[8];
  float stopColours[8][3];
};

// One edge, stored top end first.
struct LogoEdge {
  float topX, topY;
  float bottomX, bottomY;
  float slope;      // dx / dy
  float direction;  // +1 when drawn with y increasing, -1 otherwise
};

// A paint with what rasterizing needs of it: the gradient axis, its edges and the rows it touches.
struct LogoFill {
  LogoPaint paint;
  float axisDx, axisDy;
  float axisInverseLengthSquared;  // 0 for an axis of no length
  uint32_t firstEdge, edgeCount;
  uint32_t evenOdd;  // 0: nonzero winding
  uint32_t firstRow, endRow;
};

struct LogoRaster {
  uint32_t width, height;
  LogoEdge* edges;
  uint32_t edgeCount, edgeCapacity;
  LogoFill* fills;
  uint32_t fillCount, fillCapacity;
  uint32_t fillOpen;     // path commands are ignored while no fill is open
  uint32_t subPathOpen;
  float startX, startY;  // where the open sub-path began
  float currentX, currentY;
  uint32_t failed;  // an array could not grow; nothing more is added and rasterizing fails
  uint32_t spanFirst, spanEnd;  // while a row is handed back: its columns that may be non-zero
};

// Row y of `width` pixels, 4 floats each: c0 * alpha, c1 * alpha, c2 * alpha, alpha.
using LogoRowCallback = void (*)(void* user, int32_t y, const float* row, int32_t width);

// A raster of 1..65536 x 1..65536 pixels, or null.
LogoRaster* LogoCreate(uint32_t width, uint32_t height);
// Ends an open fill and starts a new one whose edges follow. Always 0.
uint32_t LogoAddFill(LogoRaster* raster, const LogoPaint* paint, uint32_t evenOdd);
void LogoMoveTo(LogoRaster* raster, float x, float y);
void LogoLineTo(LogoRaster* raster, float x, float y);
void LogoCubicTo(LogoRaster* raster, float x1, float y1, float x2, float y2, float x3, float y3);
// Closes the open sub-path and ends the open fill.
void LogoClosePath(LogoRaster* raster);
// Calls back once per row from 0 to height - 1. 1, or 0 when the raster failed or memory ran out.
uint32_t LogoRasterize(LogoRaster* raster, LogoRowCallback callback, void* user);
// The floats of working memory that LogoRasterizeRows needs for a raster `width` pixels wide.
uint64_t LogoScratchFloats(uint32_t width);
// Calls back the rows from firstRow to endRow - 1 that a fill touches, with spanFirst..spanEnd - 1
// the columns that may be non-zero (the others are 0); rows no fill touches are skipped. `scratch`
// holds LogoScratchFloats(width) zeros and is left zero. Allocates nothing; 0 when the raster failed.
uint32_t LogoRasterizeRows(LogoRaster* raster, uint32_t firstRow, uint32_t endRow, float* scratch,
                           LogoRowCallback callback, void* user);
void LogoFree(LogoRaster* raster);

// Draws the logo scaled to fit and centred into `width` x `height` pixels of 4 bytes c2, c1, c0, alpha
// (blue, green, red, alpha) with straight alpha; row y starts at destination + pitch * y. Flag bit 0
// draws the white parts black. 1, or 0 with the last-error text set and the destination untouched.
uint32_t KivoGetLogo(void* destination, int32_t pitch, uint32_t width, uint32_t height, uint32_t flags);
