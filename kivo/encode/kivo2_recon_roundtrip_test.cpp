// Whole second-generation frames from the test frame writer through the decoder's reconstruction and
// row pipeline: intra and every inter kind decode to the encoder-side reconstruction bit for bit, slices
// decode to the same picture in any order and on several threads, and the quality follows the
// quantiser.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kivo/decode/kivo2_dsp.h"
#include "kivo/decode/kivo2_kernels.h"
#include "kivo/decode/kivo2_pipeline.h"
#include "kivo/decode/kivo2_slice_parser.h"
#include "kivo/decode/testing/kivo2_test_support.h"
#include "kivo/encode/kivo2_coef_choice.h"
#include "kivo/encode/testing/kivo2_test_pictures.h"
#include "kivo/encode/testing/kivo2_test_streams.h"
#include "platform/job_pool.h"

namespace {

// Smooth shapes, edges and a little noise: content with low and high frequencies.
Kivo2TestPicture Scene(int width, int height, uint32_t seed, int shift = 0) {
  return Kivo2TestMakePicture(width, height, [seed, shift](int p, int x, int y) {
    const uint32_t h = (uint32_t(x * 7919 + y * 104729) ^ seed) * 2654435761u;
    const double xs = x + (p ? shift / 2.0 : shift);
    double v = 128 + 60 * std::sin(xs / 9.0 + p) * std::cos(y / 13.0) + ((int(xs) / 24 + y / 20) % 2 ? 30 : -30);
    v += int(h >> 28) - 8;
    return int(std::clamp(v, 0.0, 255.0));
  });
}

// Two frame buffers of the decoded size with wider pitches: buffer 0 the reference, 1 the destination.
struct Buffers {
  int width, height;  // aligned luma size
  std::vector<uint8_t> planes[2][3];
  KivoFrameBufferDesc desc{};

  Buffers(int visibleWidth, int visibleHeight, const Kivo2TestPicture* reference) {
    const Kivo2EncFrameGrid grid = Kivo2EncFrameGridOf(visibleWidth, visibleHeight);
    width = grid.lumaWidth;
    height = grid.decodedHeight;
    desc.bufferCount = 2;
    desc.lumaWidth = uint32_t(width), desc.lumaHeight = uint32_t(height);
    desc.chromaWidth = uint32_t(width / 2), desc.chromaHeight = uint32_t(height / 2);
    for (int b = 0; b < 2; ++b) {
      for (int p = 0; p < 3; ++p) {
        const int pitch = Pitch(p), rows = p ? height / 2 : height;
        planes[b][p].assign(size_t(pitch) * size_t(rows), uint8_t(0x5A));
        desc.buffers[b][p] = KivoPlane{planes[b][p].data(), 1, uint32_t(pitch)};
        if (b == 0 && reference) {
          for (int y = 0; y < rows; ++y) std::memcpy(Row(0, p, y), reference->Row(p, y), size_t(reference->Width(p)));
        }
      }
    }
  }
  int Pitch(int p) const { return (p ? width / 2 : width) + 24; }
  uint8_t* Row(int b, int p, int y) { return planes[b][p].data() + size_t(y) * size_t(Pitch(p)); }

  // Where the first differing sample of the destination against the picture lies, or "".
  std::string Compare(const Kivo2TestPicture& want) {
    for (int p = 0; p < 3; ++p) {
      const int rows = p ? height / 2 : height, cols = p ? width / 2 : width;
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
          if (Row(1, p, y)[x] != want.Row(p, y)[x]) {
            return "plane " + std::to_string(p) + " at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                   std::to_string(Row(1, p, y)[x]) + " instead of " + std::to_string(want.Row(p, y)[x]);
          }
        }
      }
    }
    return "";
  }
  bool SamePlanes(const Buffers& other) const {
    for (int p = 0; p < 3; ++p) {
      if (planes[1][p] != other.planes[1][p]) return false;
    }
    return true;
  }
};

enum class Order { Whole, Forward, Backward, Threads };

// Decodes a written frame into buffer 1 of b, the slices taken as order says.
int Decode(const Kivo2TestFrameOptions& o, const Kivo2EncFrameOutput& out, Buffers* b, Order order = Order::Whole) {
  const std::vector<uint32_t> ends = Kivo2TestSliceEnds(uint32_t(o.height), o.sliceStartRows);
  Kivo2TestState st(uint32_t(o.width), uint32_t(o.height), false, false, ends);
  if (!st.state) return -1;
  const uint8_t* data = out.block.data();
  const uint8_t* end = data + out.block.size();
  Kivo2PrepareFrame(st.state, data, end);
  const uint32_t slices = uint32_t(ends.size());
  if (order == Order::Whole) return Kivo2DecodeFrame(st.state, &b->desc, data, end, o.key, Kivo2DecodeFlags(0, slices));
  std::atomic<int> worst{kKivo2ResultOk};
  auto one = [&](uint32_t slice) {
    const int r = Kivo2DecodeFrame(st.state, &b->desc, data, end, o.key, Kivo2DecodeFlags(slice, 1));
    if (r != kKivo2ResultOk) worst = r;
  };
  if (order == Order::Threads) {
    struct Pass {
      std::atomic<uint32_t> next{0};
      uint32_t slices;
      decltype(one)* decode;
    } pass;
    pass.slices = slices;
    pass.decode = &one;
    JobsRunAll(
        [](void* arg, uint32_t) {
          auto* p = static_cast<Pass*>(arg);
          for (uint32_t s; (s = p->next.fetch_add(1)) < p->slices;) (*p->decode)(s);
        },
        &pass);
  } else {
    for (uint32_t i = 0; i < slices; ++i) one(order == Order::Forward ? i : slices - 1 - i);
  }
  return worst;
}

struct Written {
  Kivo2EncFrameOutput out;
  Kivo2TestPicture recon;
};

Written Write(const Kivo2TestPicture& source, const Kivo2TestPicture* reference, const Kivo2TestFrameOptions& o) {
  Written w;
  const std::string error = Kivo2TestWriteFrame(source, reference, o, &w.out, &w.recon);
  EXPECT_EQ(error, "");
  return w;
}

TEST(Kivo2ReconRoundTrip, IntraFramesDecodeToTheEncoderReconstruction) {
  struct Case {
    int width, height, quantiser, slices;
  };
  // Heights 48, 80 and 1072 end in a macroblock row of half height; widths 70 and 100 are padded.
  const Case cases[] = {{32, 32, 8, 1}, {64, 48, 0, 1}, {100, 80, 20, 2}, {70, 46, 36, 1}, {96, 1072, 12, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " q " << c.quantiser);
    Kivo2TestFrameOptions o;
    o.width = c.width, o.height = c.height, o.quantiser = c.quantiser;
    o.sliceStartRows = Kivo2TestSliceStarts((c.height + 31) / 32, c.slices);
    const Kivo2TestPicture source = Scene(c.width, c.height, uint32_t(c.width));
    const Written w = Write(source, nullptr, o);
    Buffers b(c.width, c.height, nullptr);
    ASSERT_EQ(Decode(o, w.out, &b), kKivo2ResultOk);
    EXPECT_EQ(b.Compare(w.recon), "");
  }
}

TEST(Kivo2ReconRoundTrip, FlatMidGreyIntraPaints128) {
  Kivo2TestFrameOptions o;
  o.width = 64, o.height = 64;
  const Kivo2TestPicture grey = Kivo2TestMakePicture(64, 64, [](int, int, int) { return 128; });
  const Written w = Write(grey, nullptr, o);
  Buffers b(64, 64, nullptr);
  ASSERT_EQ(Decode(o, w.out, &b), kKivo2ResultOk);
  EXPECT_EQ(b.Compare(grey), "");
}

TEST(Kivo2ReconRoundTrip, IntraDcIsClampedToItsRange) {
  for (int sign : {-1, 1}) {
    Kivo2EncFrameFields f;
    f.width = 32, f.height = 32, f.key = true, f.strength = 0, f.horizontalOff = f.verticalOff = true;
    f.macroblocks.resize(1);
    Kivo2EncMbFields& mb = f.macroblocks[0];
    mb.quantiser = 8, mb.chromaCoded = 1;
    for (int p = 0; p < 3; ++p) mb.planes[p].dcCoded = 1;  // as every corner macroblock
    mb.planes[0].dc[0] = int16_t(511 * sign);  // 1024 +- 2044 (larger steps wrap in the 13-bit field)
    Kivo2EncFrameOutput out;
    ASSERT_EQ(Kivo2EncAssembleFrame(f, &out), "");
    Kivo2TestFrameOptions o;
    o.width = o.height = 32;
    Buffers b(32, 32, nullptr);
    ASSERT_EQ(Decode(o, out, &b), kKivo2ResultOk);
    // DC 0 paints 0; DC 2047 paints (8 x 2047 + 32) >> 6 = 256, stored as 255. Every later block of
    // the plane predicts the clamped DC and adds nothing.
    const int want = sign < 0 ? 0 : 255;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) ASSERT_EQ(b.Row(1, 0, y)[x], want) << x << "," << y;
    }
    EXPECT_EQ(b.Row(1, 1, 5)[5], 128);
  }
}

// A plan that walks through every kind with assorted vectors, some pointing out of the picture.
std::vector<Kivo2TestMbPlan> MixedPlan(int columns, int rows, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> v(-24, 24);
  std::vector<Kivo2TestMbPlan> plan(size_t(columns) * size_t(rows));
  for (size_t i = 0; i < plan.size(); ++i) {
    Kivo2TestMbPlan& mb = plan[i];
    mb.kind = uint8_t(i % 5 == 4 ? kKivo2MbMotionResidual : i % 5);
    if (i % 7 == 3) mb.kind = kKivo2MbMotionResidual;
    if (mb.kind == kKivo2MbMotion || mb.kind == kKivo2MbMotionResidual) {
      const bool one = i % 3 == 0;
      for (int k = 0; k < 4; ++k) mb.vectors[k] = one && k ? mb.vectors[0] : Kivo2EncVector{v(rng), v(rng)};
      if (i % 11 == 2) mb.vectors[0] = {-90, -70};  // beyond the top-left corner: clamped
      if (i % 13 == 5) mb.vectors[0] = {0, 0};
    }
  }
  return plan;
}

TEST(Kivo2ReconRoundTrip, InterKindsDecodeToTheEncoderReconstruction) {
  struct Case {
    int width, height, quantiser, slices;
  };
  const Case cases[] = {{96, 64, 10, 1}, {160, 80, 4, 2}, {70, 112, 30, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " q " << c.quantiser);
    const Kivo2EncFrameGrid grid = Kivo2EncFrameGridOf(c.width, c.height);
    Kivo2TestFrameOptions o;
    o.width = c.width, o.height = c.height, o.quantiser = c.quantiser;
    o.sliceStartRows = Kivo2TestSliceStarts(grid.rows, c.slices);
    const Written first = Write(Scene(c.width, c.height, 1), nullptr, o);
    o.key = false;
    o.plan = MixedPlan(grid.columns, grid.rows, uint32_t(c.width));
    const Written second = Write(Scene(c.width, c.height, 2, 3), &first.recon, o);
    Buffers b(c.width, c.height, &first.recon);
    ASSERT_EQ(Decode(o, second.out, &b), kKivo2ResultOk);
    EXPECT_EQ(b.Compare(second.recon), "");

    // Zero-motion macroblocks copy their area of the reference.
    for (size_t i = 0; i < o.plan.size(); ++i) {
      if (o.plan[i].kind != kKivo2MbCopy) continue;
      const int x0 = int(i % size_t(grid.columns)) * 32, y0 = int(i / size_t(grid.columns)) * 32;
      for (int y = y0; y < std::min(y0 + 32, b.height); ++y) {
        ASSERT_EQ(std::memcmp(b.Row(1, 0, y) + x0, b.Row(0, 0, y) + x0, 32), 0) << "macroblock " << i;
      }
    }
  }
}

// The distortion the coefficient choice sees in this test: the squared weighted value of every
// nonzero coefficient the candidate rebuild leaves out.
float DroppedEnergy(void* user, int16_t (*coefs)[64], uint32_t) {
  const auto* qa = static_cast<const Kivo2EncQuantArea*>(user);
  float sum = 0;
  for (int b = 0; b < 4; ++b)
    for (uint64_t m = qa->nonzero[b]; m; m &= m - 1) {
      const int i = __builtin_ctzll(m);
      if (coefs[b][Kivo2TransposedIndex(kKivo2ZigZag[i])] == 0) sum += 40.0f * float(qa->value[i][b] * qa->value[i][b]);
    }
  return sum;
}

// Coefficients chosen by the rate-distortion choice (with holes, dropped tails, seven-in-a-row runs and
// either run code set) are written by the block coder and decode to the encoder's reconstruction.
TEST(Kivo2ReconRoundTrip, ChosenCoefficientsDecodeToTheEncoderReconstruction) {
  int chosen = 0, dropped = 0;
  for (int set = 0; set < 2; ++set) {
    for (int q : {0, 6, 20, 36}) {
      SCOPED_TRACE(testing::Message() << "set " << set << " q " << q);
      const int width = 100, height = 80;
      const Kivo2EncFrameGrid grid = Kivo2EncFrameGridOf(width, height);
      Kivo2TestFrameOptions o;
      o.width = width, o.height = height, o.quantiser = q, o.tableSet = uint8_t(set);
      o.chooseCoefs = [&](int, const Kivo2EncQuantArea& qa, const Kivo2EncFloatArea& area, uint64_t kept[4]) {
        Kivo2EncCoefSettings s{};
        Kivo2EncSetBlockLambda(&s, DroppedEnergy, const_cast<Kivo2EncQuantArea*>(&qa), 1.0, 1.0);
        // The gains come from the scan quantiser, which quantises the area as qa holds it.
        const auto kind = Kivo2MatrixSet(qa.kind);
        Kivo2EncScanArea scan;
        Kivo2EncWeighArea(&scan, area, kind);
        Kivo2EncQuantArea scanned;
        float gain[64][4];
        Kivo2EncQuantiseScan(&scanned, gain, scan, qa.quantiser, kind);
        Kivo2EncCoefCosts(&s, &qa, gain, 0, 0, width, height);
        Kivo2EncCoefChoice result;
        float dist;
        double cost = 0;
        Kivo2EncChooseCoefs(&s, &result, &dist, &cost, set, false);
        for (int b = 0; b < 4; ++b) {
          kept[b] = result.kept[b];
          chosen += __builtin_popcountll(result.kept[b]);
          dropped += __builtin_popcountll(qa.nonzero[b] & ~result.kept[b]);
        }
      };
      const Written first = Write(Scene(width, height, 1), nullptr, o);
      Buffers key(width, height, nullptr);
      ASSERT_EQ(Decode(o, first.out, &key), kKivo2ResultOk);
      EXPECT_EQ(key.Compare(first.recon), "");
      o.key = false;
      o.plan = MixedPlan(grid.columns, grid.rows, 5);
      const Written second = Write(Scene(width, height, 2, 3), &first.recon, o);
      Buffers b(width, height, &first.recon);
      ASSERT_EQ(Decode(o, second.out, &b), kKivo2ResultOk);
      EXPECT_EQ(b.Compare(second.recon), "");
    }
  }
  EXPECT_GT(chosen, 1000);
  EXPECT_GT(dropped, 100);
}

// Content whose reconstruction does not depend on how the frame is sliced: every 8x8 block's mean
// is a multiple of half a level, so at quantisers below 8 (DC steps of half a level) each intra DC
// is coded exactly whatever its prediction; flat blocks among them exercise the smooth fill.
Kivo2TestPicture SliceFreeScene(int width, int height, int seed) {
  return Kivo2TestMakePicture(width, height, [seed](int p, int x, int y) {
    const int bx = x / 8, by = y / 8;
    const int base = 60 + (bx * 13 + by * 7 + seed * 31 + p * 50) % 130;
    const int kind = (bx * 5 + by * 3 + seed) % 4;  // 0: flat
    const int check = ((x + y) & 1) ? 1 : -1, bar = (x & 4) ? 1 : -1, band = (y & 2) ? 1 : -1;
    return base + (kind == 0 ? 0 : kind == 1 ? 9 * check : kind == 2 ? 20 * bar : 12 * band + 5 * check);
  });
}

// Only inter kinds: their DCs are predicted inside the macroblock, so slicing changes no value.
std::vector<Kivo2TestMbPlan> InterPlan(int columns, int rows) {
  std::vector<Kivo2TestMbPlan> plan = MixedPlan(columns, rows, 17);
  for (Kivo2TestMbPlan& mb : plan) {
    if (mb.kind == kKivo2MbIntra) mb.kind = kKivo2MbMotionResidual, mb.vectors[0] = {3, -5};
  }
  return plan;
}

TEST(Kivo2ReconRoundTrip, SlicesOnSeveralThreadsGiveThePictureOfOneSlice) {
  // Smoothing and both edge filters on, so that the seams between slices matter. A height of 1072
  // ends in a macroblock row of half height.
  const int width = 72, height = 1072;
  const Kivo2EncFrameGrid grid = Kivo2EncFrameGridOf(width, height);
  const Kivo2TestPicture first = SliceFreeScene(width, height, 1), second = SliceFreeScene(width, height, 2);
  Kivo2TestFrameOptions o;
  o.width = width, o.height = height, o.quantiser = 6, o.strength = 40, o.edgeFilters = true;
  const Written key = Write(first, nullptr, o);
  Buffers keyWhole(width, height, nullptr);
  ASSERT_EQ(Decode(o, key.out, &keyWhole), kKivo2ResultOk);
  Kivo2TestFrameOptions delta = o;
  delta.key = false, delta.quantiser = 12, delta.plan = InterPlan(grid.columns, grid.rows);
  const Written next = Write(second, &first, delta);
  Buffers deltaWhole(width, height, &first);
  ASSERT_EQ(Decode(delta, next.out, &deltaWhole), kKivo2ResultOk);

  // Predictions, fills and transforms of two blocks per call (where the processor has them) change
  // nothing.
  const int pairs = Kivo2PairKernelsOn;
  Kivo2PairKernelsOn = !pairs;
  Buffers keyOther(width, height, nullptr), deltaOther(width, height, &first);
  ASSERT_EQ(Decode(o, key.out, &keyOther), kKivo2ResultOk);
  ASSERT_EQ(Decode(delta, next.out, &deltaOther), kKivo2ResultOk);
  Kivo2PairKernelsOn = pairs;
  EXPECT_TRUE(keyOther.SamePlanes(keyWhole));
  EXPECT_TRUE(deltaOther.SamePlanes(deltaWhole));

  // Even splits, and slices of 1, 2, 1, 2, 3, 1, 2 and 22 rows: short slices share their seam work
  // with a neighbour, and two-row slices own luma bands but no chroma band.
  std::vector<std::vector<int>> layouts;
  for (int slices : {2, 3, 4, 8}) layouts.push_back(Kivo2TestSliceStarts(grid.rows, slices));
  layouts.push_back({1, 3, 4, 6, 9, 10, 12});

  for (const std::vector<int>& starts : layouts) {
    SCOPED_TRACE(testing::Message() << starts.size() + 1 << " slices from row " << starts[0]);
    o.sliceStartRows = delta.sliceStartRows = starts;
    const Written keySliced = Write(first, nullptr, o);
    const Written deltaSliced = Write(second, &first, delta);
    for (Order order : {Order::Threads, Order::Backward, Order::Whole}) {
      SCOPED_TRACE(testing::Message() << "order " << int(order));
      Buffers k(width, height, nullptr), d(width, height, &first);
      ASSERT_EQ(Decode(o, keySliced.out, &k, order), kKivo2ResultOk);
      EXPECT_TRUE(k.SamePlanes(keyWhole));
      ASSERT_EQ(Decode(delta, deltaSliced.out, &d, order), kKivo2ResultOk);
      EXPECT_TRUE(d.SamePlanes(deltaWhole));
    }
  }
}

// A random legal frame and its slice layout.
struct RandomFrame {
  Kivo2TestFrameShape shape;
  Kivo2EncFrameFields fields;
  Kivo2EncFrameOutput out;
  std::vector<uint32_t> ends;

  RandomFrame(const Kivo2TestFrameShape& fs, uint64_t seed) : shape(fs) {
    Kivo2TestRandomFrame(shape, seed, &fields);
    EXPECT_EQ(Kivo2EncAssembleFrame(fields, &out), "");
    ends = Kivo2TestSliceEnds(uint32_t(shape.height), shape.sliceStartRows);
  }
  const uint8_t* Data() const { return out.block.data(); }
  const uint8_t* End() const { return out.block.data() + out.block.size(); }
  uint32_t Slices() const { return uint32_t(ends.size()); }
};

// A decoder state prepared for a random frame and the frame's two buffers with planes of exactly
// their size, filled with a pattern; buffer 1 is the destination.
struct FrameDecode {
  Kivo2TestState st;
  std::vector<uint8_t> planes[2][kKivo2Planes];
  KivoFrameBufferDesc desc{};

  explicit FrameDecode(const RandomFrame& f)
      : st(uint32_t(f.shape.width), uint32_t(f.shape.height), f.shape.alphaPresent, f.shape.hdrPresent, f.ends) {
    if (!st.state) return;
    const Kivo2EncFrameGrid grid = Kivo2EncFrameGridOf(f.shape.width, f.shape.height);
    desc.bufferCount = 2;
    for (int b = 0; b < 2; ++b) {
      for (int p = 0; p < kKivo2Planes; ++p) {
        if ((p == kKivo2PlaneAlpha && !f.shape.alphaPresent) || (p == kKivo2PlaneHdr && !f.shape.hdrPresent)) continue;
        const int w = Kivo2PlaneIsChroma(p) ? grid.lumaWidth / 2 : grid.lumaWidth;
        const int h = Kivo2PlaneIsChroma(p) ? grid.decodedHeight / 2 : grid.decodedHeight;
        planes[b][p].resize(size_t(w) * size_t(h));
        for (size_t i = 0; i < planes[b][p].size(); ++i) planes[b][p][i] = uint8_t(i * 29 >> 4);
        desc.buffers[b][p] = KivoPlane{planes[b][p].data(), 1, uint32_t(w)};
      }
    }
    Kivo2PrepareFrame(st.state, f.Data(), f.End());
  }
  int Slices(const RandomFrame& f, uint32_t first, uint32_t count) {
    return Kivo2DecodeFrame(st.state, &desc, f.Data(), f.End(), f.shape.key, Kivo2DecodeFlags(first, count));
  }
  // The planes that differ from another decode's, as "1 2", or "".
  std::string Differences(const FrameDecode& other) const {
    std::string planesDiffering;
    for (int p = 0; p < kKivo2Planes; ++p) {
      if (planes[1][p] != other.planes[1][p]) planesDiffering += (planesDiffering.empty() ? "" : " ") + std::to_string(p);
    }
    return planesDiffering;
  }
};

// Random legal frames of every feature (all kinds, extreme vectors, alpha or constant alpha, the
// fifth plane, edge bitmaps) decode inside planes of exactly their size, to the same five planes
// whether the slices run in one call or on several threads.
TEST(Kivo2ReconRoundTrip, RandomLegalFramesDecodeAlikeWholeAndOnThreads) {
  struct Shape {
    int width, height, slices;
    bool alpha, fifth, key;
  };
  const Shape shapes[] = {{64, 64, 1, true, false, true},  {96, 80, 2, true, true, false},
                          {160, 176, 4, false, true, false}, {40, 208, 5, true, false, false},
                          {128, 112, 3, true, true, true}};
  uint64_t seed = 40;
  for (const Shape& shape : shapes) {
    for (int repeat = 0; repeat < 3; ++repeat, ++seed) {
      SCOPED_TRACE(testing::Message() << shape.width << "x" << shape.height << " seed " << seed);
      Kivo2TestFrameShape fs;
      fs.width = shape.width, fs.height = shape.height, fs.alphaPresent = shape.alpha, fs.hdrPresent = shape.fifth;
      fs.key = shape.key;
      fs.sliceStartRows = Kivo2TestSliceStarts((shape.height + 31) / 32, shape.slices);
      const RandomFrame frame(fs, seed);
      FrameDecode whole(frame), threaded(frame);
      ASSERT_TRUE(whole.st.state && threaded.st.state);
      ASSERT_EQ(whole.Slices(frame, 0, frame.Slices()), kKivo2ResultOk);
      struct Pass {
        std::atomic<uint32_t> next{0};
        const RandomFrame* frame;
        FrameDecode* decode;
        std::atomic<int> bad{0};
      } pass;
      pass.frame = &frame, pass.decode = &threaded;
      JobsRunAll(
          [](void* arg, uint32_t) {
            auto* p = static_cast<Pass*>(arg);
            for (uint32_t i; (i = p->next.fetch_add(1)) < p->frame->Slices();) {
              if (p->decode->Slices(*p->frame, i, 1) != kKivo2ResultOk) p->bad = 1;
            }
          },
          &pass);
      ASSERT_EQ(pass.bad, 0);
      EXPECT_EQ(threaded.Differences(whole), "");
      if (frame.fields.constantAlpha) {
        const std::vector<uint8_t>& alpha = whole.planes[1][kKivo2PlaneAlpha];
        EXPECT_EQ(std::count(alpha.begin(), alpha.end(), frame.fields.alphaValue), std::ptrdiff_t(alpha.size()));
      }
    }
  }
}

// A few yields, as many as a small per-thread generator says.
void YieldAFewTimes() {
  thread_local uint32_t state = uint32_t(std::hash<std::thread::id>{}(std::this_thread::get_id())) | 1;
  state ^= state << 13, state ^= state >> 17, state ^= state << 5;
  for (uint32_t n = state % 4; n > 0; --n) std::this_thread::yield();
}

// Random frames whose layouts hold slices of one, two and three macroblock rows (boundaries that
// share their seam work with a neighbour, and slices with luma bands of their own but no chroma
// band), decoded over and over on more threads than there are cores, several copies of a frame at
// once, one slice per task, with yields before each slice and at each seam count-down: every threaded
// decode gives the planes of the in-order decode. ZEL_SEAM_STRESS_ROUNDS sets the rounds (default 15,
// four frames each).
TEST(Kivo2ReconRoundTrip, SeamsHoldUnderThreadStress) {
  struct Layout {
    int width, height;
    std::vector<int> starts;
  };
  const Layout layouts[] = {
      {160, 176, {1, 3, 4}},            // 1, 2, 1 and 2 rows, the last of half height
      {64, 320, {1, 3, 4, 6, 7, 9}},    // 1, 2, 1, 2, 1, 2, 1
      {96, 240, {2, 3, 5, 6}},          // 2, 1, 2, 1, 2 (half height)
      {48, 416, {3, 5, 6, 9, 11, 12}},  // 3, 2, 1, 3, 2, 1, 1
  };
  const char* roundsText = std::getenv("ZEL_SEAM_STRESS_ROUNDS");
  const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 15;
  const uint32_t threadCount = std::max(1u, std::thread::hardware_concurrency()) + 2;

  // One round: every slice of every copy is a task; the threads take tasks until none is left.
  struct Round {
    const RandomFrame* frame = nullptr;
    std::vector<std::unique_ptr<FrameDecode>> decodes;
    std::atomic<uint32_t> next{0};
    std::atomic<int> bad{0};
    bool stop = false;
  } round;
  std::barrier start(std::ptrdiff_t(threadCount + 1)), finish(std::ptrdiff_t(threadCount + 1));
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < threadCount; ++t) {
    threads.emplace_back([&] {
      for (;;) {
        start.arrive_and_wait();
        if (round.stop) return;
        const uint32_t slices = round.frame->Slices(), tasks = slices * uint32_t(round.decodes.size());
        for (uint32_t i; (i = round.next.fetch_add(1)) < tasks;) {
          YieldAFewTimes();
          if (round.decodes[i / slices]->Slices(*round.frame, i % slices, 1) != kKivo2ResultOk) round.bad = 1;
        }
        finish.arrive_and_wait();
      }
    });
  }
  Kivo2SeamHandOverHook = [](uint32_t) { YieldAFewTimes(); };
  struct Cleanup {
    decltype(round)& r;
    decltype(start)& s;
    std::vector<std::thread>& threads;
    ~Cleanup() {
      r.stop = true;
      s.arrive_and_wait();
      for (std::thread& t : threads) t.join();
      Kivo2SeamHandOverHook = nullptr;
    }
  } cleanup{round, start, threads};

  int runs = 0, failures = 0;
  uint64_t seed = 1000;
  for (int r = 0; r < rounds; ++r) {
    for (const Layout& layout : layouts) {
      ++seed;
      Kivo2TestFrameShape fs;
      fs.width = layout.width, fs.height = layout.height, fs.sliceStartRows = layout.starts;
      fs.alphaPresent = seed % 3 == 0, fs.hdrPresent = seed % 4 == 1, fs.key = seed % 5 == 0;
      const RandomFrame frame(fs, seed);
      FrameDecode whole(frame);
      ASSERT_TRUE(whole.st.state);
      ASSERT_EQ(whole.Slices(frame, 0, frame.Slices()), kKivo2ResultOk);

      // Enough copies that there are more tasks than threads.
      round.frame = &frame;
      round.decodes.clear();
      for (uint32_t c = 0; c < threadCount / frame.Slices() + 1; ++c) {
        round.decodes.push_back(std::make_unique<FrameDecode>(frame));
      }
      round.next = 0;
      start.arrive_and_wait();
      finish.arrive_and_wait();
      ASSERT_EQ(round.bad, 0);
      for (const auto& d : round.decodes) {
        ++runs;
        const std::string differing = d->Differences(whole);
        if (differing.empty()) continue;
        ++failures;
        ADD_FAILURE() << layout.width << "x" << layout.height << " seed " << seed << ": planes " << differing;
      }
    }
  }
  std::printf("  %d threaded decodes on %u threads, %d differ from the in-order decode\n", runs, threadCount,
              failures);
}

// A decoded picture against the visible area of the source.
double Psnr(Buffers& b, const Kivo2TestPicture& source, int width, int height) {
  double sum = 0;
  size_t n = 0;
  for (int p = 0; p < 3; ++p) {
    const int w = p ? (width + 1) / 2 : width, h = p ? (height + 1) / 2 : height;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x, ++n) {
        const double d = double(b.Row(1, p, y)[x]) - source.Row(p, y)[x];
        sum += d * d;
      }
    }
  }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// ImageMagick's built-in "rose:" photograph as Y, Cr, Cb, converted at test time.
bool LoadRose(Kivo2TestPicture* pic, int* width, int* height) {
  const std::string path = std::string(ZEL_BUILD_DIR) + "/kivo2_rose.ppm";
  if (std::system(("convert rose: " + path + " 2>/dev/null").c_str()) != 0) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  int maxValue = 0;
  const bool header = std::fscanf(f, "P6 %d %d %d", width, height, &maxValue) == 3 && maxValue == 255;
  std::fgetc(f);
  std::vector<uint8_t> rgb(size_t(*width) * size_t(*height) * 3);
  const bool read = header && std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
  std::fclose(f);
  if (!read) return false;
  const int w = *width;
  auto sample = [&](int x, int y, int c) { return double(rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)]); };
  *pic = Kivo2TestMakePicture(*width, *height, [&](int p, int x, int y) {
    if (p == 0) return int(std::lround(0.299 * sample(x, y, 0) + 0.587 * sample(x, y, 1) + 0.114 * sample(x, y, 2)));
    double sum = 0;
    int count = 0;
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) {
        const int sx = std::min(2 * x + dx, w - 1), sy = std::min(2 * y + dy, *height - 1);
        const double r = sample(sx, sy, 0), g = sample(sx, sy, 1), b = sample(sx, sy, 2);
        const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
        sum += p == 1 ? 128 + 0.713 * (r - luma) : 128 + 0.564 * (b - luma);
        ++count;
      }
    }
    return int(std::clamp(std::lround(sum / count), 0L, 255L));
  });
  return true;
}

TEST(Kivo2ReconRoundTrip, PsnrOfANaturalImageRisesAsTheQuantiserFalls) {
  Kivo2TestPicture rose;
  int width = 0, height = 0;
  if (!LoadRose(&rose, &width, &height)) GTEST_SKIP() << "ImageMagick's convert is not available";
  double previous = 0;
  std::printf("  rose: %dx%d, smoothing 8, edge filters on\n  q    PSNR dB   bytes\n", width, height);
  for (int q : {36, 32, 28, 24, 20, 16, 12, 8, 4, 0}) {
    Kivo2TestFrameOptions o;
    o.width = width, o.height = height, o.quantiser = q, o.strength = 8, o.edgeFilters = true;
    const Written w = Write(rose, nullptr, o);
    Buffers b(width, height, nullptr);
    ASSERT_EQ(Decode(o, w.out, &b), kKivo2ResultOk);
    const double psnr = Psnr(b, rose, width, height);
    std::printf("  %2d   %6.2f   %6zu\n", q, psnr, w.out.block.size());
    EXPECT_GT(psnr, previous) << "q " << q;
    previous = psnr;
  }
  EXPECT_GT(previous, 40.0);
}

}  // namespace
