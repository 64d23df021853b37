// The audio input's open and read of WAV, RF64 and raw samples: sox-made files of every depth, the
// header cases, channel selection and acceptance, a sparse RF64 file beyond 4 GiB, start offsets,
// ranges, channel groups and the switches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/audio_input.h"
#include "media/testing/audio_input_test_support.h"
#include "media/korva_services.h"
#include "shell/frame_ranges.h"
#include "shell/switches.h"

namespace {

// Owns one open record for a scope: the destructor hands it to AudioInClose, also when a failed
// ASSERT leaves the test early. Tests that expect a refused open hold a null record here, and that
// null is passed on too. Don't copy an Opened, since both copies would close the same record.
struct Opened {
  AudioInRecord* r;
  explicit Opened(AudioInRecord* record) : r(record) {}
  ~Opened() { AudioInClose(r); }
};

// Frame f of channel c holds 1000 x c + f (mod 1000 per channel).
std::vector<int16_t> Numbered(uint32_t channels, uint32_t frames) {
  // Samples are interleaved as in a WAV data chunk, so with six channels frame 0 is 0, 1000, 2000,
  // 3000, 4000, 5000. The value alone tells which channel and frame it came from, and even with
  // eight channels it stays at or below 7999, well inside 16 bits.
  std::vector<int16_t> s;
  for (uint32_t f = 0; f < frames; ++f)
    for (uint32_t c = 0; c < channels; ++c) s.push_back(int16_t(1000 * c + f % 1000));
  return s;
}

// Takes sox as the reference: it makes a file in the given format, converts that file to raw
// 16-bit samples, and the input's own conversion is compared with the result sample by sample.
TEST(AudioInWav, SoxDepthsChannelsAndRates) {
  if (!HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
  TestTempFolder folder;
  const struct {
    uint32_t bits;
    const char* encoding;
    uint32_t channels, rate;
  } cases[] = {
      {16, "signed-integer", 1, 44100},  {16, "signed-integer", 2, 48000},  {8, "unsigned-integer", 1, 8000},
      {8, "unsigned-integer", 2, 22050}, {24, "signed-integer", 2, 96000},  {32, "signed-integer", 1, 44100},
      {32, "floating-point", 2, 192000}, {64, "floating-point", 1, 32000},  {16, "signed-integer", 6, 48000},
      {24, "signed-integer", 8, 48000},  {32, "floating-point", 6, 11025},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " " + c.encoding + " " + std::to_string(c.channels) + " ch " +
                 std::to_string(c.rate) + " Hz");
    std::string tones;
    // The channels get different pitches, 300 Hz, 470 Hz, 640 Hz and so on, so that a swapped or
    // mixed-up channel shows as a large difference. The highest, 1490 Hz for channel 7, is far
    // below half of the lowest rate, 8000 Hz.
    for (uint32_t ch = 0; ch < c.channels; ++ch) tones += " sine " + std::to_string(300 + 170 * ch);
    const std::string wav = folder.Name("in.wav"), ref = folder.Name("ref.raw");
    ASSERT_TRUE(RunQuiet("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b " +
                    std::to_string(c.bits) + " -e " + c.encoding + " '" + wav + "' synth 0.3" + tones + " vol 0.45"));
    // With -D sox adds no dither. Dither noise in the reference would make the exact comparison
    // for 16-bit files fail.
    ASSERT_TRUE(RunQuiet("sox -D '" + wav + "' -b 16 -e signed-integer -t raw '" + ref + "'"));
    const std::vector<int16_t> want = Raw16(folder.Read("ref.raw"));
    Opened in(AudioInOpen(wav.c_str(), 0, 0, 0, 0, 0, nullptr));
    ASSERT_NE(in.r, nullptr);
    EXPECT_STREQ(in.r->formatText, "Wave");
    EXPECT_EQ(in.r->sourceBits, c.bits);
    EXPECT_EQ(in.r->sourceChannels, c.channels);
    EXPECT_EQ(in.r->sourceRate, c.rate);
    EXPECT_EQ(in.r->sourceIsFloat, c.encoding[0] == 'f');
    // Track 0 of a file with several channels delivers the first two as stereo, and a mono file
    // stays mono.
    const uint32_t out = c.channels == 1 ? 1 : 2;
    ASSERT_EQ(in.r->outputChannels, out);
    const std::vector<int16_t> got = ReadAll(in.r);
    // The reference still has all source channels while the input delivers one or two, so the
    // lengths are compared in frames and not in samples.
    ASSERT_EQ(got.size() / out, want.size() / c.channels);
    ASSERT_EQ(AudioInOutputBytes(in.r), got.size() * 2);
    int worst = 0;
    // Both sides are indexed by frame with their own stride: for six channels, output frame 10
    // starts at got[20] and is compared with want[60] and want[61].
    for (size_t f = 0; f < got.size() / out; ++f)
      for (uint32_t ch = 0; ch < out; ++ch)
        worst = std::max(worst, std::abs(int(got[f * out + ch]) - int(want[f * c.channels + ch])));
    // 16-bit samples need no conversion and must match exactly. The other depths may differ from
    // sox by one 16-bit step, which leaves room for a different rounding.
    EXPECT_LE(worst, c.bits == 16 ? 0 : 1);
  }
}

// Checks the two ends of the 16-bit range for three source formats, where a wrong sign, shift or
// missing clamp would wrap the value.
TEST(AudioInWav, ConversionEnds) {
  TestTempFolder folder;
  // 24-bit 0x7FFFFF and 0x800000; 8-bit 0 and 255; 32-bit float beyond full scale.
  const struct {
    // The data strings are built with an explicit length because they contain zero bytes, which
    // would end a plain C string. Worked values: 8-bit 255 gives (255 - 128) x 256 = 32512 and 128
    // gives 0; 24-bit 0x7FFFFF keeps its upper 16 bits, 32767; the floats are 2.0 and -2.0 and are
    // clamped to 32767 and -32768.
    std::string file;
    std::vector<int16_t> want;
  } cases[] = {
      {WavRiff(WavChunk("fmt ", WavFmtBody(1, 1, 8000, 24)) + WavChunk("data", std::string("\xFF\xFF\x7F\x00\x00\x80", 6))),
       {32767, -32768}},
      {WavRiff(WavChunk("fmt ", WavFmtBody(1, 1, 8000, 8)) + WavChunk("data", std::string("\x00\xFF\x80", 3))), {-32768, 32512, 0}},
      {WavRiff(WavChunk("fmt ", WavFmtBody(3, 1, 8000, 32)) + WavChunk("data", std::string("\x00\x00\x00\x40\x00\x00\x00\xC0", 8))),
       {32767, -32768}},
  };
  for (const auto& c : cases) {
    folder.Write("a.wav", c.file);
    Opened in(AudioInOpen(folder.Name("a.wav").c_str(), 0, 0, 0, 0, 0, nullptr));
    ASSERT_NE(in.r, nullptr);
    EXPECT_EQ(ReadAll(in.r), c.want);
  }
}

// Runs small hand-built headers through one table. A case either opens and yields a known first
// frame, or is refused with one of two messages: the general error for a broken or unknown
// structure, the unsupported one for a readable header whose rate, depth, channel count or track
// is not accepted.
TEST(AudioInWav, HeadersTracksAndLimits) {
  TestTempFolder folder;
  const std::string six = WavPcmBytes(Numbered(6, 100));
  const std::string fmt16 = WavChunk("fmt ", WavFmtBody(1, 1, 8000, 16));
  const std::string data16 = WavChunk("data", WavPcmBytes({5, 6, 7}));
  // This ds64 body is 8 bytes long and ends before the 64-bit data size. Its case still opens,
  // because the data chunk carries a usable size of its own.
  std::string shortDs64;
  WavAppendU64(shortDs64, 0);
  // A full ds64 body of 8 + 8 + 4 = 20 bytes. Its case keeps the chunk header and 4 body bytes and
  // adds 2 more, so the file ends inside a chunk that announces 20.
  std::string bigDs64 = shortDs64;
  WavAppendU64(bigDs64, 6);
  WavAppendU32(bigDs64, 0);
  // A chunk header that announces 1000 bytes with nothing behind it; a reader that trusted the
  // size would seek past the end of the file.
  std::string pastEnd = "LIST";
  WavAppendU32(pastEnd, 1000);
  const char* kError = "Error opening the audio input file.";
  const char* kUnsupported = "Unsupported audio format in the input file.";
  const struct {
    const char* what;
    std::string file;
    // Without flags the track picks an output layout: in the six-channel file 0 is channels 0 and
    // 1, 1 is channel 2, 2 is channel 3 and 3 is channels 4 and 5. With AUDIOIN_SINGLE_CHANNEL the
    // same number is a channel index from 0. A rate of 0 keeps the source's rate.
    uint32_t track, flags, rate;
    const char* message;  // null: opens
    // Left empty, it asks just for a successful open, as in the case of 48,000 Hz into 100 Hz.
    std::vector<int16_t> first;  // the first output frame
  } cases[] = {
      {"plain", WavRiff(fmt16 + data16), 0, 0, 0, nullptr, {5}},
      {"LIST between fmt and data", WavRiff(fmt16 + WavChunk("LIST", "abcd") + data16), 0, 0, 0, nullptr, {5}},
      {"odd chunk with its pad byte", WavRiff(fmt16 + WavChunk("junk", "abc") + data16), 0, 0, 0, nullptr, {5}},
      {"data before fmt", WavRiff(data16 + fmt16), 0, 0, 0, kError, {}},
      {"chunk past the end", WavRiff(fmt16 + pastEnd), 0, 0, 0, kError, {}},
      {"fmt under 16 bytes", WavRiff(WavChunk("fmt ", WavFmtBody(1, 1, 8000, 16, 1, 14)) + data16), 0, 0, 0, kError, {}},
      {"extensible under 28 bytes", WavRiff(WavChunk("fmt ", WavFmtBody(0xFFFE, 1, 8000, 16, 1, 26)) + data16), 0, 0, 0, kError, {}},
      {"extensible of another sub-format", WavRiff(WavChunk("fmt ", WavFmtBody(0xFFFE, 1, 8000, 16, 2)) + data16), 0, 0, 0, kError, {}},
      {"format tag 2", WavRiff(WavChunk("fmt ", WavFmtBody(2, 1, 8000, 16)) + data16), 0, 0, 0, kError, {}},
      {"no data", WavRiff(fmt16), 0, 0, 0, kError, {}},
      {"not RIFF", "RIFX" + WavRiff(fmt16 + data16).substr(4), 0, 0, 0, kError, {}},
      {"0 channels", WavRiff(WavChunk("fmt ", WavFmtBody(1, 0, 8000, 16)) + data16), 0, 0, 0, kError, {}},
      {"rate 0", WavRiff(WavChunk("fmt ", WavFmtBody(1, 1, 0, 16)) + data16), 0, 0, 0, kUnsupported, {}},
      {"12-bit", WavRiff(WavChunk("fmt ", WavFmtBody(1, 1, 8000, 12)) + data16), 0, 0, 0, kUnsupported, {}},
      {"20-bit", WavRiff(WavChunk("fmt ", WavFmtBody(1, 1, 8000, 20)) + data16), 0, 0, 0, kUnsupported, {}},
      {"9 channels", WavRiff(WavChunk("fmt ", WavFmtBody(1, 9, 8000, 16)) + data16), 0, 0, 0, kUnsupported, {}},
      {"ds64 short", WavRiff(WavChunk("ds64", shortDs64) + fmt16 + data16, "RF64"), 0, 0, 0, nullptr, {5}},
      {"ds64 beyond the file", WavRiff(WavChunk("ds64", bigDs64).substr(0, 12) + "\xFF\xFF", "RF64"), 0, 0, 0, kError, {}},
      {"6 channels, track 0", WavRiff(WavChunk("fmt ", WavFmtBody(0xFFFE, 6, 8000, 16)) + WavChunk("data", six)), 0, 0, 0, nullptr, {0, 1000}},
      {"6 channels, track 1", WavRiff(WavChunk("fmt ", WavFmtBody(0xFFFE, 6, 8000, 16)) + WavChunk("data", six)), 1, 0, 0, nullptr, {2000}},
      {"6 channels, track 2", WavRiff(WavChunk("fmt ", WavFmtBody(0xFFFE, 6, 8000, 16)) + WavChunk("data", six)), 2, 0, 0, nullptr, {3000}},
      {"6 channels, track 3", WavRiff(WavChunk("fmt ", WavFmtBody(0xFFFE, 6, 8000, 16)) + WavChunk("data", six)), 3, 0, 0, nullptr, {4000, 5000}},
      {"6 channels, track 4", WavRiff(WavChunk("fmt ", WavFmtBody(0xFFFE, 6, 8000, 16)) + WavChunk("data", six)), 4, 0, 0, kUnsupported, {}},
      {"6 channels, single channel 5", WavRiff(WavChunk("fmt ", WavFmtBody(0xFFFE, 6, 8000, 16)) + WavChunk("data", six)), 5,
       AUDIOIN_SINGLE_CHANNEL, 0, nullptr, {5000}},
      {"6 channels, single channel 6", WavRiff(WavChunk("fmt ", WavFmtBody(0xFFFE, 6, 8000, 16)) + WavChunk("data", six)), 6,
       AUDIOIN_SINGLE_CHANNEL, 0, kUnsupported, {}},
      {"1,000,000 Hz into 1,000 Hz", WavRiff(WavChunk("fmt ", WavFmtBody(1, 1, 1000000, 16)) + data16), 0, 0, 1000, kUnsupported, {}},
      {"1,000,001 Hz", WavRiff(WavChunk("fmt ", WavFmtBody(1, 1, 1000001, 16)) + data16), 0, 0, 0, kUnsupported, {}},
      {"48,000 Hz into 100 Hz", WavRiff(WavChunk("fmt ", WavFmtBody(1, 1, 48000, 16)) + data16), 0, 0, 100, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    folder.Write("a.wav", c.file);
    // The message is a static shared by all tests, so text left by an earlier case could otherwise
    // satisfy the check below.
    LastAudioMessage().clear();
    Opened in(AudioInOpen(folder.Name("a.wav").c_str(), c.rate, c.track, c.flags, 0, 0, KeepAudioMessage));
    if (c.message) {
      EXPECT_EQ(in.r, nullptr);
      EXPECT_EQ(LastAudioMessage(), c.message);
      continue;
    }
    ASSERT_NE(in.r, nullptr) << LastAudioMessage();
    std::vector<int16_t> frame(in.r->outputChannels);
    if (c.first.empty()) continue;
    // Asks for exactly one output frame. The buffer is sized from the record's channel count, so a
    // wrong count also fails the comparison with the expected frame.
    ASSERT_EQ(AudioInRead(in.r, frame.data(), in.r->outputBytesPerFrame), in.r->outputBytesPerFrame);
    EXPECT_EQ(frame, c.first);
  }
  // Every track number of an 8-channel file opens or is refused, and none reads outside the frame.
  folder.Write("8.wav", WavRiff(WavChunk("fmt ", WavFmtBody(0xFFFE, 8, 8000, 16)) + WavChunk("data", WavPcmBytes(Numbered(8, 10)))));
  // Running to 300 takes the number past 255: a track cut to one byte would turn 256 into 0 and
  // open where a refusal is expected.
  for (uint32_t track = 0; track <= 300; ++track) {
    for (uint32_t flags : {0u, AUDIOIN_SINGLE_CHANNEL}) {
      Opened in(AudioInOpen(folder.Name("8.wav").c_str(), 0, track, flags, 0, 0, nullptr));
      // As single channels the eight indexes 0 to 7 open; as layouts the numbers 0 to 4 do.
      const bool opens = flags ? track < 8 : track <= 4;
      ASSERT_EQ(in.r != nullptr, opens) << track << " " << flags;
      if (in.r) {
        // Whatever the track selects, all 10 frames must arrive with as many samples as the record
        // says it has output channels.
        EXPECT_EQ(ReadAll(in.r).size(), 10u * in.r->outputChannels);
      }
    }
  }
}

// Covers how a name is resolved and which failures report a message. A name that cannot be found,
// or a format excluded by AUDIOIN_ONLY_KORVA, fails silently, while a file that is found but not
// understood reports why.
TEST(AudioInWav, NamesAndMessages) {
  TestTempFolder folder;
  folder.Write("song.wav", Wav16(8000, 1, {1, 2, 3}));
  folder.Write("list.lst", "song.wav\n");
  {
    // The name has no extension. The open finds song.wav, and the record keeps the full name that
    // was found, not the one that was asked for.
    Opened in(AudioInOpen(folder.Name("song").c_str(), 0, 0, 0, 0, 0, nullptr));
    ASSERT_NE(in.r, nullptr);
    EXPECT_EQ(std::string(in.r->name), folder.Name("song.wav"));
  }
  LastAudioMessage().clear();
  EXPECT_EQ(AudioInOpen(folder.Name("missing").c_str(), 0, 0, 0, 0, 0, KeepAudioMessage), nullptr);
  EXPECT_EQ(LastAudioMessage(), "") << "a name that does not open fails without a message";
  folder.Write("noise.wav", "not a sound at all");
  EXPECT_EQ(AudioInOpen(folder.Name("noise.wav").c_str(), 0, 0, 0, 0, 0, KeepAudioMessage), nullptr);
  EXPECT_EQ(LastAudioMessage(), "Error opening the audio input file.");
  // This expects no Korvane table to be registered. The AudioInKorva test registers one and takes
  // it out again at its end, so the order of the two tests does not matter.
  folder.Write("old.krv", "KRV");
  EXPECT_EQ(AudioInOpen(folder.Name("old.krv").c_str(), 0, 0, 0, 0, 0, KeepAudioMessage), nullptr);
  EXPECT_EQ(LastAudioMessage(), "Korvane files are not supported in this build.");
  LastAudioMessage().clear();
  EXPECT_EQ(AudioInOpen(folder.Name("song.wav").c_str(), 0, 0, AUDIOIN_ONLY_KORVA, 0, 0, KeepAudioMessage), nullptr);
  EXPECT_EQ(LastAudioMessage(), "");
  for (uint32_t selector : {AUDIOIN_ONLY_MOV, AUDIOIN_ONLY_MF}) {
    EXPECT_EQ(AudioInOpen(folder.Name("song.wav").c_str(), 0, 0, selector, 0, 0, KeepAudioMessage), nullptr);
    EXPECT_EQ(LastAudioMessage(), "Error opening the audio input file.");
  }
}

// Headerless files are described by a packed format word and a number of bytes to skip. A skip
// that reaches or passes the end still opens, as an empty sound.
TEST(AudioInWav, RawSamples) {
  TestTempFolder folder;
  folder.Write("a.raw", WavPcmBytes({10, 20, 30, 40, 50, 60}));
  folder.Write("empty.raw", "");
  // Packs the rate above the low three bits, which hold the type less 1: word(8000, 4) is 64003,
  // that is 8000 x 8 + 3. AudioInParseSwitches is tested for the same packing in the switch table.
  const auto word = [](uint32_t rate, uint32_t type) { return rate * 8 - 1 + type; };
  const struct {
    const char* name;
    uint32_t flags;
    // Counted in bytes, not samples. Of the 12 bytes in a.raw, a skip of 4 drops the 16-bit
    // samples 10 and 20; a skip of 11 with type 1 leaves the last byte, the high half of 60, which
    // is 0 and becomes -32768.
    uint64_t skip;
    std::vector<int16_t> want;
  } cases[] = {
      {"a.raw", word(8000, 4), 0, {10, 20, 30, 40, 50, 60}},
      {"a.raw", word(8000, 3), 4, {30, 40, 50, 60}},
      {"a.raw", word(8000, 4), 8, {50, 60}},
      {"a.raw", word(8000, 1), 11, {(60 >> 8) * 256 - 32768}},
      {"a.raw", word(8000, 3), 12, {}},
      {"a.raw", word(8000, 3), 1000, {}},
      {"empty.raw", word(8000, 3), 0, {}},
      {"empty.raw", word(8000, 3), 5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " skip " + std::to_string(c.skip));
    Opened in(AudioInOpen(folder.Name(c.name).c_str(), 0, 0, c.flags, c.skip, 0, nullptr));
    ASSERT_NE(in.r, nullptr);
    // want.size() / outputChannels is the number of frames, and the record's size counts those in
    // source bytes. For the single 8-bit sample that is 1 byte, although its output takes 2.
    EXPECT_EQ(in.r->dataSize, c.want.size() * in.r->sourceBytesPerFrame / in.r->outputChannels);
    EXPECT_EQ(ReadAll(in.r), c.want);
    // A start offset on an empty sound pads nothing.
    AudioInRecord* shifted = AudioInOpen(folder.Name(c.name).c_str(), 0, 0, c.flags, c.skip, -500, nullptr);
    ASSERT_NE(shifted, nullptr);
    // The offset moves the sound within its own length and does not extend it, so the sample count
    // stays the same for the other cases as well.
    EXPECT_EQ(ReadAll(shifted).size(), c.want.size());
    AudioInClose(shifted);
  }
}

// An RF64 header (data size 0xFFFFFFFF, the size in "ds64") over a sparse file of over 5 GiB of 16-bit
// stereo at 48 kHz, with numbered frames written near its end.
TEST(AudioInWav, SparseRf64BeyondFourGiB) {
  TestTempFolder folder;
  // 699051 video frames of 1920 sample frames of 4 bytes make 5,368,711,680 bytes, 2560 more than
  // 5 GiB. Being a whole number of video frames lets the range near the end fall on an exact
  // sample frame.
  const uint64_t dataBytes = 699051ull * 1920 * 4;  // just over 5 GiB, a whole number of 25 fps frames
  std::string ds64;
  // The RIFF size counts what follows the first 8 bytes of the file: 36 for the ds64 chunk, 8 for
  // the data header, 28 for "WAVE" and the fmt chunk, then the data.
  WavAppendU64(ds64, dataBytes + 36 + 8 + 28);
  WavAppendU64(ds64, dataBytes);
  // The sample count is left at 0, so the length checked below has to come from the data size
  // before it.
  WavAppendU64(ds64, 0);
  WavAppendU32(ds64, 0);
  std::string head = "RF64";
  WavAppendU32(head, 0xFFFFFFFF);
  head += "WAVE" + WavChunk("ds64", ds64) + WavChunk("fmt ", WavFmtBody(1, 2, 48000, 16)) + "data";
  WavAppendU32(head, 0xFFFFFFFF);
  const std::string name = folder.Name("big.wav");
  folder.Write("big.wav", head);
  const int fd = open(name.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Extending the file leaves a hole that reads as zeros, so on a file system with sparse files
  // the 5 GiB take almost no disk space. The descriptor is closed first on failure because
  // GTEST_SKIP returns from the test.
  if (ftruncate(fd, off_t(head.size() + dataBytes)) != 0) {
    close(fd);
    GTEST_SKIP() << "no room for a sparse 5 GiB file";
  }
  const uint64_t frames = dataBytes / 4;
  const uint64_t tailFrame = frames - 48000;  // the last second
  std::vector<int16_t> tail;
  // The right channel is the negated left one, so exchanged channels show. The modulo keeps the
  // values inside 16 bits.
  for (uint64_t f = 0; f < 48000; ++f) tail.insert(tail.end(), {int16_t(f % 30000), int16_t(-int16_t(f % 30000))});
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size() * 2, off_t(head.size() + tailFrame * 4)), ssize_t(tail.size() * 2));
  close(fd);

  Opened in(AudioInOpen(name.c_str(), 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(in.r, nullptr);
  EXPECT_EQ(in.r->dataSize, dataBytes);
  EXPECT_EQ(in.r->includedSize, dataBytes);
  EXPECT_EQ(AudioInOutputBytes(in.r), dataBytes);
  // 25 fps: the video is frames / 1920 frames long; keep its last 25 frames (the last second).
  const uint32_t videoFrames = uint32_t(frames / 1920);
  FrameRangeList list{};
  // Positions with "e" count back from the last video frame, which is e0, so this names 25 frames:
  // 699026 to 699050. The first begins at sample frame 699026 x 1920 = 1,342,129,920, which is
  // tailFrame.
  ASSERT_TRUE(RangeListParseText("e24-e0", &list));
  ASSERT_EQ(AudioInSetRanges(in.r, &list, videoFrames, 25, 1, 0, 0), 1);
  // The list is freed before the record is read, so the ranges must live in the record from here
  // on.
  RangeListFree(&list);
  ASSERT_EQ(in.r->rangeCount, 1);
  EXPECT_EQ(in.r->ranges[0].first, tailFrame);
  EXPECT_EQ(in.r->ranges[0].end, frames);
  EXPECT_EQ(in.r->includedSize, 48000u * 4);
  EXPECT_EQ(ReadAll(in.r), tail);
  // At 44.1 kHz the whole sound's length is computed without cutting it to 32 bits.
  ASSERT_EQ(AudioInSetRanges(in.r, nullptr, 0, 25, 1, 0, 0), 1);
  ASSERT_EQ(AudioInSetRate(in.r, 44100), 1);
  // The source step per output frame, in fixed point with 23 fraction bits. Adding 22050, half the
  // divisor, rounds to the nearest value: 9,130,458 for 48000 to 44100.
  const uint64_t step = ((48000ull << 23) + 22050) / 44100;
  // The output length is the source length divided by the step, rounded up so that a last partial
  // step still yields a frame. That is about 1.23 billion frames or 4.93 billion bytes, still more
  // than 32 bits can hold.
  EXPECT_EQ(AudioInOutputBytes(in.r), ((frames << 23) + step - 1) / step * 4);
}

// Reads an RF64 file written by another program, not by the helpers here, and expects the same
// samples as from the WAV it was converted from.
TEST(AudioInWav, Rf64FromSndfile) {
  if (!HaveProgram("sox") || !HaveProgram("sndfile-convert")) GTEST_SKIP() << "sox or sndfile-convert is missing";
  TestTempFolder folder;
  ASSERT_TRUE(RunQuiet("sox -n -r 44100 -c 2 -b 16 '" + folder.Name("a.wav") + "' synth 0.5 sine 440 sine 500 vol 0.5"));
  ASSERT_TRUE(RunQuiet("sndfile-convert '" + folder.Name("a.wav") + "' '" + folder.Name("b.rf64") + "'"));
  // Makes sure the converter really wrote RF64; with a plain RIFF file the comparison below would
  // pass without testing anything.
  ASSERT_EQ(folder.Read("b.rf64").substr(0, 4), "RF64");
  Opened a(AudioInOpen(folder.Name("a.wav").c_str(), 0, 0, 0, 0, 0, nullptr));
  Opened b(AudioInOpen(folder.Name("b.rf64").c_str(), 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(a.r, nullptr);
  ASSERT_NE(b.r, nullptr);
  // Half a second at 44,100 Hz is 22,050 frames of 4 bytes.
  EXPECT_EQ(b.r->dataSize, 22050u * 4);
  EXPECT_EQ(ReadAll(b.r), ReadAll(a.r));
}

// A 48 kHz mono sound whose frame f holds f mod 30000.
std::string Counting(uint32_t frames, uint32_t rate = 48000) {
  // The count restarts at 30000 to stay below 32767, so the largest sample is 29999. The tool test
  // at the end of the file uses that peak.
  std::vector<int16_t> s(frames);
  for (uint32_t f = 0; f < frames; ++f) s[f] = int16_t(f % 30000);
  return Wav16(rate, 1, s);
}

// A start offset shifts the sound against a fixed length. A positive one drops the beginning and
// fills the end with silence; a negative one puts silence in front and loses the end.
TEST(AudioInRead, StartOffsets) {
  TestTempFolder folder;
  const uint32_t n = 96000;
  folder.Write("a.wav", Counting(n));
  const struct {
    // At 48 kHz, 500 ms are 24000 frames, and 0.01 ms is 0.48 of a frame and comes to 0. The huge
    // values must be limited to the sound's 96000 frames, since 1e30 does not fit an integer; the
    // output is then all silence.
    float ms;
    int64_t skip;  // frames dropped at the start (negative: silence in front)
  } cases[] = {{500, 24000}, {-500, -24000}, {0.01f, 0}, {1e30f, int64_t(n)}, {-1e30f, -int64_t(n)}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    Opened in(AudioInOpen(folder.Name("a.wav").c_str(), 0, 0, 0, 0, c.ms, nullptr));
    ASSERT_NE(in.r, nullptr);
    // 3002 bytes are 1501 frames, which does not divide 24000, so one read has to cross the border
    // between silence and sound.
    const std::vector<int16_t> got = ReadAll(in.r, 3002);
    ASSERT_EQ(got.size(), n);
    EXPECT_TRUE(in.r->end);
    for (uint32_t i = 0; i < n; ++i) {
      // With a skip of 24000, output frame 0 is source frame 24000, and from output frame 72000 on
      // the source index is past the end and silence is expected.
      const int64_t source = int64_t(i) + c.skip;
      const int16_t want = source >= 0 && source < int64_t(n) ? int16_t(source % 30000) : 0;
      ASSERT_EQ(got[i], want) << i;
    }
  }
}

// Turns video frame ranges into sample ranges for a 2 s sound, which is 50 video frames at 25 fps
// with 1920 samples each, then reads them twice with different buffer sizes.
TEST(AudioInRead, FrameRangesAndRewind) {
  TestTempFolder folder;
  folder.Write("a.wav", Counting(48000 * 2));
  const struct {
    const char* frames;
    // The end is exclusive: s10-s19 is 10 x 1920 = 19200 up to 20 x 1920 = 38400. Touching ranges
    // are joined, ranges out of order are sorted, and one running past the sound is cut at 96000.
    // A time such as t0.5 is not moved to a video frame border. Ranges wholly past the end leave
    // one empty range.
    std::vector<AudioInRange> ranges;
  } cases[] = {
      {"s10-s19", {{19200, 38400}}},
      {"s0-s9 s10-s19", {{0, 38400}}},
      {"s30-s34 s0-s4", {{0, 9600}, {57600, 67200}}},
      {"t0.5-t0.5", {{24000, 25920}}},
      {"s45-s60", {{86400, 96000}}},
      {"s70-s80", {{0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    Opened in(AudioInOpen(folder.Name("a.wav").c_str(), 0, 0, 0, 0, 0, nullptr));
    ASSERT_NE(in.r, nullptr);
    FrameRangeList list{};
    ASSERT_TRUE(RangeListParseText(c.frames, &list));
    ASSERT_EQ(AudioInSetRanges(in.r, &list, 50, 25, 1, 0, 0), 1);
    RangeListFree(&list);
    ASSERT_EQ(in.r->rangeCount, int32_t(c.ranges.size()));
    std::vector<int16_t> want;
    for (int32_t i = 0; i < in.r->rangeCount; ++i) {
      EXPECT_EQ(in.r->ranges[i].first, c.ranges[i].first);
      EXPECT_EQ(in.r->ranges[i].end, c.ranges[i].end);
      // The expected samples are built from the ranges in stored order, so playback follows the
      // sound's own order and not the order in the text.
      for (uint64_t f = c.ranges[i].first; f < c.ranges[i].end; ++f) want.push_back(int16_t(f % 30000));
    }
    EXPECT_EQ(in.r->includedSize, want.size() * 2);
    EXPECT_EQ(ReadAll(in.r, 1000), want);
    // The rewind must return to the first sample of the first range, which for s10-s19 is 19200
    // and not the start of the file.
    AudioInRewind(in.r);
    EXPECT_EQ(ReadAll(in.r, 7000), want) << "after the rewind";
  }
}

// Checks mixing to mono, doubling to stereo, and which channels belong together when tracks are
// taken from a wide file.
TEST(AudioInRead, ChannelsAndGroups) {
  TestTempFolder folder;
  folder.Write("st.wav", Wav16(8000, 2, {100, 301, -50, 50, 7, 8}));
  folder.Write("mono.wav", Wav16(8000, 1, {100, -7}));
  {
    // Asking for one channel averages each stereo pair: (100 + 301) / 2 = 200.5 becomes 200, -50
    // and 50 cancel to 0, and 7.5 becomes 8.
    Opened in(AudioInOpenRecord(folder.Name("st.wav").c_str(), 0, 1, 0, 0, 0, 0, nullptr));
    ASSERT_NE(in.r, nullptr);
    EXPECT_EQ(ReadAll(in.r), (std::vector<int16_t>{200, 0, 8}));  // 200.5 rounds to even
  }
  {
    Opened in(AudioInOpenRecord(folder.Name("mono.wav").c_str(), 0, 2, 0, 0, 0, 0, nullptr));
    ASSERT_NE(in.r, nullptr);
    EXPECT_EQ(ReadAll(in.r), (std::vector<int16_t>{100, 100, -7, -7}));
  }
  folder.Write("8.wav", WavRiff(WavChunk("fmt ", WavFmtBody(0xFFFE, 8, 8000, 16)) + WavChunk("data", WavPcmBytes(Numbered(8, 4)))));
  Opened in(AudioInOpen(folder.Name("8.wav").c_str(), 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(in.r, nullptr);
  // The count depends on where the group starts: from channel 0 all eight belong to it, from 2 the
  // remaining six, while 1 and 3 stand alone. A start outside the file, 8 or 300, gives a group of
  // one holding that same number.
  const struct {
    uint32_t first;
    int32_t count;
  } cases[] = {{0, 8}, {2, 6}, {1, 1}, {3, 1}, {8, 1}, {300, 1}};
  for (const auto& c : cases) {
    uint32_t tracks[8] = {};
    ASSERT_EQ(AudioInGroupChannels(in.r, c.first, tracks), c.count) << c.first;
    for (int32_t i = 0; i < c.count; ++i) EXPECT_EQ(tracks[i], c.first + uint32_t(i));
  }
}

// Checks the values taken from the switch text and what remains of it. Recognised switches are
// removed even when their value is refused, as with force type 6.
TEST(AudioInSwitches, Table) {
  const struct {
    const char* text;
    // The force word is rate x 8 + type - 1 and needs both switches: types 1 to 5 are accepted
    // here, a type without a rate gives 0, and so does the rate 1048576. When the word is 0 the
    // skip is 0 too, even if /InputSkip was given.
    uint32_t rate, track, force;
    uint64_t skip;
    float offset;
    // With both switches present, loudness wins over peak and brings its own target, 23 and not 2.
    // A switch without a number leaves the target at 0.
    uint32_t mode;
    float target;
    const char* left;
  } cases[] = {
      {"a /OutputSndRate22050 /InputTrack3", 22050, 3, 0, 0, 0, 0, 0, "a"},
      {"/InputForceType4 /InputForceRate44100 /InputSkip100", 0, 0, 44100 * 8 + 3, 100, 0, 0, 0, ""},
      {"/InputForceType3 /InputSkip100", 0, 0, 0, 0, 0, 0, 0, ""},
      {"/InputForceType5 /InputForceRate8000", 0, 0, 8000 * 8 + 4, 0, 0, 0, 0, ""},
      {"/InputForceType6 /InputForceRate8000", 0, 0, 0, 0, 0, 0, 0, ""},
      {"/InputForceType1 /InputForceRate1000000", 0, 0, 8000000, 0, 0, 0, 0, ""},
      {"/InputForceType1 /InputForceRate1048576 /InputSkip9", 0, 0, 0, 0, 0, 0, 0, ""},
      {"/AudioStartOffset-250.5", 0, 0, 0, 0, -250.5f, 0, 0, ""},
      {"/NormalizePeak", 0, 0, 0, 0, 0, AUDIOIN_NORMALIZE_PEAK, 0, ""},
      {"/NormalizePeak3", 0, 0, 0, 0, 0, AUDIOIN_NORMALIZE_PEAK, 3, ""},
      {"/NormalizeLoudness23 /NormalizePeak2", 0, 0, 0, 0, 0, AUDIOIN_NORMALIZE_LOUDNESS, 23, ""},
      {"/NormalizeLoudness /x", 0, 0, 0, 0, 0, AUDIOIN_NORMALIZE_LOUDNESS, 0, "/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The parser cuts the switches out of the text in place, so it needs a writable copy of full
    // size, not the literal.
    char text[SWITCH_TEXT_SIZE];
    std::strcpy(text, c.text);
    // Starting from 9, a value no case expects, shows that the outputs are also written when their
    // switch is missing.
    uint32_t rate = 9, track = 9, force = 9, mode = 9;
    uint64_t skip = 9;
    float offset = 9, target = 9;
    AudioInParseSwitches(text, &rate, &track, &force, &skip, &offset, &mode, &target);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(track, c.track);
    EXPECT_EQ(force, c.force);
    EXPECT_EQ(skip, c.skip);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(target, c.target);
    SwitchTrimBlanks(text);
    EXPECT_STREQ(text, c.left);
  }
  // Null pointers leave their switches in the text.
  char text[SWITCH_TEXT_SIZE] = "/NormalizePeak /OutputSndRate100";
  AudioInParseSwitches(text, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(text, "/NormalizePeak /OutputSndRate100");
}

}  // namespace

namespace {

// Mono 16-bit WAVs of `frames` frames, each sample the file's number.
void NumberedFiles(const TestTempFolder& folder, const std::vector<std::string>& names, uint32_t rate, uint32_t frames) {
  // File i holds the constant 100 x (i + 1), so a sample read through a list tells which entry it
  // came from: 100 for the first name, 200 for the second.
  for (size_t i = 0; i < names.size(); ++i)
    folder.Write(names[i], Wav16(rate, 1, std::vector<int16_t>(frames, int16_t(100 * (i + 1)))));
}

// The runs of equal samples in the order they come: (value, count).
std::vector<std::pair<int16_t, size_t>> Runs(const std::vector<int16_t>& s) {
  // Shortens a long read to something that can be compared at a glance: 100, 100, 200 becomes
  // (100, 2), (200, 1). Neighbouring entries with the same value merge, which is how a looped
  // entry shows as a single run.
  std::vector<std::pair<int16_t, size_t>> runs;
  for (int16_t v : s) {
    if (runs.empty() || runs.back().first != v) runs.push_back({v, 0});
    ++runs.back().second;
  }
  return runs;
}

using RunList = std::vector<std::pair<int16_t, size_t>>;

// Opens lists and numbered series as one continuous sound and checks the order and length of the
// entries by their sample values, or the message when an entry or the list itself fails.
TEST(AudioInList, EntriesSeriesLoopsAndMessages) {
  TestTempFolder folder;
  NumberedFiles(folder, {"a.wav", "b.wav", "c.wav"}, 44100, 44100);
  NumberedFiles(folder, {"s1.wav", "s2.wav", "s3.wav", "s4.wav", "s5.wav"}, 8000, 100);
  const std::string dir = folder.path.string() + "/";
  // Mixes a name without a folder, a blank line, a comment and an indented name. The relative
  // a.wav is what makes this version fail; the list is written again with full names further down.
  folder.Write("three.lst", "a.wav\n" + dir + "b.wav\n\n# a comment\n  " + dir + "c.wav\n");
  // /L3 plays the entry three times, so its 100 samples appear as a run of 300.
  folder.Write("loop.lst", dir + "s1.wav /L3\n" + dir + "s2.wav\n");
  // The number after the star replaces the question mark. Here it runs downward, s4, s3, s2; with
  // no end given, as in open.lst, it goes up until a file is missing, which is after s5.
  folder.Write("down.lst", dir + "s?.wav*4-2\n");
  folder.Write("open.lst", dir + "s?.wav*3\n");
  folder.Write("comments.lst", "# nothing\n\n");
  folder.Write("missing.lst", dir + "s1.wav\n" + dir + "nothing.wav\n");
  // A list that names itself has to be refused with a message and must not recurse without end.
  folder.Write("self.lst", dir + "self.lst\n");
  const struct {
    std::string name;
    uint32_t rate;
    RunList runs;
    const char* message;
  } cases[] = {
      // Three 1 s WAVs at 44.1 kHz read at 22.05 kHz; a relative name is not found from here.
      {dir + "three.lst", 22050, {}, "Error opening the audio input file."},
      {dir + "loop.lst", 0, {{100, 300}, {200, 100}}, nullptr},
      {dir + "down.lst", 0, {{400, 100}, {300, 100}, {200, 100}}, nullptr},
      {dir + "open.lst", 0, {{300, 100}, {400, 100}, {500, 100}}, nullptr},
      {dir + "s?.wav*2-3", 0, {{200, 100}, {300, 100}}, nullptr},
      {dir + "comments.lst", 0, {}, "No files in the list file."},
      {dir + "missing.lst", 0, {}, "Error opening the audio input file."},
      {dir + "self.lst", 0, {}, "Error opening the audio input file."},
      {dir + "none.lst", 0, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LastAudioMessage().clear();
    Opened in(AudioInOpen(c.name.c_str(), c.rate, 0, 0, 0, 0, KeepAudioMessage));
    // An empty message still means a refused open, one that reports nothing; a null pointer marks
    // the cases that open.
    if (c.message) {
      EXPECT_EQ(in.r, nullptr);
      EXPECT_EQ(LastAudioMessage(), c.message);
      continue;
    }
    ASSERT_NE(in.r, nullptr) << LastAudioMessage();
    EXPECT_STREQ(in.r->formatText, "List");
    // 66 bytes are 33 samples, which does not divide an entry's 100, so reads meet the border
    // between entries in the middle of a buffer.
    EXPECT_EQ(Runs(ReadAll(in.r, 66)), c.runs);
    AudioInRewind(in.r);
    EXPECT_EQ(Runs(ReadAll(in.r, 1000)), c.runs) << "after the rewind";
  }
  folder.Write("three.lst", dir + "a.wav\n" + dir + "b.wav\n\n# a comment\n  " + dir + "c.wav\n");
  Opened in(AudioInOpen((dir + "three.lst").c_str(), 22050, 0, 0, 0, 0, nullptr));
  ASSERT_NE(in.r, nullptr);
  // The list's size is counted at the output rate: three files of 1 s at 22,050 Hz with 2 bytes a
  // sample, although the files themselves are at 44,100 Hz.
  EXPECT_EQ(in.r->dataSize, 3u * 22050 * 2);
  EXPECT_EQ(ReadAll(in.r).size(), 3u * 22050);
}

TEST(AudioInList, RangesRateAndAnEntryGoneBeforeReading) {
  TestTempFolder folder;
  NumberedFiles(folder, {"a.wav", "b.wav", "c.wav"}, 8000, 8000);
  const std::string dir = folder.path.string() + "/";
  folder.Write("l.lst", dir + "a.wav\n" + dir + "b.wav\n" + dir + "c.wav\n");
  {
    // The list's own ranges cross its entries: frames 5 to 14 at 10 fps are sample frames 4000..11999.
    Opened in(AudioInOpen((dir + "l.lst").c_str(), 0, 0, 0, 0, 0, nullptr));
    ASSERT_NE(in.r, nullptr);
    FrameRangeList list{};
    ASSERT_TRUE(RangeListParseText("s5-s14", &list));
    // 30 video frames at 10 fps span the list's 3 s, 800 samples each, so s5-s14 is 5 x 800 = 4000
    // up to 15 x 800 = 12000.
    ASSERT_EQ(AudioInSetRanges(in.r, &list, 30, 10, 1, 0, 0), 1);
    RangeListFree(&list);
    // Half of a.wav is followed by half of b.wav. The odd read size of 999 bytes also checks that
    // reads deliver whole frames, which ReadAll verifies.
    EXPECT_EQ(Runs(ReadAll(in.r, 999)), (RunList{{100, 4000}, {200, 4000}}));
  }
  {
    // A rate change after the open rescales the list's length.
    Opened in(AudioInOpen((dir + "l.lst").c_str(), 0, 0, 0, 0, 0, nullptr));
    ASSERT_NE(in.r, nullptr);
    ASSERT_EQ(AudioInSetRate(in.r, 16000), 1);
    EXPECT_EQ(in.r->dataSize, 3u * 16000 * 2);
    EXPECT_EQ(ReadAll(in.r).size(), 3u * 16000);
  }
  Opened in(AudioInOpen((dir + "l.lst").c_str(), 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(in.r, nullptr);
  // The file disappears after a successful open. Its samples are left out and the read goes on
  // with c.wav, so a missing entry does not end the sound.
  std::remove(folder.Name("b.wav").c_str());
  EXPECT_EQ(Runs(ReadAll(in.r)), (RunList{{100, 8000}, {300, 8000}}));
}

}  // namespace

namespace {

// An older-format file through the registered table: 10 frames at 25 fps, a 22,050 Hz 8-bit mono
// track at index 1 whose frames carry 100 samples of the frame's number.
uint32_t gKorvaFrame = 0;
// One word per track, with 0 for no sound. The test sets the word at index 1 to 0 for a while to
// get a file without any sound.
uint32_t gKorvaWords[7] = {0, 22050, 0, 0, 0, 0, 0};
// Stands in for a real opener: a name containing "old" at offset 0 succeeds. The handle is a dummy
// value that must not be dereferenced; the functions here ignore it and keep their state in
// gKorvaFrame, so two files open at once would disturb each other.
KorvaHandle* KorvaOpen(const char* name, uint64_t offset) {
  gKorvaFrame = 0;
  return std::string(name).find("old") != std::string::npos && offset == 0 ? reinterpret_cast<KorvaHandle*>(1) : nullptr;
}
void KorvaClose(KorvaHandle*) {}
void KorvaDescribe(const KorvaHandle*, KorvaInfo* info) {
  *info = {320, 200, 10, -4000, {}};
  // Copied at the time of the call, so a change to gKorvaWords is seen by the next open.
  std::copy(gKorvaWords, gKorvaWords + 7, info->trackWords);
}
void KorvaNext(KorvaHandle*) { ++gKorvaFrame; }
// The argument counts from 1 and the counter from 0, so going to frame 1 restores the state that
// KorvaOpen sets up.
void KorvaGoto(KorvaHandle*, uint32_t frame) { gKorvaFrame = frame - 1; }
const uint8_t* KorvaTrackData(KorvaHandle*, uint32_t mask, uint32_t* bytes) {
  // Static so that the pointer stays valid after the return; the next call overwrites the samples.
  static uint8_t data[100];
  // 8-bit samples are centred on 128, so frame f reads as (128 + f - 128) x 256 = f x 256 in 16
  // bits, which is what the test expects.
  std::fill(data, data + 100, uint8_t(128 + gKorvaFrame));
  *bytes = mask == 0x4000 ? 100 : 0;
  return data;
}

// Drives the audio input through a fake service table and checks track selection, the rate values,
// reading, rewinding and the three messages for sound that is not there or not supported.
TEST(AudioInKorva, TracksThroughTheRegisteredTable) {
  TestTempFolder folder;
  folder.Write("old.krv", "KRV");
  KorvaServices services{};
  services.open = KorvaOpen;
  services.close = KorvaClose;
  services.describe = KorvaDescribe;
  services.nextFrame = KorvaNext;
  services.gotoFrame = KorvaGoto;
  services.trackData = KorvaTrackData;
  InputRegisterKorva(&services);
  std::vector<int16_t> want;
  for (int f = 0; f < 10; ++f) want.insert(want.end(), 100, int16_t(f * 256));
  const struct {
    // 0 takes the first track with sound, while other numbers count from 1, so 2 is index 1. Track
    // 1 is index 0, which is silent, and 9 lies beyond the seven words.
    uint32_t track;
    const char* text;
    const char* message;
  } cases[] = {{0, "Korvane", nullptr},
               {2, "", nullptr},
               {9, "", "No sound found in the specified Korvane track."},
               {1, "", "No sound found in the specified Korvane track."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.track);
    LastAudioMessage().clear();
    Opened in(AudioInOpen(folder.Name("old.krv").c_str(), 0, c.track, 0, 0, 0, KeepAudioMessage));
    if (c.message) {
      EXPECT_EQ(in.r, nullptr);
      EXPECT_EQ(LastAudioMessage(), c.message);
      continue;
    }
    ASSERT_NE(in.r, nullptr) << LastAudioMessage();
    EXPECT_STREQ(in.r->formatText, c.text);
    EXPECT_EQ(in.r->videoRateNumerator, 100000u);
    EXPECT_EQ(in.r->videoRateDenominator, 4000u);
    // The size follows from the duration: 10 frames at 25 fps are 0.4 s, and 0.4 x 22050 is 8820
    // bytes of 8-bit mono. The read ends earlier, at 1000 samples, because the fake frames carry
    // 100 each.
    EXPECT_EQ(in.r->dataSize, 8820u);
    EXPECT_EQ(ReadAll(in.r), want);
    AudioInRewind(in.r);
    EXPECT_EQ(ReadAll(in.r), want);
  }
  // With no sounding track at all the message speaks of the file and not of a specified track.
  gKorvaWords[1] = 0;
  EXPECT_EQ(AudioInOpen(folder.Name("old.krv").c_str(), 0, 0, 0, 0, 0, KeepAudioMessage), nullptr);
  EXPECT_EQ(LastAudioMessage(), "No sound found in the Korvane file.");
  gKorvaWords[1] = 22050;
  // Changed in the table that is already registered, without registering it again; the expected
  // message depends on the audio input seeing the change.
  services.trackData = nullptr;
  EXPECT_EQ(AudioInOpen(folder.Name("old.krv").c_str(), 0, 0, 0, 0, 0, KeepAudioMessage), nullptr);
  EXPECT_EQ(LastAudioMessage(), "Korvane files are not supported in this build.");
  // The table is a local variable, so it has to be unregistered before the test returns. It also
  // restores the state that NamesAndMessages expects.
  InputRegisterKorva(nullptr);
}

}  // namespace

namespace {

// Runs the command line tool as its own process, then checks both its printed record and the WAV
// it wrote by opening that file again.
TEST(AudioInTool, WritesTheSoundAndPrintsTheRecord) {
  TestTempFolder folder;
  folder.Write("a.wav", Counting(48000));
  const std::string command = std::string(AUDIO_IN_TOOL) + " '" + folder.Name("a.wav") + "' '" + folder.Name("out.wav") +
                              "' /OutputSndRate24000 /NormalizePeak > '" + folder.Name("out.json") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string json = folder.Read("out.json");
  // "written" counts bytes: 1 s at 24,000 Hz in 16-bit mono is 48,000, the same figure as the
  // source rate by coincidence.
  for (const char* field : {"\"format\": \"Wave\"", "\"sourceRate\": 48000", "\"outputRate\": 24000",
                            "\"outputChannels\": 1", "\"written\": 48000"})
    EXPECT_NE(json.find(field), std::string::npos) << field << " in " << json;
  Opened out(AudioInOpen(folder.Name("out.wav").c_str(), 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(out.r, nullptr);
  EXPECT_EQ(out.r->sourceRate, 24000u);
  const std::vector<int16_t> pcm = ReadAll(out.r);
  ASSERT_EQ(pcm.size(), 24000u);
  // 1 dB down is a factor of 10^(-1/20), about 0.8913, and 32767 times that rounds to 29204. The
  // source peaks at 29999, so here the tool has to turn the sound down.
  EXPECT_EQ(*std::max_element(pcm.begin(), pcm.end()), 29204) << "normalised to 1 dB below full scale";
  // A missing input must show in the exit status, which is what scripts calling the tool can test.
  EXPECT_NE(std::system((std::string(AUDIO_IN_TOOL) + " '" + folder.Name("missing.wav") + "' '" +
                         folder.Name("x.wav") + "' 2>/dev/null").c_str()),
            0);
}

}  // namespace
