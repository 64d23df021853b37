// The Korvane player (ZEL_VIDEO64_BINARY "korvaplay") on an X server of the test's own: the picture
// through the palette, scaling, the frame number in the caption, the keys, focus pausing, the
// sound-only bar and the pace its summary reports. The pictures stay in the build folder
// (ZEL_BUILD_DIR) as korvaplay_*.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/audio/testing/sound_server_test_sink.h"
#include "host/ui/message_box_internal.h"
#include "host/ui/testing/window_watch.h"
#include "host/ui/testing/xvfb_test_server.h"
#include "platform/testing/cpu_burners.h"
#include "host/ui/ui_backend.h"
#include "host/ui/window_icon.h"
#include "korvane/korva_play.h"
#include "korvane/testing/korva_test_file.h"
#include "platform/testing/test_temp_folder.h"
#include "resources/resources.h"

namespace {

constexpr int kWidth = 64, kHeight = 48;

class KorvaPlayOnXvfb : public testing::Test {
 public:
  void SetUp() override {
    std::string missing;
    if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
    if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    server = std::make_unique<XServer>();
    ASSERT_GT(server->pid, 0) << "no X server could be started";
  }

  // Frames of vertical stripes of eight colours; frame k shifts them by k stripes.
  std::string Clip(const std::string& name, uint32_t frames, uint32_t flags = 0) {
    return Write(name, frames, kWidth, kHeight, flags);
  }

  std::string Write(const std::string& name, uint32_t frames, int width, int height, uint32_t flags = 0,
                    int32_t frameRate = -4000) {
    KorvaTestFileOptions options;
    options.width = uint32_t(width);
    options.height = uint32_t(height);
    options.flags = flags;
    options.frameRate = frameRate;
    std::vector<KorvaTestPicture> pictures(frames);
    for (uint32_t k = 0; k < frames; ++k) {
      pictures[k].pixels.resize(size_t(width) * height);
      for (int i = 0; i < width * height; ++i) pictures[k].pixels[size_t(i)] = uint8_t(10 + ((i % width) / 8 + k) % 8);
      for (int c = 0; c < 8; ++c) {
        pictures[k].palette6[3 * (10 + c)] = uint8_t(c * 9);
        pictures[k].palette6[3 * (10 + c) + 1] = uint8_t(63 - c * 8);
        pictures[k].palette6[3 * (10 + c) + 2] = uint8_t((c * 23) % 64);
      }
    }
    KorvaTestFile file;
    EXPECT_TRUE(KorvaTestWriteFile(pictures, options, &file));
    palette = file.palettes[0];
    folder.Write(name, std::string(file.bytes.begin(), file.bytes.end()));
    return folder.Name(name);
  }

  // The colour of stripe column x of frame 0, as 0xRRGGBB.
  uint32_t Expected(int x) const {
    const int index = 10 + (x / 8) % 8;
    return uint32_t(palette[3 * index]) << 16 | uint32_t(palette[3 * index + 1]) << 8 | palette[3 * index + 2];
  }

  void Start(Child* child, std::vector<std::string> args) {
    args.insert(args.begin(), {ZEL_VIDEO64_BINARY, "korvaplay"});
    StartOnDisplay(child, server->display, args, {"SDL_AUDIODRIVER=dummy"});
    ASSERT_GT(child->pid, 0);
  }

  void Key(const Geometry& window, const std::string& key) {
    XvfbXdotool(server->display, "mousemove --window " + window.id + " 4 4");
    XvfbXdotool(server->display, "windowfocus --sync " + window.id);
    XvfbXdotool(server->display, "key " + key);
  }

  // The frame number the caption shows ("KorvaPlay - Frame: n"), 0 for none.
  int FrameShown(const Geometry& window) {
    const std::string name = Property(server->display, window, "WM_NAME");
    const size_t at = name.find("Frame: ");
    return at == std::string::npos ? 0 : std::atoi(name.c_str() + at + 7);
  }

  // The window whose caption shows a frame number.
  Geometry FrameWindow(const Child& child) {
    Geometry window;
    std::string tree;
    Eventually([&] {
      tree = Output("xwininfo -display " + server->display + " -root -tree");
      const size_t at = tree.find("\"KorvaPlay - Frame: ");
      if (at == std::string::npos) return child.Ended();
      const size_t start = tree.rfind("0x", at);
      window.id = tree.substr(start, tree.find(' ', start) - start);
      return true;
    });
    return window;
  }

  // The window's size as xwininfo gives it.
  std::pair<int, int> Size(const Geometry& window) {
    const std::string info = Output("xwininfo -display " + server->display + " -id " + window.id);
    const size_t w = info.find("Width: "), h = info.find("Height: ");
    if (w == std::string::npos || h == std::string::npos) return {0, 0};
    return {std::atoi(info.c_str() + w + 7), std::atoi(info.c_str() + h + 8)};
  }

  // True when the caption keeps one frame number for `ms` (the player is paused).
  bool Holds(const Geometry& window, int ms) {
    const int frame = FrameShown(window);
    Sleep(ms);
    return frame > 0 && FrameShown(window) == frame;
  }

  // Waits until the caption moves on from `frame`.
  bool MovesOn(const Geometry& window, int frame) {
    return Eventually([&] { return FrameShown(window) != frame; }, 50);
  }

  Picture Settled(const Geometry& window) {
    Picture picture, before;
    Eventually(
        [&] {
          before = std::move(picture);
          picture = Photograph(server->display, window);
          return picture.w > 0 && picture.At(0, 0) != 0 && picture.pixels == before.pixels;
        },
        250);
    return picture;
  }

  std::unique_ptr<XServer> server;
  TestTempFolder folder;
  std::array<uint8_t, 768> palette{};
};

TEST_F(KorvaPlayOnXvfb, PaletteColoursAtVideoSizeAndDoubled) {
  const std::string path = Clip("stripes.krv", 1);
  const struct {
    std::vector<std::string> switches;
    int scale;
    const char* shot;
  } cases[] = {{{}, 1, "korvaplay_video_size.png"}, {{"/W-2", "/H-2"}, 2, "korvaplay_doubled.png"}};
  for (const auto& c : cases) {
    Child child;
    std::vector<std::string> args = {"/L", "/NoCaption"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.push_back(path);
    Start(&child, args);
    Geometry window = AwaitWindow(server->display, "KorvaPlay", &child);
    ASSERT_FALSE(window.id.empty()) << server->State() << child.Ending();
    EXPECT_EQ(window.w, kWidth * c.scale);
    EXPECT_EQ(window.h, kHeight * c.scale);
    const Picture picture = Settled(window);
    XvfbKeep(server->display, window, c.shot);
    ASSERT_EQ(picture.w, kWidth * c.scale);
    ASSERT_EQ(picture.h, kHeight * c.scale);
    int wrong = 0;
    for (int y = 0; y < picture.h; ++y)
      for (int x = 0; x < picture.w; ++x) wrong += picture.At(x, y) != Expected(x / c.scale);
    EXPECT_EQ(wrong, 0) << c.shot;
    Key(window, "Escape");
    const int status = child.WaitFor();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(KorvaPlayOnXvfb, DoubledAndInterlacedVideosAreTwiceAsHigh) {
  const struct {
    uint32_t flag;
    const char* shot;
  } cases[] = {{KORVA_FLAG_DOUBLED, "korvaplay_doubled_rows.png"}, {KORVA_FLAG_INTERLACED, "korvaplay_interlaced.png"}};
  for (const auto& c : cases) {
    const std::string path = Clip("rows.krv", 1, c.flag);
    Child child;
    Start(&child, {"/L", "/NoCaption", path});
    Geometry window = AwaitWindow(server->display, "KorvaPlay", &child);
    ASSERT_FALSE(window.id.empty()) << server->State() << child.Ending();
    EXPECT_EQ(window.w, kWidth);
    EXPECT_EQ(window.h, 2 * kHeight);
    const Picture picture = Settled(window);
    XvfbKeep(server->display, window, c.shot);
    ASSERT_EQ(picture.h, 2 * kHeight);
    int wrong = 0;
    for (int y = 0; y < picture.h; ++y)
      for (int x = 0; x < picture.w; ++x) {
        const uint32_t want = c.flag == KORVA_FLAG_INTERLACED && y % 2 ? 0 : Expected(x);
        wrong += picture.At(x, y) != want;
      }
    EXPECT_EQ(wrong, 0) << c.shot;
    Key(window, "Escape");
    EXPECT_TRUE(WIFEXITED(child.WaitFor()));
  }
}

TEST_F(KorvaPlayOnXvfb, FrameNumberInTheCaptionAndADisabledQuit) {
  const std::string path = Clip("frames.krv", 8);
  Child child;
  Start(&child, {"/L", "/R", "/Disable4", "/F5", path});
  // The tree lists the window as: 0x... "KorvaPlay - Frame: n": ...
  Geometry window;
  std::string tree;
  ASSERT_TRUE(Eventually([&] {
    tree = Output("xwininfo -display " + server->display + " -root -tree");
    const size_t at = tree.find("\"KorvaPlay - Frame: ");
    if (at == std::string::npos) return false;
    const size_t start = tree.rfind("0x", at);
    window.id = tree.substr(start, tree.find(' ', start) - start);
    return true;
  })) << server->State() << tree;
  Key(window, "Escape");  // disabled: the player goes on
  Sleep(1000);
  EXPECT_FALSE(child.Ended());  // the child is killed as it goes
}

TEST_F(KorvaPlayOnXvfb, SpacePausesEnterStepsDotSkipsEscapeEnds) {
  const std::string first = Clip("first.krv", 40), second = Write("second.krv", 40, 32, 24);
  Child child;
  Start(&child, {"/L", "/R", "/F100", first, second});
  const Geometry window = FrameWindow(child);
  ASSERT_FALSE(window.id.empty()) << server->State();
  ASSERT_TRUE(MovesOn(window, 0));
  // Paused on the first file's last frame, Enter would step into the second file, which starts
  // playing: pause again elsewhere.
  int paused = 0;
  for (int attempt = 0; attempt < 5 && (paused == 0 || paused == 40); ++attempt) {
    if (paused) Key(window, "space");
    Key(window, "space");
    ASSERT_TRUE(Eventually([&] { return Holds(window, 600); }, 50, 60)) << "Space does not pause";
    paused = FrameShown(window);
  }
  Key(window, "Return");
  ASSERT_TRUE(MovesOn(window, paused));
  EXPECT_EQ(FrameShown(window), paused + 1);
  EXPECT_TRUE(Holds(window, 600)) << "Enter steps one frame and stays paused";
  Key(window, "space");
  EXPECT_TRUE(MovesOn(window, paused + 1)) << "Space again goes on";
  // "." leaves the first file: the window takes the second one's size.
  Key(window, "period");
  EXPECT_TRUE(Eventually([&] { return Size(window) == std::pair{32, 24}; }, 50))
      << Size(window).first << " x " << Size(window).second;
  Key(window, "Escape");
  const int status = child.WaitFor();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(KorvaPlayOnXvfb, FocusPausePausesWhileAnotherWindowHasTheFocus) {
  const std::string clip = Clip("long.krv", 40), other = Write("other.krv", 1, 32, 24);
  Child player;
  Start(&player, {"/FocusPause", "/R", "/L", "/F100", clip});
  const Geometry window = FrameWindow(player);
  ASSERT_FALSE(window.id.empty()) << server->State();
  XvfbXdotool(server->display, "windowfocus --sync " + window.id);
  ASSERT_TRUE(MovesOn(window, FrameShown(window)));
  // A second player takes the focus.
  Child thief;
  Start(&thief, {"/L", "/NoCaption", other});
  const Geometry stolen = AwaitWindow(server->display, "KorvaPlay", &thief);
  ASSERT_FALSE(stolen.id.empty()) << server->State();
  XvfbXdotool(server->display, "windowfocus --sync " + stolen.id);
  EXPECT_TRUE(Eventually([&] { return Holds(window, 600); }, 50, 60)) << "no pause on losing the focus";
  XvfbXdotool(server->display, "windowfocus --sync " + window.id);
  EXPECT_TRUE(MovesOn(window, FrameShown(window))) << "no play on getting the focus back";
  for (Child* child : {&thief, &player}) {
    Key(child == &thief ? stolen : window, "Escape");
    EXPECT_TRUE(WIFEXITED(child->WaitFor()));
  }
}

TEST_F(KorvaPlayOnXvfb, TheSoundOnlyBarGrows) {
  const std::string clip = Clip("sound.krv", 30);
  Child child;
  Start(&child, {"/SoundOnly", "/L", "/F100", clip});
  const Geometry window = AwaitWindow(server->display, "KorvaPlay", &child);
  ASSERT_FALSE(window.id.empty()) << server->State() << child.Ending();
  EXPECT_EQ(window.w, 160);
  EXPECT_EQ(window.h, 1);
  // The bar is grey (index 9) on black; how much of it is lit grows through a pass.
  auto lit = [&] {
    const Picture picture = Photograph(server->display, window);
    int grey = 0;
    for (uint32_t pixel : picture.pixels) {
      EXPECT_TRUE(pixel == 0x808080 || pixel == 0) << std::hex << pixel;
      grey += pixel == 0x808080;
    }
    return grey;
  };
  // Two photographs in a row where the second shows more lit: a first one at the end of a pass shows
  // the most the bar ever lights, so growth is looked for between neighbours, not against the first.
  int before = 0, after = lit();
  EXPECT_TRUE(Eventually([&] {
    before = std::exchange(after, lit());
    return (before > 0 && after > before) || child.Ended();
  }, 50) && before > 0 && after > before) << before << " then " << after;
  XvfbKeep(server->display, window, "korvaplay_sound_only.png");
  Key(window, "Escape");
  EXPECT_TRUE(WIFEXITED(child.WaitFor()));
}

TEST_F(KorvaPlayOnXvfb, AScaleOfTheFirstVideoStaysForTheNext) {
  // The first video fixes -2 as twice its own size; the smaller second one shows at that size. Only
  // the second has a frame 3.
  const std::string first = Clip("big.krv", 2), second = Write("small.krv", 40, 32, 24);
  Child child;
  Start(&child, {"/W-2", "/H-2", "/L", "/R", "/F100", first, second});
  const Geometry window = FrameWindow(child);
  ASSERT_FALSE(window.id.empty()) << server->State();
  ASSERT_TRUE(Eventually([&] { return FrameShown(window) >= 3; }, 50));
  EXPECT_EQ(Size(window), std::pair(2 * kWidth, 2 * kHeight));
  Key(window, "Escape");
  EXPECT_TRUE(WIFEXITED(child.WaitFor()));
}

TEST_F(KorvaPlayOnXvfb, KeysBeyondTheQueueAreDropped) {
  // Far more keys than the 64 the queue holds arrive at once; the player drops what does not fit
  // and goes on, and Escape still ends it.
  const std::string clip = Clip("keys.krv", 40);
  Child child;
  Start(&child, {"/L", "/R", "/F100", clip});
  const Geometry window = FrameWindow(child);
  ASSERT_FALSE(window.id.empty()) << server->State();
  XvfbXdotool(server->display, "windowfocus --sync " + window.id);
  XvfbXdotool(server->display, "type --delay 0 " + std::string(200, 'a'));
  EXPECT_TRUE(MovesOn(window, FrameShown(window)));
  EXPECT_FALSE(child.Ended());
  Key(window, "Escape");
  const int status = child.WaitFor();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Two players of the same clip started together stand one cascade step apart, neither hiding the other.
TEST_F(KorvaPlayOnXvfb, PlayersOfOneClipCascade) {
  const std::string clip = Clip("twice.krv", 4);
  Child first, second;
  Start(&first, {"/L", clip});
  ASSERT_FALSE(AwaitWindow(server->display, "KorvaPlay", &first).id.empty()) << server->State();
  Start(&second, {"/L", clip});
  std::vector<std::string> ids;
  ASSERT_TRUE(Eventually([&] {
    ids = WindowsTitled(server->display, "KorvaPlay");
    return ids.size() == 2 || second.Ended();
  }));
  ASSERT_EQ(ids.size(), 2u) << server->State();
  const auto a = WindowCorner(server->display, ids[0]), b = WindowCorner(server->display, ids[1]);
  EXPECT_EQ(std::abs(a.first - b.first), 24);
  EXPECT_EQ(std::abs(a.second - b.second), 24);
}

// A player ended with Escape while it plays with sound (through a sound server that plays in real
// time) ends within 0.2 s of its window going: a script that runs it waits for nothing more. The
// time runs from the window's going, as the display tells a client that watches it, to the process's
// end. Each player has up to five tries: on a machine busy on every core the system itself takes
// 0.1-0.5 s now and then to end a process of many threads, where a player that lingers does so
// every time.
TEST_F(KorvaPlayOnXvfb, EndsAsItsWindowGoesAfterEscape) {
  if (kSanitizerName)
    GTEST_SKIP() << "the time to end is judged only in a build without a sanitizer: " << kSanitizerName
                 << " lengthens a process's end, and the sound server's client library races in its own threads";
  if (!OnPath("openbox")) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(server->StartWindowManager());
  SoundServerTestSink sink(folder);
  if (!sink.Running()) GTEST_SKIP() << sink.whyNot;
  std::vector<std::string> environment = {"DISPLAY=" + server->display, "ZEL_CONFIG_DIR=" + folder.path.string()};
  for (const auto& [name, value] : sink.Environment()) environment.push_back(name + "=" + value);
  constexpr uint32_t kFrames = 50;
  KorvaTestFileOptions options;
  options.tracks.push_back(KorvaTestToneTrack(1000, 8000, 22050, kFrames, KorvaTestSoundCoding::Raw));
  KorvaTestFile file;
  ASSERT_TRUE(KorvaTestWriteFile(std::vector<KorvaTestPicture>(kFrames, {std::vector<uint8_t>(64 * 48, 1), {}}),
                                 options, &file));
  folder.Write("tone.krv", std::string(file.bytes.begin(), file.bytes.end()));
  for (const std::vector<std::string>& argv : {std::vector<std::string>{ZEL_VIDEO64_BINARY, "korvaplay"},
                                               std::vector<std::string>{KORVAPLW_BINARY}}) {
    SCOPED_TRACE(argv[0]);
    std::vector<std::string> args = argv;
    args.insert(args.end(), {"/L", folder.Name("tone.krv")});
    std::string failure;
    const double seconds = ShortestWindowToExit(
        server->display, 5, 0.2,
        [&] {
          Child child;
          ::Start(&child, args, environment);
          const Geometry window = AwaitWindow(server->display, "KorvaPlay", &child);
          const bool keyed = !window.id.empty() && WindowHasTheKeyboard(server->display, "KorvaPlay");
          return std::pair(std::exchange(child.pid, -1), keyed ? window.id : "");
        },
        [&] { XvfbXdotool(server->display, "key Escape"); }, kXvfbPatienceSeconds, &failure);
    ASSERT_GE(seconds, 0) << failure << server->State();
    EXPECT_LT(seconds, 0.2);
  }
}

// With every core busy, a clip's sound plays without a gap from its start: the window's first showing,
// slow on a busy machine, comes before the first frame and its sound, not once the sound has begun
// (where the second sent ahead would play out into silence until the frame came). SDL's disk driver
// writes what it plays, silence included, at the pace it plays, 48 kHz stereo.
TEST_F(KorvaPlayOnXvfb, UnderLoadTheSoundHasNoGapBeforeTheFirstFrame) {
  if (!OnPath("openbox")) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(server->StartWindowManager());
  constexpr uint32_t kFrames = 60;
  constexpr int kAmplitude = 8000;
  KorvaTestFileOptions options;
  options.frameRate = -100000 / 15;
  options.tracks.push_back(KorvaTestToneTrack(1000, kAmplitude, 22050, kFrames, KorvaTestSoundCoding::Raw, 15));
  for (uint32_t k = kFrames - 15; k < kFrames; ++k) options.tracks[0].chunks[k].clear();  // the second sent ahead
  KorvaTestFile file;
  ASSERT_TRUE(KorvaTestWriteFile(std::vector<KorvaTestPicture>(kFrames, {std::vector<uint8_t>(64 * 48, 1), {}}),
                                 options, &file));
  folder.Write("tone.krv", std::string(file.bytes.begin(), file.bytes.end()));
  const std::string played = folder.Name("played.raw");
  {
    Burners burners(true);
    Child child;
    ::Start(&child, {ZEL_VIDEO64_BINARY, "korvaplay", folder.Name("tone.krv")},
            {"DISPLAY=" + server->display, "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + played,
             "ZEL_CONFIG_DIR=" + folder.path.string()});
    const int status = child.WaitFor();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // 10 ms pieces of the left channel: which hold the tone.
  const std::string bytes = folder.Read("played.raw");
  std::vector<bool> tone;
  for (size_t at = 0; at + 480 * 4 <= bytes.size(); at += 480 * 4) {
    int peak = 0;
    for (size_t f = 0; f < 480; ++f) {
      int16_t sample;
      std::memcpy(&sample, bytes.data() + at + f * 4, 2);
      peak = std::max(peak, std::abs(int(sample)));
    }
    tone.push_back(peak > kAmplitude / 2);
  }
  const auto first = std::find(tone.begin(), tone.end(), true);
  const auto last = std::find(tone.rbegin(), tone.rend(), true).base();
  ASSERT_NE(first, tone.end()) << "no tone was played";
  // The tone holds no silence longer than 100 ms, and lasts its 4 s.
  size_t silence = 0, longest = 0;
  for (auto at = first; at != last; ++at) longest = std::max(longest, silence = *at ? 0 : silence + 1);
  EXPECT_LE(longest, 10u) << "a silence of " << longest * 10 << " ms";
  EXPECT_NEAR(double(std::count(first, last, true)) / 100, 4.0, 0.2);
}

// The stand-alone player is the older format's program: a box it shows for a file it cannot open,
// before it has a window of its own, carries the older format's icon.
TEST_F(KorvaPlayOnXvfb, TheStandAlonePlayersBoxCarriesTheOlderFormatsIcon) {
  Child child;
  ::Start(&child, {KORVAPLW_BINARY, folder.Name("missing.krv")},
          {"DISPLAY=" + server->display, "SDL_AUDIODRIVER=dummy", "ZEL_CONFIG_DIR=" + folder.path.string()});
  const Geometry box = AwaitWindow(server->display, "KorvaPlay", &child);
  ASSERT_FALSE(box.id.empty()) << server->State() << child.Ending();
  ResourcesRegister();
  const UiIconPicture* icon = UiWindowIconPicture(UiLoadWindowIcon("KRVVID", UiWindowIconSize(true)));
  ASSERT_NE(icon, nullptr);
  const std::vector<uint32_t> shown = WindowIconWords(server->display, box);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0], uint32_t(icon->size));
  EXPECT_EQ(std::vector<uint32_t>(shown.begin() + 2, shown.end()), icon->argb);
  XvfbKeep(server->display, box, "korvaplw_error_box.png");
  Key(box, "Return");
  EXPECT_TRUE(WIFEXITED(child.WaitFor()));
}

// A 4 s clip of 60 frames whose sound is a sweep from 300 Hz up by 500 Hz a second, on the left of
// what SDL's disk driver writes (16-bit stereo at 48 kHz): the stretches of it in 5 ms pieces, and the
// sweep's frequency at a piece.
constexpr double kSweepStart = 300, kSweepRise = 500, kSweepAmplitude = 8000;

std::string SweepClip(const TestTempFolder& folder) {
  constexpr uint32_t kFrames = 60, kRate = 22050;
  KorvaTestFileOptions options;
  options.frameRate = -100000 / 15;
  // The sound runs a second ahead of the pictures: the last second of frames carries none.
  KorvaTestTrack track = KorvaTestGlideTrack([](size_t n) { return kSweepStart + kSweepRise * double(n) / kRate; },
                                             kSweepAmplitude, kRate, kFrames, KorvaTestSoundCoding::Raw, 15);
  for (uint32_t k = kFrames - 15; k < kFrames; ++k) track.chunks[k].clear();
  options.tracks = {track};
  KorvaTestFile file;
  EXPECT_TRUE(KorvaTestWriteFile(std::vector<KorvaTestPicture>(kFrames, {std::vector<uint8_t>(64 * 48, 1), {}}),
                                 options, &file));
  folder.Write("sweep.krv", std::string(file.bytes.begin(), file.bytes.end()));
  return folder.Name("sweep.krv");
}

struct SweepCapture {
  std::vector<int16_t> left;
  std::vector<bool> sounding;  // per 5 ms piece
  explicit SweepCapture(const std::string& bytes) {
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      int16_t v;
      std::memcpy(&v, bytes.data() + at, 2);
      left.push_back(v);
    }
    for (size_t at = 0; at + 240 <= left.size(); at += 240) {
      int peak = 0;
      for (size_t f = at; f < at + 240; ++f) peak = std::max(peak, std::abs(int(left[f])));
      sounding.push_back(peak > kSweepAmplitude / 2);
    }
  }
  double Seconds() const { return double(std::count(sounding.begin(), sounding.end(), true)) / 200; }
  // The longest silence between the first and the last sounding piece: its first and last pieces.
  std::pair<size_t, size_t> LongestSilence() const {
    size_t first = 0, last = sounding.size(), best = 0, bestAt = 0, run = 0;
    while (first < last && !sounding[first]) ++first;
    while (last > first && !sounding[last - 1]) --last;
    for (size_t i = first; i < last; ++i) {
      run = sounding[i] ? 0 : run + 1;
      if (run > best) best = run, bestAt = i + 1 - run;
    }
    return {bestAt, bestAt + best - 1};
  }
  // The frequency over 20 ms from piece `piece` on, from the times of its zero crossings.
  double Frequency(size_t piece) const {
    std::vector<double> crossings;
    for (size_t f = piece * 240 + 1; f < piece * 240 + 960 && f < left.size(); ++f)
      if ((left[f - 1] < 0) != (left[f] < 0))
        crossings.push_back(double(f - 1) + double(left[f - 1]) / (double(left[f - 1]) - double(left[f])));
    if (crossings.size() < 2) return 0;
    return double(crossings.size() - 1) / 2 / ((crossings.back() - crossings.front()) / 48000);
  }
};

// Space pauses the sound where it is and Space again goes on from there: the sweep is heard once,
// its whole length, and runs on across the pause instead of going back. Enter steps while paused
// move it on: after them the sound starts at the time of the frame shown. In both players.
TEST_F(KorvaPlayOnXvfb, AResumeGoesOnWithTheSoundFromThePauseOrTheFrameStepped) {
  const std::string clip = SweepClip(folder);
  const std::string played = folder.Name("played.raw");
  for (const std::vector<std::string>& program : {std::vector<std::string>{ZEL_VIDEO64_BINARY, "korvaplay"},
                                                  std::vector<std::string>{KORVAPLW_BINARY}})
    for (const int steps : {0, 2}) {
      SCOPED_TRACE(program[0] + " with " + std::to_string(steps) + " steps");
      std::filesystem::remove(played);
      std::vector<std::string> args = program;
      args.insert(args.end(), {"/R", clip});
      Child child;
      ::Start(&child, args,
              {"DISPLAY=" + server->display, "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + played,
               "ZEL_CONFIG_DIR=" + folder.path.string()});
      const Geometry window = FrameWindow(child);
      ASSERT_FALSE(window.id.empty()) << server->State() << child.Ending();
      ASSERT_TRUE(Eventually([&] { return FrameShown(window) >= 15 || child.Ended(); }, 5));
      Key(window, "space");
      ASSERT_TRUE(Eventually([&] { return Holds(window, 300); }, 50, 60)) << "Space does not pause";
      for (int k = 0; k < steps; ++k) {
        const int before = FrameShown(window);
        Key(window, "Return");
        ASSERT_TRUE(MovesOn(window, before));
      }
      const int shown = FrameShown(window);
      Key(window, "space");
      const int status = child.WaitFor();
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      const SweepCapture capture(folder.Read("played.raw"));
      const auto [from, to] = capture.LongestSilence();
      ASSERT_GT(to - from, 20u) << "no pause in the sound";
      // 20 ms each side, 10 ms away from where the sound was cut off and came back.
      const double before = capture.Frequency(from - 6), after = capture.Frequency(to + 3);
      if (steps == 0) {
        // Nothing heard twice or left out.
        EXPECT_NEAR(capture.Seconds(), 4.0, 0.03);
        EXPECT_GE(after, before - 5) << "the sound went back";
        EXPECT_LT(after, before + 40) << "the sound left some out";
      } else {
        // The frame shown starts at its time: the sweep's frequency then, within 30 ms.
        const double time = double(shown - 1) / 15;
        EXPECT_NEAR(after, kSweepStart + kSweepRise * (time + 0.025), kSweepRise * 0.03) << "frame " << shown;
      }
    }
}

// A clip with sound paused at its last frame holds it without spinning, and once resumed ends within
// that frame's own time, its summary counting every frame: the wait for the last frame's sound
// neither hangs nor spins.
// 5 frames at 1 a second give the keys time to reach the last one on a busy machine.
TEST_F(KorvaPlayOnXvfb, PausedAndResumedAtTheLastFrameItEnds) {
  constexpr uint32_t kFrames = 5;
  KorvaTestFileOptions options;
  options.frameRate = -100000;
  options.tracks.push_back(KorvaTestToneTrack(1000, 8000, 22050, kFrames, KorvaTestSoundCoding::Raw, 1));
  options.tracks[0].chunks[kFrames - 1].clear();  // the second sent ahead
  KorvaTestFile file;
  ASSERT_TRUE(KorvaTestWriteFile(std::vector<KorvaTestPicture>(kFrames, {std::vector<uint8_t>(64 * 48, 1), {}}),
                                 options, &file));
  folder.Write("tone.krv", std::string(file.bytes.begin(), file.bytes.end()));
  Child child;
  ::Start(&child, ThisTest("KorvaPlayChild.Run"),
          {"DISPLAY=" + server->display, "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + folder.Name("played.raw"),
           "ZEL_KORVA_CHILD_ARGS=/S /R \"" + folder.Name("tone.krv") + "\""},
          folder.Name("summary.txt").c_str());
  const Geometry window = FrameWindow(child);
  ASSERT_FALSE(window.id.empty()) << server->State() << child.Ending();
  ASSERT_TRUE(Eventually([&] { return FrameShown(window) == int(kFrames) || child.Ended(); }, 20));
  Key(window, "space");
  Sleep(500);
  // Paused, the player sleeps while it waits (a sanitizer's build takes more).
  const double share = ProcessorShare(child.pid, 1);
  ASSERT_FALSE(child.Ended()) << "the pause did not hold the last frame" << child.Ending();
  if (!kSanitizerName) {
    EXPECT_LT(share, 0.5);
  }
  const auto resumed = std::chrono::steady_clock::now();
  Key(window, "space");
  const int status = child.WaitFor();
  const double rest = std::chrono::duration<double>(std::chrono::steady_clock::now() - resumed).count();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The rest of the last frame's second, and the key's way and the end on a busy machine (a
  // sanitizer's build takes more).
  if (!kSanitizerName) {
    EXPECT_LT(rest, 1.0 + 1.0);
  }
  EXPECT_NE(folder.Read("summary.txt").find("Total frames played: 5"), std::string::npos) << folder.Read("summary.txt");
}

// The child of the tests that read the summary: the player in this process on the test's display,
// with a thread that prints the text of the summary box and closes it.
TEST(KorvaPlayChild, Run) {
  const char* args = std::getenv("ZEL_KORVA_CHILD_ARGS");
  if (!args) GTEST_SKIP() << "runs only inside the tests on Xvfb";
  ASSERT_FALSE(UiIsHeadless());
  std::atomic<bool> finished{false};
  std::thread watcher([&] {
    std::set<UiWindow> seen;
    while (!finished) {
      for (const UiWindowView& view : UiModelVisibleWindows()) {
        if (view.text != "Korvane Summary" || !seen.insert(view.handle).second) continue;
        std::string text;
        for (const std::string& line : UiBoxStateOf(view.handle)->lines) text += line + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        UiPostMessage(view.handle, UI_MSG_CLOSE, 0, 0);
      }
      Sleep(20);
    }
  });
  std::string commandText = args;
  KorvaPlayCommand(nullptr, nullptr, commandText.data(), 1);
  finished = true;
  watcher.join();
}

// Without sound the frames come at the clip's rate from the first one shown, however long the window
// took to appear, and the summary's frame rate is the one the user saw.
TEST_F(KorvaPlayOnXvfb, WithoutSoundTheSummaryGivesThePaceShown) {
  constexpr int kFrames = 60;
  const std::string clip = Write("pace.krv", kFrames, kWidth, kHeight, 0, -100000 / 15);
  Child child;
  const std::string out = folder.Name("summary.txt");
  ::Start(&child, ThisTest("KorvaPlayChild.Run"),
        {"DISPLAY=" + server->display, "SDL_AUDIODRIVER=dummy", "ZEL_KORVA_CHILD_ARGS=/S /R \"" + clip + "\""},
        out.c_str());
  const Geometry window = FrameWindow(child);
  ASSERT_FALSE(window.id.empty()) << server->State() << child.Ending();
  // The caption's frame number, read as often as xprop answers: the first and the last frame seen, and
  // when.
  int first = 0, last = 0;
  std::chrono::steady_clock::time_point firstSeen, lastSeen;
  Eventually(
      [&] {
        const int frame = FrameShown(window);
        const auto now = std::chrono::steady_clock::now();
        if (frame > 0 && first == 0) first = frame, firstSeen = now;
        if (frame > last) last = frame, lastSeen = now;
        return frame == kFrames || child.Ended();
      },
      1);
  ASSERT_TRUE(WIFEXITED(child.WaitFor()));
  ASSERT_GT(last - first, kFrames / 2) << "too few frames seen to time them";
  const double seen = (last - first) / std::chrono::duration<double>(lastSeen - firstSeen).count();
  const std::string summary = folder.Read("summary.txt");
  const size_t at = summary.find("Frame rate obtained: ");
  ASSERT_NE(at, std::string::npos) << summary;
  const double obtained = std::atof(summary.c_str() + at + std::strlen("Frame rate obtained: "));
  EXPECT_NEAR(obtained, seen, seen * 0.05) << summary;
  EXPECT_LT(seen, 15 * 1.05);
}

}  // namespace
