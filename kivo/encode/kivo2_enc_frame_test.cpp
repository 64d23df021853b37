// The frame driver over the stand-in macroblock coder: packing and the frame word, the search loop
// with its forced key frame and the turn back, reconstruction through the decoder, the caller's float
// mode, and whole files written through the compressor library and read by the run-time library.
#include "kivo/encode/kivo2_enc_frame.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kivo/decode/kivo2_decoder_state.h"
#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/kivo2_enc_setup.h"
#include "kivo/encode/testing/kivo2_enc_test_coder.h"
#include "kivo/encode/kivo2_enc_wavefront.h"
#include "kivo/encode/testing/kivo2_pan_test_support.h"
#include "kivo/encode/testing/kivo2_test_bit_reader.h"
#include "kivo/encode/testing/kivo_comp_test_support.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_open.h"
#include "platform/testing/test_temp_folder.h"

namespace {

constexpr uint32_t kFixedBits = 0x62000;

// A compressor writing into a temporary folder, with the second-generation encoder registered; its
// window planes are filled by the test.
struct Compressor {
  TestTempFolder folder;
  KivoCompressor* c = nullptr;

  Compressor(uint32_t width, uint32_t height, uint32_t flags = 0, uint32_t frames = 4) {
    KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivo2Encoder);
    ResetEvents();
    c = KivoCompressOpen(folder.Name("out.kv2").c_str(), flags, 200, width, height, frames, 0, nullptr, 0, 30, 1, 0,
                         nullptr, 80, nullptr, 0, 0.0f, RecordingCallback);
  }
  ~Compressor() {
    if (c) KivoCompressClose(c, 1);
  }
  // Fills window slot 0 with a gradient that moves with n; alpha as given (-1: varying).
  void Fill(uint32_t n, int alpha = 255) {
    for (uint32_t p = 0; p < KIVO_COMP_PLANES; ++p) {
      uint8_t* plane = c->windowPlanes[0][p];
      if (!plane) continue;
      const bool chroma = p == KIVO_COMP_CHROMA1 || p == KIVO_COMP_CHROMA2;
      const uint32_t w = chroma ? c->chromaWidth : c->lumaWidth, h = chroma ? c->chromaHeight : c->lumaHeight;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
          plane[size_t{y} * w + x] =
              p == KIVO_COMP_ALPHA ? uint8_t(alpha >= 0 ? alpha : (x + y) & 0xFF) : uint8_t(x * 3 + y + 5 * n + 40 * p);
    }
  }
  Kivo2EncContext* Context() const { return static_cast<Kivo2EncContext*>(c->encoderState); }
  uint32_t Word() const { return Kivo2ReadLe32(c->codedOutput); }
  // Codes slot 0 once at a fixed quality.
  int32_t Code(bool key, float quality, uint32_t* size, uint32_t target = 100000) {
    c->windowKey[0] = key;
    return Kivo2EncFrame(c, 0, target, size, nullptr, quality);
  }
};

// Codes a first (key) frame so that the compressor has a reference, then installs the rule.
void PrepareCoder(Compressor& k, Kivo2TestCoderRule rule = {}) {
  Kivo2TestCoderReset(k.c->width, k.c->height, k.c->sliceCode);
  k.Fill(0);
  uint32_t size;
  ASSERT_EQ(k.Code(true, 1.0f, &size), KIVO_COMP_ENCODE_KEY);
  Kivo2TestCoderReset(*k.Context(), std::move(rule));
}

TEST(Kivo2EncFrame, FrameWordRules) {
  struct Case {
    const char* name;
    float quality;
    float distortion;  // of every macroblock
    int alpha;         // -1 varying, else constant
    uint32_t deblockFlags;
    uint32_t mask;  // bits of the frame word compared
    uint32_t word;
  };
  const Case cases[] = {
      {"normal", 1.0f, 9000, -1, 0, 0xFF0FFFFF & ~0x1C000u, kFixedBits | 0xFF},
      {"smallMeanDistortion", 1.0f, 7000, -1, 0, 0xFF0FFFFF & ~0x1C000u, kFixedBits | 24},
      {"qualityAtLeast32768", 40000.0f, 9000, -1, 0, 0xFFFFFFFF, kFixedBits | 0xC000},
      {"qualityAtLeast32768SmallMean", 32768.0f, 7000, -1, 0, 0xFFFFFFFF, kFixedBits | 0xC000 | 24},
      {"everyDistortionBelow3600", 1.0f, 3599, -1, 0, 0xFFFFFFFF, kFixedBits | 0xC000},
      {"constantAlpha", 1.0f, 3000, 77, 0, 0xFFFFFFFF, kFixedBits | 0xC000 | 0x80000 | 77u << 24},
      {"deblockingOffByOption", 1.0f, 9000, -1, KivoCompFlagDeblock, 0xFFFFFFFF, kFixedBits | 0xC000 | 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Compressor k(200, 130, KivoCompFlagAlpha | c.deblockFlags);
    ASSERT_NE(k.c, nullptr);
    PrepareCoder(k, {nullptr, [&c](const Kivo2EncContext&, const Kivo2EncMacroblock&) { return c.distortion; }});
    k.Fill(1, c.alpha);
    uint32_t size = 0;
    ASSERT_EQ(k.Code(false, c.quality, &size), KIVO_COMP_ENCODE_DELTA);
    EXPECT_EQ(k.Word() & c.mask, c.word) << std::hex << k.Word();
    if ((k.Word() & 0xC000) == 0xC000) {
      EXPECT_FALSE(k.Word() & 0x10000);
    }
    EXPECT_GT(size, 8u);
    EXPECT_EQ(Kivo2TestCoderCalls(), k.Context()->mbCount);  // a fixed quality codes once
  }
}

// The packed block is the frame word, the slice offsets and every slice's macroblock bits from a
// 32-bit boundary; the statistics follow the rows' intra and motion-with-residual storage sizes.
TEST(Kivo2EncFrame, PackingLaysOutSlicesAndStatistics) {
  for (uint32_t code : {0u, 1u, 3u}) {
    Kivo2EncContext* c = Kivo2EncAllocContext({300, 520, false, false, code});
    ASSERT_NE(c, nullptr);
    std::vector<uint8_t> source(size_t{c->lumaPitch} * c->lumaHeight * 2, 90), reference(source);
    Kivo2EncFrameInput in{};
    in.source[0] = source.data();
    in.source[1] = in.source[2] = source.data() + size_t{c->lumaPitch} * c->lumaHeight;
    in.reference[0] = reference.data();
    in.reference[1] = in.reference[2] = reference.data() + size_t{c->lumaPitch} * c->lumaHeight;
    Kivo2EncPrepareFrame(c, in);
    Kivo2TestCoderReset(*c);
    c->quality = 2.0;
    uint32_t intra;
    double distortion;
    const uint64_t bits = Kivo2EncMacroblockPass(c, &intra, &distortion);
    std::vector<uint8_t> block(1 << 20, 0xEE);
    uint32_t stats[65];
    const uint32_t size = Kivo2EncPackFrame(c, block.data(), block.size(), stats);
    const uint32_t slices = c->sliceCount, header = 4 * std::max(slices, 2u);
    EXPECT_EQ(Kivo2ReadLe32(block.data()), kFixedBits | 24);  // mean distortion below 8000
    EXPECT_EQ(size % 4, 0u);
    EXPECT_LE(size * 8, bits + 32 * slices + 32);  // each slice wastes less than one word
    if (slices == 1) {
      EXPECT_EQ(Kivo2ReadLe32(block.data() + 4), 0u);
    }

    uint32_t want[65] = {};
    for (uint32_t s = 0, row = 0; s < slices; ++s) {
      const uint32_t start = s ? Kivo2ReadLe32(block.data() + 4 * s) : header;
      const uint32_t end = s + 1 < slices ? Kivo2ReadLe32(block.data() + 4 * (s + 1)) : size;
      ASSERT_EQ(start % 4, 0u);
      ASSERT_LT(start, end);
      // The slice's bits are its macroblocks' bits, one after the other, then zero padding.
      TestBitReader r(block, size_t{start} * 8);
      for (; row < c->rows && row * 32 < c->sliceStartRows[s]; ++row) {
        uint32_t sums[5] = {};
        for (uint32_t col = 0; col < c->columns; ++col) {
          const Kivo2EncMacroblock& mb = c->macroblocks[row * c->columns + col];
          for (uint32_t i = 0; i < mb.bestBits; ++i)
            ASSERT_EQ(r.Bit(), uint32_t(mb.bits[i / 16] >> (i % 16) & 1)) << "slice " << s << " row " << row;
          if (mb.kind == kKivo2MbIntra || mb.kind == kKivo2MbMotionResidual)
            for (int p = 0; p < 5; ++p) sums[p] += mb.planeBytes[p];
        }
        for (int p = 0; p < 5; ++p) want[p * 13 + s] = std::max(want[p * 13 + s], sums[p]);
      }
      if (s == 0) {
        EXPECT_EQ(c->slice0Bits, r.pos() - size_t{start} * 8);
      }
      while (r.pos() < size_t{end} * 8) ASSERT_EQ(r.Bit(), 0u);
    }
    EXPECT_EQ(std::vector<uint32_t>(stats, stats + 65), std::vector<uint32_t>(want, want + 65));
    // The decoder takes the block as well formed.
    Kivo2PrepareFrame(c->decoder, block.data(), block.data() + size);
    EXPECT_TRUE(c->decoder->frameOk);
    Kivo2EncFreeContext(c);
  }
}

TEST(Kivo2EncFrame, MostlyIntraDeltaFrameBecomesKeyAndTurnsBackWhenClearlyWorse) {
  struct Case {
    const char* name;
    float keyDistortion, deltaDistortion;
    int32_t result;
    uint32_t passes;
  };
  const Case cases[] = {
      {"keyKept", 1000, 1000, KIVO_COMP_ENCODE_KEY, 2},
      {"keyClearlyWorse", 100000, 1000, KIVO_COMP_ENCODE_DELTA, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Compressor k(320, 256);
    ASSERT_NE(k.c, nullptr);
    PrepareCoder(k, {[](const Kivo2EncContext&, const Kivo2EncMacroblock&) { return kKivo2MbIntra; },
                     [&c](const Kivo2EncContext& ctx, const Kivo2EncMacroblock&) {
                       return ctx.key ? c.keyDistortion : c.deltaDistortion;
                     }});
    k.Fill(1);
    uint32_t size = 0;
    EXPECT_EQ(k.Code(false, 1.0f, &size), c.result);
    EXPECT_EQ(Kivo2TestCoderCalls(), uint64_t{c.passes} * k.Context()->mbCount);
    // The next frame starts without the forced key and with no best delta try.
    EXPECT_FALSE(k.Context()->forcedKey);
    EXPECT_EQ(k.Context()->bestDeltaBytes, 0x7FFFFFFFu);
  }
}

TEST(Kivo2EncFrame, FewIntraMacroblocksKeepTheDeltaFrame) {
  Compressor k(320, 256);
  ASSERT_NE(k.c, nullptr);
  // 90 % intra is not more than 90 %.
  PrepareCoder(k, {[](const Kivo2EncContext&, const Kivo2EncMacroblock& mb) {
    return mb.index % 10 == 0 ? kKivo2MbCopy : kKivo2MbIntra;
  }, nullptr});
  k.Fill(1);
  uint32_t size = 0;
  EXPECT_EQ(k.Code(false, 1.0f, &size), KIVO_COMP_ENCODE_DELTA);
  EXPECT_EQ(Kivo2TestCoderCalls(), k.Context()->mbCount);
}

TEST(Kivo2EncFrame, SearchStopsWithinSixteenTriesAndKeepsTheCallersFloatMode) {
  for (uint32_t target : {1u, 300u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(target);
    Compressor k(320, 256);
    ASSERT_NE(k.c, nullptr);
    PrepareCoder(k);
    k.Fill(1);
    const unsigned callers = 0x1F80;  // masks only: no flush to zero, no denormals-are-zero
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(callers);
    uint32_t size = 0;
    const int32_t result = k.Code(false, 0.0f, &size, target);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(after, callers);
    EXPECT_EQ(result, KIVO_COMP_ENCODE_DELTA);
    EXPECT_GE(Kivo2TestCoderCalls(), k.Context()->mbCount);
    EXPECT_LE(Kivo2TestCoderCalls(), 16ull * k.Context()->mbCount);
  }
}

TEST(Kivo2EncFrame, CancelDuringAFrameFinishesTheFrame) {
  Compressor k(200, 100);
  ASSERT_NE(k.c, nullptr);
  PrepareCoder(k);
  k.Fill(1);
  Events().onProgress = [](KivoCompressor*) { return 1; };
  uint32_t size = 0;
  EXPECT_EQ(k.Code(false, 0.0f, &size), KIVO_COMP_ENCODE_DELTA);
  EXPECT_EQ(k.c->cancelFlag, 1);
  EXPECT_GT(size, 8u);
  Kivo2PrepareFrame(k.Context()->decoder, k.c->codedOutput, k.c->codedOutput + size);
  EXPECT_TRUE(k.Context()->decoder->frameOk);
}

// Whole files through the compressor library, read back by the run-time library: each decoded frame
// equals the reference the encoder kept for the next frame.
TEST(Kivo2EncFrame, FilesPlayBackAsTheEncoderReconstructed) {
  KivoInstallDecoders();
  struct Case {
    uint32_t width, height, flags;
    int alpha;
  };
  const Case cases[] = {{32, 32, 0, 255}, {16384, 32, 0, 255}, {200, 300, KivoCompFlagAlpha | 3, -1},
                        {200, 130, KivoCompFlagAlpha | KivoCompFlagAlphaWeight, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    constexpr uint32_t kFrames = 5;
    Compressor k(c.width, c.height, c.flags, kFrames);
    ASSERT_NE(k.c, nullptr);
    Kivo2TestCoderReset(k.c->width, k.c->height, k.c->sliceCode);
    std::vector<std::vector<uint8_t>> references;
    for (uint32_t n = 0; n < kFrames; ++n) {
      std::vector<uint8_t> picture = TestPicture(c.width, c.height, n, c.alpha);
      KivoCompInputFrame* f = KivoCompressGetFrame(k.c, picture.data(), int64_t{c.width} * 4, false, false, false);
      ASSERT_NE(f, nullptr);
      KivoCompressSubmitFrame(k.c, 2000, 8000, n == 0, f);
      const uint32_t before = k.c->framesWritten;
      KivoCompressFrame(k.c);
      if (k.c->framesWritten > before) {
        const uint8_t* y = k.c->workPlanes[k.c->workSelector][KIVO_COMP_Y];
        references.emplace_back(y, y + size_t{k.c->lumaWidth} * k.c->lumaHeight);
      }
    }
    const uint32_t lumaWidth = k.c->lumaWidth;
    const uint64_t bytes = KivoCompressClose(k.c, 0);
    k.c = nullptr;
    ASSERT_GT(bytes, 0u) << (Events().messages.empty() ? "" : Events().messages.back());
    // The last frame was coded at close.
    ASSERT_GE(references.size(), kFrames - 1);

    HKIVO h = KivoOpen(k.folder.Name("out.kv2").c_str(), 0);
    ASSERT_NE(h, nullptr) << KivoLastError();
    for (uint32_t n = 0; n < references.size(); ++n) {
      ASSERT_EQ(KivoDecodeFrame(h), 1) << KivoLastError();
      const KivoPlane& y = h->frameBuffers->buffers[h->frameBuffers->currentBuffer][KIVO_PLANE_Y];
      for (uint32_t row = 0; row < c.height; ++row)
        ASSERT_EQ(std::memcmp(y.data + size_t{row} * y.pitch, references[n].data() + size_t{row} * lumaWidth, c.width), 0)
            << "frame " << n << " row " << row;
      KivoAdvanceFrame(h);
    }
    KivoClose(h);
  }
}

}  // namespace

namespace {

// A pan with moving alpha and a key frame asked for mid-way plays back as the encoder kept it, on the
// caller and on decode threads.
TEST(Kivo2EncFrame, PanPlaysBackOnOneAndManyThreads) {
  Kivo2PanOptions o;
  o.width = 320;
  o.height = 200;
  o.frames = 6;
  o.keyAt = 3;
  o.alphaKind = 1;
  o.flags = KivoCompFlagAlpha | 2;
  const Kivo2PanPhoto photo = Kivo2PanLoadPhoto(o.width + 16, o.height + 8);
  if (photo.pixels.empty()) GTEST_SKIP() << "needs plasma-workspace-wallpapers and ImageMagick";
  KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivo2Encoder);
  Kivo2TestCoderReset(o.width, o.height, 2);
  TestTempFolder folder;
  const Kivo2PanResult r = Kivo2PanCompress(photo, o, folder.Name("pan.kv2"));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.keys, (std::vector<uint8_t>{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(Kivo2TestCoderOrderFaults(), 0u);
  for (uint32_t threads : {0u, 4u}) EXPECT_EQ(Kivo2PanCheckPlayback(folder.Name("pan.kv2"), r, threads), "") << threads;
}

}  // namespace
