// Revision-f frames from the test frame writer decode, in one claim or in two, to exactly the planes of
// the writer's whole-frame model.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kivo/decode/kivo2f_decoder.h"
#include "kivo/encode/testing/kivo2f_test_frames.h"
#include "kivo/runtime/kivo_revision.h"
#include "platform/threads.h"

namespace {

// Two frame buffers of the frame's size, the current one holding the reference, and a decoder state.
struct Decoder {
  KivoSliceLayout layout{};
  std::vector<uint8_t> state;
  std::vector<uint8_t> planes[2][4];
  KivoFrameBufferDesc desc{};

  // extraWidth widens the description and its planes beyond the header's frame.
  Decoder(uint32_t width, uint32_t height, bool alphaPlane, uint32_t extraWidth = 0) {
    Kivo2SliceLayout(KivoMagic("VK2f"), 0, width, height, &layout);
    state.assign(Kivo2FDecoderSize(&layout), 0xEE);
    Kivo2FInitDecoder(Kivo2FState(), &layout);
    desc.bufferCount = 2;
    desc.lumaWidth = ((width + 31) & ~31u) + extraWidth;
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

  int Claim(const std::vector<uint8_t>& video, bool alpha, bool key, uint32_t claim) {
    return Kivo2FDecodeFrame(Kivo2FState(), &desc, video.data(), video.data() + video.size(), alpha, key, &layout,
                             claim);
  }

  // Decodes the frame with the given claims (each on its own thread when there are several), then
  // runs the seam filter.
  void Decode(const std::vector<uint8_t>& video, bool alpha, bool key, const std::vector<uint32_t>& claims) {
    Kivo2FPrepareFrame(Kivo2FState(), &layout);
    std::vector<std::thread> threads;
    for (uint32_t claim : claims) {
      if (claims.size() == 1)
        EXPECT_EQ(Claim(video, alpha, key, claim), 1);
      else
        threads.emplace_back([=, this] { EXPECT_EQ(Claim(video, alpha, key, claim), 1); });
    }
    for (std::thread& t : threads) t.join();
    Kivo2FFilterSliceSeams(Kivo2FState(), &desc, &layout);
  }

  uint32_t SeamCount() const { return Kivo2FSeamCount(reinterpret_cast<const Kivo2FDecoderState*>(state.data()), &layout, 0); }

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
  // Heights whose last macroblock row has its bottom half below the buffer (100, 16, 80, 40), below 32
  // rows (16, 31), of exactly one row (32), with the seam on the buffer's bottom edge (40, 48).
  const Case cases[] = {{1280, 720, false}, {1000, 562, true}, {96, 100, false}, {64, 16, true},
                        {64, 31, false},    {64, 32, true},    {32, 48, false},  {160, 64, true},
                        {640, 80, true},    {128, 40, false}};
  for (const Case& c : cases) {
    for (const std::vector<uint32_t>& claims : {std::vector<uint32_t>{0x20}, std::vector<uint32_t>{0x10, 0x11}}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.alpha ? " alpha" : "") + " claims " +
                   std::to_string(claims.size()));
      Decoder d(c.width, c.height, c.alpha);
      Kivo2FTestPlanes previous;
      for (int n = 0; n < 3; ++n) {
        Kivo2FTestFrameOptions o;
        o.width = c.width, o.height = c.height, o.alpha = c.alpha, o.key = n == 0, o.seed = 100 + n;
        o.threshold = n == 1 ? 255 : n == 2 ? 0 : 12;  // blends reaching far, and none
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

// The model's own transform and position clamp give the format's values.
TEST(Kivo2FTestFrames, ModelGivesTheFormatsValues) {
  // Block 1 carries a level, so the group is transformed: block 0 with DC 1024 alone is flat 128
  // (1024 x 0.125 + 512.5 = 640.5, truncated, less 512), a DC of 12 gives 2, one of -40 gives -5.
  int32_t levels[256] = {};
  levels[4 * 9 + 1] = 5;
  const float dcs[4] = {1024, 0, 12, -40};
  int16_t out[256];
  Kivo2FTestTransform(out, levels, 8, 0, dcs);
  for (int k = 0; k < 64; ++k) {
    ASSERT_EQ(out[4 * k], 128) << k;
    ASSERT_EQ(out[4 * k + 2], 2) << k;
    ASSERT_EQ(out[4 * k + 3], -5) << k;
  }
  Kivo2FTestTransform(out, levels, 3, 1, dcs);
  for (int k = 0; k < 64; ++k) ASSERT_EQ(out[4 * k], 128) << k;
  const int32_t w = 320, limit = 2 * w;
  const struct {
    int32_t p, clamped;
  } positions[] = {{1, 4}, {3, 4}, {4, 4}, {0, 0}, {2 * w - 39, 2 * w - 39}, {2 * w - 37, 2 * w - 42},
                   {2 * w - 32, 2 * w - 32}, {2 * w - 30, 2 * w - 32}, {-2, 2 * w - 32}, {-1, 2 * w - 42}};
  for (const auto& c : positions) EXPECT_EQ(Kivo2FTestClampPosition(c.p, limit), c.clamped) << c.p;
}

}  // namespace

namespace {

struct Frame {
  std::vector<uint8_t> video;
  Kivo2FTestPlanes expected;
};

Frame WriteFrame(const Kivo2FTestFrameOptions& o, const Kivo2FTestPlanes* reference = nullptr) {
  Frame f;
  const std::string error = Kivo2FTestWriteFrame(o, reference, &f.video, &f.expected);
  EXPECT_EQ(error, "");
  return f;
}

// Empty when rows [first, end) of plane p of the target equal the expected ones.
std::string CompareRows(const Decoder& d, const Kivo2FTestPlanes& expected, int p, uint32_t first, uint32_t end) {
  for (uint32_t y = first; y < end; ++y)
    if (std::memcmp(d.Target()[p].data + size_t(y) * d.Target()[p].pitch, expected.Row(p, y), expected.Width(p)))
      return "plane " + std::to_string(p) + " row " + std::to_string(y);
  return "";
}

// Empty when rows [first, end) of plane p of the target still hold the buffer's fill byte.
std::string Untouched(const Decoder& d, int p, uint32_t first, uint32_t end, uint8_t fill) {
  for (uint32_t y = first; y < end; ++y)
    for (uint32_t x = 0; x < d.desc.buffers[0][p].pitch; ++x)
      if (d.Target()[p].data[size_t(y) * d.Target()[p].pitch + x] != fill) return "row " + std::to_string(y);
  return "";
}

TEST(Kivo2FDecode, SlicesOfA720RowFrameMeetAtTheSeam) {
  Decoder d(320, 720, false);
  EXPECT_EQ(d.layout.sliceEnds[0], 352u);
  Kivo2FTestFrameOptions o;
  o.width = 320, o.height = 720, o.threshold = 40;
  const Frame f = WriteFrame(o);
  const uint8_t fill = uint8_t(17 + 0);  // the target buffer's fill byte (buffer 1, plane 0)
  // The upper claim stores rows 0..367 (the top half of row 352 with it); only the seam rows 366 and
  // 367 wait for the seam filter.
  Kivo2FPrepareFrame(d.Kivo2FState(), &d.layout);
  ASSERT_EQ(d.Claim(f.video, false, true, 0x10), 1);
  EXPECT_EQ(d.SeamCount(), 0u);
  EXPECT_EQ(CompareRows(d, f.expected, 0, 0, 366), "");
  EXPECT_EQ(Untouched(d, 0, 368, 720, fill), "");
  EXPECT_EQ(CompareRows(d, f.expected, 1, 0, 182), "");
  // The lower claim stores the rest and records the seam: two luma and two chroma bytes per column.
  ASSERT_EQ(d.Claim(f.video, false, true, 0x11), 1);
  EXPECT_EQ(d.SeamCount(), 4u * 10);
  EXPECT_EQ(CompareRows(d, f.expected, 0, 370, 720), "");
  Kivo2FFilterSliceSeams(d.Kivo2FState(), &d.desc, &d.layout);
  EXPECT_EQ(d.SeamCount(), 0u);
  EXPECT_EQ(Compare(d, f.expected, 3), "");
}

TEST(Kivo2FDecode, TwoThreadsGiveThePictureEveryTime) {
  Kivo2FTestFrameOptions o;
  o.width = 256, o.height = 160, o.alpha = true, o.seed = 5;
  const Frame key = WriteFrame(o);
  o.key = false, o.seed = 6;
  const Frame delta = WriteFrame(o, &key.expected);
  Decoder d(256, 160, true);
  d.SetReference(key.expected);
  for (int run = 0; run < 40; ++run) {
    d.Decode(delta.video, true, false, run % 2 ? std::vector<uint32_t>{0x11, 0x10} : std::vector<uint32_t>{0x10, 0x11});
    ASSERT_EQ(Compare(d, delta.expected, 4), "") << "run " << run;
  }
}

TEST(Kivo2FDecode, BelowThirtyTwoRowsOnlyTheLowerSliceStoresRowZero) {
  for (uint32_t height : {16u, 31u}) {
    Decoder d(96, height, false);
    EXPECT_EQ(d.layout.sliceEnds[0], 0u);
    Kivo2FTestFrameOptions o;
    o.width = 96, o.height = height;
    Frame f = WriteFrame(o);
    // The upper slice's copy of row 0 is spoilt: nothing may read it.
    uint32_t offset;
    std::memcpy(&offset, f.video.data() + 4, 4);
    ASSERT_GT(offset, 8u) << "row 0 is in both slices";
    for (uint32_t i = 8; i < offset; ++i) f.video[i] ^= 0x5A;
    const std::vector<uint8_t> before = d.planes[1][0];
    Kivo2FPrepareFrame(d.Kivo2FState(), &d.layout);
    ASSERT_EQ(d.Claim(f.video, false, true, 0x10), 1);
    EXPECT_EQ(d.planes[1][0], before) << "the upper claim stores nothing";
    ASSERT_EQ(d.Claim(f.video, false, true, 0x11), 1);
    EXPECT_EQ(Compare(d, f.expected, 3), "") << height;
    Decoder one(96, height, false);
    one.Decode(f.video, false, true, {0x20});
    EXPECT_EQ(Compare(one, f.expected, 3), "") << height << " in one claim";
  }
}

TEST(Kivo2FDecode, SeamRecordsStayEmptyForOneClaimAndWithoutHorizontalEdges) {
  for (bool horizontalOff : {false, true}) {
    Decoder d(200, 300, false);
    Kivo2FTestFrameOptions o;
    o.width = 200, o.height = 300, o.horizontalOff = horizontalOff, o.seed = 9;
    const Frame f = WriteFrame(o);
    Kivo2FPrepareFrame(d.Kivo2FState(), &d.layout);
    EXPECT_EQ(d.SeamCount(), 0u) << "a fresh state";
    ASSERT_EQ(d.Claim(f.video, false, true, 0x20), 1);
    EXPECT_EQ(d.SeamCount(), 0u) << "one claim of both slices";
    Kivo2FPrepareFrame(d.Kivo2FState(), &d.layout);
    ASSERT_EQ(d.Claim(f.video, false, true, 0x11), 1);
    EXPECT_EQ(d.SeamCount(), horizontalOff ? 0u : 4u * 7);
    ASSERT_EQ(d.Claim(f.video, false, true, 0x10), 1);
    Kivo2FFilterSliceSeams(d.Kivo2FState(), &d.desc, &d.layout);
    EXPECT_EQ(Compare(d, f.expected, 3), "") << horizontalOff;
    // Seams recorded in an earlier frame are forgotten by the next preparation.
    ASSERT_EQ(d.Claim(f.video, false, true, 0x11), 1);
    Kivo2FPrepareFrame(d.Kivo2FState(), &d.layout);
    EXPECT_EQ(d.SeamCount(), 0u);
  }
}

TEST(Kivo2FDecode, FramesWithEdgeFiltersOff) {
  for (int off = 1; off < 4; ++off) {
    Decoder d(160, 200, true);
    Kivo2FTestPlanes previous;
    for (int n = 0; n < 2; ++n) {
      Kivo2FTestFrameOptions o;
      o.width = 160, o.height = 200, o.alpha = true, o.key = n == 0, o.seed = 30 + n;
      o.verticalOff = off & 1, o.horizontalOff = off & 2;
      const Frame f = WriteFrame(o, n ? &previous : nullptr);
      d.Decode(f.video, true, o.key, {0x10, 0x11});
      ASSERT_EQ(Compare(d, f.expected, 4), "") << "off " << off << " frame " << n;
      d.Advance();
      previous = f.expected;
    }
  }
}

TEST(Kivo2FDecode, GeometryComesFromTheHeaderNotTheDescription) {
  // A description of wider and taller buffers than the header's frame (an attached description is
  // not checked): the seam record, exactly sized for the header, takes no more than its bytes.
  Decoder d(320, 200, false, 320);
  d.desc.lumaHeight += 64, d.desc.chromaHeight += 32;
  Kivo2FTestFrameOptions o;
  o.width = 320, o.height = 200, o.seed = 77;
  const Frame f = WriteFrame(o);
  d.state.shrink_to_fit();
  ASSERT_EQ(d.state.size(), 4u * 10 + 4);
  d.Decode(f.video, false, true, {0x11, 0x10});
  EXPECT_EQ(Compare(d, f.expected, 3), "");
}

TEST(Kivo2FDecode, RefusedFramesTouchNothing) {
  Decoder d(96, 64, false);
  Kivo2FTestFrameOptions o;
  o.width = 96, o.height = 64;
  const Frame f = WriteFrame(o);
  const std::vector<uint8_t> before = d.planes[1][0];
  const unsigned csr = _mm_getcsr();
  auto refused = [&](const std::vector<uint8_t>& video) {
    Kivo2FPrepareFrame(d.Kivo2FState(), &d.layout);
    const int result = d.Claim(video, false, true, 0x20);
    EXPECT_EQ(_mm_getcsr(), csr);
    EXPECT_EQ(d.planes[1][0], before);
    return result == 0;
  };
  for (uint32_t bit : {0x2000u, 0x10000u, 0x20000u, 0x40000u, 0x80000u}) {
    std::vector<uint8_t> video = f.video;
    video[bit >> 16 ? 2 : 1] |= uint8_t(bit >> (bit >> 16 ? 16 : 8));
    EXPECT_TRUE(refused(video)) << std::hex << bit;
  }
  for (size_t size = 0; size < 8; ++size)
    EXPECT_TRUE(refused(std::vector<uint8_t>(f.video.begin(), f.video.begin() + ptrdiff_t(size)))) << size;
  for (uint32_t offset : {0u, 4u, 7u, uint32_t(f.video.size()) + 1, 0xFFFFFFFFu}) {
    std::vector<uint8_t> video = f.video;
    std::memcpy(video.data() + 4, &offset, 4);
    EXPECT_TRUE(refused(video)) << offset;
  }
  // An offset inside the data decodes, aligned or not, and one at its end gives an empty slice.
  for (uint32_t offset : {9u, 8u, uint32_t(f.video.size())}) {
    std::vector<uint8_t> video = f.video;
    std::memcpy(video.data() + 4, &offset, 4);
    EXPECT_EQ(d.Claim(video, false, true, 0x10), 1);
    EXPECT_EQ(d.Claim(video, false, true, 0x11), 1);
  }
}

TEST(Kivo2FDecode, TruncatedFramesDecodeSafely) {
  for (bool key : {true, false}) {
    Decoder d(64, 80, true);
    Kivo2FTestFrameOptions o;
    o.width = 64, o.height = 80, o.alpha = true;
    Frame f = WriteFrame(o);
    if (!key) {
      d.SetReference(f.expected);
      o.key = false, o.seed = 2;
      f = WriteFrame(o, &f.expected);
    }
    uint32_t offset;
    std::memcpy(&offset, f.video.data() + 4, 4);
    for (size_t words = 2; words <= f.video.size() / 4; ++words) {
      // Exactly sized: a read past the end shows under ASan. Cut before slice 1, its offset becomes the end.
      std::vector<uint8_t> video(f.video.begin(), f.video.begin() + ptrdiff_t(4 * words));
      const uint32_t cut = std::min<uint32_t>(offset, uint32_t(video.size()));
      std::memcpy(video.data() + 4, &cut, 4);
      for (uint32_t claim : {0x10u, 0x11u, 0x20u}) EXPECT_EQ(d.Claim(video, true, key, claim), 1);
    }
  }
}

TEST(Kivo2FDecode, CallersFloatControlWordIsKeptAndRestored) {
  Decoder reference(256, 96, false), rounded(256, 96, false);
  Kivo2FTestPlanes previous;
  for (int n = 0; n < 2; ++n) {
    Kivo2FTestFrameOptions o;
    o.width = 256, o.height = 96, o.key = n == 0, o.seed = 50 + n, o.detail = 0.7;
    const Frame f = WriteFrame(o, n ? &previous : nullptr);
    // The caller rounds toward zero, without flush-to-zero.
    const unsigned saved = _mm_getcsr();
    const unsigned callers = (saved & ~0xE040u) | 0x6000u;
    _mm_setcsr(callers);
    rounded.Decode(f.video, false, o.key, {0x10, 0x11});
    rounded.Decode(f.video, false, o.key, {0x20});
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(after & ~0x3Fu, callers & ~0x3Fu) << "control bits back";
    ASSERT_EQ(Compare(rounded, f.expected, 3), "") << n;
    rounded.Advance();
    previous = f.expected;
  }
}

// A frame of the largest width, decoded on a thread with the stack of the asynchronous decode threads.
struct WideDecode {
  Decoder* d;
  const Frame* frame;
  bool key;
  std::string result;
};

TEST(Kivo2FDecode, WidestFrameOnADecodeThreadStack) {
  constexpr uint32_t kWidth = 16384, kHeight = 48;
  Decoder d(kWidth, kHeight, true);
  Kivo2FTestPlanes previous;
  for (int n = 0; n < 2; ++n) {
    Kivo2FTestFrameOptions o;
    o.width = kWidth, o.height = kHeight, o.alpha = true, o.key = n == 0, o.seed = 70 + n;
    const Frame f = WriteFrame(o, n ? &previous : nullptr);
    WideDecode job{&d, &f, o.key, "not run"};
    qxThreadRecord thread;
    ASSERT_EQ(qxThreadCreate(
                  &thread,
                  [](void* arg) -> int32_t {
                    auto* job = static_cast<WideDecode*>(arg);
                    for (const std::vector<uint32_t>& claims :
                         {std::vector<uint32_t>{0x20}, std::vector<uint32_t>{0x10}, std::vector<uint32_t>{0x11}}) {
                      Kivo2FPrepareFrame(job->d->Kivo2FState(), &job->d->layout);
                      for (uint32_t claim : claims)
                        if (job->d->Claim(job->frame->video, true, job->key, claim) != 1) job->result = "refused";
                    }
                    Kivo2FFilterSliceSeams(job->d->Kivo2FState(), &job->d->desc, &job->d->layout);
                    job->result = Compare(*job->d, job->frame->expected, 4);
                    return 0;
                  },
                  &job, 0x18000, 0, 0, "KivoT00"),
              1);
    qxThreadWaitDone(&thread);
    EXPECT_EQ(job.result, "") << "frame " << n;
    d.Advance();
    previous = f.expected;
  }
}

}  // namespace
