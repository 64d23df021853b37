// The player's GPU presenter (OpenGL 3.3 core on Mesa's llvmpipe) on an X server of the test's own:
// its picture against the 2D presenter's, the checkerboard under alpha, the overlay's thumb in a
// widened window, a resize during a seek; and its failures: no OpenGL 3.3 core (Mesa told to offer
// only 2.1), programs or textures that cannot be made (host/gpu's test hook), bad sizes and videos.
// The program runs are ZEL_VIDEO64_BINARY or this test program itself; pictures stay in the build
// folder (ZEL_BUILD_DIR) as player_gpu_*.png.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/gpu/gpu_presenter.h"
#include "host/ui/message_box_internal.h"
#include "host/ui/ui_backend.h"
#include "player/testing/player_xvfb_fixture.h"
#include "shell/text_box_internal.h"

namespace {

class PlayerGpuOnXvfb : public PlayerOnXvfb {};

// Runs a player with a presenter switch and photographs its settled picture.
Picture PlayAndPhotograph(PlayerOnXvfb* test, const std::string& presenter, const std::string& path,
                          const std::string& title, const char* shot) {
  Child child;
  test->StartPlayer(&child, {"/L", presenter, path});
  Geometry window = AwaitWindow(test->server->display, title, &child);
  EXPECT_FALSE(window.id.empty()) << test->server->State();
  if (window.id.empty()) return {};
  Picture picture = test->Settled(window);
  test->Keep(window, shot);
  EXPECT_TRUE(child.Signal(SIGINT)) << "the program never took the signal";
  EXPECT_TRUE(WIFEXITED(child.WaitFor()));
  return picture;
}

// The largest difference of one channel between two pictures of the same size, and how many pixels
// differ by more than `limit` in some channel.
struct Difference {
  int largest = 0, over = 0;
};
Difference Compare(const Picture& a, const Picture& b, int limit) {
  Difference d;
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
    int worst = 0;
    for (int shift : {0, 8, 16})
      worst = std::max(worst, std::abs(int((a.pixels[i] >> shift) & 0xFF) - int((b.pixels[i] >> shift) & 0xFF)));
    d.largest = std::max(d.largest, worst);
    d.over += worst > limit;
  }
  return d;
}

TEST_F(PlayerGpuOnXvfb, PictureMatchesThe2DPicture) {
  PlayerTestClipOptions options;
  options.width = 128;
  options.height = 96;
  options.frames = 1;
  const std::string path = Clip("same.kv2", options);
  const std::string title = "same.kv2 - Kivo Video Player";
  const Picture flat = PlayAndPhotograph(this, "/Draw2D", path, title, "player_gpu_2d_reference.png");
  const Picture gpu = PlayAndPhotograph(this, "/DrawD3D11", path, title, "player_gpu_picture.png");
  ASSERT_EQ(flat.w, 128);
  ASSERT_EQ(gpu.w, 128);
  ASSERT_EQ(gpu.h, 96);
  // The same colour maths on both sides: the 2D conversion works in fixed point and dithers, the
  // programs in float with the sampler between chroma samples. Every channel of every pixel agrees
  // within 4 levels (3 on Mesa's llvmpipe).
  const Difference d = Compare(flat, gpu, 4);
  EXPECT_EQ(d.over, 0) << "largest difference " << d.largest;
}

TEST_F(PlayerGpuOnXvfb, PictureCentredInAWiderWindowAndNoOverlayForOneFrame) {
  PlayerTestClipOptions options;
  options.width = 128;
  options.height = 96;
  options.frames = 1;
  const std::string path = Clip("wide.kv2", options);
  Child child;
  StartPlayer(&child, {"/L", "/DrawD3D11", path});
  Geometry window = AwaitWindow(server->display, "wide.kv2 - Kivo Video Player", &child);
  ASSERT_FALSE(window.id.empty()) << server->State();
  const Picture first = Settled(window);
  ASSERT_EQ(first.w, 128);
  // Paused, a video of one frame still shows no overlay.
  PointAt(window, 60, 90);
  Key(window, "space");
  Sleep(500);
  Picture paused = Settled(window);
  EXPECT_EQ(paused.pixels, first.pixels);

  Xdotool("windowsize " + window.id + " 256 96");
  Eventually([&] {
    window = FindWindow(Output("xwininfo -display " + server->display + " -root -tree"), "wide.kv2 - Kivo Video Player");
    return window.w == 256;
  });
  Picture wide;
  for (int i = 0; i < 40 && (wide.w != 256 || wide.At(64, 48) != first.At(0, 48)); ++i) wide = Settled(window);
  Keep(window, "player_gpu_widened.png");
  ASSERT_EQ(wide.w, 256);
  ASSERT_EQ(wide.h, 96);
  int wrong = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 256; ++x) wrong += wide.At(x, y) != (x < 64 || x >= 192 ? 0 : first.At(x - 64, y));
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(child.Signal(SIGINT)) << "the program never took the signal";
  EXPECT_TRUE(WIFEXITED(child.WaitFor()));
}

TEST_F(PlayerGpuOnXvfb, CheckerboardUnderAlphaThatBTurnsDark) {
  PlayerTestClipOptions options;
  options.alpha = true;
  options.numberRow = 16;
  options.frames = 1;
  const std::string path = Clip("galpha.kv2", options);
  Child child;
  StartPlayer(&child, {"/L", "/DrawD3D11", path});
  Geometry window = AwaitWindow(server->display, "galpha.kv2 - Kivo Video Player", &child);
  ASSERT_FALSE(window.id.empty()) << server->State();
  // Squares of 8 x 8 pixels under the transparent rows, colour B in the top-left one.
  const struct {
    uint32_t topLeft, other;
    const char* shot;
  } phases[] = {{0xFFFFFF, 0xE0E0E0, "player_gpu_alpha_light.png"}, {0x303030, 0x202020, "player_gpu_alpha_dark.png"}};
  for (const auto& phase : phases) {
    if (phase.topLeft == 0x303030) {
      PointAt(window, 30, 30);
      Key(window, "b");
    }
    Picture picture;
    for (int i = 0; i < 40 && (picture.pixels.empty() || picture.At(0, 0) != phase.topLeft); ++i) picture = Settled(window);
    Keep(window, phase.shot);
    ASSERT_GE(picture.h, 16);
    int wrong = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < picture.w; ++x) wrong += picture.At(x, y) != (((x ^ y) & 8) ? phase.other : phase.topLeft);
    EXPECT_EQ(wrong, 0) << phase.shot;
  }
  EXPECT_TRUE(child.Signal(SIGINT)) << "the program never took the signal";
  EXPECT_TRUE(WIFEXITED(child.WaitFor()));
}

// The frame number of a picture drawn at (left, top) at its own size.
uint32_t NumberAt(const Picture& picture, int32_t left, int32_t top) {
  uint32_t n = 0;
  for (int k = 0; k < 16 && left + 8 * k + 8 <= picture.w && top + 8 <= picture.h; ++k)
    if (((picture.At(left + 8 * k + 4, top + 4) >> 8) & 0xFF) >= 128) n |= 1u << k;
  return n;
}

TEST_F(PlayerGpuOnXvfb, ThumbOfTheLastFrameInAWiderWindowAndAResizeDuringASeek) {
  PlayerTestClipOptions options;
  options.frames = 6;
  options.rateNumerator = 5;
  const std::string path = Clip("thumb.kv2", options);
  const std::string title = "thumb.kv2 - Kivo Video Player";
  Child child;
  StartPlayer(&child, {"/L", "/DrawD3D11", path});
  Geometry window = AwaitWindow(server->display, title, &child);
  ASSERT_FALSE(window.id.empty()) << server->State();
  PointAt(window, 30, 10);
  Key(window, "space");
  // The seek to the last frame, and the window widened while it runs.
  Key(window, "End");
  Xdotool("windowsize " + window.id + " 200 48");
  Eventually([&] {
    window = FindWindow(Output("xwininfo -display " + server->display + " -root -tree"), title);
    return window.w == 200;
  });
  ASSERT_EQ(window.w, 200);
  // The picture keeps its 64 x 48 pixels, centred: X = 68, Y = 0, bottom B = 48; paused, the overlay
  // stays. The thumb of frame n of n: black from X + W - 9 to X + W - 6 in row B - 13.
  const int32_t X = 68, Y = 0, W = 64, B = Y + 48;
  Picture picture;
  Eventually(
      [&] {
        picture = Photograph(server->display, window);
        return picture.w == 200 && picture.h == 48 && NumberAt(picture, X, Y) == 6 && picture.At(X + W - 6, B - 13) == 0;
      },
      250);
  Keep(window, "player_gpu_thumb.png");
  ASSERT_EQ(picture.w, 200) << server->State();
  ASSERT_EQ(picture.h, 48);
  EXPECT_EQ(NumberAt(picture, X, Y), 6u);
  for (int32_t x = X + W - 9; x <= X + W - 6; ++x) EXPECT_EQ(picture.At(x, B - 13), 0u) << x;
  EXPECT_NE(picture.At(X + W - 5, B - 13), 0u);
  EXPECT_EQ(picture.At(X + W - 8, B - 8), 0xFFFFFFu);  // the thumb's white middle
  // Left and right of the picture the window stays black.
  EXPECT_EQ(picture.At(X - 1, B - 13), 0u);
  EXPECT_EQ(picture.At(X + W, B - 13), 0u);
  Key(window, "Escape");
  const int status = child.WaitFor();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- Failures and bad input, the player run in a child of this program ----

// The child: the player in this process on the display (GPU failures made by host/gpu's test hook),
// with a thread that prints the text of each error box and summary box and closes it; at the end
// the player's exit code.
TEST(PlayerGpuChild, Run) {
  const char* args = std::getenv("ZEL_PLAYER_CHILD_ARGS");
  if (!args) GTEST_SKIP() << "runs only inside the tests below";
  alarm(2 * kXvfbPatienceSeconds);  // a hang becomes SIGALRM
  ASSERT_FALSE(UiIsHeadless());
  GpuSetTestFailures(static_cast<uint32_t>(std::atoi(std::getenv("ZEL_PLAYER_CHILD_FAIL"))));
  playerSummaryInMessageBox = std::getenv("ZEL_PLAYER_CHILD_STANDALONE") != nullptr;
  std::atomic<bool> finished{false};
  std::thread watcher([&] {
    std::set<UiWindow> seen;
    while (!finished) {
      for (const UiWindowView& view : UiModelVisibleWindows()) {
        if (seen.count(view.handle)) continue;
        std::string text;
        if (view.text == "Kivo Error") {
          for (const std::string& line : UiBoxStateOf(view.handle)->lines) text += line;
        } else if (view.text == "Kivo Playback Summary") {
          // The stand-alone player's summary is a message box, the tools program's a text box.
          if (playerSummaryInMessageBox) {
            for (const std::string& line : UiBoxStateOf(view.handle)->lines) text += line + "\n";
          } else {
            text = TextBoxSelectedText(*TextBoxStateOf(view.handle));
          }
        } else {
          continue;
        }
        seen.insert(view.handle);
        const std::string line = view.text + ": " + text + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        UiPostMessage(view.handle, UI_MSG_CLOSE, 0, 0);
      }
      Sleep(20);
    }
  });
  std::string commandText = args;
  const int32_t status = PlayerMain(nullptr, nullptr, commandText.data(), 1);
  finished = true;
  watcher.join();
  std::printf("status: %d\n", status);
}

TEST_F(PlayerGpuOnXvfb, FailuresAndBadInput) {
  // Names in a command text, quoted so that they are no switches.
  auto quoted = [this](const std::string& name, const PlayerTestClipOptions& options) {
    return "\"" + Clip(name, options) + "\"";
  };
  PlayerTestClipOptions options;
  options.frames = 2;
  const std::string sdr = quoted("sdr.kv2", options);
  options.hdr = true;
  const std::string hdr = quoted("hdr.kv2", options);
  options.alpha = true;
  const std::string hdrAlpha = quoted("hdralpha.kv2", options);
  PlayerTestClipOptions tiny;
  tiny.width = tiny.height = 1;
  tiny.frames = 1;
  const std::string one = quoted("one.kv2", tiny);
  const std::string noGpu = "Kivo Error: Could not open Direct3D 11.\n";
  const std::string played2D = "SDL 2D\n", playedGpu = "OpenGL 3.3\n";
  const struct {
    const char* mesaVersion;  // MESA_GL_VERSION_OVERRIDE, "" none
    uint32_t failures;        // GPU_FAIL_*
    std::string args, printed;
    int status;
    bool standAlone = false;  // the summary as the stand-alone player shows it
  } cases[] = {
      // OpenGL 2.1 only: the window layer draws, the presenter cannot open.
      {"2.1", 0, "/DrawD3D11 " + sdr, noGpu, 1},
      {"2.1", 0, hdr, noGpu, 1},
      {"2.1", 0, "/S " + sdr, played2D, 0},
      // Programs or textures that cannot be made.
      {"", GPU_FAIL_SHADERS, "/DrawD3D11 " + sdr, "Kivo Error: Could not create Direct3D 11 shaders.\n", 1},
      {"", GPU_FAIL_TEXTURES, "/DrawD3D11 " + sdr, "Kivo Error: Could not create Direct3D 11 textures.\n", 1},
      {"", GPU_FAIL_TEXTURES, hdr, "Kivo Error: Could not create Direct3D 11 textures.\n", 1},
      {"", GPU_FAIL_SHADERS, "/S " + sdr, played2D, 0},
      // What plays: the automatic choice, an HDR video with alpha, a picture and a window of one
      // pixel, a picture of none (in a window of one pixel), a video of one pixel.
      {"", 0, "/S " + sdr, playedGpu, 0},
      {"", 0, "/S " + hdrAlpha, playedGpu, 0},
      {"", 0, "/S /Width1 /Height1 " + sdr, playedGpu, 0},
      {"", 0, "/S /Zoom0.01 " + sdr, playedGpu, 0},
      {"", 0, "/S /DrawD3D11 " + one, playedGpu, 0},
      // The stand-alone player's box: the same values, ": " after every label.
      {"", 0, "/S " + sdr, "Kivo Playback Summary: Video: 64 x 48 at 25.0 frames/sec\nTotal frames: 2\n", 0, true},
  };
  // The runs go side by side, each printing into a file of its own.
  constexpr size_t kCases = std::size(cases);
  Child children[kCases];
  for (size_t i = 0; i < kCases; ++i) {
    const auto& c = cases[i];
    std::vector<std::string> environment = {"ZEL_PLAYER_CHILD_ARGS=" + c.args,
                                            "ZEL_PLAYER_CHILD_FAIL=" + std::to_string(c.failures),
                                            "SDL_AUDIODRIVER=dummy", "DISPLAY=" + server->display};
    if (c.standAlone) environment.push_back("ZEL_PLAYER_CHILD_STANDALONE=1");
    if (*c.mesaVersion) environment.push_back(std::string("MESA_GL_VERSION_OVERRIDE=") + c.mesaVersion);
    Start(&children[i], ThisTest("PlayerGpuChild.Run"), environment, folder.Name("child" + std::to_string(i)).c_str());
    ASSERT_GT(children[i].pid, 0);
  }
  for (size_t i = 0; i < kCases; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.mesaVersion) + " " + std::to_string(c.failures) + " " + c.args);
    const int status = children[i].WaitFor();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string printed = folder.Read("child" + std::to_string(i));
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    EXPECT_NE(printed.find("status: " + std::to_string(c.status) + "\n"), std::string::npos) << printed;
  }
}

}  // namespace
