// The read-ahead of still lists and the memory budget: frames equal to libpng's decode of each file
// with and without the job pool, the read-ahead stopping at another extension, rewind and close in
// the middle of a list, the budget's limits, and the worker split between the reader and the writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "filters/frame_job.h"
#include "media/input.h"
#include "media/input_budget.h"
#include "media/input_list.h"
#include "media/input_read.h"
#include "media/input_read_ahead.h"
#include "platform/atomics.h"
#include "platform/job_pool.h"
#include "platform/testing/test_temp_folder.h"
#include "stillimage/testing/libpng_reference.h"

namespace {

constexpr uint64_t kGB = uint64_t{1} << 30;

TEST(InputBudget, LimitFromPhysicalMemory) {
  const struct {
    uint64_t physical, limit;
  } cases[] = {{0, 2 * kGB}, {4 * kGB, 2 * kGB}, {8 * kGB, 2 * kGB}, {16 * kGB, 4 * kGB},
               {20 * kGB, 5 * kGB}, {64 * kGB, 6 * kGB}, {1024 * kGB, 6 * kGB}};
  for (const auto& c : cases) EXPECT_EQ(InputBudgetLimitFor(c.physical), c.limit) << c.physical;
}

TEST(InputBudget, CgroupMemoryMaxLowersPhysicalMemory) {
  TestTempFolder folder;
  const uint64_t machine = InputPhysicalMemory(folder.Name("none").c_str(), folder.Name("none").c_str());
  ASSERT_GT(machine, 0u);
  std::filesystem::create_directories(folder.path / "cg/user.slice/job");
  folder.Write("self", "1:name=systemd:/x\n0::/user.slice/job\n");
  folder.Write("cg/user.slice/job/memory.max", "max\n");
  const std::string root = folder.Name("cg"), self = folder.Name("self");
  EXPECT_EQ(InputPhysicalMemory(root.c_str(), self.c_str()), machine);
  // A limit on a parent group holds for the child too.
  folder.Write("cg/user.slice/memory.max", "1073741824\n");
  EXPECT_EQ(InputPhysicalMemory(root.c_str(), self.c_str()), std::min(machine, kGB));
  folder.Write("cg/user.slice/job/memory.max", "536870912\n");
  EXPECT_EQ(InputPhysicalMemory(root.c_str(), self.c_str()), std::min(machine, kGB / 2));
  folder.Write("cg/user.slice/job/memory.max", "garbage");
  EXPECT_EQ(InputPhysicalMemory(root.c_str(), self.c_str()), std::min(machine, kGB));
}

TEST(InputBudget, FitAndCharge) {
  InputBudgetSetPhysicalMemory(64 * kGB);
  const uint64_t exrFrame = 3840ull * 2160 * 16;  // about 127 MB
  EXPECT_EQ(InputBudgetFit(INPUT_SIDE_READER, exrFrame, 32), 16u) << "the reader's own 2 GB";
  EXPECT_EQ(InputBudgetFit(INPUT_SIDE_WRITER, exrFrame, 64), 48u);
  EXPECT_EQ(InputBudgetFit(INPUT_SIDE_READER, 0, 5), 5u);
  InputBudgetCharge(INPUT_SIDE_WRITER, int64_t(5 * kGB));
  EXPECT_EQ(InputBudgetFit(INPUT_SIDE_READER, kGB, 32), 1u) << "what the writer leaves of 6 GB";
  InputBudgetCharge(INPUT_SIDE_READER, int64_t(kGB));
  EXPECT_EQ(InputBudgetFit(INPUT_SIDE_READER, 1, 32), 0u);
  InputBudgetCharge(INPUT_SIDE_READER, -int64_t(3 * kGB));
  EXPECT_EQ(InputBudgetUsed(INPUT_SIDE_READER), 0u) << "a release beyond the counter leaves 0";
  InputBudgetCharge(INPUT_SIDE_WRITER, -int64_t(5 * kGB));
  InputBudgetSetPhysicalMemory(4 * kGB);
  EXPECT_EQ(InputBudgetLimit(), 2 * kGB);
  InputBudgetSetPhysicalMemory(0);
}

TEST(InputSplitWorkers, RulesOfTheSplit) {
  struct Step {
    int32_t side;
    bool busy;
    uint32_t queued;
    uint32_t share;
  };
  const struct {
    const char* what;
    uint32_t defaultShare, boostShare;
    bool boost;
    std::vector<Step> steps;
  } cases[] = {
      {"one worker", 1, 0, false, {{0, true, 100, 1}, {1, true, 100, 1}}},
      {"writer idle: the reader has every worker",
       8,
       0,
       false,
       {{0, true, 200, 8}, {1, false, 0, 4}, {0, true, 0, 8}, {0, false, 0, 8}}},
      {"writer starting: halves",
       8,
       0,
       false,
       {{0, true, 100, 8}, {1, true, 100, 4}, {0, true, 100, 4}, {1, true, 120, 4}}},
      {"the fuller queue takes one worker at a time",
       8,
       0,
       false,
       {{0, true, 10, 8}, {1, true, 10, 4}, {1, true, 42, 4}, {1, true, 43, 5}, {1, true, 200, 6},
        {1, true, 999, 7}, {1, true, 200, 7}, {0, true, 0, 1}, {0, true, 232, 1}, {0, true, 233, 2}}},
      {"a boosted total rescales the split", 8, 12, true, {{0, true, 10, 12}, {1, true, 10, 6}, {0, true, 10, 6}}},
  };
  for (const auto& c : cases) {
    InputSetThreadPool(nullptr, nullptr, nullptr, nullptr, c.defaultShare, c.boostShare);
    if (c.boost) qxAtomicStore32(InputBoostCountdown(), 1u);
    InputSplitReset();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(InputSplitWorkers(s.side, s.busy, s.queued), s.share) << c.what << ", step " << i;
    }
  }
  // The total changes between splits: shares scale with it.
  InputSetThreadPool(nullptr, nullptr, nullptr, nullptr, 8, 16);
  InputSplitReset();
  InputSplitWorkers(0, true, 10);
  EXPECT_EQ(InputSplitWorkers(1, true, 10), 4u);
  EXPECT_EQ(InputSplitWorkers(1, true, 200), 5u);
  qxAtomicStore32(InputBoostCountdown(), 3u);
  EXPECT_EQ(InputSplitWorkers(0, true, 10), 6u) << "(3 x 16 + 4) / 8";
  EXPECT_EQ(InputSplitShare(1), 10u);
  InputSetThreadPool(nullptr, nullptr, nullptr, nullptr, 1, 0);
  InputSplitReset();
}

// A temporary current folder with a series of small PNGs of distinct pixels.
struct Series : TestCurrentTempFolder {
  std::vector<std::vector<uint32_t>> frames;  // libpng's decode of each file, B, G, R, A
  uint32_t width, height;
  Series(int count, uint32_t w = 24, uint32_t h = 10) : width(w), height(h) {
    for (int n = 1; n <= count; ++n) {
      std::vector<uint32_t> pixels(size_t(w) * h);
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint32_t(i * 2654435761u + n * 40503u) | 0xFF000000u;
      const Bytes bytes = EncodeWithLibpng(pixels, w, h, false, false, 1);
      char name[32];
      std::snprintf(name, sizeof name, "f%03d.png", n);
      Write(name, std::string(bytes.begin(), bytes.end()));
      frames.push_back(DecodeWithLibpng(bytes).pixels);
    }
  }
};

// The first `count` frames, compared with libpng's decode of the files in order from `first`.
void ExpectFrames(InputRecord* r, const Series& s, uint32_t first, uint32_t count, const char* what) {
  for (uint32_t n = 0; n < count; ++n) {
    ASSERT_TRUE(InputReadFrame(r)) << what << ", frame " << n;
    const std::vector<uint32_t>& want = s.frames[first + n];
    for (uint32_t y = 0; y < s.height; ++y)
      for (uint32_t x = 0; x < s.width; ++x) {
        uint32_t got;
        std::memcpy(&got, static_cast<uint8_t*>(r->outputBuffer) + size_t(y) * uint32_t(r->outputPitch) + 4 * x, 4);
        ASSERT_EQ(got & 0xFFFFFF, want[size_t(y) * s.width + x] & 0xFFFFFF)
            << what << ", frame " << n << " at " << x << "," << y;
      }
  }
}

// How the tool hands the job pool to the reader.
enum PoolUse { kNoPool, kPoolOneWorker, kPoolAllWorkers, kDispatcherOnly };

struct Pool {
  explicit Pool(PoolUse use) {
    if (use == kNoPool) return;
    InputSetParallelFor(JobsRunAll, JobsWorkerCount());
    if (use == kDispatcherOnly)
      InputSetThreadPool(nullptr, nullptr, nullptr, JobsShouldYield, JobsDefaultWorkers(), 0);
    else
      InputSetThreadPool(JobsRunOnWorker, JobsStartAsync, JobsWait, JobsShouldYield,
                         use == kPoolOneWorker ? 1 : JobsDefaultWorkers(), 0);
    InputSplitReset();
  }
  ~Pool() {
    InputSetParallelFor(nullptr, 1);
    InputSetThreadPool(nullptr, nullptr, nullptr, nullptr, 1, 0);
    InputSplitReset();
  }
};

int32_t Silent(const char*, int32_t kind) { return kind == INPUT_MESSAGE_ERROR ? (ADD_FAILURE(), 0) : 0; }

TEST(InputReadAhead, FramesEqualLibpngOnAnyPool) {
  Series series(200);
  const struct {
    PoolUse use;
    const char* what;
  } cases[] = {{kNoPool, "no pool"},
               {kPoolOneWorker, "pool, one worker"},
               {kPoolAllWorkers, "pool, all workers"},
               {kDispatcherOnly, "Preload stills"}};
  for (const auto& c : cases) {
    Pool pool(c.use);
    InputRecord* r = InputOpen("f???.png*1-200", 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Silent);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->outputFrameCount, 200u);
    ExpectFrames(r, series, 0, 2, c.what);
    // With the pool the entries after the current one are opened ahead.
    const uint32_t ahead = r->list->preopenedCount + (r->list->readAhead ? r->list->readAhead->head - r->list->readAhead->tail : 0);
    EXPECT_EQ(ahead > 0, c.use != kNoPool) << c.what;
    EXPECT_EQ(InputBudgetUsed(INPUT_SIDE_READER) > 0, c.use != kNoPool) << c.what;
    ExpectFrames(r, series, 2, 198, c.what);
    EXPECT_TRUE(r->end);
    // Nothing is left ahead; only the last entry, still open, holds its charge.
    EXPECT_EQ(r->list->preopenedCount, 0u) << c.what;
    if (r->list->readAhead) {
      EXPECT_EQ(r->list->readAhead->head, r->list->readAhead->tail) << c.what;
    }
    EXPECT_EQ(InputBudgetUsed(INPUT_SIDE_READER), c.use == kNoPool ? 0u : 24u * 10 * 4) << c.what;
    InputClose(r);
    EXPECT_EQ(InputBudgetUsed(INPUT_SIDE_READER), 0u) << c.what;
  }
}

// Rewinding in the middle closes what was opened ahead and starts again from the first line and
// number; so does closing. The budget is back to 0 after both.
TEST(InputReadAhead, RewindAndCloseInTheMiddle) {
  Series series(60);
  std::ofstream(series.path / "list.lst") << "f001.png /L2\nf???.png*2-30\nf???.png*31-60\n";
  std::vector<uint32_t> order = {0};
  for (uint32_t i = 0; i < 60; ++i) order.push_back(i);
  Pool pool(kPoolAllWorkers);
  InputRecord* r = InputOpen("list.lst", 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Silent);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->outputFrameCount, 61u);
  ExpectFrames(r, series, 0, 1, "first");
  ExpectFrames(r, series, 0, 1, "loop");
  ExpectFrames(r, series, 1, 20, "before the rewind");
  EXPECT_GT(InputBudgetUsed(INPUT_SIDE_READER), 0u);
  InputRewind(r);
  EXPECT_EQ(r->list->preopenedCount, 0u);
  EXPECT_EQ(r->list->readAhead, nullptr);
  EXPECT_EQ(InputBudgetUsed(INPUT_SIDE_READER), 0u);
  ExpectFrames(r, series, 0, 1, "first again");
  ExpectFrames(r, series, 0, 60, "after the rewind");
  InputRewind(r);
  ExpectFrames(r, series, 0, 1, "first again");
  ExpectFrames(r, series, 0, 30, "before the close");
  InputClose(r);
  EXPECT_EQ(InputBudgetUsed(INPUT_SIDE_READER), 0u);
}

// Extensions compare without regard to case; the read-ahead opens no more than the list's frames.
TEST(InputReadAhead, ExtensionCaseAndEndOfList) {
  Series series(11);
  std::rename("f007.png", "f007.PNG");
  std::ofstream(series.path / "list.lst") << "f???.png*1-6\nf007.PNG\nf???.png*8-11\n";
  Pool pool(kPoolAllWorkers);
  InputRecord* r = InputOpen("list.lst", 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Silent);
  ASSERT_NE(r, nullptr);
  ExpectFrames(r, series, 0, 1, "first");
  ASSERT_NE(r->list->readAhead, nullptr);
  EXPECT_EQ(r->list->readAhead->head, 10u) << "f002 to f011";
  EXPECT_FALSE(r->list->pending);
  ExpectFrames(r, series, 1, 10, "the rest");
  InputClose(r);
  EXPECT_EQ(InputBudgetUsed(INPUT_SIDE_READER), 0u);
}

}  // namespace

namespace {

// Decode jobs of the read-ahead start passes of their own (the clearing of each large still buffer)
// while the list's thread runs its top-level passes and another thread runs passes of many items:
// every frame arrives whole and every pass ends complete. Run under TSan too.
TEST(InputReadAhead, NestedPassesUnderLoad) {
  Series series(10, 2100, 600);
  Pool pool(kPoolAllWorkers);
  struct Busy {
    uint32_t items[4096];
  };
  std::atomic<bool> stop{false};
  std::atomic<int> incomplete{0};
  std::thread other([&] {
    while (!stop) {
      static thread_local Busy busy;
      std::memset(busy.items, 0, sizeof busy.items);
      FrameJob job{"Busy", [](FrameJob* j, uint32_t i) { static_cast<Busy*>(const_cast<void*>(j->params))->items[i] = i + 1; },
                   4096, &busy, 0};
      FrameJobRun(&job);
      for (uint32_t i = 0; i < 4096; ++i)
        if (busy.items[i] != i + 1) incomplete += 1;
    }
  });
  for (int round = 0; round < 2; ++round) {
    InputRecord* r = InputOpen("f???.png*1-10", 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Silent);
    ASSERT_NE(r, nullptr);
    ExpectFrames(r, series, 0, 10, "nested passes");
    InputClose(r);
  }
  stop = true;
  other.join();
  EXPECT_EQ(incomplete, 0);
  EXPECT_EQ(InputBudgetUsed(INPUT_SIDE_READER), 0u);
}

}  // namespace
