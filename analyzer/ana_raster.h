// The series of a zoomed-out graph as one picture made on the processor. When every series sends
// more than two points per pixel column, the thick lines and dots of the polygon path overlap many
// times in each column; the driver would set up and blend millions of small quads (seconds a frame
// on a software renderer) for a picture whose columns are simple runs of colour. Here each column's
// coverage is found once per kind (line, dots, key discs) and blended in the graph's order into a
// premultiplied picture of the plot, which the graph draws as one textured quad.
#pragma once

#include <cstdint>
#include <vector>

#include "analyzer/ana_main.h"

struct AnaRasterImage {
  int32_t width = 0, height = 0;
  // Premultiplied pixels, R in the low byte and A in the high one, by columns: column i's rows, the
  // plot's top row first, from rgba[i * height] (one column after another is what painting walks).
  std::vector<uint32_t> rgba;
  // Scratch: the coverage of one kind (by columns, as rgba, with kAnaMaskSlack bytes after the last
  // column), and the rows it touches in each column.
  std::vector<uint8_t> mask;
  std::vector<int32_t> top, bottom;
  std::vector<float> pathTop, pathBottom;
};

// The bytes the mask keeps past its last column: the kernels' whole-vector reads and writes.
inline constexpr int32_t kAnaMaskSlack = 32;

// The picture's inner loops, over the rows of one column, in a table with a scalar twin of each. A
// coverage c in [0, 1] is added to a mask byte m as one shape blended over another of the same colour:
// with a = trunc(c * 255 + 0.5), m becomes 255 - ((255 - m) * (255 - a) + 127) / 255. The mask kernels
// may read the vector after their last row and write it back unchanged (kAnaMaskSlack bytes at most).
struct AnaRasterKernelTable {
  const char* name;  // "c", "sse2" or "avx2"
  // The thick line's coverage of rows first .. first + count - 1 (mask points at row first), each at
  // y = row + rowBase, from a column's path spanning top .. bottom: at distance d = max(top - y,
  // y - bottom, 0), or sqrt(1 + d * d) for a neighbour's path one pixel to the side, full up to half a
  // pixel and fading to nothing over 1.22 pixels more.
  void (*lineRows)(uint8_t* mask, int32_t first, int32_t count, float rowBase, float top, float bottom,
                   int32_t neighbour);
  // A disc of this radius centred at (x, y) over columns column .. column + columns - 1 (x = column +
  // 0.25) and rows first .. first + count - 1 (y = row + rowBase); mask points at the first of them and
  // a column's rows start stride bytes after the previous one's. Full up to three quarters of the
  // radius, fading to the rim; nothing from the rim out.
  void (*disc)(uint8_t* mask, int32_t stride, int32_t column, int32_t columns, int32_t first, int32_t count,
               float rowBase, float x, float y, float radius);
  // Blends count pixels with their mask bytes as alpha in the opaque colour (R in the low byte) over
  // the premultiplied pixels, each channel rounded to the nearest of x / 255, and clears the mask.
  void (*blendRows)(uint32_t* pixels, uint8_t* mask, int32_t count, uint32_t colour);
};

// Fills the table with the scalar kernels, then with those of the CPU_* bits of featureWord.
void AnaRasterKernelTableFill(AnaRasterKernelTable* table, uint32_t featureWord);
// The process's table, filled on first use from CpuFeatureWord.
const AnaRasterKernelTable* AnaRasterKernels();

void AnaLineRows(uint8_t* mask, int32_t first, int32_t count, float rowBase, float top, float bottom, int32_t neighbour);
void AnaLineRowsSse2(uint8_t* mask, int32_t first, int32_t count, float rowBase, float top, float bottom,
                     int32_t neighbour);
void AnaLineRowsAvx2(uint8_t* mask, int32_t first, int32_t count, float rowBase, float top, float bottom,
                     int32_t neighbour);
void AnaDisc(uint8_t* mask, int32_t stride, int32_t column, int32_t columns, int32_t first, int32_t count, float rowBase,
             float x, float y, float radius);
void AnaDiscSse2(uint8_t* mask, int32_t stride, int32_t column, int32_t columns, int32_t first, int32_t count,
                 float rowBase, float x, float y, float radius);
void AnaDiscAvx2(uint8_t* mask, int32_t stride, int32_t column, int32_t columns, int32_t first, int32_t count,
                 float rowBase, float x, float y, float radius);
void AnaBlendRows(uint32_t* pixels, uint8_t* mask, int32_t count, uint32_t colour);
void AnaBlendRowsSse2(uint32_t* pixels, uint8_t* mask, int32_t count, uint32_t colour);
void AnaBlendRowsAvx2(uint32_t* pixels, uint8_t* mask, int32_t count, uint32_t colour);

// The colour of a file's frame-size line (its colour at 90 %) or moving-average line (80 % of the
// way to white).
void AnaSeriesLineColour(int32_t file, bool average, uint8_t* colour);
// The points of a series that reach a plot of this width: those inside and one on each side.
void AnaVisibleRange(const AnaPoint* points, int32_t count, const AnaSettings& view, float plotWidth, int32_t* first,
                     int32_t* last);
// A series the graph draws, in drawing order: each file's frame sizes, then its moving average when
// shown; files without frames draw nothing. first and last bound the points that reach the plot.
struct AnaDrawnSeries {
  int32_t file;
  bool average;
  const AnaPoint* points;
  int32_t first, last;
  float factor;  // the values' multiplier: 1, or frames per second in bytes-per-second mode
};
// Fills series (room for 2 x ANA_MAX_FILES) and returns the count.
int32_t AnaListSeries(const AnaData& data, const AnaSettings& view, float plotWidth, AnaDrawnSeries* series);
// Whether every series the graph draws sends more than two points per pixel column.
bool AnaSeriesDense(const AnaData& data, const AnaSettings& view, int32_t plotWidth);
// The blended series in the plot's pixels: column i has its centre at x = i + 0.25 from the plot's
// left edge, row r at y = r + 1.25 - height from its bottom (the pixels the graph's projection and
// scissor give the plot). Every kernel table paints the same picture; the process's is the fastest.
void AnaRasterSeries(const AnaData& data, const AnaSettings& view, int32_t plotWidth, int32_t plotHeight,
                     AnaRasterImage* image, const AnaRasterKernelTable& kernels = *AnaRasterKernels());
