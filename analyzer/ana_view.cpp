// The graph's view maths.
#include "analyzer/ana_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

// Turns loaded series, window size and input into the graph's view: plot rectangle, axis steps,
// labels, zoom, scroll and hovered frame. The layout's plot width feeds the zoom and scroll
// functions. Time t lies at pixel x0 + horizontalOffset + horizontalScale x t, so scrolling right
// makes the offset negative. scrollVelocity is the distance in pixels still to travel, not a
// speed. Zoom is bounded before scroll, since the scroll range depends on the scale.
const AnaRefLine kAnaRefLines[2] = {
    {1321000, "DVD", 'D', "Toggle display of DVD bitrate", 230, 250, 210, 255},
    {5000000, "5MB/s hard drive", 'C', "Toggle display of 5 MB/s hard drive (consoles) bitrate", 210, 250, 230, 255},
};

const uint8_t kAnaFileColours[ANA_MAX_FILES][4] = {
    {150, 250, 250, 255}, {250, 150, 250, 255}, {250, 250, 150, 255}, {230, 215, 200, 255},
    {100, 100, 250, 255}, {100, 250, 100, 255}, {250, 100, 100, 255}, {120, 130, 140, 255},
};

// Scales x into 1 .. 10, then rounds up in steps of 1, 0.5 or 0.1: 7200 gives 8000, 3200 gives
// 3500, 1490 gives 1501.
float AnaNiceCeiling(float x) {
  float m = 1;
  while (x >= 10) {
    x /= 10;
    m *= 10;
  }
  if (x >= 5) return std::ceil(x) * m;
  if (x >= 2.5f) return std::ceil(2 * x) * 0.5f * m;
  // The extra 0.001 keeps the result above 0 when x is 0.
  return (std::ceil(10 * x) / 10 + 0.001f) * m;
}

std::string AnaFormatCommas(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: 1234567 becomes 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

uint64_t AnaClampedCount(double value) {
  // Written as a negation so that NaN gives 0 too.
  if (!(value > 0)) return 0;
  // As a double this literal is 2^64, so whatever passes fits the cast.
  if (value >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

// The longest time, not the value, picks the units, so labels of one axis match. With a longest
// time of 4000, 3725.5 at one decimal reads 1h2m5.5s, or 1:02:05.5 as a clock.
std::string AnaFormatTime(double seconds, int32_t decimals, float longestTime, bool clockTimes) {
  // Whole seconds and hundredths come from one rounding, so 1.96 s never shows as 2 s 96.
  const uint64_t tenths = AnaClampedCount(seconds * 10 + 0.5);
  const uint64_t hundredths = AnaClampedCount(seconds * 100 + 0.5);
  const uint64_t whole = decimals == 2 ? hundredths / 100 : tenths / 10;
  const uint64_t hours = whole / 3600, minutes = (whole / 60) % 60, secs = whole % 60;
  char text[96];
  int n;
  const bool clock = clockTimes && longestTime >= 60;
  if (clock)
    n = longestTime >= 3600 ? std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", (unsigned long long)hours,
                                            (unsigned long long)minutes, (unsigned long long)secs)
                            : std::snprintf(text, sizeof text, "%llu:%02llu", (unsigned long long)(whole / 60),
                                            (unsigned long long)secs);
  else if (longestTime >= 3600)
    n = std::snprintf(text, sizeof text, "%lluh%llum%llu", (unsigned long long)hours, (unsigned long long)minutes,
                      (unsigned long long)secs);
  else if (longestTime >= 60)
    n = std::snprintf(text, sizeof text, "%llum%llu", (unsigned long long)(whole / 60), (unsigned long long)secs);
  else
    n = std::snprintf(text, sizeof text, "%llu", (unsigned long long)whole);
  std::string out(text, static_cast<size_t>(n));
  if (decimals == 1) out += "." + std::to_string(tenths % 10);
  if (decimals == 2) {
    std::snprintf(text, sizeof text, ".%02llu", (unsigned long long)(hundredths % 100));
    out += text;
  }
  if (!clock) out += "s";
  return out;
}

AnaLayout AnaComputeLayout(const AnaData& data, int32_t width, int32_t height) {
  AnaLayout l = {180, 50, width - 50, height - 35, 1};
  const int32_t h = ANA_GRAPH_FONT_HEIGHT;
  if (data.fileCount > 1 && data.sameRate) {
    // At least one column, even for names wider than the window, because the next line divides by
    // it.
    l.columns = std::max(1, (width - 40) / (80 + data.widestName));
    l.y0 = 40 + (data.fileCount / l.columns) * (h + 4);
    l.y1 -= 2 * h + 40;
  } else if (data.fileCount > 1) {
    l.y1 -= (data.fileCount + 1) * (h + 20);
    l.x0 = std::max(180, data.widestName + 20);
  } else {
    l.y1 -= 2 * h + 40;
  }
  return l;
}

void AnaClampZoom(const AnaData& data, AnaSettings* view, float plotWidth) {
  // A window narrower than its margins has no plot; the data still fills one pixel, so that the
  // scale stays above 0 however far it is zoomed out.
  plotWidth = std::max(plotWidth, 1.0f);
  // At most 100 pixels for the shortest frame: 0.04 s caps the scale at 2500. The fit below comes
  // second and wins for very short clips.
  if (data.shortestFrame * view->horizontalScale > 100) view->horizontalScale = 100 / data.shortestFrame;
  if (data.longestTime > 0 && data.longestTime * view->horizontalScale < plotWidth)
    view->horizontalScale = plotWidth / data.longestTime;
}

// Keeps the offset between plotWidth - scale x longestTime and 0: 2000 pixels of data in a 1050
// pixel plot allow -950 .. 0. Reaching past an end also stops the glide.
void AnaClampScroll(const AnaData& data, AnaSettings* view, float plotWidth) {
  if (view->horizontalOffset > 0) {
    view->horizontalOffset = 0;
    view->scrollVelocity = 0;
  }
  if (view->horizontalOffset + view->horizontalScale * data.longestTime < plotWidth) {
    view->horizontalOffset = plotWidth - view->horizontalScale * data.longestTime;
    view->scrollVelocity = 0;
  }
}

// Rounds down to 1, 2 or 5 times a power of ten: 370 gives 200, 0.07 gives 0.05.
double AnaOneTwoFive(double raw, int32_t* mantissa) {
  raw = std::max(0.0, raw);
  // Zero and infinity would keep the scaling loops below from ending.
  if (!(raw > 0) || !std::isfinite(raw)) {
    *mantissa = 1;
    return 1;
  }
  int32_t e = 0;
  while (raw >= 10) raw /= 10, ++e;
  while (raw < 1) raw *= 10, --e;
  *mantissa = raw >= 5 ? 5 : raw >= 2 ? 2 : 1;
  return *mantissa * std::pow(10.0, e);
}

// Rounding down means at least the wanted number of divisions: 1501 over 600 pixels is 75.05 raw,
// so the step is 50.
double AnaGridStep(float axisTop, int32_t plotHeight, int32_t* mantissa) {
  const int32_t divisions = plotHeight > 1000 ? 30 : plotHeight > 500 ? 20 : plotHeight > 300 ? 15 : plotHeight > 200 ? 10 : 5;
  return AnaOneTwoFive(axisTop / divisions, mantissa);
}

int32_t AnaLabelInterval(double ticks) {
  if (ticks >= 25) return 10;
  if (ticks < 5) return 1;
  if (ticks < 10) return 2;
  if (ticks < 20) return 5;
  return 10;
}

// Takes the first step not below a thirtieth of the span: 100 s needs 3.33, so ticks are 5 s apart
// with every sixth labelled, at 30 s intervals.
double AnaTimeStep(double span, int32_t* labelEvery) {
  const double s = std::max(0.0, span / 30);
  struct Step {
    double limit, step;
    int32_t every;
  };
  static const Step kSteps[] = {{1, 1, 10},       {2, 2, 10},       {5, 5, 6},        {10, 10, 6},
                                {20, 20, 15},     {30, 30, 10},     {60, 60, 10},     {120, 120, 10},
                                {300, 300, 6},    {600, 600, 6},    {1800, 1800, 10}};
  for (double shortStep : {0.1, 0.2, 0.5})
    if (s <= shortStep) {
      *labelEvery = AnaLabelInterval(span / shortStep);
      return shortStep;
    }
  for (const Step& step : kSteps)
    if (s <= step.limit) {
      *labelEvery = step.every;
      return step.step;
    }
  *labelEvery = 10;
  return 3600;
}

void AnaKeyScroll(const AnaData& data, AnaSettings* view, float plotWidth, bool right, bool left, bool home, bool end) {
  if (right) view->scrollVelocity -= plotWidth;
  if (left) view->scrollVelocity += plotWidth;
  if (home) {
    // Home and End first land the pending distance, then set the exact way to the target: offset
    // -300 with -50 pending becomes -350 with 350 to go.
    view->horizontalOffset += view->scrollVelocity;
    view->scrollVelocity = 0 - view->horizontalOffset;
  }
  if (end) {
    view->horizontalOffset += view->scrollVelocity;
    view->scrollVelocity = (plotWidth - view->horizontalScale * data.longestTime) - view->horizontalOffset;
  }
}

// Moves about 35% of the remaining distance per sixtieth of a second. The step limit starts at 5
// and grows (5, 8, 13) while it is being hit, so long jumps accelerate gently.
void AnaSmoothScroll(const AnaData& data, AnaSettings* view, float plotWidth, float frameSeconds, bool buttonEvent) {
  if (view->scrollVelocity == 0) {
    view->scrollStepLimit = 5;
    return;
  }
  // Lands the whole glide at once, so that nothing shifts the graph afterwards.
  if (buttonEvent) {
    view->horizontalOffset += view->scrollVelocity;
    view->scrollVelocity = 0;
    view->scrollStepLimit = 5;
    return;
  }
  const double raw = (1 - std::pow(0.65, frameSeconds * 60.0)) * view->scrollVelocity;
  // Clamped first, because casting a double outside the integer's range is undefined.
  int64_t step = static_cast<int64_t>(std::clamp(raw, -1e12, 1e12));
  if (std::llabs(step) > view->scrollStepLimit) {
    step = step < 0 ? -view->scrollStepLimit : view->scrollStepLimit;
    view->scrollStepLimit = static_cast<int32_t>(std::min<int64_t>(1 + static_cast<int64_t>(view->scrollStepLimit * 1.5), 1 << 30));
  }
  // The extra pixel guarantees progress when the share truncates to 0.
  step += view->scrollVelocity < 0 ? -1 : 1;
  view->scrollVelocity -= static_cast<float>(step);
  view->horizontalOffset += static_cast<float>(step);
  if (std::fabs(view->scrollVelocity) < 0.75f) view->scrollVelocity = 0;
  AnaClampScroll(data, view, plotWidth);
}

// Both times are read with the old scale and offset, so they must precede any change. Dragging 200
// .. 400 pixels into the plot at scale 100 and offset 0 selects 2 .. 4 s.
void AnaDragZoom(const AnaData& data, AnaSettings* view, const AnaLayout& layout, int32_t pressX, int32_t releaseX) {
  const float w = static_cast<float>(layout.PlotWidth());
  const float t0 = std::max(0.0f, (std::min(pressX, releaseX) - layout.x0 - view->horizontalOffset) / view->horizontalScale);
  const float t1 =
      std::min(data.longestTime, (std::max(pressX, releaseX) - layout.x0 - view->horizontalOffset) / view->horizontalScale);
  if (t1 > t0) view->horizontalScale = w / (t1 - t0);
  AnaClampZoom(data, view, w);
  view->scrollVelocity = 0;
  view->horizontalOffset = -view->horizontalScale * t0;
  AnaClampScroll(data, view, w);
}

void AnaWheelZoom(const AnaData& data, AnaSettings* view, const AnaLayout& layout, int32_t mouseX, float notches) {
  const float w = static_cast<float>(layout.PlotWidth());
  // The time under the mouse once the pending glide has landed; that glide is dropped below.
  const float t = (mouseX - layout.x0 - (view->horizontalOffset + view->scrollVelocity)) / view->horizontalScale;
  // Many notches at once stay within what a float holds; the bounds take over from there.
  view->horizontalScale *= static_cast<float>(std::pow(1.3, std::clamp(notches, -100.0f, 100.0f)));
  AnaClampZoom(data, view, w);
  view->scrollVelocity = 0;
  // Uses the bounded scale, so the same time stays under the mouse: 5 s at pixel 300, scale 100 to
  // 130, gives offset -350. The scroll bounds may still shift it.
  view->horizontalOffset = (mouseX - layout.x0) - t * view->horizontalScale;
  AnaClampScroll(data, view, w);
}

// Returns the frame drawn nearest the mouse, the earlier one on a tie, or -1 when none lies inside
// the plot.
int32_t AnaHoverFrame(const AnaData& data, const AnaSettings& view, const AnaLayout& layout, int32_t file,
                      int32_t mouseX) {
  const AnaFile& f = data.files[file];
  const float target = static_cast<float>(std::clamp(mouseX, layout.x0, layout.x1));
  int32_t best = -1;
  float bestDistance = 0;
  // Frames are in time order: start near the first visible one.
  const float firstTime = (-view.horizontalOffset) / view.horizontalScale;
  // Starts one frame early to absorb rounding; the loop skips points left of the plot. Offset -200
  // at scale 100 and 0.04 s a frame starts at 49.
  int32_t start = f.secondsPerFrame > 0 ? static_cast<int32_t>(std::clamp(firstTime / f.secondsPerFrame - 1, 0.0f, float(f.frameCount))) : 0;
  for (int32_t i = start; i < f.frameCount; ++i) {
    const float x = view.horizontalScale * data.series[file].points[i].time + view.horizontalOffset + layout.x0;
    if (x > layout.x1) break;
    if (x < layout.x0) continue;
    const float distance = std::fabs(x - target);
    if (best < 0 || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}
