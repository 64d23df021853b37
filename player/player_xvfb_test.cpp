// The player (ZEL_VIDEO64_BINARY) on an X server of the test's own: the 2D presenter's pictures, the
// keys and the bar, the statistics line (naming the frame shown) and the subtitles over either
// presenter, and how promptly the player ends. The pictures stay in the build folder (ZEL_BUILD_DIR) as player_*.png.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/audio/testing/sound_server_test_sink.h"
#include "host/ui/testing/window_watch.h"
#include "host/ui/window_icon.h"
#include "kivo/decode/kivo_decoders.h"
#include "kivo/runtime/kivo_convert.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "platform/testing/test_sanitizer.h"
#include "player/testing/player_xvfb_fixture.h"
#include "resources/resources.h"

namespace {

// What the run-time library's conversion makes of frame 1, as 0xRRGGBB.
std::vector<uint32_t> ConvertedFirstFrame(const std::string& path, int w, int h) {
  KivoInstallDecoders();
  HKIVO video = KivoOpen(path.c_str(), KIVO_OPEN_NEVER_SKIP);
  std::vector<uint32_t> rgb;
  if (!video) return rgb;
  std::vector<uint8_t> bgra(size_t(w) * h * 4);
  if (KivoDecodeFrame(video) == 1) {
    KivoConvertFrame(video, bgra.data(), w * 4, h, 0, 0, 5);
    for (size_t i = 0; i < bgra.size(); i += 4) rgb.push_back(bgra[i + 2] << 16 | bgra[i + 1] << 8 | bgra[i]);
  }
  KivoClose(video);
  return rgb;
}

TEST_F(PlayerOnXvfb, HelpBox) {
  Child child;
  StartPlayer(&child, {});
  Geometry box = AwaitWindow(server->display, "Kivo Video Player Help", &child);
  ASSERT_FALSE(box.id.empty()) << server->State();
  EXPECT_TRUE(child.Signal(SIGINT)) << "the program never took the signal";
  int status = child.WaitFor();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(PlayerOnXvfb, PictureAtVideoSizeThenCentredInAWiderWindow) {
  PlayerTestClipOptions options;
  options.width = 128;
  options.height = 96;
  options.frames = 1;
  const std::string path = Clip("one.kv2", options);
  const std::vector<uint32_t> expected = ConvertedFirstFrame(path, 128, 96);
  ASSERT_EQ(expected.size(), 128u * 96);
  Child child;
  StartPlayer(&child, {"/L", "/Draw2D", path});
  Geometry window = AwaitWindow(server->display, "one.kv2 - Kivo Video Player", &child);
  ASSERT_FALSE(window.id.empty()) << server->State();
  EXPECT_EQ(window.w, 128);
  EXPECT_EQ(window.h, 96);
  Picture picture = Settled(window);
  Keep(window, "player_video_size.png");
  // The window shows the player's own icon, the suite's "ZELVID", at its big size.
  ResourcesRegister();
  const UiIconPicture* icon = UiWindowIconPicture(UiLoadWindowIcon("ZELVID", UiWindowIconSize(true)));
  ASSERT_NE(icon, nullptr);
  const std::vector<uint32_t> shownIcon = WindowIconWords(server->display, window);
  ASSERT_GE(shownIcon.size(), 2u);
  EXPECT_EQ(shownIcon[0], static_cast<uint32_t>(icon->size));
  EXPECT_EQ(shownIcon[1], static_cast<uint32_t>(icon->size));
  EXPECT_EQ(std::vector<uint32_t>(shownIcon.begin() + 2, shownIcon.end()), icon->argb);
  ASSERT_EQ(picture.w, 128);
  ASSERT_EQ(picture.h, 96);
  EXPECT_EQ(picture.pixels, expected);

  Xdotool("windowsize " + window.id + " 256 96");
  Eventually([&] {
    window = FindWindow(Output("xwininfo -display " + server->display + " -root -tree"), "one.kv2 - Kivo Video Player");
    return window.w == 256;
  });
  // Two equal photographs may still be the narrow picture beside black, before the player redrew
  // at the new size: wait for the centred picture, and judge the last one taken.
  int wrong = -1;
  Eventually(
      [&] {
        picture = Settled(window);
        if (picture.w != 256 || picture.h != 96) return false;
        wrong = 0;
        for (int y = 0; y < 96; ++y)
          for (int x = 0; x < 256; ++x) {
            const uint32_t want = x < 64 || x >= 192 ? 0 : expected[size_t(y) * 128 + (x - 64)];
            wrong += picture.At(x, y) != want;
          }
        return wrong == 0;
      },
      250);
  Keep(window, "player_widened.png");
  ASSERT_EQ(picture.w, 256);
  ASSERT_EQ(picture.h, 96);
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(child.Signal(SIGINT)) << "the program never took the signal";
  int status = child.WaitFor();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PlayerOnXvfb, AlphaOverACheckerboardThatBTurnsDark) {
  PlayerTestClipOptions options;
  options.alpha = true;
  options.numberRow = 16;
  options.frames = 1;
  const std::string path = Clip("alpha.kv2", options);
  Child child;
  StartPlayer(&child, {"/L", "/Draw2D", path});
  Geometry window = AwaitWindow(server->display, "alpha.kv2 - Kivo Video Player", &child);
  ASSERT_FALSE(window.id.empty()) << server->State();
  const struct {
    uint32_t light, dark;
    const char* shot;
  } phases[] = {{0xE0E0E0, 0xFFFFFF, "player_alpha_light.png"}, {0x202020, 0x303030, "player_alpha_dark.png"}};
  for (const auto& phase : phases) {
    if (phase.light == 0x202020) {
      PointAt(window, 30, 30);
      Key(window, "b");
    }
    Picture picture;
    for (int i = 0; i < 40 && (picture.pixels.empty() || picture.At(0, 0) != phase.light); ++i) picture = Settled(window);
    Keep(window, phase.shot);
    ASSERT_GE(picture.h, 16);
    int wrong = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < picture.w; ++x) wrong += picture.At(x, y) != (((x ^ y) & 8) ? phase.dark : phase.light);
    EXPECT_EQ(wrong, 0) << phase.shot;
  }
  EXPECT_TRUE(child.Signal(SIGINT)) << "the program never took the signal";
  EXPECT_TRUE(WIFEXITED(child.WaitFor()));
}

TEST_F(PlayerOnXvfb, ProgressBarFrom25PixelsWide) {
  for (int width : {25, 24}) {
    PlayerTestClipOptions options;
    options.width = width;
    options.height = 24;
    options.frames = 3;
    const std::string path = Clip("bar" + std::to_string(width) + ".kv2", options);
    Child child;
    StartPlayer(&child, {"/L", "/Draw2D", "/Zoom4", path});
    Geometry window = AwaitWindow(server->display, "bar" + std::to_string(width) + ".kv2 - Kivo Video Player", &child);
    ASSERT_FALSE(window.id.empty()) << server->State();
    EXPECT_EQ(window.w, 4 * width);
    PointAt(window, 2 * width, 10);
    Key(window, "space");
    Picture picture = Settled(window);
    Keep(window, width == 25 ? "player_bar_25.png" : "player_bar_24.png");
    ASSERT_EQ(picture.h, 96);
    // The bar's white rows are rows H - 8 and H - 7 of the picture, four times as high on screen.
    int white = 0;
    for (int x = 0; x < picture.w; ++x) white += picture.At(x, (24 - 8) * 4 + 2) == 0xFFFFFF;
    if (width == 25)
      EXPECT_GE(white, 16);
    else
      EXPECT_EQ(white, 0);
    EXPECT_TRUE(child.Signal(SIGINT)) << "the program never took the signal";
    EXPECT_TRUE(WIFEXITED(child.WaitFor()));
  }
}

TEST_F(PlayerOnXvfb, KeysAndBarClick) {
  PlayerTestClipOptions options;
  options.frames = 8;
  options.rateNumerator = 5;
  const std::string path = Clip("keys.kv2", options);
  Child child;
  StartPlayer(&child, {"/L", path});
  Geometry window = AwaitWindow(server->display, "keys.kv2 - Kivo Video Player", &child);
  ASSERT_FALSE(window.id.empty()) << server->State();
  PointAt(window, 30, 10);
  Key(window, "space");
  const uint32_t paused = Number(Settled(window));
  ASSERT_GE(paused, 1u);
  ASSERT_LE(paused, 8u);
  const struct {
    const char* key;
    uint32_t frame;
  } steps[] = {{"Right", std::min(paused + 1, 8u)}, {"Home", 1}, {"Right", 2}, {"End", 8}, {"Left", 7}};
  for (const auto& step : steps) {
    Key(window, step.key);
    EXPECT_EQ(AwaitFrame(window, step.frame), step.frame) << step.key;
  }
  // A click on the bar at column 40 of a picture 64 wide, 8 frames: ((40 - 8) * 8 + 27) / 56 + 1.
  PointAt(window, 40, 48 - 8);
  Xdotool("click 1");
  EXPECT_EQ(AwaitFrame(window, 6), 6u);
  Keep(window, "player_bar_click.png");
  Key(window, "Escape");
  int status = child.WaitFor();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Space after a seek plays on from where the seek left the video. Every frame shown while a seek is
// pending steps the video on, the last one to frame 1, which then decodes while the last is shown: so
// after End, Space plays the clip again from frame 1 and the player ends after its last frame. After a
// seek to the frame before the last, Space plays the last frame and the player ends.
TEST_F(PlayerOnXvfb, SpaceAfterASeekPlaysOnFromWhereTheSeekLeft) {
  PlayerTestClipOptions options;
  options.frames = 8;
  options.rateNumerator = 1;
  const std::string path = Clip("seek.kv2", options);
  const struct {
    std::vector<const char*> keys;
    uint32_t paused;  // the frame the seeks leave on screen
    bool again;       // Space plays from frame 1
  } cases[] = {{{"End"}, 8, true}, {{"End", "Left"}, 7, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paused);
    Child child;
    StartPlayer(&child, {path});
    Geometry window = AwaitWindow(server->display, "seek.kv2 - Kivo Video Player", &child);
    ASSERT_FALSE(window.id.empty()) << server->State();
    PointAt(window, 30, 10);
    for (const char* key : c.keys) Key(window, key);
    ASSERT_EQ(AwaitFrame(window, c.paused), c.paused) << child.Ending();
    Key(window, "space");
    // What the window shows until the player ends by itself.
    std::set<uint32_t> seen;
    Eventually(
        [&] {
          if (child.Ended()) return true;
          const uint32_t shown = Number(Photograph(server->display, window));
          if (shown) seen.insert(shown);
          return c.again && !seen.empty() && *seen.begin() < c.paused;
        },
        50);
    if (c.again)
      EXPECT_TRUE(!seen.empty() && *seen.begin() < c.paused) << "the clip was not played again";
    else
      EXPECT_TRUE(seen.empty() || *seen.begin() >= c.paused) << "frame " << *seen.begin() << " after the last";
    const int status = child.WaitFor();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(PlayerOnXvfb, DisabledPauseAndTheNextFileKey) {
  PlayerTestClipOptions options;
  options.frames = 8;
  options.rateNumerator = 10;
  const std::string path = Clip("on.kv2", options);
  Child child;
  StartPlayer(&child, {"/L", "/Disable1", path});
  Geometry window = AwaitWindow(server->display, "on.kv2 - Kivo Video Player", &child);
  ASSERT_FALSE(window.id.empty()) << server->State();
  PointAt(window, 30, 10);
  Key(window, "space");
  // Still playing: the frame keeps changing.
  std::set<uint32_t> seen;
  EXPECT_TRUE(Eventually(
      [&] {
        seen.insert(Number(Photograph(server->display, window)));
        return seen.size() > 2;
      },
      150))
      << seen.size();
  Key(window, "period");
  int status = child.WaitFor();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PlayerOnXvfb, VideosAfterOtherBytesKeepThePlayersTitle) {
  KivoTestFile clip = PlayerTestMakeClip({});
  folder.Write("f.kv2", std::string(4096, 'x') + PlayerTestBytes(clip.bytes));
  Child child;
  StartPlayer(&child, {"/L", folder.Name("f.kv2") + "|4096"});
  Geometry window = AwaitWindow(server->display, "Kivo Video Player", &child);
  ASSERT_FALSE(window.id.empty()) << server->State();
  EXPECT_TRUE(child.Signal(SIGINT)) << "the program never took the signal";
  int status = child.WaitFor();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The texts are painted over the picture of either presenter.
class PlayerTextsOnXvfb : public PlayerOnXvfb, public testing::WithParamInterface<const char*> {};

TEST_P(PlayerTextsOnXvfb, StatisticsLineAndSubtitles) {
  const std::string presenter = GetParam();
  PlayerTestClipOptions options;
  options.width = 256;
  options.height = 96;
  options.frames = 20;
  options.rateNumerator = 5;
  const std::string path = Clip("texts.kv2", options);
  // A two-line subtitle for the first two seconds of every four-second pass.
  folder.Write("texts.srt", "1\n00:00:00,000 --> 00:00:02,000\nHello there\nWorld\n\n");
  Child child;
  StartPlayer(&child, {"/L", "/" + presenter, "/R", "/SRT\"" + folder.Name("texts.srt") + "\"", path});
  Geometry window = AwaitWindow(server->display, "texts.kv2 - Kivo Video Player", &child);
  ASSERT_FALSE(window.id.empty()) << server->State();
  const int32_t line = UiLineHeight();
  bool shown = false, gone = false, statistics = false;
  Picture picture;
  Eventually([&] {
    picture = Photograph(server->display, window);
    // The window is as wide as the statistics line; the picture is centred below it.
    if (picture.h != 96 + line || picture.w < 256) return false;
    const int32_t left = (picture.w - 256) / 2;
    // The statistics strip: yellow text on black from x 16.
    int yellow = 0, other = 0;
    for (int y = 0; y < line; ++y)
      for (int x = 0; x < picture.w; ++x) {
        const uint32_t c = picture.At(x, y);
        yellow += c == 0xFFFF00;
        other += c != 0xFFFF00 && c != 0 && x < 16;
      }
    if (yellow > 20 && other == 0 && !statistics) {
      statistics = true;
      Keep(window, ("player_statistics_" + presenter + ".png").c_str());
    }
    // The subtitle block: only black and white, two lines above the picture's last text line.
    int white = 0, black = 0;
    for (int y = 16 + line; y < picture.h - 20; ++y)
      for (int x = left; x < left + 256; ++x) {
        white += picture.At(x, y) == 0xFFFFFF;
        black += picture.At(x, y) == 0;
      }
    if (white > 20 && black > 100) {
      if (!shown) Keep(window, ("player_subtitles_" + presenter + ".png").c_str());
      shown = true;
    } else if (white == 0 && black == 0) {
      gone = true;
    }
    return shown && gone && statistics;
  });
  Keep(window, ("player_texts_last_" + presenter + ".png").c_str());
  EXPECT_TRUE(statistics) << picture.w << " x " << picture.h;
  EXPECT_TRUE(shown);
  EXPECT_TRUE(gone);
  EXPECT_TRUE(child.Signal(SIGINT)) << "the program never took the signal";
  EXPECT_TRUE(WIFEXITED(child.WaitFor()));
}

// The statistics line names the frame that the picture below it shows, while the clip plays as when it
// rests. A seek to each frame leaves the line's "Fr: N" part and the picture at rest; photographs of
// the playing clip must show, above each picture, that frame's part.
TEST_P(PlayerTextsOnXvfb, StatisticsLineNamesThePictureBelowIt) {
  const std::string presenter = GetParam();
  PlayerTestClipOptions options;
  options.width = 256;
  options.height = 96;
  options.frames = 9;  // one digit: the part "Fr: N," has one width
  options.rateNumerator = 6;
  const std::string path = Clip("frames.kv2", options);
  Child child;
  StartPlayer(&child, {"/L", "/" + presenter, "/R", path});
  Geometry window = AwaitWindow(server->display, "frames.kv2 - Kivo Video Player", &child);
  ASSERT_FALSE(window.id.empty()) << server->State();
  const int32_t line = UiLineHeight(), partRight = 16 + UiTextWidth("Fr: 0,", 6, false);
  // The frame of the picture, centred below the line (0 while the window is not so), and the part.
  auto pictureFrame = [&](const Picture& p) {
    uint32_t n = 0;
    if (p.h != 96 + line || p.w < 256) return n;
    for (int k = 0; k < 4; ++k)
      if (((p.At((p.w - 256) / 2 + 8 * k + 4, line + 4) >> 8) & 0xFF) >= 128) n |= 1u << k;
    return n;
  };
  auto part = [&](const Picture& p) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < line && p.w >= partRight; ++y)
      for (int x = 0; x < partRight; ++x) pixels.push_back(p.At(x, y));
    return pixels;
  };
  std::vector<std::vector<uint32_t>> parts(10);
  PointAt(window, 30, line + 10);
  for (uint32_t frame = 1; frame <= 9; ++frame) {
    Key(window, frame == 1 ? "Home" : "Right");
    Picture shot, before;
    ASSERT_TRUE(Eventually(
        [&] {
          before = std::move(shot);
          shot = Photograph(server->display, window);
          return pictureFrame(shot) == frame && shot.pixels == before.pixels;
        },
        100))
        << "frame " << frame << child.Ending();
    parts[frame] = part(shot);
  }
  Key(window, "space");
  std::set<uint32_t> seen;
  std::string wrong;
  for (int i = 0; i < 30 && !child.Ended(); ++i) {
    const Picture shot = Photograph(server->display, window);
    const uint32_t frame = pictureFrame(shot);
    if (frame < 1 || frame > 9) continue;
    seen.insert(frame);
    if (part(shot) != parts[frame]) wrong += " " + std::to_string(frame);
  }
  EXPECT_GE(seen.size(), 3u) << "the clip did not play";
  EXPECT_EQ(wrong, "") << "pictures under another frame's line";
  EXPECT_TRUE(child.Signal(SIGINT)) << "the program never took the signal";
  EXPECT_TRUE(WIFEXITED(child.WaitFor()));
}

// Two players of the same clip started together stand one cascade step apart, neither hiding the
// other: the tools program's and the stand-alone one alike.
TEST_F(PlayerOnXvfb, PlayersOfOneClipCascade) {
  const std::string clip = Clip("twice.kv2", PlayerTestClipOptions{});
  const char* const title = "twice.kv2 - Kivo Video Player";
  Child first, second;
  StartPlayer(&first, {"/L", clip});
  ASSERT_FALSE(AwaitWindow(server->display, title, &first).id.empty()) << server->State();
  StartOnDisplay(&second, server->display, {KIVOPLAY_BINARY, "/L", clip}, {"SDL_AUDIODRIVER=dummy"});
  std::vector<std::string> ids;
  ASSERT_TRUE(Eventually([&] {
    ids = WindowsTitled(server->display, title);
    return ids.size() == 2 || second.Ended();
  }));
  ASSERT_EQ(ids.size(), 2u) << server->State() << second.Ending();
  const auto a = WindowCorner(server->display, ids[0]), b = WindowCorner(server->display, ids[1]);
  EXPECT_EQ(std::abs(a.first - b.first), 24);
  EXPECT_EQ(std::abs(a.second - b.second), 24);
}

// A player ended with Escape while it plays with sound (through a sound server that plays in real
// time) ends within 0.2 s of its window going: a script that runs it waits for nothing more. The
// time runs from the window's going, as the display tells a client that watches it, to the process's
// end. Each player has up to five tries: on a machine busy on every core the system itself takes
// 0.1-0.5 s now and then to end a process of some 25 threads, where a player that lingers does so
// every time.
TEST_F(PlayerOnXvfb, EndsAsItsWindowGoesAfterEscape) {
  if (kSanitizerName)
    GTEST_SKIP() << "the time to end is judged only in a build without a sanitizer: " << kSanitizerName
                 << " lengthens a process's end, and the sound server's client library races in its own threads";
  if (!OnPath("xdotool") || !OnPath("openbox")) GTEST_SKIP() << "xdotool and openbox are needed";
  ASSERT_TRUE(server->StartWindowManager());
  SoundServerTestSink sink(folder);
  if (!sink.Running()) GTEST_SKIP() << sink.whyNot;
  std::vector<std::string> environment = {"DISPLAY=" + server->display, "ZEL_CONFIG_DIR=" + folder.path.string()};
  for (const auto& [name, value] : sink.Environment()) environment.push_back(name + "=" + value);
  PlayerTestClipOptions options;
  options.frames = 50;
  options.toneHz = {1000};
  const std::string clip = Clip("tone.kv2", options);
  const char* const title = "tone.kv2 - Kivo Video Player";
  for (const char* program : {ZEL_VIDEO64_BINARY, KIVOPLAY_BINARY}) {
    SCOPED_TRACE(program);
    std::vector<std::string> argv = {program, "/L", clip};
    if (program == std::string(ZEL_VIDEO64_BINARY)) argv.insert(argv.begin() + 1, "kivoplay");
    std::string failure;
    const double seconds = ShortestWindowToExit(
        server->display, 5, 0.2,
        [&] {
          Child child;
          Start(&child, argv, environment);
          const Geometry window = AwaitWindow(server->display, title, &child);
          const bool keyed = !window.id.empty() && WindowHasTheKeyboard(server->display, title);
          return std::pair(std::exchange(child.pid, -1), keyed ? window.id : "");
        },
        [&] { Xdotool("key Escape"); }, kXvfbPatienceSeconds, &failure);
    ASSERT_GE(seconds, 0) << failure << server->State();
    EXPECT_LT(seconds, 0.2);
  }
}

INSTANTIATE_TEST_SUITE_P(Presenters, PlayerTextsOnXvfb, testing::Values("Draw2D", "DrawD3D11"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
