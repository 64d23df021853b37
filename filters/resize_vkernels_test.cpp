/*
 * Runs the vertical resize kernels of two tables, the scalar one and the process's own, and
 * compares them with plain loops written out in the tests or with each other. Each test walks both
 * tables, and its messages carry the table's name to tell which variant failed. Rows come from
 * fixed seeds, so a failure repeats. Kernels are reached through index n - 1 for n rows, and the
 * row length is given only by an end pointer.
 */
#include "filters/resize_vkernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// The static table outlives the returned pointers and is simply refilled on each call. Feature
// word 0 leaves the scalar kernels in place; the second table may hold the same ones on a
// processor without the features.
std::vector<const ResizeVerticalKernelTable*> Tables() {
  static ResizeVerticalKernelTable scalar;
  ResizeVerticalKernelTableFill(&scalar, 0);
  return {&scalar, ResizeVerticalKernels()};
}

// Mixed signs make sums partly cancel, so a different order of additions shows in the last bits.
std::vector<float> RandomRow(std::mt19937& rng, size_t n) {
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  std::vector<float> row(n);
  for (float& v : row) v = value(rng);
  return row;
}

// Comparing bytes tells -0.0 from 0.0 and accepts a NaN that was copied unchanged; == would do the
// opposite in both cases.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(ResizeVerticalKernels, GatherSumsLeftToRightOnEveryLength) {
  std::mt19937 rng(1);
  const float coeffs[8] = {0.3f, -0.2f, 0.7f, 0.11f, -0.05f, 0.4f, 0.9f, -1.3f};
  for (const ResizeVerticalKernelTable* table : Tables())
    for (int n = 1; n <= 8; ++n)
      for (bool accumulate : {false, true}) {
        // 7 floats: one block of four and three single floats; 45: two of 16, three of four, one.
        const size_t length = 45;
        std::vector<std::vector<float>> rows;
        const float* ptrs[8];
        // Growing the outer vector moves the inner ones, which keep their buffers, so pointers
        // taken earlier stay valid.
        for (int k = 0; k < n; ++k) rows.push_back(RandomRow(rng, length)), ptrs[k] = rows.back().data();
        const std::vector<float> old = RandomRow(rng, length);
        // Both outputs start with the old values: the accumulate form must read them, the store
        // form must overwrite them.
        std::vector<float> out = old, expected(length), short_out(old.begin(), old.begin() + 7);
        ResizeVerticalGatherKernel fn = accumulate ? table->gather_accumulate[n - 1] : table->gather_store[n - 1];
        fn(out.data(), coeffs, ptrs, ptrs[0] + length);
        fn(short_out.data(), coeffs, ptrs, ptrs[0] + 7);
        for (size_t i = 0; i < length; ++i) {
          float sum = coeffs[0] * rows[0][i];
          // Float addition is not associative, so adding the old value at the end would give other
          // bits once n is above 1.
          if (accumulate) sum = sum + old[i];
          for (int k = 1; k < n; ++k) sum = sum + coeffs[k] * rows[size_t(k)][i];
          expected[i] = sum;
        }
        EXPECT_TRUE(SameBits(out, expected)) << table->name << " n " << n << " accumulate " << accumulate;
        EXPECT_TRUE(SameBits(short_out, std::vector<float>(expected.begin(), expected.begin() + 7)))
            << table->name << " n " << n;
      }
}

TEST(ResizeVerticalKernels, OneRowGatherCopiesNearUnitWeights) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> in = {1.5f, nan, -0.0f, 3.0e38f, 1e-42f, -7.25f, 0.1f, 2.0f, 9.0f};
  for (const ResizeVerticalKernelTable* table : Tables()) {
    const float* rows[1] = {in.data()};
    // Both ends of the band must copy. A multiplication would show: 1.5 x 0.999999 is about
    // 1.4999985, several float steps below 1.5.
    for (float w : {1.0f, 0.9999995f, 0.999999f, 1.000001f}) {
      std::vector<float> out(in.size(), 0.0f);
      table->gather_store[0](out.data(), &w, rows, in.data() + in.size());
      EXPECT_TRUE(SameBits(out, in)) << table->name << " weight " << w;
    }
    // Just outside the band: multiplied (3.0e38 x 1.000002 overflows, so the copy is not taken).
    const float outside = std::nextafter(1.000001f, 2.0f);
    std::vector<float> out(in.size(), 0.0f);
    table->gather_store[0](out.data(), &outside, rows, in.data() + in.size());
    EXPECT_NE(out[3], in[3]);
    const float half = 0.5f;
    table->gather_store[0](out.data(), &half, rows, in.data() + in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      // A NaN never compares equal, not even to itself, so it is left out here.
      if (!std::isnan(in[i])) {
        EXPECT_EQ(out[i], in[i] * 0.5f) << i;
      }
    }
  }
}

TEST(ResizeVerticalKernels, AccumulateOnZerosEqualsStore) {
  std::mt19937 rng(2);
  for (const ResizeVerticalKernelTable* table : Tables()) {
    const std::vector<float> in = RandomRow(rng, 37);
    const float* rows[1] = {in.data()};
    const float w = 0.37f;
    // The 5.0 must vanish, which shows that store ignores the old output. Adding 0.0 leaves a
    // nonzero product's bits alone, so the two results can be compared bytewise.
    std::vector<float> stored(37, 5.0f), accumulated(37, 0.0f);
    table->gather_store[0](stored.data(), &w, rows, in.data() + 37);
    table->gather_accumulate[0](accumulated.data(), &w, rows, in.data() + 37);
    EXPECT_TRUE(SameBits(stored, accumulated)) << table->name;
  }
}

TEST(ResizeVerticalKernels, ScatterTouchesExactlyItsRows) {
  std::mt19937 rng(3);
  for (const ResizeVerticalKernelTable* table : Tables()) {
    const std::vector<float> in = RandomRow(rng, 23);
    // The calls below use entry 2, which is three rows. The fourth weight and row are there to
    // show a kernel that goes one row too far.
    const float coeffs[4] = {0.25f, -1.5f, 0.75f, 9.0f};
    std::vector<std::vector<float>> rows(4, std::vector<float>(23, 1.0f));
    float* out[4] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
    table->scatter_store[2](out, coeffs, in.data(), in.data() + 23);
    for (int k = 0; k < 3; ++k)
      for (size_t i = 0; i < 23; ++i) ASSERT_EQ(rows[size_t(k)][i], coeffs[k] * in[i]) << table->name;
    EXPECT_EQ(rows[3], std::vector<float>(23, 1.0f));
    // The rows still hold the stored products, so accumulating the same input gives each product
    // twice.
    table->scatter_accumulate[2](out, coeffs, in.data(), in.data() + 23);
    for (int k = 0; k < 3; ++k)
      for (size_t i = 0; i < 23; ++i) ASSERT_EQ(rows[size_t(k)][i], coeffs[k] * in[i] + coeffs[k] * in[i]) << table->name;
    EXPECT_EQ(rows[3], std::vector<float>(23, 1.0f));
  }
}

TEST(ResizeVerticalKernels, EmptyRowsZeroWeightsAndDenormals) {
  for (const ResizeVerticalKernelTable* table : Tables()) {
    // A row length of 0 touches nothing, for every kernel.
    float sentinel = 3.0f;
    const float in[1] = {1.0f};
    const float* rows[8] = {in, in, in, in, in, in, in, in};
    float* outs[8] = {&sentinel, &sentinel, &sentinel, &sentinel, &sentinel, &sentinel, &sentinel, &sentinel};
    const float coeffs[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    // Here n is the table index, so 0 to 7 covers one to eight rows. All output pointers may share
    // one float because nothing is to be written.
    for (int n = 0; n < 8; ++n) {
      table->gather_store[n](&sentinel, coeffs, rows, in);
      table->gather_accumulate[n](&sentinel, coeffs, rows, in);
      table->scatter_store[n](outs, coeffs, in, in);
      table->scatter_accumulate[n](outs, coeffs, in, in);
    }
    EXPECT_EQ(sentinel, 3.0f) << table->name;
    // Zero weights give signed zeros as the products do; denormal inputs stay denormal products.
    const float denormal = std::ldexp(1.0f, -140);
    const std::vector<float> x = {denormal, -denormal, 1.0f, -1.0f, 0.0f};
    const float* one[1] = {x.data()};
    const float zero = 0.0f, two = 2.0f;
    std::vector<float> out(5, 9.0f);
    table->gather_store[0](out.data(), &zero, one, x.data() + 5);
    // The sign bit is compared because 0.0 == -0.0. A kernel that wrote plain zeros for a zero
    // weight would fail on the two negative inputs.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(std::signbit(out[i]), std::signbit(x[i])) << table->name << " " << i;
    table->gather_store[0](out.data(), &two, one, x.data() + 5);
    EXPECT_EQ(out[0], 2 * denormal) << table->name;
    EXPECT_EQ(out[1], -2 * denormal) << table->name;
  }
}

}  // namespace
