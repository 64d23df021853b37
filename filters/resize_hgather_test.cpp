/*
 * Checks the gather kernels for exact float results, because the order in which tap products are
 * added is part of their contract. DocumentedSum recomputes that order in plain loops, and
 * CheckSpan compares each output channel with it and with a double sum. MakeSpan supplies random
 * records and input from a generator with a fixed seed, and Tables lets the same checks run on the
 * scalar kernels and on those the process picked. Other tests use hand-made inputs where another
 * order gives another number, or sentinel floats that show writes past the span.
 */
#include "filters/resize_hgather.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The scalar table and the process's table (its vector kernels where the processor has them).
std::vector<const ResizeHorizontalGatherTable*> Tables() {
  // Static storage keeps the returned pointer valid after the call. Feature word 0 leaves the
  // scalar kernels in place, and each call refills the table with the same contents.
  static ResizeHorizontalGatherTable scalar;
  ResizeHorizontalGatherTableFill(&scalar, 0);
  return {&scalar, ResizeHorizontalGatherKernels()};
}

// Back-to-back records of width w.
struct Records {
  int w, rs;
  // Zero-filled, so the pad float after the weights is 0 without being set. Width 3 takes 2 + 3 +
  // 1 = 6 floats a record, which stride() reports as 24 bytes.
  std::vector<float> data;
  Records(int width, int count) : w(width), rs(ResizeRecordStrideFloats(width)), data(size_t(count * rs), 0.0f) {}
  ResizeCoefficientRecord* at(int j) { return reinterpret_cast<ResizeCoefficientRecord*>(&data[size_t(j * rs)]); }
  float* weights(int j) { return ResizeRecordWeights(at(j)); }
  void Set(int j, int step, int taps, std::vector<float> w) {
    at(j)->input_step = step;
    at(j)->tap_count = taps;
    for (size_t k = 0; k < w.size(); ++k) weights(j)[k] = w[k];
  }
  const ResizeCoefficientRecord* first() { return at(0); }
  int32_t stride() const { return rs * 4; }
};

// The sum of one channel's tap products in the documented grouping, written out plainly.
float DocumentedSum(int channels, int width, const std::vector<float>& t, bool exact_width3) {
  const int n = int(t.size());
  // Only the exact width-3 kernels add in tap order; with two channels, width 3 goes through the
  // lanes below and gives (t0 + t2) + t1.
  if (exact_width3 && width == 3 && channels != 2) return (t[0] + t[1]) + t[2];
  if (channels == 4 || channels == 7) {
    float even = t[0], odd = 0;
    for (int k = 2; k < n; k += 2) even = even + t[size_t(k)];
    if (n == 1) return even;
    odd = t[1];
    for (int k = 3; k < n; k += 2) odd = odd + t[size_t(k)];
    return even + odd;
  }
  float lane[4] = {};
  for (int r = 0; r < 4 && r < n; ++r) {
    // Each lane starts from its first product and takes every fourth one after it, so with six
    // taps lane 0 holds t0 + t4 and lane 1 holds t1 + t5.
    lane[r] = t[size_t(r)];
    for (int k = r + 4; k < n; k += 4) lane[r] = lane[r] + t[size_t(k)];
  }
  switch (n) {
    case 1: return lane[0];
    case 2: return lane[0] + lane[1];
    case 3: return (lane[0] + lane[2]) + lane[1];
    default: return (lane[0] + lane[2]) + (lane[1] + lane[3]);
  }
}

TEST(ResizeHorizontalGather, WidthThreeGroupings) {
  // Half the spacing of floats just above 1, so 1 + 2^-24 rounds back to 1. The products 1, 2^-24
  // and -1 thus sum to 0 in tap order, but to 2^-24 when the two ones cancel first.
  const float tiny = std::ldexp(1.0f, -24);
  for (const ResizeHorizontalGatherTable* table : Tables())
    for (int c : kResizeChannelCounts) {
      Records r(3, 1);
      r.Set(0, 3 * c, 3, {1, 1, 1});
      std::vector<float> in, out(size_t(c) + 1, 7.0f);
      for (float v : {1.0f, tiny, -1.0f})
        for (int k = 0; k < c; ++k) in.push_back(v);
      in.push_back(0.0f);  // the float a width-3 kernel may read after its window
      ResizeHorizontalGatherGeneral(table, c, 3)(out.data(), 1, in.data(), r.first(), r.stride());
      const float expected = c == 2 ? tiny : 0.0f;  // (t0 + t2) + t1 for two channels, (t0 + t1) + t2 else
      for (int k = 0; k < c; ++k) EXPECT_EQ(out[size_t(k)], expected) << table->name << " C " << c;
      EXPECT_EQ(out[size_t(c)], 7.0f);
    }
}

TEST(ResizeHorizontalGather, WidthFiveFourLaneAndTwoLane) {
  const float tiny = std::ldexp(1.0f, -24);
  for (const ResizeHorizontalGatherTable* table : Tables())
    for (int c : kResizeChannelCounts) {
      Records r(5, 1);
      r.Set(0, 5 * c, 5, {1, 1, 1, 1, 1});
      std::vector<float> in, out(size_t(c), 0.0f);
      for (float v : {1.0f, 0.0f, tiny, 0.0f, -1.0f})
        for (int k = 0; k < c; ++k) in.push_back(v);
      in.push_back(0.0f);
      ResizeHorizontalGatherGeneral(table, c, 5)(out.data(), 1, in.data(), r.first(), r.stride());
      // ((t0 + t4) + t2) + (t1 + t3) keeps 2^-24; ((t0 + t2) + t4) + (t1 + t3) loses it.
      const float expected = c <= 3 ? tiny : 0.0f;
      for (int k = 0; k < c; ++k) EXPECT_EQ(out[size_t(k)], expected) << table->name << " C " << c;
    }
}

// Random records (steps of whole pixels, weights zero past each tap count) and a random input row.
struct RandomSpan {
  Records records;
  std::vector<float> in;
  uint32_t count;
};

RandomSpan MakeSpan(std::mt19937& rng, int c, int w, uint32_t count, bool loop, bool positive) {
  // With positive values nothing cancels, so the sum equals the magnitude and the bound in
  // CheckSpan becomes in effect a relative one.
  std::uniform_real_distribution<float> value(positive ? 0.0f : -1.0f, 1.0f);
  RandomSpan s{Records(w, int(count)), {}, count};
  for (uint32_t j = 0; j < count; ++j) {
    // Loop records claim 1 to w taps, with zero weights after them, since a loop kernel rounds the
    // tap count up and multiplies those weights too.
    const int taps = loop ? int(rng() % uint32_t(w)) + 1 : w;
    std::vector<float> weights(size_t(w), 0.0f);
    for (int k = 0; k < taps; ++k) weights[size_t(k)] = value(rng);
    s.records.Set(int(j), c * int(rng() % 3), taps, weights);
  }
  // Steps of at most 2 pixels put the last window's start at pixel 2 * (count - 1) or earlier, so
  // the row holds every window and leaves spare pixels for kernels that read one float further.
  s.in.resize(size_t((count * 2 + uint32_t(w) + 2) * uint32_t(c)));
  for (float& v : s.in) v = value(rng);
  return s;
}

// Every pixel of a span against the documented grouping (bit for bit) and a double sum.
void CheckSpan(const ResizeHorizontalGatherTable* table, ResizeHorizontalGatherKernel fn, int c, int w, bool loop,
               bool exact, RandomSpan& s, const std::string& what) {
  std::vector<float> out(size_t(s.count) * size_t(c) + 1, 0.0f);
  fn(out.data(), s.count, s.in.data(), s.records.first(), s.records.stride());
  size_t p = 0;
  for (uint32_t j = 0; j < s.count; ++j) {
    const ResizeCoefficientRecord* r = s.records.at(int(j));
    // The number of taps a loop kernel really adds: width 21 has remainder 1, so a record of 10
    // taps gives 4 * (1 + 2) + 1 = 13, the last three with zero weights.
    const int taps = loop ? ResizeLoopTaps(r->tap_count, w % 4) : w;
    for (int ch = 0; ch < c; ++ch) {
      std::vector<float> t;
      double sum = 0, magnitude = 0;
      for (int k = 0; k < taps; ++k) {
        const float x = s.in[p + size_t(k * c + ch)];
        // Stored as float, so each product is rounded before it is added, as in the kernels.
        t.push_back(ResizeRecordWeights(r)[k] * x);
        sum += double(ResizeRecordWeights(r)[k]) * x;
        magnitude += std::fabs(double(ResizeRecordWeights(r)[k]) * x);
      }
      const float got = out[size_t(j) * size_t(c) + size_t(ch)];
      ASSERT_EQ(got, DocumentedSum(c, w, t, exact)) << what << " " << table->name << " pixel " << j << " channel " << ch;
      // The bound scales with the sum of absolute products, since products of mixed sign can
      // cancel to a sum near zero.
      ASSERT_LE(std::fabs(got - sum), 1e-5 * magnitude + 1e-30) << what << " pixel " << j;
    }
    p += size_t(r->input_step);
  }
}

TEST(ResizeHorizontalGather, EveryKernelFollowsTheDocumentedGrouping) {
  std::mt19937 rng(41);
  for (const ResizeHorizontalGatherTable* table : Tables())
    for (int c : kResizeChannelCounts)
      for (bool positive : {false, true}) {
        for (int w = 1; w <= 25; ++w) {
          const bool loop = w > 17;
          RandomSpan s = MakeSpan(rng, c, w, 1 + rng() % 13, loop, positive);
          CheckSpan(table, ResizeHorizontalGatherGeneral(table, c, w), c, w, loop, true, s,
                    "C " + std::to_string(c) + " W " + std::to_string(w));
        }
        for (int w = 1; w <= 17; ++w) {
          ResizeHorizontalGatherKernel fn = ResizeHorizontalGatherUniform(table, c, w);
          if (!fn) continue;
          // Every record the same: the uniform kernel's span.
          RandomSpan s = MakeSpan(rng, c, w, 9, false, positive);
          // The uniform kernel reads only record 0. Copying it over the others lets CheckSpan,
          // which reads every record, expect the same weights and steps.
          for (uint32_t j = 1; j < s.count; ++j) std::memcpy(s.records.at(int(j)), s.records.at(0), size_t(s.records.rs) * 4);
          CheckSpan(table, fn, c, w, false, false, s, "uniform C " + std::to_string(c) + " W " + std::to_string(w));
        }
      }
}

TEST(ResizeHorizontalGather, SpansAndStrides) {
  std::mt19937 rng(7);
  for (const ResizeHorizontalGatherTable* table : Tables()) {
    // Five one-channel pixels of width 2: four in one step, the fifth alone, each as if computed alone.
    {
      RandomSpan s = MakeSpan(rng, 1, 2, 5, false, false);
      std::vector<float> all(5), one(1);
      ResizeHorizontalGatherKernel fn = ResizeHorizontalGatherGeneral(table, 1, 2);
      fn(all.data(), 5, s.in.data(), s.records.first(), s.records.stride());
      size_t p = 0;
      for (int j = 0; j < 5; ++j) {
        fn(one.data(), 1, s.in.data() + p, s.records.at(j), s.records.stride());
        EXPECT_EQ(all[size_t(j)], one[0]) << table->name << " pixel " << j;
        p += size_t(s.records.at(j)->input_step);
      }
    }
    // Stride 0: the first record for every pixel, the input moving by its step.
    for (int c : kResizeChannelCounts) {
      RandomSpan s = MakeSpan(rng, c, 6, 7, false, false);
      // Set by hand because the random step may be 0, and then a kernel that failed to move the
      // input would pass unnoticed.
      s.records.at(0)->input_step = 2 * c;
      std::vector<float> zero(size_t(7 * c) + 1), same(size_t(7 * c) + 1);
      ResizeHorizontalGatherKernel fn = ResizeHorizontalGatherGeneral(table, c, 6);
      fn(zero.data(), 7, s.in.data(), s.records.first(), 0);
      for (int j = 1; j < 7; ++j) std::memcpy(s.records.at(j), s.records.at(0), size_t(s.records.rs) * 4);
      fn(same.data(), 7, s.in.data(), s.records.first(), s.records.stride());
      EXPECT_EQ(zero, same) << table->name << " C " << c;
    }
    // A uniform kernel ignores the stride and every later record.
    for (int c : kResizeChannelCounts) {
      // The later records stay random here, so equal results from both runs show that the kernel
      // does not use them.
      RandomSpan s = MakeSpan(rng, c, 9, 6, false, false);
      std::vector<float> zero(size_t(6 * c) + 1), strided(size_t(6 * c) + 1);
      ResizeHorizontalGatherKernel fn = ResizeHorizontalGatherUniform(table, c, 9);
      fn(zero.data(), 6, s.in.data(), s.records.first(), 0);
      fn(strided.data(), 6, s.in.data(), s.records.first(), s.records.stride());
      EXPECT_EQ(zero, strided) << table->name << " C " << c;
    }
  }
}

TEST(ResizeHorizontalGather, LoopKernelIgnoresZeroTapsPastTheCount) {
  std::mt19937 rng(3);
  for (const ResizeHorizontalGatherTable* table : Tables())
    for (int c : kResizeChannelCounts) {
      RandomSpan s = MakeSpan(rng, c, 21, 4, false, false);
      // The first run claims 21 taps for each record and meets zero weights past these counts. In
      // the second run ResizeLoopTaps gives 21, 17, 9 and, because of its lower limit of 4 * 2 +
      // 1, again 9 taps. Only zero products are dropped, so the sums must agree.
      const int taps[] = {21, 17, 9, 4};
      for (int j = 0; j < 4; ++j)
        for (int k = taps[j]; k < 21; ++k) s.records.weights(j)[k] = 0.0f;
      std::vector<float> claimed(size_t(4 * c) + 1), counted(size_t(4 * c) + 1);
      ResizeHorizontalGatherKernel fn = ResizeHorizontalGatherGeneral(table, c, 21);
      fn(claimed.data(), 4, s.in.data(), s.records.first(), s.records.stride());
      for (int j = 0; j < 4; ++j) s.records.at(j)->tap_count = taps[j];
      fn(counted.data(), 4, s.in.data(), s.records.first(), s.records.stride());
      EXPECT_EQ(claimed, counted) << table->name << " C " << c;
    }
}

TEST(ResizeHorizontalGather, WritesStayInsideTheSpan) {
  std::mt19937 rng(5);
  for (const ResizeHorizontalGatherTable* table : Tables()) {
    // Three channels of width 4 write a fourth float that the next pixel overwrites, but not past the span.
    RandomSpan s = MakeSpan(rng, 3, 4, 6, false, false);
    // Six pixels fill floats 0 to 17, so index 18 would show a fourth float written for the last
    // pixel.
    std::vector<float> out(6 * 3 + 1, 42.0f);
    ResizeHorizontalGatherGeneral(table, 3, 4)(out.data(), 6, s.in.data(), s.records.first(), s.records.stride());
    EXPECT_EQ(out[18], 42.0f) << table->name;
    size_t p = 0;
    for (int j = 0; j < 6; ++j) {
      std::vector<float> one(4, 0.0f);
      ResizeHorizontalGatherGeneral(table, 3, 4)(one.data(), 1, s.in.data() + p, s.records.at(j), 0);
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out[size_t(3 * j + ch)], one[size_t(ch)]) << table->name << " pixel " << j;
      p += size_t(s.records.at(j)->input_step);
    }
    // Seven channels: channel 3 from both halves agrees with its own sum; the next pixel is untouched.
    RandomSpan t = MakeSpan(rng, 7, 5, 3, false, false);
    // Three pixels take 21 floats; one further pixel of 42s stands behind them.
    std::vector<float> out7(3 * 7 + 7, 42.0f);
    ResizeHorizontalGatherGeneral(table, 7, 5)(out7.data(), 3, t.in.data(), t.records.first(), t.records.stride());
    for (size_t k = 21; k < out7.size(); ++k) EXPECT_EQ(out7[k], 42.0f) << table->name;
  }
}

TEST(ResizeHorizontalGather, OneChannelWidthElevenUniformEqualsExact) {
  std::mt19937 rng(11);
  for (const ResizeHorizontalGatherTable* table : Tables()) {
    RandomSpan s = MakeSpan(rng, 1, 11, 10, false, true);
    for (int j = 1; j < 10; ++j) std::memcpy(s.records.at(j), s.records.at(0), size_t(s.records.rs) * 4);
    // Width 11 shares the width-12 kernel. Its record ends in a zero pad float and both strides
    // are 14 floats, so the twelfth product is zero and the kernel merely reads one more input
    // float.
    EXPECT_EQ(ResizeHorizontalGatherUniform(table, 1, 11), ResizeHorizontalGatherUniform(table, 1, 12));
    std::vector<float> uniform(10), exact(10);
    ResizeHorizontalGatherUniform(table, 1, 11)(uniform.data(), 10, s.in.data(), s.records.first(), 0);
    ResizeHorizontalGatherGeneral(table, 1, 11)(exact.data(), 10, s.in.data(), s.records.first(), s.records.stride());
    EXPECT_EQ(uniform, exact) << table->name;
  }
}

TEST(ResizeHorizontalGather, TableShape) {
  for (const ResizeHorizontalGatherTable* table : Tables())
    for (int c : kResizeChannelCounts)
      for (int w = 0; w <= 17; ++w) {
        // Uniform kernels exist for these widths alone, whatever the channel count; width 0 and
        // the others must give null.
        const bool has = w == 4 || w == 5 || w == 8 || w == 9 || w == 11 || w == 12 || w == 13 || w == 16 || w == 17;
        EXPECT_EQ(ResizeHorizontalGatherUniform(table, c, w) != nullptr, has) << c << " " << w;
      }
  EXPECT_EQ(ResizeHorizontalGatherGeneral(Tables()[0], 5, 4), nullptr);
  EXPECT_EQ(ResizeHorizontalGatherGeneral(Tables()[0], 3, 0), nullptr);
}

}  // namespace
