// The graph's view maths, without drawing: axis tops, number and time texts, the plot's layout,
// zoom and scroll bounds, grid and axis steps, keyboard and smooth scrolling, right-drag and wheel
// zoom, the hover search.
#pragma once

#include <cstdint>
#include <string>

#include "analyzer/ana_main.h"

struct AnaLayout {
  int32_t x0, y0, x1, y1;  // the plot's left, top, right and bottom
  int32_t columns;         // legend columns (one shared rate)
  int32_t PlotWidth() const { return x1 - x0; }
  int32_t PlotHeight() const { return y1 - y0; }
};

// The reference lines: rate in bytes per second, label, key letter, help text, colour.
struct AnaRefLine {
  float rate;
  const char* label;
  char key;
  const char* help;
  uint8_t r, g, b, a;
};
extern const AnaRefLine kAnaRefLines[2];
extern const uint8_t kAnaFileColours[ANA_MAX_FILES][4];

constexpr int32_t ANA_GRAPH_FONT_HEIGHT = 18;

float AnaNiceCeiling(float x);
// Decimal digits with "," between groups of three.
std::string AnaFormatCommas(uint64_t value);
// A time by the rules of the axis: the form follows the longest time of all files.
std::string AnaFormatTime(double seconds, int32_t decimals, float longestTime, bool clockTimes);
// A float as a non-negative 64-bit count: negative and not-a-number give 0, too large the largest.
uint64_t AnaClampedCount(double value);

AnaLayout AnaComputeLayout(const AnaData& data, int32_t width, int32_t height);
void AnaClampZoom(const AnaData& data, AnaSettings* view, float plotWidth);
void AnaClampScroll(const AnaData& data, AnaSettings* view, float plotWidth);

// A 1, 2 or 5 times a power of ten step for a raw step; mantissa gets 1, 2 or 5.
double AnaOneTwoFive(double raw, int32_t* mantissa);
// Y grid: the step for an axis top and a plot height.
double AnaGridStep(float axisTop, int32_t plotHeight, int32_t* mantissa);
// Time axis: the step in seconds and the label interval (every nth tick) for a visible span.
double AnaTimeStep(double span, int32_t* labelEvery);
// The label interval for n ticks' worth of span (the short steps' rule).
int32_t AnaLabelInterval(double ticks);

// Keyboard scrolling: Right, Left, Home and End pressed this frame.
void AnaKeyScroll(const AnaData& data, AnaSettings* view, float plotWidth, bool right, bool left, bool home, bool end);
// One frame of smooth scrolling; buttonEvent: a left or right press or release this frame.
void AnaSmoothScroll(const AnaData& data, AnaSettings* view, float plotWidth, float frameSeconds, bool buttonEvent);
// Zoom to the dragged range between two x positions.
void AnaDragZoom(const AnaData& data, AnaSettings* view, const AnaLayout& layout, int32_t pressX, int32_t releaseX);
// Wheel zoom about the mouse x.
void AnaWheelZoom(const AnaData& data, AnaSettings* view, const AnaLayout& layout, int32_t mouseX, float notches);
// The frame of a file nearest the mouse x among those inside the plot, -1 when none is.
int32_t AnaHoverFrame(const AnaData& data, const AnaSettings& view, const AnaLayout& layout, int32_t file,
                      int32_t mouseX);
