/*
 * Builds small frames in memory, damages or varies one property at a time, and checks the
 * decoder's result codes along with the bytes of the destination. Most frame decodes go through
 * the internal entry point with a sample converter as the override, while the row size checks use
 * the public call with header-only frames. Destinations are filled with a marker byte first, so a
 * write before a refusal shows. Further tests cover row sizes, slice counts, the matrix fallback,
 * pool creation and scratch reservation. What pool threads observe comes back through global
 * atomics, which each test resets before use.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "prores/prores.h"
#include "prores/prores_internal.h"
#include "prores/testing/prores_sample_converter.h"
#include "prores/testing/prores_test_images.h"
#include "prores/testing/prores_test_writer.h"

namespace {

// Ties the handle's life to the test's scope, so a failed ASSERT that leaves early still stops the
// pool. The arrow operator goes past the handle to the internal decoder, whose vectors and workers
// the tests inspect.
struct Decoder {
  ProResDecoderHandle handle;
  explicit Decoder(int32_t threads = 2) : handle(ProResDecoderCreate(threads, nullptr)) {}
  ~Decoder() { ProResDecoderDestroy(handle); }
  ProResDecoder* operator->() const { return handle->decoder; }
};

// A stray write shows unless it happens to store this same value.
constexpr uint8_t kCanary = 0xC3;

// Overwrites bytes in place, highest first: the value 20 with a count of 2 stores 0x00, 0x14. The
// range must already exist in the vector.
void PutBe(std::vector<uint8_t>& bytes, size_t at, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * (count - 1 - i)));
}

// A decode through the sample route into a canary-filled destination of the frame's size (or the
// given one); every refusal must leave the canary as it was.
struct Attempt {
  // The frame size when the decode succeeds, a negative code when it is refused.
  int32_t result;
  bool untouched;
};

// The converter is built for the given h and v, so these must match the shifts that the decoder
// derives from internalScale and the interlace mode.
Attempt DecodeInto(const std::vector<uint8_t>& bytes, int32_t chroma, int32_t h, int32_t v, int32_t internalScale,
                   ProResDestination destination, std::vector<uint8_t>* storage, Decoder& decoder) {
  const ProResOutputConverter converter = ProResSampleConverter(chroma, h, v, 13);
  const ProResBufferChain chain{bytes.data(), bytes.size(), nullptr};
  const int32_t result = ProResDecodeFrameInternal(decoder.handle->decoder, &chain, &destination, internalScale, 0,
                                                   nullptr, &converter);
  // Scans the whole storage, row padding included.
  bool untouched = true;
  for (uint8_t b : *storage) untouched = untouched && b == kCanary;
  return {result, untouched};
}

// A small writer frame and a destination that fits it exactly.
struct Fixture {
  ProResTestFrame frame;
  std::vector<uint8_t> storage;
  // Points into this object's storage, so a copied Fixture would still write to the original's
  // bytes.
  ProResDestination destination;
  explicit Fixture(ProResTestOptions options = {}, int32_t width = 40, int32_t height = 24) {
    // Overrides the caller's choice, so a case that needs another chroma format has to change the
    // written bytes instead.
    options.chromaFormat = 2;
    frame = ProResWriteTestFrame(ProResTestGradient(width, height, 2), options);
    // 40 pixels pad to 48. Only the row bytes grow; the destination's width stays 40, as the size
    // check treats the two separately.
    const int32_t padded = (width + 15) & ~15;
    storage.assign(size_t(padded) * size_t(height) * kProResSampleBytes, kCanary);
    destination = {storage.data(), padded * kProResSampleBytes, kProResSampleFormat, width, height, nullptr};
  }
  Attempt Decode(Decoder& decoder, const std::vector<uint8_t>& bytes, int32_t scale = 1) {
    // Refilled before each decode, so one fixture can serve a run of cases, even after a
    // successful one.
    std::fill(storage.begin(), storage.end(), kCanary);
    int32_t h, v;
    // ProResReductionShifts leaves h and v unset for a scale out of range, so scale 1 stands in
    // for the converter. The decoder still receives the scale under test.
    ProResReductionShifts(scale < 1 || scale > 11 ? 1 : scale, frame.options.interlaceMode != 0, &h, &v);
    return DecodeInto(bytes, 2, h, v, scale, destination, &storage, decoder);
  }
};

TEST(ProResFrame, RefusalsComeBeforeAnyWrite) {
  Decoder decoder;
  Fixture f;
  const std::vector<uint8_t>& good = f.frame.bytes;
  const size_t picture = f.frame.pictures[0].offset;
  // The frame header starts at byte 8, so byte 11 is its byte 3, bytes 16 and 18 hold width and
  // height, and byte 20 the chroma format and interlace mode. In the picture header 0x38 means 7
  // bytes and 0xF8 means 31, more than the 20 left in that case. A cut to 10 bytes leaves 2 for
  // the slice index after a header of 8.
  struct Case {
    const char* what;
    void (*mutate)(std::vector<uint8_t>&, size_t picture);
    int32_t scale;
    // Here -1 is no converter, -2 malformed data, -3 an unsupported mode or scale, and -4 a
    // destination too small.
    int32_t result;
  } cases[] = {
      {"size field 20", [](std::vector<uint8_t>& b, size_t) { PutBe(b, 0, 20, 4); }, 1, -2},
      {"size field past the data", [](std::vector<uint8_t>& b, size_t) { PutBe(b, 0, uint32_t(b.size() + 1), 4); }, 1, -2},
      {"negative size field", [](std::vector<uint8_t>& b, size_t) { PutBe(b, 0, 0x80000000u, 4); }, 1, -2},
      {"frame header size 19", [](std::vector<uint8_t>& b, size_t) { PutBe(b, 8, 19, 2); }, 1, -2},
      {"bitstream version 2", [](std::vector<uint8_t>& b, size_t) { b[11] = 2; }, 1, -2},
      {"interlace mode 3", [](std::vector<uint8_t>& b, size_t) { b[20] |= 3 << 2; }, 1, -3},
      {"picture header below 8 bytes", [](std::vector<uint8_t>& b, size_t p) { b[p] = 0x38; }, 1, -2},
      {"picture header past the data", [](std::vector<uint8_t>& b, size_t p) { b[p] = 0xF8; b.resize(p + 20); PutBe(b, 0, uint32_t(b.size()), 4); }, 1, -2},
      {"slice index past the data", [](std::vector<uint8_t>& b, size_t p) { b.resize(p + 10); PutBe(b, 0, uint32_t(b.size()), 4); }, 1, -2},
      {"width 0", [](std::vector<uint8_t>& b, size_t) { PutBe(b, 16, 0, 2); }, 1, -2},
      {"internal scale 0", [](std::vector<uint8_t>&, size_t) {}, 0, -3},
      {"internal scale 12", [](std::vector<uint8_t>&, size_t) {}, 12, -3},
      {"scale 3 of a progressive frame", [](std::vector<uint8_t>&, size_t) {}, 3, -3},
      {"scale 5 of a progressive frame", [](std::vector<uint8_t>&, size_t) {}, 5, -3},
      {"chroma format 1", [](std::vector<uint8_t>& b, size_t) { b[20] = uint8_t((b[20] & 0x3F) | 0x40); }, 1, -1},
      {"65535 x 65535", [](std::vector<uint8_t>& b, size_t) { PutBe(b, 16, 65535, 2); PutBe(b, 18, 65535, 2); }, 1, -4},
  };
  for (const Case& c : cases) {
    // Starts from the intact frame again, so damage does not pile up from case to case.
    std::vector<uint8_t> bytes = good;
    c.mutate(bytes, picture);
    const Attempt a = f.Decode(decoder, bytes, c.scale);
    EXPECT_EQ(a.result, c.result) << c.what;
    EXPECT_TRUE(a.untouched) << c.what;
  }
  // An interlaced frame whose first picture's size points past the data: its second picture is refused.
  ProResTestOptions interlaced;
  interlaced.interlaceMode = 1;
  Fixture fields(interlaced);
  std::vector<uint8_t> bytes = fields.frame.bytes;
  // Bytes 1 to 4 of the picture header are the picture's size. The first picture still passes its
  // own checks, which do not read this field, so the refusal comes from the second.
  PutBe(bytes, fields.frame.pictures[0].offset + 1, 0x00FFFFFF, 4);
  Attempt a = fields.Decode(decoder, bytes);
  EXPECT_EQ(a.result, -2);
  EXPECT_TRUE(a.untouched);
  // The 65535 x 65535 header allocated nothing.
  EXPECT_EQ(decoder->jobs.capacity(), 0u);
  EXPECT_EQ(decoder->slices.capacity(), 0u);
  // A size field of exactly the data's length is accepted.
  EXPECT_EQ(f.Decode(decoder, good).result, int32_t(good.size()));
  std::vector<uint8_t> longer = good;
  // The result stays the frame's size field and not the length of the buffer, so a caller can tell
  // where the frame ends.
  longer.resize(good.size() + 100, 0);
  EXPECT_EQ(f.Decode(decoder, longer).result, int32_t(good.size()));
}

TEST(ProResFrame, DestinationChecks) {
  Decoder decoder;
  Fixture f({}, 40, 24);  // padded to 48
  // A row needs 48 * 8 = 384 bytes for the padded width. The 320 bytes that hold the 40 visible
  // pixels are refused, and so are 383.
  struct Case {
    const char* what;
    int32_t width, height, rowBytes;
    int32_t result;
  } cases[] = {
      {"exact", 40, 24, 48 * 8, 0},
      {"one pixel narrow", 39, 24, 48 * 8, -4},
      {"one row short", 40, 23, 48 * 8, -4},
      {"rows for the width only", 40, 24, 40 * 8, -4},
      {"rows one byte short", 40, 24, 48 * 8 - 1, -4},
      {"negative row bytes", 40, 24, -48 * 8, -4},
  };
  for (const Case& c : cases) {
    ProResDestination d = f.destination;
    // Changes only the description; the storage behind it keeps its full size in each case.
    d.width = c.width, d.height = c.height, d.rowBytes = c.rowBytes;
    std::fill(f.storage.begin(), f.storage.end(), kCanary);
    const Attempt a = DecodeInto(f.frame.bytes, 2, 0, 0, 1, d, &f.storage, decoder);
    // A 0 in the table stands for success, where the real result is the positive frame size.
    if (c.result) {
      EXPECT_EQ(a.result, c.result) << c.what;
      EXPECT_TRUE(a.untouched) << c.what;
    } else {
      EXPECT_GT(a.result, 0) << c.what;
    }
  }
}

// Header-only frames for the size checks of the public call (refused before the pictures are read).
std::vector<uint8_t> HeaderOnlyFrame(int32_t width, int32_t height) {
  // The header ends at byte 28 and zeros follow, so the picture header gives its own size as 0. A
  // frame that passes the size and converter checks therefore ends in -2, with nothing decoded.
  std::vector<uint8_t> b(64, 0);
  PutBe(b, 0, uint32_t(b.size()), 4);
  std::memcpy(&b[4], "icpf", 4);
  PutBe(b, 8, 20, 2);
  PutBe(b, 16, uint32_t(width), 2);
  PutBe(b, 18, uint32_t(height), 2);
  // Chroma format 2 and interlace mode 0.
  b[20] = 2 << 6;
  return b;
}

TEST(ProResFrame, PublicCallChecksRowBytesByFormat) {
  Decoder decoder;
  // Sixteen bytes are enough for buffers described as full frames, because each call here must be
  // refused before it writes.
  std::vector<uint8_t> storage(16, kCanary);
  // A result of -2 means that the row bytes were accepted. For v210 at 1921 pixels the plain
  // fraction asks for 5122 bytes, so 5121 fails that test, while 5135 passes it and fails the
  // group rule of 5136. The unknown format needs 0 row bytes and is refused for having no
  // converter.
  struct Case {
    int32_t width, height;
    uint32_t format;
    int32_t rowBytes, result;
  } cases[] = {
      {1920, 1080, ProResFourCc("b64a"), 15359, -4}, {1920, 1080, ProResFourCc("b64a"), 15360, -2},
      {1921, 1080, ProResFourCc("b64a"), 15487, -4}, {1921, 1080, ProResFourCc("b64a"), 15488, -2},
      // v210 rows must hold whole groups of six pixels: 16 x 321 bytes for 1921 pixels.
      {1921, 1080, ProResFourCc("v210"), 5121, -4},  {1921, 1080, ProResFourCc("v210"), 5135, -4},
      {1921, 1080, ProResFourCc("v210"), 5136, -2},
      {1920, 1080, ProResFourCc("2vuy"), 3839, -4},  {1920, 1080, ProResFourCc("yuvs"), 3840, -1},
      {1920, 1080, ProResFourCc("abcd"), 0, -1},    {1920, 1080, ProResFourCc("r4fl"), 30719, -4},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> frame = HeaderOnlyFrame(c.width, c.height);
    const ProResPixelBuffer buffer{storage.data(), c.rowBytes, c.format, c.width, c.height};
    EXPECT_EQ(ProResDecodeFrame(decoder.handle, frame.data(), int32_t(frame.size()), &buffer, 0, 0), c.result)
        << c.width << " " << c.rowBytes;
  }
  // Scale 1 halves the height the destination needs; 3, -1 and 7 are full size like 0. The reduced
  // decodes pass the size checks and are then refused, b64a having no reducing converters.
  const std::vector<uint8_t> frame = HeaderOnlyFrame(1920, 1080);
  // 540 rows are enough once the height is halved, so this fails for want of a converter and not
  // for size.
  const ProResPixelBuffer half{storage.data(), 15360, ProResFourCc("b64a"), 1920, 540};
  EXPECT_EQ(ProResDecodeFrame(decoder.handle, frame.data(), int32_t(frame.size()), &half, 1, 0), -3);
  const ProResPixelBuffer quarter{storage.data(), 7680, ProResFourCc("b64a"), 960, 540};
  EXPECT_EQ(ProResDecodeFrame(decoder.handle, frame.data(), int32_t(frame.size()), &quarter, 2, 0), -3);
  // At full size the same 540 rows are too few for 1080 lines, which shows that these scales are
  // not reduced.
  for (int32_t scale : {0, 3, -1, 7})
    EXPECT_EQ(ProResDecodeFrame(decoder.handle, frame.data(), int32_t(frame.size()), &half, scale, 0), -4) << scale;
  // Null arguments, and a negative size.
  const ProResPixelBuffer full{storage.data(), 15360, ProResFourCc("b64a"), 1920, 1080};
  EXPECT_EQ(ProResDecodeFrame(nullptr, frame.data(), int32_t(frame.size()), &full, 0, 0), -50);
  // The null check comes ahead of the size checks, so null data with size 0 gives -50 and not -2.
  EXPECT_EQ(ProResDecodeFrame(decoder.handle, nullptr, 0, &full, 0, 0), -50);
  EXPECT_EQ(ProResDecodeFrame(decoder.handle, frame.data(), int32_t(frame.size()), nullptr, 0, 0), -50);
  const ProResPixelBuffer noBase{nullptr, 15360, ProResFourCc("b64a"), 1920, 1080};
  EXPECT_EQ(ProResDecodeFrame(decoder.handle, frame.data(), int32_t(frame.size()), &noBase, 0, 0), -50);
  EXPECT_EQ(ProResDecodeFrame(decoder.handle, frame.data(), -1, &full, 0, 0), -2);
  for (uint8_t b : storage) EXPECT_EQ(b, kCanary);
}

TEST(ProResFrame, RowBytesAndCodecs) {
  // The width is padded to 16 before scaling: 1921 becomes 1936, which gives 15488 bytes, or 7744
  // at scale 2. 17 pixels of 4 bytes become 32 * 4 = 128. Scale 1 reduces only the height and so
  // leaves the row size alone.
  struct Case {
    int32_t width;
    uint32_t format;
    int32_t scale, rowBytes;
  } cases[] = {
      {1920, ProResFourCc("b64a"), 0, 15360}, {1921, ProResFourCc("b64a"), 0, 15488}, {1921, ProResFourCc("b64a"), 2, 7744},
      {1920, ProResFourCc("2vuy"), 1, 3840},  {1920, ProResFourCc("v210"), 2, 5120}, {1920, ProResFourCc("abcd"), 0, 0},
      {17, 0x20, 0, 128},
  };
  for (const Case& c : cases) EXPECT_EQ(ProResMinRowBytes(c.width, c.format, c.scale), c.rowBytes) << c.width;
  for (const char* code : {"apch", "apcn", "apco", "apcs"}) {
    // The helper takes an array of five characters, four letters and the terminator, so the
    // pointer is cast back to the array type that the literal had.
    const uint32_t v = ProResFourCc(*reinterpret_cast<const char(*)[5]>(code));
    EXPECT_TRUE(ProResIsCodec422(v) && ProResIsCodec(v) && !ProResIsCodec444(v)) << code;
  }
  for (const char* code : {"ap4h", "ap4x"}) {
    const uint32_t v = ProResFourCc(*reinterpret_cast<const char(*)[5]>(code));
    EXPECT_TRUE(ProResIsCodec444(v) && ProResIsCodec(v) && !ProResIsCodec422(v)) << code;
  }
  EXPECT_FALSE(ProResIsCodec(ProResFourCc("avc1")));
  // Compares the decoder's own CPUID reading with the compiler's builtin on the machine that runs
  // the test.
  EXPECT_EQ(ProResCpuHasAvx(), int32_t(__builtin_cpu_supports("avx") != 0));
  EXPECT_TRUE(ProResCpuHasSse2());
}

TEST(ProResFrame, SlicesPerRow) {
  // 15 columns with slices of 8 give 8 + 4 + 2 + 1, so 4 slices; 7 columns with slices of 4 give 4
  // + 2 + 1. With a log2 size of 0 each column is its own slice.
  struct Case {
    int32_t columns, log2, slices;
  } cases[] = {{120, 3, 15}, {121, 3, 16}, {7, 2, 3}, {1, 3, 1}, {15, 3, 4}, {5, 0, 5}};
  for (const Case& c : cases) EXPECT_EQ(ProResSlicesPerRow(c.columns, c.log2), c.slices) << c.columns << " " << c.log2;
}

// The matrix code each macroblock is converted with, as the converter sees it.
std::atomic<int32_t> seenMatrix{-1};
// Takes the converter's place and writes no pixels. Calls may overwrite each other's value, which
// does no harm as one frame has a single matrix code.
void RecordMatrix(uint8_t*, const int16_t*, int32_t, int32_t, const uint8_t*, int32_t, int32_t matrix, const void*) {
  seenMatrix = matrix;
}

TEST(ProResFrame, MatrixCodesOutsideTheKnownOnesFallBackByHeight) {
  Decoder decoder;
  // 719 and 720 lines sit on either side of the fallback's limit. Codes 1, 6 and 9 are paired with
  // heights at which the fallback would give another value, so a lost code shows.
  struct Case {
    int32_t code, height, seen;
  } cases[] = {{0, 576, 6}, {2, 576, 6}, {5, 576, 6}, {0, 1080, 1}, {2, 719, 6}, {2, 720, 1},
               {9, 576, 9}, {1, 576, 1}, {6, 1080, 6}, {255, 1080, 1}};
  for (const Case& c : cases) {
    ProResTestOptions options;
    options.matrixCode = c.code;
    const ProResTestFrame frame = ProResWriteTestFrame(ProResTestGradient(16, c.height, 2), options);
    std::vector<uint8_t> storage(size_t(16) * size_t(c.height) * 8);
    const ProResDestination d{storage.data(), 16 * 8, kProResSampleFormat, 16, c.height, nullptr};
    ProResOutputConverter converter = ProResSampleConverter(2, 0, 0, 13);
    // Both routines are replaced, so the code is recorded whichever one the decoder picks.
    converter.general = converter.aligned = RecordMatrix;
    const ProResBufferChain chain{frame.bytes.data(), frame.bytes.size(), nullptr};
    // Cleared for each case, or a decode that converted nothing could pass with the previous
    // value.
    seenMatrix = -1;
    ASSERT_GT(ProResDecodeFrameInternal(decoder.handle->decoder, &chain, &d, 1, 0, nullptr, &converter), 0);
    EXPECT_EQ(seenMatrix, c.seen) << c.code << " " << c.height;
  }
}

std::atomic<int> hookRuns{0}, hookInside{0}, hookOverlaps{0};
void CountingHook() {
  // The exchange returns 1 when another thread is still inside the hook, which counts as an
  // overlap.
  if (hookInside.exchange(1)) ++hookOverlaps;
  // The fences keep the compiler from dropping the empty loop, so the hook lasts long enough for
  // an overlap to be caught.
  for (int i = 0; i < 1000; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
  ++hookRuns;
  hookInside = 0;
}

TEST(ProResFrame, PoolSizesAndTheStartHook) {
  for (int32_t threads : {1, 3, 64}) {
    hookRuns = 0;
    hookOverlaps = 0;
    ProResDecoderHandle handle = ProResDecoderCreate(threads, CountingHook);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->decoder->pool->threadCount, threads);
    // Read right after creation, so the hook must have finished once on each thread before
    // ProResDecoderCreate returns.
    EXPECT_EQ(hookRuns, threads);
    EXPECT_EQ(hookOverlaps, 0);
    ProResDecoderDestroy(handle);
  }
  ProResDecoderHandle automatic = ProResDecoderCreate(0, nullptr);
  // A count of 0 asks for the active processors, under the same limit of 64 that cuts the 100
  // below.
  EXPECT_EQ(automatic->decoder->pool->threadCount, std::min(ProResActiveProcessorCount(), 64));
  ProResDecoderDestroy(automatic);
  ProResDecoderHandle many = ProResDecoderCreate(100, nullptr);
  EXPECT_EQ(many->decoder->pool->threadCount, 64);
  ProResDecoderDestroy(many);
  ProResDecoderDestroy(nullptr);
  EXPECT_GE(ProResActiveProcessorCount(), 1);
}

// Band sizes of a converter that writes a band (direct 0): macroblock columns x bytesPer16 per row.
TEST(ProResFrame, BandsGrowToTheFrameBeforeTheJobs) {
  Decoder decoder(3);
  Fixture f({}, 40, 24);
  ProResOutputConverter converter = ProResSampleConverter(2, 0, 0, 13);
  // A direct converter would need no band, and the reservation would be for 0 bytes.
  converter.direct = 0;
  const ProResBufferChain chain{f.frame.bytes.data(), f.frame.bytes.size(), nullptr};
  ASSERT_GT(ProResDecodeFrameInternal(decoder.handle->decoder, &chain, &f.destination, 1, 0, nullptr, &converter), 0);
  // The frame's 24 lines make 2 jobs for 3 workers, so at least one worker gets no job. Its band
  // must be there all the same, as the reservation covers the whole pool before the run. 40 pixels
  // are 3 macroblock columns, hence the factor 3.
  for (int32_t i = 0; i < decoder->pool->threadCount; ++i) {
    const ProResWorkerScratch* s = decoder->pool->workers[i].scratch;
    EXPECT_EQ(s->bandCapacity, 3 * converter.bytesPer16) << i;
    EXPECT_NE(s->band, nullptr);
  }
  for (uint8_t b : f.storage) ASSERT_EQ(b, kCanary) << "a band converter writes only its band";
}

}  // namespace
