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
  // Scratch: the coverage of one kind, and the rows it touches in each column.
  std::vector<uint8_t> mask;
  std::vector<int32_t> top, bottom;
  std::vector<float> pathTop, pathBottom;
};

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
// scissor give the plot).
void AnaRasterSeries(const AnaData& data, const AnaSettings& view, int32_t plotWidth, int32_t plotHeight,
                     AnaRasterImage* image);
