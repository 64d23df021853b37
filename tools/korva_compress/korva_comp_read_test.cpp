/*
 * Runs the frame reader and the palette choice together on small pictures made from two wallpaper
 * photos. PaletteRun opens an input, builds the palette state over it and frees both, so a test
 * only sets switches, reads one frame and looks at the coded palette and the mapped indices. The
 * pictures are made once for the suite, and each test is skipped when they could not be made.
 * Error messages gather in a global list that is cleared before each test.
 */
#include "tools/korva_compress/korva_comp_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "korvane/encode/palette_tools.h"
#include "media/input_read.h"
#include "platform/testing/test_temp_folder.h"

namespace {

const char kPhoto[] = "/usr/share/wallpapers/Autumn/contents/images/1920x1080.jpg";
const char kOtherPhoto[] = "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg";

std::vector<std::string> g_errors;
int32_t Message(const char* text, int32_t kind) {
  // Kind 2 is an error; the other kinds are dropped. Returning 0 lets the caller go on.
  if (kind == 2) g_errors.push_back(text);
  return 0;
}

// ImageMagick makes the pictures: a photo scaled to 96 x 64, as PNG8 with `colors` colours or as a
// true-colour PNG.
bool MakePicture(const std::string& photo, const std::string& path, int colors) {
  // The "!" makes ImageMagick ignore the photo's proportions, so each picture is exactly 96 x 64.
  // Zero colours selects the true-colour form.
  const std::string command = "MAGICK_THREAD_LIMIT=1 convert '" + photo + "' -resize 96x64! " +
                              (colors ? "-colors " + std::to_string(colors) + " 'PNG8:" : "'PNG24:") + path +
                              "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// A compressor's input and palette state over one file.
struct PaletteRun {
  InputRecord* input = nullptr;
  KorvaCompPaletteReader reader{};
  KorvaCompPaletteState* state = nullptr;
  PaletteRun(const std::string& path, KorvaPaletteSwitches switches, const char* paletteFile = nullptr) {
    input = InputOpen(path.c_str(), INPUT_DELIVER_8BIT, 0, 0, 0, 0, nullptr, 0, nullptr, "Analyzing", Message);
    if (!input) return;
    reader.paletteFile = paletteFile;
    // Only the pointer is kept, so the path string must live as long as the run; the tests pass
    // strings of the fixture or of their own scope.
    reader.inputPath = path.c_str();
    reader.flags = INPUT_DELIVER_8BIT;
    reader.message = Message;
    switches.palFile = paletteFile != nullptr;
    state = KorvaCompPaletteCreate(switches, input->outputWidth, input->outputHeight, nullptr, 1, Message,
                                   KorvaCompPaletteSourceOf(&reader));
  }
  ~PaletteRun() {
    // The palette state goes first, while the input and the reader it was made with still exist.
    KorvaCompPaletteFree(state);
    InputClose(input);
  }
  // Every pixel's colour from its index in the coded palette, against the frame the reader delivered.
  double Psnr() const {
    double sum = 0;
    const uint32_t w = input->outputWidth, h = input->outputHeight;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // Delivered pixels take 4 bytes with blue first, whereas a palette entry takes 3 bytes
        // with red first; hence px[2 - c] against e[c] below.
        const uint8_t* px = static_cast<const uint8_t*>(input->outputBuffer) + size_t(y) * input->outputPitch + 4 * x;
        const uint8_t* e = state->codedPalette + 3 * state->picture[size_t(y) * w + x];
        for (int c = 0; c < 3; ++c) sum += std::pow(double(px[2 - c]) - e[c], 2);
      }
    const double mse = sum / (3.0 * w * h);
    // A perfect match would divide by zero, so 99 stands for it, and the tests compare with
    // exactly that value.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  }
};

// The pictures are made once for the suite.
class KorvaCompRead : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TestTempFolder;
    // The photos are looked for first, so ImageMagick is not started when one of them is absent.
    made = std::filesystem::exists(kPhoto) && std::filesystem::exists(kOtherPhoto) &&
           MakePicture(kPhoto, folder->Name("indexed.png"), 200) &&
           MakePicture(kOtherPhoto, folder->Name("other.png"), 256) && MakePicture(kPhoto, folder->Name("photo.png"), 0);
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  void SetUp() override {
    if (!made) GTEST_SKIP() << "needs ImageMagick and plasma-workspace-wallpapers";
    g_errors.clear();
  }
  static inline TestTempFolder* folder = nullptr;
  static inline bool made = false;
  // These initialisers run for each test's object, after SetUpTestSuite has set the folder.
  std::string indexed = folder->Name("indexed.png"), other = folder->Name("other.png"),
              photo = folder->Name("photo.png");
};

TEST_F(KorvaCompRead, IndexedInputsKeepTheirPaletteOrMapIntoTheWindow) {
  {
    PaletteRun run(indexed, {});
    ASSERT_NE(run.state, nullptr);
    bool changed = false;
    ASSERT_TRUE(KorvaCompReadFrame(run.input, run.state, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(std::memcmp(run.state->codedPalette, run.input->palette, 768), 0);
    EXPECT_EQ(run.Psnr(), 99);  // every pixel is its own palette colour
    EXPECT_EQ(run.reader.record, nullptr);  // no palette was built
  }
  {
    KorvaPaletteSwitches sw;
    // 200 colours are centred in the 256 entries: (256 - 200) / 2 = 28 is the first index and 28 +
    // 199 = 227 the last.
    sw.colors = 200;
    PaletteRun run(indexed, sw);
    bool changed = false;
    ASSERT_TRUE(KorvaCompReadFrame(run.input, run.state, &changed));
    EXPECT_EQ(std::memcmp(run.state->codedPalette, run.input->palette, 768), 0);
    for (uint32_t k = 0; k < 96 * 64; ++k) ASSERT_TRUE(run.state->picture[k] >= 28 && run.state->picture[k] <= 227);
  }
}

TEST_F(KorvaCompRead, BuiltPalettesKeepFixedColoursAtTheEnds) {
  uint8_t fixed[768] = {};
  // The fixed colours take ten entries at each end: 30 bytes from entry 0 and 30 bytes from entry
  // 246.
  PaletteSetWindowsColours(fixed);
  for (int32_t winColors : {0, 2}) {
    SCOPED_TRACE(winColors);
    KorvaPaletteSwitches sw;
    // Mode 2 builds a new palette, so winColors decides about the fixed colours: 0 puts them in
    // and 2 keeps them out.
    sw.palMode = 2;
    sw.winColors = winColors;
    PaletteRun run(photo, sw);
    bool changed = false;
    ASSERT_TRUE(KorvaCompReadFrame(run.input, run.state, &changed));
    const bool hasFixed = std::memcmp(run.state->codedPalette, fixed, 30) == 0 &&
                          std::memcmp(run.state->codedPalette + 3 * 246, fixed + 3 * 246, 30) == 0;
    EXPECT_EQ(hasFixed, winColors == 0);
    EXPECT_GT(run.Psnr(), 28);
  }
}

TEST_F(KorvaCompRead, PaletteFileFillsTheWindow) {
  KorvaPaletteSwitches sw;
  // 100 colours start at (256 - 100) / 2 = 78 and end at 177, so the comparison covers 300 bytes
  // from entry 78.
  sw.colors = 100;
  PaletteRun run(photo, sw, other.c_str());
  bool changed = false;
  ASSERT_TRUE(KorvaCompReadFrame(run.input, run.state, &changed));
  // The palette file is read a second time on its own, to have its palette for the comparison.
  InputRecord* file = InputOpen(other.c_str(), INPUT_DELIVER_8BIT, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(InputReadFrame(file));
  EXPECT_EQ(std::memcmp(run.state->codedPalette + 3 * 78, file->palette + 3 * 78, 300), 0);
  InputClose(file);
  for (uint32_t k = 0; k < 96 * 64; ++k) ASSERT_TRUE(run.state->picture[k] >= 78 && run.state->picture[k] < 178);
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(KorvaCompRead, PaletteFileThatDoesNotOpenFails) {
  const std::string missing = folder->Name("missing.png");
  PaletteRun run(photo, {}, missing.c_str());
  bool changed = false;
  // Creating the state does not report the missing file to this test; the first frame read must
  // fail, with the palette error as the last message.
  EXPECT_FALSE(KorvaCompReadFrame(run.input, run.state, &changed));
  ASSERT_FALSE(g_errors.empty());
  EXPECT_EQ(g_errors.back(), "Error opening palette graphics file.");
}

}  // namespace
