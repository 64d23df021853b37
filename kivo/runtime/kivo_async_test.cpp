#include "kivo/runtime/kivo_async.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/testing/kivo_test_image.h"
#include "kivo/runtime/kivo_video_decoder.h"

namespace {

// A second-generation decoder that records each share it is given (the frame's video starts with a
// 16-bit frame id) and, while the gate is shut, holds every share until it opens.
struct Recorder {
  // Guards shares, which decode threads append to while a test may read it; gateOpen and held are
  // atomic instead. result has no guard of its own, so tests set it before starting a decode.
  std::mutex lock;
  std::vector<std::pair<int, uint32_t>> shares;  // frame id, claim
  std::atomic<bool> gateOpen{true};
  std::atomic<int> held{0};  // shares waiting at the gate
  int result = KIVO_DECODE_OK;

  std::multiset<uint32_t> claimsOf(int frame) {
    std::lock_guard guard(lock);
    std::multiset<uint32_t> claims;
    for (auto [id, claim] : shares)
      if (id == frame) claims.insert(claim);
    return claims;
  }
  size_t count() {
    std::lock_guard guard(lock);
    return shares.size();
  }
  void clear() {
    std::lock_guard guard(lock);
    shares.clear();
  }
};
// The decoder's lambdas capture nothing, so they reach the current test's Recorder through this
// pointer, which SetUp sets.
Recorder* recorder;

const KivoVideoDecoder kGatedDecoder{
    [](const KivoDecoderParams*) -> uint64_t { return 64; },
    [](void*, const KivoDecoderParams*) { return true; },
    nullptr,
    [](const KivoDecodeCall* call) {
      // Raised before the gate, so with the gate shut a count above 0 proves that a thread is
      // inside a decode call.
      ++recorder->held;
      while (!recorder->gateOpen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --recorder->held;
      std::lock_guard guard(recorder->lock);
      recorder->shares.emplace_back(call->video[0] | call->video[1] << 8, call->claim);
      return recorder->result;
    },
    nullptr,
};

// Frames whose video starts with firstId, firstId + 1, ...; 256 rows in 8 slices (slice code 3).
std::vector<uint8_t> MakeVideo(uint32_t count, int firstId) {
  std::vector<KivoTestFrame> frames;
  for (uint32_t n = 0; n < count; ++n) {
    const int id = firstId + int(n);
    frames.push_back({{uint8_t(id), uint8_t(id >> 8), 0xAA, 0xBB}, n == 0});
  }
  KivoTestImageOptions options;
  options.height = 256;
  options.flags = 3;
  return KivoTestMakeImage(options, frames);
}

// Shares of 8 slices as k threads claim them: ceil(8 / k) slices each.
std::multiset<uint32_t> SharesFor(uint32_t k) {
  std::multiset<uint32_t> claims;
  // A claim packs the first slice in the low four bits and the count above them. k = 3 gives size
  // 3 and the slices 0 to 2, 3 to 5 and 6 to 7: 0x30, 0x33, 0x26. With k = 5 the size is 2, so
  // there are four shares, fewer than threads.
  const uint32_t size = (8 + k - 1) / k;
  for (uint32_t first = 0; first < 8; first += size) claims.insert(first | std::min(size, 8 - first) << 4);
  return claims;
}

// Sleeps for at least 20 seconds in all before giving up, so a condition that stays false fails
// the test instead of hanging it.
bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 20000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

class KivoAsync : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder = &rec;
    KivoRegisterVideoDecoder(KIVO_DECODER_SECOND_GEN, &kGatedDecoder);
  }
  void TearDown() override {
    // The gate opens first: a test that stopped at a failed assertion may have left it shut, and
    // closing a busy handle waits for its thread. The decoder is unregistered last, once the
    // threads that call it have ended.
    rec.gateOpen = true;
    for (HKIVO h : handles) KivoClose(h);
    KivoStopAsyncThreads(started.data(), int32_t(started.size()));
    KivoRegisterVideoDecoder(KIVO_DECODER_SECOND_GEN, nullptr);
  }
  void Start(std::initializer_list<uint32_t> threads) {
    for (uint32_t n : threads) {
      ASSERT_EQ(KivoStartAsyncThread(n, 0), 1) << KivoLastError();
      started.push_back(n);
    }
  }
  HKIVO Open(uint32_t frames, int firstId = 1) {
    // The images outlive their handles here. Growing the outer vector moves the inner ones without
    // moving their bytes, so addresses passed to KivoOpen stay valid.
    images.push_back(MakeVideo(frames, firstId));
    HKIVO h = KivoOpen(images.back().data(), KIVO_OPEN_MEMORY_IMAGE, images.back().size());
    EXPECT_NE(h, nullptr) << KivoLastError();
    EXPECT_EQ(h->slices.sliceCount, 8u);
    handles.push_back(h);
    return h;
  }
  Recorder rec;
  std::vector<uint32_t> started;
  std::vector<std::vector<uint8_t>> images;
  std::vector<HKIVO> handles;
};

TEST_F(KivoAsync, SharesGoToTheListedThreadsAndTheFrameEndsAtTheWait) {
  Start({0, 1, 2, 3, 5});
  HKIVO h = Open(3);
  struct Case {
    std::vector<uint32_t> threads;
    // Distinct running threads: in {3, 3, 70, 5} the repeat and the out-of-range 70 drop out,
    // leaving 2.
    uint32_t k;
  } cases[] = {{{0}, 1}, {{0, 1}, 2}, {{0, 1, 2}, 3}, {{0, 1, 2, 3}, 4}, {{3, 3, 70, 5}, 2}};
  int frame = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threads.size());
    rec.clear();
    const int32_t buffer = h->frameBuffers->currentBuffer;
    ASSERT_EQ(KivoDecodeFrameAsync(h, c.threads.data(), int32_t(c.threads.size())), 1) << KivoLastError();
    ASSERT_EQ(KivoDecodeFrameAsyncWait(h, -1), 1);
    EXPECT_EQ(rec.claimsOf(frame), SharesFor(c.k));
    EXPECT_EQ(h->asyncThreadCount, c.k);
    EXPECT_EQ(h->asyncDecoding, 0u);
    EXPECT_EQ(h->lastDecodedFrame, frame);
    EXPECT_EQ(h->frameBuffers->currentBuffer, (buffer + 1) % 2);
    EXPECT_EQ(KivoDecodeFrameAsyncWait(h, 0), 1) << "none is in progress";
    KivoAdvanceFrame(h);
    frame = frame % 3 + 1;
  }
  // Threads {3, 3, 70, 5} with 3 and 5 running: bits 3 and 5 only. The list itself, here in read-only
  // storage, is left alone.
  EXPECT_EQ(h->asyncThreadMask, (uint64_t{1} << 3) | (uint64_t{1} << 5));
  static const uint32_t readOnly[] = {3, 3, 70, 5};
  ASSERT_EQ(KivoDecodeFrameAsync(h, readOnly, 4), 1);
  ASSERT_EQ(KivoDecodeFrameAsyncWait(h, -1), 1);
  EXPECT_EQ(h->asyncThreadMask, (uint64_t{1} << 3) | (uint64_t{1} << 5));
  // Every running thread, also more of them than there are slices.
  std::vector<uint32_t> all(64);
  for (uint32_t n = 0; n < 64; ++n) all[n] = n;
  KivoAdvanceFrame(h);
  ASSERT_EQ(KivoDecodeFrameAsync(h, all.data(), 64), 1);
  ASSERT_EQ(KivoDecodeFrameAsyncWait(h, -1), 1);
  // Five of the 64 indexes are running. At two slices a share there are four shares, so the wait
  // must not count on a fifth.
  EXPECT_EQ(h->asyncThreadCount, 5u);
  EXPECT_EQ(h->framesDone, uint32_t(std::size(cases)) + 2);
}

TEST_F(KivoAsync, WhileBusyTheHandleStaysOnItsFrame) {
  Start({4, 9});
  HKIVO h = Open(5);
  const uint32_t threads[] = {4, 9};
  rec.gateOpen = false;
  ASSERT_EQ(KivoDecodeFrameAsync(h, threads, 2), 1);
  ASSERT_TRUE(WaitUntil([&] { return rec.held > 0; }));
  EXPECT_EQ(KivoDecodeFrameAsyncWait(h, 0), 0) << "a wait of 0 returns at once";
  // 2000 microseconds become a limit of 2 ms. A wait that runs out leaves the decode in progress,
  // so the next start is still refused.
  EXPECT_EQ(KivoDecodeFrameAsyncWait(h, 2000), 0);
  EXPECT_EQ(KivoDecodeFrameAsync(h, threads, 2), 0);
  EXPECT_STREQ(KivoLastError(), "There is already an async decompression in progress on this HKIVO.");
  KivoAdvanceFrame(h);
  KivoSeekFrame(h, 4, 0);
  EXPECT_EQ(KivoDecodeFrame(h), 0);
  EXPECT_EQ(h->currentFrame, 1);
  rec.gateOpen = true;
  EXPECT_EQ(KivoDecodeFrameAsyncWait(h, -1), 1);
  EXPECT_EQ(rec.claimsOf(1), SharesFor(2));
  EXPECT_EQ(rec.count(), 2u) << "nothing else was decoded";
  KivoAdvanceFrame(h);
  EXPECT_EQ(h->currentFrame, 2);
}

TEST_F(KivoAsync, RefusedStartsStopsAndDecodes) {
  Start({7});
  HKIVO h = Open(2);
  const uint32_t seven[] = {7}, bad[] = {64, 8, 8000000};
  struct Case {
    const char* what;
    std::function<int()> call;
    const char* message;  // "" when refused without a message
  };
  const Case cases[] = {
      {"index 64", [] { return KivoStartAsyncThread(64, 0); }, "Out of range thread number."},
      {"index 7 again", [] { return KivoStartAsyncThread(7, 0); }, "Already loaded on this thread number."},
      {"stop one never started", [&] { return KivoSignalAsyncThreadsStop(bad + 1, 1); }, "Thread wasn't started."},
      {"stop and wait for index 64", [&] { return KivoStopAsyncThreads(bad, 1); }, "Out of range thread number."},
      {"stop and wait for one never started", [&] { return KivoStopAsyncThreads(bad + 1, 1); }, "Thread wasn't started."},
      {"only bad threads", [&] { return KivoDecodeFrameAsync(h, bad, 3); }, "All bad threads indexes used."},
      {"null handle", [&] { return KivoDecodeFrameAsync(nullptr, seven, 1); }, ""},
      {"count 0", [&] { return KivoDecodeFrameAsync(h, seven, 0); }, ""},
      {"negative count", [&] { return KivoDecodeFrameAsync(h, seven, -3); }, ""},
      {"no list", [&] { return KivoDecodeFrameAsync(h, nullptr, 1); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that the text found afterwards comes from this call; the refusals without a
    // message must leave it empty.
    KivoSetError("");
    EXPECT_EQ(c.call(), 0);
    EXPECT_STREQ(KivoLastError(), c.message);
  }
  EXPECT_EQ(KivoDecodeFrameAsyncWait(nullptr, -1), 1);
  EXPECT_EQ(rec.count(), 0u);

  // A handle opened for its header alone is not in the registry.
  HKIVO header = KivoOpen(images[0].data(), KIVO_OPEN_MEMORY_IMAGE | KIVO_OPEN_HEADER_ONLY, images[0].size());
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(KivoDecodeFrameAsync(header, seven, 1), 0);
  EXPECT_STREQ(KivoLastError(), "This HKIVO can't be decompressed.");
  KivoClose(header);

  // A handle with its error flag: refused, nothing posted.
  rec.result = KIVO_DECODE_BAD;
  ASSERT_EQ(KivoDecodeFrame(h), 0);
  ASSERT_NE(h->errorFlag, 0);
  // The error flag survives the advance, so the frame can't begin and the start is refused before
  // a thread is woken. The one recorded share comes from KivoDecodeFrame above.
  KivoAdvanceFrame(h);
  EXPECT_EQ(KivoDecodeFrameAsync(h, seven, 1), 0);
  EXPECT_EQ(h->asyncDecoding, 0u);
  EXPECT_EQ(rec.count(), 1u);
}

TEST_F(KivoAsync, AFailingShareFailsTheFrameAsOnTheCaller) {
  Start({0, 1, 2, 3});
  HKIVO h = Open(3);
  rec.result = KIVO_DECODE_OVER_LIMIT;
  const uint32_t threads[] = {0, 1, 2, 3};
  ASSERT_EQ(KivoDecodeFrameAsync(h, threads, 4), 1);
  // 1 says that the shares are finished, not that they succeeded; the failure shows in errorFlag
  // and the last-error text.
  EXPECT_EQ(KivoDecodeFrameAsyncWait(h, -1), 1);
  EXPECT_NE(h->errorFlag, 0);
  EXPECT_STREQ(KivoLastError(), kKivoOverLimitText);
  EXPECT_EQ(h->lastDecodedFrame, 0) << "the frame did not end";
  EXPECT_EQ(h->frameBuffers->currentBuffer, 0);
  KivoAdvanceFrame(h);
  EXPECT_EQ(KivoDecodeFrameAsync(h, threads, 4), 0);
}

TEST_F(KivoAsync, StoppedThreadsFinishTheirSharesAndAreLeftOutAfterwards) {
  Start({2, 6});
  HKIVO h = Open(3);
  const uint32_t two[] = {2}, both[] = {2, 6};
  // Told to stop right after the decode was posted: its last pass does the shares.
  ASSERT_EQ(KivoDecodeFrameAsync(h, two, 1), 1);
  // The stop may reach the thread before it begins its pass. asyncThreadMain then leaves its loop
  // and runs a last pass that ignores the stop, so the wait still ends.
  EXPECT_EQ(KivoSignalAsyncThreadsStop(two, 1), 1);
  EXPECT_EQ(KivoDecodeFrameAsyncWait(h, -1), 1);
  EXPECT_EQ(rec.claimsOf(1), SharesFor(1));
  EXPECT_EQ(KivoStopAsyncThreads(two, 1), 1);
  started = {6};
  KivoAdvanceFrame(h);
  EXPECT_EQ(KivoDecodeFrameAsync(h, two, 1), 0);
  EXPECT_STREQ(KivoLastError(), "All bad threads indexes used.");
  ASSERT_EQ(KivoDecodeFrameAsync(h, both, 2), 1);
  EXPECT_EQ(h->asyncThreadMask, uint64_t{1} << 6);
  EXPECT_EQ(KivoDecodeFrameAsyncWait(h, -1), 1);
  EXPECT_EQ(rec.claimsOf(2), SharesFor(1));
  // A stopped index starts again.
  Start({2});
  KivoAdvanceFrame(h);
  ASSERT_EQ(KivoDecodeFrameAsync(h, both, 2), 1);
  EXPECT_EQ(KivoDecodeFrameAsyncWait(h, -1), 1);
  EXPECT_EQ(rec.claimsOf(3), SharesFor(2));
}

TEST_F(KivoAsync, CloseDuringADecodeWaitsAndAClosingHandleIsNotDecoded) {
  Start({0});
  HKIVO busy = Open(2, 100), closing = Open(2, 200);
  const uint32_t zero[] = {0};
  // Thread 0 is held inside `busy`, so the decode of `closing` waits for it.
  rec.gateOpen = false;
  ASSERT_EQ(KivoDecodeFrameAsync(busy, zero, 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return rec.held > 0; }));
  ASSERT_EQ(KivoDecodeFrameAsync(closing, zero, 1), 1);
  std::atomic<bool> closed{false};
  // KivoClose blocks until the outstanding share is taken, so it needs a thread of its own.
  std::thread closer([&] {
    KivoClose(closing);
    closed = true;
  });
  // Reading closing is still valid here: its share can't be taken while thread 0 is held in busy,
  // and the close waits for that share. The load is atomic because the closer thread sets the
  // field.
  ASSERT_TRUE(WaitUntil([&] { return __atomic_load_n(&closing->closeStep, __ATOMIC_ACQUIRE) != 0; }));
  EXPECT_FALSE(closed);
  rec.gateOpen = true;
  closer.join();
  handles.erase(handles.begin() + 1);
  EXPECT_EQ(KivoDecodeFrameAsyncWait(busy, -1), 1);
  EXPECT_EQ(rec.claimsOf(100), SharesFor(1));
  EXPECT_TRUE(rec.claimsOf(200).empty()) << "the closing handle's share was taken without decoding";
  // Closing the busy handle itself waits too, and frees it once the thread has left it.
  rec.gateOpen = false;
  KivoAdvanceFrame(busy);
  ASSERT_EQ(KivoDecodeFrameAsync(busy, zero, 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return rec.held > 0; }));
  // This thread is about to block in KivoClose, so another opens the gate. The delay makes it
  // likely that the close is already waiting by then.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rec.gateOpen = true;
  });
  KivoClose(busy);
  handles.clear();
  opener.join();
  // 101 is the second frame of busy: its share was decoded to the end before the handle went.
  EXPECT_EQ(rec.claimsOf(101), SharesFor(1));
}

}  // namespace
