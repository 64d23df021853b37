// The player's sound through SDL's "disk" driver, which plays into a raw file of 16-bit samples at
// the output's rate and channel count: the rate, the track a switch picks, the speaker count, and a
// player that stood still for a while.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_eventually.h"
#include "platform/testing/test_temp_folder.h"
#include "player/testing/player_sweep_listen.h"
#include "player/testing/player_test_clip.h"

namespace {

// The player run on a clip with the disk driver; the samples it played.
std::vector<int16_t> PlayToDisk(const TestTempFolder& folder, const PlayerTestClipOptions& options,
                                const std::vector<std::string>& switches, int* status) {
  KivoTestFile clip = PlayerTestMakeClip(options);
  EXPECT_EQ(clip.error, "");
  folder.Write("tone.kv2", PlayerTestBytes(clip.bytes));
  const std::string raw = folder.Name("out.raw");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.path.c_str()) != 0) _exit(126);
    setenv("ZEL_HEADLESS", "1", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    std::vector<std::string> args = {ZEL_VIDEO64_BINARY, "kivoplay"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back("tone.kv2");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int raw_status = 0;
  waitpid(pid, &raw_status, 0);
  *status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
  const std::string bytes = folder.Read("out.raw");
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Power of a frequency in `count` frames of one channel from `first` on (Goertzel).
double Power(const std::vector<int16_t>& s, int channels, int channel, size_t first, size_t count, double hz) {
  const double k = 2 * std::cos(2 * M_PI * hz / 48000);
  double a = 0, b = 0;
  for (size_t i = 0; i < count; ++i) {
    const double next = s[(first + i) * channels + channel] + k * a - b;
    b = a;
    a = next;
  }
  return a * a + b * b - k * a * b;
}

// The frequency of the strongest tone between 100 and 3000 Hz, in steps of 20 Hz; 0 for silence.
double Dominant(const std::vector<int16_t>& s, int channels, int channel) {
  size_t first = 0;
  while (first * channels < s.size() && s[first * channels + channel] == 0) ++first;
  first += 2400;  // past the start of the sound
  const size_t count = 9600;
  if ((first + count) * channels > s.size()) return 0;
  double best = 0, bestHz = 0;
  for (double hz = 100; hz <= 3000; hz += 20) {
    const double p = Power(s, channels, channel, first, count, hz);
    if (p > best) best = p, bestHz = hz;
  }
  return bestHz;
}

PlayerTestClipOptions Tones(std::vector<double> hz, uint32_t firstId) {
  PlayerTestClipOptions options;
  options.frames = 50;
  options.toneHz = std::move(hz);
  options.firstTrackId = firstId;
  return options;
}

TEST(PlayerSound, ATrackComesOutAt48kHz) {
  TestTempFolder folder;
  int status = -1;
  std::vector<int16_t> samples = PlayToDisk(folder, Tones({1000}, 0), {}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Dominant(samples, 2, 0), 1000);
}

TEST(PlayerSound, TracksSwitchPicksTheTrack) {
  TestTempFolder folder;
  int status = -1;
  std::vector<int16_t> samples = PlayToDisk(folder, Tones({440, 880}, 1), {"/T2"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Dominant(samples, 2, 0), 880);
}

TEST(PlayerSound, SixSpeakers) {
  TestTempFolder folder;
  int status = -1;
  std::vector<int16_t> samples = PlayToDisk(folder, Tones({1000}, 0), {"/Speakers6"}, &status);
  EXPECT_EQ(status, 0);
  // Read as six channels, every channel holds the clean tone or nothing.
  int withTone = 0;
  for (int c = 0; c < 6; ++c) {
    const double hz = Dominant(samples, 6, c);
    EXPECT_TRUE(hz == 0 || hz == 1000) << "channel " << c << ": " << hz;
    withTone += hz == 1000;
  }
  EXPECT_GE(withTone, 1);
}

// Four seconds of pictures at 15 frames a second with one track: a tone, or a sweep from `hz`.
KivoTestFile FourSeconds(double hz, bool sweep) {
  PlayerTestClipOptions options;
  options.frames = 60;
  options.rateNumerator = 15;
  options.toneHz = {hz};
  options.sweep = sweep;
  return PlayerTestMakeClip(options);
}

// Starts a program (its path and arguments) in the folder with the disk driver playing into out.raw
// (a new file) and what it prints going to summary.txt; the child's pid.
pid_t StartOnDisk(const TestTempFolder& folder, std::vector<std::string> args) {
  const std::string raw = folder.Name("out.raw"), summary = folder.Name("summary.txt");
  std::remove(raw.c_str());
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.path.c_str()) != 0 || !freopen(summary.c_str(), "w", stdout) || dup2(1, 2) < 0) _exit(126);
    setenv("ZEL_HEADLESS", "1", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The breaks in the sweep of a recording: a silence of 20 ms or more inside it, or a step of more than
// 30 ms in where the sound comes from; breaks less than 0.1 s apart count once. The sweep's last second
// is left out: the sound of a file's last 0.75 s is not waited for.
std::vector<size_t> SweepBreaks(const std::vector<int16_t>& s) {
  std::vector<size_t> breaks;
  size_t quiet = 0;
  double previous = 1e9;
  for (size_t w = PlayerTestNextSound(s, 0) + 480; w + 480 <= s.size(); w += 480) {
    int peak = 0;
    for (size_t i = w; i < w + 480; ++i) peak = std::max(peak, std::abs(int(s[i])));
    if (peak <= PlayerTestSilentSample) {
      ++quiet;
      continue;
    }
    const std::vector<PlayerTestSweepPeriod> periods = PlayerTestSweepPeriods(s, w, w + 480);
    if (periods.empty() || periods.back().trackTime > 3.0) break;
    const double offset = PlayerTestSweepOffset(periods);
    const bool broken = previous < 1e9 && (quiet >= 2 || std::abs(offset - previous) > 0.03);
    if (broken && (breaks.empty() || w - breaks.back() > 4800)) breaks.push_back(w);
    quiet = 0;
    previous = offset;
  }
  return breaks;
}

// Stopped (SIGSTOP) 1.5 s into its sound for 0.5 s and for 1.0 s, the player comes back with its sound
// behind its pictures and brings it back in step with one restart, counted as a sound skip: every
// break in the recording is a counted skip. The disk driver stands still with the player, so its
// recording has no silence for the stop: the restart leaves a jump, or nothing where the pictures
// waited for the sound.
TEST(PlayerSound, AStopIsACountedSkipAndLeavesNoBreakUncounted) {
  TestTempFolder folder;
  KivoTestFile clip = FourSeconds(PlayerTestSweepFrom, true);
  ASSERT_EQ(clip.error, "");
  folder.Write("sweep.kv2", PlayerTestBytes(clip.bytes));
  for (const int stopMs : {500, 1000}) {
    SCOPED_TRACE(stopMs);
    const pid_t pid = StartOnDisk(folder, {ZEL_VIDEO64_BINARY, "kivoplay", "/S", "sweep.kv2"});
    ASSERT_GT(pid, 0);
    const bool playing = Eventually([&] {
      const std::vector<int16_t> s = PlayerTestLeft(folder.Read("out.raw"));
      return PlayerTestNextSound(s, 0) + 72000 < s.size();
    }, 10);
    if (playing) {
      kill(pid, SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(stopMs));
      kill(pid, SIGCONT);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(playing) << "no sound";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string text = folder.Read("summary.txt");
    const size_t at = text.find("Sound skips:");
    ASSERT_NE(at, std::string::npos) << text;
    const int skips = std::atoi(text.c_str() + at + std::strlen("Sound skips:"));
    const std::vector<size_t> breaks = SweepBreaks(PlayerTestLeft(folder.Read("out.raw")));
    EXPECT_GE(skips, 1);
    std::string times;
    for (size_t b : breaks) times += " " + std::to_string(double(b) / 48000);
    EXPECT_LE(int(breaks.size()), skips) << "breaks at (s):" << times;
  }
}

// The longest run of silence, in milliseconds, between the first and the last sound of a recording.
int LongestSilenceMs(const std::vector<int16_t>& s) {
  const size_t first = PlayerTestNextSound(s, 0);
  size_t last = s.size();
  while (last > first && std::abs(s[last - 1]) <= PlayerTestSilentSample) --last;
  int longest = 0, quiet = 0;
  for (size_t w = first; w + 48 <= last; w += 48) {
    int peak = 0;
    for (size_t i = w; i < w + 48; ++i) peak = std::max(peak, std::abs(int(s[i])));
    quiet = peak <= PlayerTestSilentSample ? quiet + 1 : 0;
    longest = std::max(longest, quiet);
  }
  return longest;
}

// Played twice over (/L2), the tone runs on across the seam: the disk driver takes its sound faster
// than the pictures come, and the next pass's sound is queued before the last pass's runs out. Both
// entries.
TEST(PlayerSound, ALoopSeamHasNoSilence) {
  TestTempFolder folder;
  KivoTestFile clip = FourSeconds(1000, false);
  ASSERT_EQ(clip.error, "");
  folder.Write("tone.kv2", PlayerTestBytes(clip.bytes));
  const std::vector<std::vector<std::string>> commands = {{ZEL_VIDEO64_BINARY, "kivoplay", "/L2", "/S"},
                                                          {KIVOPLAY_BINARY, "/L2", "/S"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    std::vector<std::string> args = command;
    args.push_back("tone.kv2");
    const pid_t pid = StartOnDisk(folder, args);
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << folder.Read("summary.txt");
    const std::vector<int16_t> s = PlayerTestLeft(folder.Read("out.raw"));
    // Two passes of 4 s: the tone sounds well past the seam.
    ASSERT_GT(s.size(), PlayerTestNextSound(s, 0) + 6 * 48000) << "sound for " << s.size() / 48000.0 << " s";
    EXPECT_LE(LongestSilenceMs(s), 20);
  }
}

}  // namespace
