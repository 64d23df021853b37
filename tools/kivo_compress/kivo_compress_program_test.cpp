// The compressor command as the program runs it: statuses as a process ends with them (code & 0xFF),
// scripted answers through ZEL_HEADLESS_ANSWERS, a file-size limit standing in for a full disk, and
// the sample clip (a numbered PNG series, and the same frames with a WAV as clip.kv2) compressed by the
// second-generation encoder and read back through the run-time library.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "kivo/runtime/kivo_open.h"
#include "platform/testing/test_fifo.h"
#include "platform/testing/test_temp_folder.h"
#include "shell/tool_runner.h"

namespace {

using Outcome = KivoCompProgramRun;

Outcome RunProgram(const TestTempFolder& folder, const std::vector<std::string>& arguments, const char* answers,
                   uint64_t fileLimit = 0, int32_t stderrTerminal = KIVO_COMP_STDERR_WITH_STDOUT) {
  return KivoCompRunProgram(ZEL_VIDEO64_BINARY, folder.path.string(), arguments, answers, fileLimit, stderrTerminal);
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
  bool Exists(const char* name) const { return std::filesystem::exists(folder.path / name); }
  TestTempFolder folder;
};

TEST_F(KivoCompProgram, StatusesThatNeedNoEncoder) {
  folder.Write("exists.kv2", "old");
  TestFifo fifo(folder.Name("pipe.png"));  // nothing writes to it: no waiting for a writer
  ASSERT_TRUE(fifo.Made());
  const struct {
    std::vector<std::string> arguments;
    const char* answers;
    int status;
    const char* printed;
  } cases[] = {
      {{"kivo2c", "missing.kv2", "out.kv2", "/#"}, nullptr, 8002 & 0xFF, nullptr},
      {{"kivo2c", "pipe.png", "out.kv2", "/#"}, nullptr, 8002 & 0xFF, nullptr},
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
    if (c.printed) {
      EXPECT_NE(outcome.printed.find(c.printed), std::string::npos) << outcome.printed;
    }
    EXPECT_FALSE(Exists("out.kv2"));
    EXPECT_FALSE(Exists("out.kv2.tmp"));
  }
  EXPECT_EQ(folder.Read("exists.kv2"), "old");
  EXPECT_FALSE(fifo.Waited());
}

TEST_F(KivoCompProgram, OnePassTwoPassesAndAFullDisk) {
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

// Ctrl-C or SIGTERM in the final pass, headless, cancels as the Cancel button does: the older output
// stays, the temporary file goes, the status is the cancel's. A second signal ends the process at
// once: both come while it is stopped, so the second is taken before the first is answered.
TEST_F(KivoCompProgram, InterruptInTheFinalPassCancelsAndASecondOneEndsAtOnce) {
  // The clip made into 200 frames a second: 320 frames in one pass, time enough to interrupt.
  const std::vector<std::string> arguments = {"kivo2c", "clip.kv2", "out.kv2", "/o", "/#", "/KeyRate1", "/A200"};
  // The final (here the only) pass is under way once the temporary file exists and the status line
  // counts frames written.
  auto startAndWaitForFrames = [&] {
    pid_t pid = KivoCompStartProgram(ZEL_VIDEO64_BINARY, folder.path.string(), arguments, nullptr);
    for (int i = 0; i < 24000; ++i) {
      if (Exists("out.kv2.tmp") && folder.Read("printed.txt").find("Processing ") != std::string::npos) break;
      if (waitpid(pid, nullptr, WNOHANG) != 0) return pid_t(-1);
      usleep(5000);
    }
    return pid;
  };
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    folder.Write("out.kv2", "older output");
    pid_t pid = startAndWaitForFrames();
    ASSERT_GT(pid, 0) << "the program ended before its final pass";
    kill(pid, signal);
    Outcome outcome = KivoCompWaitProgram(pid, folder.path.string());
    EXPECT_EQ(outcome.status, TOOL_EXIT_USER_CANCELLED & 0xFF) << outcome.printed;
    EXPECT_FALSE(Exists("out.kv2.tmp"));
    EXPECT_EQ(folder.Read("out.kv2"), "older output");
  }

  pid_t pid = startAndWaitForFrames();
  ASSERT_GT(pid, 0) << "the program ended before its final pass";
  kill(pid, SIGSTOP);
  kill(pid, SIGINT);
  kill(pid, SIGTERM);
  kill(pid, SIGCONT);
  Outcome outcome = KivoCompWaitProgram(pid, folder.path.string());
  EXPECT_TRUE(outcome.signal == SIGINT || outcome.signal == SIGTERM) << outcome.status << "\n" << outcome.printed;
  EXPECT_EQ(folder.Read("out.kv2"), "older output");
}

// ---- The sample clip, small: 60 frames (2 s) of 160 x 96 ----

class KivoCompClipProgram : public ::testing::Test {
 protected:
  static constexpr uint32_t kWidth = 160, kHeight = 96, kClipFrames = 60;
  void SetUp() override {
    clip = KivoCompMakeClip(folder.path.string(), kWidth, kHeight, kClipFrames);
    if (clip.missingTool) GTEST_SKIP() << clip.error;
    ASSERT_EQ(clip.error, "");
  }
  TestTempFolder folder;
  KivoCompClip clip;
};

// The series and clip.kv2, in one pass (a key rate asks for one) and in two: every frame decodes and
// looks like the clip's; the sound of clip.kv2 comes through at the video's length. The WAV alone is
// a sound-only input: black 4 x 4 frames at 15 a second for its length, and its sound.
TEST_F(KivoCompClipProgram, SeriesClipAndWavInOneAndTwoPasses) {
  const struct {
    const char* input;
    const char* output;
    bool twoPasses;
    uint32_t frames, width, height, rate;
    bool pictures, sound;
  } cases[] = {
      {"shot???.png*1-60", "out.kv2", false, kClipFrames, kWidth, kHeight, 15, true, false},
      {"shot???.png*1-60", "out.kv2", true, kClipFrames, kWidth, kHeight, 15, true, false},
      {"clip.kv2", "out2.kv2", false, kClipFrames, kWidth, kHeight, KIVO_COMP_CLIP_RATE, true, true},
      {"clip.kv2", "out2.kv2", true, kClipFrames, kWidth, kHeight, KIVO_COMP_CLIP_RATE, true, true},
      {"clip.wav", "sound.kv2", true, 2 * 15 + 1, 4, 4, 15, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + (c.twoPasses ? ", two passes" : ", one pass"));
    std::vector<std::string> arguments = {"kivo2c", c.input, c.output, "/o", "/#"};
    if (!c.twoPasses) arguments.push_back("/KeyRate1");
    Outcome outcome = RunProgram(folder, arguments, nullptr);
    EXPECT_EQ(outcome.status, 0) << outcome.printed;
    const std::string last = std::to_string(c.frames) + " of " + std::to_string(c.frames) + " (100%)...";
    if (c.twoPasses) {
      EXPECT_NE(outcome.printed.find("Pass 2 of 2: " + last), std::string::npos) << outcome.printed;
    } else {
      EXPECT_NE(outcome.printed.find("Processing " + last), std::string::npos) << outcome.printed;
      EXPECT_EQ(outcome.printed.find("Pass "), std::string::npos) << outcome.printed;
    }
    KivoCompOutputFacts facts = KivoCompReadOutput(folder.Name(c.output), c.pictures ? &clip : nullptr);
    EXPECT_EQ(facts.error, "");
    EXPECT_EQ(facts.frames, c.frames);
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.height, c.height);
    EXPECT_EQ(facts.rateNumerator, facts.rateDenominator * c.rate);
    if (c.pictures) {
      // Every frame shows the clip (a black or scrambled frame stays below 10 dB); the key frame of a
      // single pass gets the thin budget of a small picture.
      EXPECT_GT(facts.worstPsnr, 12.0) << "frame " << facts.worstFrame;
      EXPECT_GT(facts.meanPsnr, 26.0);
    }
    if (c.sound) {
      EXPECT_EQ(facts.tracks, 1);
      EXPECT_EQ(facts.soundRate, KIVO_COMP_CLIP_SOUND_RATE);
      EXPECT_EQ(facts.soundChannels, 2u);
      // The WAV's 2 s, which is the video's length within a frame.
      EXPECT_NEAR(double(facts.soundFrames), 2.0 * KIVO_COMP_CLIP_SOUND_RATE, double(KIVO_COMP_CLIP_SOUND_RATE) / c.rate);
      EXPECT_GT(facts.soundRms, 3000.0) << "two tones at half scale";
    } else {
      EXPECT_EQ(facts.tracks, 0);
    }
  }
}

// ---- Progress as text: one status line, then the window's fields ----

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The window's fields at the end follow the last status line, each once, the total time with its value.
void ExpectSummaryOnce(const std::string& summary) {
  for (const char* line : {"Input file: shot???.png*1-60\n", "Output file: out.kv2\n",
                           "Properties: 160 x 96, 15.00 frames per second\n", "Sound info: None.\n",
                           "Frame: 60 total frames compressed.\n", "Status: Done!\n", "File size: Final: "})
    EXPECT_EQ(Count(summary, line), 1u) << line << "\n" << summary;
  EXPECT_EQ(Count(summary, "Done!"), 1u) << summary;
  EXPECT_TRUE(std::regex_search(summary, std::regex("(^|\n)Total time: [0-9]+ [a-z]+\n"))) << summary;
}

class KivoCompStatusLine : public ::testing::Test {
 protected:
  void SetUp() override {
    const KivoCompClip series = KivoCompMakeSeries(folder.path.string(), 160, 96, 60);
    if (series.missingTool) GTEST_SKIP() << series.error;
    ASSERT_EQ(series.error, "");
  }
  Outcome Compress(int32_t stderrTerminal) {
    return RunProgram(folder, {"kivo2c", "shot???.png*1-60", "out.kv2", "/o", "/#"}, nullptr, 0, stderrTerminal);
  }
  TestTempFolder folder;
};

// In a pipe: the whole line at its first showing, at each tenth of the bar and every 5 s, so no more
// lines than that; the last holds the last frame.
TEST_F(KivoCompStatusLine, PipeGetsALineAtEachTenthAndTheSummary) {
  Outcome run = Compress(KIVO_COMP_STDERR_WITH_STDOUT);
  ASSERT_EQ(run.status, 0) << run.printed;
  EXPECT_EQ(Count(run.printed, "\r"), 0u);
  const size_t summaryAt = run.printed.find("Input file:");
  ASSERT_NE(summaryAt, std::string::npos) << run.printed;
  const std::string lines = run.printed.substr(0, summaryAt);
  const size_t count = Count(lines, "\n");
  EXPECT_EQ(count, Count("\n" + lines, "\n[")) << "every line before the summary is a status line:\n" << lines;
  EXPECT_LE(count, 1 + 10 + static_cast<size_t>(run.seconds / 5) + 1) << lines;
  const std::string last = lines.substr(lines.rfind('[', lines.size() - 2));
  EXPECT_EQ(last.rfind("[####################] 100%  Frame: Pass 2 of 2: 60 of 60 (100%)...", 0), 0u) << last;
  ExpectSummaryOnce(run.printed.substr(summaryAt));
}

// On a terminal of 100 columns: one line redrawn in place, at most five times a second, cut to 99
// columns, ended once before the summary.
TEST_F(KivoCompStatusLine, TerminalRedrawsOneLineInPlace) {
  Outcome run = Compress(100);
  ASSERT_EQ(run.status, 0) << run.printed;
  const size_t end = run.printed.find("\033[K\n");
  ASSERT_NE(end, std::string::npos) << run.printed;
  EXPECT_EQ(Count(run.printed.substr(0, end), "\n"), 0u) << run.printed;
  EXPECT_LE(Count(run.printed, "\r"), static_cast<size_t>(run.seconds * 5) + 2) << run.printed;
  const std::string last = run.printed.substr(run.printed.rfind('\r', end) + 1, end - run.printed.rfind('\r', end) - 1);
  EXPECT_NE(last.find("Pass 2 of 2: 60 of 60 (100%)"), std::string::npos) << last;
  EXPECT_LE(last.size(), 99u) << last;
  for (size_t at = run.printed.find('\r'); at < end; at = run.printed.find('\r', at + 1))
    EXPECT_LE(run.printed.find("\033[K", at) - at - 1, 99u);
  ExpectSummaryOnce(run.printed.substr(end + 4));
}

// Without the close switch the window would wait for its Done button, which nobody presses headless:
// the run ends after the summary as Done would, with the work's status.
TEST_F(KivoCompStatusLine, WithoutTheCloseSwitchTheRunEndsAfterTheSummary) {
  const pid_t pid = KivoCompStartProgram(ZEL_VIDEO64_BINARY, folder.path.string(),
                                         {"kivo2c", "shot???.png*1-60", "out.kv2", "/o"}, nullptr);
  ASSERT_GT(pid, 0);
  siginfo_t info = {};
  for (int i = 0; i < 12000 && info.si_pid == 0; ++i) {
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) break;
    if (info.si_pid == 0) usleep(10000);
  }
  EXPECT_NE(info.si_pid, 0) << "still running after two minutes";
  if (info.si_pid == 0) kill(pid, SIGKILL);
  Outcome run = KivoCompWaitProgram(pid, folder.path.string());
  EXPECT_EQ(run.status, 0) << run.printed;
  const size_t summaryAt = run.printed.find("Input file:");
  ASSERT_NE(summaryAt, std::string::npos) << run.printed;
  ExpectSummaryOnce(run.printed.substr(summaryAt));
  EXPECT_EQ(KivoCompReadOutput(folder.Name("out.kv2"), nullptr).frames, 60u);
}

// A terminal narrower than 20 columns or one that tells no width gets the lines of a pipe; with
// stderr closed nothing is shown. The file is written in each case.
TEST_F(KivoCompStatusLine, NarrowOrSilentTerminalsAndAClosedStderr) {
  for (int32_t terminal : {10, 0, KIVO_COMP_STDERR_CLOSED}) {
    SCOPED_TRACE(terminal);
    Outcome run = Compress(terminal);
    EXPECT_EQ(run.status, 0) << run.printed;
    EXPECT_EQ(Count(run.printed, "\r"), 0u) << run.printed;
    if (terminal == KIVO_COMP_STDERR_CLOSED)
      EXPECT_EQ(run.printed, "");
    else
      ExpectSummaryOnce(run.printed);
    const KivoCompOutputFacts facts = KivoCompReadOutput(folder.Name("out.kv2"), nullptr);
    EXPECT_EQ(facts.error, "");
    EXPECT_EQ(facts.frames, 60u);
  }
}

}  // namespace
