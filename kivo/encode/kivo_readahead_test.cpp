// Frames of writer-made files read through the run-time library's read-ahead ring: every frame's bytes
// equal the file's bytes at its index offsets, whatever the ring size, order, looping, or the thread
// that fills the ring (the "Kivo IO" thread, or the thread that asks for the frames with
// KIVO_OPEN_NO_IO_THREAD); cut files and failing reads give the error flag, never old ring bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kivo/encode/kivo_file_layout.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_readahead.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// A second-generation file without sound whose frames hold random bytes of the given sizes.
struct VideoFile {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> index;
  TestTempFolder folder;
  std::string path = folder.Name("film.kv2");

  VideoFile(uint32_t frames, const std::function<uint32_t(uint32_t)>& frameBytes) {
    index.resize(frames + 1);
    KivoCompLayout layout;
    layout.version = 200;
    layout.sliceCode = 1;
    layout.width = 320;
    layout.height = 240;
    layout.rateNumerator = 30;
    layout.rateDenominator = 1;
    layout.indexFrames = frames;
    layout.frameIndex = index;
    auto sink = KivoCompMemorySink(&bytes);
    EXPECT_EQ(KivoCompWriteHeader(&layout, sink), KivoCompLayoutOk);
    std::mt19937 random(frames);
    for (uint32_t n = 0; n < frames; ++n) {
      std::vector<uint8_t> video(frameBytes(n));
      for (uint8_t& b : video) b = uint8_t(random());
      EXPECT_EQ(KivoCompAppendFrame(&layout, sink, {}, video, n % 10 == 0), KivoCompLayoutOk);
    }
    EXPECT_EQ(KivoCompRewriteHeader(&layout, sink), KivoCompLayoutOk);
    folder.Write("film.kv2", std::string(bytes.begin(), bytes.end()));
  }
  void truncateAt(uint64_t size) const { EXPECT_EQ(truncate(path.c_str(), off_t(size)), 0); }
  uint64_t offset(uint32_t frame) const { return index[frame - 1] & ~3u; }
  uint32_t size(uint32_t frame) const { return (index[frame] & ~3u) - (index[frame - 1] & ~3u); }
};

uint32_t smallFrames(uint32_t n) { return 200 + n * 37 % 900; }
uint32_t mixedFrames(uint32_t n) { return n % 10 == 0 ? 60000 : 4000 + n * 7919 % 9000; }

// Frame sizes that make a file of `frames` frames exactly `fileBytes` long (a multiple of 4, as frames
// are padded to whole words): equal frames, the last taking the rest.
std::function<uint32_t(uint32_t)> framesEndingAt(uint32_t frames, uint64_t fileBytes) {
  const VideoFile probe(frames, [](uint32_t) { return 4u; });
  const uint64_t room = fileBytes - (probe.bytes.size() - 4 * uint64_t{frames});
  const uint32_t each = uint32_t(room / frames) & ~3u;
  return [=](uint32_t n) { return n + 1 < frames ? each : uint32_t(room - uint64_t{each} * (frames - 1)); };
}

HKIVO openFile(const VideoFile& f, uint32_t flags, uint64_t ioSize = 0) {
  if (ioSize) KivoPresetIOBufferSize(ioSize);
  HKIVO h = KivoOpen(f.path.c_str(), flags | (ioSize ? KIVO_OPEN_IO_SIZE : 0));
  EXPECT_NE(h, nullptr) << KivoLastError();
  if (h) {
    EXPECT_EQ(h->io.threadReads, (flags & KIVO_OPEN_NO_IO_THREAD) ? 0u : 1u);
  }
  return h;
}

// The two ways a handle reads: on the read-ahead thread, and on the thread that asks for the frames.
struct ReadWay {
  const char* name;
  uint32_t flags;
};
constexpr ReadWay kReadWays[] = {{"on the read-ahead thread", 0}, {"on the caller", KIVO_OPEN_NO_IO_THREAD}};

// Goes to a frame as the frame stepping does: the read of the frame the handle is on is finished
// (which leaves it there when it is the one asked for), then the index entry, the bytes from memory or
// the read and its completion.
void gotoFrame(HKIVO h, uint32_t frame) {
  KivoIoFinishFrameRead(h);
  if (h->currentFrame == int32_t(frame)) return;
  h->frameOffset = h->frameIndex[frame - 1] & ~uint64_t{3};
  h->frameSize = (static_cast<uint32_t>(h->frameIndex[frame]) & ~3u) - (static_cast<uint32_t>(h->frameIndex[frame - 1]) & ~3u);
  h->currentFrame = int32_t(frame);
  if (h->fileImage) {
    h->frameData = h->fileImage + h->frameOffset - (h->frameIndex[0] & ~uint64_t{3});
    return;
  }
  KivoIoReadFrame(h);
  KivoIoFinishFrameRead(h);
}

// Reads the frames in the given order and checks each against the file's bytes.
void expectFrames(HKIVO h, const VideoFile& f, const std::vector<uint32_t>& order) {
  for (uint32_t frame : order) {
    gotoFrame(h, frame);
    ASSERT_EQ(h->errorFlag, 0) << "frame " << frame;
    ASSERT_EQ(h->frameSize, f.size(frame));
    if (!h->fileImage) {
      ASSERT_EQ(reinterpret_cast<uintptr_t>(h->frameData) % 128, f.offset(frame) % 128) << "frame " << frame;
    }
    ASSERT_EQ(std::memcmp(h->frameData, f.bytes.data() + f.offset(frame), h->frameSize), 0) << "frame " << frame;
  }
}

std::vector<uint32_t> inOrder(uint32_t first, uint32_t last) {
  std::vector<uint32_t> order;
  for (uint32_t n = first; n <= last; ++n) order.push_back(n);
  return order;
}

// File callbacks that count reads and seeks and can cut reads short after a byte budget.
struct CountingFiles {
  static inline std::atomic<uint64_t> reads, bytes, seeks, lastSeek;
  static inline std::atomic<int64_t> budget{-1};  // bytes left before reads fail; -1 without limit
  static uint64_t read(int file, void* buffer, uint64_t count) {
    ++reads;
    int64_t left = budget.load();
    if (left >= 0) count = std::min<uint64_t>(count, uint64_t(left));
    uint64_t got = KivoPosixFileCallbacks.read(file, buffer, count);
    if (left >= 0) budget -= int64_t(got);
    bytes += got;
    return got;
  }
  static void seek(int file, uint64_t offset) {
    ++seeks;

    lastSeek = offset;
    KivoPosixFileCallbacks.seek(file, offset);
  }
  static inline const KivoFileCallbacks table = {KivoPosixFileCallbacks.open, read, seek, KivoPosixFileCallbacks.close};
  CountingFiles() {
    reads = bytes = seeks = 0;
    budget = -1;
    KivoUseFileCallbacks(&table);
  }
  ~CountingFiles() { KivoUseFileCallbacks(nullptr); }
};

TEST(KivoReadAhead, RingSizes) {
  VideoFile small(40, smallFrames), large(300, mixedFrames);
  // Files that fit whole, at their edges: one tiny frame; an end on a page boundary, so that the last
  // frame ends at the ring's last byte; and with the smallest ring wished for (0x41000 bytes), the
  // largest data size that still fits (0x41000 + 0x40000), beside one a word larger, which does not.
  VideoFile tiny(1, [](uint32_t) { return 12u; });
  VideoFile pageEnd(7, framesEndingAt(7, 5 * 4096));
  VideoFile fits(30, framesEndingAt(30, 0x81000 + 8)), over(30, framesEndingAt(30, 0x81000 + 12));
  ASSERT_EQ(pageEnd.bytes.size(), 5 * 4096u);
  ASSERT_EQ(fits.bytes.size(), 0x81008u);
  ASSERT_EQ(over.bytes.size(), 0x8100Cu);
  struct Case {
    const char* name;
    const VideoFile* file;
    uint64_t preset;
    uint64_t readAheadSize, ringSize;
  } cases[] = {
      // The whole file fits: the read-ahead size is (size + 8) rounded up to 128 KB, plus a page, at
      // least 0x41000; the ring is the file rounded up to a page.
      {"small", &small, 0, 0x41000, (small.bytes.size() + 4095) & ~uint64_t{4095}},
      {"tiny", &tiny, 0, 0x41000, 0x1000},
      {"ending on a page", &pageEnd, 0, 0x41000, 0x5000},
      {"largest that fits", &fits, 1, 0xA1000, 0x82000},
      {"a word too large to fit", &over, 1, 0x41000, 0x40000},
      // The busiest second of `large` (about 0.41 MB) rounded up, plus a page.
      {"large", &large, 0, 0x81000, 0x80000},
      // A wish of one byte still gets the smallest ring.
      {"large, smallest ring", &large, 1, 0x41000, 0x40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VideoFile& f = *c.file;
    const uint32_t last = uint32_t(f.index.size() - 1);
    std::vector<uint32_t> backwards = inOrder(1, last);
    std::reverse(backwards.begin(), backwards.end());
    for (const ReadWay& way : kReadWays) {
      SCOPED_TRACE(way.name);
      HKIVO h = openFile(f, way.flags, c.preset);
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(h->dataSize + 8, f.bytes.size());
      EXPECT_EQ(h->io.readAheadSize, c.readAheadSize);
      EXPECT_EQ(h->io.ringSize, c.ringSize);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(h->io.ring) % 4096, 0u);
      // Every frame comes whole, forwards and backwards; a file that fits is read once.
      expectFrames(h, f, inOrder(1, last));
      expectFrames(h, f, backwards);
      if (c.ringSize >= f.bytes.size()) {
        EXPECT_EQ(h->io.bytesRead, f.bytes.size());
      }
      KivoClose(h);
    }
  }
}

TEST(KivoReadAhead, FramesEqualTheFileInEveryOrder) {
  VideoFile f(300, mixedFrames);
  uint32_t last = 300;
  std::vector<uint32_t> seeks = {1, 2, 150, 151, 40, 41, 42, 299, 300, 1, 120, 100, 101, 250, 3};
  std::vector<uint32_t> threePasses;
  for (int pass = 0; pass < 3; ++pass)
    for (uint32_t n = 1; n <= last; ++n) threePasses.push_back(n);
  struct Case {
    const char* name;
    uint32_t flags;
    uint64_t preset;
    std::vector<uint32_t> order;
    bool loopAfterOpen = false;  // looping switched on after the open, off again before the last pass
  } cases[] = {
      {"in order", 0, 0, inOrder(1, last)},
      {"in order, smallest ring", 0, 1, inOrder(1, last)},
      {"seeks, smallest ring", 0, 1, seeks},
      {"seeks, ring not filled at open", KIVO_OPEN_NO_FILL, 1, seeks},
      {"three passes, looping", KIVO_OPEN_LOOP_READAHEAD, 1, threePasses},
      {"three passes, not looping", 0, 1, threePasses},
      {"seeks, looping", KIVO_OPEN_LOOP_READAHEAD, 1, seeks},
      {"three passes, looping switched", 0, 1, threePasses, true},
      {"seeks, whole file in the ring", 0, 8 << 20, seeks},
  };
  for (const ReadWay& way : kReadWays) {
    SCOPED_TRACE(way.name);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      HKIVO h = openFile(f, c.flags | way.flags, c.preset);
      ASSERT_NE(h, nullptr);
      if (c.loopAfterOpen) {
        KivoSetIOLoop(h, 1);
        expectFrames(h, f, std::vector<uint32_t>(c.order.begin(), c.order.end() - last));
        KivoSetIOLoop(h, 0);
        expectFrames(h, f, inOrder(1, last));
      } else {
        expectFrames(h, f, c.order);
      }
      KivoClose(h);
    }
  }
  // Preloaded: no ring and no thread.
  HKIVO h = openFile(f, KIVO_OPEN_PRELOAD | KIVO_OPEN_NO_IO_THREAD);
  ASSERT_NE(h, nullptr);
  expectFrames(h, f, seeks);
  KivoClose(h);
}

TEST(KivoReadAhead, LoopingFindsTheFirstFrameWithoutRepositioning) {
  VideoFile f(300, mixedFrames);
  CountingFiles files;
  HKIVO h = openFile(f, KIVO_OPEN_LOOP_READAHEAD | KIVO_OPEN_NO_IO_THREAD, 1);
  ASSERT_NE(h, nullptr);
  ASSERT_LT(h->io.ringSize, f.bytes.size());
  uint64_t seeksAtOpen = files.seeks;
  // The open stands on frame 1; three passes follow.
  expectFrames(h, f, inOrder(2, 300));
  for (int pass = 0; pass < 2; ++pass) expectFrames(h, f, inOrder(1, 300));
  // Each pass after the first starts with one jump back to the first frame; nothing is repositioned.
  EXPECT_EQ(files.seeks - seeksAtOpen, 2u);
  EXPECT_EQ(files.lastSeek, f.offset(1));
  // The frame after the last is already in the ring when looping is on.
  gotoFrame(h, 300);
  KivoIoFill(h);
  uint64_t readsBefore = files.reads;
  h->frameOffset = f.offset(1);
  h->frameSize = f.size(1);
  KivoIoReadFrame(h);
  EXPECT_EQ(h->readPending, 0u);
  EXPECT_EQ(files.reads, readsBefore);
  KivoSetIOLoop(h, 0);
  EXPECT_EQ(h->io.looping, 0u);
  KivoSetIOLoop(nullptr, 1);
  KivoClose(h);
}

TEST(KivoReadAhead, SmallFileIsReadOnce) {
  VideoFile f(40, smallFrames);
  CountingFiles files;
  HKIVO h = openFile(f, KIVO_OPEN_LOOP_READAHEAD | KIVO_OPEN_NO_IO_THREAD);
  ASSERT_NE(h, nullptr);
  uint64_t readsAtOpen = files.reads;
  EXPECT_EQ(h->io.bytesRead, f.bytes.size());  // from the unit before the first frame: offset 0
  for (int pass = 0; pass < 3; ++pass) expectFrames(h, f, {1, 2, 3, 20, 40, 39, 1, 7});
  EXPECT_EQ(files.reads, readsAtOpen);
  KivoClose(h);
  // The read-ahead thread reads it once too, however the frames are asked for.
  h = openFile(f, KIVO_OPEN_LOOP_READAHEAD);
  ASSERT_NE(h, nullptr);
  for (int pass = 0; pass < 3; ++pass) expectFrames(h, f, {1, 2, 3, 20, 40, 39, 1, 7});
  EXPECT_EQ(h->io.bytesRead, f.bytes.size());
  KivoClose(h);
}

TEST(KivoReadAhead, SimulatedRatePacesTheReads) {
  // About 1 MB at 100000 bytes per second, timed by a clock that only the read-ahead's sleeps move.
  static std::atomic<uint32_t> fakeNow;
  static constexpr KivoIoClock clock = {[] { return fakeNow.load(); }, [](uint32_t ms) { fakeNow += ms; }};
  VideoFile f(100, [](uint32_t) { return uint32_t{10480}; });
  ASSERT_NEAR(double(f.bytes.size()), 1 << 20, 1000);
  KivoUseIoClock(&clock);
  for (const ReadWay& way : kReadWays) {
    SCOPED_TRACE(way.name);
    fakeNow = 5000;
    KivoPresetSimulatedRate(100000);
    HKIVO h = openFile(f, KIVO_OPEN_SIMULATE | KIVO_OPEN_NO_FILL | way.flags);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->io.simulatedRate, 100000);
    expectFrames(h, f, inOrder(1, 100));
    uint32_t elapsed = fakeNow - 5000;
    EXPECT_GE(elapsed, 10000u);
    EXPECT_LE(elapsed, 10600u);
    // On the caller every read is waited for; the thread's reads are its own time.
    if (way.flags) {
      EXPECT_EQ(h->io.waitTime, int32_t(elapsed));
    }
    KivoClose(h);
  }
  // Without the flag the preset is ignored.
  KivoPresetSimulatedRate(100000);
  HKIVO h = openFile(f, 0);
  EXPECT_EQ(h->io.simulatedRate, 0);
  KivoClose(h);
  KivoUseIoClock(nullptr);
}

TEST(KivoReadAhead, CutFileStopsAtTheCut) {
  VideoFile f(300, mixedFrames);
  uint32_t cutFrame = 200;
  f.truncateAt(f.offset(cutFrame) + 100);
  struct Case {
    const char* name;
    uint32_t flags;
    uint64_t preset;
  } cases[] = {{"smallest ring", 0, 1},
               {"whole file wished", 0, 8 << 20},
               {"looping", KIVO_OPEN_LOOP_READAHEAD, 1},
               {"smallest ring, on the caller", KIVO_OPEN_NO_IO_THREAD, 1},
               {"whole file wished, on the caller", KIVO_OPEN_NO_IO_THREAD, 8 << 20},
               {"looping, on the caller", KIVO_OPEN_LOOP_READAHEAD | KIVO_OPEN_NO_IO_THREAD, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HKIVO h = openFile(f, c.flags, c.preset);
    ASSERT_NE(h, nullptr);
    expectFrames(h, f, inOrder(1, cutFrame - 1));
    gotoFrame(h, cutFrame);
    EXPECT_EQ(h->errorFlag, 1);
    EXPECT_EQ(h->io.endOfData, f.offset(cutFrame) + 100);
    // Nothing more is read for the handle, not even frames before the cut.
    h->errorFlag = 0;
    gotoFrame(h, 1);
    EXPECT_EQ(h->errorFlag, 1);
    KivoClose(h);
  }
  // The preload reads all frame data at open, so the cut fails the open.
  EXPECT_EQ(KivoOpen(f.path.c_str(), KIVO_OPEN_PRELOAD | KIVO_OPEN_NO_IO_THREAD), nullptr);
  EXPECT_STREQ(KivoLastError(), "Error reading Kivo file.");
}

TEST(KivoReadAhead, FailingReadSetsTheErrorFlag) {
  VideoFile f(300, mixedFrames);
  for (const ReadWay& way : kReadWays) {
    SCOPED_TRACE(way.name);
    CountingFiles files;
    HKIVO h = openFile(f, way.flags, 1);
    ASSERT_NE(h, nullptr);
    expectFrames(h, f, inOrder(1, 20));
    // The file's reads fail from here on: the frames still in the ring come, then the error.
    files.budget = 0;
    uint32_t frame = 21;
    while (h->errorFlag == 0 && frame <= 300) {
      gotoFrame(h, frame);
      if (h->errorFlag == 0) {
        ASSERT_EQ(std::memcmp(h->frameData, f.bytes.data() + f.offset(frame), h->frameSize), 0) << "frame " << frame;
      }
      ++frame;
    }
    EXPECT_EQ(h->errorFlag, 1);
    EXPECT_LT(frame, 300u);
    EXPECT_NE(h->io.ioError, 0);
    KivoClose(h);
  }
}

TEST(KivoReadAhead, OneThreadServesSeveralHandles) {
  VideoFile a(300, mixedFrames), b(120, smallFrames);
  HKIVO ha = openFile(a, KIVO_OPEN_NO_FILL | KIVO_OPEN_LOOP_READAHEAD, 1);
  HKIVO hb = openFile(b, KIVO_OPEN_NO_FILL);
  ASSERT_TRUE(ha && hb);
  std::vector<uint32_t> seeks = {1, 2, 3, 150, 151, 40, 300, 1, 2, 299, 300};
  for (int round = 0; round < 2; ++round) {
    expectFrames(ha, a, inOrder(1, 300));
    expectFrames(hb, b, inOrder(1, 120));
    expectFrames(ha, a, seeks);
  }
  EXPECT_EQ(hb->io.bytesRead, b.bytes.size());  // the small file once, whatever was asked
  KivoClose(ha);
  KivoClose(hb);
}

TEST(KivoReadAhead, ServiceRoundFillsTheEmptiestRingAndStaysWithTheLastOne) {
  VideoFile f(300, mixedFrames);
  HKIVO handles[2];
  for (HKIVO& h : handles) {
    // No thread runs: the rounds below stand in for it.
    h = openFile(f, KIVO_OPEN_NO_FILL | KIVO_OPEN_NO_IO_THREAD, 0x80000);  // four units of ring
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->io.ringSize, 0x80000u);
    KivoIoFinishFrameRead(h);  // frame 1 on this thread: one unit, the ring at 17 of 128
    h->io.threadReads = 1;
  }
  ASSERT_LT(handles[0]->registrySlot, handles[1]->registrySlot);
  // Each round reads one unit. Levels after 1 to 4 units: 17, 49, 81, 113 of 128; a ring that cannot
  // take a whole unit more is out (129). The last-filled ring keeps the turn below 89 while every
  // other is above 37; otherwise the emptiest other (the lower slot on a tie) gets it.
  std::string order;
  for (int round = 0; round < 7; ++round) {
    uint64_t before[2] = {handles[0]->io.bytesRead, handles[1]->io.bytesRead};
    int work = KivoIoServiceRound(nullptr);
    std::string step = handles[0]->io.bytesRead > before[0] ? "A" : handles[1]->io.bytesRead > before[1] ? "B" : "-";
    EXPECT_EQ(work != 0, step != "-");
    order += step;
  }
  EXPECT_EQ(order, "ABBBAA-");
  // The statistics' buffer size: what a full ring holds, else the capacity at the consumer.
  const KivoIoState& full = handles[0]->io;
  EXPECT_EQ(KivoIoBufferSize(handles[0]), full.producer - full.consumer);
  EXPECT_EQ(full.mostBuffered, full.producer - full.consumer);
  // Taking frames frees room: the ring read from gets the next unit.
  expectFrames(handles[1], f, inOrder(2, 12));
  uint64_t before = handles[1]->io.bytesRead;
  EXPECT_EQ(KivoIoBufferSize(handles[1]), handles[1]->io.ringSize);
  EXPECT_EQ(KivoIoServiceRound(nullptr), 1);
  EXPECT_GT(handles[1]->io.bytesRead, before);
  for (HKIVO h : handles) KivoClose(h);
}

TEST(KivoReadAhead, CloseWithReadPending) {
  VideoFile f(300, mixedFrames);
  for (const ReadWay& way : kReadWays) {
    SCOPED_TRACE(way.name);
    HKIVO h = openFile(f, KIVO_OPEN_NO_FILL | way.flags, 1);
    ASSERT_NE(h, nullptr);
    KivoIoFinishFrameRead(h);
    h->frameOffset = f.offset(250);
    h->frameSize = f.size(250);
    KivoIoReadFrame(h);  // the thread may or may not reach the pending read before the close
    if (way.flags) {
      EXPECT_EQ(h->readPending, 1u);
    }
    KivoClose(h);
  }
}

}  // namespace
