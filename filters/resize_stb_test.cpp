// One horizontal axis resized through our samplers and horizontal gather kernels against
// stb_image_resize doing the same one-axis float resize (its rows are kept: the vertical box filter
// at scale 1 gives each output row its one input row).
//
// Reflect differs at the right edge: stb mirrors there about the edge itself (m -> m - 1) but
// about the first pixel on the left (-1 -> 1); ours mirrors about the edge pixel on both sides
// (m -> m - 2). The right half of a reflect row is therefore compared with stb's left half of the
// mirrored row.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "filters/testing/resize_test_support.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace {

constexpr int kRows = 3;

std::vector<float> StbResize(const std::vector<float>& in, int in_w, int out_w, int channels, stbir_filter filter,
                             stbir_edge edge) {
  std::vector<float> out(size_t(out_w) * kRows * size_t(channels));
  const int ok = stbir_resize(in.data(), in_w, kRows, 0, out.data(), out_w, kRows, 0, STBIR_TYPE_FLOAT, channels,
                              STBIR_ALPHA_CHANNEL_NONE, 0, edge, STBIR_EDGE_CLAMP, filter, STBIR_FILTER_BOX,
                              STBIR_COLORSPACE_LINEAR, nullptr);
  EXPECT_EQ(ok, 1);
  return out;
}

// Each row's pixels in reverse order.
std::vector<float> Mirror(const std::vector<float>& image, int width, int channels) {
  std::vector<float> out(image.size());
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < channels; ++k)
        out[(size_t(y) * size_t(width) + size_t(width - 1 - x)) * size_t(channels) + size_t(k)] =
            image[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(k)];
  return out;
}

std::vector<float> OurResize(const std::vector<float>& in, int in_w, int out_w, int channels, int filter, int edge) {
  TestSampler t;
  TestSamplerBuild(&t, in_w, out_w, filter, edge, true);
  EXPECT_TRUE(t.ok);
  TestHorizontalAxis axis;
  TestHorizontalAxisBuild(&axis, t, channels, ResizeHorizontalGatherKernels());
  std::vector<float> row(size_t(axis.row_pixels) * size_t(channels));
  std::vector<float> out(size_t(out_w) * kRows * size_t(channels));
  for (int y = 0; y < kRows; ++y) {
    TestHorizontalAxisRow(axis, in.data() + size_t(y) * size_t(in_w) * size_t(channels), row.data());
    TestHorizontalAxisRun(axis, row.data(), out.data() + size_t(y) * size_t(out_w) * size_t(channels));
  }
  return out;
}

TEST(ResizeAgainstStb, OneAxisAgreesToFiveDecimals) {
  struct FilterPair {
    int ours;
    stbir_filter stb;
  };
  const FilterPair filters[] = {{RESIZE_FILTER_TRIANGLE, STBIR_FILTER_TRIANGLE},
                                {RESIZE_FILTER_CUBIC_BSPLINE, STBIR_FILTER_CUBICBSPLINE},
                                {RESIZE_FILTER_CATMULL_ROM, STBIR_FILTER_CATMULLROM},
                                {RESIZE_FILTER_CUBIC_B3, STBIR_FILTER_MITCHELL}};
  struct EdgePair {
    int ours;
    stbir_edge stb;
  };
  const EdgePair edges[] = {{RESIZE_EDGE_CLAMP, STBIR_EDGE_CLAMP},
                            {RESIZE_EDGE_REFLECT, STBIR_EDGE_REFLECT},
                            {RESIZE_EDGE_WRAP, STBIR_EDGE_WRAP}};
  const std::pair<int, int> sizes[] = {{64, 32}, {32, 64}, {100, 37}, {37, 100}, {250, 249}, {19, 400},
                                       {400, 19}, {1000, 333}, {96, 96}, {1080, 1920}};
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (int channels : {1, 2, 3, 4})
    for (auto [in_w, out_w] : sizes) {
      std::vector<float> in(size_t(in_w) * kRows * size_t(channels));
      for (float& v : in) v = value(rng);
      for (const FilterPair& f : filters)
        for (const EdgePair& e : edges) {
          const std::vector<float> ours = OurResize(in, in_w, out_w, channels, f.ours, e.ours);
          std::vector<float> theirs = StbResize(in, in_w, out_w, channels, f.stb, e.stb);
          if (e.ours == RESIZE_EDGE_REFLECT) {
            const std::vector<float> mirrored = StbResize(Mirror(in, in_w, channels), in_w, out_w, channels, f.stb, e.stb);
            const std::vector<float> back = Mirror(mirrored, out_w, channels);
            for (int y = 0; y < kRows; ++y)
              for (int j = out_w / 2; j < out_w; ++j)
                for (int k = 0; k < channels; ++k) {
                  const size_t i = (size_t(y) * size_t(out_w) + size_t(j)) * size_t(channels) + size_t(k);
                  theirs[i] = back[i];
                }
          }
          double worst = 0;
          size_t at = 0;
          for (size_t i = 0; i < ours.size(); ++i)
            if (std::fabs(double(ours[i]) - theirs[i]) > worst) worst = std::fabs(double(ours[i]) - theirs[i]), at = i;
          EXPECT_LE(worst, 1e-5) << in_w << " -> " << out_w << " C " << channels << " filter " << f.ours << " edge "
                                 << e.ours << ": float " << at << " ours " << ours[at] << " stb " << theirs[at];
        }
    }
}

}  // namespace
