// The graph's view maths as tables: axis tops, numbers and times, layout, zoom and scroll bounds,
// axis steps, scrolling, right-drag and wheel zoom, hover, and the statistics boxes' stacking.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analyzer/ana_view.h"

namespace {

TEST(AnaView, NiceCeiling) {
  const std::pair<float, float> cases[] = {{0.5f, 0.501f}, {3.2f, 3.5f}, {7, 7}, {12345, 13010}, {64000, 70000}, {1, 1.001f}};
  for (const auto& [in, out] : cases) EXPECT_NEAR(AnaNiceCeiling(in), out, out * 1e-5) << in;
}

TEST(AnaView, CommasAndClampedCounts) {
  EXPECT_EQ(AnaFormatCommas(0), "0");
  EXPECT_EQ(AnaFormatCommas(999), "999");
  EXPECT_EQ(AnaFormatCommas(1000), "1,000");
  EXPECT_EQ(AnaFormatCommas(1234567), "1,234,567");
  EXPECT_EQ(AnaFormatCommas(uint64_t{1} << 40), "1,099,511,627,776");
  // 3 GB frames at 60 a second stay right where an int32 would wrap.
  EXPECT_EQ(AnaFormatCommas(AnaClampedCount(3e9 * 60)), "180,000,000,000");
  EXPECT_EQ(AnaClampedCount(-5), 0u);
  EXPECT_EQ(AnaClampedCount(std::nan("")), 0u);
  EXPECT_EQ(AnaClampedCount(1e30), UINT64_MAX);
}

TEST(AnaView, TimeTexts) {
  struct Case {
    double seconds;
    int32_t decimals;
    float longest;
    bool clock;
    const char* text;
  } cases[] = {
      {1.96, 2, 10, false, "1.96s"},       {1.999, 2, 10, false, "2.00s"},  {125.3, 1, 200, false, "2m5.3s"},
      {4200, 0, 4200, true, "1:10:00"},    {4200, 0, 4200, false, "1h10m0s"}, {75, 0, 100, true, "1:15"},
      {12.5, 1, 30, true, "12.5s"},        {0, 0, 1, false, "0s"},          {3725.25, 2, 4000, false, "1h2m5.25s"},
  };
  for (const Case& c : cases) EXPECT_EQ(AnaFormatTime(c.seconds, c.decimals, c.longest, c.clock), c.text) << c.seconds;
}

AnaData Files(const std::vector<std::pair<float, int32_t>>& rates, int32_t widestName = 40) {
  static std::vector<std::vector<AnaPoint>> storage;
  AnaData data = {};
  data.shortestFrame = 1;
  data.sameRate = 1;
  for (const auto& [fps, frames] : rates) {
    storage.emplace_back();
    for (int32_t i = 0; i < frames; ++i) storage.back().push_back({i / fps, 100, i % 25 == 0});
    AnaFile& f = data.files[data.fileCount];
    f.framesPerSecond = fps;
    f.secondsPerFrame = 1 / fps;
    f.frameCount = frames;
    data.series[data.fileCount].points = storage.back().data();
    data.longestTime = std::max(data.longestTime, (frames - 1) / fps);
    data.shortestFrame = std::min(data.shortestFrame, 1 / fps);
    if (data.fileCount && fps != data.files[0].framesPerSecond) data.sameRate = 0;
    ++data.fileCount;
  }
  data.widestName = widestName;
  return data;
}

TEST(AnaView, ZoomBoundsInTheirOrder) {
  // Two frames at 25 a second fill the plot: the fill rule comes last and wins over 100 pixels a frame.
  AnaData two = Files({{25, 2}});
  AnaSettings view;
  view.horizontalScale = 1;
  AnaClampZoom(two, &view, 1050);
  EXPECT_FLOAT_EQ(view.horizontalScale * two.longestTime, 1050);
  // A long file: at most 100 pixels a frame.
  AnaData longer = Files({{25, 1000}});
  view.horizontalScale = 1e6f;
  AnaClampZoom(longer, &view, 1050);
  EXPECT_FLOAT_EQ(view.horizontalScale, 2500);
  // A widened window keeps the data filling the plot.
  view.horizontalScale = 1050 / longer.longestTime;
  AnaClampZoom(longer, &view, 1500);
  EXPECT_FLOAT_EQ(view.horizontalScale * longer.longestTime, 1500);
  // A window narrower than its margins (no plot): wheel notches out never take the scale to 0, which
  // would make the next offset NaN.
  AnaData one = Files({{1, 50}});
  const AnaLayout tiny = AnaComputeLayout(one, 200, 150);
  ASSERT_LE(tiny.PlotWidth(), 0);
  view = AnaSettings{};
  for (int32_t k = 0; k < 10; ++k) AnaWheelZoom(one, &view, tiny, 100, -27.25f);
  EXPECT_GT(view.horizontalScale, 0);
  EXPECT_TRUE(std::isfinite(view.horizontalOffset));
}

TEST(AnaView, LayoutByFilesAndRates) {
  const AnaLayout one = AnaComputeLayout(Files({{25, 10}}), 1280, 720);
  EXPECT_EQ(one.x0, 180);
  EXPECT_EQ(one.y0, 50);
  EXPECT_EQ(one.x1, 1230);
  EXPECT_EQ(one.y1, 720 - 35 - 2 * 18 - 40);
  const AnaLayout differing = AnaComputeLayout(Files({{25, 10}, {30, 10}}, 300), 1280, 720);
  EXPECT_EQ(differing.x0, 320);
  EXPECT_EQ(differing.y1, 720 - 35 - 3 * 38);
  const AnaLayout shared = AnaComputeLayout(Files({{25, 10}, {25, 10}}, 100), 1280, 720);
  EXPECT_EQ(shared.columns, (1280 - 40) / 180);
  EXPECT_EQ(shared.y0, 40);
  const AnaLayout tiny = AnaComputeLayout(Files({{25, 10}}), 200, 150);  // smaller than the margins
  EXPECT_LT(tiny.PlotWidth(), 0);
}

TEST(AnaView, GridAndTimeSteps) {
  struct Grid {
    float top;
    int32_t height;
    double step;
    int32_t mantissa;
  } grids[] = {{1000, 500, 50, 5}, {1500, 1200, 50, 5}, {70000, 250, 5000, 5}, {100, 150, 20, 2}, {3, 301, 0.2, 2}, {10, 600, 0.5, 5}};
  for (const Grid& g : grids) {
    int32_t mantissa = 0;
    EXPECT_NEAR(AnaGridStep(g.top, g.height, &mantissa), g.step, g.step * 1e-9) << g.top << " " << g.height;
    EXPECT_EQ(mantissa, g.mantissa);
  }
  struct Time {
    double span, step;
    int32_t every;
  } times[] = {{1.5, 0.1, 5}, {4, 0.2, 10}, {3, 0.1, 10}, {2.4, 0.1, 10}, {15, 0.5, 10}, {60, 2, 10},
               {100, 5, 6}, {300, 10, 6}, {20000, 1800, 10}, {200000, 3600, 10}, {0.3, 0.1, 1}, {0.8, 0.1, 2}};
  for (const Time& t : times) {
    int32_t every = 0;
    EXPECT_DOUBLE_EQ(AnaTimeStep(t.span, &every), t.step) << t.span;
    EXPECT_EQ(every, t.every) << t.span;
  }
}

TEST(AnaView, RightArrowThreeTimesScrollsThreePlotWidthsAndStopsAtTheEnd) {
  AnaData data = Files({{25, 2500}});  // 100 s
  AnaSettings view;
  view.horizontalScale = 50;  // 5000 pixels of data in a 1000-pixel plot
  for (int32_t press = 0; press < 3; ++press) AnaKeyScroll(data, &view, 1000, true, false, false, false);
  EXPECT_FLOAT_EQ(view.scrollVelocity, -3000);
  for (int32_t frame = 0; frame < 1000 && view.scrollVelocity != 0; ++frame)
    AnaSmoothScroll(data, &view, 1000, 1 / 60.0f, false);
  EXPECT_FLOAT_EQ(view.horizontalOffset, -3000);
  for (int32_t press = 0; press < 3; ++press) AnaKeyScroll(data, &view, 1000, true, false, false, false);
  for (int32_t frame = 0; frame < 1000 && view.scrollVelocity != 0; ++frame)
    AnaSmoothScroll(data, &view, 1000, 1 / 60.0f, false);
  EXPECT_FLOAT_EQ(view.horizontalOffset, 1000 - 50 * data.longestTime);  // the end of the data
  AnaKeyScroll(data, &view, 1000, false, false, true, false);  // Home
  for (int32_t frame = 0; frame < 1000 && view.scrollVelocity != 0; ++frame)
    AnaSmoothScroll(data, &view, 1000, 1 / 60.0f, false);
  EXPECT_FLOAT_EQ(view.horizontalOffset, 0);
}

TEST(AnaView, DragAndWheelZoom) {
  AnaData data = Files({{25, 2501}});  // 100 s
  const AnaLayout layout = {180, 50, 1180, 600, 1};
  AnaSettings view;
  view.horizontalScale = 10;  // the whole file in the plot
  AnaDragZoom(data, &view, layout, 380, 680);  // 20 s to 50 s
  EXPECT_FLOAT_EQ(view.horizontalScale, 1000 / 30.0f);
  EXPECT_FLOAT_EQ(view.horizontalOffset, -20 * view.horizontalScale);
  // The time under the mouse stays under it.
  const float before = (700 - 180 - view.horizontalOffset) / view.horizontalScale;
  AnaWheelZoom(data, &view, layout, 700, 1);
  EXPECT_NEAR((700 - 180 - view.horizontalOffset) / view.horizontalScale, before, 1e-3);
  // Fifty notches at once: bounded, finite.
  AnaWheelZoom(data, &view, layout, 700, 50);
  EXPECT_FLOAT_EQ(view.horizontalScale, 100 * 25.0f);
  AnaWheelZoom(data, &view, layout, 700, -50);
  EXPECT_FLOAT_EQ(view.horizontalScale, 10);
  EXPECT_TRUE(std::isfinite(view.horizontalOffset));
}

TEST(AnaView, HoverTakesTheNearestVisibleFrame) {
  AnaData data = Files({{25, 100}});
  const AnaLayout layout = {180, 50, 1180, 600, 1};
  AnaSettings view;
  view.horizontalScale = 250;  // 10 pixels a frame
  EXPECT_EQ(AnaHoverFrame(data, view, layout, 0, 0), 0);  // left of the plot: the first frame
  EXPECT_EQ(AnaHoverFrame(data, view, layout, 0, 180 + 54), 5);
  view.horizontalOffset = -900;  // frames 90.. visible
  EXPECT_EQ(AnaHoverFrame(data, view, layout, 0, 180), 90);
  view.horizontalOffset = -5000;  // nothing of the file visible
  EXPECT_EQ(AnaHoverFrame(data, view, layout, 0, 500), -1);
}

TEST(AnaStatBoxes, SharedBoxJustAboveAndStackingInsideTheWindow) {
  {
    // Two files at the same time: a white shared box just above theirs holds the time.
    AnaStatBox boxes[3] = {{400, 300, 0, 1.0f, 25, 800, 20000, {150, 250, 250, 255}, false},
                           {400, 320, 0, 1.0f, 30, 900, 27000, {250, 150, 250, 255}, false}};
    const int32_t count = AnaLayOutStatBoxes(boxes, 2, 2, 600, 24);
    ASSERT_EQ(count, 3);
    EXPECT_TRUE(boxes[0].shared);
    EXPECT_EQ(boxes[0].colour[0], 255);
    EXPECT_EQ(boxes[0].time, 1.0f);
    EXPECT_EQ(boxes[0].frame, -1);  // the indices differ
    EXPECT_EQ(boxes[0].height, 24 + 10);
    EXPECT_EQ(boxes[1].time, -1);
    EXPECT_EQ(boxes[1].height, 3 * 24 + 10);
    EXPECT_LE(boxes[0].y + boxes[0].height, boxes[1].y);
  }
  {
    // Eight boxes near the bottom of a short window: stacked upwards, none above the top.
    AnaStatBox boxes[9];
    for (int32_t i = 0; i < 8; ++i)
      boxes[i] = {100 + i, 190, 0, 0.1f * i, i, 100, 2500, {1, 2, 3, 255}, false};
    const int32_t count = AnaLayOutStatBoxes(boxes, 8, 8, 200, 24);
    ASSERT_EQ(count, 8);
    for (int32_t i = 0; i < count; ++i) {
      EXPECT_GE(boxes[i].y, 0) << i;
      if (i > 0) {
        EXPECT_GE(boxes[i].y, boxes[i - 1].y + boxes[i - 1].height) << i;
      }
    }
  }
}

}  // namespace
