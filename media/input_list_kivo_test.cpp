// Lists of main-format files read through the input reader: entries with included frames and loops
// deliver what each entry delivers opened alone, and a list that turns from PNG stills to a main-format
// file stops its read-ahead there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "filters/frame_job.h"
#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "media/input.h"
#include "media/input_list.h"
#include "media/input_read.h"
#include "media/input_read_ahead.h"
#include "media/testing/input_frames.h"
#include "platform/job_pool.h"
#include "platform/testing/test_temp_folder.h"
#include "stillimage/png.h"

namespace {

// Shared by the tests and emptied in SetUp. TearDown expects it to be empty, so an error message
// fails a test even when its frames compare equal.
std::vector<std::string> gErrors;
// Keeps errors only; the "Opening ..." status lines of a list open are dropped.
int32_t Collect(const char* text, int32_t kind) {
  if (kind == INPUT_MESSAGE_ERROR) gErrors.push_back(text);
  return 0;
}

// The seed and the frame number shift the same wave sideways, five columns per frame, so frames
// differ from their neighbours. Seed 50 equals ten frames: its frame 0 looks like frame 10 of seed
// 0. Samples stay between 68 and 188.
std::string MakeFile(int width, int height, int frames, int seed) {
  const KivoTestFile file = KivoTestMakeFile(width, height, frames, 10, [=](int n) {
    return Kivo2TestMakePicture(width, height, [=](int plane, int x, int y) {
      return 128 + int(60 * std::sin((x + 5 * n + seed) * 0.11 + plane) * std::cos(y * 0.13));
    });
  });
  EXPECT_EQ(file.error, "");
  return std::string(file.bytes.begin(), file.bytes.end());
}

// Every frame the input delivers, opened on its own with the included frames given as text.
std::vector<std::vector<uint8_t>> AllFrames(const std::string& name, const char* include = nullptr) {
  return InputTestAllFrames(name, include, Collect);
}

struct ListOfKivo : testing::Test {
  TestTempFolder folder;
  void SetUp() override {
    KivoInstallDecoders();
    gErrors.clear();
  }
  void TearDown() override {
    // The parallel function and the pool hooks outlive a test, so they are taken back here;
    // otherwise the next test would start with them set.
    InputSetParallelFor(nullptr, 1);
    InputSetThreadPool(nullptr, nullptr, nullptr, nullptr, 1, 0);
    InputStopDecodeThreads();
    EXPECT_EQ(gErrors, std::vector<std::string>{});
  }
};

// The expected frames are the entries' own: three frames twice, the eight of b, and one for "e",
// the last frame of a, which makes 15. The line behind # adds none. Frames 7-9 of the list follow
// the six looped ones, so they are the first three of b.
TEST_F(ListOfKivo, EntriesDeliverWhatTheyDeliverAlone) {
  const std::string a = folder.Name("a.kv2"), b = folder.Name("b.kv2");
  folder.Write("a.kv2", MakeFile(64, 48, 12, 0));
  folder.Write("b.kv2", MakeFile(64, 48, 8, 50));
  folder.Write("list.lst", a + " /i(3-5) /Loop2\n" + b + "\n# " + b + "\n" + a + " /I(e)\n");
  std::vector<std::vector<uint8_t>> expected;
  for (int copy = 0; copy < 2; ++copy)
    for (auto& f : AllFrames(a, "3-5")) expected.push_back(f);
  for (auto& f : AllFrames(b)) expected.push_back(f);
  for (auto& f : AllFrames(a, "e")) expected.push_back(f);
  ASSERT_EQ(expected.size(), 15u);
  // The first pass runs without a parallel function and the second with one; both must deliver the
  // same bytes.
  for (bool pool : {false, true}) {
    if (pool) InputSetParallelFor(JobsRunAll, JobsWorkerCount());
    InputRecord* r = InputOpen(folder.Name("list.lst").c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Collect);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->outputFrameCount, 15u);
    EXPECT_EQ(r->sourceRateNumerator, 25u);
    EXPECT_EQ(AllFrames(folder.Name("list.lst")), expected) << (pool ? "on the pool" : "alone");
    // The list's own included frames count across its entries; a frame in the third entry skips two.
    EXPECT_EQ(AllFrames(folder.Name("list.lst"), "7-9"),
              std::vector<std::vector<uint8_t>>(expected.begin() + 6, expected.begin() + 9));
    InputClose(r);
  }
}

// The first read makes s1 current and fills the read-ahead with s2 and s3. The name a.kv2 ends the
// filling and is kept as pending, to be opened later by the list itself. The total is 3 stills, 5
// frames and 1 still, so 9.
TEST_F(ListOfKivo, ReadAheadStopsAtTheFirstMainFormatEntry) {
  std::vector<uint32_t> pixels(64 * 48);
  for (int n = 1; n <= 4; ++n) {
    // The still's number enters each pixel, so stills delivered in the wrong order would not
    // compare equal.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint32_t(i * 77 + n * 1000);
    ASSERT_EQ(ImgPngSaveBuffer(folder.Name("s" + std::to_string(n) + ".png").c_str(), pixels.data(), 64 * 4, 64, 48,
                               IMG_PNG_DEFAULT_FLAGS, 0),
              0);
  }
  folder.Write("a.kv2", MakeFile(64, 48, 5, 0));
  const std::string list = folder.Name("list.lst");
  folder.Write("list.lst", folder.Name("s?.png") + "*1-3\n" + folder.Name("a.kv2") + "\n" + folder.Name("s4.png"));
  std::vector<std::vector<uint8_t>> expected;
  for (const char* name : {"s1.png", "s2.png", "s3.png", "a.kv2", "s4.png"})
    for (auto& f : AllFrames(folder.Name(name))) expected.push_back(f);
  InputSetParallelFor(JobsRunAll, JobsWorkerCount());
  // StartReadAhead fills the read-ahead only when the pool hooks are set; the parallel function
  // alone would not lead there.
  InputSetThreadPool(JobsRunOnWorker, JobsStartAsync, JobsWait, JobsShouldYield, JobsDefaultWorkers(), 0);
  InputRecord* r = InputOpen(list.c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Collect);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->outputFrameCount, 9u);
  std::vector<std::vector<uint8_t>> got;
  ASSERT_TRUE(InputReadFrame(r));
  got.push_back(InputTestDelivered(r));
  ASSERT_NE(r->list->readAhead, nullptr);
  EXPECT_EQ(r->list->readAhead->head, 2u) << "s2 and s3 ahead";
  EXPECT_TRUE(r->list->readAhead->finished);
  EXPECT_STREQ(r->list->pendingName, folder.Name("a.kv2").c_str());
  while (!r->end && InputReadFrame(r)) {
    got.push_back(InputTestDelivered(r));
    // The fourth frame is the first of a.kv2. Its callback shows that it was opened through
    // NextEntry, which passes the list's own message function.
    if (got.size() == 4) {
      EXPECT_EQ(r->list->entry->formatCode, INPUT_FORMAT_KIVO);
      EXPECT_EQ(r->list->entry->message, Collect) << "opened on the list's thread with its messages";
    }
  }
  EXPECT_EQ(got, expected);
  InputClose(r);
}

}  // namespace
