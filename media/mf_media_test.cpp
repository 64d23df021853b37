/*
 * Checks the media readers and writers by round trip: clips with known pictures and sound are
 * written to a temporary folder, then opened again and compared sample by sample, or by level and
 * PSNR where the coding is lossy. Files from the lower-level host writers, some with bytes patched
 * afterwards, cover what the main writer does not produce. Messages go through one callback into a
 * global list, so a test that inspects them clears the list first. The environment variable and
 * the registered 10-bit decoder also belong to the whole process, and the tests that set them put
 * them back. Comparisons with external tools run only where those tools are installed.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/media/aac_codec.h"
#include "host/media/h264_decoder.h"
#include "host/media/media_writers.h"
#include "host/media/testing/sparse_room.h"
#include "host/media/testing/x264_test_stream.h"
#include "media/audio_input.h"
#include "media/input.h"
#include "media/mf_audio_reader.h"
#include "media/mf_video_reader.h"
#include "media/output_backends.h"
#include "media/testing/mf_test_files.h"
#include "platform/mem_alloc.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// Filled by Collect as "kind:text" and shared by all tests in the process. Nothing empties it
// automatically, so clear it just before the call whose messages are compared.
std::vector<std::string> gMessages;
// Matches the message callback of the readers and writers. The text is copied into a string, so
// the caller's buffer may change afterwards.
int32_t Collect(const char* text, int32_t kind) {
  gMessages.push_back(std::to_string(kind) + ":" + text);
  return 0;
}

// Sets an environment variable for one scope. The destructor removes the variable instead of
// restoring an earlier value, and only the name's pointer is kept, so the name must outlive the
// object; a literal does.
struct Env {
  Env(const char* name, const char* value) : name(name) { setenv(name, value, 1); }
  ~Env() { unsetenv(name); }
  const char* name;
};

// 16-bit stereo: a 1 kHz tone of amplitude 10000 at 48 kHz.
std::vector<uint8_t> Tone(uint32_t bytes, uint64_t* phase) {
  // The phase counts stereo frames across calls, so consecutive chunks join without a jump in the
  // wave. One cycle is 48 frames: phase 0 gives 0 and phase 12 gives 10000. Bytes past the last
  // whole 4-byte frame stay zero.
  std::vector<uint8_t> out(bytes);
  for (uint32_t i = 0; i + 4 <= bytes; i += 4, ++*phase) {
    const int16_t v = int16_t(std::lround(10000 * std::sin(2 * M_PI * 1000 * double(*phase) / 48000)));
    std::memcpy(&out[i], &v, 2);
    std::memcpy(&out[i + 2], &v, 2);
  }
  return out;
}

// Writes `frames` gradient frames and their tone; returns the close's answer.
int32_t WriteClip(const std::string& path, int32_t container, uint32_t width, uint32_t height, int32_t alpha,
                  uint32_t frames, std::vector<uint8_t>* sound = nullptr) {
  // The rate is 25/1 and the rows are packed at four bytes a pixel. A failed open answers -1,
  // which callers can tell from the 0 of a failed close.
  MfWriter* w = MfWriterOpen(path.c_str(), container, frames, 25, 1, width, height, int32_t(width * 4), alpha, Collect);
  if (!w) return -1;
  uint64_t phase = 0;
  for (uint32_t n = 0; n < frames; ++n) {
    // The format is stated before every frame and the answer is the number of bytes due now, 0
    // when none are. The sound has to come ahead of the first picture, because a picture written
    // first leaves the file without a sound stream.
    if (const uint32_t bytes = MfWriterSetAudioFormat(w, 48000, 16, 2)) {
      const std::vector<uint8_t> chunk = Tone(bytes, &phase);
      // Keeps exactly the bytes handed to the writer, so that the caller can compare them with
      // what is read back.
      if (sound) sound->insert(sound->end(), chunk.begin(), chunk.end());
      MfWriterWriteAudio(w, chunk.data(), bytes);
    }
    MfWriterWriteVideo(w, MfTestFrame(width, height, n).data());
  }
  return MfWriterClose(w);
}

// Bytes of a frame read back that differ from the frame written (alpha reads as 255 without it).
size_t DifferentBytes(const uint8_t* got, const std::vector<uint8_t>& want, int32_t alpha) {
  size_t differ = 0;
  // Every fourth byte is alpha. The index runs straight through both buffers, so this only fits
  // frames whose pitch is width times 4.
  for (size_t i = 0; i < want.size(); ++i) differ += got[i] != ((i % 4 == 3 && !alpha) ? 255 : want[i]);
  return differ;
}

// Each case goes through the writer, the video reader and the audio reader. The odd widths, 33 and
// 1001, exercise the padding that coding or row alignment adds and that the reader must take away
// again.
TEST(MfMedia, WrittenFilesReadBack) {
  const struct Case {
    const char* name;
    int32_t container;
    uint32_t width, height;
    int32_t alpha;
    uint32_t maxBytesPerSecond;  // the AVI header's: video (rows widened to 4 pixels) + sound
  } cases[] = {{"clip.mp4", 1, 64, 48, 0, 0},
               {"odd.mp4", 1, 33, 17, 0, 0},
               {"rgb.avi", 0, 1001, 6, 0, 1004 * 3 * 6 * 25 + 192000},
               {"rgba.avi", 0, 40, 30, 1, 40 * 4 * 30 * 25 + 192000}};
  TestTempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.Name(c.name);
    std::vector<uint8_t> sound;
    ASSERT_EQ(WriteClip(path, c.container, c.width, c.height, c.alpha, 10, &sound), 1);
    if (c.container == 0) {
      const std::string bytes = folder.Read(c.name);
      // The RIFF header takes 12 bytes and the LIST header with its type another 12, so the tag of
      // the main header is at 24, its size at 28 and its body at 32. The data rate is the body's
      // second field, hence offset 36.
      ASSERT_EQ(bytes.substr(24, 4), "avih");
      uint32_t maxBytesPerSecond;
      std::memcpy(&maxBytesPerSecond, &bytes[36], 4);
      EXPECT_EQ(maxBytesPerSecond, c.maxBytesPerSecond);
    }
    MfVideoReader* r = MfVideoReaderOpen(path.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, c.width);
    EXPECT_EQ(r->height, c.height);
    EXPECT_EQ(r->frameCount, 10u);
    // Dividing first accepts any equal form of the rate, such as 25/1 or 25000/1000.
    EXPECT_EQ(r->rateNumerator / r->rateDenominator, 25u);
    EXPECT_EQ(r->hasAudio, 1);
    for (uint32_t n = 0; n < 10; ++n) {
      ASSERT_EQ(MfVideoReaderReadFrame(r), 1) << n;
      const std::vector<uint8_t> want = MfTestFrame(c.width, c.height, n);
      const uint8_t* got = static_cast<const uint8_t*>(r->currentFrame);
      // H.264 is lossy, so an MP4 picture only has to reach 40 dB in luma; the pitch is passed
      // because the comparison walks rows. AVI rows are uncompressed and must match exactly.
      if (c.container == 1) {
        EXPECT_GE(MfTestLumaPsnr(got, want.data(), c.width, c.height, r->pitch, int32_t(c.width * 4)), 40.0) << n;
        continue;
      }
      EXPECT_EQ(DifferentBytes(got, want, c.alpha), 0u) << n;
    }
    // The eleventh read finds the end. The rewind then has to clear that end state, or the next
    // read would answer 0 as well.
    EXPECT_EQ(MfVideoReaderReadFrame(r), 0);
    MfVideoReaderRewind(r);
    EXPECT_EQ(MfVideoReaderReadFrame(r), 1);
    MfVideoReaderClose(r);

    MfAudioReader* a = MfAudioReaderOpen(path.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->sampleRate, 48000u);
    EXPECT_EQ(a->channels, 2u);
    EXPECT_EQ(a->bitsPerSample, 16u);
    std::vector<uint8_t> got(sound.size());
    uint32_t total = 0;
    // A read may deliver less than was asked, so the loop continues until the buffer is full or a
    // read answers 0. Asking only for the room left keeps the total within the buffer.
    for (uint32_t n; total < got.size() && (n = MfAudioReaderRead(a, got.data() + total, uint32_t(got.size() - total)));)
      total += n;
    EXPECT_EQ(total, got.size());
    if (c.container == 0) {
      EXPECT_EQ(a->totalBytes, sound.size());
      EXPECT_TRUE(got == sound);
    } else {
      // The tone's level through AAC, away from the encoder's delay at the start.
      double energy = 0;
      size_t count = 0;
      // Leaves out 4096 stereo frames at each end and measures the left channel only, as each step
      // is one 4-byte frame and only its first two bytes are taken.
      for (size_t i = 4 * 4096; i + 4 * 4096 < got.size(); i += 4, ++count) {
        int16_t v;
        std::memcpy(&v, &got[i], 2);
        energy += double(v) * v;
      }
      ASSERT_GT(count, 0u);
      // A sine of amplitude 10000 has a mean square of 10000 squared over 2, or 50000000. The
      // ratio to that is 1 for an unchanged level, which is 0 dB, and half a decibel either way is
      // allowed.
      EXPECT_NEAR(10 * std::log10(energy / count / (10000.0 * 10000.0 / 2)), 0.0, 0.5);
    }
    MfAudioReaderClose(a);
    // Without the tool the clip has still been checked by our own readers, so the test carries on
    // instead of being skipped.
    if (MfTestRun("mediainfo --Version")) {
      EXPECT_EQ(MfTestMediaInfo(path, "Video", "FrameCount"), 10.0);
      // An odd MP4 is coded one pixel wider; its clean aperture gives the picture's width.
      const double aperture = MfTestMediaInfo(path, "Video", "Width_CleanAperture");
      EXPECT_EQ(aperture >= 0 ? aperture : MfTestMediaInfo(path, "Video", "Width"), c.width);
    }
  }
}

// A 1080p AVI past 1 GiB is OpenDML (a second RIFF, the standard and super indexes); its first and last
// frames and all its sound read back. The black frames between are left as holes on disk.
TEST(MfMedia, AviPastOneGiBIsOpenDml) {
  // A stored frame is 1920 x 1080 x 3 = 6220800 bytes, so 180 of them make 1119744000, past the
  // 1073741824 bytes of 1 GiB even before the sound is added.
  constexpr uint32_t kWidth = 1920, kHeight = 1080, kFrames = 180;  // 1.12 GB of rows
  TestTempFolder folder;
  // A non-empty answer is the reason why the folder cannot take the file, and it becomes the skip
  // message.
  const std::string room = HostTestSparseRoom(folder.path.string(), 2ull << 30);
  if (!room.empty()) GTEST_SKIP() << room;
  const std::string path = folder.Name("big.avi");
  MfWriter* w = MfWriterOpen(path.c_str(), 0, kFrames, 25, 1, kWidth, kHeight, kWidth * 4, 0, Collect);
  ASSERT_NE(w, nullptr);
  const std::vector<uint8_t> black(size_t(kWidth) * kHeight * 4, 0);
  // The two pictures differ, so a reader that returned the first frame in place of the last would
  // be caught.
  const std::vector<uint8_t> first = MfTestFrame(kWidth, kHeight, 0), last = MfTestFrame(kWidth, kHeight, 1);
  std::vector<uint8_t> sound;
  uint64_t phase = 0;
  for (uint32_t n = 0; n < kFrames; ++n) {
    if (const uint32_t bytes = MfWriterSetAudioFormat(w, 48000, 16, 2)) {
      const std::vector<uint8_t> chunk = Tone(bytes, &phase);
      sound.insert(sound.end(), chunk.begin(), chunk.end());
      MfWriterWriteAudio(w, chunk.data(), bytes);
    }
    MfWriterWriteVideo(w, (n == 0 ? first : n == kFrames - 1 ? last : black).data());
  }
  ASSERT_EQ(MfWriterClose(w), 1);
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // The size is the file's logical length, while the block count, in units of 512 bytes, is what
  // the disk really holds. The two gradient frames and 7.2 seconds of sound need about 14 MB, well
  // under the 64 MiB allowed.
  EXPECT_GT(uint64_t(status.st_size), 1100000000u);
  EXPECT_LT(uint64_t(status.st_blocks) * 512, 64u << 20) << "the black frames were written out";
  if (MfTestRun("mediainfo --Version")) {
    EXPECT_TRUE(MfTestRun("mediainfo \"" + path + "\" | grep -q OpenDML"));
  }

  MfVideoReader* r = MfVideoReaderOpen(path.c_str(), nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->frameCount, kFrames);
  ASSERT_EQ(MfVideoReaderReadFrame(r), 1);
  EXPECT_EQ(DifferentBytes(static_cast<const uint8_t*>(r->currentFrame), first, 0), 0u);
  // One frame has been read, so skipping 178 more puts the reader on frame 179, the last. That
  // frame lies past the first gigabyte and is reached through the indexes.
  MfVideoReaderSkipFrames(r, kFrames - 2);
  ASSERT_EQ(MfVideoReaderReadFrame(r), 1);
  EXPECT_EQ(DifferentBytes(static_cast<const uint8_t*>(r->currentFrame), last, 0), 0u);
  EXPECT_EQ(MfVideoReaderReadFrame(r), 0);
  MfVideoReaderClose(r);

  MfAudioReader* a = MfAudioReaderOpen(path.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->totalBytes, sound.size());
  std::vector<uint8_t> got(sound.size());
  uint32_t total = 0;
  for (uint32_t n; total < got.size() && (n = MfAudioReaderRead(a, got.data() + total, uint32_t(got.size() - total)));)
    total += n;
  EXPECT_TRUE(got == sound);
  MfAudioReaderClose(a);
}

// The MP4 rate is one bit per pixel and frame, cut to a whole number and capped at 240000000: 1920
// x 1080 x 30 = 62208000, and at 30000/1001 it is 62145854. The largest case has a product just
// below 2 to the 64th, so the arithmetic needs unsigned 64-bit values.
TEST(MfMedia, WriterRatesFollowTheFrameSize) {
  const struct Mp4Case {
    uint32_t width, height, numerator, denominator, bitRate;
  } mp4[] = {{1920, 1080, 30, 1, 62208000},
             {1920, 1080, 30000, 1001, 62145854},
             {4096, 2160, 60, 1, 240000000},
             {65535, 65535, 0xFFFFFFFF, 1, 240000000}};
  for (const Mp4Case& c : mp4)
    EXPECT_EQ(MfWriterMp4BitRate(c.width, c.height, c.numerator, c.denominator), c.bitRate) << c.width;
  // Rows are widened to a multiple of 4 pixels whether or not there is alpha: 1001 becomes 1004,
  // giving 30120 bytes with three bytes a pixel and 40160 with four. The last case is 6220800 x
  // 30000 / 1001 = 186437562.4, rounded down.
  const struct AviCase {
    uint32_t width, height;
    int32_t alpha;
    uint32_t numerator, denominator;
    uint64_t bytesPerSecond;
  } avi[] = {{1001, 10, 0, 1, 1, 1004 * 3 * 10},
             {1001, 10, 1, 1, 1, 1004 * 4 * 10},
             {1004, 10, 0, 1, 1, 1004 * 3 * 10},
             {1920, 1080, 0, 30000, 1001, 186437562}};
  for (const AviCase& c : avi)
    EXPECT_EQ(MfWriterAviVideoBytesPerSecond(c.width, c.height, c.alpha, c.numerator, c.denominator), c.bytesPerSecond)
        << c.width << " " << c.alpha;
}

// A hundred frames at 25 a second last four seconds, so four requests are expected. The amount is
// counted in the caller's format: 48000 x 2 channels x 2 bytes = 192000, or 96000 for 8-bit
// samples.
TEST(MfMedia, SoundIsAskedForInChunksOfOneSecond) {
  TestTempFolder folder;
  const struct Case {
    uint32_t bits;
    std::vector<uint32_t> asks;
  } cases[] = {{16, {192000, 192000, 192000, 192000}}, {8, {96000, 96000, 96000, 96000}}};
  for (const Case& c : cases) {
    const std::string path = folder.Name("chunks.avi");
    MfWriter* w = MfWriterOpen(path.c_str(), 0, 100, 25, 1, 8, 8, 32, 0, nullptr);
    ASSERT_NE(w, nullptr);
    std::vector<uint32_t> asks;
    // The sound buffer holds the largest request, and each request is served from its start.
    std::vector<uint8_t> frame(8 * 8 * 4), sound(192000);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = uint8_t(i * 7);
    for (int n = 0; n < 100; ++n) {
      if (const uint32_t bytes = MfWriterSetAudioFormat(w, 48000, c.bits, 2)) {
        asks.push_back(bytes);
        MfWriterWriteAudio(w, sound.data(), bytes);
      }
      MfWriterWriteVideo(w, frame.data());
    }
    EXPECT_EQ(asks, c.asks);
    EXPECT_EQ(MfWriterClose(w), 1);
    MfAudioReader* a = MfAudioReaderOpen(path.c_str());
    ASSERT_NE(a, nullptr);
    // Both cases give four seconds of 16-bit stereo, 4 x 192000 bytes.
    EXPECT_EQ(a->totalBytes, 768000u);  // 8-bit sound is widened to 16 bits
    uint8_t got[8];
    ASSERT_EQ(MfAudioReaderRead(a, got, 8), 8u);
    for (int i = 0; i < 4; ++i) {
      // 8-bit samples are unsigned with silence at 128, so 0 becomes -32768, 7 becomes -30976 and
      // 128 becomes 0. 16-bit samples are taken low byte first: bytes 0 and 7 make 1792.
      const int16_t want = c.bits == 8 ? int16_t(sound[i] * 256 - 32768) : int16_t(sound[2 * i] | sound[2 * i + 1] << 8);
      int16_t value;
      std::memcpy(&value, got + 2 * i, 2);
      EXPECT_EQ(value, want) << c.bits << " bits, sample " << i;
    }
    MfAudioReaderClose(a);
  }
}

// The first picture settles which streams the file has. A sound format stated after it is answered
// with 0 bytes, yet the file still closes as a good one with pictures only.
TEST(MfMedia, AFrameBeforeTheSoundFormatLeavesNoSoundStream) {
  TestTempFolder folder;
  const std::string path = folder.Name("late.avi");
  MfWriter* w = MfWriterOpen(path.c_str(), 0, 10, 25, 1, 8, 8, 32, 0, nullptr);
  std::vector<uint8_t> frame(8 * 8 * 4);
  MfWriterWriteVideo(w, frame.data());
  EXPECT_EQ(MfWriterSetAudioFormat(w, 48000, 16, 2), 0u);
  EXPECT_EQ(MfWriterClose(w), 1);
  MfVideoReader* r = MfVideoReaderOpen(path.c_str(), nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->hasAudio, 0);
  MfVideoReaderClose(r);
}

// In a child whose files may not grow past `limit` bytes: 0 when the close failed and the old file stayed.
int WriteOnFullDisk(const TestTempFolder& folder, const std::string& name, int32_t container, rlim_t limit) {
  // Crossing the size limit raises SIGXFSZ, which by default ends the process. When it is ignored
  // the write itself fails, and that failure is what the writer has to report.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit r{limit, limit};
  // The limit holds for the whole process and the hard limit is lowered too, which an ordinary
  // process cannot raise again. This is why the function must run in a child.
  setrlimit(RLIMIT_FSIZE, &r);
  const int32_t done = WriteClip(folder.Name(name), container, 160, 120, 0, 10);
  return done == 0 && folder.Read(name) == "old contents" ? 0 : 1;
}

// The writer has to keep its output apart from the target until the close succeeds. Both kinds of
// failure are covered: one known as soon as the sound format is stated, and one met only while
// bytes go to disk.
TEST(MfMedia, AFailedFileLeavesTheOldOneInPlace) {
  TestTempFolder folder;
  folder.Write("old.mp4", "old contents");
  // A sound rate or channel count the AAC encoder refuses spoils the MP4 with the message.
  for (const auto& [rate, channels] : {std::pair{47999u, 2u}, std::pair{48000u, 6u}}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
    gMessages.clear();
    MfWriter* w = MfWriterOpen(folder.Name("old.mp4").c_str(), 1, 10, 25, 1, 64, 48, 256, 0, Collect);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(MfWriterSetAudioFormat(w, rate, 16, channels), 0u);
    // Exactly one message is expected, so a refused format is reported once and not repeated.
    EXPECT_EQ(gMessages, std::vector<std::string>{"0:Couldn't create audio stream (invalid input format?)."});
    // The failure is visible before the close, so a caller can stop early; the close must still be
    // called and answers 0.
    EXPECT_EQ(MfWriterFailed(w), 1);
    EXPECT_EQ(MfWriterClose(w), 0);
    EXPECT_EQ(folder.Read("old.mp4"), "old contents");
  }
  // A disk that fills halfway through the file (the AVI's frames, or the MP4's data and movie box
  // written at close): the close answers 0 and the old file stays.
  for (const auto& [name, container] : {std::pair{"old.avi", 0}, std::pair{"old.mp4", 1}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(WriteClip(folder.Name("whole"), container, 160, 120, 0, 10), 1);
    // The complete clip is written first only to learn its size. Half of that is too little for
    // either container, whatever the encoder makes of the pictures.
    const rlim_t limit = std::filesystem::file_size(folder.Name("whole")) / 2;
    folder.Write(name, "old contents");
    // The statement runs in a child process, so the signal setting and the size limit end with it.
    // Its exit code is the function's answer, 0 meaning that the old file survived.
    EXPECT_EXIT(std::exit(WriteOnFullDisk(folder, name, container, limit)), testing::ExitedWithCode(0), "");
    EXPECT_EQ(folder.Read(name), "old contents");
  }
  // No temporary file is left beside them.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path))
    EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
}

// Any non-empty value would be a natural switch, but only "1" is tried here; the empty value must
// leave everything on, as if the variable were not set.
TEST(MfMedia, ZelNoWmfTurnsTheReaderAndWriterOff) {
  TestTempFolder folder;
  const std::string path = folder.Name("small.avi");
  // The clip has to exist before the variable is set, because the writer used to make it is
  // switched off as well.
  ASSERT_EQ(WriteClip(path, 0, 8, 8, 0, 2), 1);
  for (const char* value : {"1", ""}) {
    Env env("ZELNOWMF", value);
    const bool on = !*value;
    MfVideoReader* r = MfVideoReaderOpen(path.c_str(), nullptr);
    MfAudioReader* a = MfAudioReaderOpen(path.c_str());
    MfWriter* w = MfWriterOpen(folder.Name("out.avi").c_str(), 0, 1, 25, 1, 8, 8, 32, 0, nullptr);
    EXPECT_EQ(r != nullptr, on) << value;
    EXPECT_EQ(a != nullptr, on) << value;
    EXPECT_EQ(w != nullptr, on) << value;
    // With the value "1" both readers are null here, so their close functions have to accept null.
    // The writer is closed only when it was opened.
    MfVideoReaderClose(r);
    MfAudioReaderClose(a);
    if (w) MfWriterClose(w);
  }
}

TEST(MfMedia, SkippingSaysWhereItIs) {
  TestTempFolder folder;
  const std::string path = folder.Name("long.avi");
  // Ten frames more than the skip, so that a picture remains to be read after it.
  ASSERT_EQ(WriteClip(path, 0, 8, 8, 0, 110), 1);
  // Writing the clip used the same callback, so anything it reported is dropped before the reader
  // is opened.
  gMessages.clear();
  MfVideoReader* r = MfVideoReaderOpen(path.c_str(), Collect);
  ASSERT_NE(r, nullptr);
  MfVideoReaderSkipFrames(r, 100);
  // One message comes at each multiple of 32, and none at the end of the skip, since 100 is not
  // such a multiple.
  EXPECT_EQ(gMessages, (std::vector<std::string>{"0:Skipping frame 32 of 100...", "0:Skipping frame 64 of 100...",
                                                  "0:Skipping frame 96 of 100..."}));
  ASSERT_EQ(MfVideoReaderReadFrame(r), 1);
  const std::vector<uint8_t> want = MfTestFrame(8, 8, 100);
  // The first byte is enough to show the position, as frame 100 was requested after 100 skipped
  // frames counted from 0.
  EXPECT_EQ(static_cast<const uint8_t*>(r->currentFrame)[0], want[0]);
  MfVideoReaderClose(r);
}

// The sound carries its own position: each sample holds the number of its frame, so the value read
// after a seek tells exactly where the reader stopped.
TEST(MfMedia, AudioReaderTotalsEndAndSeek) {
  TestTempFolder folder;
  // 1.5 s of 48 kHz stereo 16-bit beside 15 frames at 10 a second; both channels of sound frame f hold f.
  const std::string path = folder.Name("sound.avi");
  HostAviWriter* w = HostAviWriterOpen(path.c_str(), 8, 8, 24, 10, 1, 0);
  HostAviSetAudio(w, 48000, 2, 16);
  std::vector<uint8_t> frame(8 * 8 * 3);
  std::vector<int16_t> tenth(2 * 4800);
  for (int n = 0; n < 15; ++n) {
    // The number wraps at 16 bits, since 15 x 4800 = 72000 frames go past 32767. Dividing by two
    // gives both channels of a frame the same value.
    for (size_t i = 0; i < tenth.size(); ++i) tenth[i] = int16_t(n * 4800 + int(i / 2));
    HostAviWriteAudio(w, reinterpret_cast<const uint8_t*>(tenth.data()), tenth.size() * 2);
    HostAviWriteVideo(w, frame.data(), frame.size());
  }
  ASSERT_TRUE(HostAviWriterClose(w, true));
  MfAudioReader* a = MfAudioReaderOpen(path.c_str());
  ASSERT_NE(a, nullptr);
  // 72000 frames of 4 bytes each.
  EXPECT_EQ(a->totalBytes, 288000u);
  EXPECT_EQ(a->videoRateNumerator, 10u);
  // Seeks move forward from where the reader is; 0 ms moves nowhere.
  const auto frameAfterSeek = [&](uint32_t milliseconds) {
    MfAudioReaderRewind(a);
    MfAudioReaderSeek(a, milliseconds);
    int16_t pair[2] = {-1, -1};
    EXPECT_EQ(MfAudioReaderRead(a, pair, 4), 4u);
    return pair[0];
  };
  EXPECT_EQ(frameAfterSeek(0), 0);
  EXPECT_EQ(frameAfterSeek(10), 480);
  // 1234 ms at 48 frames a millisecond is frame 59232, which reads as -6304 in a signed 16-bit
  // sample.
  EXPECT_EQ(frameAfterSeek(1234), 59232 - 65536);
  std::vector<uint8_t> buffer(300000, 1);
  MfAudioReaderRewind(a);
  // The request is larger than the sound. The answer is cut to what is left, with no silence added
  // to this read.
  EXPECT_EQ(MfAudioReaderRead(a, buffer.data(), 300000), 288000u);
  // Filling with ones shows which bytes the next read touches: the first 128 must become zero and
  // the one after them must stay 1.
  std::fill(buffer.begin(), buffer.end(), 1);
  EXPECT_EQ(MfAudioReaderRead(a, buffer.data(), 1000), 128u);
  EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + 128, 0), 128);
  EXPECT_EQ(buffer[128], 1);
  MfAudioReaderClose(a);
}

// A file with sound alone still has to state a usable frame rate, as callers may divide by it. The
// video reader refuses the same file.
TEST(MfMedia, SoundWithoutVideoStatesFifteenFramesASecond) {
  TestTempFolder folder;
  const std::string path = folder.Name("sound.mp4");
  HostAacEncoder* aac = HostAacEncoderOpen(48000, 2, 192000);
  ASSERT_NE(aac, nullptr);
  HostMp4Writer* w = HostMp4WriterOpen(path.c_str());
  ASSERT_NE(w, nullptr);
  HostMp4AddAudio(w, 48000, 2, 192000, HostAacEncoderConfig(aac));
  std::vector<int16_t> silence(HOST_AAC_FRAME * 2);
  std::vector<uint8_t> unit;
  for (int n = 0; n < 50; ++n) {
    ASSERT_TRUE(HostAacEncode(aac, silence.data(), &unit));
    // The encoder may succeed without giving a unit yet, because it buffers its input. An empty
    // unit is not a sample and must not be written.
    if (!unit.empty()) HostMp4WriteSample(w, 1, unit.data(), unit.size(), true);
  }
  HostAacEncoderClose(aac);
  ASSERT_TRUE(HostMp4WriterClose(w, true));
  MfAudioReader* a = MfAudioReaderOpen(path.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->videoRateNumerator, 15u);
  EXPECT_EQ(a->videoRateDenominator, 1u);
  MfAudioReaderClose(a);
  EXPECT_EQ(MfVideoReaderOpen(path.c_str(), nullptr), nullptr);
}

// The units as an ADTS stream: a 7-byte header each (MPEG-4, no CRC, AAC-LC).
std::string Adts(const std::vector<std::vector<uint8_t>>& units, uint32_t rateIndex, uint32_t channels) {
  std::string out;
  for (const std::vector<uint8_t>& unit : units) {
    // The header's length field counts its own 7 bytes and has 13 bits, so a unit may hold at most
    // 8184 bytes.
    const uint32_t length = uint32_t(unit.size()) + 7;
    // The length is spread over three bytes: a 300-byte unit gives 307, stored as 0, 38 and 3 in
    // the top bits of the sixth byte. With rate index 3 and two channels the third byte is 0x4C
    // and the fourth starts with 0x80. The remaining ones in the last two bytes mark a variable
    // bit rate.
    const uint8_t header[7] = {0xFF,
                               0xF1,
                               uint8_t(1 << 6 | rateIndex << 2 | channels >> 2),
                               uint8_t((channels & 3) << 6 | length >> 11),
                               uint8_t(length >> 3),
                               uint8_t((length & 7) << 5 | 0x1F),
                               0xFC};
    out.append(reinterpret_cast<const char*>(header), 7);
    out.append(unit.begin(), unit.end());
  }
  return out;
}

// The reader's AAC samples equal those of the faad command on the same units as ADTS.
TEST(MfMedia, AacSoundDecodesAsTheFaadCommandDoes) {
  if (!MfTestRun("command -v faad")) GTEST_SKIP() << "faad is not installed (scripts/deps installs it)";
  TestTempFolder folder;
  HostAacEncoder* aac = HostAacEncoderOpen(48000, 2, 192000);
  ASSERT_NE(aac, nullptr);
  HostMp4Writer* w = HostMp4WriterOpen(folder.Name("tone.mp4").c_str());
  ASSERT_NE(w, nullptr);
  HostMp4AddAudio(w, 48000, 2, 192000, HostAacEncoderConfig(aac));
  std::vector<std::vector<uint8_t>> units;
  uint64_t phase = 0;
  for (int n = 0; n < 60; ++n) {
    // A tone whose level falls, and white noise in the last frames.
    std::vector<uint8_t> bytes = Tone(HOST_AAC_FRAME * 4, &phase);
    std::vector<int16_t> frames(HOST_AAC_FRAME * 2);
    std::memcpy(frames.data(), bytes.data(), bytes.size());
    // At n = 30 the tone is halved, so a peak of 10000 becomes 5000. The noise is computed from
    // the indices and stays within -10000 to 10000, so every run encodes the same input.
    for (size_t i = 0; i < frames.size(); ++i)
      frames[i] = n < 50 ? int16_t(frames[i] * (60 - n) / 60) : int16_t((i * 7919 + size_t(n) * 104729) % 20001 - 10000);
    std::vector<uint8_t> unit;
    ASSERT_TRUE(HostAacEncode(aac, frames.data(), &unit));
    if (unit.empty()) continue;
    // The same units go into the list for the ADTS stream and into the MP4, so both decoders work
    // on identical data and any difference comes from decoding.
    units.push_back(unit);
    HostMp4WriteSample(w, 1, unit.data(), unit.size(), true);
  }
  HostAacEncoderClose(aac);
  ASSERT_TRUE(HostMp4WriterClose(w, true));
  // Rate index 3 means 48000 Hz in the AAC tables, and it has to agree with the rate given to the
  // encoder.
  folder.Write("tone.aac", Adts(units, 3, 2));
  // Asks for 16-bit samples without a file header, so the output can be compared directly with the
  // reader's bytes.
  ASSERT_TRUE(MfTestRun("faad -q -b 1 -f 2 -o '" + folder.Name("tone.raw") + "' '" + folder.Name("tone.aac") + "'"));
  const std::string want = folder.Read("tone.raw");
  // Makes sure that the command decoded most of the stream; otherwise two short or empty results
  // could agree without proving anything.
  ASSERT_GE(want.size(), 50u * HOST_AAC_FRAME * 4);

  MfAudioReader* a = MfAudioReaderOpen(folder.Name("tone.mp4").c_str());
  ASSERT_NE(a, nullptr);
  std::string got(want.size(), '\0');
  uint32_t total = 0;
  for (uint32_t n; total < got.size() && (n = MfAudioReaderRead(a, got.data() + total, uint32_t(got.size() - total)));)
    total += n;
  MfAudioReaderClose(a);
  EXPECT_EQ(total, want.size());
  EXPECT_TRUE(got == want);
}

// A sample that does not decode fails only its own read: an H.264 frame whose length runs past its
// sample (the frame after it is a key frame), and an AAC packet of garbage, which is skipped.
TEST(MfMedia, ABrokenSampleFailsOnlyItsOwnRead) {
  TestTempFolder folder;
  HostTestStreamOptions o;
  // Key frames fall on samples 0 and 4. Breaking sample 3, the last of its group, leaves no later
  // picture that depends on it.
  o.keyInterval = 4;
  HostTestStream stream;
  ASSERT_TRUE(HostTestBallStream(8, o, &stream));
  // Overwrites the 4-byte length in front of the first NAL unit with 0x7F7F7F7F, far beyond the
  // sample's end.
  for (int i = 0; i < 4; ++i) stream.samples[3][i] = 0x7F;
  ASSERT_TRUE(HostTestWriteMp4(folder.Name("broken.mp4"), stream, o));
  MfVideoReader* r = MfVideoReaderOpen(folder.Name("broken.mp4").c_str(), nullptr);
  ASSERT_NE(r, nullptr);
  std::vector<int32_t> reads;
  for (int n = 0; n < 9; ++n) reads.push_back(MfVideoReaderReadFrame(r));
  // One read fails (which one follows the decoder's delay, as the stream states no reordering depth);
  // the reads before and after it give pictures, and the ninth finds the end.
  EXPECT_EQ(std::count(reads.begin(), reads.begin() + 8, 1), 7);
  EXPECT_EQ(reads[7], 1);
  EXPECT_EQ(reads[8], 0);
  MfVideoReaderClose(r);

  // The sound bytes of 20 AAC packets, or of the same with packet 10 replaced by garbage.
  const auto soundBytes = [&](bool broken) {
    const std::string path = folder.Name(broken ? "broken.m4a" : "whole.m4a");
    HostAacEncoder* aac = HostAacEncoderOpen(48000, 2, 192000);
    HostMp4Writer* w = HostMp4WriterOpen(path.c_str());
    HostMp4AddAudio(w, 48000, 2, 192000, HostAacEncoderConfig(aac));
    uint64_t phase = 0;
    std::vector<uint8_t> unit;
    for (int n = 0; n < 20; ++n) {
      const std::vector<uint8_t> tone = Tone(HOST_AAC_FRAME * 4, &phase);
      HostAacEncode(aac, reinterpret_cast<const int16_t*>(tone.data()), &unit);
      // The packet is replaced after encoding, so the encoder's state and all other packets are
      // the same in both files.
      if (broken && n == 10) unit.assign(40, 0xFF);
      if (!unit.empty()) HostMp4WriteSample(w, 1, unit.data(), unit.size(), true);
    }
    HostAacEncoderClose(aac);
    EXPECT_TRUE(HostMp4WriterClose(w, true));
    MfAudioReader* a = MfAudioReaderOpen(path.c_str());
    EXPECT_NE(a, nullptr);
    // The cast keeps the lambda's return type the same as that of the total below.
    if (!a) return uint64_t(0);
    // Reads until the end's silence; the end of the packets ends the sound.
    uint64_t total = 0;
    std::vector<uint8_t> buffer(5000);
    // A read of 128 bytes or less is taken for the closing silence and is left out of the total.
    for (uint32_t n; (n = MfAudioReaderRead(a, buffer.data(), 5000)) > 128;) total += n;
    MfAudioReaderClose(a);
    return total;
  };
  const uint64_t whole = soundBytes(false);
  EXPECT_GT(whole, 0u);
  // One packet is HOST_AAC_FRAME frames of 4 bytes. The broken one is dropped without silence in
  // its place, so the sound gets shorter by exactly that much.
  EXPECT_EQ(soundBytes(true), whole - HOST_AAC_FRAME * 4);
}

// Frames wider or taller than 16384 pixels are refused.
TEST(MfMedia, SidesPast16384AreRefused) {
  TestTempFolder folder;
  const struct Case {
    uint32_t width, height;
    bool opens;
  } cases[] = {{16384, 1, true}, {16385, 1, false}, {1, 16385, false}};
  for (const Case& c : cases) {
    const std::string path = folder.Name("wide.avi");
    HostAviWriter* w = HostAviWriterOpen(path.c_str(), c.width, c.height, 24, 25, 1, 0);
    ASSERT_NE(w, nullptr);
    // Rows of three bytes a pixel are rounded up to 4 bytes: width 1 takes 4 bytes, and width
    // 16385 takes 49156 for its 49155 bytes of pixels.
    const std::vector<uint8_t> frame((size_t(c.width) * 3 + 3) / 4 * 4 * c.height, 9);
    HostAviWriteVideo(w, frame.data(), frame.size());
    // The writer accepts all these sizes, so a refusal afterwards can only come from the reader.
    ASSERT_TRUE(HostAviWriterClose(w, true));
    MfVideoReader* r = MfVideoReaderOpen(path.c_str(), nullptr);
    EXPECT_EQ(r != nullptr, c.opens) << c.width << " x " << c.height;
    MfVideoReaderClose(r);
  }
}

// Samples whose bit count is not a whole number of bytes are reduced to their top 16 bits, and the
// reader must report that width instead of the stored one.
TEST(MfMedia, TwentyBitSoundIsDeliveredAsSixteen) {
  TestTempFolder folder;
  const std::string path = folder.Name("twenty.avi");
  HostAviWriter* w = HostAviWriterOpen(path.c_str(), 8, 8, 24, 10, 1, 0);
  HostAviSetAudio(w, 8000, 1, 24);
  // Two little-endian samples, 0x123410 and 0xABCD00. Their upper 16 bits are 0x1234 and 0xABCD,
  // so the first byte of each group of three disappears.
  const uint8_t samples[6] = {0x10, 0x34, 0x12, 0x00, 0xCD, 0xAB};
  std::vector<uint8_t> frame(8 * 8 * 3);
  HostAviWriteAudio(w, samples, 6);
  HostAviWriteVideo(w, frame.data(), frame.size());
  ASSERT_TRUE(HostAviWriterClose(w, true));
  // The format's bits per sample become 20 in a 3-byte container.
  std::string bytes = folder.Read("twenty.avi");
  // The picture stream has a format chunk too. Searching from the sound stream's type makes sure
  // that the sound's own chunk is found.
  const size_t strf = bytes.find("auds");
  const size_t format = bytes.find("strf", strf);
  // The tag and size take 8 bytes, and the bits per sample stand 14 bytes into the wave format.
  // Changing only the low byte is enough for 20, and the 3-byte block size stays as it was.
  bytes[format + 8 + 14] = 20;
  folder.Write("twenty.avi", bytes);
  MfAudioReader* a = MfAudioReaderOpen(path.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->bitsPerSample, 16u);
  uint8_t got[4] = {};
  EXPECT_EQ(MfAudioReaderRead(a, got, 4), 4u);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 4), (std::vector<uint8_t>{0x34, 0x12, 0xCD, 0xAB}));
  MfAudioReaderClose(a);
}

// Files our writer does not make (libx264 streams with B-frames, odd sizes and short key-frame
// intervals; a QuickTime layout with 24-bit sound; an AVI of 24-bit rows): sizes, counts and rates as
// mediainfo gives them, and pictures that decode.
TEST(MfMedia, FilesOfOtherMakersOpen) {
  TestTempFolder folder;
  const struct Case {
    const char* name;
    HostTestStreamOptions stream;
    uint32_t frames;
    int32_t audio;
  } cases[] = {
      {"ball.mp4", {320, 240, 30, 3}, 30, 0},
      {"odd.mov", {318, 238, 25, 0, 10}, 20, 0},
      {"hd.mp4", {1920, 1080, 25, 3}, 3, 0},
      {"bgr.avi", {320, 240, 15}, 10, 0},
      {"s24.mov", {64, 48, 10, 3}, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.Name(c.name);
    const HostTestStreamOptions& o = c.stream;
    if (std::string(c.name) == "bgr.avi") {
      HostAviWriter* w = HostAviWriterOpen(path.c_str(), o.width, o.height, 24, o.rate, 1, 0);
      ASSERT_NE(w, nullptr);
      for (uint32_t n = 0; n < c.frames; ++n) {
        const std::vector<uint8_t> bgra = MfTestFrame(o.width, o.height, n);
        std::vector<uint8_t> rows;
        // AVI stores uncompressed rows from the bottom up. The condition tests before it
        // decrements, so the unsigned counter runs from height - 1 to 0 and then stops.
        for (uint32_t y = o.height; y-- > 0;)
          for (uint32_t x = 0; x < o.width; ++x) {
            const uint8_t* pixel = &bgra[(size_t(y) * o.width + x) * 4];
            // Takes blue, green and red and drops the alpha. A row is 320 x 3 = 960 bytes, already
            // a multiple of 4, so it needs no padding.
            rows.insert(rows.end(), pixel, pixel + 3);
          }
        HostAviWriteVideo(w, rows.data(), rows.size());
      }
      ASSERT_TRUE(HostAviWriterClose(w, true));
    } else {
      HostTestStream stream;
      ASSERT_TRUE(HostTestBallStream(c.frames, o, &stream));
      ASSERT_TRUE(c.audio ? HostTestWriteMovWithPcm24(path, stream, o, 48000, 20480) : HostTestWriteMp4(path, stream, o));
    }
    MfVideoReader* r = MfVideoReaderOpen(path.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, o.width);
    EXPECT_EQ(r->height, o.height);
    EXPECT_EQ(r->frameCount, c.frames);
    // Comparing by multiplication accepts any form of the same rate, such as 30/1 or 30000/1000.
    EXPECT_EQ(r->rateNumerator, o.rate * r->rateDenominator);
    EXPECT_EQ(r->hasAudio, c.audio);
    if (MfTestRun("mediainfo --Version")) {
      EXPECT_EQ(MfTestMediaInfo(path, "Video", "FrameCount"), c.frames);
      EXPECT_EQ(MfTestMediaInfo(path, "Video", "Width"), o.width);
    }
    // Counts the reads up to the first failure. With B-frames the decoder still holds pictures
    // when the samples run out, and the count only matches if those are delivered too.
    uint32_t read = 0;
    while (MfVideoReaderReadFrame(r)) ++read;
    EXPECT_EQ(read, c.frames);
    MfVideoReaderClose(r);
  }
}

// Each byte is made unsigned before it is widened. Where char is signed, a byte such as 0x80 would
// otherwise spread ones over the higher bytes.
uint32_t Be32(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
         uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
}

void PutBe32(std::string* bytes, size_t at, uint32_t value) {
  // The most significant byte comes first: 40 is stored as 0, 0, 0, 40. The four bytes are
  // overwritten in place and must already exist.
  for (int i = 0; i < 4; ++i) (*bytes)[at + size_t(i)] = char(value >> (24 - 8 * i));
}

// Appends `box` to the H.264 sample entry of an MP4 whose movie box follows its data, growing the
// boxes around the entry.
void AddToVideoEntry(std::string* file, const std::string& box) {
  // The search starts at the sample table, because the same four letters can also appear among the
  // brands at the start of the file. A box begins with its size, 4 bytes before its type.
  const size_t entry = file->find("avc1", file->find("stsd")) - 4;
  const size_t end = entry + Be32(*file, entry);
  // Searching backwards from the entry finds the nearest box of each type, which is the one around
  // it even if another track comes earlier. Each of them grows by the inserted length, or the
  // parser would misread what follows.
  for (const char* tag : {"moov", "trak", "mdia", "minf", "stbl", "stsd"}) {
    const size_t at = file->rfind(tag, entry) - 4;
    PutBe32(file, at, Be32(*file, at) + uint32_t(box.size()));
  }
  PutBe32(file, entry, Be32(*file, entry) + uint32_t(box.size()));
  // The new box becomes the entry's last child. Only bytes after the media data move, so the chunk
  // offsets in the tables still point to the right samples.
  file->insert(end, box);
}

// A clean aperture of the width and height whose centre lies `dx`, `dy` pixels from the picture's.
std::string CleanAperture(uint32_t width, uint32_t height, int32_t dx, int32_t dy) {
  std::string box(40, '\0');
  PutBe32(&box, 0, 40);
  box.replace(4, 4, "clap");
  // Four fractions, each with denominator 1: width, height, horizontal and vertical offset. A
  // negative offset is stored in two's complement, so -2 becomes 0xFFFFFFFE. With the 8-byte
  // header this fills the 40 bytes.
  const uint32_t values[8] = {width, 1, height, 1, uint32_t(dx), 1, uint32_t(dy), 1};
  for (int i = 0; i < 8; ++i) PutBe32(&box, 8 + 4 * size_t(i), values[i]);
  return box;
}

// Only an aperture at the picture's top-left corner that fits inside it narrows the frames.
TEST(MfMedia, ApertureAtTheCornerNarrowsTheFrames) {
  TestTempFolder folder;
  HostTestStreamOptions o;  // 64 x 48
  HostTestStream stream;
  ASSERT_TRUE(HostTestBallStream(2, o, &stream));
  // The left edge is (64 - width) / 2 + dx and the top edge (48 - height) / 2 + dy. For 60 x 40 at
  // -2, -4 both are 0, and with dx = -1 the left edge is 1. The 68-wide and 52-high cases also
  // start at the corner and are refused for their size alone.
  const struct Case {
    uint32_t width, height;
    int32_t dx, dy;
    uint32_t wantWidth, wantHeight;
  } cases[] = {
      {60, 40, -2, -4, 60, 40},  // corner at 0, 0
      {60, 40, 0, 0, 64, 48},    // centred: an offset corner
      {60, 40, -1, -4, 64, 48},  // one pixel to the right
      {68, 40, 2, -4, 64, 48},   // wider than the picture
      {60, 52, -2, 2, 64, 48},   // taller than the picture
      {64, 48, 0, 0, 64, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.dx) + ", " +
                 std::to_string(c.dy));
    const std::string path = folder.Name("clap.mp4");
    // The file is made afresh for each case, since patching it again would leave two apertures in
    // one entry.
    ASSERT_TRUE(HostTestWriteMp4(path, stream, o));
    std::string bytes = folder.Read("clap.mp4");
    AddToVideoEntry(&bytes, CleanAperture(c.width, c.height, c.dx, c.dy));
    folder.Write("clap.mp4", bytes);
    MfVideoReader* r = MfVideoReaderOpen(path.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, c.wantWidth);
    EXPECT_EQ(r->height, c.wantHeight);
    EXPECT_EQ(r->frameCount, 2u);
    ASSERT_EQ(MfVideoReaderReadFrame(r), 1);
    // The pitch follows the narrowed width, 60 x 4 = 240 in the first case, so callers see packed
    // rows.
    EXPECT_EQ(r->pitch, int32_t(c.wantWidth * 4));
    MfVideoReaderClose(r);
  }
}

// A fake 10-bit decoder: P010 pictures of a constant signal, `extra` bytes longer than the rows need.
struct FakeP010 {
  // The members are static because the decoder interface consists of plain functions. A test sets
  // them before it reads, and they keep their values until they are changed.
  static inline size_t extra = 0;
  static inline uint32_t width = 0, codedHeight = 0;
  static inline std::vector<uint8_t> picture;
  // The handle only has to be non-null to report success; Decode ignores it and works on the
  // static members.
  static void* Open(const HostMediaFile* file) { return file->hasVideo ? &picture : nullptr; }
  static int32_t Decode(void*, const uint8_t* sample, size_t, const uint8_t** data, size_t* length) {
    // A null sample asks for pictures still held back. This decoder holds none, so it answers 0.
    if (!sample) return 0;
    // The chroma plane has half as many rows as the luma, rounded up. For 64 x 48 that is 72 rows
    // of 128 bytes, 9216 in all.
    const size_t pitch = size_t(width) * 2, rows = codedHeight + (codedHeight + 1) / 2;
    picture.assign(pitch * rows + extra, 0);
    // Words are little-endian, so setting the second byte of each gives 0x8000.
    for (size_t i = 0; i < pitch * codedHeight; i += 2) picture[i + 1] = 0x80;  // luma 0x8000
    for (size_t i = pitch * codedHeight; i + 1 < pitch * rows; i += 2) picture[i + 1] = 0x80;  // neutral chroma
    *data = picture.data();
    *length = picture.size();
    return 1;
  }
  static void Close(void*) {}
};

TEST(MfMedia, HdrVideoWithAndWithoutATenBitDecoder) {
  TestTempFolder folder;
  const std::string path = folder.Name("pq.mp4");
  HostTestStreamOptions pq;
  pq.pq = true;
  HostTestStream stream;
  ASSERT_TRUE(HostTestBallStream(3, pq, &stream));
  ASSERT_TRUE(HostTestWriteMp4(path, stream, pq));
  gMessages.clear();
  MfVideoReader* r = MfVideoReaderOpen(path.c_str(), Collect);
  ASSERT_NE(r, nullptr);
  // Without a 10-bit decoder the file still opens, with one message, and its pictures come as
  // ordinary 32-bit pixels marked as not HDR.
  EXPECT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(r->pixelSize, 32);
  EXPECT_EQ(r->hdrKind, 0);
  EXPECT_EQ(MfVideoReaderReadFrame(r), 1);
  MfVideoReaderClose(r);

  // Static storage keeps the table valid for as long as it may be registered.
  static const HostP010Decoder fake{FakeP010::Open, FakeP010::Decode, FakeP010::Close};
  HostMediaSetP010Decoder(&fake);
  FakeP010::width = 64;
  FakeP010::codedHeight = 48;
  const struct Case {
    size_t extra;
    int32_t reads;
  } cases[] = {{0, 1}, {100, 1}};
  for (const Case& c : cases) {
    FakeP010::extra = c.extra;
    gMessages.clear();
    r = MfVideoReaderOpen(path.c_str(), Collect);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(gMessages.empty());
    EXPECT_EQ(r->pixelSize, 128);
    EXPECT_EQ(r->hdrKind, 1);
    EXPECT_EQ(r->primaries, 9);
    ASSERT_EQ(MfVideoReaderReadFrame(r), c.reads);
    const float* p = static_cast<const float*>(r->currentFrame);
    // Neutral chroma must give a grey, so the channels have to agree; the alpha of a converted
    // pixel is 1.
    EXPECT_NEAR(p[1], p[0], 1e-6);
    EXPECT_GT(p[0], 0.0f);
    EXPECT_EQ(p[3], 1.0f);
    MfVideoReaderClose(r);
  }
  // A buffer shorter than two bytes a pixel fails the read.
  FakeP010::width = 30;
  FakeP010::extra = 0;
  r = MfVideoReaderOpen(path.c_str(), nullptr);
  ASSERT_NE(r, nullptr);
  // A picture 30 wide has 60 x 72 = 4320 bytes, while the stream's 64 pixels need 9216. The open
  // succeeds because the size is only known once a picture has been decoded.
  EXPECT_EQ(MfVideoReaderReadFrame(r), 0);
  MfVideoReaderClose(r);
  // The registration is global, so it is withdrawn here; later tests would otherwise decode HDR
  // files with the fake.
  HostMediaSetP010Decoder(nullptr);
}

TEST(MfMedia, ConverterRowsTakeTheirChromaAsPlaced) {
  // Two pixels, four rows, two chroma rows; only chroma row 0 carries colour (Cb at its maximum).
  MfP010Converter* c = MfP010ConverterCreate(1, 4, 2, 9, 2, 4);
  ASSERT_NE(c, nullptr);
  const int32_t pitch = 4;
  // Four luma rows and two chroma rows of two words each, all at the neutral middle value.
  std::vector<uint16_t> words(2 * (4 + 2), 0x8000);
  // Word 8 is the first after the luma, the Cb of chroma row 0. 0x8000 + 112 x 256 is 0xF000, the
  // top of the video range.
  words[2 * 4] = 0x8000 + 112 * 256;
  std::vector<float> out(2 * 4 * 4);
  for (uint32_t row = 0; row < 4; ++row)
    MfP010ConvertRow(c, reinterpret_cast<const uint8_t*>(words.data()), pitch, 2, 4, row, out.data());
  const auto blue = [&](uint32_t row, uint32_t x) { return out[(row * 2 + x) * 4]; };
  const auto green = [&](uint32_t row, uint32_t x) { return out[(row * 2 + x) * 4 + 1]; };
  // Rows 0 and 1 are 3/4 chroma row 0, row 2 1/4 of it; the last row's far row is its near one.
  EXPECT_EQ(blue(0, 0), blue(0, 1));
  EXPECT_EQ(blue(0, 0), blue(1, 0));
  EXPECT_GT(blue(1, 0), blue(2, 0));
  EXPECT_GT(blue(2, 0), blue(3, 0));
  // The last row takes its chroma from row 1 alone. That row is neutral, so blue and green are
  // equal.
  EXPECT_EQ(blue(3, 0), green(3, 0));
  MemFree(c);

  // Three rows, two chroma rows: the last row is 3/4 of chroma row 1 and 1/4 of row 0, and nothing
  // past the second chroma row is read (the buffer ends there).
  c = MfP010ConverterCreate(1, 4, 2, 9, 2, 3);
  ASSERT_NE(c, nullptr);
  std::vector<uint16_t> odd(2 * (3 + 2), 0x8000);
  // With three luma rows the chroma starts at word 6 instead of 8.
  odd[2 * 3] = 0x8000 + 112 * 256;
  std::vector<float> oddOut(2 * 3 * 4);
  for (uint32_t row = 0; row < 3; ++row)
    MfP010ConvertRow(c, reinterpret_cast<const uint8_t*>(odd.data()), pitch, 2, 3, row, oddOut.data());
  const auto oddBlue = [&](uint32_t row) { return oddOut[row * 2 * 4]; };
  EXPECT_EQ(oddBlue(0), blue(0, 0));
  EXPECT_EQ(oddBlue(1), blue(1, 0));
  // Row 2 mixes the same two chroma rows with the same weights as in the four-row picture, so the
  // result must be identical and not just close.
  EXPECT_EQ(oddBlue(2), blue(2, 0));
  EXPECT_GT(oddBlue(1), oddBlue(2));
  MemFree(c);
}

TEST(MfMedia, HalfFloatsBecomeFloats) {
  // Two pixels in the order red, green, blue, alpha; the output has blue first. The values cover
  // the smallest subnormal, infinity, NaN and negative zero besides ordinary numbers.
  const uint16_t halves[8] = {0x3C00, 0xC000, 0x0001, 0x7C00, 0x7E00, 0x8000, 0x3555, 0x3800};
  float out[8];
  MfHalfToFloat(halves, out, 2, 1);
  EXPECT_EQ(out[0], 0.0f * 0 + std::ldexp(1.0f, -24));  // B of pixel 0 (the third half)
  EXPECT_EQ(out[1], -2.0f);
  EXPECT_EQ(out[2], 1.0f);
  EXPECT_TRUE(std::isinf(out[3]));
  // 0x3555 has a scale of 1/4 and a fraction of 341/1024, which gives (1 + 341/1024) / 4 exactly.
  EXPECT_EQ(out[4], 0.333251953125f);
  // Negative zero compares equal to zero, so the sign bit has to be tested separately.
  EXPECT_TRUE(std::signbit(out[5]) && out[5] == 0.0f);
  EXPECT_TRUE(std::isnan(out[6]));
  EXPECT_EQ(out[7], 0.5f);
}

TEST(MfMedia, InputAndAudioInputReadThroughTheSystemReader) {
  TestTempFolder folder;
  const std::string path = folder.Name("clip.mov");
  ASSERT_EQ(WriteClip(folder.Name("clip.avi"), 0, 16, 8, 0, 5), 1);
  // The bytes stay those of an AVI under a .mov name. Both inputs open it, so the container is
  // recognised from the content and not from the extension.
  std::filesystem::rename(folder.Name("clip.avi"), path);
  InputRecord* r = InputOpen(path.c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Collect);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->formatCode, INPUT_FORMAT_MF);
  EXPECT_STREQ(r->formatText, "Windows Media");
  EXPECT_EQ(r->sourceKind, 0x40000000u);
  EXPECT_EQ(r->sourceFrameCount, 5u);
  InputClose(r);
  // The third number is the source kind that the video input reported above; it leads the audio
  // input to the same reader.
  AudioInRecord* a = AudioInOpen(path.c_str(), 0, 0, 0x40000000, 0, 0, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->formatText, "Windows Media");
  EXPECT_EQ(a->sourceRate, 48000u);
  AudioInClose(a);
}

}  // namespace

namespace {

// Every read's frame (empty when the read fails) of the first `reads` reads.
std::vector<std::vector<uint8_t>> ReadFrames(const std::string& path, int reads) {
  std::vector<std::vector<uint8_t>> frames;
  MfVideoReader* r = MfVideoReaderOpen(path.c_str(), nullptr);
  // An unopened file gives an empty list, which callers notice by checking the number of frames.
  if (!r) return frames;
  for (int n = 0; n < reads; ++n) {
    const auto* pixels = static_cast<const uint8_t*>(r->currentFrame);
    // The empty entry is added before the read, so a failed read keeps its place and later frames
    // stay at their own index.
    frames.emplace_back();
    if (MfVideoReaderReadFrame(r)) {
      pixels = static_cast<const uint8_t*>(r->currentFrame);
      // The pixels are copied because the reader's current frame changes with the next read. The
      // size assumes packed rows of four bytes a pixel.
      frames.back().assign(pixels, pixels + size_t(r->width) * r->height * 4);
    }
  }
  MfVideoReaderClose(r);
  return frames;
}

// OpenH264 holds a picture back when the stream does not state its reordering depth (x264 without
// B-frames through mp4mux). When a sample fails, that picture still comes at its own read and the
// failure at the broken sample's; the pictures after it keep their places.
TEST(MfMedia, ABrokenSampleLeavesTheHeldPictureInItsPlace) {
  if (std::system("gst-inspect-1.0 x264enc > /dev/null 2>&1 && gst-inspect-1.0 mp4mux > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "GStreamer's x264enc and mp4mux are not installed";
  TestTempFolder folder;
  const std::string whole = folder.Name("whole.mp4");
  // There are 16 frames with a key frame at least every fourth one, so damage to one sample lasts
  // for three further frames at most. The time limit stops a hanging pipeline from blocking the
  // test.
  ASSERT_EQ(std::system(("timeout 120 gst-launch-1.0 -q videotestsrc num-buffers=16 pattern=ball ! "
                         "video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! x264enc bframes=0 key-int-max=4 ! mp4mux ! "
                         "filesink location=" + whole + " > /dev/null 2>&1").c_str()),
            0);
  const std::vector<std::vector<uint8_t>> want = ReadFrames(whole, 16);
  ASSERT_EQ(want.size(), 16u);
  // The intact file has to give every picture first, since these frames are the reference for the
  // broken copies.
  for (const auto& frame : want) ASSERT_FALSE(frame.empty());
  for (const size_t broken : {1u, 3u, 9u}) {
    std::string bytes = folder.Read("whole.mp4");
    {
      // The index of the whole file supplies the sample offsets. They also hold in the copied
      // bytes, which have the same layout.
      HostFileSource file(whole.c_str());
      HostMediaFile media;
      ASSERT_TRUE(HostMediaOpen(file.source, &media));
      // Samples stored in display order have the same index as the reads, so the broken sample's
      // number is also the number of the read that must fail.
      ASSERT_EQ(media.video.inDisplayOrder, 1);
      // A NAL length that runs past its sample.
      std::memset(&bytes[media.video.samples[broken].offset], 0x7F, 4);
    }
    folder.Write("broken.mp4", bytes);
    const std::vector<std::vector<uint8_t>> got = ReadFrames(folder.Name("broken.mp4"), 16);
    ASSERT_EQ(got.size(), 16u);
    // Includes the picture that the decoder may still hold when it meets the broken sample; it
    // must not be lost or arrive late.
    for (size_t n = 0; n < broken; ++n) EXPECT_TRUE(got[n] == want[n]) << broken << " " << n;
    EXPECT_TRUE(got[broken].empty()) << broken;
    // The frames that need the broken one fail; the first that comes again is in its place.
    size_t next = broken + 1;
    while (next < 16 && got[next].empty()) ++next;
    // Recovery has to happen before the end, or the comparison that follows would check nothing.
    ASSERT_LT(next, 16u) << broken;
    for (size_t n = next; n < 16; ++n) EXPECT_TRUE(got[n] == want[n]) << broken << " " << n;
  }
}

}  // namespace
