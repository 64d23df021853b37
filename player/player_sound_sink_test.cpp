// The players' sound through a sound server's null sink that plays in real time, with every core of
// the machine busy: the tone of a clip is heard whole, without a gap, and the summary counts no
// sound skip. The clip is made as a user makes one: PNG frames compressed by "kivoc" at 15 frames a
// second, a 1 kHz tone mixed in by "kivomix".
//
// The processors of a virtual machine stop now and then, for a tenth of a second or more, whatever
// the priority of the thread that runs on them: longer than the sound output's queue holds, so that
// no player keeps its sound whole over such a stop. A run that loses sound while the machine held a
// thread of the sound's priority off for longer than that, or that has a gap the player counted (the
// sound server was held off), is set aside and played again.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/audio/testing/sound_server_test_sink.h"
#include "platform/testing/cpu_burners.h"
#include "platform/testing/test_program_run.h"
#include "platform/testing/test_sanitizer.h"
#include "platform/testing/test_temp_folder.h"
#include "platform/threads.h"
#include "player/testing/player_sweep_listen.h"
#include "player/testing/player_test_clip.h"
#include "stillimage/png.h"

namespace {

constexpr uint32_t kWidth = 320, kHeight = 240, kFrames = 60, kToneRate = 44100;
constexpr double kToneSeconds = 4.0, kToneAmplitude = 8000;

// shot001.png ... shot060.png: a bar that moves over a gradient.
bool WriteFrames(const TestTempFolder& folder) {
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 4);
  for (uint32_t n = 0; n < kFrames; ++n) {
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        uint8_t* p = &pixels[(size_t{y} * kWidth + x) * 4];
        const bool bar = x >= n * 4 && x < n * 4 + 40 && y >= 100 && y < 140;
        p[0] = bar ? 255 : uint8_t(x * 255 / kWidth);
        p[1] = bar ? 255 : uint8_t(y * 255 / kHeight);
        p[2] = bar ? 255 : uint8_t(n * 4);
        p[3] = 255;
      }
    char name[32];
    std::snprintf(name, sizeof name, "shot%03u.png", n + 1);
    if (ImgPngSaveBuffer(folder.Name(name).c_str(), pixels.data(), int32_t(kWidth * 4), int32_t(kWidth),
                         int32_t(kHeight), IMG_PNG_DEFAULT_FLAGS, 0) != 0)
      return false;
  }
  return true;
}

// A 16-bit stereo WAV of a 1 kHz tone.
std::string ToneWav() {
  const uint32_t frames = uint32_t(kToneSeconds * kToneRate), dataBytes = frames * 4;
  std::string wav = "RIFF";
  auto u32 = [&](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
  u32(36 + dataBytes);
  wav += "WAVEfmt ";
  u32(16), u16(1), u16(2), u32(kToneRate), u32(kToneRate * 4), u16(4), u16(16);
  wav += "data";
  u32(dataBytes);
  for (uint32_t i = 0; i < frames; ++i) {
    const int16_t v = int16_t(std::lround(kToneAmplitude * std::sin(2 * M_PI * 1000.0 * i / kToneRate)));
    u16(uint16_t(v)), u16(uint16_t(v));
  }
  return wav;
}

// What a recording of the sink (16-bit stereo at 48 kHz) holds of the tone, in 10 ms windows.
struct Heard {
  double start = -1, end = -1;  // seconds into the recording
  double seconds = 0;           // windows with the tone
  double longestGap = 0;        // the longest run of windows without it between start and end
};

Heard Listen(const std::string& bytes) {
  Heard heard;
  const size_t frames = bytes.size() / 4;
  std::vector<bool> tone;
  for (size_t at = 0; at + 480 <= frames; at += 480) {
    int peak = 0;
    for (size_t f = at; f < at + 480; ++f) {
      int16_t left;
      std::memcpy(&left, bytes.data() + f * 4, 2);
      peak = std::max(peak, std::abs(int(left)));
    }
    tone.push_back(peak > kToneAmplitude / 2);
  }
  size_t gap = 0;
  for (size_t w = 0; w < tone.size(); ++w) {
    if (!tone[w]) {
      ++gap;
      continue;
    }
    if (heard.start < 0) heard.start = double(w) / 100;
    else heard.longestGap = std::max(heard.longestGap, double(gap) / 100);
    heard.end = double(w + 1) / 100;
    heard.seconds += 0.01;
    gap = 0;
  }
  return heard;
}

// The longest the machine held off a thread of the players' sound priority while it lived: a thread
// pinned to each processor, at the priority of the sound thread ("Kivo Snd", two steps above normal
// where the process may raise it), sleeps 5 ms at a time and notes how late it woke.
class StallWatch {
 public:
  StallWatch() {
    const long processors = std::min(sysconf(_SC_NPROCESSORS_ONLN), long{kMaxProcessors});
    for (long i = 0; i < processors; ++i) {
      const uint32_t pinnedTo = uint32_t(i) << 8 | 0xF2;
      started_ += qxThreadCreate(&threads_[started_], Watch, this, 0, qxThreadPriorityAdjust(3, 2), pinnedTo,
                                 "stall watch");
    }
  }
  ~StallWatch() {
    stop_ = true;
    for (int i = 0; i < started_; ++i) qxThreadWaitDone(&threads_[i]);
  }
  double LongestSeconds() const { return longestMicroseconds_ / 1e6; }

 private:
  static constexpr int kMaxProcessors = 256, kNapMicroseconds = 5000;
  static int32_t Watch(void* self) {
    StallWatch& watch = *static_cast<StallWatch*>(self);
    while (!watch.stop_) {
      const int64_t before = Microseconds();
      const timespec nap = {0, kNapMicroseconds * 1000};
      nanosleep(&nap, nullptr);
      const int64_t late = Microseconds() - before - kNapMicroseconds;
      int64_t longest = watch.longestMicroseconds_;
      while (late > longest && !watch.longestMicroseconds_.compare_exchange_weak(longest, late)) {
      }
    }
    return 0;
  }
  static int64_t Microseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
  }
  qxThreadRecord threads_[kMaxProcessors] = {};
  int started_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> longestMicroseconds_{0};
};

int SoundSkips(const std::string& summary) {
  const size_t at = summary.find("Sound skips:");
  return at == std::string::npos ? -1 : std::atoi(summary.c_str() + at + std::strlen("Sound skips:"));
}

// The tools program's player and the stand-alone one play the clip in turns, each ZEL_PLAYER_SOUND_RUNS
// times (3 unless set: the suite's share of time; 20 give a closer look), with a spinning process on
// every core. Every run's figures are printed.
TEST(PlayerSoundThroughASink, NoSoundIsLostWithEveryCoreBusy) {
  if (kSanitizerName)
    GTEST_SKIP() << "a timing test, judged only in a build without a sanitizer: " << kSanitizerName
                 << " slows the player and its sound thread";
  TestTempFolder folder;
  SoundServerTestSink sink(folder);
  if (!sink.Running()) GTEST_SKIP() << sink.whyNot;
  ASSERT_TRUE(WriteFrames(folder));
  folder.Write("tone.wav", ToneWav());
  TestProgramOutcome made =
      TestProgramRun(folder, ZEL_VIDEO64_BINARY, {"kivoc", "shot???.png*1-60", "v15.kv2", "/F15", "/o", "/#"});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  made = TestProgramRun(folder, ZEL_VIDEO64_BINARY, {"kivomix", "v15.kv2", "tone.wav", "v15_t4.kv2", "/o", "/#"});
  ASSERT_EQ(made.status, 0) << made.out << made.err;

  const char* setting = std::getenv("ZEL_PLAYER_SOUND_RUNS");
  const int runs = setting && std::atoi(setting) > 0 ? std::atoi(setting) : 3;
  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> args;
  } players[] = {{"ZELVideo64 kivoplay", ZEL_VIDEO64_BINARY, {"kivoplay", "v15_t4.kv2", "/S"}},
                 {"kivoplay", KIVOPLAY_BINARY, {"v15_t4.kv2", "/S"}}};
  // The output's queue holds 0.1 s beyond its period: a longer stall of the machine can empty it.
  constexpr double kQueueSeconds = 0.1;
  constexpr int kMostSetAside = 5;  // for each player
  Burners burners(true);
  int setAside[std::size(players)] = {};
  for (int run = 1; run <= runs; ++run)
    for (size_t p = 0; p < std::size(players); ++p) {
      const auto& player = players[p];
      SCOPED_TRACE(testing::Message() << player.name << ", run " << run);
      for (;;) {
        std::remove(folder.Name("heard.raw").c_str());
        const pid_t recorder = sink.Record(folder.Name("heard.raw"));
        ASSERT_GT(recorder, 0);
        double stall = 0;
        TestProgramOutcome played;
        {
          const StallWatch watch;
          played = TestProgramRun(folder, player.program, player.args, sink.Environment());
          stall = watch.LongestSeconds();
        }
        sink.StopRecording(recorder);
        const Heard heard = Listen(folder.Read("heard.raw"));
        const int skips = SoundSkips(played.out + played.err);  // the summary of either player
        std::printf("%-20s run %2d: tone heard %.2f s of %.1f s (%.2f s to %.2f s of the recording), longest gap inside "
                    "it %.2f s, sound skips %d; the machine held a thread off for %.2f s at most\n",
                    player.name, run, heard.seconds, kToneSeconds, heard.start, heard.end, heard.longestGap, skips,
                    stall);
        std::fflush(stdout);  // before the next run's process starts with a copy of the buffer
        const bool whole = played.status == 0 && skips == 0 && heard.start >= 0 && heard.longestGap <= 0.1 &&
                           heard.seconds > kToneSeconds - 0.5;
        // The sound server's own threads may be held off too, and it then plays silence, which the
        // player hears in its output's pace and counts.
        const bool gapCounted = skips > 0 && heard.longestGap > 0;
        if (!whole && (stall > kQueueSeconds || gapCounted) && setAside[p] < kMostSetAside) {
          ++setAside[p];
          std::printf("%-20s run %2d: set aside, as the machine stalled longer than the output's queue holds, or "
                      "held the sound server off; played again\n",
                      player.name, run);
          continue;
        }
        ASSERT_EQ(played.status, 0) << played.err;
        EXPECT_EQ(skips, 0) << played.out << played.err;
        ASSERT_GE(heard.start, 0) << "no tone was heard";
        EXPECT_LE(heard.longestGap, 0.1);
        EXPECT_GT(heard.seconds, kToneSeconds - 0.5);  // a few short gaps at most
        break;
      }
    }
}

// Where the sweep of a recording turns from its end back to its start, in samples (0 when it does not),
// and the longest run of silence, in milliseconds, from 0.3 s before it to 0.1 s after it.
struct SweepSeam {
  size_t at = 0;
  int silenceMs = 0;
};
SweepSeam SeamOfSweep(const std::vector<int16_t>& s) {
  SweepSeam seam;
  double last = -1;  // the sweep time of the last 10 ms piece with sound
  for (size_t w = 0; w + 480 <= s.size() && !seam.at; w += 480) {
    const std::vector<PlayerTestSweepPeriod> periods = PlayerTestSweepPeriods(s, w, w + 480);
    if (periods.empty()) continue;
    if (last > 3.0 && periods.back().trackTime < 1.0) seam.at = w;
    last = periods.back().trackTime;
  }
  if (!seam.at) return seam;
  int quiet = 0;
  for (size_t w = seam.at > 14400 ? seam.at - 14400 : 0; w + 48 <= std::min(s.size(), seam.at + 4800); w += 48) {
    int peak = 0;
    for (size_t i = w; i < w + 48; ++i) peak = std::max(peak, std::abs(int(s[i])));
    quiet = peak <= PlayerTestSilentSample ? quiet + 1 : 0;
    seam.silenceMs = std::max(seam.silenceMs, quiet);
  }
  return seam;
}

// Played twice over (/L2) through a sound server that plays in real time, the sweep runs on from its
// end into its start without silence: the next pass's sound is queued before the last one runs out.
// Both entries. A machine busy on every core may add a gap of its own, which may fall at the seam: up
// to three tries, where a seam that is not joined is silent every time.
TEST(PlayerSoundThroughASink, ALoopSeamHasNoSilence) {
  if (kSanitizerName) GTEST_SKIP() << "a gap of milliseconds means nothing at the pace of " << kSanitizerName;
  TestTempFolder folder;
  SoundServerTestSink sink(folder);
  if (!sink.Running()) GTEST_SKIP() << sink.whyNot;
  PlayerTestClipOptions options;
  options.frames = 60;
  options.rateNumerator = 15;
  options.toneHz = {PlayerTestSweepFrom};
  options.sweep = true;
  const KivoTestFile clip = PlayerTestMakeClip(options);
  ASSERT_EQ(clip.error, "");
  folder.Write("sweep.kv2", PlayerTestBytes(clip.bytes));
  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> args;
  } players[] = {{"ZELVideo64 kivoplay", ZEL_VIDEO64_BINARY, {"kivoplay", "sweep.kv2", "/L2", "/S"}},
                 {"kivoplay", KIVOPLAY_BINARY, {"sweep.kv2", "/L2", "/S"}}};
  for (const auto& player : players) {
    SCOPED_TRACE(player.name);
    SweepSeam seam;
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::remove(folder.Name("heard.raw").c_str());
      const pid_t recorder = sink.Record(folder.Name("heard.raw"));
      ASSERT_GT(recorder, 0);
      const TestProgramOutcome played = TestProgramRun(folder, player.program, player.args, sink.Environment());
      SoundServerTestSink::StopRecording(recorder);
      ASSERT_EQ(played.status, 0) << played.out << played.err;
      seam = SeamOfSweep(PlayerTestLeft(folder.Read("heard.raw")));
      std::printf("%-20s try %d: the sweep turns %.2f s into the recording, silence around it %d ms\n", player.name,
                  attempt + 1, double(seam.at) / 48000, seam.silenceMs);
      std::fflush(stdout);
      if (seam.at && seam.silenceMs <= 20) break;
    }
    ASSERT_NE(seam.at, 0u) << "the sweep never turned back to its start";
    EXPECT_LE(seam.silenceMs, 20);
  }
}

}  // namespace
