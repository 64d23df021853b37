#include "kivo/encode/kivo2_motion_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kivo/decode/kivo2_dsp.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// A reference picture cut from a larger "world" (so that pixels beyond its edges exist and are real
// content), its half-pel planes, and a source made by sampling the reference at a known half-pel
// shift: the true vector measures exactly 0.
struct Scene {
  static constexpr int kMargin = 48;
  int width, height;  // luma picture
  int worldWidth, worldHeight;
  std::vector<uint8_t> ref[3], half[3], src[3];  // planes 0 luma, 1 and 2 chroma; half: h, v, d of luma
  std::vector<uint8_t> chromaHalf[2][3];          // h, v, d of each chroma plane, made on request
  Kivo2EncSearchFrame frame{};

  int Pitch(int p) const { return p ? worldWidth / 2 : worldWidth; }
  size_t Origin(int p) const { return p ? size_t(kMargin / 2) * size_t(Pitch(1)) + kMargin / 2 : size_t(kMargin) * size_t(Pitch(0)) + kMargin; }

  Scene(const std::vector<uint8_t>& world, int ww, int wh, int w, int h) : width(w), height(h), worldWidth(ww), worldHeight(wh) {
    ref[0] = world;
    for (int p = 1; p <= 2; ++p) {
      ref[p].resize(size_t(ww / 2) * size_t(wh / 2));
      for (int y = 0; y < wh / 2; ++y)
        for (int x = 0; x < ww / 2; ++x) {
          const uint8_t* q = &world[size_t(2 * y) * size_t(ww) + size_t(2 * x)];
          const int avg = (q[0] + q[1] + q[ww] + q[ww + 1] + 2) / 4;
          ref[p][size_t(y) * size_t(ww / 2) + size_t(x)] = uint8_t(p == 1 ? avg : 255 - avg);
        }
    }
    for (auto& plane : half) plane.assign(world.size(), 0);
    for (int y = 0; y + 1 < wh; ++y)
      for (int x = 0; x + 1 < ww; ++x) {
        const size_t i = size_t(y) * size_t(ww) + size_t(x);
        const int a = world[i], b = world[i + 1], c = world[i + size_t(ww)], d = world[i + size_t(ww) + 1];
        half[0][i] = uint8_t((a + b + 1) >> 1);
        half[1][i] = uint8_t((a + c + 1) >> 1);
        half[2][i] = uint8_t((a + b + c + d + 2) >> 2);
      }
    for (int p = 0; p < 3; ++p) src[p].assign(ref[p].size(), 0);
    frame.lumaPitch = Pitch(0), frame.chromaPitch = Pitch(1);
    frame.width = width, frame.height = height;
    for (int p = 0; p < 3; ++p) {
      frame.ref[p] = ref[p].data() + Origin(p);
      frame.src[p] = src[p].data() + Origin(p);
    }
    frame.half[0] = {half[0].data() + Origin(0), half[1].data() + Origin(0), half[2].data() + Origin(0)};
  }

  // Bilinear half-pel planes of the chroma references, as the encoder's frame has them.
  void AddChromaHalfPlanes() {
    const int cw = worldWidth / 2, ch = worldHeight / 2;
    for (int k = 0; k < 2; ++k) {
      for (auto& plane : chromaHalf[k]) plane.assign(ref[k + 1].size(), 0);
      for (int y = 0; y + 1 < ch; ++y)
        for (int x = 0; x + 1 < cw; ++x) {
          const size_t i = size_t(y) * size_t(cw) + size_t(x);
          const uint8_t* q = &ref[k + 1][i];
          chromaHalf[k][0][i] = uint8_t((q[0] + q[1] + 1) >> 1);
          chromaHalf[k][1][i] = uint8_t((q[0] + q[cw] + 1) >> 1);
          chromaHalf[k][2][i] = uint8_t((q[0] + q[1] + q[cw] + q[cw + 1] + 2) >> 2);
        }
      frame.chromaHalf[k] = {chromaHalf[k][0].data() + Origin(1), chromaHalf[k][1].data() + Origin(1),
                             chromaHalf[k][2].data() + Origin(1)};
    }
  }

  // The source becomes the reference moved by the half-pel vector v: every block predicted with v
  // from its own position matches exactly (chroma in 8x8 tiles at quarter-pel positions).
  void Shift(Kivo2EncVector v) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t* q = Kivo2EncHalfPelAddress(frame.ref[0], &frame.half[0], 2 * x + v.x, 2 * y + v.y, Pitch(0));
        src[0][Origin(0) + size_t(y) * size_t(Pitch(0)) + size_t(x)] = *q;
      }
    for (int p = 1; p <= 2; ++p)
      for (int ty = 0; ty < height / 2; ty += 8)
        for (int tx = 0; tx < width / 2; tx += 8) {
          uint8_t* dst = src[p].data() + Origin(p) + size_t(ty) * size_t(Pitch(1)) + size_t(tx);
          Kivo2MotionQuarter8(dst, frame.ref[p], 4 * tx + v.x, 4 * ty + v.y, Pitch(1), Pitch(1));
        }
  }
};

// A photo of the wallpaper package as 8-bit grey, or empty when it (or ImageMagick) is missing.
std::vector<uint8_t> ConvertPhoto(int w, int h) {
  const char* photo = "/usr/share/wallpapers/Autumn/contents/images/1280x800.jpg";
  if (std::FILE* f = std::fopen(photo, "rb")) {
    std::fclose(f);
  } else {
    return {};
  }
  TestTempFolder tmp;
  const std::string raw = tmp.Name("photo.gray");
  const std::string cmd = "MAGICK_THREAD_LIMIT=1 convert -define jpeg:size=" + std::to_string(2 * w) + "x" + std::to_string(2 * h) + " '" + std::string(photo) + "' -resize " + std::to_string(w) + "x" + std::to_string(h) +
                          "! -colorspace gray -depth 8 'gray:" + raw + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  const std::string bytes = tmp.Read("photo.gray");
  if (bytes.size() != size_t(w) * size_t(h)) return {};
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// One conversion per run, large enough for every scene; scenes cut their world from its top-left.
constexpr int kPhotoWidth = 192 + 2 * Scene::kMargin, kPhotoHeight = 128 + 2 * Scene::kMargin;
const std::vector<uint8_t>& Photo() {
  static const std::vector<uint8_t> photo = ConvertPhoto(kPhotoWidth, kPhotoHeight);
  return photo;
}

std::unique_ptr<Scene> PhotoScene(int width, int height) {
  const int ww = width + 2 * Scene::kMargin, wh = height + 2 * Scene::kMargin;
  if (Photo().empty() || ww > kPhotoWidth || wh > kPhotoHeight) return nullptr;
  std::vector<uint8_t> world(size_t(ww) * size_t(wh));
  for (int y = 0; y < wh; ++y)
    std::copy_n(Photo().begin() + std::ptrdiff_t(y) * kPhotoWidth, ww, world.begin() + std::ptrdiff_t(y) * ww);
  return std::make_unique<Scene>(world, ww, wh, width, height);
}

bool Admissible(const Kivo2EncSearch& s, Kivo2EncVector v) {
  return v.x >= s.minX[v.x & 1] && v.x <= s.maxX[v.x & 1] && v.y >= s.minY[v.y & 1] && v.y <= s.maxY[v.y & 1];
}

// Shifts in every direction, whole and half pixels, searched for every macroblock of the picture
// (edges included) with the neighbours' kept vectors as a real pass has them. Where the true vector is
// admissible the search must find it in nearly every macroblock; no result ever leaves the bounds.
TEST(Kivo2MotionSearch, RecoversKnownShiftsOfAPhoto) {
  const int width = 192, height = 128;
  auto scene = PhotoScene(width, height);
  if (!scene) GTEST_SKIP() << "needs plasma-workspace-wallpapers and ImageMagick";
  const Kivo2EncVector shifts[] = {{0, 0}, {6, 0},  {-6, 0},  {0, 8},  {0, -8},  {1, 0},   {0, -1},
                                   {3, 5}, {-7, 9}, {11, -3}, {-9, -5}, {24, 16}, {-31, 21}, {40, -40}};
  const int columns = width / 32, rows = height / 32;
  int admissible = 0, recovered = 0;
  double missedCost = 0;
  for (Kivo2EncVector shift : shifts) {
    scene->Shift(shift);
    std::vector<Kivo2EncVector> kept(size_t(columns * rows) * 4);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) {
        Kivo2EncSearchMb mb{};
        mb.px = 32 * c, mb.py = 32 * r;
        mb.neighbours.left = c ? &kept[size_t(r * columns + c - 1) * 4] : nullptr;
        mb.neighbours.above = r ? &kept[size_t((r - 1) * columns + c) * 4] : nullptr;
        mb.neighbours.aboveLeft = c && r ? &kept[size_t((r - 1) * columns + c - 1) * 4] : nullptr;
        Kivo2EncVector* out = &kept[size_t(r * columns + c) * 4];
        ASSERT_EQ(Kivo2EncMotionSearchMB(out, scene->frame, mb, 1.0), 1);
        Kivo2EncSearch whole;
        Kivo2EncSearchWindow(&whole, scene->frame, 1, mb.px, mb.py, {});
        bool all = true;
        for (int k = 0; k < 4; ++k) {
          Kivo2EncSearch q;
          Kivo2EncSearchWindow(&q, scene->frame, 0, mb.px + 16 * (k & 1), mb.py + 16 * (k >> 1), {});
          ASSERT_TRUE(Admissible(q, out[k])) << out[k].x << "," << out[k].y;
          all &= out[k] == shift;
        }
        if (!Admissible(whole, shift)) continue;
        ++admissible;
        if (all) {
          ++recovered;
        } else {
          // What the found vectors cost against the true one (SAD of luma).
          for (int k = 0; k < 4; ++k)
            missedCost += Kivo2EncLumaSad16x16(scene->frame.src[0] + (mb.py + 16 * (k >> 1)) * scene->Pitch(0) + mb.px + 16 * (k & 1),
                                               &scene->frame.half[0], scene->frame.ref[0],
                                               2 * (mb.px + 16 * (k & 1)) + out[k].x, 2 * (mb.py + 16 * (k >> 1)) + out[k].y,
                                               scene->Pitch(0), nullptr);
        }
      }
  }
  std::printf("recovered %d of %d macroblocks with an admissible true vector; missed ones: luma SAD %.0f in total\n",
              recovered, admissible, missedCost);
  EXPECT_GE(recovered * 100, admissible * 95);
}

// A frame of one macroblock: every vector keeps the block inside it.
TEST(Kivo2MotionSearch, OneMacroblockFrame) {
  auto scene = PhotoScene(32, 32);
  if (!scene) GTEST_SKIP() << "needs plasma-workspace-wallpapers and ImageMagick";
  for (Kivo2EncVector shift : {Kivo2EncVector{0, 0}, Kivo2EncVector{3, -3}, Kivo2EncVector{-12, 9}}) {
    scene->Shift(shift);
    Kivo2EncVector out[4];
    ASSERT_EQ(Kivo2EncMotionSearchMB(out, scene->frame, Kivo2EncSearchMb{}, 2.0), 1);
    for (int k = 0; k < 4; ++k) {
      Kivo2EncSearch q;
      Kivo2EncSearchWindow(&q, scene->frame, 0, 16 * (k & 1), 16 * (k >> 1), {});
      EXPECT_TRUE(Admissible(q, out[k])) << out[k].x << "," << out[k].y;
    }
  }
}

// Small frames: vectors never leave the parity bounds (half-pel ones keep 2 pixels from the left and
// top, 3 from the right and bottom), and the bounds are what the window admits.
TEST(Kivo2MotionSearch, ParityBoundsNearTheEdges) {
  auto scene = PhotoScene(64, 48);
  if (!scene) GTEST_SKIP() << "needs plasma-workspace-wallpapers and ImageMagick";
  Kivo2EncSearch s;
  Kivo2EncSearchWindow(&s, scene->frame, 0, 0, 0, {});
  struct Case {
    Kivo2EncVector v;
    bool admitted;
  };
  // Quarter at (0, 0) of a 64x48 picture: W = 128, H = 96 half-pels, block 32 half-pels.
  const Case cases[] = {{{0, 0}, true},   {{-2, 0}, false}, {{3, 0}, false}, {{5, 0}, true},  {{96, 0}, true},
                        {{98, 0}, false}, {{89, 5}, true},  {{91, 5}, false}, {{5, 57}, true}, {{5, 59}, false},
                        {{0, 64}, true},  {{0, 66}, false}};
  for (const Case& c : cases) EXPECT_EQ(Admissible(s, c.v), c.admitted) << c.v.x << "," << c.v.y;
  for (Kivo2EncVector shift : {Kivo2EncVector{-5, -3}, Kivo2EncVector{7, 9}, Kivo2EncVector{-9, 7}}) {
    scene->Shift(shift);
    for (int py : {0, 16, 32})
      for (int px : {0, 16, 32, 48}) {
        Kivo2EncVector best;
        double cost = 0;
        const Kivo2EncVector none[3] = {};
        ASSERT_GE(Kivo2EncMotionSearch(scene->frame, 0, &best, px, py, shift, nullptr, 0, none, &cost, 1.0, 1.0), 0);
        Kivo2EncSearchWindow(&s, scene->frame, 0, px, py, {});
        EXPECT_TRUE(Admissible(s, best)) << px << "," << py << ": " << best.x << "," << best.y;
      }
  }
}

// Tries the pattern around centre at step on a, and its vectors one by one on b, two searches set up
// alike: both must pick the same vector at the same cost.
void ExpectPatternAsOneByOne(Kivo2EncSearch* a, Kivo2EncSearch* b, Kivo2EncVector centre, int32_t step,
                             const Kivo2EncVector* offsets, int count) {
  SCOPED_TRACE(std::to_string(centre.x) + "," + std::to_string(centre.y) + " step " + std::to_string(step));
  const int won = Kivo2EncTryPattern(a, centre, step, offsets, count);
  int last = -1;
  for (int i = 0; i < count; ++i)
    if (Kivo2EncTryVector(b, centre.x + step * offsets[i].x, centre.y + step * offsets[i].y)) last = i;
  EXPECT_EQ(won, last);
  EXPECT_EQ(a->bestCost, b->bestCost);
  EXPECT_EQ(*a->best, *b->best);
}

// A pattern tried as a whole skips the per-vector bounds when all of it lies inside them: it must pick
// the same vector at the same cost as its vectors tried one by one, across and beyond the edges.
TEST(Kivo2MotionSearch, PatternMatchesItsVectorsTriedOneByOne) {
  auto scene = PhotoScene(64, 48);
  if (!scene) GTEST_SKIP() << "needs plasma-workspace-wallpapers and ImageMagick";
  // The quarter at (16, 16) moves by (-31, -29) half-pels: its best vectors lie just outside the
  // half-pel bounds (x, y >= -28), inside the full-pel ones (x, y >= -32).
  scene->Shift({-31, -29});
  constexpr Kivo2EncVector kRing[8] = {{2, 0}, {2, -1}, {0, -2}, {-1, -1}, {-2, 0}, {-1, 2}, {0, 1}, {1, 2}};
  for (int32_t step : {1, 2})
    for (int32_t cy = -36; cy <= 64; cy += 2)
      for (int32_t cx = -36; cx <= 64; cx += 2) {
        Kivo2EncVector whole{}, single{};
        Kivo2EncSearch a, b;
        for (auto [s, best] : {std::pair{&a, &whole}, std::pair{&b, &single}}) {
          Kivo2EncSearchWindow(s, scene->frame, 0, 16, 16, {3, -1});
          s->lambda = 0.5, s->weight = 1, s->best = best;
        }
        ExpectPatternAsOneByOne(&a, &b, {cx, cy}, step, kRing, 8);
      }
}

// The full-pel stage of an unmasked block measures its candidates straight through the SAD kernels (a
// 16x16 quarter's in batches across a pattern, a 32x32 block's upper half first): every pattern
// (overlapping ones after each other, larger than a batch, across and beyond the edges) must pick the
// same vector at the same cost as the same metrics through the metric table, one vector after another.
TEST(Kivo2MotionSearch, DirectMeasuresMatchTheMetricsOneByOne) {
  auto scene = PhotoScene(64, 48);
  if (!scene) GTEST_SKIP() << "needs plasma-workspace-wallpapers and ImageMagick";
  scene->AddChromaHalfPlanes();
  scene->Shift({-14, 10});
  std::vector<Kivo2EncVector> square;
  for (int32_t y = -3; y <= 3; ++y)
    for (int32_t x = -3; x <= 3; ++x)
      if (x || y) square.push_back({x, y});
  for (int shape : {0, 1})
    for (int32_t cy = -40; cy <= 56; cy += 4)
      for (int32_t cx = -40; cx <= 72; cx += 4) {
        Kivo2EncVector direct{}, table{};
        Kivo2EncSearch a, b;
        for (auto [s, best] : {std::pair{&a, &direct}, std::pair{&b, &table}}) {
          Kivo2EncSearchWindow(s, scene->frame, shape, 16 - 16 * shape, 16 - 16 * shape, {3, -1});
          s->luma = Kivo2EncMetricTable[shape][KIVO2_ENC_METRIC_SAD];
          s->directSadRows = 1 + shape;
          s->lambda = 0.5, s->weight = 1, s->best = best;
        }
        a.directChroma = a.directAll = true;
        SCOPED_TRACE("shape " + std::to_string(shape));
        for (int32_t step : {2, 4}) ExpectPatternAsOneByOne(&a, &b, {cx, cy}, step, square.data(), int(square.size()));
      }
}

// Each macroblock's measure cache serves the tries of one frame at their own lambdas, and a new frame
// (a new source here) never meets the measures of the one before, also when the stamps run out and
// start over: every search gives the vectors that a search without the cache gives.
TEST(Kivo2MotionSearch, MeasureCacheHoldsForOneFrameOnly) {
  const int width = 192, height = 128, columns = width / 32, rows = height / 32;
  auto scene = PhotoScene(width, height);
  if (!scene) GTEST_SKIP() << "needs plasma-workspace-wallpapers and ImageMagick";
  scene->AddChromaHalfPlanes();
  std::vector<Kivo2EncMeasureCache> caches(size_t(columns * rows));  // zero bytes, as the encoder makes them
  const auto searchFrame = [&](Kivo2EncVector shift, const char* what) {
    scene->Shift(shift);
    for (Kivo2EncMeasureCache& cache : caches) Kivo2EncMeasureCacheNewFrame(&cache);
    for (double x : {1.0, 0.25, 4.0})
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
          SCOPED_TRACE(std::string(what) + " macroblock " + std::to_string(c) + "," + std::to_string(r) +
                       " x " + std::to_string(x));
          Kivo2EncSearchMb mb{};
          mb.px = 32 * c, mb.py = 32 * r;
          Kivo2EncVector plain[4], cached[4];
          ASSERT_EQ(Kivo2EncMotionSearchMB(plain, scene->frame, mb, x), 1);
          mb.cache = &caches[size_t(r * columns + c)];
          ASSERT_EQ(Kivo2EncMotionSearchMB(cached, scene->frame, mb, x), 1);
          for (int k = 0; k < 4; ++k) EXPECT_EQ(cached[k], plain[k]) << "quarter " << k;
        }
  };
  // Motion close to the frame's before: its searches measure many of the same vectors again.
  searchFrame({5, -3}, "first frame");  // stamp 1
  searchFrame({6, -3}, "next frame");
  // The next stamp after the last is 1 again, the first frame's.
  for (Kivo2EncMeasureCache& cache : caches) cache.stamp = ~0u >> Kivo2EncMeasureCache::kStampShift;
  searchFrame({5, -2}, "frame after the stamps ran out");
}

// The whole block's refinement sums the measures that its quarters' searches of the frame left in the
// macroblock's cache, measuring the quarters they did not: the same vector, bits and cost as
// measuring the whole block.
TEST(Kivo2MotionSearch, WholeBlockSumsItsQuartersMeasures) {
  auto scene = PhotoScene(96, 96);
  if (!scene) GTEST_SKIP() << "needs plasma-workspace-wallpapers and ImageMagick";
  scene->AddChromaHalfPlanes();
  const Kivo2EncVector none[3] = {};
  for (Kivo2EncVector shift : {Kivo2EncVector{5, -3}, Kivo2EncVector{-8, 6}, Kivo2EncVector{3, 3}}) {
    SCOPED_TRACE(std::to_string(shift.x) + "," + std::to_string(shift.y));
    scene->Shift(shift);
    // Noise, so that no vector measures 0 and a wrong sum shows in the cost.
    for (auto& plane : scene->src)
      for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(std::min(255, plane[i] + int(uint32_t(i) * 2654435761u >> 30)));
    auto cache = std::make_unique<Kivo2EncMeasureCache>();
    Kivo2EncMeasureCacheNewFrame(cache.get());
    Kivo2EncVector quarters[4];
    double quarterCost = 0;
    for (int k = 0; k < 4; ++k)
      ASSERT_GE(Kivo2EncMotionSearch(scene->frame, 0, &quarters[k], 32 + 16 * (k & 1), 32 + 16 * (k >> 1), {}, nullptr,
                                     0, none, &quarterCost, 0.25, 1.0, cache.get(), k),
                0);
    Kivo2EncVector whole[2];
    double cost[2] = {};
    int bits[2];
    for (int cached = 0; cached < 2; ++cached)
      bits[cached] = Kivo2EncMotionSearch(scene->frame, 1, &whole[cached], 32, 32, {}, quarters, 4, none, &cost[cached],
                                          0.25, 1.0, cached ? cache.get() : nullptr, 4);
    EXPECT_EQ(whole[1], whole[0]);
    EXPECT_EQ(bits[1], bits[0]);
    EXPECT_EQ(cost[1], cost[0]);
  }
}

TEST(Kivo2MotionSearch, EdgeCases) {
  auto scene = PhotoScene(64, 48);  // decoded height 48: the second macroblock row has 16 rows inside
  if (!scene) GTEST_SKIP() << "needs plasma-workspace-wallpapers and ImageMagick";
  const Kivo2EncVector none[3] = {};
  {
    SCOPED_TRACE("all-zero mask keeps the prediction");
    std::vector<uint8_t> mask(scene->ref[0].size(), 0), chromaMask(scene->ref[1].size(), 0);
    scene->Shift({8, 4});
    scene->frame.lumaMask = mask.data() + scene->Origin(0);
    scene->frame.chromaMask = chromaMask.data() + scene->Origin(1);
    Kivo2EncVector best;
    double cost = 0;
    EXPECT_EQ(Kivo2EncMotionSearch(scene->frame, 0, &best, 16, 16, {6, -4}, nullptr, 0, none, &cost, 1.0, 1.0), 2);
    EXPECT_EQ(best, (Kivo2EncVector{6, -4}));
    EXPECT_DOUBLE_EQ(cost, 2.0);
    scene->frame.lumaMask = scene->frame.chromaMask = nullptr;
  }
  {
    SCOPED_TRACE("odd prediction: the refinement finds it exactly");
    scene->Shift({5, 3});
    Kivo2EncVector best;
    double cost = 0;
    EXPECT_EQ(Kivo2EncMotionSearch(scene->frame, 0, &best, 16, 16, {5, 3}, nullptr, 0, none, &cost, 1.0, 1.0), 2);
    EXPECT_EQ(best, (Kivo2EncVector{5, 3}));
    EXPECT_DOUBLE_EQ(cost, 2.0);
  }
  {
    SCOPED_TRACE("a quarter below the decoded height costs only its bits");
    Kivo2EncSearch s;
    Kivo2EncSearchWindow(&s, scene->frame, 0, 16, 48, {});
    EXPECT_EQ(s.shape, 3);
    Kivo2EncVector best;
    double cost = 0;
    EXPECT_EQ(Kivo2EncMotionSearch(scene->frame, 0, &best, 16, 48, {-6, -40}, nullptr, 0, none, &cost, 0.5, 1.0), 2);
    EXPECT_EQ(best, (Kivo2EncVector{-6, -40}));
    EXPECT_DOUBLE_EQ(cost, 1.0);
  }
  {
    SCOPED_TRACE("the bottom macroblock row searches the whole block as 32x16");
    Kivo2EncSearch s;
    Kivo2EncSearchWindow(&s, scene->frame, 1, 32, 32, {});
    EXPECT_EQ(s.shape, 2);
    EXPECT_EQ(s.maxY[0], 96 - 64 - 32);
    Kivo2EncSearchWindow(&s, scene->frame, 1, 32, 0, {});
    EXPECT_EQ(s.shape, 1);
  }
  {
    SCOPED_TRACE("four equal quarter vectors become one");
    scene->Shift({-4, 6});
    Kivo2EncVector out[4];
    Kivo2EncSearchMb mb{};
    mb.px = 32;
    ASSERT_EQ(Kivo2EncMotionSearchMB(out, scene->frame, mb, 1.0), 1);
    for (const Kivo2EncVector& v : out) EXPECT_EQ(v, (Kivo2EncVector{-4, 6}));
    Kivo2EncBitWriter w;
    uint32_t words[8] = {};
    Kivo2EncBitWriterInit(&w, words, sizeof words);
    int32_t diffs[8];
    ASSERT_TRUE(Kivo2EncWriteVectors(&w, out, mb.neighbours, diffs));
    ASSERT_LT(w.count + 32 * w.words, 32u);
    EXPECT_EQ(w.acc & 1, 1u);  // the flag of one vector for the macroblock
  }
  {
    SCOPED_TRACE("an all-255 mask searches as if there were none");
    scene->Shift({7, -3});
    Kivo2EncSearchMb mb{};
    mb.px = 32, mb.py = 16;
    Kivo2EncVector plain[4], masked[4];
    ASSERT_EQ(Kivo2EncMotionSearchMB(plain, scene->frame, mb, 1.0), 1);
    std::vector<uint8_t> mask(scene->ref[0].size(), 255), chromaMask(scene->ref[1].size(), 255);
    scene->frame.lumaMask = mask.data() + scene->Origin(0);
    scene->frame.chromaMask = chromaMask.data() + scene->Origin(1);
    ASSERT_EQ(Kivo2EncMotionSearchMB(masked, scene->frame, mb, 1.0), 1);
    scene->frame.lumaMask = scene->frame.chromaMask = nullptr;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(plain[k], masked[k]);
  }
  {
    SCOPED_TRACE("a lambda factor that is no positive number fails");
    Kivo2EncVector out[4];
    EXPECT_EQ(Kivo2EncMotionSearchMB(out, scene->frame, Kivo2EncSearchMb{}, 0.0), 0);
    EXPECT_EQ(Kivo2EncMotionSearchMB(out, scene->frame, Kivo2EncSearchMb{}, -1.0), 0);
  }
}

}  // namespace
