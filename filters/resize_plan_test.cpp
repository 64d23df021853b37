/*
 * Checks the choices made while a plan is built: filter, period, alpha mode, splits, pass order
 * and cache budget. No pixel is filtered, so the descriptors carry null image pointers and the
 * tests look at the finished plan or call the choosing functions directly. The fixture fills a
 * descriptor, a test may change it, and ResizeBuildPlan then hangs the plan on it for the fixture
 * to free.
 */
#include "filters/resize_plan.h"

#include <gtest/gtest.h>

#include "filters/resize_run.h"
#include "filters/testing/resize_test_support.h"

namespace {

// A descriptor of a float resize without pixels: enough to build and inspect a plan.
struct PlanFixture {
  ResizeDescriptor d{};
  PlanFixture(int32_t in_w, int32_t in_h, int32_t out_w, int32_t out_h, int32_t in_layout, int32_t out_layout) {
    ResizeDescriptorInit(&d, nullptr, in_w, in_h, 0, nullptr, out_w, out_h, 0, in_layout, RESIZE_TYPE_FLOAT);
    d.output_layout = out_layout;
    d.fast_alpha = 1;
  }
  // Runs after refused builds too, when d.plan is still null, which ResizeFreePlan accepts.
  ~PlanFixture() { ResizeFreePlan(d.plan); }
};

TEST(ResizePlan, HalvingBindsTheCubicWithAUniformPeriod) {
  PlanFixture f(1920, 1080, 960, 540, RESIZE_LAYOUT_BGRA_PM, RESIZE_LAYOUT_BGRA_PM);
  ASSERT_GT(ResizeBuildPlan(&f.d, 1), 0);
  const ResizePlan* p = f.d.plan;
  for (const ResizeAxisSampler* s : {&p->horizontal, &p->vertical}) {
    EXPECT_EQ(s->filter, RESIZE_FILTER_CUBIC_B3);
    // Halving doubles the cubic's reach of 2 to a radius of 4 input pixels, so one output pixel
    // spans 2 x 4 = 8 of them.
    EXPECT_EQ(s->filter_pixel_width, 8);
    EXPECT_DOUBLE_EQ(ResizeSamplerRadius(s, nullptr), 4.0);
    EXPECT_TRUE(s->scale_info.rational);
    EXPECT_EQ(s->scale_info.numerator, 1u);
    EXPECT_EQ(s->scale_info.denominator, 2u);
  }
  // At exactly 1/2 the filter centre moves two whole input columns per output pixel, so its place
  // between columns repeats at once and one set of weights serves the whole periodic stretch.
  EXPECT_EQ(p->horizontal.period_length, 1);
  EXPECT_NE(p->horizontal_uniform, nullptr);
  EXPECT_EQ(p->working_channels, 4);
  EXPECT_EQ(f.d.needs_rebuild, 0);
  EXPECT_NE(p->vertical.contributors, p->horizontal.contributors);
  // A square frame: both axes alike, the vertical pass reads the horizontal weights.
  PlanFixture square(512, 512, 256, 256, RESIZE_LAYOUT_BGRA_PM, RESIZE_LAYOUT_BGRA_PM);
  ASSERT_GT(ResizeBuildPlan(&square.d, 1), 0);
  EXPECT_EQ(square.d.plan->vertical.contributors, square.d.plan->horizontal.contributors);
  EXPECT_EQ(square.d.plan->vertical.coefficients, square.d.plan->horizontal.coefficients);
}

TEST(ResizePlan, AlphaModesAndChannelMismatch) {
  {
    PlanFixture f(64, 32, 32, 16, RESIZE_LAYOUT_BGRA, RESIZE_LAYOUT_BGRA_PM);
    ASSERT_GT(ResizeBuildPlan(&f.d, 1), 0);
    EXPECT_EQ(f.d.plan->alpha_mode, RESIZE_ALPHA_PREMULTIPLY);
    EXPECT_NE(f.d.plan->alpha_weight, nullptr);
    EXPECT_EQ(f.d.plan->alpha_unweight, nullptr);
  }
  {
    // Three channels in against four out: the build refuses and leaves the descriptor without a
    // plan.
    PlanFixture f(64, 32, 32, 16, RESIZE_LAYOUT_BGR, RESIZE_LAYOUT_BGRA);
    EXPECT_EQ(ResizeBuildPlan(&f.d, 1), 0);
    EXPECT_EQ(f.d.plan, nullptr);
  }
  // Internal layouts: 6 straight B,G,R,A, 12 premultiplied, 3 B,G,R.
  struct Case {
    int in, out, fast;
    bool point;
    int mode;
  };
  // The point case keeps mode 0 although both sides are straight: point filters pick a pixel and
  // blend none, so colour needs no weighting by alpha.
  for (const Case& c : {Case{6, 12, 1, false, 1}, Case{6, 6, 0, false, 2}, Case{12, 6, 1, false, 3},
                        Case{6, 6, 1, false, 4}, Case{6, 6, 1, true, 0}, Case{12, 12, 1, false, 0},
                        Case{3, 3, 1, false, 0}})
    EXPECT_EQ(ResizeChooseAlphaMode(c.in, c.out, c.fast, c.point), c.mode) << c.in << " " << c.out;
}

// One descriptor serves all the requests, so a refused value is put back before the next one is
// tried. The hook's single failure is used up by the first build after it; the next build
// succeeds, and the last is refused because that plan is still there.
TEST(ResizePlan, RefusedRequests) {
  PlanFixture f(64, 32, 32, 16, RESIZE_LAYOUT_BGRA_PM, RESIZE_LAYOUT_BGRA_PM);
  f.d.filter_h = 14;
  EXPECT_EQ(ResizeBuildPlan(&f.d, 1), 0);
  f.d.filter_h = 0;
  EXPECT_EQ(ResizeBuildPlan(&f.d, 0), 0);
  f.d.output_width = 0;
  EXPECT_EQ(ResizeBuildPlan(&f.d, 1), 0);
  f.d.output_width = 32;
  ResizeFailNextPlanAllocations(1);
  EXPECT_EQ(ResizeBuildPlan(&f.d, 1), 0);
  EXPECT_GT(ResizeBuildPlan(&f.d, 1), 0);
  EXPECT_EQ(ResizeBuildPlan(&f.d, 1), 0);  // a plan exists already
}

TEST(ResizePlan, OnePixelWideOutputHasOneChunkAndOneColumn) {
  PlanFixture f(1920, 1080, 1, 1080, RESIZE_LAYOUT_BGRA_PM, RESIZE_LAYOUT_BGRA_PM);
  // 64 splits are asked for, but a single output column cannot be divided among chunks.
  ASSERT_GT(ResizeBuildPlan(&f.d, 64), 0);
  EXPECT_EQ(f.d.plan->chunk_count, 1);
  EXPECT_EQ(f.d.plan->split_columns, 1);
}

TEST(ResizePlan, SplitChoice) {
  // A large frame: 1000 requested splits are 256 at most, and choose as 256 do.
  const ResizeSplitChoice many = ResizeChooseSplits(1000, 3840, 2160, 7680, 16, 8, 2.0, 4, 4);
  const ResizeSplitChoice capped = ResizeChooseSplits(256, 3840, 2160, 7680, 16, 8, 2.0, 4, 4);
  EXPECT_LE(many.columns * many.rows, 256);
  EXPECT_GT(many.columns * many.rows, 1);
  EXPECT_EQ(many.columns, capped.columns);
  EXPECT_EQ(many.rows, capped.rows);
  // Little work: one split.
  const ResizeSplitChoice tiny = ResizeChooseSplits(64, 8, 8, 16, 4, 8, 2.0, 1, 4);
  EXPECT_EQ(tiny.columns * tiny.rows, 1);
  // Never more rows than the output has, nor columns than 16-pixel strips.
  const ResizeSplitChoice flat = ResizeChooseSplits(256, 20000, 2, 40000, 16, 8, 2.0, 8, 4);
  EXPECT_LE(flat.rows, 2);
  EXPECT_LE(flat.columns, 20000 / 16);
}

TEST(ResizePlan, VerticalFirstChoice) {
  // (input w, h, output w, h, channels, expected): worked by hand from the cost tables, e.g. halving
  // with four channels: (1920 - 960) * 1000 * 540 * 9 = 4665600000 > 2766 * 2880 * 540 = 4301683200.
  struct Case {
    int32_t iw, ih, ow, oh, channels;
    bool vertical_first;
  };
  for (const Case& c : {Case{1920, 1080, 960, 540, 4, false}, Case{1920, 1080, 1920, 540, 4, true},
                        Case{1920, 1080, 960, 1080, 4, false}, Case{960, 540, 1920, 1080, 4, false},
                        Case{1920, 1080, 1280, 360, 1, true}, Case{4000, 4000, 3999, 100, 4, true}}) {
    TestSampler h, v;
    TestSamplerBuild(&h, c.iw, c.ow, 0, RESIZE_EDGE_CLAMP, true);
    TestSamplerBuild(&v, c.ih, c.oh, 0, RESIZE_EDGE_CLAMP, false);
    ASSERT_TRUE(h.ok && v.ok);
    EXPECT_EQ(ResizeChooseVerticalFirst(&h.s, &v.s, c.channels), c.vertical_first)
        << c.iw << "x" << c.ih << " -> " << c.ow << "x" << c.oh;
  }
}

TEST(ResizePlan, CacheBudget) {
  // The eighth is added after the clamp: 262144 + 32768 = 294912 bytes for an unknown L2, and
  // 524288 + 65536 = 589824 for 2048 KB.
  EXPECT_EQ(ResizeCacheBudget(0), 256 * 1024 + 32 * 1024);
  EXPECT_EQ(ResizeCacheBudget(256), 256 * 1024 + 32 * 1024);
  EXPECT_EQ(ResizeCacheBudget(2048), 512 * 1024 + 64 * 1024);
}

}  // namespace
