// The older-format sound mixer in process (headless tool window) over files of the older format's test
// writer: copies, track removal, new sound read back through the run-time library, the forced frame
// rate, damaged inputs, and the exit codes.
#include "tools/mixers/mix_korva.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kivo/encode/testing/kivo_test_sound.h"
#include "korvane/korva_library.h"
#include "korvane/testing/korva_test_decode.h"
#include "korvane/testing/korva_test_file.h"
#include "media/testing/audio_input_test_support.h"
#include "platform/testing/test_temp_folder.h"
#include "resources/resources.h"
#include "shell/switches.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"

namespace {

constexpr uint32_t kEntries = 6;

// A 16 x 16 file of six frames with two sound tracks of the own coding (track 1 mono, track 2 stereo)
// and, optionally, a ring frame.
KorvaTestFile MakeFile(bool secondTrack = true, uint32_t entries = kEntries, bool ring = false) {
  std::vector<KorvaTestPicture> pictures(entries);
  for (uint32_t f = 0; f < entries; ++f) {
    pictures[f].pixels.resize(16 * 16);
    for (uint32_t i = 0; i < 256; ++i) pictures[f].pixels[i] = uint8_t((i * 7 + f * 13) % 40);
    for (uint32_t i = 0; i < 768; ++i) pictures[f].palette6[i] = uint8_t((i + f) & 63);
  }
  KorvaTestFileOptions options;
  options.width = options.height = 16;
  options.ringFrame = ring;
  for (uint32_t t = 0; t < (secondTrack ? 2u : 1u); ++t) {
    KorvaTestTrack track;
    track.channels = t + 1;
    for (uint32_t f = 0; f < entries; ++f) {
      KorvaBytes samples(2 * track.channels * 441);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * (t + 3) + f);
      track.chunks.push_back(samples);
    }
    options.tracks.push_back(track);
  }
  KorvaTestFile file;
  EXPECT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  return file;
}

std::string Text(const KorvaBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
KorvaBytes Bytes(const std::string& text) { return KorvaBytes(text.begin(), text.end()); }
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// Chunk by chunk from the same first offset: the palettes, the video and every track but `track`
// (0-based) byte-equal; the output's chunks end at its end.
void ExpectOnlyTrackChanged(const KorvaTestFile& in, const KorvaBytes& out, uint32_t track) {
  const uint32_t entries = uint32_t(KorvaTableEntries(in.header));
  uint64_t inAt = in.firstFrameOffset, outAt = in.firstFrameOffset;
  for (uint32_t i = 0; i < entries; ++i) {
    SCOPED_TRACE(testing::Message() << "entry " << i);
    const uint32_t inSize = Le32(Text(in.bytes), 104 + 4 * i) & ~3u, outSize = Le32(Text(out), 104 + 4 * i) & ~3u;
    const uint8_t inType = in.bytes[104 + 4 * entries + i], outType = out[104 + 4 * entries + i];
    EXPECT_EQ(outType & ~KorvaTypeTrackBit(track), inType & ~KorvaTypeTrackBit(track));
    KorvaTestChunkParts a, b;
    ASSERT_LE(outAt + outSize, out.size());
    ASSERT_TRUE(KorvaTestSplitChunk(in.bytes.data() + inAt, inSize, inType, &a));
    ASSERT_TRUE(KorvaTestSplitChunk(out.data() + outAt, outSize, outType, &b));
    for (uint32_t t = 0; t < KorvaTrackCount; ++t) {
      if (t == track) continue;
      ASSERT_EQ(a.tracks[t] == nullptr, b.tracks[t] == nullptr) << t;
      if (a.tracks[t]) {
        EXPECT_EQ(std::memcmp(a.tracks[t], b.tracks[t], Le32(std::string(a.tracks[t], a.tracks[t] + 4), 0)), 0);
      }
    }
    if (a.palette) {
      EXPECT_EQ(std::memcmp(a.palette, b.palette, size_t(a.palette[0]) * 4), 0);
    }
    ASSERT_EQ(a.videoBytes, b.videoBytes);
    EXPECT_EQ(std::memcmp(a.video, b.video, a.videoBytes), 0);
    inAt += inSize;
    outAt += outSize;
  }
  EXPECT_EQ(outAt, out.size());
}

// Every decoded byte of track `track` (0-based), frame after frame, through the run-time library, and
// the largest chunk it gave.
std::vector<uint8_t> DecodeTrack(const std::string& path, uint32_t track, uint32_t* largest = nullptr) {
  KorvaSource source;
  source.name = path.c_str();
  KorvaHandle* h = KorvaOpen(source, 0, -1);
  EXPECT_NE(h, nullptr) << path;
  std::vector<uint8_t> out;
  if (!h) return out;
  std::vector<uint8_t> chunk(KorvaTrackDataBound(h, track));
  const uint32_t entries = KorvaTableEntries(h->header);
  if (largest) *largest = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    if (i) KorvaNextFrame(h);
    const uint32_t n = KorvaGetTrackData(h, chunk.data(), uint32_t(chunk.size()), KORVA_OPEN_TRACK0 << track);
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    if (largest) *largest = std::max(*largest, n);
  }
  EXPECT_EQ(h->readError, 0u);
  KorvaClose(h);
  return out;
}

// Every sample byte of a sound file (of an even byte count) as the audio input reads it.
std::vector<uint8_t> ReadSound(const std::string& path) {
  AudioInRecord* in = AudioInOpen(path.c_str(), 0, 0, 0, 0, 0, nullptr);
  EXPECT_NE(in, nullptr) << path;
  if (!in) return {};
  const std::vector<int16_t> samples = ReadAll(in);
  AudioInClose(in);
  std::vector<uint8_t> out(samples.size() * 2);
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

// The track a lossless coding gives: lead-in silence, then the sound (repeated with loop, else
// followed by silence), cut to the video's length; S bytes per sample frame.
std::vector<uint8_t> ExpectedTrack(const std::vector<uint8_t>& sound, uint32_t S, uint32_t rate, uint64_t leadInMs,
                                   uint64_t durationMs, bool loop, uint8_t silence) {
  const uint64_t total = (S + S * rate * durationMs / 1000 - 1) / S * S;
  const uint64_t leadIn = (S * rate * leadInMs / 1000 + S - 1) / S * S;
  std::vector<uint8_t> out(std::min(leadIn, total), silence);
  for (size_t i = 0; out.size() < total; ++i) {
    const bool more = i < sound.size() || (loop && !sound.empty());
    out.push_back(more ? sound[i % sound.size()] : silence);
  }
  return out;
}

std::vector<int16_t> Samples16(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

class MixKorvaRun : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool registered = (ResourcesRegister(), true);
    (void)registered;
    UiSetScriptedAnswers(nullptr);
    file = MakeFile();
    folder.Write("in.krv", Text(file.bytes));
  }
  void TearDown() override {
    MixKorvaSetFrameHook(nullptr);
    UiSetScriptedAnswers(nullptr);
  }
  int32_t Run(const std::string& arguments) {
    std::vector<char> text(SWITCH_TEXT_SIZE);
    std::snprintf(text.data(), text.size(), "%s /#", arguments.c_str());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int32_t code = MixKorvaCommand(nullptr, text.data(), 0);
    err = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return code;
  }
  std::string Name(const std::string& name) const { return "\"" + folder.Name(name) + "\""; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(folder.path / name); }
  TestTempFolder folder;
  KorvaTestFile file;
  std::string err;
};

// "-" on a track the file lacks copies every byte; on track 1 its chunks go, its rate word and
// largest chunk become 0, and everything else (palettes, track 2, video) stays as it was, every frame
// chunk at the input's offset.
TEST_F(MixKorvaRun, CopyAndRemoveATrack) {
  const KorvaTestFile one = MakeFile(false);
  folder.Write("one.krv", Text(one.bytes));
  ASSERT_EQ(Run(Name("one.krv") + " - " + Name("copy.krv") + " /T2"), 0) << err;
  EXPECT_NE(err.find("Copying all tracks."), std::string::npos) << err;
  EXPECT_TRUE(folder.Read("copy.krv") == Text(one.bytes));

  ASSERT_EQ(Run(Name("in.krv") + " - " + Name("out") + " /T1"), 0) << err;
  EXPECT_NE(err.find("Removing sound track."), std::string::npos) << err;
  EXPECT_NE(err.find("6 total frames mixed."), std::string::npos) << err;
  const KorvaBytes out = Bytes(folder.Read("out.krv"));
  KorvaTestDecoded before, after;
  ASSERT_TRUE(KorvaTestDecodeFile(file.bytes, &before));
  ASSERT_TRUE(KorvaTestDecodeFile(out, &after));
  EXPECT_EQ(after.header.audioRate[0], 0u);
  EXPECT_EQ(after.header.largestAudioChunk[0], 0u);
  EXPECT_EQ(after.header.audioRate[1], before.header.audioRate[1]);
  EXPECT_EQ(after.pictures, before.pictures);
  EXPECT_EQ(after.palettes, before.palettes);
  ExpectOnlyTrackChanged(file, out, 0);
  for (uint32_t i = 0; i < kEntries; ++i) EXPECT_EQ(out[104 + 4 * kEntries + i] & KorvaTypeTrackBit(0), 0) << i;
}

// New sound in track 1 of a two-second file: every chunk of it in the old chunk's place, the rest
// byte-equal, the header's rate word and largest chunk, and the track decoded through the run-time
// library: bit-exact from the own coder's lossless levels, within the codec's error otherwise (the
// main codec's over the whole track, its blocks running on from chunk to chunk).
TEST_F(MixKorvaRun, NewSoundReadsBack) {
  constexpr uint32_t kFrames = 50;  // at 25 a second
  const KorvaTestFile two = MakeFile(true, kFrames);
  folder.Write("two.krv", Text(two.bytes));
  const struct {
    const char* format;
    const char* switches;
    uint32_t rate, channels, bits, codec;  // of the track
    double minSnr;  // 0: bit-exact
    uint32_t maxError;  // per sample, for the own coder's lossy levels
  } cases[] = {
      {"-r 44100 -c 2 -b 16", "", 44100, 2, 16, KORVA_RATE_KIVO | KORVA_RATE_OWN_CODEC, 20, 0},
      {"-r 22050 -c 1 -b 16", "/KorvaneAudio /L0", 22050, 1, 16, KORVA_RATE_OWN_CODEC, 0, 0},
      {"-r 11025 -c 1 -b 8", "", 11025, 1, 16, KORVA_RATE_OWN_CODEC, 0, 0},  // read as 16-bit
      {"-r 22050 -c 2 -b 16", "/KorvaneAudio /L64", 22050, 2, 16, KORVA_RATE_OWN_CODEC, 0, 358},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.switches);
    ASSERT_TRUE(KivoCompSoxSynth(folder.Name("s.wav"), c.format, "3 sine 300-900 sine 500 vol 0.6"));
    ASSERT_EQ(Run(Name("two.krv") + " " + Name("s.wav") + " " + Name("new.krv") + " /O " + c.switches), 0) << err;
    const KorvaBytes out = Bytes(folder.Read("new.krv"));
    ExpectOnlyTrackChanged(two, out, 0);
    KorvaTestDecoded decoded;
    ASSERT_TRUE(KorvaTestDecodeFile(out, &decoded));
    const uint32_t word = decoded.header.audioRate[0];
    EXPECT_EQ(word, c.rate | KORVA_RATE_COMPRESSED | c.codec | (c.bits == 16 ? KORVA_RATE_16BIT : 0) |
                        (c.channels == 2 ? KORVA_RATE_STEREO : 0));
    EXPECT_EQ(decoded.header.audioRate[1], two.header.audioRate[1]);
    const uint32_t S = c.channels * c.bits / 8;
    const std::vector<uint8_t> want = ExpectedTrack(ReadSound(folder.Name("s.wav")), S, c.rate, 0, kFrames * 40, false, 0);
    uint32_t largest = 0;
    const std::vector<uint8_t> got = DecodeTrack(folder.Name("new.krv"), 0, &largest);
    EXPECT_EQ(decoded.header.largestAudioChunk[0], largest);
    if (c.minSnr > 0) {
      // The main-format codec's chunks: the whole track, and each tenth of it, within the codec's error.
      ASSERT_EQ(got.size(), want.size());
      const std::vector<int16_t> a = Samples16(want), b = Samples16(got);
      EXPECT_GE(Snr(a, b), c.minSnr);
      const size_t tenth = a.size() / 10 / c.channels * c.channels;
      for (size_t at = 0; at + tenth <= a.size(); at += tenth)
        EXPECT_GE(Snr(std::vector<int16_t>(a.begin() + at, a.begin() + at + tenth),
                      std::vector<int16_t>(b.begin() + at, b.begin() + at + tenth)),
                  c.minSnr)
            << "from sample " << at;
    } else if (c.maxError > 0) {
      ASSERT_EQ(got.size(), want.size());
      const std::vector<int16_t> a = Samples16(want), b = Samples16(got);
      uint32_t worst = 0;
      for (size_t i = 0; i < a.size(); ++i) worst = std::max<uint32_t>(worst, uint32_t(std::abs(a[i] - b[i])));
      EXPECT_LE(worst, c.maxError);
    } else {
      EXPECT_TRUE(got == want) << got.size() << " of " << want.size();
    }
    // One second ahead of the video: the first chunk carries a second and a frame; the main codec's
    // chunks carry whole blocks, the last of which may run past the request.
    const uint64_t first = (uint64_t(S) * c.rate * 104 / 100 + 3) / 4 * 4 / S * S;
    if (c.minSnr > 0) {
      std::vector<uint8_t> memory(KivoAudioDecoderSize(c.rate, c.channels) + 16);
      void* aligned = memory.data() + (16 - reinterpret_cast<uintptr_t>(memory.data()) % 16) % 16;
      const KivoAudioDecoder* d = KivoAudioInitDecoder(aligned, c.rate, c.channels, KIVO_AUDIO_DCT);
      ASSERT_NE(d, nullptr);
      const uint32_t block = KivoAudioBlockBytes(d) - d->overlapBytes;
      EXPECT_EQ(largest % block, 0u) << largest;
      EXPECT_GE(largest, first);
      EXPECT_LT(largest, first + block);
    } else {
      EXPECT_EQ(largest, first) << largest;
    }
  }
}

// Where the sound starts and how it ends, through the own coder's lossless 8 kHz sound: lead-in from
// StartFrame (negative: milliseconds), silence or repetition after a short sound, a sound without
// samples, a forced frame rate, track numbers outside 1 to 7, and a track added after the others.
TEST_F(MixKorvaRun, NewSoundPlacement) {
  constexpr uint32_t kFrames = 25;  // one second at 25 a second
  const KorvaTestFile one = MakeFile(true, kFrames);
  folder.Write("one.krv", Text(one.bytes));
  ASSERT_TRUE(KivoCompSoxSynth(folder.Name("short.wav"), "-r 8000 -c 1 -b 8", "0.3 sine 440"));
  ASSERT_TRUE(KivoCompSoxSynth(folder.Name("empty.wav"), "-r 8000 -c 1 -b 8", "0 sine 440 trim 0 0"));
  const std::vector<uint8_t> sound = ReadSound(folder.Name("short.wav"));
  ASSERT_EQ(sound.size(), 4800u);  // 16-bit samples
  const struct {
    const char* sound;
    const char* switches;
    uint32_t track;  // 0-based
    uint64_t leadInMs, durationMs;
    bool loop;
  } cases[] = {
      {"short.wav", "", 0, 0, 1000, false},
      {"short.wav", "/StartFrame0", 0, 0, 1000, false},
      {"short.wav", "/StartFrame1", 0, 0, 1000, false},
      {"short.wav", "/StartFrame3", 0, 80, 1000, false},
      {"short.wav", "/StartFrame-250", 0, 250, 1000, false},
      {"short.wav", "/StartFrame99999", 0, 960, 1000, false},
      {"short.wav", "/Loop", 0, 0, 1000, true},
      {"short.wav", "/Loop /StartFrame-100", 0, 100, 1000, true},
      {"empty.wav", "", 0, 0, 1000, false},
      {"empty.wav", "/Loop", 0, 0, 1000, true},
      {"short.wav", "/F50", 0, 0, 500, false},
      {"short.wav", "/T0", 0, 0, 1000, false},
      {"short.wav", "/T9", 0, 0, 1000, false},
      {"short.wav", "/T2", 1, 0, 1000, false},
      {"short.wav", "/T7", 6, 0, 1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sound) + " " + c.switches);
    ASSERT_EQ(Run(Name("one.krv") + " " + Name(c.sound) + " " + Name("new.krv") + " /O " + c.switches), 0) << err;
    const KorvaBytes out = Bytes(folder.Read("new.krv"));
    ExpectOnlyTrackChanged(one, out, c.track);
    const std::vector<uint8_t> got = DecodeTrack(folder.Name("new.krv"), c.track);
    const std::vector<uint8_t> want = ExpectedTrack(sound, 2, 8000, c.leadInMs, c.durationMs, c.loop, 0);
    if (std::string(c.sound) == "empty.wav") {
      EXPECT_TRUE(got == std::vector<uint8_t>(want.size(), 0)) << got.size();
    } else {
      EXPECT_TRUE(got == want) << got.size() << " of " << want.size();
    }
    const int32_t rate = int32_t(Le32(Text(out), 16));
    EXPECT_EQ(rate, c.durationMs == 500 ? -2000 : -4000);
  }
}

// A forced 25 frames per second is -4000 in the header; a rate that rounds to no duration is a switch
// error. A video inside another file is read from its offset.
TEST_F(MixKorvaRun, ForcedRateAndOffsets) {
  ASSERT_EQ(Run(Name("in.krv") + " - " + Name("f25.krv") + " /T5 /F25"), 0) << err;
  const std::string out = folder.Read("f25.krv");
  EXPECT_EQ(int32_t(Le32(out, 16)), -4000);
  std::string expected = Text(file.bytes);
  const int32_t rate = -4000;
  std::memcpy(expected.data() + 16, &rate, 4);
  EXPECT_TRUE(out == expected);
  EXPECT_EQ(Run(Name("in.krv") + " - " + Name("fast.krv") + " /F200000"), 8005) << err;
  EXPECT_EQ(Run(Name("in.krv") + " - " + Name("fast.krv") + " /F0/0"), 8005) << err;
  EXPECT_EQ(Run(Name("in.krv") + " - " + Name("zero.krv") + " /F0 /T9"), 0) << err;
  EXPECT_TRUE(folder.Read("zero.krv") == Text(file.bytes));

  folder.Write("joined.exe", std::string(777, 'x') + Text(file.bytes));
  ASSERT_EQ(Run("\"" + folder.Name("joined.exe") + "|777\" - " + Name("inner.krv") + " /T7"), 0) << err;
  EXPECT_TRUE(folder.Read("inner.krv") == Text(file.bytes));
  EXPECT_EQ(Run("\"" + folder.Name("joined.exe") + "|99999\" - " + Name("past.krv")), 8002) << err;
  EXPECT_FALSE(Exists("past.krv"));
}

// A sound of more channels than the format's two: its front pair as stereo, or by "InputTrack" the
// centre, the low-frequency channel or one of the back or side pairs, each the channels sox picks out.
TEST_F(MixKorvaRun, SurroundSoundsGiveAPairOrOneChannel) {
  constexpr uint32_t kFrames = 25;
  const KorvaTestFile one = MakeFile(true, kFrames);
  folder.Write("one.krv", Text(one.bytes));
  for (const uint32_t channels : {6u, 8u}) {
    std::string tones;
    for (uint32_t i = 0; i < channels; ++i) {
      const std::string name = "c" + std::to_string(i) + ".wav";
      ASSERT_TRUE(KivoCompSoxSynth(folder.Name(name), "-r 22050 -c 1 -b 16",
                                   "1 sine " + std::to_string(200 + 150 * i) + " vol 0.5"));
      tones += " '" + folder.Name(name) + "'";
    }
    const std::string many = "s" + std::to_string(channels) + ".wav";
    ASSERT_FALSE(KivoCompShell("sox -M" + tones + " '" + folder.Name(many) + "' && echo ok").empty());
  }
  const struct {
    const char* sound;
    const char* inputTrack;
    const char* remix;  // sox's channel numbers, from 1
    uint32_t channels;
  } cases[] = {
      {"s6.wav", "", "1 2", 2},        {"s6.wav", "/InputTrack1", "3", 1}, {"s6.wav", "/InputTrack2", "4", 1},
      {"s6.wav", "/InputTrack3", "5 6", 2}, {"s8.wav", "", "1 2", 2},    {"s8.wav", "/InputTrack4", "7 8", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sound) + " " + c.inputTrack);
    ASSERT_FALSE(KivoCompShell("sox '" + folder.Name(c.sound) + "' '" + folder.Name("want.wav") + "' remix " +
                               c.remix + " && echo ok")
                     .empty());
    ASSERT_EQ(Run(Name("one.krv") + " " + Name(c.sound) + " " + Name("new.krv") + " /O /KorvaneAudio /L0 " +
                  c.inputTrack),
              0)
        << err;
    const KorvaBytes out = Bytes(folder.Read("new.krv"));
    ExpectOnlyTrackChanged(one, out, 0);
    KorvaTestDecoded decoded;
    ASSERT_TRUE(KorvaTestDecodeFile(out, &decoded));
    EXPECT_EQ(decoded.header.audioRate[0], 22050 | KORVA_RATE_COMPRESSED | KORVA_RATE_OWN_CODEC | KORVA_RATE_16BIT |
                                               (c.channels == 2 ? KORVA_RATE_STEREO : 0));
    const std::vector<uint8_t> want =
        ExpectedTrack(ReadSound(folder.Name("want.wav")), 2 * c.channels, 22050, 0, kFrames * 40, false, 0);
    EXPECT_TRUE(DecodeTrack(folder.Name("new.krv"), 0) == want);
  }
}

// A ring file (one more entry than frames) lasting under a millisecond, so the sound's length is
// the source's own, and a sound that ends at once through the main codec: no chunk of the new track
// anywhere and nothing stray between the chunks.
TEST_F(MixKorvaRun, ARingFileAndASoundThatEndsAtOnce) {
  const KorvaTestFile ring = MakeFile(true, 1, true);
  folder.Write("ring.krv", Text(ring.bytes));
  ASSERT_TRUE(KivoCompSoxSynth(folder.Name("empty.wav"), "-r 44100 -c 2 -b 16", "0 sine 440 trim 0 0"));
  ASSERT_EQ(Run(Name("ring.krv") + " " + Name("empty.wav") + " " + Name("new.krv") + " /O /T3 /F100000"), 0) << err;
  const KorvaBytes out = Bytes(folder.Read("new.krv"));
  ExpectOnlyTrackChanged(ring, out, 2);
  const uint32_t entries = uint32_t(KorvaTableEntries(ring.header));
  ASSERT_EQ(entries, 2u);
  for (uint32_t i = 0; i < entries; ++i) EXPECT_EQ(out[104 + 4 * entries + i] & KorvaTypeTrackBit(2), 0) << i;
  KorvaTestDecoded decoded;
  ASSERT_TRUE(KorvaTestDecodeFile(out, &decoded));
  EXPECT_EQ(decoded.header.largestAudioChunk[2], 0u);
}

// Damaged files give the input error with the reader's limits, and write nothing.
TEST_F(MixKorvaRun, DamagedInputsWriteNothing) {
  const std::string whole = Text(file.bytes);
  auto patched = [&](size_t at, uint32_t value) {
    std::string s = whole;
    std::memcpy(s.data() + at, &value, 4);
    return s;
  };
  const uint32_t firstSize = Le32(whole, 104) & ~3u;
  // Track 1's chunk in the first frame follows its palette chunk (a byte count in words).
  const size_t soundAt = size_t(file.firstFrameOffset) + 4 * uint8_t(whole[size_t(file.firstFrameOffset)]);
  const struct {
    const char* name;
    std::string bytes;
    const char* printed;
  } cases[] = {
      {"cut in the header", whole.substr(0, 50), "isn't a Korvane file."},
      {"cut in the tables", whole.substr(0, 110), "cut short"},
      {"cut in a chunk", whole.substr(0, whole.size() - 5), "cut short"},
      {"KRV3", "KRV3" + whole.substr(4), "Input file isn't a Korvane file."},
      {"no frames", patched(12, 0), "bad frame count"},
      {"too many frames", patched(12, 0x1000001), "bad frame count"},
      {"a sound chunk past its frame", patched(soundAt, 0x7FFFFFF0), "damaged"},
      {"a sound chunk too short for its length", patched(soundAt, 2), "damaged"},
      {"a chunk size past the file", patched(104, firstSize + 0x10000000), "cut short"},
  };
  for (const auto& c : cases) {
    folder.Write("bad.krv", c.bytes);
    EXPECT_EQ(Run(Name("bad.krv") + " - " + Name("o.krv") + " /T1"), 8002) << c.name << "\n" << err;
    if (c.printed) {
      EXPECT_NE(err.find(c.printed), std::string::npos) << c.name << "\n" << err;
    }
    EXPECT_FALSE(Exists("o.krv")) << c.name;
    EXPECT_FALSE(Exists("o.krv.tmp")) << c.name;
  }
}

TEST_F(MixKorvaRun, ExitCodes) {
  folder.Write("old.krv", "old");
  // Named pipes that nothing writes to, as the video and as the sound.
  ASSERT_EQ(mkfifo(folder.Name("pipe.krv").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(folder.Name("pipe.wav").c_str(), 0600), 0);
  ASSERT_TRUE(KivoCompSoxSynth(folder.Name("s.wav"), "-r 22050 -c 1 -b 16", "0.3 sine 440"));
  const struct {
    std::string arguments;
    const char* answers;
    int32_t code;
    const char* printed;
  } cases[] = {
      {Name("in.krv") + " - " + Name("o.krv") + " /L200", nullptr, 8005, "Syntax:  KorvaMix"},
      {Name("in.krv") + " " + Name("s.wav") + " " + Name("o.krv") + " /NoSound", nullptr, 8005, "Syntax:  KorvaMix"},
      {Name("in.krv") + " -", nullptr, 8005, "Syntax:  KorvaMix"},
      {Name("in.krv") + " - " + Name("o.krv") + " /Foo", nullptr, 8005, "Syntax:  KorvaMix"},
      {Name("in.krv") + " " + Name("s.wav") + " " + Name("o.krv") + " /T4294967295", nullptr, 8005, "Syntax:  KorvaMix"},
      {Name("missing.krv") + " - " + Name("o.krv"), nullptr, 8002, "Error opening the input Korvane file."},
      {Name("in.krv") + " " + Name("missing.wav") + " " + Name("o.krv"), nullptr, 8002, "Error opening the sound file."},
      {Name("in.krv") + " " + Name("s.wav") + " " + Name("s.wav") + " /O", nullptr, 8006, "Output filename must be different"},
      {Name("in.krv") + " - " + Name("old.krv"), nullptr, 8003, "exists, overwrite?"},
      {Name("in.krv") + " - " + Name("no/folder/o.krv"), nullptr, 8006, "Error creating output Korvane file."},
      {Name("in.krv") + " - " + Name("in.krv") + " /O", nullptr, 8006, "Output filename must be different"},
      {Name("pipe.krv") + " - " + Name("o.krv"), nullptr, 8002, "isn't a Korvane file."},
      {Name("in.krv") + " " + Name("pipe.wav") + " " + Name("o.krv"), nullptr, 8002, "Error opening the sound file."},
  };
  for (const auto& c : cases) {
    UiSetScriptedAnswers(c.answers);
    EXPECT_EQ(Run(c.arguments), c.code) << c.arguments << "\n" << err;
    if (c.printed) {
      EXPECT_NE(err.find(c.printed), std::string::npos) << c.arguments << "\n" << err;
    }
    EXPECT_FALSE(Exists("o.krv")) << c.arguments;
    EXPECT_TRUE(Exists("s.wav"));
    EXPECT_EQ(folder.Read("old.krv"), "old");
    EXPECT_TRUE(folder.Read("in.krv") == Text(file.bytes));
  }
}

// Cancel through the window mid-copy, and a full disk while copying and while coding new sound: 8001
// and 8007, no output, an older output kept.
TEST_F(MixKorvaRun, CancelAndAFullDisk) {
  folder.Write("old.krv", "old");
  MixKorvaSetFrameHook([](UiWindow dialog, uint32_t entry) {
    if (entry != 2) return;
    UiClickControl(dialog, 2);
    for (int i = 0; i < 250 && UiGetWindowText(dialog) != "Cancelling..."; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  UiSetScriptedAnswers("yes");
  EXPECT_EQ(Run(Name("in.krv") + " - " + Name("old.krv") + " /O"), 8001) << err;
  EXPECT_EQ(folder.Read("old.krv"), "old");
  EXPECT_FALSE(Exists("old.krv.tmp"));
  MixKorvaSetFrameHook(nullptr);

  // A full disk while copying, and while coding new sound into a file long enough that the output's
  // buffer is written out mid-copy.
  const KorvaTestFile longer = MakeFile(true, 250);
  folder.Write("long.krv", Text(longer.bytes));
  ASSERT_TRUE(KivoCompSoxSynth(folder.Name("s.wav"), "-r 44100 -c 2 -b 16", "10 sine 440"));
  const struct {
    const char* input;
    const char* sound;
    uint64_t limit;
  } cases[] = {
      {"in.krv", "-", file.bytes.size() / 2},
      {"long.krv", "s.wav", longer.bytes.size() / 2},
  };
  for (const auto& c : cases) {
    const KivoCompProgramRun run =
        KivoCompRunProgram(ZEL_VIDEO64_BINARY, folder.path.string(),
                           {"korvamix", c.input, c.sound, "old.krv", "/T1", "/O", "/#"}, nullptr, c.limit);
    EXPECT_EQ(run.status, 8007 & 0xFF) << run.printed;
    EXPECT_NE(run.printed.find("probably out of disk space"), std::string::npos) << run.printed;
    EXPECT_EQ(folder.Read("old.krv"), "old");
    EXPECT_FALSE(Exists("old.krv.tmp"));
  }
}

}  // namespace
