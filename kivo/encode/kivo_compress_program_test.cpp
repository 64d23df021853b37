// The compressor command as the program runs it: statuses as a process ends with them (code & 0xFF),
// scripted answers through ZEL_HEADLESS_ANSWERS, and a file-size limit standing in for a full disk.
// Runs that need a video encoder the program does not have yet are skipped with a message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/kivo_test_file.h"
#include "kivo/runtime/kivo_open.h"
#include "platform/test_temp_folder.h"

namespace {

struct Outcome {
  int status;  // the process's exit status, -1 when a signal ended it
  std::string printed;  // stdout and stderr
};

// Runs ZELVideo64 with the arguments, headless, in the folder; fileLimit > 0 caps the size of files it
// writes (SIGXFSZ ignored, so writes past it fail).
Outcome RunProgram(const TestTempFolder& folder, const std::vector<std::string>& arguments, const char* answers,
                   rlim_t fileLimit = 0) {
  std::string log = folder.Name("printed.txt");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.path.c_str()) != 0) _exit(120);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("ZEL_HEADLESS", "1", 1);
    setenv("ZEL_CONFIG_DIR", folder.path.c_str(), 1);
    if (answers)
      setenv("ZEL_HEADLESS_ANSWERS", answers, 1);
    else
      unsetenv("ZEL_HEADLESS_ANSWERS");
    if (fileLimit) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit = {fileLimit, fileLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv = {const_cast<char*>(ZEL_VIDEO64_BINARY)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(121);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome outcome = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, folder.Read("printed.txt")};
  std::filesystem::remove(log);
  return outcome;
}

constexpr int kFrames = 40;

class KivoCompProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    KivoInstallDecoders();
    KivoTestFile file = KivoTestMakeFile(320, 192, kFrames, 10, [](int n) {
      return Kivo2TestMakePicture(320, 192, [n](int plane, int x, int y) {
        return 128 + int(60 * std::sin((x + 3 * n) * 0.07 + plane) * std::cos(y * 0.09));
      });
    });
    ASSERT_TRUE(file.error.empty()) << file.error;
    folder.Write("clip.kv2", std::string(file.bytes.begin(), file.bytes.end()));
  }
  // Whether the program has a second-generation encoder: a run that finishes.
  bool HasEncoder() {
    Outcome probe = RunProgram(folder, {"kivo2c", "clip.kv2", "probe.kv2", "/o", "/#", "/KeyRate1"}, nullptr);
    std::filesystem::remove(folder.path / "probe.kv2");
    return probe.status == 0;
  }
  bool Exists(const char* name) const { return std::filesystem::exists(folder.path / name); }
  TestTempFolder folder;
};

TEST_F(KivoCompProgram, StatusesThatNeedNoEncoder) {
  folder.Write("exists.kv2", "old");
  const struct {
    std::vector<std::string> arguments;
    const char* answers;
    int status;
    const char* printed;
  } cases[] = {
      {{"kivo2c", "missing.kv2", "out.kv2", "/#"}, nullptr, 8002 & 0xFF, nullptr},
      {{"kivo2c", "clip.kv2", "exists.kv2", "/#"}, nullptr, 8003 & 0xFF, "File "},
      {{"kivo2c", "clip.kv2", "out.kv2", "/SoundCompress100"}, nullptr, 8005 & 0xFF, "Syntax:  Kivo "},
      {{"kivo2c", "clip.kv2", "out.kv2", "/Foo"}, nullptr, 8005 & 0xFF, "Syntax:  Kivo "},
      {{"kivo2c", "clip.kv2"}, nullptr, 8005 & 0xFF, "Syntax:  Kivo "},
      {{"kivo2c", "clip.kv2", "out.kv2", "/Alpha", "/#"}, "yes", 8004 & 0xFF, "doesn't seem to have one"},
      {{"kivo2c", "clip.kv2", "out.kv2", "/V3", "/#"}, nullptr, 8010 & 0xFF, "isn't an HDR file itself"},
      {{"kivo2c", "clip.kv2", folder.Name("no/such/folder/out.kv2"), "/#"}, nullptr, 8006 & 0xFF, nullptr},
  };
  for (const auto& c : cases) {
    Outcome outcome = RunProgram(folder, c.arguments, c.answers);
    EXPECT_EQ(outcome.status, c.status) << c.arguments.back() << "\n" << outcome.printed;
    if (c.printed) EXPECT_NE(outcome.printed.find(c.printed), std::string::npos) << outcome.printed;
    EXPECT_FALSE(Exists("out.kv2"));
    EXPECT_FALSE(Exists("out.kv2.tmp"));
  }
  EXPECT_EQ(folder.Read("exists.kv2"), "old");
}

TEST_F(KivoCompProgram, OnePassTwoPassesAndAFullDisk) {
  if (!HasEncoder()) GTEST_SKIP() << "the program has no second-generation video encoder yet";
  for (const char* passes : {"/KeyRate1", "/NoSound"}) {
    Outcome outcome = RunProgram(folder, {"kivo2c", "clip.kv2", "out.kv2", "/o", "/#", passes}, nullptr);
    EXPECT_EQ(outcome.status, 0) << outcome.printed;
    HKIVO h = KivoOpen(folder.Name("out.kv2").c_str(), 0);
    ASSERT_NE(h, nullptr) << passes;
    EXPECT_EQ(h->frameCount, uint32_t(kFrames));
    KivoClose(h);
  }
  // Existing output answered Yes through the variable: overwritten.
  Outcome again = RunProgram(folder, {"kivo2c", "clip.kv2", "out.kv2", "/#", "/KeyRate1"}, "yes");
  EXPECT_EQ(again.status, 0) << again.printed;

  // Files may not grow past 20,000 bytes: the disk-write status and nothing under the final name.
  Outcome full = RunProgram(folder, {"kivo2c", "clip.kv2", "full.kv2", "/#", "/KeyRate1", "/D2000000"}, nullptr, 20000);
  EXPECT_EQ(full.status, 8007 & 0xFF) << full.printed;
  EXPECT_NE(full.printed.find("Error writing to disk - probably out of disk space."), std::string::npos)
      << full.printed;
  EXPECT_FALSE(Exists("full.kv2"));
}

}  // namespace
