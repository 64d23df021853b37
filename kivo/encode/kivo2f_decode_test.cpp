// Revision-f frames from the test frame writer decode, in one claim or in two, to exactly the planes of
// the writer's whole-frame model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kivo/decode/kivo2f_decoder.h"
#include "kivo/encode/kivo2f_test_frames.h"
#include "kivo/runtime/kivo_revision.h"

namespace {

// Two frame buffers of the frame's size, the current one holding the reference, and a decoder state.
struct Decoder {
  KivoSliceLayout layout{};
  std::vector<uint8_t> state;
  std::vector<uint8_t> planes[2][4];
  KivoFrameBufferDesc desc{};

  Decoder(uint32_t width, uint32_t height, bool alphaPlane) {
    Kivo2SliceLayout(KivoMagic("VK2f"), 0, width, height, &layout);
    state.assign(Kivo2FDecoderSize(&layout), 0xEE);
    Kivo2FInitDecoder(Kivo2FState(), &layout);
    desc.bufferCount = 2;
    desc.lumaWidth = (width + 31) & ~31u;
    desc.lumaHeight = (height + 15) & ~15u;
    desc.chromaWidth = desc.lumaWidth / 2;
    desc.chromaHeight = desc.lumaHeight / 2;
    for (int b = 0; b < 2; ++b)
      for (int p = 0; p < (alphaPlane ? 4 : 3); ++p) {
        // Pitches wider than the planes, so that a decoder using the width as pitch shows.
        const uint32_t w = p == 1 || p == 2 ? desc.chromaWidth : desc.lumaWidth;
        const uint32_t h = p == 1 || p == 2 ? desc.chromaHeight : desc.lumaHeight;
        planes[b][p].assign(size_t(w + 64) * h, uint8_t(17 * b + p));
        desc.buffers[b][p] = {planes[b][p].data(), 1, w + 64};
      }
  }
  Kivo2FDecoderState* Kivo2FState() { return reinterpret_cast<Kivo2FDecoderState*>(state.data()); }

  // Puts the reference into the current buffer.
  void SetReference(const Kivo2FTestPlanes& ref) {
    for (int p = 0; p < 4; ++p) {
      if (!desc.buffers[desc.currentBuffer][p].data || ref.planes[p].empty()) continue;
      for (uint32_t y = 0; y < ref.Height(p); ++y)
        std::memcpy(desc.buffers[desc.currentBuffer][p].data + size_t(y) * desc.buffers[desc.currentBuffer][p].pitch,
                    ref.Row(p, y), ref.Width(p));
    }
  }

  // Decodes the frame with the given claims (each on its own thread when there are several), then
  // runs the seam filter.
  void Decode(const std::vector<uint8_t>& video, bool alpha, bool key, const std::vector<uint32_t>& claims) {
    Kivo2FPrepareFrame(Kivo2FState(), &layout);
    std::vector<std::thread> threads;
    for (uint32_t claim : claims) {
      auto run = [=, this] {
        EXPECT_EQ(Kivo2FDecodeFrame(Kivo2FState(), &desc, video.data(), video.data() + video.size(), alpha, key,
                                    &layout, claim),
                  1);
      };
      if (claims.size() == 1)
        run();
      else
        threads.emplace_back(run);
    }
    for (std::thread& t : threads) t.join();
    Kivo2FFilterSliceSeams(Kivo2FState(), &desc, &layout);
  }

  const KivoPlane* Target() const { return desc.buffers[(desc.currentBuffer + 1) % 2]; }
  void Advance() { desc.currentBuffer = (desc.currentBuffer + 1) % 2; }
};

// Empty when the target buffer holds the expected planes.
std::string Compare(const Decoder& d, const Kivo2FTestPlanes& expected, int planes) {
  for (int p = 0; p < planes; ++p)
    for (uint32_t y = 0; y < expected.Height(p); ++y) {
      const uint8_t* got = d.Target()[p].data + size_t(y) * d.Target()[p].pitch;
      for (uint32_t x = 0; x < expected.Width(p); ++x)
        if (got[x] != expected.Row(p, y)[x])
          return "plane " + std::to_string(p) + " row " + std::to_string(y) + " column " + std::to_string(x) + ": " +
                 std::to_string(got[x]) + " instead of " + std::to_string(expected.Row(p, y)[x]);
    }
  return "";
}

struct Case {
  uint32_t width, height;
  bool alpha;
};

TEST(Kivo2FDecode, WrittenFramesDecodeToTheModelInOneClaimAndInTwo) {
  const Case cases[] = {{1280, 720, false}, {1000, 562, true}, {96, 100, false}, {64, 16, true}, {64, 31, false},
                        {64, 32, true},     {32, 48, false},   {160, 64, true}};
  for (const Case& c : cases) {
    for (const std::vector<uint32_t>& claims : {std::vector<uint32_t>{0x20}, std::vector<uint32_t>{0x10, 0x11}}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.alpha ? " alpha" : "") + " claims " +
                   std::to_string(claims.size()));
      Decoder d(c.width, c.height, c.alpha);
      Kivo2FTestPlanes previous;
      for (int n = 0; n < 3; ++n) {
        Kivo2FTestFrameOptions o;
        o.width = c.width, o.height = c.height, o.alpha = c.alpha, o.key = n == 0, o.seed = 100 + n;
        std::vector<uint8_t> video;
        Kivo2FTestPlanes expected;
        ASSERT_EQ(Kivo2FTestWriteFrame(o, n ? &previous : nullptr, &video, &expected), "");
        d.Decode(video, c.alpha, o.key, claims);
        ASSERT_EQ(Compare(d, expected, c.alpha ? 4 : 3), "") << "frame " << n;
        d.Advance();
        previous = expected;
      }
    }
  }
}

}  // namespace

namespace {

// A few frames of every kind of macroblock cover every form of the syntax that the writer knows.
TEST(Kivo2FTestFrames, CoverEveryFormOfTheSyntax) {
  Kivo2FTestCoverage cov;
  Kivo2FTestPlanes previous;
  for (int n = 0; n < 8; ++n) {
    Kivo2FTestFrameOptions o;
    o.width = 320, o.height = 192, o.alpha = true, o.key = n == 0, o.seed = 7 + n, o.detail = n % 2 ? 0.8 : 0.2;
    std::vector<uint8_t> video;
    Kivo2FTestPlanes expected;
    ASSERT_EQ(Kivo2FTestWriteFrame(o, n ? &previous : nullptr, &video, &expected, &cov), "");
    previous = expected;
  }
  auto all = [](const auto& counts) {
    for (uint32_t c : counts) if (!c) return false;
    return true;
  };
  EXPECT_TRUE(all(cov.blockTypes));
  EXPECT_TRUE(all(cov.vectorWidths));
  EXPECT_GT(cov.vectorBase, 0u);
  EXPECT_TRUE(all(cov.lumaMaskForms));
  EXPECT_GT(cov.nibbleRepeats, 0u);
  EXPECT_TRUE(all(cov.codeSetForms));
  EXPECT_TRUE(all(cov.chromaMaskForms));
  EXPECT_GT(cov.chromaCodeSetKept, 0u);
  EXPECT_TRUE(all(cov.codeSets));
  EXPECT_TRUE(all(cov.quantDeltaMagnitudes));
  EXPECT_TRUE(all(cov.levelSymbols[0]));
  EXPECT_TRUE(all(cov.levelSymbols[1]));
  EXPECT_TRUE(all(cov.runSymbols[0]));
  EXPECT_TRUE(all(cov.runSymbols[1]));
  EXPECT_GT(cov.levelsAt63, 0u);
  EXPECT_TRUE(all(cov.dcWidths));
  EXPECT_TRUE(all(cov.intraBases));
}

}  // namespace
