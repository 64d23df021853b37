// The analyzer without a window: font unpacking and text widths, the command's words, the series
// and their averages from constructed frame-size blocks, the settings store, and the command's
// answers that come before any window.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "analyzer/ana_font.h"
#include "analyzer/ana_main.h"
#include "host/registry/registry.h"
#include "kivo/encode/kivo_compressor.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_revision.h"
#include "media/input_read.h"
#include "platform/mem_alloc.h"
#include "platform/testing/test_temp_folder.h"

namespace {

TEST(AnaFont, PackedStreamUnpacksBitByBitAndSkipsASplitValue) {
  // 34 x 3 texels, one packed row of 32 inner texels. Word 0: 29 empty texels, then a set texel
  // whose value would begin with the last two bits (both set, to show they are dropped).
  std::vector<uint32_t> words = {(1u << 29) | (3u << 30),
                                 // word 1: the value 5 (alpha 191); a set texel of value 2 (95); an empty one
                                 5u | (1u << 3) | (2u << 4)};
  uint8_t image[34 * 3];
  std::memset(image, 0x77, sizeof image);
  AnaUnpackBits(words.data(), words.size(), 34, 3, 1, image);
  for (int32_t x = 0; x < 34; ++x) {
    EXPECT_EQ(image[x], 0) << x;            // row 0
    EXPECT_EQ(image[2 * 34 + x], 0) << x;   // below the last packed row
  }
  const uint8_t* row = image + 34;
  EXPECT_EQ(row[0], 0);
  for (int32_t x = 1; x <= 29; ++x) EXPECT_EQ(row[x], 0) << x;
  EXPECT_EQ(row[30], 191);
  EXPECT_EQ(row[31], 95);
  EXPECT_EQ(row[32], 0);
  EXPECT_EQ(row[33], 0);  // the right border
}

TEST(AnaFont, GlyphRecordsFromTheMetrics) {
  std::vector<int16_t> xo(95, -1), yo(95, 2);
  std::vector<uint16_t> w(95, 5), h(95, 7), tx(95, 10), ty(95, 20), adv(95, 24);
  adv[1] = 23;
  const uint32_t word = 0;
  const AnaFontData font = {&word, 1, 128, 64, 1, 9, xo.data(), yo.data(), w.data(), h.data(), tx.data(), ty.data(), adv.data()};
  AnaGlyph glyphs[ANA_GLYPH_COUNT];
  AnaFontUnpack(font, glyphs, nullptr, 64);
  const AnaGlyph& g = glyphs[0];
  EXPECT_FLOAT_EQ(g.s0, 10 / 128.0f);
  EXPECT_FLOAT_EQ(g.t0, 20 / 64.0f);
  EXPECT_FLOAT_EQ(g.s1, 15 / 128.0f);
  EXPECT_FLOAT_EQ(g.t1, 27 / 64.0f);
  EXPECT_EQ(g.x0, -1);
  EXPECT_EQ(g.y0, 2);
  EXPECT_EQ(g.x1, 4);
  EXPECT_EQ(g.y1, 9);
  EXPECT_EQ(g.advance, 2);          // (24 + 8) >> 4
  EXPECT_EQ(glyphs[1].advance, 1);  // (23 + 8) >> 4
  EXPECT_FLOAT_EQ(g.hs0, 9.5f / 128.0f);
  EXPECT_FLOAT_EQ(g.ht1, 27.5f / 64.0f);
  EXPECT_FLOAT_EQ(g.hx0, -1.5f);
  EXPECT_FLOAT_EQ(g.hy1, 9.5f);
  EXPECT_FLOAT_EQ(g.advanceF, 1.5f);
}

TEST(AnaFont, WidthsInTheGraphFontAndBytesOutsideTheGlyphs) {
  AnaFontUnpack(kAnaFonts[ANA_FONT_GRAPH], anaGlyphs[ANA_FONT_GRAPH], nullptr, kAnaFonts[ANA_FONT_GRAPH].height);
  struct Case {
    const char* text;
    int32_t width;
  } cases[] = {{"", 0}, {"ESC   ", 54}, {"Zel 0123", 72}, {"\xC3\xA9", 9}, {"a\xC3\xA9" "b", 27},
               {"\xFF", 9}, {"\x80\x80", 18}, {"\xE2\x82\xAC!", 18}, {"\t", 9}};
  for (const Case& c : cases) EXPECT_EQ(AnaTextWidth(ANA_FONT_GRAPH, c.text), c.width) << c.text;
}

TEST(AnaFont, BuiltInImagesAreTheGeneratorsBitmaps) {
  const std::string script = std::string(ZEL_SOURCE_DIR) + "/scripts/make-bitmap-fonts";
  if (std::system("command -v pcf2bdf python3 >/dev/null 2>&1") != 0 ||
      !std::ifstream("/usr/share/fonts/X11/misc/9x18-ISO8859-1.pcf.gz"))
    GTEST_SKIP() << "needs python3, pcf2bdf and xfonts-base";
  TestTempFolder folder;
  ASSERT_EQ(std::system((script + " --images '" + folder.Name("") + "'").c_str()), 0);
  // The four fonts, then the window layer's debug font.
  for (int32_t f = 0; f <= ANA_FONT_COUNT; ++f) {
    const AnaFontData& font = f < ANA_FONT_COUNT ? kAnaFonts[f] : kGrixDebugFont;
    std::ifstream in(folder.Name("font" + std::to_string(f) + ".pgm"), std::ios::binary);
    std::string magic;
    int32_t w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    ASSERT_EQ(w, font.width);
    ASSERT_EQ(h, font.height);
    std::vector<uint8_t> want(static_cast<size_t>(w) * h), got(want.size());
    in.read(reinterpret_cast<char*>(want.data()), static_cast<std::streamsize>(want.size()));
    AnaFontUnpack(font, nullptr, got.data(), font.height);
    EXPECT_EQ(got, want) << "font " << f;
    // Every glyph of the font's rows.
    EXPECT_LE(font.lastRow, font.height - 2);
  }
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  char* words[ANA_MAX_WORDS];
  const int32_t count = AnaSplitWords(buffer.data(), words);
  return std::vector<std::string>(words, words + count);
}

TEST(AnaWords, SplittingTable) {
  using W = std::vector<std::string>;
  struct Case {
    std::string text;
    W words;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a.kv2 b.kvo /s", {"a.kv2", "b.kvo", "/s"}},
      {"  \"/my clips/a b.kv2\"  /s ", {"/my clips/a b.kv2", "/s"}},
      {"ab\"c d\"e f", {"ab\"c d\"e", "f"}},  // a quote inside a word keeps its quotes
      {"\"abc def", {"\"abc def"}},           // an unclosed quote runs to the end
      {"\"\" x", {"", "x"}},
      {"\"", {"\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Words(c.text), c.words) << c.text;
  std::string many;
  for (int32_t i = 0; i < 257; ++i) many += "w" + std::to_string(i) + " ";
  const W kept = Words(many);
  ASSERT_EQ(kept.size(), 256u);
  EXPECT_EQ(kept.back(), "w255");
}

// A frame-size block as the input reader gives it.
std::vector<uint32_t> Block(uint32_t numerator, uint32_t denominator, const std::vector<uint32_t>& sizes) {
  std::vector<uint32_t> block = {64, 48, static_cast<uint32_t>(sizes.size()), numerator, denominator, 0, 0, 0};
  block.insert(block.end(), sizes.begin(), sizes.end());
  return block;
}

// The program keeps its series to the end; a test gives them back.
void Release(AnaData* data) {
  for (int32_t f = 0; f < data->fileCount; ++f) {
    std::free(data->series[f].points);
    std::free(data->series[f].averages);
    std::free(const_cast<char*>(data->files[f].name));
  }
  *data = {};
}

TEST(AnaSeries, PointsAveragesAndMaxima) {
  AnaData data = {};
  std::vector<uint32_t> sizes;
  for (uint32_t i = 0; i < 50; ++i) sizes.push_back(1000 + 10 * i + (i % 25 == 0 ? 1 : 0));
  const std::vector<uint32_t> a = Block(25, 1, sizes);
  ASSERT_TRUE(AnaAddFile(&data, a.data(), "/clips/sub\\a.kv2"));
  AnaBuildAverages(&data);
  const AnaFile& file = data.files[0];
  EXPECT_STREQ(file.name, "a.kv2");
  EXPECT_EQ(file.frameCount, 50);
  EXPECT_FLOAT_EQ(file.framesPerSecond, 25);
  const AnaPoint* p = data.series[0].points;
  EXPECT_FLOAT_EQ(p[10].time, 10 * 0.04f);
  EXPECT_EQ(p[25].value, 1250);  // the key bit is not part of the size
  EXPECT_EQ(p[25].key, 1u);
  EXPECT_EQ(p[26].key, 0u);
  const auto mean = [&](int32_t first, int32_t last) {
    double sum = 0;
    for (int32_t i = first; i <= last; ++i) sum += sizes[i] & ~1u;
    return static_cast<float>(sum / (last - first + 1));
  };
  const AnaPoint* avg = data.series[0].averages;
  EXPECT_FLOAT_EQ(avg[0].value, mean(0, 11));    // 12 frames
  EXPECT_FLOAT_EQ(avg[24].value, mean(12, 35));  // 24 frames
  EXPECT_FLOAT_EQ(avg[49].value, mean(37, 49));  // 13 frames
  // Every frame, across the joins of the clipped windows at the ends and the whole ones between.
  for (int32_t j = 0; j < 50; ++j) {
    EXPECT_FLOAT_EQ(avg[j].value, mean(std::max(0, j - 12), std::min(49, j + 11))) << j;
    EXPECT_EQ(avg[j].time, p[j].time) << j;
    EXPECT_EQ(p[j].value, static_cast<float>(sizes[j] & ~1u)) << j;
    EXPECT_EQ(avg[j].key, 0u) << j;
  }
  EXPECT_FLOAT_EQ(data.longestTime, 49 * 0.04f);
  EXPECT_FLOAT_EQ(data.largestFrame, 1490);
  EXPECT_FLOAT_EQ(data.largestRate, 1490 * 25);
  EXPECT_EQ(file.largestFrame, 1490);
  EXPECT_FLOAT_EQ(data.shortestFrame, 0.04f);
  Release(&data);

  // A frame of 2^25 + 2 bytes, which no float holds, among 40: the file's largest frame is exact.
  std::vector<uint32_t> large(40, 1000);
  large[20] = (1u << 25) + 2;
  const std::vector<uint32_t> b = Block(25, 1, large);
  ASSERT_TRUE(AnaAddFile(&data, b.data(), "b.kv2"));
  EXPECT_EQ(data.files[0].largestFrame, (1 << 25) + 2);
  Release(&data);
}

TEST(AnaSeries, SameRateAndTheHorizontalScale) {
  AnaFontUnpack(kAnaFonts[ANA_FONT_GRAPH], anaGlyphs[ANA_FONT_GRAPH], nullptr, kAnaFonts[ANA_FONT_GRAPH].height);
  {
    AnaData data = {};
    AnaSettings settings = {};
    const std::vector<uint32_t> a = Block(25, 1, std::vector<uint32_t>(101, 500));
    ASSERT_TRUE(AnaAddFile(&data, a.data(), "a.kv2"));
    AnaBuildAverages(&data);
    AnaFinishLoading(&data, &settings, 1280);
    EXPECT_EQ(data.sameRate, 1);
    EXPECT_FLOAT_EQ(settings.horizontalScale, (1280 - 50 - 180) / 4.0f);
    Release(&data);
  }
  {
    AnaData data = {};
    AnaSettings settings = {};
    const std::string longName = "a clip with a name far longer than the margin.kv2";
    const std::vector<uint32_t> a = Block(25, 1, std::vector<uint32_t>(101, 500));
    const std::vector<uint32_t> b = Block(30000, 1001, std::vector<uint32_t>(61, 500));
    ASSERT_TRUE(AnaAddFile(&data, a.data(), "a.kv2"));
    ASSERT_TRUE(AnaAddFile(&data, b.data(), longName.c_str()));
    AnaBuildAverages(&data);
    data.widestName = AnaTextWidth(ANA_FONT_GRAPH, longName.c_str());
    AnaFinishLoading(&data, &settings, 1280);
    EXPECT_EQ(data.sameRate, 0);
    EXPECT_EQ(AnaLeftMargin(data), data.widestName + 20);
    EXPECT_GT(data.widestName + 20, 180);
    EXPECT_FLOAT_EQ(settings.horizontalScale, (1280 - 50 - (data.widestName + 20)) / 4.0f);
    EXPECT_FLOAT_EQ(data.shortestFrame, 1001 / 30000.0f);
    Release(&data);
  }
}

// A first-generation file of the compressor library: 64 x 48, 30 frames a second, a key frame every 30.
bool WriteFirstGenerationClip(const std::string& path, int frames) {
  KivoCompressor* c = KivoCompressOpen(path.c_str(), 0, 101, 64, 48, uint32_t(frames), 0, nullptr, 30, 30, 1, 0,
                                       nullptr, 80, nullptr, 0, 0.5f, nullptr);
  if (!c) return false;
  for (int n = 0; n < frames; ++n) {
    std::vector<uint8_t> pixels(64 * 48 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 / 5 + n * 13);
    KivoCompressSubmitFrame(c, 1500, 6000, 0, KivoCompressGetFrame(c, pixels.data(), 64 * 4, false, false, false));
    KivoCompressFrame(c);
  }
  return KivoCompressClose(c, 0) != 0;
}

// Files of the compressor library, read by the analyzer and by the run-time library: the frame count,
// the rate and the sum of the sizes (and of the key bits) agree. The second generation comes from its
// test writer, the first from the library's own encoder.
TEST(AnaSeries, FilesAsTheRunTimeLibraryReadsThem) {
  TestTempFolder folder;
  struct Case {
    uint32_t numerator, denominator;
    int frames, keyEvery;
    bool firstGeneration;
  } cases[] = {{25, 1, 40, 25, false}, {30000, 1001, 37, 10, false}, {30, 1, 45, 30, true}};
  for (const Case& c : cases) {
    const std::string path = folder.Name("clip" + std::to_string(c.numerator) + (c.firstGeneration ? ".kvo" : ".kv2"));
    if (c.firstGeneration) {
      ASSERT_TRUE(WriteFirstGenerationClip(path, c.frames));
    } else {
      KivoTestFileExtras extras;
      extras.rateNumerator = c.numerator;
      extras.rateDenominator = c.denominator;
      extras.frameOptions = [&](int frame, Kivo2TestFrameOptions* options) { options->key = frame % c.keyEvery == 0; };
      const KivoTestFile file = KivoTestMakeFile(
          48, 32, c.frames, 8,
          [](int n) { return Kivo2TestMakePicture(48, 32, [n](int p, int x, int y) { return p ? 128 : (x * 5 + y * 3 + n * 11) % 256; }); },
          1, extras);
      ASSERT_TRUE(file.error.empty()) << file.error;
      folder.Write(path.substr(path.rfind('/') + 1), std::string(file.bytes.begin(), file.bytes.end()));
    }

    HKIVO kivo = KivoOpen(path.c_str(), KIVO_OPEN_NO_IO_THREAD);
    ASSERT_NE(kivo, nullptr) << path;
    EXPECT_EQ(KivoMagicIsSecondGen(kivo->magic), !c.firstGeneration);
    uint64_t indexBytes = 0, indexKeys = 0;
    for (uint32_t i = 0; i < kivo->frameCount; ++i) {
      indexBytes += (kivo->frameIndex[i + 1] & ~uint64_t{3}) - (kivo->frameIndex[i] & ~uint64_t{3});
      indexKeys += kivo->frameIndex[i] & 1;
    }
    AnaData data = {};
    uint32_t* block = InputReadFrameSizes(path.c_str());
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(AnaAddFile(&data, block, path.c_str()));
    MemFree(block);
    const AnaFile& read = data.files[0];
    EXPECT_EQ(static_cast<uint32_t>(read.frameCount), kivo->frameCount);
    EXPECT_EQ(read.frameCount, c.frames);
    EXPECT_EQ(kivo->headerRateNumerator, c.numerator);
    EXPECT_FLOAT_EQ(read.framesPerSecond,
                    static_cast<float>(kivo->headerRateNumerator) / static_cast<float>(kivo->headerRateDenominator));
    uint64_t bytes = 0, keys = 0;
    for (int32_t i = 0; i < read.frameCount; ++i) {
      bytes += static_cast<uint64_t>(data.series[0].points[i].value);
      keys += data.series[0].points[i].key;
    }
    EXPECT_EQ(bytes, indexBytes);
    EXPECT_EQ(keys, indexKeys);
    EXPECT_EQ(keys, static_cast<uint64_t>((c.frames + c.keyEvery - 1) / c.keyEvery));
    KivoClose(kivo);
    Release(&data);
  }
}

TEST(AnaSeries, ARateOfZeroIsRefused) {
  AnaData data = {};
  for (const auto& rate : {std::pair{0u, 1u}, std::pair{25u, 0u}}) {
    const std::vector<uint32_t> block = Block(rate.first, rate.second, {100, 200});
    EXPECT_FALSE(AnaAddFile(&data, block.data(), "a.kv2"));
  }
  EXPECT_EQ(data.fileCount, 0);
}

TEST(AnaSettingsStore, FourByteValuesOfAnyTypeElseTheDefault) {
  TestTempFolder folder;
  setenv("ZEL_CONFIG_DIR", folder.Name("").c_str(), 1);
  EXPECT_EQ(AnaRegReadDword("ZEL Video Tools", "ZELAnaW", 1280), 1280);  // no store yet
  EXPECT_EQ(AnaRegWriteDword("ZEL Video Tools", "ZELAnaW", 1000), 1);
  EXPECT_EQ(AnaRegReadDword("ZEL Video Tools", "ZELAnaW", 1280), 1000);
  RegistryKey* key = RegistryCreateKey(REGISTRY_USER, "Software\\ZEL Softworks\\ZEL Video Tools", 0);
  ASSERT_NE(key, nullptr);
  const uint8_t three[3] = {1, 2, 3};
  const uint8_t four[4] = {0x58, 0x02, 0, 0};
  ASSERT_TRUE(RegistrySetValue(key, "ZELAnaH", REGISTRY_DWORD, three, 3));
  ASSERT_TRUE(RegistrySetValue(key, "ZELAnaX", 3 /* binary */, four, 4));
  RegistryCloseKey(key);
  EXPECT_EQ(AnaRegReadDword("ZEL Video Tools", "ZELAnaH", 720), 720);
  EXPECT_EQ(AnaRegReadDword("ZEL Video Tools", "ZELAnaX", 0), 600);
  unsetenv("ZEL_CONFIG_DIR");
}

// The tools program, headless, with a fresh settings folder; its status and what it wrote.
int RunTool(const std::string& arguments, std::string* err) {
  TestTempFolder folder;
  const std::string command = "ZEL_HEADLESS=1 ZEL_CONFIG_DIR='" + folder.Name("") + "' " ZEL_VIDEO64_BINARY " " +
                              arguments + " >'" + folder.Name("err") + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(folder.Name("err"));
  *err = std::string(std::istreambuf_iterator<char>(in), {});
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AnaCommandLine, AnswersBeforeAnyWindow) {
  struct Case {
    std::string arguments, message;
  } cases[] = {
      {"zelana /?", "Syntax:  ZELAna <File1> <File2> ... [/Switches]"},
      {"zelana", "Use the software renderer."},
      // Before the window there is no title: the box has the caption of an untitled message.
      {"zelana nothere.kv2", "Error: Couldn't read frame sizes for file: nothere.kv2"},
      {"zelana /S nothere.kv2", "Couldn't read frame sizes for file: /S"},
      {"ZELANA \"no such/clip.kv2\"", "Couldn't read frame sizes for file: no such/clip.kv2"},
      // The message is cut to the box's length; nothing overflows.
      {"zelana " + std::string(4000, 'n') + ".kv2", "Couldn't read frame sizes for file: " + std::string(900, 'n')},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(RunTool(c.arguments, &err), 1) << c.arguments;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.arguments << ": " << err;
  }
  // Headless there is no window: a file that loads ends at the window.
  std::string err;
  std::string slashes;
  for (int32_t i = 0; i < 256; ++i) slashes += " /s";
  EXPECT_EQ(RunTool("zelana" + slashes, &err), 1);
  EXPECT_NE(err.find("Couldn't create window"), std::string::npos) << err;
}

}  // namespace
