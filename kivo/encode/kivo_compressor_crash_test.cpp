// What a compression leaves when it is killed or the disk fills: never a damaged file under the output
// name; the temporary file opens up to its last checkpoint; a full disk gives its message and no output.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kivo/encode/testing/kivo_comp_test_support.h"
#include "kivo/runtime/kivo_open.h"
#include "platform/testing/test_temp_folder.h"

extern char** environ;

namespace {

constexpr const char* kChildOutput = "ZEL_COMP_CRASH_OUTPUT";
constexpr uint32_t kWidth = 48, kHeight = 32;
constexpr uint32_t kLongFrames = 200, kLongTarget = 40000;  // 8 MB: a checkpoint every 50 frames

class KivoCompressCrash : public testing::Test {
 protected:
  void SetUp() override {
    KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivoCompTestEncoder);
    ResetEvents();
  }
  void TearDown() override { KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, nullptr); }

  static KivoCompressor* Open(const std::string& path, uint32_t frames) {
    return KivoCompressOpen(path.c_str(), 0, 200, kWidth, kHeight, frames, 0, nullptr, 0, 30, 1, 0, nullptr, 1000,
                            nullptr, 0, 0.0f, RecordingCallback);
  }

  // Frames count (header word at offset 8) and whether every frame up to it holds its payload.
  static bool OpensWithItsFrames(const std::string& path, uint32_t* frames) {
    std::vector<uint8_t> file = ReadBytes(path);
    *frames = file.size() >= 12 ? Le32(file, 8) : 0;
    if (*frames == 0) return true;  // no checkpoint yet
    HKIVO h = KivoOpen(path.c_str(), 0);
    if (!h) return false;
    std::vector<FrameBytes> split;
    bool whole = h->frameCount == *frames && SplitFrames(file, h->frameIndex, *frames, 0, &split);
    for (uint32_t n = 0; whole && n < *frames; ++n) whole = IsTestPayload(split[n].video, n);
    KivoClose(h);
    return whole;
  }
};

// The writer of the crash trials, run in a child process of the test below.
TEST_F(KivoCompressCrash, ChildWriter) {
  const char* out = std::getenv(kChildOutput);
  if (!out) GTEST_SKIP() << "the child of the crash trials";
  KivoCompressor* c = Open(out, kLongFrames);
  ASSERT_NE(c, nullptr);
  FeedFrames(c, kWidth, kHeight, kLongFrames, kLongTarget);
  ASSERT_GT(KivoCompressClose(c, 0), 0u);
}

TEST_F(KivoCompressCrash, KilledAtRandomMomentsLeavesNoDamagedOutput) {
  TestTempFolder folder;
  std::string out = folder.Name("crash.kv2"), temp = out + ".tmp";
  KivoCompressor* c = Open(out, 3);
  ASSERT_NE(c, nullptr);
  FeedFrames(c, kWidth, kHeight, 3, 500);
  ASSERT_GT(KivoCompressClose(c, 0), 0u);
  const std::vector<uint8_t> previous = ReadBytes(out);

  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = 0;
  std::string filter = "--gtest_filter=KivoCompressCrash.ChildWriter";
  std::string variable = std::string(kChildOutput) + "=" + out;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(variable.data());
  env.push_back(nullptr);
  char* argv[] = {self, filter.data(), nullptr};

  std::mt19937 random(24);
  int cut = 0, finished = 0, checkpointed = 0;
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    pid_t child;
    ASSERT_EQ(posix_spawn(&child, self, nullptr, nullptr, argv, env.data()), 0);
    // Wait for the temporary file, then kill at a random moment of the write.
    for (int i = 0; i < 5000 && !std::filesystem::exists(temp); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
    kill(child, SIGKILL);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    std::vector<uint8_t> now = ReadBytes(out);
    if (now != previous) {
      // Only a finished compression replaces the output, with every frame (the writer may have been
      // killed on its way out after that).
      uint32_t frames;
      EXPECT_TRUE(OpensWithItsFrames(out, &frames));
      EXPECT_EQ(frames, kLongFrames);
      EXPECT_FALSE(std::filesystem::exists(temp));
      finished++;
      std::filesystem::remove(out);
      std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(previous.data()), previous.size());
    }
    if (std::filesystem::exists(temp)) {
      uint32_t frames;
      EXPECT_TRUE(OpensWithItsFrames(temp, &frames)) << frames << " frames at the last checkpoint";
      cut++;
      if (frames) checkpointed++;
      std::filesystem::remove(temp);
    }
  }
  std::printf("crash trials: %d cut short (%d after a checkpoint), %d finished first\n", cut, checkpointed, finished);
  EXPECT_GT(cut, 0);
}

TEST_F(KivoCompressCrash, AFullDiskGivesTheMessageAndNoOutput) {
  TestTempFolder folder;
  std::string out = folder.Name("full.kv2");

  // The temporary file is /dev/full, which takes nothing.
  ASSERT_EQ(symlink("/dev/full", (out + ".tmp").c_str()), 0);
  KivoCompressor* c = Open(out, 20);
  ASSERT_NE(c, nullptr);
  FeedFrames(c, kWidth, kHeight, 20, 30000);
  EXPECT_TRUE(c->errorFlag) << "the first checkpoint found the disk full";
  EXPECT_LT(c->framesWritten, 20u);
  EXPECT_EQ(KivoCompressClose(c, 0), 0u);
  ASSERT_EQ(Events().messages.size(), 1u);
  EXPECT_EQ(Events().messages[0], "Error writing to disk - probably out of disk space.");
  EXPECT_TRUE(std::filesystem::is_empty(folder.path)) << "no output and no temporary file";

  // The disk fills part way: files may grow to 1 MB only.
  for (uint32_t target : {600000u, 2000u}) {
    SCOPED_TRACE(target);
    ResetEvents();
    folder.Write("full.kv2", "previous output");
    rlimit before;
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit limit = before;
    limit.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    c = Open(out, 1000);
    ASSERT_NE(c, nullptr);
    FeedFrames(c, kWidth, kHeight, 1000, target);
    uint64_t size = KivoCompressClose(c, 0);
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(size, 0u);
    ASSERT_FALSE(Events().messages.empty());
    EXPECT_EQ(Events().messages.back(), "Error writing to disk - probably out of disk space.");
    EXPECT_EQ(folder.Read("full.kv2"), "previous output");
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
  }
}

}  // namespace
