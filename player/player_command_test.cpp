// The player command as a program: ZELVideo64 "kivoplay" run headless as a child process, with
// SDL's dummy sound driver: help, errors, the forms of file names and the screen-saver arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/sys/byte_source.h"
#include "media/input_read.h"
#include "platform/mem_alloc.h"
#include "platform/testing/test_fifo.h"
#include "platform/testing/test_program_run.h"
#include "platform/testing/test_temp_folder.h"
#include "player/player.h"
#include "player/testing/player_test_clip.h"
#include "shell/self_play.h"

namespace {

using Outcome = TestProgramOutcome;

Outcome Player(const TestTempFolder& folder, std::vector<std::string> args) {
  args.insert(args.begin(), "kivoplay");
  return TestProgramRun(folder, ZEL_VIDEO64_BINARY, args);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void WriteClip(const TestTempFolder& folder, const std::string& name, const PlayerTestClipOptions& options = {},
               const std::string& before = "") {
  KivoTestFile clip = PlayerTestMakeClip(options);
  ASSERT_EQ(clip.error, "");
  folder.Write(name, before + PlayerTestBytes(clip.bytes));
}

// ---- Help ----

// The switch column and description of every help line, in the order and groups the box shows them.
const char* const kHelpRows[][2] = {
    {"/Preload (/P)", "Preload the entire Kivo video into memory."},
    {"/Loop## (/L)", "Loop the animation (just /L to loop forever)."},
    {"/FrameRate#.# (/F)", "Use this frame rate (just /F for fast)."},
    {"/PosX## (/X)", "Specifies the X coordinate of the playback."},
    {"/PosY## (/Y)", "Specifies the Y coordinate of the playback."},
    {"/Width#.# (/W)", "Stretch to this width in pixels."},
    {"/Height#.# (/H)", "Stretch to this height in pixels."},
    {"/Zoom#.# (/Zo)", "Zoom the video by this factor (2 is twice the size)."},
    {"/ZoomW#.# (/Zw)", "Zoom just the width by this factor."},
    {"/ZoomH#.# (/Zh)", "Zoom just the height by this factor."},
    {"/FullScreen", "Fill the screen (keeping the aspect ratio)."},
    {"/Fill", "Fill the screen with a black background."},
    {"/NoCaption", "Window without a caption."},
    {"/NoBorder", "Window without a caption or a border."},
    {"/OnTop", "Keep the window on top."},
    {"/NoCursor", "Hide the cursor when in the Kivo window."},
    {"/Grayscale", "Show the video in grayscale."},
    {"/FlipAlpha", "Swap the luma and alpha planes (shows the alpha as the picture)."},
    {"/NoAlpha", "Don't decode or show the alpha plane."},
    {"/HDRRec709", "The HDR video was made from Rec.709 colors (an HDR Kivo normally holds Rec.2020 colors)."},
    {"/Draw2D", "Draw with 2D blitting (the most compatible)."},
    {"/DrawD3D11", "Draw with Direct3D 11 (best speed and quality, the default where it works)."},
    {"/SetScreenW##", "Display resolution width."},
    {"/SetScreenH##", "Display resolution height."},
    {"/Tracks##;##;## (/T)", "Play these sound tracks in speaker order."},
    {"/WinAudio", "Sound output through Windows Audio (the default)."},
    {"/DirectSound", "Sound output through DirectSound."},
    {"/Speakers#", "Speaker layout: 2 (stereo, the default), 6 (5.1) or 8 (7.1)."},
    {"/Device\"dev\"", "Use the sound output device with 'dev' in its description (quoted)."},
    {"/SRT\"file\"", "Show the subtitles in this SRT file."},
    {"/Summary (/S)", "Show the playback summary when finished."},
    {"/RTStats (/R)", "Show run-time playback statistics."},
    {"/FocusPause", "Pause the video when the focus is lost."},
    {"/NoSkip", "Never skip frames when falling behind."},
    {"/Disable##", "Disable controls: 1=pause, 2=skip, 4=quit, 8=slider."},
    {"/Simulate##", "Simulate this read speed (in bytes/second)."},
    {"/ReadBuffer##", "The amount of memory for read buffering."},
    {"/NoFill", "Don't fill the read buffer when opening the Kivo."},
    {"/NoThreadRead", "Do not use multi-threaded device reading."},
};

TEST(PlayerHelp, TextHoldsEveryLineInItsGroup) {
  std::vector<std::string> lines = Lines(PlayerHelpText());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Syntax:  KivoPlay <Kivo1 Kivo2 ...> [/Switches]\t");
  EXPECT_EQ(lines[1].rfind("  KivoPlay V 2026.11", 0), 0u) << lines[1];
  std::vector<std::string> expected = {lines[0], lines[1], "", "  Video switches:"};
  const int groups[] = {24, 5, 10};
  const char* const headings[] = {"  Audio switches:", "  Other switches:"};
  int row = 0;
  for (int g = 0; g < 3; ++g) {
    if (g > 0) expected.insert(expected.end(), {"", headings[g - 1]});
    for (int i = 0; i < groups[g]; ++i, ++row)
      expected.push_back(std::string("    ") + kHelpRows[row][0] + "\t" + kHelpRows[row][1]);
  }
  EXPECT_EQ(lines, expected);
}

TEST(PlayerCommand, UnknownSwitchOrNoFileShowsTheHelpAndEndsWith1) {
  TestTempFolder folder;
  const std::vector<std::string> cases[] = {{}, {"/Foo", "x.kv2"}, {"/?"}};
  for (const auto& args : cases) {
    Outcome run = Player(folder, args);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(args);
    // Headless, the box's lines go to stdout with the descriptions lined up in one column.
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), Lines(PlayerHelpText()).size()) << run.out;
    EXPECT_EQ(lines[0].rfind("Syntax:  KivoPlay <Kivo1 Kivo2 ...> [/Switches]", 0), 0u);
    size_t column = std::string::npos;
    for (const auto& rowText : kHelpRows) {
      auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind(std::string("    ") + rowText[0] + " ", 0) == 0;
      });
      ASSERT_NE(line, lines.end()) << rowText[0];
      size_t at = line->rfind(rowText[1]);
      EXPECT_EQ(at + std::strlen(rowText[1]), line->size()) << *line;
      if (column == std::string::npos) column = at;
      EXPECT_EQ(at, column) << *line;
    }
  }
}

// ---- Files ----

TEST(PlayerCommand, PlaysAClipToTheEnd) {
  TestTempFolder folder;
  WriteClip(folder, "clip.kv2");
  Outcome run = Player(folder, {"clip.kv2"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Without an extension the .kv2 file is found, then the .kvo.
  EXPECT_EQ(Player(folder, {"clip"}).status, 0);
  std::filesystem::rename(folder.path / "clip.kv2", folder.path / "other.kvo");
  EXPECT_EQ(Player(folder, {"other"}).status, 0);
}

TEST(PlayerCommand, AFileThatDoesNotOpenEndsWithTheLibrarysError) {
  TestTempFolder folder;
  WriteClip(folder, "good.kv2");
  PlayerTestClipOptions options;
  KivoTestFile clip = PlayerTestMakeClip(options);
  folder.Write("truncated.kv2", PlayerTestBytes(clip.bytes).substr(0, 100));
  TestFifo fifo(folder.Name("pipe.kv2"));  // nothing writes to it: no waiting for a writer
  ASSERT_TRUE(fifo.Made());
  const std::vector<std::string> cases[] = {
      {"missing.kv2"}, {"truncated.kv2"}, {"good.kv2|"}, {"good.kv2|999999"}, {":"}, {":99999999999"},
      {"good.kv2", "missing.kv2"},  // the first plays, then the second fails
      {"missing"},                  // neither .kv2 nor .kvo
      {"pipe.kv2"}, {"pipe.kv2|0"},
  };
  for (const auto& args : cases) {
    Outcome run = Player(folder, args);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(args) << run.err;
    EXPECT_EQ(run.err.rfind("Kivo Error: ", 0), 0u) << testing::PrintToString(args) << run.err;
  }
  EXPECT_FALSE(fifo.Waited());
}

// A frame the decoder refuses ends the run as a file that does not open: the decoder's text in the
// error box and exit code 1, after the frames before it have played.
TEST(PlayerCommand, ADamagedFrameEndsWithTheDecodersError) {
  TestTempFolder folder;
  PlayerTestClipOptions options;
  options.frames = 60;
  KivoTestFile clip = PlayerTestMakeClip(options);
  ASSERT_EQ(clip.error, "");
  std::string bytes = PlayerTestBytes(clip.bytes);
  std::minstd_rand noise(53);
  for (size_t i = bytes.size() / 2 - 500; i < bytes.size() / 2 + 500; ++i) bytes[i] = char(noise());
  folder.Write("damaged.kv2", bytes);
  Outcome run = Player(folder, {"/F", "/S", "damaged.kv2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Kivo Error: The frame's data is bad.\n");
  // The summary counts the frames before the damage.
  const size_t played = run.out.find("Total frames played:");
  ASSERT_NE(played, std::string::npos) << run.out;
  const int frames = std::atoi(run.out.c_str() + run.out.find_first_of("0123456789", played));
  EXPECT_GT(frames, 1);
  EXPECT_LT(frames, 60);
}

// Headless there is no OpenGL: the GPU presenter cannot open, so it fails where it is required (the
// switch, an HDR video) and the automatic choice plays through the 2D presenter.
TEST(PlayerCommand, WithoutOpenGLOnlyThe2DPresenterPlays) {
  TestTempFolder folder;
  WriteClip(folder, "sdr.kv2");
  PlayerTestClipOptions hdr;
  hdr.hdr = true;
  WriteClip(folder, "hdr.kv2", hdr);
  hdr.alpha = true;
  WriteClip(folder, "hdralpha.kv2", hdr);
  const char* const noGpu = "Kivo Error: Could not open Direct3D 11.\n";
  const struct {
    std::vector<std::string> args;
    int status;
    const char* error;
  } cases[] = {
      {{"/DrawD3D11", "sdr.kv2"}, 1, noGpu},
      {{"hdr.kv2"}, 1, noGpu},
      {{"/DrawD3D11", "hdralpha.kv2"}, 1, noGpu},
      {{"/Draw2D", "hdr.kv2"}, 1, "Kivo Error: You need to use Direct3D 11 for viewing Kivo HDR videos.\n"},
      {{"/S", "sdr.kv2"}, 0, ""},
  };
  for (const auto& c : cases) {
    Outcome run = Player(folder, c.args);
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.error) << testing::PrintToString(c.args);
    if (c.status == 0) {
      EXPECT_NE(run.out.find("SDL 2D\n"), std::string::npos) << run.out;
    }
  }
}

TEST(PlayerCommand, PlaysVideosAfterOtherBytes) {
  TestTempFolder folder;
  WriteClip(folder, "f.kv2", {}, std::string(4096, 'x'));
  Outcome bar = Player(folder, {"f.kv2|4096"});
  EXPECT_EQ(bar.status, 0) << bar.err;
  // A name without an extension there is a ".kvo" file.
  std::filesystem::rename(folder.path / "f.kv2", folder.path / "f.kvo");
  EXPECT_EQ(Player(folder, {"f|4096"}).status, 0);
  // A copy of the program with a clip appended at a multiple of 512: ":offset" is its own file.
  std::ifstream program(ZEL_VIDEO64_BINARY, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(program)), std::istreambuf_iterator<char>());
  bytes.resize((bytes.size() + 511) / 512 * 512);
  const size_t offset = bytes.size();
  KivoTestFile clip = PlayerTestMakeClip({});
  folder.Write("selfplay", bytes + PlayerTestBytes(clip.bytes));
  chmod(folder.Name("selfplay").c_str(), 0700);
  Outcome run = TestProgramRun(folder, folder.Name("selfplay"), {"kivoplay", ":" + std::to_string(offset)});
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST(PlayerCommand, ScreenSaverArguments) {
  TestTempFolder folder;
  std::filesystem::copy_file(ZEL_VIDEO64_BINARY, folder.path / "t.scr");
  const struct {
    std::vector<std::string> args;
    const char* printed;
  } cases[] = {
      {{"kivoplay", "/c"}, "Kivo Video Player: There are no settings for this screensaver.\n"},
      {{"kivoplay", "/p", "3"}, "Kivo Video Player: There are no settings for this screensaver.\n"},
      {{"kivoplay", "/p", "0"}, ""},
      {{"kivoplay", "/p", "4242"}, ""},
  };
  for (const auto& c : cases) {
    Outcome run = TestProgramRun(folder, folder.Name("t.scr"), c.args);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.printed) << testing::PrintToString(c.args);
  }
}

// ---- The stand-alone players ----

Outcome KivoPlay(const TestTempFolder& folder, const std::vector<std::string>& args) {
  return TestProgramRun(folder, KIVOPLAY_BINARY, args);
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first command area of a program's bytes, and its text.
bool FindArea(const std::string& bytes, SelfPlayArea* area, std::string* text = nullptr) {
  const HostByteSource source = HostByteSourceMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!SelfPlayFindArea(source, area)) return false;
  char read[513];
  if (!SelfPlayReadText(source, *area, read)) return false;
  if (text) *text = read;
  return true;
}

// The summary goes to a message box ("caption: text" headless) with ": " after every label; the
// tools program's player shows the same values in its text box with ":\t".
TEST(StandAlonePlayer, SummaryInAMessageBoxWithoutTabs) {
  TestTempFolder folder;
  PlayerTestClipOptions options;
  options.width = 320, options.height = 240, options.frames = 50;
  WriteClip(folder, "clip.kv2", options);
  Outcome own = KivoPlay(folder, {"clip.kv2", "/S", "/F"});
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_NE(own.err.find("Kivo Playback Summary: Video: 320 x 240 at 25.0 frames/sec\nTotal frames: 50\n"),
            std::string::npos)
      << own.err;
  EXPECT_NE(own.err.find("\nSlowest frame: "), std::string::npos) << own.err;
  EXPECT_NE(own.err.find("\nSecond slowest frame: "), std::string::npos) << own.err;
  EXPECT_EQ(own.err.find('\t'), std::string::npos) << own.err;
  Outcome tools = Player(folder, {"clip.kv2", "/S", "/F"});
  EXPECT_EQ(tools.status, 0) << tools.err;
  // The headless text box sets its tab column as blanks.
  EXPECT_TRUE(std::regex_search(tools.out, std::regex("Video: +320 x 240 at 25.0 frames/sec\nTotal frames: +50\n")))
      << tools.out;
}

TEST(StandAlonePlayer, ExitStatusesAndNames) {
  TestTempFolder folder;
  WriteClip(folder, "clip.kv2");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* printed;  // the start of what stderr or stdout holds
  } cases[] = {
      {{"missing.kv2"}, 1, "Kivo Error: "},
      {{"/?"}, 1, "Syntax:  KivoPlay"},
      {{}, 1, "Syntax:  KivoPlay"},
      // One term: "/L1" and the file "+2", which does not open.
      {{"/L1+2", "clip.kv2"}, 1, "Kivo Error: "},
      {{"/L1+", "clip.kv2"}, 1, "Kivo Error: "},
      // A value beyond 32 bits does not qualify and stays in the text: the help.
      {{"/L99999999999", "clip.kv2"}, 1, "Syntax:  KivoPlay"},
  };
  for (const auto& c : cases) {
    Outcome run = KivoPlay(folder, c.args);
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.args) << run.err;
    if (c.printed[0]) {
      EXPECT_EQ((run.err + run.out).rfind(c.printed, 0), 0u) << testing::PrintToString(c.args) << run.err << run.out;
    }
  }
  // The tools program adds the terms up: three plays of four frames.
  Outcome tools = Player(folder, {"/L1+2", "clip.kv2", "/S"});
  EXPECT_EQ(tools.status, 0) << tools.err;
  EXPECT_TRUE(std::regex_search(tools.out, std::regex("Total frames played: +12\n"))) << tools.out;

  // From folders whose names hold a blank or a non-ASCII letter, a program of that folder plays a name
  // with a blank.
  for (const char* name : {"x y", "\xC3\xA9"}) {
    const std::filesystem::path sub = folder.path / name;
    std::filesystem::create_directory(sub);
    std::filesystem::copy_file(KIVOPLAY_BINARY, sub / "kivoplay");
    std::filesystem::copy_file(folder.path / "clip.kv2", sub / "my clip.kv2");
    Outcome run = TestProgramRun(folder, (sub / "kivoplay").string(), {(sub / "my clip.kv2").string(), "/S"});
    EXPECT_EQ(run.status, 0) << name << run.err;
    EXPECT_NE(run.err.find("Total frames played: 4\n"), std::string::npos) << name << run.err;
  }
}

// A copy of kivoplay with ":N /L2" in its command area and a clip at N plays the clip twice by
// itself; the readers of self-playing files find the video.
TEST(StandAlonePlayer, SelfPlayingCopy) {
  TestTempFolder folder;
  std::string bytes = FileBytes(KIVOPLAY_BINARY);
  SelfPlayArea area;
  std::string text = "unread";
  ASSERT_TRUE(FindArea(bytes, &area, &text));
  EXPECT_EQ(area.form, SELF_PLAY_WIDE_512);
  EXPECT_EQ(text, "");  // as built

  bytes.resize((bytes.size() + 511) / 512 * 512);
  const std::string command = ":" + std::to_string(bytes.size()) + " /L2";
  for (size_t i = 0; i < command.size(); ++i) {
    bytes[area.offset + 2 * i] = command[i];
    bytes[area.offset + 2 * i + 1] = 0;
  }
  KivoTestFile clip = PlayerTestMakeClip({});
  folder.Write("copy", bytes + PlayerTestBytes(clip.bytes));
  chmod(folder.Name("copy").c_str(), 0700);
  Outcome run = TestProgramRun(folder, folder.Name("copy"), {"/S"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("Total frames played: 8\n"), std::string::npos) << run.err;

  uint64_t offset = 0;
  EXPECT_TRUE(SelfPlayFindVideoOffset(folder.Name("copy").c_str(), &offset));
  EXPECT_EQ(offset, bytes.size());
  uint32_t* sizes = InputReadFrameSizes((folder.Name("copy") + "|" + std::to_string(bytes.size())).c_str());
  ASSERT_NE(sizes, nullptr);
  EXPECT_EQ(sizes[2], 4u);
  MemFree(sizes);

  // An offset beyond the file's end, and a clip cut short: the player's open error.
  for (const std::string& cut : {command.substr(0, 1) + "999999999", command}) {
    std::string copy = bytes;
    for (size_t i = 0; i < cut.size(); ++i) copy[area.offset + 2 * i] = cut[i];
    folder.Write("bad", copy + PlayerTestBytes(clip.bytes).substr(0, 200));
    chmod(folder.Name("bad").c_str(), 0700);
    Outcome bad = TestProgramRun(folder, folder.Name("bad"), {});
    EXPECT_EQ(bad.status, 1) << cut << bad.err;
    EXPECT_EQ(bad.err.rfind("Kivo Error: ", 0), 0u) << cut << bad.err;
  }
}

TEST(StandAlonePlayer, OlderFormatPlayerCarriesBothAreas) {
  const std::string bytes = FileBytes(KORVAPLW_BINARY);
  SelfPlayArea area;
  ASSERT_TRUE(FindArea(bytes, &area));
  EXPECT_EQ(area.form, SELF_PLAY_WIDE_512);
  const HostByteSource source = HostByteSourceMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_GE(SelfPlayFindMarker(source, reinterpret_cast<const uint8_t*>("SELFPLAY"), 8, 208,
                               reinterpret_cast<const uint8_t*>("KORVANE!"), 8),
            0);
  // The tools program carries neither, so the sniffer never takes it for a player.
  const std::string tools = FileBytes(ZEL_VIDEO64_BINARY);
  EXPECT_FALSE(FindArea(tools, &area));

  TestTempFolder folder;
  Outcome run = TestProgramRun(folder, KORVAPLW_BINARY, {"x.krv"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE((run.out + run.err).find("KorvaPlay:  Error opening file: x.krv."), std::string::npos) << run.err;
}

}  // namespace
