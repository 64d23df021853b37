// The converter in process: the sound file's header, the output kinds, and whole runs through the tool
// window (headless) over a panned photo as a numbered PNG series, WAVs made by sox and a .kv2 clip,
// with the results read back by outside readers (netpbm, libtiff's tools, libjpeg's djpeg, soxi,
// sndfile-info, mediainfo).
#include "tools/converter/converter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kivo/runtime/kivo_open.h"
#include "media/audio_input.h"
#include "media/input.h"
#include "media/input_read.h"
#include "media/testing/exr_test_files.h"
#include "media/testing/mov_test_file.h"
#include "platform/testing/test_temp_folder.h"
#include "prores/testing/prores_test_writer.h"
#include "resources/resources.h"
#include "shell/switches.h"
#include "tools/converter/conv_wave.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"

namespace {

// ---- The sound file's header ----

uint32_t U32(const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24; }
uint64_t U64(const uint8_t* at) { return U32(at) | uint64_t(U32(at + 4)) << 32; }
std::string Tag(const uint8_t* at) { return std::string(reinterpret_cast<const char*>(at), 4); }

TEST(ConvWave, HeaderWhileWritingAndAtTheEnd) {
  const struct {
    uint64_t size;
    bool final;
    const char* riff;
    uint32_t riffSize;
    const char* chunk;
    uint64_t riff64, data64, frames64;
    uint32_t dataSize;
  } cases[] = {
      {0, false, "RF64", 0xFFFFFFFF, "ds64", 0, 0, 0, 0xFFFFFFFF},
      {80, true, "RIFF", 72, "JUNK", 0, 0, 0, 0},
      {0xFFFFFFFF, true, "RIFF", 0xFFFFFFF7, "JUNK", 0, 0, 0, 0xFFFFFFFF - 80},
      {0x100000000, true, "RF64", 0xFFFFFFFF, "ds64", 0xFFFFFFF8, 0x100000000 - 80, (0x100000000 - 80) / 4,
       0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    uint8_t h[CONV_WAVE_HEADER_SIZE];
    ConvWaveHeader(h, 2, 48000, 16, c.size, c.final);
    SCOPED_TRACE(c.size);
    EXPECT_EQ(Tag(h), c.riff);
    EXPECT_EQ(U32(h + 4), c.riffSize);
    EXPECT_EQ(Tag(h + 8), "WAVE");
    EXPECT_EQ(Tag(h + 12), c.chunk);
    EXPECT_EQ(U32(h + 16), 28u);
    EXPECT_EQ(U64(h + 20), c.riff64);
    EXPECT_EQ(U64(h + 28), c.data64);
    EXPECT_EQ(U64(h + 36), c.frames64);
    EXPECT_EQ(U32(h + 44), 0u);
    EXPECT_EQ(Tag(h + 48), "fmt ");
    EXPECT_EQ(U32(h + 52), 16u);
    EXPECT_EQ(U32(h + 56), 1u | 2u << 16);  // PCM, two channels
    EXPECT_EQ(U32(h + 60), 48000u);
    EXPECT_EQ(U32(h + 64), 192000u);
    EXPECT_EQ(U32(h + 68), 4u | 16u << 16);  // block align, bits
    EXPECT_EQ(Tag(h + 72), "data");
    EXPECT_EQ(U32(h + 76), c.dataSize);
  }
}

TEST(ConvOutputKinds, ByTheWholeExtension) {
  const struct {
    const char* name;
    bool exr;
    int32_t sound;
  } cases[] = {
      {"a.wav", false, CONV_SOUND_WAVE}, {"a.WaV", false, CONV_SOUND_WAVE}, {"a.raw", false, CONV_SOUND_RAW},
      {"a.exr", true, CONV_SOUND_NONE},  {"a.EXR", true, CONV_SOUND_NONE},  {"a.wave", false, CONV_SOUND_NONE},
      {"a.wav.png", false, CONV_SOUND_NONE}, {"wav", false, CONV_SOUND_NONE}, {"d.wav/a", false, CONV_SOUND_NONE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvOutputIsExr(c.name), c.exr) << c.name;
    EXPECT_EQ(ConvSoundOutputType(c.name), c.sound) << c.name;
  }
}

// ---- Runs ----

const auto Shell = KivoCompShell;

std::string Quote(const std::string& name) { return "'" + name + "'"; }

// R, G, B of a binary PPM (P6, maxval 255); empty when it is not one.
std::vector<uint8_t> PpmPixels(const std::string& ppm, uint32_t* width, uint32_t* height) {
  unsigned w = 0, h = 0, maxval = 0;
  int offset = 0;
  if (std::sscanf(ppm.c_str(), "P6 %u %u %u%n", &w, &h, &maxval, &offset) != 3 || maxval != 255) return {};
  const size_t start = size_t(offset) + 1, bytes = size_t(w) * h * 3;
  if (ppm.size() < start + bytes) return {};
  *width = w;
  *height = h;
  return std::vector<uint8_t>(ppm.begin() + long(start), ppm.begin() + long(start + bytes));
}

// R, G, B of B, G, R, A pixels.
std::vector<uint8_t> Rgb(const std::vector<uint8_t>& bgra) {
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i + 3 < bgra.size(); i += 4) rgb.insert(rgb.end(), {bgra[i + 2], bgra[i + 1], bgra[i]});
  return rgb;
}

class ConvRun : public ::testing::Test {
 protected:
  static constexpr uint32_t kWidth = 96, kHeight = 64, kFrames = 60;
  void SetUp() override {
    static bool registered = (ResourcesRegister(), true);
    (void)registered;
    UiSetScriptedAnswers(nullptr);
  }
  void TearDown() override {
    ConvSetProgressHook(nullptr);
    UiSetScriptedAnswers(nullptr);
  }
  // The panned photo as shot01.png ... (skips when the photo or ImageMagick is missing).
  bool MakeSeries() {
    clip = KivoCompMakeSeries(folder.path.string(), kWidth, kHeight, kFrames);
    return clip.error.empty();
  }
  // Runs the command (auto-closing) and returns its exit code; what it printed is in err.
  int32_t Run(const std::string& arguments) {
    std::vector<char> text(SWITCH_TEXT_SIZE);
    std::snprintf(text.data(), text.size(), "%s /#", arguments.c_str());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int32_t code = ConvCommand(nullptr, text.data(), 0);
    err = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return code;
  }
  std::string Name(const std::string& name) const { return "\"" + folder.Name(name) + "\""; }
  std::string Series() const { return Name("shot???.png"); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(folder.path / name); }
  // Makes `name` in the folder with sox: format options, then the synth effect.
  bool Sox(const std::string& name, const std::string& format, const std::string& synth) {
    return KivoCompSoxSynth(folder.Name(name), format, synth);
  }
  TestTempFolder folder;
  KivoCompClip clip;
  std::string err;
};

#define NEED_SERIES()                                                    \
  do {                                                                   \
    if (!MakeSeries()) {                                                 \
      if (clip.missingTool) GTEST_SKIP() << clip.error;                  \
      FAIL() << clip.error;                                              \
    }                                                                    \
  } while (0)

// PNG to every lossless still kind, read back by netpbm and libtiff's tools to the input's pixels; JPEG
// through djpeg within its loss. No sound goes to stills, and the frame line counts them.
TEST_F(ConvRun, StillsReadBackByOutsideReaders) {
  NEED_SERIES();
  const struct {
    const char* extension;
    const char* reader;  // %s: the still
  } kinds[] = {
      {"tga", "tgatoppm %s"},
      {"bmp", "bmptoppm %s"},
      {"png", "pngtopnm %s"},
      {"tif", "tiff2rgba %s rgba.tif && tifftopnm rgba.tif"},
      {"jpg", "djpeg -pnm %s"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.extension);
    const std::string output = std::string("out.") + kind.extension;
    ASSERT_EQ(Run(Series() + " " + Name(output) + " /NoAudio"), 0) << err;
    EXPECT_NE(err.find("60 total frames converted."), std::string::npos) << err;
    for (uint32_t n : {0u, 29u, 59u}) {
      char still[32];
      std::snprintf(still, sizeof still, "out%02u.%s", n, kind.extension);
      char command[512];
      std::snprintf(command, sizeof command, kind.reader, Quote(still).c_str());
      uint32_t w = 0, h = 0;
      std::vector<uint8_t> got = PpmPixels(Shell("cd " + Quote(folder.path) + " && " + command), &w, &h);
      ASSERT_EQ(w, kWidth) << still;
      ASSERT_EQ(h, kHeight) << still;
      const std::vector<uint8_t> want = Rgb(KivoCompClipFrame(clip, n));
      if (std::strcmp(kind.extension, "jpg") != 0) {
        EXPECT_TRUE(got == want) << still;
      } else {
        double error = 0;
        for (size_t i = 0; i < want.size(); ++i) error += (got[i] - want[i]) * double(got[i] - want[i]);
        EXPECT_GT(10 * std::log10(255.0 * 255 * want.size() / std::max(error, 1.0)), 30.0) << still;
      }
    }
  }
}

// The filters run on every frame: "/Crop" and "/FlipH" give what ImageMagick's -crop and -flop give.
TEST_F(ConvRun, CropAndFlipEqualImageMagick) {
  NEED_SERIES();
  ASSERT_EQ(Run(Series() + " " + Name("cut.png") + " /Crop10,6,50,40 /FlipH"), 0) << err;
  for (uint32_t n : {0u, 44u}) {
    char in[32], out[32];
    std::snprintf(in, sizeof in, "shot%03u.png", n + 1);
    std::snprintf(out, sizeof out, "cut%02u.png", n);
    uint32_t w = 0, h = 0, w2 = 0, h2 = 0;
    std::vector<uint8_t> want =
        PpmPixels(Shell("convert " + Quote(folder.Name(in)) + " -crop 50x40+10+6 +repage -flop ppm:-"), &w, &h);
    std::vector<uint8_t> got = PpmPixels(Shell("pngtopnm " + Quote(folder.Name(out))), &w2, &h2);
    ASSERT_EQ(w, 50u);
    EXPECT_EQ(w2, 50u);
    EXPECT_EQ(h2, 40u);
    EXPECT_TRUE(got == want) << out;
  }
}

// The sound of a WAV at its own rate is copied sample for sample; the header reads without warning in
// soxi and sndfile-info; ".raw" holds only the samples.
TEST_F(ConvRun, SoundFilesKeepTheSamples) {
  if (!Sox("st.wav", "-r 48000 -c 2 -b 16", "1.3 sine 440 sine 660")) GTEST_SKIP() << "sox is missing";
  ASSERT_TRUE(Sox("mono.wav", "-r 16000 -c 1 -b 16", "0.7 sine 300"));
  const std::string source = folder.Read("st.wav");
  ASSERT_GT(source.size(), 44u);
  const std::string samples = source.substr(44);

  ASSERT_EQ(Run(Name("st.wav") + " " + Name("copy.wav")), 0) << err;
  std::string copy = folder.Read("copy.wav");
  ASSERT_EQ(copy.size(), 80 + samples.size());
  EXPECT_EQ(copy.substr(0, 4), "RIFF");
  EXPECT_EQ(copy.substr(12, 4), "JUNK");
  EXPECT_TRUE(copy.substr(80) == samples);
  EXPECT_FALSE(Exists(ConvSoundTempName("copy.wav")));
  char bytes[64];
  std::snprintf(bytes, sizeof bytes, "%zu total bytes written.", copy.size());
  std::string withCommas = bytes;
  for (int at = int(withCommas.find(' ')) - 3; at > 0; at -= 3) withCommas.insert(size_t(at), ",");
  EXPECT_NE(err.find(withCommas), std::string::npos) << err;

  const std::string soxi = Shell("soxi " + Quote(folder.Name("copy.wav")) + " 2>&1");
  EXPECT_NE(soxi.find("Sample Rate    : 48000"), std::string::npos) << soxi;
  EXPECT_NE(soxi.find("Channels       : 2"), std::string::npos) << soxi;
  EXPECT_EQ(soxi.find("WARN"), std::string::npos) << soxi;
  const std::string info = Shell("sndfile-info " + Quote(folder.Name("copy.wav")) + " 2>&1");
  EXPECT_NE(info.find("Sample Rate : 48000"), std::string::npos) << info;
  EXPECT_EQ(info.find("arning"), std::string::npos) << info;

  // Raw output: the samples alone.
  ASSERT_EQ(Run(Name("st.wav") + " " + Name("copy.raw")), 0) << err;
  EXPECT_TRUE(folder.Read("copy.raw") == samples);

  // Names without an extension: ".wav" for a WAV input and with "NoVideo".
  ASSERT_EQ(Run(Name("mono.wav") + " " + Name("plain")), 0) << err;
  EXPECT_TRUE(folder.Read("plain.wav").substr(80) == folder.Read("mono.wav").substr(44));

  // Raw samples in, read as 16-bit stereo at 48,000 Hz after a skip of 4 bytes.
  folder.Write("in.pcm", "ABCD" + samples);
  ASSERT_EQ(Run(Name("in.pcm") + " " + Name("forced.wav") + " /InputForceType4 /InputForceRate48000 /InputSkip4"), 0)
      << err;
  EXPECT_TRUE(folder.Read("forced.wav").substr(80) == samples);
}

// 8-bit and float WAVs, and RF64 input, come out as the audio input delivers them.
TEST_F(ConvRun, OtherSampleFormatsAsTheAudioInputDeliversThem) {
  if (!Sox("u8.wav", "-r 22050 -c 1 -b 8 -e unsigned", "0.5 sine 500")) GTEST_SKIP() << "sox is missing";
  ASSERT_TRUE(Sox("f32.wav", "-r 44100 -c 2 -b 32 -e floating-point", "0.5 sine 200"));
  Shell("sndfile-convert -rf64 " + Quote(folder.Name("f32.wav")) + " " + Quote(folder.Name("big.rf64")) +
        " >/dev/null 2>&1 && mv " + Quote(folder.Name("big.rf64")) + " " + Quote(folder.Name("rf.wav")));
  for (const char* name : {"u8.wav", "f32.wav", "rf.wav"}) {
    SCOPED_TRACE(name);
    if (!Exists(name)) continue;
    AudioInRecord* audio = AudioInOpen(folder.Name(name).c_str(), 0, 0, 0, 0, 0, nullptr);
    ASSERT_NE(audio, nullptr);
    std::string expected;
    std::vector<char> block(65536);
    for (uint32_t n; (n = AudioInRead(audio, block.data(), uint32_t(block.size()))) > 0;) expected.append(block.data(), n);
    AudioInClose(audio);
    ASSERT_EQ(Run(Name(name) + " " + Name("out.wav") + " /O"), 0) << err;
    EXPECT_TRUE(folder.Read("out.wav").substr(80) == expected);
  }
}

// A WAV without samples converts to a header alone, and its progress needs no division by its size.
TEST_F(ConvRun, EmptySoundAndEmptyInputs) {
  if (!Sox("st.wav", "-r 8000 -c 1 -b 16", "0.1 sine 440")) GTEST_SKIP() << "sox is missing";
  std::string header = folder.Read("st.wav").substr(0, 44);
  header.replace(40, 4, std::string(4, '\0'));
  folder.Write("empty.wav", header);
  EXPECT_EQ(Run(Name("empty.wav") + " " + Name("out.wav")), 0) << err;
  EXPECT_EQ(folder.Read("out.wav").size(), 80u);
  // A data size past the file's end: what is there is taken.
  std::string cut = folder.Read("st.wav");
  cut.resize(1000);
  folder.Write("cut.wav", cut);
  EXPECT_EQ(Run(Name("cut.wav") + " " + Name("cut-out.wav")), 0) << err;
  EXPECT_TRUE(folder.Read("cut-out.wav").substr(80) == cut.substr(44));
  // A list without entries, and "/InputSkip" past the end of raw samples.
  folder.Write("none.lst", "");
  EXPECT_EQ(Run(Name("none.lst") + " " + Name("list.png")), 8002) << err;
  folder.Write("tiny.pcm", "abcd");
  EXPECT_EQ(Run(Name("tiny.pcm") + " " + Name("skip.wav") + " /InputForceType3 /InputForceRate8000 /InputSkip99"), 0)
      << err;
  EXPECT_EQ(folder.Read("skip.wav").size(), 80u);
}

// Sound into video files: AVI takes 11,025, 22,050 or 44,100 Hz, MP4 always 44,100 Hz, as mediainfo
// reads them; the AVI's frames are the input's pixels.
TEST_F(ConvRun, VideoFilesAndTheirSoundRates) {
  NEED_SERIES();
  if (!Sox("s48.wav", "-r 48000 -c 2 -b 16", "2 sine 440")) GTEST_SKIP() << "sox is missing";
  ASSERT_TRUE(Sox("s16.wav", "-r 16000 -c 1 -b 16", "2 sine 440"));
  // A sound input gives black 4 x 4 frames; the MP4 writer's encoder takes 16 x 16 and up.
  const struct {
    const char* sound;
    const char* output;
    const char* rate;
  } cases[] = {
      {"s48.wav", "a48.avi", "44100"},
      {"s16.wav", "a16.avi", "22050"},
      {"s16.wav", "m16.mp4", "44100"},
      {"s48.wav", "m48.mp4", "44100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    ASSERT_EQ(Run(Name(c.sound) + " " + Name(c.output) + " /Scale64,48"), 0) << err;
    const std::string rate =
        Shell("mediainfo --Inform='Audio;%SamplingRate%' " + Quote(folder.Name(c.output)) + " 2>/dev/null");
    if (rate.empty()) GTEST_SKIP() << "mediainfo is missing";
    EXPECT_EQ(rate.substr(0, rate.find_first_of("\r\n")), c.rate);
  }
  ASSERT_EQ(Run(Series() + " " + Name("frames.avi")), 0) << err;
  EXPECT_NE(err.find("60 total frames converted."), std::string::npos) << err;
  InputRecord* avi = InputOpen(folder.Name("frames.avi").c_str(), INPUT_DELIVER_8BIT, 0, 0, 0, 0, nullptr, 0, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(avi, nullptr);
  EXPECT_EQ(avi->outputFrameCount, kFrames);
  for (uint32_t n = 0; n < kFrames && InputReadFrame(avi); ++n) {
    if (n % 20) continue;
    const std::vector<uint8_t> want = KivoCompClipFrame(clip, n);
    const uint8_t* got = static_cast<const uint8_t*>(avi->outputBuffer);
    bool same = true;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c)
          same = same && got[size_t(y) * avi->outputPitch + x * 4 + c] == want[(size_t(y) * kWidth + x) * 4 + c];
    EXPECT_TRUE(same) << "frame " << n;
  }
  InputClose(avi);
  InputStopDecodeThreads();
}

// A MOV whose H.264 video cannot be read (its sample entry has no parameter sets) but whose sound can:
// a video output ends as an input file error with the reason, and no sound file is written in its
// place; "NoVideo" still converts the sound.
TEST_F(ConvRun, AVideoThatDoesNotOpenIsAnInputError) {
  MovTestTrack video;
  video.entry = MovTestVideoEntry("avc1", 16, 16, 24);
  video.samples = {std::string(64, '\1'), std::string(64, '\2')};
  video.width = video.height = 16;
  MovTestTrack sound;
  sound.handler = "soun";
  sound.sound = true;
  sound.entry = MovTestSoundEntry({"sowt", 0, 2, 16, 48000});
  sound.samples = {std::string(4 * 4800, '\0')};
  sound.chunkSampleCounts = {4800};
  sound.soundSampleSize = 4;
  sound.timescale = 48000;
  folder.Write("broken.mov", MovTestFile({video, sound}));
  EXPECT_EQ(Run(Name("broken.mov") + " " + Name("o.mp4")), 8002) << err;
  EXPECT_NE(err.find("Error opening: " + folder.Name("broken.mov") + "\n\nIts video track's sample description is damaged."),
            std::string::npos) << err;
  EXPECT_FALSE(Exists("o.mp4"));
  EXPECT_EQ(Run(Name("broken.mov") + " " + Name("o.wav") + " /NoVideo"), 0) << err;
  EXPECT_TRUE(Exists("o.wav"));
}

// A .kv2 with sound: its sound alone to a WAV ("NoVideo"), its frames to stills.
TEST_F(ConvRun, MainFormatInput) {
  KivoCompClip made = KivoCompMakeClip(folder.path.string(), 64, 48, 30);
  if (!made.error.empty()) {
    if (made.missingTool) GTEST_SKIP() << made.error;
    FAIL() << made.error;
  }
  ASSERT_EQ(Run(Name("clip.kv2") + " " + Name("sound") + " /NoVideo"), 0) << err;
  const std::string soxi = Shell("soxi -D " + Quote(folder.Name("sound.wav")));
  ASSERT_FALSE(soxi.empty());
  EXPECT_NEAR(std::stod(soxi), 1.0, 0.05);  // the sound as long as the 30 frames at 30 per second
  ASSERT_EQ(Run(Name("clip.kv2") + " " + Name("f.tga")), 0) << err;
  EXPECT_NE(err.find("30 total frames converted."), std::string::npos) << err;
  EXPECT_TRUE(Exists("f29.tga"));
}

// The exit codes, each with what is left on disk.
TEST_F(ConvRun, ExitCodes) {
  NEED_SERIES();
  folder.Write("exists.png", "old");
  folder.Write("old.wav", "old");
  if (!Sox("st.wav", "-r 8000 -c 1 -b 16", "0.2 sine 440")) GTEST_SKIP() << "sox is missing";
  std::filesystem::create_symlink(folder.path / "st.wav", folder.path / "link.wav");
  const struct {
    std::string arguments;
    const char* answers;
    int32_t code;
    const char* printed;
  } cases[] = {
      {Series(), nullptr, 8005, "Syntax:  KivoConv <Input File> <Output File>"},
      {Series() + " " + Name("o.png") + " /Foo", nullptr, 8005, "Syntax:  KivoConv"},
      {Series() + " " + Name("o.png") + " /Crop(1-3", nullptr, 8005, "Syntax:  KivoConv"},
      {Name("missing.png") + " " + Name("o.png"), nullptr, 8002, nullptr},
      {Series() + " " + Name("o.png") + " /Alpha", "yes", 8004, "doesn't seem to have one"},
      {Name("st.wav") + " " + Name("st.wav"), nullptr, 8006, "Output filename must be different"},
      {Name("st.wav") + " " + Name("link.wav"), nullptr, 8006, "Output filename must be different"},
      {Series() + " " + Name("no/such/folder/o.mp4"), nullptr, 8006, nullptr},
      {Name("st.wav") + " " + Name("no/such/folder/o.wav"), nullptr, 8006, "Error opening output file."},
      {Series() + " " + Name("o.xyz"), nullptr, 8006, nullptr},
      {Series() + " " + Name("exists.png"), "no", 8003, "exists, overwrite?"},
      {Name("st.wav") + " " + Name("old.wav"), "no", 8003, "exists, overwrite?"},
      {Series() + " " + Name("o.jpg") + " /Alpha /NoAlphaWarn /AlphaPremulIn", nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    UiSetScriptedAnswers(c.answers);
    EXPECT_EQ(Run(c.arguments), c.code) << c.arguments << "\n" << err;
    if (c.printed) {
      EXPECT_NE(err.find(c.printed), std::string::npos) << c.arguments << "\n" << err;
    }
    if (c.code) {
      EXPECT_FALSE(Exists("o00.png")) << c.arguments;
    }
  }
  EXPECT_EQ(folder.Read("exists.png"), "old");
  EXPECT_EQ(folder.Read("old.wav"), "old");
  EXPECT_TRUE(std::filesystem::is_symlink(folder.path / "link.wav"));

  // The input has alpha and JPEG does not: Yes ends 8008, No writes stills without it.
  std::string alphaSeries;
  for (uint32_t n = 1; n <= 3; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "a%u.png", n);
    Shell("convert " + Quote(folder.Name("shot001.png")) + " -alpha set -channel A -evaluate set 50% +channel " +
          Quote(folder.Name(name)));
  }
  UiSetScriptedAnswers("yes");
  EXPECT_EQ(Run(Name("a?.png") + " " + Name("alpha.jpg") + " /Alpha"), 8008) << err;
  EXPECT_NE(err.find("exporter doesn't support alpha"), std::string::npos) << err;
  EXPECT_FALSE(Exists("alpha0.jpg"));
  UiSetScriptedAnswers("no");
  EXPECT_EQ(Run(Name("a?.png") + " " + Name("alpha.jpg") + " /Alpha"), 0) << err;
  EXPECT_TRUE(Exists("alpha2.jpg"));
}

// A list entry that disappears between the open and its read is an input error, not a cancel.
TEST_F(ConvRun, AListEntryThatGoesAwayIsAnInputError) {
  NEED_SERIES();
  std::filesystem::copy_file(folder.path / "shot001.png", folder.path / "late.png");
  folder.Write("two.lst", folder.Name("shot001.png") + "\n" + folder.Name("late.png") + "\n");
  static std::filesystem::path late;
  late = folder.path / "late.png";
  ConvSetProgressHook([](UiWindow, uint64_t done) {
    if (done == 0) std::filesystem::remove(late);
  });
  EXPECT_EQ(Run(Name("two.lst") + " " + Name("l.tga")), 8002) << err;
}

// Cancel through the window: answered Yes before the end gives 8001; a Cancel after the work is done
// closes the window.
std::atomic<int> gCancelAt{-1};
TEST_F(ConvRun, CancelThroughTheWindow) {
  NEED_SERIES();
  ConvSetProgressHook([](UiWindow dialog, uint64_t done) {
    if (int(done) != gCancelAt) return;
    UiClickControl(dialog, 2);
    // The click is handled on the window's thread; the next frame sees it.
    for (int i = 0; i < 250; ++i) {
      if (UiGetWindowText(dialog) == "Cancelling...") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  gCancelAt = 5;
  UiSetScriptedAnswers("yes");
  EXPECT_EQ(Run(Series() + " " + Name("c.png")), 8001) << err;
  EXPECT_FALSE(Exists("c59.png"));
  // Answered No: the conversion goes on.
  UiSetScriptedAnswers("no");
  EXPECT_EQ(Run(Series() + " " + Name("d.png")), 0) << err;
  EXPECT_TRUE(Exists("d59.png"));
}

// ---- OpenEXR inputs and outputs ----

// The chromaticity (x, y) of linear RGB in the primaries `c` (red x, y, green x, y, blue x, y, white x,
// y): the primaries' XYZ columns scaled so that RGB 1, 1, 1 is the white of luminance 1.
std::pair<double, double> ColourXy(const float c[8], const float rgb[3]) {
  double p[3][3];  // rows X, Y, Z; a column per primary
  for (int k = 0; k < 3; ++k) {
    const double x = c[2 * k], y = c[2 * k + 1];
    p[0][k] = x / y, p[1][k] = 1, p[2][k] = (1 - x - y) / y;
  }
  const double w[3] = {c[6] / c[7], 1, (1 - c[6] - c[7]) / c[7]};
  // The scales S with P S = W, by Cramer's rule.
  auto det = [](const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  double xyz[3] = {};
  for (int k = 0; k < 3; ++k) {
    double m[3][3];
    std::memcpy(m, p, sizeof m);
    for (int r = 0; r < 3; ++r) m[r][k] = w[r];
    const double scale = det(m) / det(p);
    for (int r = 0; r < 3; ++r) xyz[r] += p[r][k] * scale * rgb[k];
  }
  const double sum = xyz[0] + xyz[1] + xyz[2];
  return {xyz[0] / sum, xyz[1] / sum};
}

// An EXR written from a float source is labelled with the primaries its values are in: a BT.709
// ProRes file gives Rec. 709 chromaticities, an HDR BT.2020 one Rec. 2020, and in both the red and
// green halves of the picture keep the source's red and green.
TEST_F(ConvRun, ExrOutputIsLabelledWithThePrimariesOfItsValues) {
  const float kRec709[8] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.329f};
  const float kRec2020[8] = {0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.329f};
  const struct {
    const char* name;
    int32_t primaries, transfer, matrix;
    const float* chromaticities;
  } sources[] = {{"sdr709", 1, 1, 1, kRec709}, {"pq2020", 9, 16, 9, kRec2020}};
  constexpr int32_t kSide = 32;
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    const uint16_t red[3] = {40000, 0, 0}, green[3] = {0, 40000, 0};
    std::vector<uint16_t> rgb;  // left half red, right half green
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) {
        const uint16_t* colour = x < kSide / 2 ? red : green;
        rgb.insert(rgb.end(), colour, colour + 3);
      }
    ProResTestOptions options;
    options.chromaFormat = 3;
    options.primaries = source.primaries;
    options.transfer = source.transfer;
    options.matrixCode = source.matrix;
    const ProResTestImage image = ProResTestImageFromRgb16(rgb.data(), kSide, kSide, source.matrix, 3);
    const std::vector<uint8_t> movie = ProResTestMovie({ProResWriteTestFrame(image, options)}, "ap4h");
    const std::string input = std::string(source.name) + ".mov", output = std::string(source.name) + ".exr";
    folder.Write(input, std::string(movie.begin(), movie.end()));
    ASSERT_EQ(Run(Name(input) + " " + Name(output)), 0) << err;
    const std::string written = folder.Name(output);
    float chromaticities[8];
    ASSERT_TRUE(ExrTestReadChromaticities(written, chromaticities));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(chromaticities[i], source.chromaticities[i]) << i;
    const char* const kBgra[4] = {"B", "G", "R", "A"};
    const std::vector<float> pixels = ExrTestReadReference(written, kBgra);
    ASSERT_EQ(pixels.size(), size_t(kSide) * kSide * 4);
    for (const auto& [x, primary] : {std::pair{kSide / 4, 0}, std::pair{3 * kSide / 4, 1}}) {
      const float* bgra = &pixels[(size_t(kSide / 2) * kSide + size_t(x)) * 4];
      const float values[3] = {bgra[2], bgra[1], bgra[0]};
      const auto [cx, cy] = ColourXy(chromaticities, values);
      EXPECT_NEAR(cx, source.chromaticities[2 * primary], 0.005) << "primary " << primary;
      EXPECT_NEAR(cy, source.chromaticities[2 * primary + 1], 0.005) << "primary " << primary;
    }
  }
}

// A compression the reader does not decode is named when the open fails; a cut or damaged file
// converts with the lines it holds and a notice that counts the others, also for a file of a series
// that is read ahead.
TEST_F(ConvRun, RefusedAndDamagedExrInputsAreTold) {
  ExrTestImage image = ExrTestFill(33, 40, {{"B", 1}, {"G", 1}, {"R", 1}},
                                   [](size_t c, int32_t x, int32_t y) { return float(c + x + y) / 128.0f; });
  ExrTestOptions pxr24;
  pxr24.compression = 5;
  ASSERT_TRUE(ExrTestWrite(folder.Name("pxr24.exr"), image, pxr24));
  EXPECT_EQ(Run(Name("pxr24.exr") + " " + Name("p.png")), 8002) << err;
  EXPECT_NE(err.find("Error opening: " + folder.Name("pxr24.exr")), std::string::npos) << err;
  EXPECT_NE(err.find("PXR24 compression is not supported."), std::string::npos) << err;

  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(ExrTestWrite(folder.Name("s" + std::to_string(n) + ".exr"), image));
  // The last chunk (lines 32 to 39) runs past the end of the cut file.
  Bytes bytes = ExrTestLoad(folder.Name("s1.exr"));
  bytes.resize(bytes.size() - 5);
  ASSERT_TRUE(ExrTestSave(folder.Name("cut.exr"), bytes));
  InputResetNotices();
  EXPECT_EQ(Run(Name("cut.exr") + " " + Name("cut.png")), 0) << err;
  EXPECT_NE(err.find("Couldn't read 8 of the 40 lines of the EXR file " + folder.Name("cut.exr")), std::string::npos)
      << err;
  EXPECT_TRUE(Exists("cut.png"));

  bytes = ExrTestLoad(folder.Name("s2.exr"));
  bytes.resize(bytes.size() / 2);
  ASSERT_TRUE(ExrTestSave(folder.Name("s2.exr"), bytes));
  InputResetNotices();
  EXPECT_EQ(Run(Name("s?.exr") + " " + Name("s.png")), 0) << err;
  EXPECT_NE(err.find("Couldn't read 40 of the 40 lines of the EXR file " + folder.Name("s2.exr")), std::string::npos)
      << err;
  EXPECT_TRUE(Exists("s2.png"));
}

}  // namespace
