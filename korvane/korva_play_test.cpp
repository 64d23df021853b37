// The Korvane player: its switches read in-process, and the command run headless, in-process and as
// ZELVideo64 "korvaplay" in a child process with SDL's dummy sound driver.
#include "korvane/korva_play.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/audio/testing/sound_server_test_sink.h"
#include "kivo/runtime/kivo_io.h"
#include "kivo/runtime/sound_mixer.h"
#include "kivo/runtime/testing/sound_disk_capture.h"
#include "korvane/korva_library.h"
#include "korvane/testing/korva_test_file.h"
#include "platform/testing/test_fifo.h"
#include "platform/testing/test_program_run.h"
#include "platform/testing/test_sanitizer.h"
#include "platform/testing/test_temp_folder.h"
#include "shell/settings.h"
#include "shell/switches.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A file of `frames` 16 x 16 frames at 25 a second, frame k of colour k + 1.
std::string ClipBytes(uint32_t frames = 3) {
  KorvaTestFileOptions options;
  options.width = options.height = 16;
  std::vector<KorvaTestPicture> pictures;
  for (uint32_t k = 0; k < frames; ++k) pictures.push_back({std::vector<uint8_t>(256, uint8_t(k + 1)), {}});
  KorvaTestFile file;
  EXPECT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  return std::string(file.bytes.begin(), file.bytes.end());
}

TestProgramOutcome Play(const TestTempFolder& folder, std::vector<std::string> args,
                        const std::string& program = ZEL_VIDEO64_BINARY,
                        const std::vector<std::pair<std::string, std::string>>& env = {}) {
  args.insert(args.begin(), "korvaplay");
  return TestProgramRun(folder, program, args, env);
}

KorvaPlaySettings Read(const char* switches) {
  static char text[SWITCH_TEXT_SIZE];
  std::snprintf(text, sizeof text, "%s", switches);
  KorvaPlaySettings s;
  KorvaPlayReadSwitches(text, &s);
  SwitchTrimBlanks(text);
  EXPECT_STREQ(text, "") << switches;
  return s;
}

TEST(KorvaPlaySwitches, ValuesAndTheirEffects) {
  struct Case {
    const char* switches;
    uint32_t windowBits;
    bool hideCursor;
  } windows[] = {{"/Window2", 0xC200, false},        {"/Window104", 0x4200 | KORVA_WINDOW_ON_TOP, false},
                 {"/Window1001", 0xC000, true},      {"/NoCaption", KORVA_WINDOW_NO_CAPTION, false},
                 {"/NoBorder", 0x4200, false},       {"/Window2 /OnTop /NoClear", 0xC200 | 0x11000, false},
                 {"/Window99999", KORVA_WINDOW_ON_TOP, true}};
  for (const Case& c : windows) {
    const KorvaPlaySettings s = Read(c.switches);
    EXPECT_EQ(s.windowBits, c.windowBits) << c.switches;
    EXPECT_EQ(s.hideCursor, c.hideCursor) << c.switches;
  }
  const struct {
    const char* switches;
    int32_t rate;
    bool override;
  } rates[] = {{"", -1, false}, {"/F-40", -4000, true}, {"/F", 0, true}, {"/F30", 30, true}, {"/F-2000", -2000, true}};
  for (const auto& c : rates) {
    const KorvaPlaySettings s = Read(c.switches);
    EXPECT_EQ(s.frameRate, c.rate) << c.switches;
    EXPECT_EQ((s.openFlags & KORVA_OPEN_RATE_OVERRIDE) != 0, c.override) << c.switches;
  }
  EXPECT_EQ(Read("").openFlags, KORVA_OPEN_TRACK_BITS);
  EXPECT_EQ(Read("/T1").openFlags, KORVA_OPEN_TRACK0 << 1);
  EXPECT_EQ(Read("/T9").openFlags, 0u);
  EXPECT_EQ(Read("/Tracks0;2;6;7;8;9;10").openFlags, KORVA_OPEN_TRACK0 * 0x45);
  EXPECT_EQ(Read("/P /NoSkip /PreFill /Simulate1000").openFlags,
            KORVA_OPEN_TRACK_BITS | KORVA_OPEN_PRELOAD | KORVA_OPEN_NO_SKIP | KORVA_OPEN_PREFILL | KORVA_OPEN_SIMULATE);
  const KorvaPlaySettings loops = Read("/L3");
  EXPECT_EQ(loops.loopCount, 3);
  EXPECT_FALSE(loops.loopEndless);
  EXPECT_TRUE(Read("/L").loopEndless);
  const KorvaPlaySettings size = Read("/W-2 /H-1 /X-100000 /Y7");
  EXPECT_EQ(size.displayWidth, -2);
  EXPECT_EQ(size.displayHeight, -1);
  EXPECT_EQ(size.posX, -100000);
  EXPECT_EQ(size.posY, 7);
  const KorvaPlaySettings sound = Read("/DirectSound /Device\"Speakers 2\" /SoundOnly /S /R /FocusPause /Disable6");
  EXPECT_EQ(sound.soundKind, 1u);
  EXPECT_STREQ(sound.device, "Speakers 2");
  EXPECT_TRUE(sound.soundOnly && sound.summary && sound.frameInCaption && sound.focusPause);
  EXPECT_EQ(sound.disabled, 6u);
}

TEST(KorvaPlaySwitches, SavedQuickPlaySwitchesComeAfterTheCommandsOwn) {
  TestTempFolder folder;
  setenv("ZEL_CONFIG_DIR", folder.path.c_str(), 1);
  ASSERT_TRUE(SettingsSetString(SETTINGS_SECTION, "KorvaQuickPlaySwitches", "/L5 /Window2 /S /T1", false));
  const KorvaPlaySettings s = Read("/! /L2 /NoCaption");
  unsetenv("ZEL_CONFIG_DIR");
  EXPECT_EQ(s.loopCount, 2);
  EXPECT_EQ(s.windowBits, KORVA_WINDOW_NO_CAPTION);  // the command's group drops the saved /Window2
  EXPECT_TRUE(s.summary);
  EXPECT_EQ(s.openFlags, KORVA_OPEN_TRACK0 << 1);
}

TEST(KorvaPlaySwitches, HelpHasItsThreeGroups) {
  const std::vector<std::string> lines = Lines(KorvaPlayHelpText());
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Syntax:  KorvaPlay <Korva1 Korva2 ...> [/Switches]\t");
  EXPECT_EQ(lines[1], "  KorvaPlay V 2026.11 for Linux x86-64");
  std::vector<size_t> groups;
  for (const std::string& line : lines) {
    if (line.rfind("  ", 0) == 0 && line.back() == ':') groups.push_back(0);
    else if (line.rfind("    /", 0) == 0) ++groups.back();
  }
  EXPECT_EQ(groups, (std::vector<size_t>{13, 5, 8}));
  EXPECT_NE(std::string(KorvaPlayHelpText()).find("    /Device\"dev\"\t"), std::string::npos);
}

// File opens, counted through the library's file callbacks.
int gOpens = 0;
const KivoFileCallbacks kCountingOpens = {
    [](int* file, const char* name, uint64_t* size) {
      ++gOpens;
      return KivoPosixFileCallbacks.open(file, name, size);
    },
    KivoPosixFileCallbacks.read, KivoPosixFileCallbacks.seek, KivoPosixFileCallbacks.close};

int32_t RunCommand(const std::string& command) {
  static char text[SWITCH_TEXT_SIZE];
  std::snprintf(text, sizeof text, "%s", command.c_str());
  return KorvaPlayCommand(nullptr, nullptr, text, 1);
}

TEST(KorvaPlayCommandRun, LoopsCountPassesOfOneFileOrOfTheList) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("ZEL_HEADLESS", "1", 1);
  TestTempFolder folder;
  folder.Write("a.krv", ClipBytes());
  folder.Write("b.Krv", ClipBytes());
  KivoUseFileCallbacks(&kCountingOpens);
  // Quoted, as the command line is joined: a "/" in a name is no switch.
  const std::string a = '"' + folder.Name("a.krv") + '"', b = '"' + folder.Name("b.Krv") + '"',
                    bare = '"' + folder.Name("b") + '"';
  const struct {
    std::string command;
    int opens;
  } cases[] = {{a + " /L3 /F", 1}, {a + " " + b + " /L3 /F", 6}, {a + " " + bare + " /F", 2}};
  for (const auto& c : cases) {
    gOpens = 0;
    EXPECT_EQ(RunCommand(c.command), 0) << c.command;
    EXPECT_EQ(gOpens, c.opens) << c.command;
  }
  KivoUseFileCallbacks(nullptr);
}

// A file of 25 frames of 16 x 16 at 25 a second with one track per tone, each a sine of that
// frequency.
constexpr double kToneAmplitude = 8000;

std::string ToneClip(const std::vector<double>& hertz) {
  constexpr uint32_t kFrames = 25;
  KorvaTestFileOptions options;
  options.width = options.height = 16;
  for (const double f : hertz)
    options.tracks.push_back(KorvaTestToneTrack(f, kToneAmplitude, 22050, kFrames, KorvaTestSoundCoding::Raw));
  const std::vector<KorvaTestPicture> pictures(kFrames, KorvaTestPicture{std::vector<uint8_t>(256, 1), {}});
  KorvaTestFile file;
  EXPECT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  return std::string(file.bytes.begin(), file.bytes.end());
}

TEST(KorvaPlayCommandRun, TheChosenTracksPlayAt48kHzThroughEitherOutput) {
  setenv("ZEL_HEADLESS", "1", 1);
  TestTempFolder folder;
  folder.Write("one.krv", ToneClip({1000}));
  folder.Write("two.krv", ToneClip({440, 880}));
  // Over 9600 frames at 48 kHz a bin is 5 Hz: 440 Hz on bin 88, 880 on 176, 1 kHz on 200.
  const struct {
    const char* file;
    const char* switches;
    size_t heard, silent;
  } cases[] = {{"one.krv", "", 200, 88},
               {"two.krv", "/T1", 176, 88},
               {"two.krv", "/T0", 88, 176},
               {"two.krv", "/DirectSound /T1", 176, 88}};
  for (const auto& c : cases) {
    const std::string command = '"' + folder.Name(c.file) + "\" " + c.switches;
    std::vector<int16_t> s;
    {
      ScopedEnv driver("SDL_AUDIODRIVER", "disk");
      ScopedEnv output("SDL_DISKAUDIOFILE", folder.Name("out.raw"));
      ScopedEnv delay("SDL_DISKAUDIODELAY", "40");  // a quarter speed: the player keeps ahead on a loaded machine
      EXPECT_EQ(RunCommand(command), 0) << command;
      SoundRegisterDriver(nullptr, 48000, 2, 0, 0);  // closes the output: the file is complete
      s = ReadSamples(folder.Read("out.raw"));
    }
    size_t first = 0;
    while (first < s.size() && s[first] == 0) ++first;
    first = first / 2 + 2400;
    ASSERT_GE(s.size() / 2, first + 9600) << command << ": too little sound reached the output";
    for (int channel = 0; channel < 2; ++channel) {
      const double heard = ToneAmplitude(s, first, 9600, channel, c.heard);
      // At its full level where the rate is right; a gap of a starved output takes a little.
      EXPECT_NEAR(20 * std::log10(heard / kToneAmplitude), 0.0, 2.0) << command << " channel " << channel;
      EXPECT_LT(ToneAmplitude(s, first, 9600, channel, c.silent), heard / 100) << command << " channel " << channel;
    }
  }
}

TEST(KorvaPlayCommandRun, HandedInTextsComeBeforeTheCommand) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("ZEL_HEADLESS", "1", 1);
  korvaPlaySelfPlayText = "first";
  korvaPlayDefaultBlock = "second~~~ignored /Frob";
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunCommand("third"), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  korvaPlaySelfPlayText = korvaPlayDefaultBlock = nullptr;
  EXPECT_NE(err.find("Error opening file: first.Krv."), std::string::npos) << err;
}

TEST(KorvaPlayCommandRun, TextsOfTheLongestLength) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("ZEL_HEADLESS", "1", 1);
  TestTempFolder folder;
  setenv("ZEL_CONFIG_DIR", folder.path.c_str(), 1);
  folder.Write("a.krv", ClipBytes());
  const std::string play = '"' + folder.Name("a.krv") + "\" /F";
  auto longest = [](std::string text) {
    text.resize(SWITCH_TEXT_SIZE - 1, ' ');
    return text;
  };
  const std::string full = longest(play), block(SWITCH_TEXT_SIZE - 1, 'a');
  const struct {
    const char* what;
    const char* selfPlay;
    const char* defaultBlock;
    std::string saved, command;
    int32_t result;
    std::string error;
  } cases[] = {
      {"the command", nullptr, nullptr, "", full, 0, ""},
      // The command's switch no longer fits: no help.
      {"the self-play text, then the command", full.c_str(), nullptr, "", "/Frob", 0, ""},
      {"the default block, cut at 511", nullptr, block.c_str(), "", "", 1,
       "Error opening file: " + std::string(511, 'a') + ".Krv."},
      {"the saved switches", nullptr, nullptr, longest("/L2"), play + " /!", 0, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SettingsSetString(SETTINGS_SECTION, "KorvaQuickPlaySwitches", c.saved.c_str(), false)) << c.what;
    korvaPlaySelfPlayText = c.selfPlay;
    korvaPlayDefaultBlock = c.defaultBlock;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCommand(c.command), c.result) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what << ": the help, not the file";
    korvaPlaySelfPlayText = korvaPlayDefaultBlock = nullptr;
    if (c.error.empty()) {
      EXPECT_EQ(err, "") << c.what;
    } else {
      EXPECT_NE(err.find(c.error), std::string::npos) << c.what << "\n" << err.substr(0, 200);
    }
  }
  unsetenv("ZEL_CONFIG_DIR");
}

TEST(KorvaPlayProgram, HelpErrorsAndNames) {
  TestTempFolder folder;
  const std::vector<std::string> helpLines = Lines(KorvaPlayHelpText());
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"/Foo", "a.krv"}}) {
    const TestProgramOutcome run = Play(folder, args);
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), helpLines.size()) << run.out;
    EXPECT_EQ(lines[0].rfind("Syntax:  KorvaPlay <Korva1 Korva2 ...> [/Switches]", 0), 0u);
    EXPECT_EQ(lines[22], "    /Device\"dev\"       Use the sound output device with 'dev' in its description (quoted).");
  }
  const TestProgramOutcome missing = Play(folder, {"x"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "KorvaPlay:  Error opening file: x.Krv.\n");

  // The program's own file with a video appended at a 512-byte boundary, and a video inside a file.
  const std::string clip = ClipBytes();
  std::string self = folder.Read(ZEL_VIDEO64_BINARY);
  ASSERT_GT(self.size(), 100000u);
  self.resize((self.size() + 511) / 512 * 512, '\0');
  const size_t at = self.size();
  folder.Write("copy", self + clip);
  std::filesystem::permissions(folder.Name("copy"), std::filesystem::perms::owner_all);
  const TestProgramOutcome own = Play(folder, {":" + std::to_string(at), "/S", "/F"}, folder.Name("copy"));
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_NE(own.err.find("Total frames played: 3"), std::string::npos) << own.err;
  folder.Write("inside.bin", std::string(8192, 'x') + clip);
  const TestProgramOutcome inside = Play(folder, {"inside.bin|8192", "/F"});
  EXPECT_EQ(inside.status, 0) << inside.err;
  TestFifo fifo(folder.Name("pipe.krv"));  // nothing writes to it: no waiting for a writer
  ASSERT_TRUE(fifo.Made());
  for (const char* bad :
       {":", ":99999999999", "inside.bin|", "inside.bin|2147483648", "inside.bin|100", "pipe.krv", "pipe.krv|0"}) {
    const TestProgramOutcome run = Play(folder, {bad});
    EXPECT_EQ(run.status, 1) << bad;
    EXPECT_NE(run.err.find("Error"), std::string::npos) << bad << "\n" << run.err;
  }
  EXPECT_FALSE(fifo.Waited());
}

TEST(KorvaPlayProgram, SummaryAfterLoops) {
  TestTempFolder folder;
  folder.Write("clip.krv", ClipBytes());
  const TestProgramOutcome run = Play(folder, {"clip", "/S", "/L3"});
  EXPECT_EQ(run.status, 0) << run.err;
  const char* const pieces[] = {"Korvane Summary: ",
                                "Frame rate: 25.0",
                                "Frame rate obtained: ",
                                "Total frames played: 9",
                                "Skipped frames: 0",
                                "Sound skips: 0",
                                "Total playback time: ",
                                "Total open time: ",
                                "Average frame size: ",
                                "Highest one second data rate: ",
                                "Highest one second data rate start frame: 1",
                                "Speed of playback device: ",
                                "Memory used for playback: ",
                                "Total extra buffering memory: 0",
                                "Highest extra buffering memory used: 0",
                                "Percentage spent decompressing video: ",
                                "Percentage spent decompressing audio: ",
                                "Percentage spent reading: ",
                                "Percentage spent background reading: ",
                                " (when idle)",
                                "Slowest frame: ",
                                "Second slowest frame: "};
  for (const char* piece : pieces) EXPECT_NE(run.err.find(piece), std::string::npos) << piece << "\n" << run.err;
}

// Seconds of a disk-driver capture in which a tone of the amplitude sounds on the left, in 10 ms steps.
double ToneSeconds(const std::vector<int16_t>& s, double amplitude) {
  size_t windows = 0;
  for (size_t at = 0; at + 480 <= s.size() / 2; at += 480) {
    int peak = 0;
    for (size_t f = at; f < at + 480; ++f) peak = std::max(peak, std::abs(int(s[2 * f])));
    if (peak > amplitude / 2) ++windows;
  }
  return double(windows) / 100;
}

double ProcessorSeconds(const rusage& r) {
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Every pass of a looping clip plays with its sound and the player ends after the last, also where the
// sound ends before the pictures (the clock is then pinned to the bytes fed) or runs past them (the
// rest still in the ring is dropped at the return to frame 0). Past 256000 bytes the clock's base has
// moved on, and it has to start over with the pass. Waiting for a frame sleeps: the processor time
// stays well below the playing time.
TEST(KorvaPlayProgram, LoopsWithSoundPlayEveryPassAndEnd) {
  TestTempFolder folder;
  constexpr uint32_t kFrames = 75, kRate = 48000;  // 3 s at 25 frames a second; 96000 bytes a second
  const struct {
    const char* what;
    uint32_t chunksWithSound;  // frame 0's carries a second besides its own frame
    double heardPerPass;
  } cases[] = {{"sound as long as the pictures", 50, 3.0},
               {"sound shorter than the pictures", 25, 2.0},
               {"sound longer than the pictures", kFrames, 3.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KorvaTestFileOptions options;
    options.width = options.height = 16;
    options.tracks.push_back(KorvaTestToneTrack(1000, kToneAmplitude, kRate, kFrames, KorvaTestSoundCoding::Raw));
    for (uint32_t k = c.chunksWithSound; k < kFrames; ++k) options.tracks[0].chunks[k].clear();
    const std::vector<KorvaTestPicture> pictures(kFrames, KorvaTestPicture{std::vector<uint8_t>(256, 1), {}});
    KorvaTestFile file;
    ASSERT_TRUE(KorvaTestWriteFile(pictures, options, &file));
    folder.Write("loop.krv", std::string(file.bytes.begin(), file.bytes.end()));
    std::filesystem::remove(folder.Name("out.raw"));
    rusage before, after;
    getrusage(RUSAGE_CHILDREN, &before);
    const auto start = std::chrono::steady_clock::now();
    // The disk driver at no more than real time (by default it takes its blocks a little faster): a
    // pass's sound runs on into the next without a break, so what it wrote is what was heard.
    const TestProgramOutcome run = Play(folder, {"loop.krv", "/L2", "/S"}, ZEL_VIDEO64_BINARY,
                                        {{"SDL_AUDIODRIVER", "disk"},
                                         {"SDL_DISKAUDIOFILE", folder.Name("out.raw")},
                                         {"SDL_DISKAUDIODELAY", "11"}});
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(run.status, 0) << "the player did not end\n" << run.err;
    EXPECT_NE(run.err.find("Total frames played: " + std::to_string(2 * kFrames)), std::string::npos) << run.err;
    EXPECT_LT(ProcessorSeconds(after) - ProcessorSeconds(before), wall / 2);
    const double heard = ToneSeconds(ReadSamples(folder.Read("out.raw")), kToneAmplitude);
    EXPECT_GT(heard, 2 * c.heardPerPass * 0.9);
    // No third pass: what each output keeps queued at a return to frame 0 and at the end plays out,
    // more of it where a sanitizer slows the player, but a third pass would add two seconds or more.
    EXPECT_LT(heard, 2 * c.heardPerPass + 1.0);
  }
}

// The pass ends, in seconds, of a capture (16-bit stereo at 48 kHz) of a clip whose sound is a 1 kHz
// tone that turns to 2 kHz for its last tenth of a second, and the longest silence, in milliseconds,
// around each: from the last 5 ms of 2 kHz to the first 10 ms of 1 kHz after it.
struct Seam {
  double at = 0;
  int silence = 0;
};
std::vector<Seam> SeamsInCapture(const std::vector<int16_t>& s, double amplitude) {
  enum Kind { Silent, Low, High };
  std::vector<Kind> kinds;  // 5 ms pieces of the left channel
  for (size_t at = 0; at + 240 <= s.size() / 2; at += 240) {
    int peak = 0, crossings = 0;
    for (size_t f = at; f < at + 240; ++f) {
      peak = std::max(peak, std::abs(int(s[2 * f])));
      if (f > at) crossings += (s[2 * f] < 0) != (s[2 * f - 2] < 0);
    }
    kinds.push_back(peak < amplitude / 2 ? Silent : crossings > 14 ? High : Low);
  }
  std::vector<Seam> seams;
  for (size_t i = 0; i + 1 < kinds.size(); ++i) {
    if (kinds[i] != High || kinds[i + 1] == High) continue;
    size_t j = i + 1;
    while (j < kinds.size() && kinds[j] == Silent) ++j;
    // The tone's end, cut in a piece, reads as a piece of 1 kHz: a new pass holds it longer.
    if (j + 1 < kinds.size() && kinds[j] == Low && kinds[j + 1] == Low) seams.push_back({double(i + 1) / 200, int(j - i - 1) * 5});
  }
  return seams;
}

// A looping clip's passes join without a gap in its sound, in both players and with the sound only:
// the next pass's sound is queued before the last one runs out, whatever the output. SDL's disk
// driver takes the sound faster than real time, so the sound runs out before the last frame is due
// by the clock; a sound server plays in real time from a buffer of its own.
TEST(KorvaPlayProgram, LoopedPassesJoinWithoutAGapInTheSound) {
  if (kSanitizerName) GTEST_SKIP() << "a gap of milliseconds means nothing at the pace of " << kSanitizerName;
  TestTempFolder folder;
  constexpr uint32_t kFrames = 30, kRate = 22050;  // 2 s at 15 frames a second
  KorvaTestFileOptions options;
  options.width = options.height = 16;
  options.frameRate = -100000 / 15;
  // The sound runs a second ahead of the pictures: frame 0's chunk carries that second besides its
  // own frame, and the last second of frames carries none.
  KorvaTestTrack track = KorvaTestGlideTrack([](size_t n) { return n < kRate * 19 / 10 ? 1000.0 : 2000.0; },
                                             kToneAmplitude, kRate, kFrames, KorvaTestSoundCoding::Raw, 15);
  for (uint32_t k = kFrames - 15; k < kFrames; ++k) track.chunks[k].clear();
  options.tracks = {track};
  const std::vector<KorvaTestPicture> pictures(kFrames, KorvaTestPicture{std::vector<uint8_t>(256, 1), {}});
  KorvaTestFile file;
  ASSERT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  folder.Write("loop.krv", std::string(file.bytes.begin(), file.bytes.end()));
  SoundServerTestSink sink(folder);
  for (const bool server : {false, true}) {
    if (server && !sink.Running()) {
      std::printf("no sound server: %s\n", sink.whyNot.c_str());
      continue;
    }
    for (const char* program : {ZEL_VIDEO64_BINARY, KORVAPLW_BINARY})
      for (const bool soundOnly : {false, true}) {
        SCOPED_TRACE(std::string(program) + (soundOnly ? " /SoundOnly" : "") + (server ? " on a sound server" : " on the disk driver"));
        std::vector<std::string> args = {"loop.krv", "/L3", "/S"};
        if (soundOnly) args.push_back("/SoundOnly");
        if (program == std::string(ZEL_VIDEO64_BINARY)) args.insert(args.begin(), "korvaplay");
        const std::string capture = folder.Name("out.raw");
        std::filesystem::remove(capture);
        TestProgramOutcome run;
        if (server) {
          const pid_t recorder = sink.Record(capture);
          ASSERT_GT(recorder, 0);
          run = TestProgramRun(folder, program, args, sink.Environment());
          SoundServerTestSink::StopRecording(recorder);
        } else {
          run = TestProgramRun(folder, program, args, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}});
        }
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("Total frames played: " + std::to_string(3 * kFrames)), std::string::npos) << run.err;
        // The two seams between the three passes, and the end of the last pass.
        const std::vector<Seam> seams = SeamsInCapture(ReadSamples(folder.Read("out.raw")), kToneAmplitude);
        std::string where;
        for (const Seam& seam : seams) where += " " + std::to_string(seam.at) + " s";
        ASSERT_EQ(seams.size(), 2u) << "seams at" << where << "\n" << run.err;
        for (const Seam& seam : seams) EXPECT_LE(seam.silence, 20) << "at " << seam.at << " s";
      }
  }
}

// Through a sound server that plays in real time and takes a large buffer of sound at once, a 4 s clip
// with sound lasts 4 s: what the server took is not yet heard, and the sound clock does not run ahead.
TEST(KorvaPlayProgram, WithSoundLastsItsTimeThroughASoundServer) {
  // Timing means nothing at the sanitizer's pace, and the sound server's client library, which is not
  // built for the sanitizer, races in its own threads.
  if (kThreadSanitizer) GTEST_SKIP() << "a timing test, left out of the ThreadSanitizer build";
  TestTempFolder folder;
  SoundServerTestSink sink(folder);
  if (!sink.Running()) GTEST_SKIP() << sink.whyNot;
  constexpr uint32_t kFrames = 100;  // 4 s at 25 frames a second
  KorvaTestFileOptions options;
  options.width = options.height = 16;
  options.tracks.push_back(KorvaTestToneTrack(1000, kToneAmplitude, 22050, kFrames, KorvaTestSoundCoding::Raw));
  const std::vector<KorvaTestPicture> pictures(kFrames, KorvaTestPicture{std::vector<uint8_t>(256, 1), {}});
  KorvaTestFile file;
  ASSERT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  folder.Write("clipsnd.krv", std::string(file.bytes.begin(), file.bytes.end()));
  const auto start = std::chrono::steady_clock::now();
  const TestProgramOutcome run = Play(folder, {"clipsnd.krv", "/S"}, ZEL_VIDEO64_BINARY, sink.Environment());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_NE(run.err.find("Total frames played: " + std::to_string(kFrames)), std::string::npos) << run.err;
  // The player's own measure of the playing time, from the first frame to the end: the start of the
  // program and of its sound on a busy machine are no part of it. A machine busy on every core may
  // slow the sound server and so the clip; it never makes it faster.
  const size_t at = run.err.find("Frame rate obtained: ");
  ASSERT_NE(at, std::string::npos) << run.err;
  const double fps = std::atof(run.err.c_str() + at + std::strlen("Frame rate obtained: "));
  EXPECT_LE(fps, 25.0 * 1.05) << run.err;
  EXPECT_GT(fps, 25.0 / 2) << run.err;
  EXPECT_GT(wall, 4.0 * 0.95);
}

// A run of the player watched from outside while it plays a tone: the seconds from its start at which
// the first and the last of the tone reached `capture` (16-bit stereo at 48 kHz, written as it is
// played) and at which the process ended.
struct WatchedRun {
  int status = -1;
  double toneStart = 0, toneEnd = 0, exit = 0;
  std::string err;
};

WatchedRun WatchTone(const TestTempFolder& folder, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env, const std::string& capture) {
  WatchedRun run;
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(folder.Name("stdout").c_str(), "w", stdout) || !freopen(folder.Name("stderr").c_str(), "w", stderr))
      _exit(126);
    if (chdir(folder.path.c_str()) != 0) _exit(126);
    setenv("ZEL_HEADLESS", "1", 1);
    setenv("ZEL_CONFIG_DIR", folder.path.c_str(), 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(ZEL_VIDEO64_BINARY), const_cast<char*>("korvaplay")};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  size_t toneWindows = 0;  // 10 ms windows of the capture that hold the tone
  for (int status = 0; run.exit == 0;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.exit = seconds();
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else if (seconds() > 60) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      break;
    }
    const size_t now = size_t(ToneSeconds(ReadSamples(folder.Read(capture)), kToneAmplitude) * 100 + 0.5);
    if (now > toneWindows) {
      if (toneWindows == 0) run.toneStart = seconds();
      toneWindows = now;
      run.toneEnd = seconds();
    }
    usleep(5000);
  }
  run.err = folder.Read("stderr");
  return run;
}

// The gaps of more than 20 ms between the first and the last of a tone of the amplitude in a capture
// (16-bit stereo at 48 kHz), and the seconds it sounds.
struct ToneGaps {
  std::vector<int> gaps;  // milliseconds
  double seconds = 0;
};
ToneGaps GapsInCapture(const std::vector<int16_t>& s, double amplitude) {
  std::vector<bool> on;  // 1 ms pieces of the left channel
  for (size_t at = 0; at + 48 <= s.size() / 2; at += 48) {
    int peak = 0;
    for (size_t f = at; f < at + 48; ++f) peak = std::max(peak, std::abs(int(s[2 * f])));
    on.push_back(peak > amplitude / 2);
  }
  ToneGaps tone;
  tone.seconds = double(std::count(on.begin(), on.end(), true)) / 1000;
  const auto first = std::find(on.begin(), on.end(), true);
  const auto last = std::find(on.rbegin(), on.rend(), true).base();
  int silence = 0;
  for (auto at = first; at < last; ++at) {
    if (!*at) {
      ++silence;
      continue;
    }
    if (silence > 20) tone.gaps.push_back(silence);
    silence = 0;
  }
  return tone;
}

// The player held up (stopped, then let go on, as a busy machine or a debugger does) while it plays
// through a sound server: the server plays on and the sound has a gap, which the summary counts as
// one sound skip; the player's sound then goes on from where it stopped, delayed, nothing of it lost,
// and without a second gap.
TEST(KorvaPlayProgram, AStalledPlayerCountsTheOneGapItLeavesAndLosesNoSound) {
  if (kSanitizerName) GTEST_SKIP() << "a timing test, judged only in a build without a sanitizer: " << kSanitizerName;
  TestTempFolder folder;
  SoundServerTestSink sink(folder);
  if (!sink.Running()) GTEST_SKIP() << sink.whyNot;
  constexpr uint32_t kFrames = 60;
  KorvaTestFileOptions options;
  options.width = options.height = 16;
  options.frameRate = -100000 / 15;
  options.tracks.push_back(KorvaTestToneTrack(1000, kToneAmplitude, 22050, kFrames, KorvaTestSoundCoding::Raw, 15));
  for (uint32_t k = kFrames - 15; k < kFrames; ++k) options.tracks[0].chunks[k].clear();  // the second sent ahead
  const std::vector<KorvaTestPicture> pictures(kFrames, KorvaTestPicture{std::vector<uint8_t>(256, 1), {}});
  KorvaTestFile file;
  ASSERT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  folder.Write("tone.krv", std::string(file.bytes.begin(), file.bytes.end()));
  const std::string capture = folder.Name("out.raw");
  // One run: the summary's sound skips, and the gaps and seconds of the tone the server played.
  struct Held {
    int skips = -1;
    ToneGaps tone;
    std::string failure;
  };
  const auto hold = [&](const char* program, int stallMs) {
    Held run;
    std::filesystem::remove(capture);
    const pid_t recorder = sink.Record(capture);
    if (recorder <= 0) return run.failure = "no recorder", run;
    const pid_t pid = fork();
    if (pid == 0) {
      if (!freopen(folder.Name("stderr").c_str(), "w", stderr) || chdir(folder.path.c_str()) != 0) _exit(126);
      setenv("ZEL_HEADLESS", "1", 1);
      setenv("ZEL_CONFIG_DIR", folder.path.c_str(), 1);
      for (const auto& [name, value] : sink.Environment()) setenv(name.c_str(), value.c_str(), 1);
      if (program == std::string(ZEL_VIDEO64_BINARY))
        execl(program, program, "korvaplay", "tone.krv", "/S", nullptr);
      else
        execl(program, program, "tone.krv", "/S", nullptr);
      _exit(127);
    }
    // Held once a second and a half of the tone has sounded.
    const bool sounded = pid > 0 && Eventually([&] {
      return Ended(pid) || GapsInCapture(ReadSamples(folder.Read(capture)), kToneAmplitude).seconds >= 1.5;
    }, 5, 30);
    if (pid > 0) {
      kill(pid, SIGSTOP);
      usleep(useconds_t(stallMs) * 1000);
      kill(pid, SIGCONT);
    }
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    usleep(300000);  // what the server still plays after the player's end
    SoundServerTestSink::StopRecording(recorder);
    const std::string err = folder.Read("stderr");
    const size_t at = err.find("Sound skips: ");
    if (!sounded || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos)
      return run.failure = "the player ended before it was held, or failed: " + std::to_string(status) + "\n" + err, run;
    run.skips = std::atoi(err.c_str() + at + std::strlen("Sound skips: "));
    run.tone = GapsInCapture(ReadSamples(folder.Read(capture)), kToneAmplitude);
    return run;
  };
  for (const char* program : {ZEL_VIDEO64_BINARY, KORVAPLW_BINARY})
    for (const int stallMs : {500, 1000}) {
      SCOPED_TRACE(std::string(program) + ", held for " + std::to_string(stallMs) + " ms");
      // A machine busy on every core may add gaps of its own (the sound server itself falls behind):
      // up to three tries, where a player that miscounts or leaves a second gap does so every time.
      Held run;
      for (int attempt = 0; attempt < 3; ++attempt) {
        run = hold(program, stallMs);
        ASSERT_EQ(run.failure, "");
        if (run.tone.gaps.size() == 1 && run.skips == 1 && std::abs(run.tone.seconds - 4.0) <= 0.05) break;
      }
      std::string gaps;
      for (int gap : run.tone.gaps) gaps += " " + std::to_string(gap) + " ms";
      EXPECT_EQ(run.tone.gaps.size(), 1u) << "gaps:" << gaps;
      EXPECT_EQ(run.skips, int(run.tone.gaps.size())) << "gaps:" << gaps;
      EXPECT_NEAR(run.tone.seconds, 4.0, 0.05) << "gaps:" << gaps;
    }
}

double FrameRateObtained(const std::string& summary) {
  const size_t at = summary.find("Frame rate obtained: ");
  return at == std::string::npos ? 0 : std::atof(summary.c_str() + at + std::strlen("Frame rate obtained: "));
}

// A 4 s clip at 15 frames a second whose tone lasts as long as its pictures, through a sound server that
// plays in real time and through SDL's disk driver: the player ends right after the tone, and the frame
// rate it reports is the one it played at.
TEST(KorvaPlayProgram, WithSoundEndsWithItsSoundAndReportsItsPace) {
  if (kSanitizerName)
    GTEST_SKIP() << "a timing test, judged only in a build without a sanitizer: " << kSanitizerName
                 << " slows the player and its end";
  TestTempFolder folder;
  constexpr uint32_t kFrames = 60, kRate = 22050;
  KorvaTestFileOptions options;
  options.width = options.height = 16;
  options.frameRate = -100000 / 15;  // 10-microsecond units
  options.tracks.push_back(KorvaTestToneTrack(1000, kToneAmplitude, kRate, kFrames, KorvaTestSoundCoding::Raw, 15));
  for (uint32_t k = kFrames - 15; k < kFrames; ++k) options.tracks[0].chunks[k].clear();  // the second sent ahead
  const std::vector<KorvaTestPicture> pictures(kFrames, KorvaTestPicture{std::vector<uint8_t>(256, 1), {}});
  KorvaTestFile file;
  ASSERT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  folder.Write("clipsnd.krv", std::string(file.bytes.begin(), file.bytes.end()));

  // The tone lasts as long as the pictures: the frame rate the user saw is the frames over the time it
  // sounded. On a machine that keeps up that is 15; one busy on every core may slow the sound, never
  // speed it up. There, now and then, a sound server starts late or the system ends the process late,
  // where a player that is off is off every time: the timing holds in one of up to three runs.
  auto check = [&](const std::function<WatchedRun()>& watch) {
    std::string misses;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const WatchedRun run = watch();
      ASSERT_EQ(run.status, 0) << run.err;
      ASSERT_NE(run.err.find("Total frames played: 60"), std::string::npos) << run.err;
      ASSERT_GT(run.toneEnd, 0) << "no tone was heard";
      const double sounded = run.toneEnd - run.toneStart, seen = kFrames / sounded;
      const double obtained = FrameRateObtained(run.err), lingered = run.exit - run.toneEnd;
      if (sounded > 4.0 * 0.95 && lingered < 0.3 && std::abs(obtained - seen) <= seen * 0.05) return;
      misses += "sounded " + std::to_string(sounded) + " s, ended " + std::to_string(lingered) +
                " s after the tone, pace seen " + std::to_string(seen) + ", reported " + std::to_string(obtained) + "\n";
    }
    ADD_FAILURE() << misses;
  };
  {
    SCOPED_TRACE("SDL's disk driver");
    check([&] {
      folder.Write("out.raw", "");
      // The driver sleeps whole milliseconds between periods and rounds a period down by default
      // (256 frames at 22,050 Hz: 11 ms for 11.6), which plays 5% fast where sleeps are exact; 12 ms
      // plays a little slow, as a busy machine may.
      return WatchTone(folder, {"clipsnd.krv", "/S"},
                       {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", folder.Name("out.raw")},
                        {"SDL_DISKAUDIODELAY", "12"}},
                       "out.raw");
    });
  }
  SoundServerTestSink sink(folder);
  if (!sink.Running()) GTEST_SKIP() << sink.whyNot;
  SCOPED_TRACE("a sound server");
  check([&] {
    std::remove(folder.Name("heard.raw").c_str());
    const pid_t recorder = sink.Record(folder.Name("heard.raw"));
    EXPECT_GT(recorder, 0);
    const WatchedRun run = WatchTone(folder, {"clipsnd.krv", "/S"}, sink.Environment(), "heard.raw");
    sink.StopRecording(recorder);
    return run;
  });
}

// A clip whose sound is shorter or longer than its pictures, shown or with its sound only, ends on
// time: its pictures' 3 s (45 frames at 15 a second) after its sound starts. Sound that ends early is
// heard to its end and the frames left keep the clip's pace instead of flashing by; sound beyond the
// pictures is cut at their end. The summary gives the frames shown and the pace they came at (a
// machine busy on every core may slow it, never speed it up), and waiting for frames sleeps.
TEST(KorvaPlayProgram, SoundShorterOrLongerThanThePicturesEndsOnTime) {
  if (kSanitizerName)
    GTEST_SKIP() << "a timing test, judged only in a build without a sanitizer: " << kSanitizerName
                 << " slows the player and its end";
  TestTempFolder folder;
  constexpr uint32_t kFrames = 45, kRate = 22050;
  constexpr double kPictures = 3.0;
  const struct {
    const char* what;
    uint32_t chunksWithSound;  // frame 0's carries the second sent ahead besides its own frame
    const char* mode;          // a further switch
    double heard;              // seconds of the tone
  } cases[] = {{"sound shorter than the pictures", 15, "", 2.0},
               {"sound longer than the pictures", kFrames, "", 3.0},
               {"sound only, as long as the pictures", 30, "/SoundOnly", 3.0},
               {"sound only, shorter than the pictures", 15, "/SoundOnly", 2.0},
               {"sound only, longer than the pictures", kFrames, "/SoundOnly", 3.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KorvaTestFileOptions options;
    options.width = options.height = 16;
    options.frameRate = -100000 / 15;
    options.tracks.push_back(KorvaTestToneTrack(1000, kToneAmplitude, kRate, kFrames, KorvaTestSoundCoding::Raw, 15));
    for (uint32_t k = c.chunksWithSound; k < kFrames; ++k) options.tracks[0].chunks[k].clear();
    const std::vector<KorvaTestPicture> pictures(kFrames, KorvaTestPicture{std::vector<uint8_t>(256, 1), {}});
    KorvaTestFile file;
    ASSERT_TRUE(KorvaTestWriteFile(pictures, options, &file));
    folder.Write("clip.krv", std::string(file.bytes.begin(), file.bytes.end()));
    folder.Write("out.raw", "");
    std::vector<std::string> args = {"clip.krv", "/S"};
    if (*c.mode) args.push_back(c.mode);
    rusage before, after;
    getrusage(RUSAGE_CHILDREN, &before);
    const WatchedRun run =
        WatchTone(folder, args, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", folder.Name("out.raw")}}, "out.raw");
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_NE(run.err.find("Total frames played: " + std::to_string(kFrames)), std::string::npos) << run.err;
    ASSERT_GT(run.toneEnd, 0) << "no tone was heard";
    // Sound that ends before the pictures is heard whole; sound beyond them is cut as they end, which
    // a machine busy on every core may delay.
    const double heard = ToneSeconds(ReadSamples(folder.Read("out.raw")), kToneAmplitude);
    EXPECT_GT(heard, c.heard - 0.25);
    if (c.heard < kPictures) {
      EXPECT_LT(heard, c.heard + 0.25);
    }
    const double played = run.exit - run.toneStart;
    EXPECT_GT(played, kPictures * 0.95) << run.err;
    EXPECT_LT(run.exit - run.toneEnd, kPictures - c.heard + 0.3) << run.err;
    const double fps = FrameRateObtained(run.err);
    EXPECT_LE(fps, 15 * 1.05) << run.err;
    EXPECT_GT(fps, kFrames / played * 0.95) << run.err;
    EXPECT_LT(ProcessorSeconds(after) - ProcessorSeconds(before), played / 2);
  }
}

// A clip of 12 frames of 64 x 48 noise with a sound track, large enough to be read through the
// read-ahead ring (not loaded at the open) by the players and the converter. Frame 6 repeats frame 5's
// picture and has no sound, so its chunk is only a few bytes of skip runs.
KorvaTestFile NoiseClip() {
  constexpr uint32_t kFrames = 12;
  KorvaTestFileOptions options;
  options.tracks.push_back(KorvaTestToneTrack(440, kToneAmplitude, 22050, kFrames, KorvaTestSoundCoding::Own));
  options.tracks[0].chunks[5].clear();
  std::vector<KorvaTestPicture> pictures;
  uint32_t seed = 1;
  for (uint32_t k = 0; k < kFrames; ++k) {
    std::vector<uint8_t> pixels(64 * 48);
    for (uint8_t& p : pixels) p = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    pictures.push_back({k == 5 ? pictures[4].pixels : pixels, {}});
  }
  KorvaTestFile file;
  EXPECT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  return file;
}

// A file cut short or a frame whose parts do not fit its chunk: the frame cannot be read, and the
// players (of the tools program and the stand-alone one) and the converter say so and fail, instead
// of showing or writing the last good picture to the end.
TEST(KorvaPlayProgram, FramesThatCannotBeReadAreErrors) {
  TestTempFolder folder;
  const KorvaTestFile clip = NoiseClip();
  const std::string bytes(clip.bytes.begin(), clip.bytes.end());
  const uint32_t entries = uint32_t(clip.chunks.size());
  auto chunkAt = [&](uint32_t entry) {
    uint64_t at = clip.firstFrameOffset;
    for (uint32_t e = 0; e < entry; ++e) at += clip.chunks[e].size();
    return size_t(at);
  };
  auto typeAt = [&](uint32_t entry) { return size_t(sizeof(KorvaFileHeader) + 4 * entries + entry); };
  auto withWord = [&](size_t at, uint32_t value) {
    std::string damaged = bytes;
    std::memcpy(&damaged[at], &value, 4);
    return damaged;
  };
  std::string paletteTooLong = bytes;
  paletteTooLong[typeAt(5)] = char(paletteTooLong[typeAt(5)] | KORVA_TYPE_PALETTE);
  paletteTooLong[chunkAt(5)] = char(0xFF);  // 1020 bytes
  ASSERT_LT(clip.chunks[5].size(), 1020u);
  const struct {
    const char* what;
    std::string bytes;
    uint32_t frame;  // 1-based, the first that cannot be read
  } cases[] = {
      {"cut in frame 1", bytes.substr(0, chunkAt(0) + 16), 1},
      {"cut in frame 8", bytes.substr(0, chunkAt(7) + 16), 8},
      {"sound chunk shorter than its length word", withWord(chunkAt(4), 2), 5},
      {"sound chunk past its frame", withWord(chunkAt(4), uint32_t(clip.chunks[4].size() + 4)), 5},
      {"palette chunk past its frame", paletteTooLong, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    folder.Write("bad.krv", c.bytes);
    const std::string error = "KorvaPlay:  Error reading frame " + std::to_string(c.frame) + " of file: bad.krv.\n";
    for (const std::string& program : {std::string(ZEL_VIDEO64_BINARY), std::string(KORVAPLW_BINARY)}) {
      const bool tools = program == ZEL_VIDEO64_BINARY;
      const TestProgramOutcome play =
          tools ? Play(folder, {"bad.krv", "/S", "/F"}) : TestProgramRun(folder, program, {"bad.krv", "/S", "/F"});
      EXPECT_EQ(play.status, 1) << program;
      EXPECT_EQ(play.err.find(error), 0u) << program << "\n" << play.err;
    }
    const TestProgramOutcome convert =
        TestProgramRun(folder, ZEL_VIDEO64_BINARY, {"kivoconv", "bad.krv", "out.png", "/o", "/#"});
    EXPECT_NE(convert.status, 0);
    const std::string said = convert.out + convert.err;
    const std::string reason = "Frame " + std::to_string(c.frame) + " of this Korvane file could not be read";
    EXPECT_NE(said.find(reason), std::string::npos) << said;
    EXPECT_EQ(said.find("Done!"), std::string::npos) << said;
  }
  // The same file whole plays and converts.
  folder.Write("good.krv", bytes);
  EXPECT_EQ(Play(folder, {"good.krv", "/F"}).status, 0);
  EXPECT_EQ(TestProgramRun(folder, KORVAPLW_BINARY, {"good.krv", "/F"}).status, 0);
  EXPECT_EQ(TestProgramRun(folder, ZEL_VIDEO64_BINARY, {"kivoconv", "good.krv", "out.png", "/o", "/#"}).status, 0);
}

}  // namespace
