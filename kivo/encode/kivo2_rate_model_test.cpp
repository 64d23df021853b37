#include "kivo/encode/kivo2_rate_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

using SizeFn = std::function<double(double exponent)>;

struct ModelDeleter {
  void operator()(Kivo2EncRateModel* m) const { Kivo2EncRateModelFree(m); }
};
using ModelPtr = std::unique_ptr<Kivo2EncRateModel, ModelDeleter>;

// Runs one frame's search against a size function and returns the exponents it proposed, in order.
std::vector<double> Search(Kivo2EncRateModel* m, int kind, double target, const SizeFn& size, int maxTries = 16) {
  std::vector<double> tried;
  int more = Kivo2EncQualitySearchStart(m, kind, target);
  while (more && int(tried.size()) < maxTries) {
    const double scale = Kivo2EncQualityScale(m);
    const double e = std::log2(scale);
    tried.push_back(e);
    more = Kivo2EncQualitySearchAdd(m, scale, size(e));
  }
  return tried;
}

// Smooth monotone size: bytes = 2^(base + slope x E).
SizeFn Smooth(double base, double slope) {
  return [=](double e) { return std::exp2(base + slope * e); };
}

TEST(Kivo2RateModel, FirstProposalIsMinusThree) {
  ModelPtr m(Kivo2EncRateModelCreate(100, 1000));
  ASSERT_EQ(Kivo2EncQualitySearchStart(m.get(), 0, 5000), 1);
  EXPECT_EQ(Kivo2EncQualityScale(m.get()), 0.125);
}

// The opening moves of a search: each case gives the sizes of the first tries (as log2 bytes relative
// to the target) and the exponents the search must propose.
TEST(Kivo2RateModel, OpeningSequences) {
  struct Case {
    const char* name;
    double floor;                   // log2 bytes of the smallest frame
    std::vector<double> errors;     // log2 bytes minus target of each try
    std::vector<double> proposals;  // expected exponents, the first one included
  };
  const double target = 12;  // 4096 bytes
  const Case cases[] = {
      // On target above twice the floor: u = 0, the exponent repeats.
      {"on target", 6, {0}, {-3, -3}},
      // Too small and at most twice the floor: two steps up.
      {"small near floor", 11.5, {-0.6}, {-3, -1}},
      // Too small and well above the floor: a slope step, 1 / 0.6 per log2 byte.
      {"small above floor", 6, {-1.2}, {-3, -1}},
      // Too big: a slope step down.
      {"big", 6, {0.6}, {-3, -4}},
      // Two too small: last + 2, then the top of the range.
      {"two small", 11.5, {-0.6, -0.5, -0.4}, {-3, -1, 1, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelPtr m(Kivo2EncRateModelCreate(std::exp2(c.floor), std::exp2(c.floor)));
    std::vector<double> got;
    int more = Kivo2EncQualitySearchStart(m.get(), 0, std::exp2(target));
    for (size_t i = 0; more && i < c.proposals.size(); ++i) {
      got.push_back(std::log2(Kivo2EncQualityScale(m.get())));
      if (i < c.errors.size())
        more = Kivo2EncQualitySearchAdd(m.get(), Kivo2EncQualityScale(m.get()), std::exp2(target + c.errors[i]));
    }
    ASSERT_EQ(got.size(), c.proposals.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.proposals[i], 1e-9) << "proposal " << i;
  }
}

TEST(Kivo2RateModel, RangeEndsStopTheSearch) {
  {
    SCOPED_TRACE("always too big ends at -12");
    ModelPtr m(Kivo2EncRateModelCreate(64, 64));
    const auto tried = Search(m.get(), 0, 1000, [](double) { return 1e9; }, 64);
    ASSERT_FALSE(tried.empty());
    EXPECT_EQ(tried.back(), -12);
    EXPECT_LT(tried.size(), 64u);
  }
  {
    SCOPED_TRACE("always too small ends at 15");
    ModelPtr m(Kivo2EncRateModelCreate(64, 64));
    const auto tried = Search(m.get(), 0, 1e6, [](double) { return 100; }, 64);
    ASSERT_FALSE(tried.empty());
    EXPECT_EQ(tried.back(), 15);
    EXPECT_LT(tried.size(), 64u);
  }
  {
    SCOPED_TRACE("target below the floor: one try at -12");
    ModelPtr m(Kivo2EncRateModelCreate(64, 4096));
    const auto tried = Search(m.get(), 1, 1000, Smooth(10, 0.6), 64);
    EXPECT_EQ(tried, std::vector<double>{-12});
  }
}

// Plateaus in the size curve give equal errors (and equal sizes at different exponents): the search
// must take the secant or bisect, never divide by zero, and every proposal stays in range.
TEST(Kivo2RateModel, PlateausStayFiniteAndInRange) {
  const SizeFn steps[] = {
      [](double e) { return e < 0 ? 1000.0 : e < 3 ? 3000.0 : 9000.0; },
      [](double e) { return std::exp2(10 + std::floor(e / 4)); },
      [](double) { return 4096.0; },
  };
  for (const SizeFn& size : steps) {
    ModelPtr m(Kivo2EncRateModelCreate(16, 16));
    for (double target : {2000.0, 4000.0, 5000.0}) {
      const auto tried = Search(m.get(), 0, target, size, 40);
      for (double e : tried) {
        EXPECT_TRUE(std::isfinite(e));
        EXPECT_GE(e, -12);
        EXPECT_LE(e, 15);
      }
      EXPECT_TRUE(std::isfinite(m->slope));
      EXPECT_GT(m->slope, 0);
    }
  }
}

// A repeated error (the new point's error equals the error at a bracket end) skips the quadratic
// step: the proposal is the secant point on the side of the sign change.
TEST(Kivo2RateModel, RepeatedErrorTakesTheSecant) {
  ModelPtr m(Kivo2EncRateModelCreate(16, 16));
  m->a = 0, m->fa = -1, m->b = 4, m->fb = 1;
  m->c = 2, m->fc = -1;  // repeats fA: the sign change lies between C and B
  m->state = 8;
  m->count = 3;
  for (int i = 0; i < 3; ++i) m->trials[i][1] = m->target;  // last error 0: no range stop
  m->proposal = 2;
  ASSERT_EQ(Kivo2EncQualitySearchStep(m.get()), 1);
  EXPECT_DOUBLE_EQ(m->proposal, 4 - (4 - 2) * 1.0 / (1 - -1.0));
  // The same with fB = fC: the secant would divide by zero, so it bisects.
  m->fc = 1, m->fa = 1, m->state = 8;
  ASSERT_EQ(Kivo2EncQualitySearchStep(m.get()), 1);
  EXPECT_DOUBLE_EQ(m->proposal, 2);
}

// Frame after frame on smooth curves with some noise, the search meets the driver's tolerance
// (a tenth of the target, at least 10 bytes) within 16 tries, carrying the slope and the last exponent.
TEST(Kivo2RateModel, ConvergesOnSmoothCurves) {
  ModelPtr m(Kivo2EncRateModelCreate(40, 400));
  uint32_t seed = 1;
  int frames = 0;
  for (double slope : {0.35, 0.6, 1.1}) {
    for (double base : {12.0, 16.0, 20.0}) {
      for (double target : {3000.0, 30000.0, 250000.0}) {
        const double maxBytes = std::exp2(base + slope * 15), minBytes = std::exp2(base - slope * 12);
        if (target > maxBytes || target < minBytes * 1.2) continue;
        const SizeFn size = [&](double e) {
          seed = seed * 1664525u + 1013904223u;
          const double noise = 1 + 0.01 * (double(seed >> 8) / double(1 << 24) - 0.5);
          return std::floor(std::exp2(base + slope * e) * noise);
        };
        const double tolerance = std::max(target / 10, 10.0);
        int more = Kivo2EncQualitySearchStart(m.get(), frames & 1, target);
        int tries = 0;
        bool met = false;
        while (more && tries < 16 && !met) {
          const double bytes = size(std::log2(Kivo2EncQualityScale(m.get())));
          ++tries;
          met = std::fabs(bytes - target) <= tolerance;
          more = Kivo2EncQualitySearchAdd(m.get(), Kivo2EncQualityScale(m.get()), bytes);
        }
        EXPECT_TRUE(met) << "slope " << slope << " base " << base << " target " << target;
        ++frames;
      }
    }
  }
  EXPECT_GT(frames, 10);
}

}  // namespace
