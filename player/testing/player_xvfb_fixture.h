// Tests only: the player on an X server of the test's own (Xvfb), driven with xdotool (no window
// manager: the pointer is moved onto the window, which gives it the keyboard) and photographed with
// import; pictures are kept in the build folder (ZEL_BUILD_DIR, which a test that includes this
// names).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/ui/testing/xvfb_test_server.h"
#include "platform/testing/test_temp_folder.h"
#include "player/player.h"
#include "player/testing/player_test_clip.h"

namespace {

class PlayerOnXvfb : public testing::Test {
 public:
  void SetUp() override {
    std::string missing;
    if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
    if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    server = std::make_unique<XServer>();
    ASSERT_GT(server->pid, 0) << "no X server could be started";
  }

  std::string Clip(const std::string& name, const PlayerTestClipOptions& options) {
    KivoTestFile clip = PlayerTestMakeClip(options);
    EXPECT_EQ(clip.error, "");
    folder.Write(name, PlayerTestBytes(clip.bytes));
    return folder.Name(name);
  }

  void StartPlayer(Child* child, std::vector<std::string> args) {
    args.insert(args.begin(), {ZEL_VIDEO64_BINARY, "kivoplay"});
    StartOnDisplay(child, server->display, args, {"SDL_AUDIODRIVER=dummy"});
    ASSERT_GT(child->pid, 0);
  }

  void Xdotool(const std::string& arguments) { XvfbXdotool(server->display, arguments); }
  // The pointer onto the window, at a point of its client area, and the keyboard to the window.
  void PointAt(const Geometry& window, int x, int y) {
    Xdotool("mousemove --window " + window.id + " " + std::to_string(x) + " " + std::to_string(y));
    Xdotool("windowfocus --sync " + window.id);
  }

  // A key pressed on the window (taking photographs may move the focus).
  void Key(const Geometry& window, const std::string& key) {
    Xdotool("windowfocus --sync " + window.id);
    Xdotool("key " + key);
  }

  // A drawn picture (more colours than a cleared window's) that two shots a quarter second apart
  // agree on; the first frame may take a while in a sanitizer build.
  Picture Settled(const Geometry& window) {
    Picture picture, before;
    Eventually(
        [&] {
          before = std::move(picture);
          picture = Photograph(server->display, window);
          return std::set<uint32_t>(picture.pixels.begin(), picture.pixels.end()).size() > 4 &&
                 picture.pixels == before.pixels;
        },
        250);
    return picture;
  }

  // Waits until the window shows frame `expected` (its number blocks at the top left).
  uint32_t AwaitFrame(const Geometry& window, uint32_t expected) {
    uint32_t shown = 0;
    Eventually([&] { return (shown = Number(Photograph(server->display, window))) == expected; }, 250);
    return shown;
  }

  static uint32_t Number(const Picture& picture) {
    uint32_t n = 0;
    for (int k = 0; k < 16 && 8 * k + 8 <= picture.w && picture.h >= 8; ++k)
      if (((picture.At(8 * k + 4, 4) >> 8) & 0xFF) >= 128) n |= 1u << k;
    return n;
  }

  void Keep(const Geometry& window, const char* name) { XvfbKeep(server->display, window, name); }

  std::unique_ptr<XServer> server;
  TestTempFolder folder;
};

}  // namespace
