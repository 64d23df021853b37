// The zoomed-out series picture: when it is used, and what it paints where, in the graph's order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analyzer/ana_raster.h"
#include "analyzer/ana_view.h"

namespace {

// Files made of points directly: frame i at i / fps seconds, of value(i) bytes, a key frame where
// asked, and a flat moving average.
struct Files {
  std::vector<AnaPoint> points[ANA_MAX_FILES], averages[ANA_MAX_FILES];
  AnaData data = {};

  template <typename Value>
  void Add(int32_t frames, float fps, Value value, int32_t keyFrame = -1, float average = 0) {
    const int32_t f = data.fileCount++;
    for (int32_t i = 0; i < frames; ++i) {
      points[f].push_back({i / fps, value(i), i == keyFrame ? 1u : 0u});
      averages[f].push_back({i / fps, average, 0});
    }
    data.files[f] = {"x.kv2", 1 / fps, fps, frames, 0};
    data.series[f] = {points[f].data(), averages[f].data()};
    data.longestTime = std::max(data.longestTime, frames > 0 ? (frames - 1) / fps : 0.0f);
  }
};

uint32_t Pixel(const uint8_t* c) { return c[0] | c[1] << 8 | c[2] << 16 | uint32_t{c[3]} << 24; }

struct Picture {
  AnaRasterImage image;
  uint32_t At(int32_t column, int32_t row) const { return image.rgba[static_cast<size_t>(column) * image.height + row]; }
  // The row whose centre lies at y from the plot's bottom (negative upwards).
  int32_t Row(float y) const { return static_cast<int32_t>(std::lround(y - 1.25f + image.height)); }
};

TEST(AnaRaster, UsedOnlyWhenEverySeriesSendsMoreThanTwoPointsAPixel) {
  constexpr int32_t kWidth = 100;
  const auto flat = [](int32_t) { return 1000.0f; };
  struct Case {
    std::vector<int32_t> frames;
    bool dense;
  } cases[] = {
      {{200}, false}, {{201}, true}, {{5000, 150}, false}, {{5000, 0}, true}, {{0}, false}, {{}, false},
  };
  for (const Case& c : cases) {
    Files files;
    for (int32_t n : c.frames) files.Add(n, 25, flat);
    AnaSettings view;
    view.horizontalScale = files.data.longestTime > 0 ? kWidth / files.data.longestTime : 1;
    EXPECT_EQ(AnaSeriesDense(files.data, view, kWidth), c.dense) << c.frames.size() << " files, first " << (c.frames.empty() ? 0 : c.frames[0]);
  }
  // Zoomed in on a long file, only the visible points count.
  Files files;
  files.Add(100000, 25, flat);
  AnaSettings view;
  view.horizontalScale = kWidth / 4.0f;  // 100 frames across the plot
  view.horizontalOffset = -1000 * view.horizontalScale;
  EXPECT_FALSE(AnaSeriesDense(files.data, view, kWidth));
}

TEST(AnaRaster, LineDotsKeyDiscAndAveragePaintedInTheGraphsOrder) {
  // 2,000 frames across 100 columns; even frames at 1,000 bytes, odd ones at 3,000 (y -10 and -30
  // at 0.01 pixels a byte), a key frame at 1,000 and the average at 1,200.
  Files files;
  files.Add(2000, 25, [](int32_t i) { return i % 2 ? 3000.0f : 1000.0f; }, 1000, 1200);
  AnaSettings view;
  view.showAverage = 0;
  view.horizontalScale = 100 / files.data.longestTime;
  view.verticalScale = 0.01f;
  Picture picture;
  AnaRasterSeries(files.data, view, 100, 60, &picture.image);
  ASSERT_EQ(picture.image.rgba.size(), 100u * 60);
  uint8_t line[4];
  AnaSeriesLineColour(0, false, line);
  const uint32_t dot = Pixel(kAnaFileColours[0]), red = 0xFF0000FF;
  const int32_t column = 20, keyColumn = 50;  // the key frame stands at x = 50 * 99.95 / 99.95
  // Dots at both levels, the line between them, nothing beyond the dots' rims.
  EXPECT_EQ(picture.At(column, picture.Row(-10)), dot);
  EXPECT_EQ(picture.At(column, picture.Row(-30)), dot);
  EXPECT_EQ(picture.At(column, picture.Row(-20)), Pixel(line));
  EXPECT_EQ(picture.At(column, picture.Row(-36)), 0u);
  EXPECT_EQ(picture.At(column, picture.Row(-4)), 0u);
  // The key frame (at 1,000 bytes) is a red disc over the dots, its rim partly covered.
  EXPECT_EQ(picture.At(keyColumn, picture.Row(-10)), red);
  EXPECT_EQ(picture.At(keyColumn, picture.Row(-6)), red);
  const uint32_t rim = picture.At(keyColumn, picture.Row(-10) + 5);
  EXPECT_GT(rim >> 24, 0u);
  EXPECT_LT(rim >> 24, 255u);
  EXPECT_EQ(rim & 0xFF, rim >> 24);  // red, premultiplied
  EXPECT_EQ(rim & 0xFFFF00, 0u);
  // The moving average is drawn last, over the key disc; the disc's centre stays clear of it.
  view.showAverage = 1;
  AnaRasterSeries(files.data, view, 100, 60, &picture.image);
  uint8_t average[4];
  AnaSeriesLineColour(0, true, average);
  EXPECT_EQ(picture.At(keyColumn, picture.Row(-12)), Pixel(average));
  EXPECT_EQ(picture.At(keyColumn, picture.Row(-10)), red);
}

TEST(AnaRaster, FarOffValuesAndTinyPlotsPaintInsideThePicture) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  Files files;
  files.Add(3000, 25, [](int32_t i) { return i % 3 ? 3e9f : 1e30f; }, 10);
  files.Add(3000, 25, [&](int32_t i) { return i % 7 ? nan : inf; }, 20);
  AnaSettings view;
  view.horizontalScale = 1e6f;
  view.verticalScale = 1e9f;
  for (const auto& [width, height] : {std::pair{200, 150}, std::pair{1, 1}, std::pair{0, 10}, std::pair{-5, -5}}) {
    Picture picture;
    AnaRasterSeries(files.data, view, width, height, &picture.image);
    EXPECT_EQ(picture.image.rgba.size(), static_cast<size_t>(std::max(width, 0)) * std::max(height, 0));
  }
  // Everything above the plot paints nothing.
  Files above;
  above.Add(3000, 25, [](int32_t) { return 1e6f; }, 0, 1e6f);
  view.horizontalScale = 100 / above.data.longestTime;
  view.verticalScale = 1;
  Picture picture;
  AnaRasterSeries(above.data, view, 100, 60, &picture.image);
  for (uint32_t p : picture.image.rgba) ASSERT_EQ(p, 0u);
}

}  // namespace
