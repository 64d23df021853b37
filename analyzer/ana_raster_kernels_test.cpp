// The zoomed-out series picture is the same, to the byte, with every processor level's kernels as with
// the scalar ones: whole dense graphs of several files, in both units, with and without averages, on
// plots whose heights cut the kernels' vectors anywhere, and with values far beyond the plot.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "analyzer/ana_raster.h"
#include "analyzer/ana_view.h"
#include "platform/cpu_features.h"

namespace {

// Frame sizes that wander as a compressed clip's do, key frames every 50 and larger; file 3 holds
// values far above the plot and ones that are not numbers.
struct DenseFiles {
  std::vector<AnaPoint> points[ANA_MAX_FILES], averages[ANA_MAX_FILES];
  AnaData data = {};

  explicit DenseFiles(int32_t fileCount) {
    for (int32_t f = 0; f < fileCount; ++f) {
      const float fps = 20.0f + 5 * f;
      const int32_t frames = 3000 + 1500 * f;
      uint32_t seed = 2654435761u * static_cast<uint32_t>(f + 1);
      float sum = 0;
      for (int32_t i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const bool key = i % 50 == 0;
        float value = (key ? 40000.0f : 6000.0f) + static_cast<float>((seed >> 12) % (20000u * (f + 1)));
        if (f == 3 && i % 97 == 5) value = i % 2 ? std::numeric_limits<float>::quiet_NaN() : 1e30f;
        sum += value;
        points[f].push_back({i / fps, value, key ? 1u : 0u});
        averages[f].push_back({i / fps, sum / (i + 1), 0});
      }
      data.files[f] = {"x.kv2", 1 / fps, fps, frames, 0};
      data.series[f] = {points[f].data(), averages[f].data()};
      data.longestTime = std::max(data.longestTime, (frames - 1) / fps);
      ++data.fileCount;
    }
  }
};

TEST(AnaRasterKernels, EveryLevelPaintsTheScalarPicture) {
  if (!(CpuFeatureWord & CPU_PROBED)) CpuDetectFeatures(0, 0);
  std::vector<AnaRasterKernelTable> tables;
  for (uint32_t word : {uint32_t{CPU_SSE2}, uint32_t{CPU_SSE2 | CPU_AVX2}}) {
    if (!CpuHasAll(CpuFeatureWord, word)) continue;
    AnaRasterKernelTable t;
    AnaRasterKernelTableFill(&t, word);
    tables.push_back(t);
  }
  if (tables.empty()) GTEST_SKIP() << "no processor level beyond the scalar one";
  AnaRasterKernelTable scalar;
  AnaRasterKernelTableFill(&scalar, 0);
  const DenseFiles files(4);
  for (int32_t mode = 0; mode < 4; ++mode) {
    AnaSettings view;
    view.bytesPerFrame = mode & 1;
    view.showAverage = mode >> 1;
    for (const auto& [width, height] : {std::pair{600, 301}, std::pair{257, 97}, std::pair{40, 7}, std::pair{300, 1}}) {
      view.horizontalScale = width / files.data.longestTime * (mode == 3 ? 4 : 1);
      view.horizontalOffset = mode == 3 ? -width : 0;  // scrolled into the middle, still dense
      view.verticalScale = height / (view.bytesPerFrame ? 120000.0f : 2.4e6f);
      AnaRasterImage reference, image;
      AnaRasterSeries(files.data, view, width, height, &reference, scalar);
      for (const AnaRasterKernelTable& table : tables) {
        AnaRasterSeries(files.data, view, width, height, &image, table);
        ASSERT_EQ(image.rgba.size(), reference.rgba.size());
        size_t differing = 0;
        for (size_t i = 0; i < image.rgba.size(); ++i) differing += image.rgba[i] != reference.rgba[i];
        EXPECT_EQ(differing, 0u) << table.name << ", mode " << mode << ", " << width << " x " << height;
      }
      size_t painted = 0;
      for (uint32_t p : reference.rgba) painted += p != 0;
      EXPECT_GT(painted, reference.rgba.size() / 20) << "mode " << mode << ", " << width << " x " << height;
    }
  }
}

}  // namespace
