// The audio input on main-format sound tracks: by name, inside self-playing executables (the ELF form
// and a Windows executable) and as "file|offset", rewinding, resampling, channel groups of a file's
// tracks, and a list entry limited to some of its video frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/sys/testing/pe_test_file.h"
#include "kivo/encode/testing/kivo_test_sound_file.h"
#include "media/audio_input.h"
#include "platform/testing/test_temp_folder.h"
#include "shell/testing/self_play_test_file.h"

namespace {

// Closes the record when the scope ends, also when an ASSERT leaves the test early. A failed open
// may be held too, since AudioInClose returns at once on null. A copy would close the same record
// twice, so it is only built in place.
struct Opened {
  AudioInRecord* r;
  explicit Opened(AudioInRecord* record) : r(record) {}
  ~Opened() { AudioInClose(r); }
};

// Shared by the tests and overwritten by each reported error, so a test clears it before the open
// whose message it checks.
std::string LastMessage;
// Copies the text of kind 2, the kind that AudioInMessage passes, and ignores other kinds.
int32_t Keep(const char* text, int32_t kind) {
  if (kind == 2) LastMessage = text;
  return 0;
}

// AudioInRead counts in bytes: the 5000 samples of the buffer are the 10000 asked for, and got / 2
// samples are appended. A return of 0 ends the loop.
std::vector<int16_t> ReadAll(AudioInRecord* r) {
  std::vector<int16_t> out, buffer(5000);
  while (const uint32_t got = AudioInRead(r, buffer.data(), 10000)) out.insert(out.end(), buffer.begin(), buffer.begin() + got / 2);
  return out;
}

KivoTestTrack Tone(uint32_t id, uint32_t rate, uint32_t channels, std::vector<double> hz = {440, 1250}) {
  return {id, rate, channels, KivoTestTone(rate, channels, 2, 6000, hz)};
}

std::string Bytes(const KivoTestSoundFile& f) { return std::string(f.bytes.begin(), f.bytes.end()); }

// What the audio input gives for track t of the file: the decoded packets one after another, cut to
// the data size that the video's length gives.
std::vector<int16_t> Expected(const KivoTestSoundFile& f, uint32_t t, const KivoTestTrack& track,
                              const KivoTestSoundOptions& options) {
  std::vector<int16_t> all;
  for (const auto& frame : f.framePcm[t]) all.insert(all.end(), frame.begin(), frame.end());
  // Multiplies before dividing, in 64 bits, so that only the final result is rounded down: 20
  // video frames at 10/1 and 8000 Hz give 20 x 1 x 8000 / 10 = 16000 sample frames.
  const uint64_t frames = uint64_t(options.frames) * options.rateDenominator * track.rate / options.rateNumerator;
  // The minimum keeps resize from padding with zeros when the packets hold less than the video's
  // length.
  all.resize(std::min<uint64_t>(all.size(), frames * track.channels));
  return all;
}

// Rounds the length up to a multiple of 512 with zero bytes: 513 becomes 1024, while 512 stays.
std::string PadTo512(std::string bytes) {
  bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
  return bytes;
}

TEST(AudioInKivo, TracksByIdRewindAndRate) {
  TestTempFolder folder;
  const KivoTestSoundOptions options{.frames = 30, .rateNumerator = 25, .rateDenominator = 1};
  const std::vector<KivoTestTrack> tracks = {Tone(0, 44100, 2), Tone(3, 22050, 1, {300}), Tone(3, 48000, 2, {500, 700})};
  const KivoTestSoundFile f = KivoTestMakeSoundFile(tracks, options);
  ASSERT_EQ(f.error, "");
  folder.Write("clip.kv2", Bytes(f));
  {
    Opened in(AudioInOpen(folder.Name("clip.kv2").c_str(), 0, 0, 0, 0, 0, nullptr));
    ASSERT_NE(in.r, nullptr);
    EXPECT_STREQ(in.r->formatText, "Kivo Audio");
    EXPECT_EQ(in.r->sourceKind, AUDIOIN_SOURCE_KIVO);
    EXPECT_EQ(in.r->videoFrameCount, 30u);
    // 30 frames at 25 a second last 1.2 s, which is 52920 sample frames of 4 bytes, or 211680
    // bytes.
    EXPECT_EQ(in.r->dataSize, 30u * 44100 / 25 * 4);
    const std::vector<int16_t> want = Expected(f, 0, tracks[0], options);
    EXPECT_EQ(ReadAll(in.r), want);
    AudioInRewind(in.r);
    EXPECT_EQ(ReadAll(in.r), want) << "after the rewind";
  }
  {
    // Of two tracks with id 3 the last is read.
    Opened in(AudioInOpen(folder.Name("clip.kv2").c_str(), 0, 3, 0, 0, 0, nullptr));
    ASSERT_NE(in.r, nullptr);
    EXPECT_EQ(in.r->sourceRate, 48000u);
    // Expected takes the index in the file, here 2, and not the track id 3.
    EXPECT_EQ(ReadAll(in.r), Expected(f, 2, tracks[2], options));
  }
  {
    Opened in(AudioInOpen(folder.Name("clip.kv2").c_str(), 48000, 0, 0, 0, 0, nullptr));
    ASSERT_NE(in.r, nullptr);
    // Resampled from 44100 to 48000 Hz, the samples have no direct reference here, so only their
    // number is compared with the announced output size.
    EXPECT_EQ(ReadAll(in.r).size(), AudioInOutputBytes(in.r) / 2);
  }
  LastMessage.clear();
  // No track has id 9. The main format's own message must be the last one: the open stops there
  // and does not go on to the later readers, which would end in the general opening error.
  EXPECT_EQ(AudioInOpen(folder.Name("clip.kv2").c_str(), 0, 9, 0, 0, 0, Keep), nullptr);
  EXPECT_EQ(LastMessage, "No sound found in the Kivo file.");
}

TEST(AudioInKivo, Executables) {
  TestTempFolder folder;
  const KivoTestSoundOptions options{.frames = 10, .rateNumerator = 25, .rateDenominator = 1};
  const std::vector<KivoTestTrack> a = {Tone(0, 22050, 1, {330})}, b = {Tone(0, 44100, 2, {550, 660})};
  const KivoTestSoundFile fa = KivoTestMakeSoundFile(a, options), fb = KivoTestMakeSoundFile(b, options);
  ASSERT_EQ(fa.error + fb.error, "");
  const std::string first = PadTo512(Bytes(fa)), second = PadTo512(Bytes(fb));
  // The player is padded to a multiple of 512 and has to end exactly here, because the offsets in
  // its text count from this value.
  const size_t start = 3072;
  for (int32_t form : {SELF_PLAY_WIDE_512, SELF_PLAY_WIDE_256, SELF_PLAY_NARROW}) {
    SCOPED_TRACE(form);
    // Names both videos: the first at 3072, the second right after the first one's padded bytes.
    // Opening by file name alone has to give the first.
    const std::string text = ":" + std::to_string(start) + " :" + std::to_string(start + first.size()) + " /L";
    folder.Write("movie.exe", PadTo512(SelfPlayTestPlayer(form, text, start)) + first + second);
    Opened one(AudioInOpen(folder.Name("movie.exe").c_str(), 0, 0, 0, 0, 0, nullptr));
    ASSERT_NE(one.r, nullptr);
    EXPECT_EQ(std::string(one.r->name), folder.Name("movie.exe"));
    EXPECT_EQ(ReadAll(one.r), Expected(fa, 0, a[0], options));
    // The second video is reached only through its explicit offset.
    const std::string at = folder.Name("movie.exe") + "|" + std::to_string(start + first.size());
    Opened two(AudioInOpen(at.c_str(), 0, 0, 0, 0, 0, nullptr));
    ASSERT_NE(two.r, nullptr);
    EXPECT_EQ(ReadAll(two.r), Expected(fb, 0, b[0], options));
  }
  // In turn: an offset inside the player where no video starts, a number too large for 64 bits,
  // and a file that was not written. All three end in the same message.
  for (const std::string bad : {"movie.exe|1", "movie.exe|99999999999999999999999", "nothing.exe|512"}) {
    LastMessage.clear();
    EXPECT_EQ(AudioInOpen(folder.Name(bad).c_str(), 0, 0, 0, 0, 0, Keep), nullptr) << bad;
    EXPECT_EQ(LastMessage, "Error opening the audio input file.") << bad;
  }
  // Skips only what follows; the checks on the player forms above have already run.
  if (!PeTestToolsPresent()) GTEST_SKIP() << "the MinGW binutils are not installed";
  std::string exe = PeTestMakeExe("STRINGTABLE\nBEGIN\n  16, \":8192 /L\"\nEND\n");
  ASSERT_FALSE(exe.empty());
  // The resource text points to 8192, so the executable may only be padded up to there. A longer
  // one would be cut by the resize.
  ASSERT_LE(exe.size(), 8192u);
  exe.resize(8192, '\0');
  folder.Write("pe.exe", exe + Bytes(fb));
  Opened pe(AudioInOpen(folder.Name("pe.exe").c_str(), 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(pe.r, nullptr);
  EXPECT_EQ(ReadAll(pe.r), Expected(fb, 0, b[0], options));
}

TEST(AudioInKivo, TrackGroups) {
  TestTempFolder folder;
  // The expected counts show groups that add up to 6 or 8 channels: four stereo tracks make 8, and
  // 2, 2, 2, 1 stops after three tracks at 6. From track 1 of the last case, 1 + 1 + 2 + 2 + 2
  // makes 8. Two mono tracks form no group, which leaves the first track alone.
  const struct {
    std::vector<uint32_t> channels;  // of tracks 0, 1, ...
    uint32_t first;
    int32_t count;
  } cases[] = {
      {{1, 1, 1, 1, 1, 1}, 0, 6}, {{1, 1, 1, 1, 1, 1, 1, 1}, 0, 8}, {{2, 2, 2, 2}, 0, 4},
      {{2, 2, 2, 1}, 0, 3},       {{1, 1}, 0, 1},                   {{2, 1, 1, 2, 2, 2}, 1, 5},
  };
  for (const auto& c : cases) {
    std::vector<KivoTestTrack> tracks;
    for (uint32_t t = 0; t < c.channels.size(); ++t) tracks.push_back(Tone(t, 8000, c.channels[t], {200.0 + t, 300.0 + t}));
    const KivoTestSoundFile f = KivoTestMakeSoundFile(tracks, {.frames = 3});
    ASSERT_EQ(f.error, "");
    folder.Write("g.kv2", Bytes(f));
    Opened in(AudioInOpen(folder.Name("g.kv2").c_str(), 0, c.first, 0, 0, 0, nullptr));
    ASSERT_NE(in.r, nullptr);
    // Eight places are enough for the longest group here, eight mono tracks.
    uint32_t ids[8] = {};
    ASSERT_EQ(AudioInGroupChannels(in.r, c.first, ids), c.count) << c.channels.size() << " tracks from " << c.first;
    for (int32_t i = 0; i < c.count; ++i) EXPECT_EQ(ids[i], c.first + uint32_t(i));
  }
}

TEST(AudioInKivo, ListEntryWithIncludedFrames) {
  TestTempFolder folder;
  const KivoTestSoundOptions options{.frames = 20, .rateNumerator = 10, .rateDenominator = 1};
  const std::vector<KivoTestTrack> tracks = {Tone(0, 8000, 1, {250})};
  const KivoTestSoundFile f = KivoTestMakeSoundFile(tracks, options);
  ASSERT_EQ(f.error, "");
  folder.Write("clip.kv2", Bytes(f));
  // The first line keeps video frames 5 to 9, both included; the second plays the same file in
  // full.
  folder.Write("l.lst", folder.Name("clip.kv2") + " /I(s5-s9)\n" + folder.Name("clip.kv2") + "\n");
  Opened in(AudioInOpen(folder.Name("l.lst").c_str(), 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(in.r, nullptr);
  const std::vector<int16_t> whole = Expected(f, 0, tracks[0], options);
  ASSERT_EQ(whole.size(), 16000u);
  // One video frame is 8000 / 10 = 800 samples, so frames 5 to 9 are samples 4000 up to, but not
  // including, 8000. With the whole clip after them, 20000 samples or 40000 bytes are expected.
  std::vector<int16_t> want(whole.begin() + 4000, whole.begin() + 8000);
  want.insert(want.end(), whole.begin(), whole.end());
  EXPECT_EQ(in.r->dataSize, want.size() * 2);
  EXPECT_EQ(ReadAll(in.r), want);
}

}  // namespace
