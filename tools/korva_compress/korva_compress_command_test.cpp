// The Korvane compressor command: its switches with their ranges, and the program's exits before the
// passes (statuses as the process ends with them, code & 0xFF), each leaving the folder as it was.
#include "tools/korva_compress/korva_compress_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kivo/encode/testing/kivo_test_file.h"
#include "platform/testing/test_temp_folder.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"

namespace {

// ---- Switches ----

struct Parsed {
  bool ok;
  KorvaCompSwitches switches;
  std::string left;  // the text after the switches were read
};

Parsed& Parse(const std::string& command) {
  static std::vector<char> text(SWITCH_TEXT_SIZE);
  std::snprintf(text.data(), text.size(), "%s", command.c_str());
  SwitchApplyNegations(text.data());
  KorvaCompTempographSwitch(text.data());
  static Parsed parsed;
  parsed.ok = KorvaCompParseSwitches(text.data(), &parsed.switches);
  SwitchTrimBlanks(text.data());
  parsed.left = text.data();
  return parsed;
}

TEST(KorvaCompSwitches, DefaultsAndValuesOutOfRange) {
  struct Case {
    const char* switches;
    int32_t keyEvery, heightMode, autoKey, preview, colors, palStart, palEvery, palRotate, palMode, level;
  } cases[] = {
      {"", KORVA_COMP_KEY_NEVER, 0, 95, 8, 256, 0, 65536, 0, 1, 104},
      {"/K0 /HeightMode7 /AutoKey101 /V0", KORVA_COMP_KEY_NEVER, 0, 100, 1, 256, 0, 65536, 0, 1, 104},
      {"/KeyFrameEvery-3 /AutoKey-1 /PreviewFrames99", KORVA_COMP_KEY_NEVER, 0, 100, 64, 256, 0, 65536, 0, 1, 104},
      {"/K30 /HeightMode2 /AutoKey50 /V-1", 30, 2, 50, 64, 256, 0, 65536, 0, 1, 104},
      {"/Interlaced", KORVA_COMP_KEY_NEVER, 1, 95, 8, 256, 0, 65536, 0, 1, 104},
      {"/Doubled /Interlaced", KORVA_COMP_KEY_NEVER, 2, 95, 8, 256, 0, 65536, 0, 1, 104},
      {"/Colors0 /PalEvery0 /PalMode4", KORVA_COMP_KEY_NEVER, 0, 95, 8, 256, 0, 65536, 0, 1, 104},
      {"/Colors300 /PalEvery70000", KORVA_COMP_KEY_NEVER, 0, 95, 8, 256, 0, 65536, 0, 1, 104},
      // The window is centred unless a start is given; a start past the end, or a negative one, is the last.
      {"/Colors100", KORVA_COMP_KEY_NEVER, 0, 95, 8, 100, 78, 65536, 0, 1, 104},
      {"/Colors100 /PalStart200", KORVA_COMP_KEY_NEVER, 0, 95, 8, 100, 156, 65536, 0, 1, 104},
      {"/Colors100 /PalStart-1", KORVA_COMP_KEY_NEVER, 0, 95, 8, 100, 156, 65536, 0, 1, 104},
      {"/Colors101 /PalRotate60 /PalEvery5 /PalMode3", KORVA_COMP_KEY_NEVER, 0, 95, 8, 101, 77, 5, 51, 3, 104},
      {"/Colors10 /PalRotate-2", KORVA_COMP_KEY_NEVER, 0, 95, 8, 10, 123, 65536, 5, 1, 104},
      {"/KorvaneAudio /L0", KORVA_COMP_KEY_NEVER, 0, 95, 8, 256, 0, 65536, 0, 1, 0},
      {"/NoSound /L7", KORVA_COMP_KEY_NEVER, 0, 95, 8, 256, 0, 65536, 0, 1, -1},
      // A later switch with a minus cancels the earlier ones of its group.
      {"/Ring /-Ring /K5 /-K", KORVA_COMP_KEY_NEVER, 0, 95, 8, 256, 0, 65536, 0, 1, 104},
  };
  for (const Case& c : cases) {
    Parsed& p = Parse(std::string("in.png out ") + c.switches);
    const KorvaCompSwitches& s = p.switches;
    EXPECT_TRUE(p.ok) << c.switches;
    EXPECT_EQ(s.keyFrameEvery, c.keyEvery) << c.switches;
    EXPECT_EQ(s.heightMode, c.heightMode) << c.switches;
    EXPECT_EQ(s.autoKey, c.autoKey) << c.switches;
    EXPECT_EQ(s.previewFrames, c.preview) << c.switches;
    EXPECT_EQ(s.palette.colors, c.colors) << c.switches;
    EXPECT_EQ(s.palette.palStart, c.palStart) << c.switches;
    EXPECT_EQ(s.palette.palEvery, c.palEvery) << c.switches;
    EXPECT_EQ(s.palette.palRotate, c.palRotate) << c.switches;
    EXPECT_EQ(s.palette.palMode, c.palMode) << c.switches;
    EXPECT_EQ(s.audio.level, c.level) << c.switches;
    EXPECT_FALSE(s.ring) << c.switches;
    EXPECT_EQ(p.left, "in.png out") << c.switches;
    KorvaCompFreeSwitches(&p.switches);
  }
}

TEST(KorvaCompSwitches, NamesGroupsAndThePaletteFile) {
  Parsed& p = Parse("\"/tmp/in put.kv2\" /Ring /O /PalFile\"/tmp/pal ette.png\" /I(1-10) /D3000(1-5) "
                          "/FlipH /Tempograph\"a b\" /CPUs3 \"/tmp/out dir/x\"");
  ASSERT_TRUE(p.ok) << p.left;
  const KorvaCompSwitches& s = p.switches;
  EXPECT_TRUE(s.ring);
  EXPECT_TRUE(s.overwrite);
  EXPECT_STREQ(s.paletteFile, "/tmp/pal ette.png");
  EXPECT_TRUE(s.palette.palFile);
  EXPECT_EQ(s.include.count, 1);
  EXPECT_EQ(s.rateOptionCount, 1);
  EXPECT_EQ(s.filterCount, 1);
  EXPECT_EQ(s.cpus, 3);
  // Quoted absolute paths stay names.
  EXPECT_NE(p.left.find("\"/tmp/in put.kv2\""), std::string::npos);
  EXPECT_NE(p.left.find("\"/tmp/out dir/x\""), std::string::npos);
  KorvaCompFreeSwitches(&p.switches);
}

TEST(KorvaCompSwitches, BadSwitches) {
  for (const char* command : {"in.png out /Foo", "in.png out /SoundCompress100", "in.png out /L-2",
                              "in.png out /D(1-5", "in.png out /Crop(1-3", "in.png out /KorvaneAudio /L100",
                              "in.png out /InputForceType1"}) {
    Parsed& p = Parse(command);
    EXPECT_FALSE(p.ok) << command;
    KorvaCompFreeSwitches(&p.switches);
  }
}

TEST(KorvaCompFrameHash, EveryWordAndTheTailCount) {
  std::vector<uint8_t> picture(8 * 5 + 3);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 37);
  const uint64_t hash = KorvaCompFrameHash(picture.data(), picture.size());
  EXPECT_EQ(KorvaCompFrameHash(picture.data(), 0), 0x9e3779b97f4a7c15ull);
  EXPECT_EQ(KorvaCompFrameHash(picture.data(), picture.size()), hash);
  std::set<uint64_t> seen = {hash};
  for (size_t at : {size_t(0), size_t(7), size_t(8 * 4 + 5), picture.size() - 1}) {
    std::vector<uint8_t> changed = picture;
    changed[at] ^= 1;
    EXPECT_TRUE(seen.insert(KorvaCompFrameHash(changed.data(), changed.size())).second) << at;
  }
  // Swapped words make another hash: the order counts.
  std::vector<uint8_t> swapped = picture;
  std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 8);
  EXPECT_NE(KorvaCompFrameHash(swapped.data(), swapped.size()), hash);
}

// ---- The program ----

std::set<std::string> Listing(const TestTempFolder& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path))
    if (entry.path().filename() != "printed.txt" && entry.path().filename() != "registry") names.insert(entry.path().filename().string());
  return names;
}

TEST(KorvaCompProgram, ExitsBeforeThePassesLeaveTheFolderAsItWas) {
  TestTempFolder folder;
  KivoTestFile file = KivoTestMakeFile(64, 48, 6, 10, [](int n) {
    return Kivo2TestMakePicture(64, 48, [n](int plane, int x, int y) {
      return 128 + int(60 * std::sin((x + 3 * n) * 0.2 + plane) * std::cos(y * 0.3));
    });
  });
  ASSERT_TRUE(file.error.empty()) << file.error;
  folder.Write("clip.kv2", std::string(file.bytes.begin(), file.bytes.end()));
  folder.Write("exists.krv", "old");
  folder.Write("out2.krv", "old too");
  std::filesystem::create_directory(folder.path / "folder.krv");
  const std::set<std::string> before = Listing(folder);

  const struct {
    std::vector<std::string> arguments;
    const char* answers;
    int status;
    const char* printed;
  } cases[] = {
      {{"clip.kv2", "out", "/Foo"}, nullptr, 8005, "Syntax:  Korva <Input Graphics File> <KorvaName>[.KRV] [/Switches]"},
      {{"clip.kv2", "out", "/SoundCompress100"}, nullptr, 8005, "Create a ring frame for faster looping playback."},
      {{"clip.kv2"}, nullptr, 8005, "Specifies a graphics file to get the palette from."},
      {{"missing.kv2", "out.krv", "/#"}, nullptr, 8002, nullptr},
      {{"clip.kv2", "clip.kv2", "/o", "/#"}, nullptr, 8006, "Output filename must be different than the input filename."},
      {{"clip.kv2", "folder.krv", "/o", "/#"}, nullptr, 8006, "Error creating Korvane file."},
      // The name without an extension gets ".krv": the question is about out2.krv, No by default.
      {{"clip.kv2", "out2", "/#"}, nullptr, 8003, "out2.krv"},
      {{"clip.kv2", "exists.krv", "/#"}, "no", 8003, nullptr},
      {{"clip.kv2", folder.Name("no/such/out.krv"), "/o", "/#"}, nullptr, 8007, "Error creating temporary file."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"korva"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    KivoCompProgramRun run = KivoCompRunProgram(ZEL_VIDEO64_BINARY, folder.path.string(), arguments, c.answers);
    const std::string what = c.arguments.size() > 1 ? c.arguments[1] : c.arguments[0];
    EXPECT_EQ(run.status, c.status & 0xFF) << what << "\n" << run.printed;
    if (c.printed) {
      EXPECT_NE(run.printed.find(c.printed), std::string::npos) << what << "\n" << run.printed;
    }
    EXPECT_EQ(Listing(folder), before) << what;
  }
  EXPECT_EQ(folder.Read("exists.krv"), "old");
  EXPECT_EQ(folder.Read("out2.krv"), "old too");
}

}  // namespace
