// First-generation files of every revision through the run-time library: open a memory image, decode
// each frame, check the new current buffer, step to the next frame; the two pieces of a frame on two
// threads; caller buffers with their own pitches.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "kivo/decode/testing/kivo1_test_support.h"
#include "kivo/decode/kivo_decoders.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_revision.h"
#include "kivo/runtime/testing/kivo_test_image.h"

namespace {

using K = Kivo1BundleKind;
using P = Kivo1TestPlane;

// The planes hold whole 8x8 blocks, so 21 rounds up to 24 and 13 to 16. Half sizes round up the
// same way, to 16 and 8. The expected pictures cover the padded area, not just the 21x13 that the
// header states.
constexpr uint32_t kWidth = 21, kHeight = 13;  // luma 24x16, chroma 16x8

// A plane's pixels as the test expects them, row by row.
struct Picture {
  uint32_t width, height;
  std::vector<uint8_t> px;
  Picture(uint32_t w, uint32_t h, uint8_t v = 0) : width(w), height(h), px(size_t(w) * h, v) {}
  uint8_t& At(uint32_t x, uint32_t y) { return px[size_t(y) * width + x]; }
  // bx and by are pixel positions, not block numbers, and nothing checks them: the whole 8x8
  // square must lie inside the picture.
  void FillBlock(uint32_t bx, uint32_t by, uint8_t v) {
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 8; ++x) At(bx + x, by + y) = v;
  }
  // The source position needs no block alignment. Pixels are read straight from px because At is
  // not const.
  void CopyBlock(uint32_t bx, uint32_t by, const Picture& from, uint32_t fx, uint32_t fy) {
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 8; ++x) At(bx + x, by + y) = from.px[size_t(fy + y) * width + fx + x];
  }
};

// How a revision stores a colour the stream codes as v.
uint8_t Stored(uint32_t magic, uint8_t v) {
  // The old revisions take bit 7 as a sign and the low seven bits as a distance from 128. So 0x10
  // gives 144, 0x90 gives 112 and 0xFE gives 2, while 0 and 128 both give 128.
  if (!KivoMagicIsKVOfgh(magic)) return v;
  return uint8_t(v < 128 ? 128 + v : 128 - (v - 128));
}

struct Film {
  uint32_t magic;
  bool alpha;
  std::vector<KivoTestFrame> frames;
  // All four run parallel to frames, so index n must mean the same frame in each.
  std::vector<Picture> luma, cr, cb, alphas;  // per frame, as decoded
};

// Three frames: fills; motion copies, skips and fills; skips only.
Film MakeFilm(uint32_t magic, bool alpha) {
  const bool kvok = KivoMagicIsKVOk(magic), old = KivoMagicIsKVOfgh(magic);
  Film film{magic, alpha, {}, {}, {}, {}, {}};
  // Starts a plane that is coded block by block. With kvok a "0" goes first; the alpha plane of
  // the second frame shows the other choice, a "1" followed by a single value for the whole plane.
  auto start = [&](uint32_t width) {
    P s(width, kvok);
    if (kvok) s.Put("0");
    s.Trees();
    return s;
  };
  for (int n = 0; n < 3; ++n) {
    // The alpha stream is built even when the film has none; it is then left out where the frame
    // is put together.
    P y = start(24), cr = start(16), cb = start(16), a = start(24);
    Picture ly(24, 16), lcr(16, 8), lcb(16, 8), la(24, 16);
    if (n == 0) {
      y.Refills({{K::kKivo1BlockTypes, [](P& s) { s.Repeat(kKivo1BlockTypes, 6, 6); }},
                 {K::kKivo1Colours, [](P& s) { s.Colours({0x10, 0x20, 0x30, 0x90, 0xA0, 0xB0}); }}});
      const uint8_t c[6] = {0x10, 0x20, 0x30, 0x90, 0xA0, 0xB0};
      // Blocks run left to right, then down, three to a row: b = 4 lands at pixel (8, 8) and takes
      // 0xA0.
      for (uint32_t b = 0; b < 6; ++b) ly.FillBlock(8 * (b % 3), 8 * (b / 3), Stored(magic, c[b]));
      cr.Refills({{K::kKivo1BlockTypes, [](P& s) { s.Repeat(kKivo1BlockTypes, 2, 6); }},
                  {K::kKivo1Colours, [](P& s) { s.Colours({0x41, 0x42}); }}});
      lcr.FillBlock(0, 0, Stored(magic, 0x41));
      lcr.FillBlock(8, 0, Stored(magic, 0x42));
      // Equal colours go in as one run here, where the first chroma plane lists its values one by
      // one, so both ways of coding a bundle are decoded.
      cb.Refills({{K::kKivo1BlockTypes, [](P& s) { s.Repeat(kKivo1BlockTypes, 2, 6); }},
                  {K::kKivo1Colours, [](P& s) { s.RepeatColour(2, 0xC5); }}});
      lcb = Picture(16, 8, Stored(magic, 0xC5));
      a.Refills({{K::kKivo1BlockTypes, [](P& s) { s.Repeat(kKivo1BlockTypes, 6, 6); }},
                 {K::kKivo1Colours, [](P& s) { s.RepeatColour(6, 0x7E); }}});
      la = Picture(24, 16, Stored(magic, 0x7E));
    } else if (n == 1) {
      // (0,0) motion (8, 0); (8,0) skip; (16,0) fill; (0,8) skip; (8,8) motion (0, -8); (16,8) fill.
      y.Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {2, 0, 6, 0, 2, 6}); }},
                 {K::kKivo1Colours, [](P& s) { s.Colours({0x01, 0xFE}); }},
                 {K::kKivo1XOffsets, [](P& s) { s.Offsets(kKivo1XOffsets, {8, 0}); }},
                 {K::kKivo1YOffsets, [](P& s) { s.Offsets(kKivo1YOffsets, {0, -8}); }}});
      const Picture& prev = film.luma[0];
      // The offset is added to the block's own position: (0,0) with (8, 0) reads from (8, 0), and
      // further down (8,8) with (0, -8) reads from (8, 0) too.
      ly.CopyBlock(0, 0, prev, 8, 0);
      ly.CopyBlock(8, 0, prev, 8, 0);
      ly.FillBlock(16, 0, Stored(magic, 0x01));
      ly.CopyBlock(0, 8, prev, 0, 8);
      ly.CopyBlock(8, 8, prev, 8, 0);
      ly.FillBlock(16, 8, Stored(magic, 0xFE));
      cr.Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {0, 6}); }},
                  {K::kKivo1Colours, [](P& s) { s.Colours({0x55}); }}});
      lcr = film.cr[0];
      lcr.FillBlock(8, 0, Stored(magic, 0x55));
      cb.Refills({{K::kKivo1BlockTypes, [](P& s) { s.Repeat(kKivo1BlockTypes, 2, 0); }}});
      lcb = film.cb[0];
      if (kvok) {
        // The stream begins anew, because the one from start already holds the "0" and the trees,
        // which this form does without.
        a = P(24, kvok);
        a.Put("1").Field(0x80, 8);
        la = Picture(24, 16, 0x80);
      } else {
        a.Refills({{K::kKivo1BlockTypes, [](P& s) { s.Repeat(kKivo1BlockTypes, 6, 0); }}});
        la = film.alphas[0];
      }
    } else {
      // A skip means the previous picture, not whatever the target buffer holds. With two buffers
      // in turn, the target still has the first frame's pixels, so a decoder that left skipped
      // blocks alone would fail here.
      for (P* s : {&y, &a}) s->Refills({{K::kKivo1BlockTypes, [](P& s) { s.Repeat(kKivo1BlockTypes, 6, 0); }}});
      for (P* s : {&cr, &cb}) s->Refills({{K::kKivo1BlockTypes, [](P& s) { s.Repeat(kKivo1BlockTypes, 2, 0); }}});
      ly = film.luma[1], lcr = film.cr[1], lcb = film.cb[1], la = film.alphas[1];
    }
    const std::vector<uint8_t> alphaBytes = a.Bytes();
    // The flag is true for the first frame alone, the one made only of fills and so independent of
    // any earlier picture.
    film.frames.push_back({Kivo1TestFrameData(alpha ? &alphaBytes : nullptr, y.Bytes(), cr.Bytes(), cb.Bytes(), old), n == 0});
    film.luma.push_back(ly);
    film.cr.push_back(lcr);
    film.cb.push_back(lcb);
    film.alphas.push_back(alpha ? la : Picture(24, 16));
  }
  return film;
}

// With a sound track every frame starts with an empty sound packet (a zero length word).
std::vector<uint8_t> Image(const Film& film, bool soundTrack = false) {
  KivoTestImageOptions o;
  o.magic = film.magic;
  o.width = kWidth;
  o.height = kHeight;
  o.flags = film.alpha ? KIVO_FLAG_ALPHA : 0;
  o.tracks = soundTrack;
  // Works on a copy, since the sound packets are inserted into the data and the film must stay as
  // it was built.
  std::vector<KivoTestFrame> frames = film.frames;
  if (soundTrack)
    for (KivoTestFrame& f : frames) f.data.insert(f.data.begin(), 4, 0);
  return KivoTestMakeImage(o, frames);
}

// Steps by the plane's pitch but compares only the picture's width, so bytes between rows are not
// looked at. The first differing row ends this helper, not the calling test.
void ExpectPlane(const KivoPlane& plane, const Picture& expected, const char* what) {
  for (uint32_t y = 0; y < expected.height; ++y)
    ASSERT_EQ(std::memcmp(plane.data + size_t(y) * plane.pitch, &expected.px[size_t(y) * expected.width], expected.width), 0)
        << what << " row " << y;
}

// n counts from 0, whereas h->currentFrame counts from 1. Call this before KivoAdvanceFrame, while
// currentBuffer still names the buffer just decoded.
void ExpectFrame(HKIVO h, const Film& film, int n) {
  const KivoPlane* planes = h->frameBuffers->buffers[h->frameBuffers->currentBuffer];
  ExpectPlane(planes[KIVO_PLANE_Y], film.luma[n], "luma");
  ExpectPlane(planes[KIVO_PLANE_CR], film.cr[n], "first chroma");
  ExpectPlane(planes[KIVO_PLANE_CB], film.cb[n], "second chroma");
  if (film.alpha) ExpectPlane(planes[KIVO_PLANE_ALPHA], film.alphas[n], "alpha");
}

// Decodes the current frame as the asynchronous decode does: the frame begin, then its two pieces on
// two threads at once, then the frame end.
void DecodeInTwoPieces(HKIVO h) {
  ASSERT_EQ(KivoDecodeDispatch(h, KIVO_DECODE_BEGIN), 1);
  // Both pieces are claimed on this thread before the other one starts, which fixes the order of
  // the results and allows exact values to be checked.
  const uint32_t first = KivoClaimWork(&h->slices, 1, 2), second = KivoClaimWork(&h->slices, 1, 2);
  ASSERT_EQ(first, 0x10u);
  ASSERT_EQ(second, 0x11u);
  std::thread chroma([&] { KivoDecodeDispatch(h, second); });
  KivoDecodeDispatch(h, first);
  // The join must come before the frame end, which may run only once both pieces are done. No
  // ASSERT may stand between the thread's start and this line: its early return would destroy a
  // joinable thread and terminate the program.
  chroma.join();
  ASSERT_EQ(KivoDecodeDispatch(h, KIVO_DECODE_FINISH), 1);
}

class Kivo1Playback : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { KivoInstallDecoders(); }
};

TEST_P(Kivo1Playback, FramesDecodeThroughOpenDecodeAndNext) {
  // KivoMagic is given an array of five characters, but the parameter is a plain pointer, so the
  // cast restores the array type. Each parameter must therefore be exactly four characters and the
  // terminator.
  const uint32_t magic = KivoMagic(*reinterpret_cast<const char(*)[5]>(GetParam()));
  for (const bool alpha : {false, true}) {
    for (const bool pieces : {false, true}) {
      SCOPED_TRACE(std::string(alpha ? "alpha" : "no alpha") + (pieces ? ", two pieces" : ", one call"));
      const Film film = MakeFilm(magic, alpha);
      const std::vector<uint8_t> image = Image(film);
      HKIVO h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE | (alpha ? KIVO_OPEN_ALPHA : 0), image.size());
      ASSERT_NE(h, nullptr) << KivoLastError();
      ASSERT_NE(h->secondGenDecoder, nullptr) << "the first generation's state";
      // The second pass checks that advancing past the last frame leads back to frame 1 and that
      // the film decodes again over used buffers.
      for (int loop = 0; loop < 2; ++loop) {
        for (int n = 0; n < 3; ++n) {
          SCOPED_TRACE(n + 1);
          ASSERT_EQ(h->currentFrame, n + 1);
          if (pieces)
            DecodeInTwoPieces(h);
          else
            ASSERT_EQ(KivoDecodeFrame(h), 1) << KivoLastError();
          ExpectFrame(h, film, n);
          KivoAdvanceFrame(h);
        }
      }
      EXPECT_EQ(h->errorFlag, 0);
      KivoClose(h);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Revisions, Kivo1Playback, ::testing::Values("KVOf", "KVOg", "KVOh", "KVOi", "KVOk"));

// Two zeroed buffers of the caller with pitches of their own (and unequal), under a description that
// claims planes wider and taller than the file's: the decoder keeps to the header's sizes and to each
// buffer's pitch. Each plane ends at its last pixel.
struct CallerBuffers {
  // desc points into the vectors of planes, so a copy of this struct would still describe the
  // original's memory.
  KivoFrameBufferDesc desc{};
  std::vector<std::vector<uint8_t>> planes;
  CallerBuffers() {
    desc.bufferCount = 2;
    desc.lumaWidth = 4096, desc.lumaHeight = 4096, desc.chromaWidth = 2048, desc.chromaHeight = 2048;
    planes.reserve(6);
    for (uint32_t b = 0; b < 2; ++b) {
      for (uint32_t p = 0; p < 3; ++p) {
        // Gives luma pitches of 32 and 56 and chroma pitches of 24 and 48. The first luma plane
        // then takes 32 * 15 + 24 = 504 bytes, with no padding after its last row.
        const uint32_t w = p ? 16 : 24, rows = p ? 8 : 16, pitch = w + 8 + 24 * b;
        planes.emplace_back(size_t(pitch) * (rows - 1) + w, 0);
        desc.buffers[b][p] = KivoPlane{planes.back().data(), 1, pitch};
      }
    }
  }
  // The current buffer's pixels, plane after plane.
  std::vector<uint8_t> Pixels() const {
    std::vector<uint8_t> out;
    // Padding is left out, so the result is 384 + 128 + 128 = 640 bytes whatever the pitches are.
    for (uint32_t p = 0; p < 3; ++p) {
      const KivoPlane& plane = desc.buffers[desc.currentBuffer][p];
      for (uint32_t y = 0; y < (p ? 8u : 16u); ++y)
        out.insert(out.end(), plane.data + y * plane.pitch, plane.data + y * plane.pitch + (p ? 16 : 24));
    }
    return out;
  }
};

TEST(Kivo1PlaybackBuffers, CallerBuffersWithTheirOwnPitches) {
  KivoInstallDecoders();
  const Film film = MakeFilm(KivoMagic("KVOi"), false);
  const std::vector<uint8_t> image = Image(film);
  HKIVO h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE | KIVO_OPEN_NO_FRAME_BUFFERS, image.size());
  ASSERT_NE(h, nullptr) << KivoLastError();
  CallerBuffers buffers;
  // The file was opened without frame buffers, so these must be attached before the first decode.
  KivoAttachFrameBuffers(h, &buffers.desc);
  for (int n = 0; n < 3; ++n) {
    ASSERT_EQ(KivoDecodeFrame(h), 1) << KivoLastError();
    ExpectFrame(h, film, n);
    KivoAdvanceFrame(h);
  }
  KivoClose(h);
}

// A frame of only its sound packet has no video data: nothing is decoded, the buffers advance.
TEST(Kivo1PlaybackBuffers, AFrameWithoutVideoData) {
  KivoInstallDecoders();
  Film film = MakeFilm(KivoMagic("KVOk"), false);
  // Image then puts the four zero bytes in front of nothing, which leaves the second frame with
  // its sound length word alone.
  film.frames[1].data.clear();
  const std::vector<uint8_t> image = Image(film, true);
  HKIVO h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE | KIVO_OPEN_NO_FRAME_BUFFERS, image.size());
  ASSERT_NE(h, nullptr) << KivoLastError();
  CallerBuffers buffers;
  KivoAttachFrameBuffers(h, &buffers.desc);
  ASSERT_EQ(KivoDecodeFrame(h), 1);
  ExpectFrame(h, film, 0);
  KivoAdvanceFrame(h);
  EXPECT_EQ(KivoDecodeFrame(h), 1);
  // Pixels follows desc.currentBuffer, so zeros also show that the advance moved the index in the
  // caller's own description; the first buffer holds the first frame's colours.
  EXPECT_EQ(buffers.Pixels(), std::vector<uint8_t>(24 * 16 + 2 * 16 * 8, 0)) << "the other buffer, untouched";
  EXPECT_EQ(h->errorFlag, 0);
  KivoClose(h);
}

}  // namespace
