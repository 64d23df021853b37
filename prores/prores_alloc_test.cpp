// A steady stream of frames of one size allocates nothing after the first: every operator new of
// the process is counted while frames 2 to 10 decode, and the workers' bands stay where they are.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "prores/prores_internal.h"
#include "prores/testing/prores_sample_converter.h"
#include "prores/testing/prores_test_images.h"
#include "prores/testing/prores_test_writer.h"

namespace {
// Atomic because the worker threads may allocate at the same time as the test's thread.
std::atomic<long> allocations{0};
}  // namespace

// Replaces the global operator for the whole test program. A size of 0 asks for 1 byte, since
// malloc(0) may return null, which would be taken for a failure.
void* operator new(size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, so an array is counted once.
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
// The replaced operators take memory from malloc, so every form of delete here must give it back
// with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

TEST(ProResSteadyStream, NoAllocationAfterTheFirstFrame) {
  ProResTestOptions o;
  o.chromaFormat = 3;
  o.interlaceMode = 1;
  o.log2SliceWidth = 2;
  const ProResTestFrame frame = ProResWriteTestFrame(ProResTestGradient(200, 70, 3), o);
  ProResDecoderHandle handle = ProResDecoderCreate(4, nullptr);
  ProResDecoder* decoder = handle->decoder;
  // 200 pixels span 13 macroblocks of 16, so the rows are 208 samples wide.
  std::vector<uint8_t> pixels(size_t(208) * 70 * kProResSampleBytes);
  const ProResDestination d{pixels.data(), 208 * kProResSampleBytes, kProResSampleFormat, 208, 70, nullptr};
  const ProResBufferChain chain{frame.bytes.data(), frame.bytes.size(), nullptr};
  // Both settings use one decoder; the first decode of each pass may still allocate, as it comes
  // before the counted stretch.
  for (int direct = 1; direct >= 0; --direct) {
    ProResOutputConverter converter = ProResSampleConverter(3, 0, 0, 13);
    converter.direct = uint8_t(direct);
    ASSERT_GT(ProResDecodeFrameInternal(decoder, &chain, &d, 1, 0, nullptr, &converter), 0);
    std::vector<uint8_t*> bands;
    for (int32_t i = 0; i < decoder->pool->threadCount; ++i) bands.push_back(decoder->pool->workers[i].scratch->band);
    // Read only after bands is filled, because its push_back calls allocate too.
    const long before = allocations;
    for (int n = 2; n <= 10; ++n) ASSERT_GT(ProResDecodeFrameInternal(decoder, &chain, &d, 1, 0, nullptr, &converter), 0);
    EXPECT_EQ(allocations - before, 0) << "direct " << direct;
    // A band obtained without operator new could move while the count stays still, so the
    // addresses are compared as well.
    for (int32_t i = 0; i < decoder->pool->threadCount; ++i) EXPECT_EQ(decoder->pool->workers[i].scratch->band, bands[size_t(i)]);
  }
  ProResDecoderDestroy(handle);
}

}  // namespace
