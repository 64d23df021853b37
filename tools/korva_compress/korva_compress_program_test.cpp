// The Korvane compressor as the program runs it over the sample clip (a numbered PNG series, and the
// same frames with a 2 s stereo WAV as clip.kv2), each output read back by the run-time library and
// decoded entry by entry; and in process, the cancel, the repeatability check and the elapsed time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "korvane/korva_library.h"
#include "korvane/testing/korva_test_decode.h"
#include "media/audio_input.h"
#include "media/still_front.h"
#include "host/registry/testing/temp_config_dir.h"
#include "platform/testing/test_eventually.h"
#include "platform/testing/test_temp_folder.h"
#include "platform/timer.h"
#include "shell/settings.h"
#include "shell/tool_progress.h"
#include "resources/resources.h"
#include "shell/switches.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"
#include "tools/korva_compress/korva_compress_command.h"

namespace {

constexpr uint32_t kWidth = 320, kHeight = 192, kFrames = 60;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What one output holds, as the library and the entry-by-entry decoder read it.
struct Output {
  bool opened = false, decoded = false;
  KorvaFileHeader header{};
  uint64_t firstFrameOffset = 0;
  std::vector<uint32_t> sizes;
  std::vector<uint8_t> types;
  KorvaTestDecoded frames;
};

Output ReadOutput(const std::string& path) {
  Output out;
  KorvaSource source;
  source.name = path.c_str();
  KorvaHandle* h = KorvaOpen(source, 0, -1);
  if (!h) return out;
  out.opened = true;
  out.header = h->header;
  out.firstFrameOffset = h->firstFrameOffset;
  const uint32_t entries = h->header.frameCount + (h->header.flags & KORVA_FLAG_RING_FRAME ? 1 : 0);
  out.sizes.assign(h->frameSizes, h->frameSizes + entries);
  out.types.assign(h->frameTypes, h->frameTypes + entries);
  KorvaClose(h);
  out.decoded = KorvaTestDecodeFile(ReadAll(path), &out.frames);
  return out;
}

// The PSNR of a decoded entry (indices into its palette) against B, G, R, A pixels of the same size.
double Psnr(const Output& out, uint32_t entry, const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height) {
  const std::vector<uint8_t>& picture = out.frames.pictures[entry];
  const auto& palette = out.frames.palettes[entry];
  const uint32_t stride = out.header.width;
  double sum = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* colour = palette.data() + 3 * picture[size_t(y) * stride + x];
      const uint8_t* pixel = bgra.data() + (size_t(y) * width + x) * 4;
      for (int c = 0; c < 3; ++c) sum += std::pow(double(pixel[2 - c]) - colour[c], 2);
    }
  const double mse = sum / (3.0 * width * height);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The clip is made once for the suite.
class KorvaCompClipProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TestTempFolder;
    clip = new KivoCompClip(KivoCompMakeClip(folder->path.string(), kWidth, kHeight, kFrames));
  }
  static void TearDownTestSuite() {
    delete clip;
    delete folder;
  }
  void SetUp() override {
    if (!clip->error.empty()) {
      if (clip->missingTool) GTEST_SKIP() << clip->error;
      FAIL() << clip->error;
    }
  }
  static KivoCompProgramRun Run(const std::vector<std::string>& arguments, const char* answers = nullptr,
                                uint64_t fileLimit = 0) {
    std::vector<std::string> all = {"korva"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return KivoCompRunProgram(ZEL_VIDEO64_BINARY, folder->path.string(), all, answers, fileLimit);
  }
  static std::string Name(const std::string& name) { return folder->Name(name); }
  static bool Exists(const std::string& name) { return std::filesystem::exists(folder->path / name); }
  // Files other than the inputs and outputs the tests made: temporary files left behind.
  static std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder->path)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".tmp") || name.starts_with("krv")) names.push_back(name);
    }
    return names;
  }
  static TestTempFolder* folder;
  static KivoCompClip* clip;
};
TestTempFolder* KorvaCompClipProgram::folder = nullptr;
KivoCompClip* KorvaCompClipProgram::clip = nullptr;

TEST_F(KorvaCompClipProgram, SeriesAndClipReadBackFrameByFrame) {
  KivoCompProgramRun series = Run({"shot???.png*1-60", "out.krv", "/o", "/#"});
  ASSERT_EQ(series.status, 0) << series.printed;
  KivoCompProgramRun video = Run({"clip.kv2", "out2", "/o", "/#"});
  ASSERT_EQ(video.status, 0) << video.printed;
  EXPECT_NE(video.printed.find("60 total frames compressed."), std::string::npos) << video.printed;
  EXPECT_NE(video.printed.find("Final: "), std::string::npos) << video.printed;
  EXPECT_TRUE(Leftovers().empty());

  for (const char* name : {"out.krv", "out2.krv"}) {
    SCOPED_TRACE(name);
    const Output out = ReadOutput(Name(name));
    ASSERT_TRUE(out.opened);
    ASSERT_TRUE(out.decoded);
    EXPECT_EQ(std::memcmp(out.header.magic, "KRV4", 4), 0);
    EXPECT_EQ(out.header.width, kWidth);
    EXPECT_EQ(out.header.height, kHeight);
    EXPECT_EQ(out.header.frameCount, kFrames);
    // The series is read at its default 15 frames per second, the clip at its own 30.
    EXPECT_EQ(out.header.frameRate, std::string(name) == "out.krv" ? -6666 : -3333);
    EXPECT_EQ(out.firstFrameOffset % 512, 0u);
    for (uint32_t size : out.sizes) EXPECT_EQ(size & ~1u & 3u, 0u);
    EXPECT_EQ(out.types[0] & 1, 1);
    ASSERT_EQ(out.frames.pictures.size(), kFrames);
    double worst = 99;
    for (uint32_t n = 0; n < kFrames; ++n)
      worst = std::min(worst, Psnr(out, n, KivoCompClipFrame(*clip, n), kWidth, kHeight));
    EXPECT_GT(worst, 12.0);
  }
  // The series has no sound; the clip's is coded by the main codec by default.
  const Output silent = ReadOutput(Name("out.krv")), sound = ReadOutput(Name("out2.krv"));
  EXPECT_EQ(silent.header.audioRate[0], 0u);
  for (uint8_t type : silent.types) EXPECT_EQ(type & 2, 0);
  EXPECT_EQ(sound.header.audioRate[0], 0xB400AC44u);
  EXPECT_EQ(sound.types[0] & 2, 2);
}

// At level 0 of the own codec the sound is lossless: the track decodes to what the audio input reads
// from the clip, one second and one frame of it in frame 0's chunk.
TEST_F(KorvaCompClipProgram, LosslessSoundAndNoSound) {
  KivoCompProgramRun run = Run({"clip.kv2", "pcm.krv", "/o", "/#", "/KorvaneAudio", "/L0"});
  ASSERT_EQ(run.status, 0) << run.printed;
  const Output out = ReadOutput(Name("pcm.krv"));
  EXPECT_EQ(out.header.audioRate[0], 0xF000AC44u);
  EXPECT_EQ(out.header.largestAudioChunk[0], 182280u);

  KivoInstallDecoders();
  KorvaSource source;
  const std::string path = Name("pcm.krv");
  source.name = path.c_str();
  KorvaHandle* h = KorvaOpen(source, KORVA_OPEN_TRACK0, -1);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> track, chunk(KorvaTrackDataBound(h, 0));
  for (uint32_t n = 0; n < kFrames; ++n) {
    const uint32_t bytes = KorvaGetTrackData(h, chunk.data(), uint32_t(chunk.size()), KORVA_OPEN_TRACK0);
    if (n == 0) {
      EXPECT_EQ(bytes, 182280u);
    }
    track.insert(track.end(), chunk.begin(), chunk.begin() + bytes);
    KorvaNextFrame(h);
  }
  KorvaClose(h);
  EXPECT_EQ(track.size(), 352624u);
  AudioInRecord* audio = AudioInOpen(Name("clip.kv2").c_str(), 0, 0, 0, 0, 0, nullptr);
  ASSERT_NE(audio, nullptr);
  std::vector<uint8_t> expected(track.size());
  expected.resize(AudioInRead(audio, expected.data(), uint32_t(expected.size())));
  AudioInClose(audio);
  EXPECT_TRUE(track == expected) << "the decoded track differs from the input's sound";

  run = Run({"clip.kv2", "quiet.krv", "/o", "/#", "/NoSound"});
  ASSERT_EQ(run.status, 0) << run.printed;
  EXPECT_NE(run.printed.find("Sound info: None."), std::string::npos) << run.printed;
  const Output quiet = ReadOutput(Name("quiet.krv"));
  EXPECT_EQ(quiet.header.audioRate[0], 0u);
  EXPECT_EQ(quiet.header.largestAudioChunk[0], 0u);
  for (uint8_t type : quiet.types) EXPECT_EQ(type & 2, 0);
}

TEST_F(KorvaCompClipProgram, RingFrameAndHalfHeights) {
  KivoCompProgramRun run = Run({"shot???.png*1-12", "ring.krv", "/o", "/#", "/Ring"});
  ASSERT_EQ(run.status, 0) << run.printed;
  const Output ring = ReadOutput(Name("ring.krv"));
  ASSERT_TRUE(ring.decoded);
  EXPECT_EQ(ring.header.frameCount, 12u);
  EXPECT_EQ(ring.header.flags, KORVA_FLAG_RING_FRAME);
  ASSERT_EQ(ring.sizes.size(), 13u);
  // The ring frame shows the first frame again, coded against the last.
  EXPECT_GT(Psnr(ring, 12, KivoCompClipFrame(*clip, 0), kWidth, kHeight), 12.0);

  TestTempFolder tall;
  const KivoCompClip series = KivoCompMakeSeries(tall.path.string(), 640, 478, 10);
  ASSERT_TRUE(series.error.empty()) << series.error;
  for (const auto& [mode, flag] : {std::pair{"/Interlaced", KORVA_FLAG_INTERLACED}, {"/Doubled", KORVA_FLAG_DOUBLED}}) {
    run = KivoCompRunProgram(ZEL_VIDEO64_BINARY, tall.path.string(), {"korva", "shot???.png", "half.krv", "/o", "/#", mode},
                             nullptr);
    ASSERT_EQ(run.status, 0) << run.printed;
    const Output half = ReadOutput(tall.Name("half.krv"));
    ASSERT_TRUE(half.decoded) << mode;
    EXPECT_EQ(half.header.width, 640u) << mode;
    EXPECT_EQ(half.header.height, 240u) << mode;
    EXPECT_EQ(half.header.flags, flag) << mode;
  }
}

// A picture whose sides are not multiples of 4 is coded at the next multiples of 4 (the size the file
// holds), the blocks past its right and bottom edges repeating its edge pixels: its last column and row
// come back as close to the source as the columns and rows inside them (at a low data rate, where black
// edge blocks cost the last column about 2 dB against the columns inside it).
TEST_F(KorvaCompClipProgram, OddSizesKeepNoDarkEdges) {
  constexpr uint32_t kOddWidth = 333, kOddHeight = 187, kOddFrames = 6, kCodedWidth = 336, kCodedHeight = 188;
  TestTempFolder odd;
  const KivoCompClip series = KivoCompMakeSeries(odd.path.string(), kOddWidth, kOddHeight, kOddFrames);
  ASSERT_TRUE(series.error.empty()) << series.error;
  KivoCompProgramRun run = KivoCompRunProgram(
      ZEL_VIDEO64_BINARY, odd.path.string(), {"korva", "shot???.png", "odd.krv", "/o", "/#", "/DataRate100000"}, nullptr);
  ASSERT_EQ(run.status, 0) << run.printed;
  const Output out = ReadOutput(odd.Name("odd.krv"));
  ASSERT_TRUE(out.decoded);
  EXPECT_EQ(out.header.width, kCodedWidth);
  EXPECT_EQ(out.header.height, kCodedHeight);
  EXPECT_EQ(out.header.reserved, 0u);
  run = KivoCompRunProgram(ZEL_VIDEO64_BINARY, odd.path.string(), {"kivoconv", "odd.krv", "o.png", "/o", "/#"},
                           nullptr);
  ASSERT_EQ(run.status, 0) << run.printed;
  for (uint32_t n = 0; n < kOddFrames; ++n) {
    SCOPED_TRACE(n);
    const std::string name = odd.Name("o" + std::to_string(n) + ".png");
    ImageInfo info{};
    ASSERT_EQ(StillGetInfo(name.c_str(), 0, &info), 0);
    ASSERT_EQ(info.width, int32_t(kCodedWidth));
    ASSERT_EQ(info.height, int32_t(kCodedHeight));
    std::vector<uint8_t> got(size_t(kCodedWidth) * kCodedHeight * 4);
    ASSERT_EQ(StillLoad(name.c_str(), got.data(), int32_t(kCodedWidth * 4), int32_t(kCodedWidth),
                        int32_t(kCodedHeight), &info),
              0);
    const std::vector<uint8_t> source = KivoCompClipFrame(series, n);
    // The last column and row against the seven columns and rows inside them (the pan brings new
    // picture in at the right, so that side codes worse than the middle whatever the edge).
    double sum[2] = {}, count[2] = {};
    for (uint32_t y = 0; y < kOddHeight; ++y)
      for (uint32_t x = 0; x < kOddWidth; ++x) {
        const bool edge = x == kOddWidth - 1 || y == kOddHeight - 1;
        if (!edge && x < kOddWidth - 8 && y < kOddHeight - 8) continue;
        const size_t at = (size_t(y) * kOddWidth + x) * 4, gotAt = (size_t(y) * kCodedWidth + x) * 4;
        for (int c = 0; c < 3; ++c) sum[edge ? 0 : 1] += std::pow(double(got[gotAt + c]) - source[at + c], 2);
        count[edge ? 0 : 1] += 3;
      }
    auto psnr = [&](int part) { return 10 * std::log10(255.0 * 255.0 * count[part] / std::max(sum[part], 1e-9)); };
    EXPECT_GT(psnr(1), 20.0);
    EXPECT_GT(psnr(0), psnr(1) - 1.0) << "edge " << psnr(0) << " dB, inside " << psnr(1) << " dB";
  }
}

// A lossless rate keeps an 8-bit series' own colours (at the 6 bits a channel the file stores), and so
// does the output read as an input again.
TEST_F(KorvaCompClipProgram, LosslessPalettedSeriesKeepsItsColours) {
  TestTempFolder paletted;
  for (uint32_t n = 1; n <= 4; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "shot%03u.png", n);
    const std::string command = "MAGICK_THREAD_LIMIT=1 convert '" + Name(name) + "' -colors 200 'PNG8:" +
                                paletted.Name(std::string("p") + name) + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  KivoCompProgramRun run = KivoCompRunProgram(ZEL_VIDEO64_BINARY, paletted.path.string(),
                                              {"korva", "pshot???.png", "p.krv", "/o", "/#", "/DataRate-1", "/V1"}, nullptr);
  ASSERT_EQ(run.status, 0) << run.printed;
  run = KivoCompRunProgram(ZEL_VIDEO64_BINARY, paletted.path.string(),
                           {"korva", "p.krv", "again.krv", "/o", "/#", "/DataRate-1", "/V1"}, nullptr);
  ASSERT_EQ(run.status, 0) << run.printed;
  const Output first = ReadOutput(paletted.Name("p.krv")), again = ReadOutput(paletted.Name("again.krv"));
  ASSERT_TRUE(first.decoded);
  ASSERT_TRUE(again.decoded);
  ASSERT_EQ(first.frames.pictures.size(), 4u);
  ASSERT_EQ(again.frames.pictures.size(), 4u);
  for (uint32_t n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    // The source's colours, from ImageMagick.
    char name[32];
    std::snprintf(name, sizeof name, "pshot%03u.png", n + 1);
    const std::string raw = paletted.Name("frame.rgb");
    const std::string command =
        "MAGICK_THREAD_LIMIT=1 convert '" + paletted.Name(name) + "' -depth 8 'rgb:" + raw + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<uint8_t> rgb = ReadAll(raw);
    ASSERT_EQ(rgb.size(), size_t(kWidth) * kHeight * 3);
    uint32_t wrong = 0, changed = 0;
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
      const uint8_t* colour = first.frames.palettes[n].data() + 3 * first.frames.pictures[n][i];
      const uint8_t* other = again.frames.palettes[n].data() + 3 * again.frames.pictures[n][i];
      for (int c = 0; c < 3; ++c) {
        wrong += (colour[c] >> 2) != (rgb[3 * i + c] >> 2);
        changed += colour[c] != other[c];
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(first.frames.palettes[n], again.frames.palettes[n]);
  }
}

// Failures after the output was confirmed: the older output survives, nothing is left behind.
TEST_F(KorvaCompClipProgram, FailuresKeepTheOlderOutput) {
  std::ofstream(Name("old.krv"), std::ios::binary) << "old";
  // The whole clip compressed makes files of these sizes; limits below them stop each step.
  KivoCompProgramRun full = Run({"clip.kv2", "sized.krv", "/o", "/#"});
  ASSERT_EQ(full.status, 0) << full.printed;
  const uint64_t size = std::filesystem::file_size(Name("sized.krv"));
  const struct {
    std::vector<std::string> arguments;
    uint64_t fileLimit;
    int status;
    const char* printed;
  } cases[] = {
      {{"clip.kv2", "old.krv", "/o", "/#", "/PalFile\"missing.png\"", "/PalMode2"}, 0, 8001,
       "Error opening palette graphics file."},
      // The records of the first pass, the second pass's frames, and the last flush of the output.
      {{"clip.kv2", "old.krv", "/o", "/#"}, 20000, 8007, "Error writing to disk - probably out of disk space."},
      {{"clip.kv2", "old.krv", "/o", "/#"}, size * 3 / 4, 8007, "Error writing to disk - probably out of disk space."},
      {{"clip.kv2", "old.krv", "/o", "/#"}, size - 100, 8007, "Error writing to disk - probably out of disk space."},
  };
  for (const auto& c : cases) {
    KivoCompProgramRun run = Run(c.arguments, nullptr, c.fileLimit);
    EXPECT_EQ(run.status, c.status & 0xFF) << c.fileLimit << "\n" << run.printed;
    EXPECT_NE(run.printed.find(c.printed), std::string::npos) << c.fileLimit << "\n" << run.printed;
    EXPECT_EQ(ReadAll(Name("old.krv")), std::vector<uint8_t>({'o', 'l', 'd'})) << c.fileLimit;
    EXPECT_TRUE(Leftovers().empty()) << c.fileLimit;
  }
}

// Names with folders, relative to the current folder, are file names to every Korvane command (the
// compressor, the sound mixer, the player of the tools program and the stand-alone player), not
// switches that call up the syntax.
TEST_F(KorvaCompClipProgram, NamesWithFoldersAreFileNames) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::filesystem::path work = folder->path / "work";
  std::filesystem::create_directories(work / "pan");
  std::filesystem::create_directories(work / "out");
  std::filesystem::copy_file(Name("shot001.png"), work / "pan" / "pan_0000.png");
  const struct {
    const char* program;
    std::vector<std::string> arguments;
    const char* made;  // the file the command makes, relative to work
  } cases[] = {
      {ZEL_VIDEO64_BINARY, {"korva", "pan/pan_0000.png", "../f.krv", "/o", "/#"}, "../f.krv"},
      {ZEL_VIDEO64_BINARY, {"korva", "./pan/pan_0000.png", "out/a.krv", "/o", "/#"}, "out/a.krv"},
      {ZEL_VIDEO64_BINARY, {"korvamix", "out/a.krv", "../clip.wav", "out/b.krv", "/o", "/#"}, "out/b.krv"},
      {ZEL_VIDEO64_BINARY, {"korvaplay", "../f.krv", "./out/b.krv"}, nullptr},
      {KORVAPLW_BINARY, {"out/a.krv", "/L2"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const KivoCompProgramRun run = KivoCompRunProgram(c.program, work.string(), c.arguments, nullptr);
    EXPECT_EQ(run.status, 0) << run.printed;
    EXPECT_EQ(run.printed.find("Syntax"), std::string::npos) << run.printed;
    if (c.made) {
      EXPECT_TRUE(ReadOutput((work / c.made).string()).decoded);
    }
  }
}

// ---- In process ----

class KorvaCompRun : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool registered = (ResourcesRegister(), true);
    (void)registered;
    clip = KivoCompMakeSeries(folder.path.string(), 96, 64, 12);
    if (!clip.error.empty()) {
      if (clip.missingTool) GTEST_SKIP() << clip.error;
      FAIL() << clip.error;
    }
    UiSetScriptedAnswers(nullptr);
  }
  void TearDown() override {
    KorvaCompSetFrameHook(nullptr);
    UiSetScriptedAnswers(nullptr);
    ToolSetWindowHook(nullptr);
    ToolSetProgramPath(nullptr);
  }
  int32_t Run(const std::string& arguments, const char* close = " /#", const char* overwrite = " /o") {
    std::vector<char> text(SWITCH_TEXT_SIZE);
    std::snprintf(text.data(), text.size(), "\"%s\" \"%s\" %s%s%s", folder.Name("shot???.png").c_str(),
                  folder.Name("out.krv").c_str(), arguments.c_str(), overwrite, close);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int32_t code = KorvaCompressCommand(nullptr, text.data(), 0);
    printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return code;
  }
  bool NothingLeft() const {
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".tmp") || name.starts_with("krv") || name == "out.krv") return false;
    }
    return true;
  }
  TestTempFolder folder;
  KivoCompClip clip;
  std::string printed;
};

TEST_F(KorvaCompRun, CancelInTheFirstPassLeavesNothing) {
  KorvaCompSetFrameHook([](UiWindow dialog, uint32_t pass, uint32_t frame) {
    if (pass != 1 || frame != 3) return;
    UiClickControl(dialog, 2);
    for (int i = 0; i < 2000 && !KorvaCompRunFailed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  UiSetScriptedAnswers("yes");
  EXPECT_EQ(Run(""), 8001) << printed;
  EXPECT_TRUE(NothingLeft());
}

// What the elapsed field showed, in order, as the compressor's window saw it.
struct ElapsedWatch {
  std::mutex lock;
  std::vector<std::string> shown;           // each new text of the field; the total time last
  std::vector<std::string> whileAsked;      // texts the field held while the question was open
  std::string label;                        // the field's label at the end
  std::atomic<bool> asking{false};
  std::atomic<int> ticks{0};                // status timer ticks while the question is open
  uint32_t answeredAt = 0;
} gElapsed;

// A duration as NumFormatDuration writes it, in milliseconds (the parts it leaves out as 0).
uint32_t DurationMs(const std::string& text) {
  std::istringstream in(text);
  uint32_t ms = 0, n = 0;
  std::string unit;
  while (in >> n >> unit)
    ms += n * (unit.starts_with("hour") ? 3600000 : unit.starts_with("minute") ? 60000 : unit.starts_with("second") ? 1000 : 1);
  return ms;
}

// The elapsed time counts from when the passes start: a question about an existing output, open here
// for five ticks of the status timer (past the 1.5 s after which a time shows), shows no time and adds
// none, and the times shown, "Total time:" last, never run backwards.
TEST_F(KorvaCompRun, ElapsedLeavesTheOverwriteQuestionOutAndNeverRunsBackwards) {
  folder.Write("out.krv", "older");
  ToolSetWindowHook([](UiWindow window, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
    const std::string text = UiGetControlText(window, 305);
    std::lock_guard<std::mutex> guard(gElapsed.lock);
    if (gElapsed.asking) {
      if (!text.empty()) gElapsed.whileAsked.push_back(text);
      if (message == UI_MSG_TIMER) ++gElapsed.ticks;
    }
    if (!text.empty() && (gElapsed.shown.empty() || gElapsed.shown.back() != text)) gElapsed.shown.push_back(text);
    if (message == WM_TOOL_DONE) gElapsed.label = UiGetControlText(window, 105);
    return 0;
  });
  ToolSetQuestionTestHook([](const char* question) {
    if (!std::string(question).ends_with("exists, overwrite?")) return;
    gElapsed.asking = true;
    Eventually([] { return gElapsed.ticks >= 5; }, 20);
    gElapsed.asking = false;
    gElapsed.answeredAt = TimerReadMs();
  });
  UiSetScriptedAnswers("yes");
  EXPECT_EQ(Run("", " /#", ""), 0) << printed;
  const uint32_t endedAt = TimerReadMs();
  ToolSetQuestionTestHook(nullptr);
  EXPECT_GE(gElapsed.ticks, 5);
  EXPECT_EQ(gElapsed.whileAsked, std::vector<std::string>{});
  ASSERT_FALSE(gElapsed.shown.empty());
  EXPECT_EQ(gElapsed.label, "Total time:");
  std::string times;
  for (size_t i = 0; i < gElapsed.shown.size(); ++i) {
    times += gElapsed.shown[i] + "; ";
    if (i) EXPECT_GE(DurationMs(gElapsed.shown[i]), DurationMs(gElapsed.shown[i - 1])) << times;
  }
  // The total is at most the time from the answer to the end.
  EXPECT_LE(DurationMs(gElapsed.shown.back()), endedAt - gElapsed.answeredAt) << times;
}

TEST_F(KorvaCompRun, AFrameReadDifferentlyTheSecondTimeFails) {
  static std::string source, replacement;
  source = folder.Name("shot005.png");
  replacement = folder.Name("shot009.png");
  KorvaCompSetFrameHook([](UiWindow, uint32_t pass, uint32_t frame) {
    if (pass == 2 && frame == 0) std::filesystem::copy_file(replacement, source, std::filesystem::copy_options::overwrite_existing);
  });
  // A palette of each frame's own, so that only the frame changed reads differently.
  EXPECT_EQ(Run("/PalEvery1"), 8001) << printed;
  EXPECT_NE(printed.find("Frame 5 decoded differently when read a second time - the input reader isn't repeatable."),
            std::string::npos)
      << printed;
  EXPECT_TRUE(NothingLeft());
}

// "&View..." once the run is done plays the output with the player's quick-play switches: twice
// with "/L2", then the player ends by itself.
TEST_F(KorvaCompRun, ViewPlaysTheFinishedFile) {
  TempConfigDir config;
  ASSERT_TRUE(SettingsSetString(SETTINGS_SECTION, "KorvaQuickPlaySwitches", "/L2", false));
  ToolSetProgramPath(ZEL_VIDEO64_BINARY);
  ToolSetWindowHook([](UiWindow window, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
    if (message == WM_TOOL_DONE) {
      UiClickControl(window, 500);
      UiClickControl(window, 2);
    }
    return 0;
  });
  EXPECT_EQ(Run("", ""), 0) << printed;
  EXPECT_EQ(KorvaCompLastViewStatus(), 0) << printed;
}

}  // namespace
