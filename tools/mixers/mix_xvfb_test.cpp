// The sound mixer's window and the file information box on an X server of the test's own. A kivomix
// run in this test program is photographed halfway through its frames (kivomix_xvfb_mid.png in the
// build folder, ZEL_BUILD_DIR): the caption, the frame line and the sound info line, and the bar
// filled to the frame's percentage. zelinfo on a .kv2 shows its text box (zelinfo_xvfb_kv2.png),
// closes with Escape and ends with status 1.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "host/ui/testing/xvfb_test_server.h"
#include "platform/testing/test_temp_folder.h"
#include "resources/resources.h"
#include "shell/switches.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"
#include "tools/mixers/mix_kivo.h"

namespace {

constexpr uint32_t kFrames = 30;
constexpr int32_t ID_PROGRESS = 200, ID_FRAME = 303, ID_SOUND = 308;

// What the child's run showed halfway.
struct MidMix {
  std::atomic<bool> taken{false};
  std::string caption, frameLine, soundLine;
  Picture picture;
  UiRect bar = {};
  int32_t position = 0, high = 0;
} mid;

// Each frame runs the status update at once; at frame 15 of 30 the window is read and photographed.
void HalfwayHook(UiWindow dialog, uint32_t frame) {
  MixKivoUpdateStatus(dialog);
  if (frame != kFrames / 2 || mid.taken) return;
  mid.caption = UiGetWindowText(dialog);
  mid.frameLine = UiGetControlText(dialog, ID_FRAME);
  mid.soundLine = UiGetControlText(dialog, ID_SOUND);
  int32_t low = 0;
  UiGetProgressRange(dialog, ID_PROGRESS, &low, &mid.high);
  mid.position = UiGetProgressPosition(dialog, ID_PROGRESS);
  UiGetWindowRect(UiGetControl(dialog, ID_PROGRESS), &mid.bar);
  const std::string display = std::getenv("DISPLAY");
  mid.picture = PhotographDrawn(display, AwaitWindow(display, mid.caption), "kivomix_xvfb_mid.png");
  mid.taken = true;
}

TEST(MixOnXvfbChild, KivoMixerHalfway) {
  const char* folder = std::getenv("ZEL_MIX_XVFB_FOLDER");
  if (!folder) GTEST_SKIP() << "runs only inside the test below";
  alarm(280);
  ASSERT_FALSE(UiIsHeadless());
  ResourcesRegister();
  MixKivoSetFrameHook(HalfwayHook);
  std::vector<char> text(SWITCH_TEXT_SIZE);
  std::snprintf(text.data(), text.size(), "\"%s/clip.kv2\" \"%s/s.wav\" \"%s/out.kv2\" /T1 /O /#", folder, folder,
                folder);
  EXPECT_EQ(MixKivoCommand(nullptr, text.data(), 1), 0);
  MixKivoSetFrameHook(nullptr);
  ASSERT_TRUE(mid.taken);
  EXPECT_EQ(mid.caption, "50% - Kivo Audio Mixer");
  EXPECT_EQ(mid.frameLine, "Processing 16 of 30 (50%)...");
  EXPECT_TRUE(std::regex_match(mid.soundLine, std::regex("22050 hz, 16-bit, mono \\([0-9]+\\.[0-9] to 1\\)")))
      << mid.soundLine;
  ASSERT_GT(mid.picture.w, 0);
  ASSERT_GT(mid.high, 0);
  // The bar, framed by a pixel on each side, is filled to its position.
  int32_t filled = 0;
  for (int32_t x = mid.bar.x; x < mid.bar.x + mid.bar.w && x < mid.picture.w; ++x)
    filled += mid.picture.At(x, mid.bar.y + mid.bar.h / 2) == UI_COLOUR_HIGHLIGHT;
  EXPECT_NEAR(filled, (mid.bar.w - 2) * mid.position / mid.high, 2);
}

class MixOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
    clip = KivoCompMakeClip(folder.path.string(), 64, 48, kFrames);
    if (clip.missingTool) GTEST_SKIP() << clip.error;
    ASSERT_EQ(clip.error, "");
  }
  TestTempFolder folder;
  KivoCompClip clip;
};

TEST_F(MixOnXvfb, KivoMixerWindowHalfway) {
  ASSERT_TRUE(KivoCompSoxSynth(folder.Name("s.wav"), "-r 22050 -c 1 -b 16", "1 sine 440"));
  XServer server;
  ASSERT_GT(server.pid, 0) << "no X server could be started";
  Child child;
  StartOnDisplay(&child, server.display, ThisTest("MixOnXvfbChild.KivoMixerHalfway"),
                 {"ZEL_MIX_XVFB_FOLDER=" + folder.path.string(), "SDL_AUDIODRIVER=dummy",
                  "ZEL_CONFIG_DIR=" + folder.path.string()});
  ASSERT_GT(child.pid, 0);
  const int status = child.WaitFor(290);
  ASSERT_TRUE(WIFEXITED(status)) << server.State();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Exists(folder.Name("out.kv2")));
}

TEST_F(MixOnXvfb, FileInfoBoxOfAKv2) {
  XServer server;
  ASSERT_GT(server.pid, 0) << "no X server could be started";
  Child child;
  StartOnDisplay(&child, server.display, {ZEL_VIDEO64_BINARY, "zelinfo", folder.Name("clip.kv2")},
                 {"SDL_AUDIODRIVER=dummy", "ZEL_CONFIG_DIR=" + folder.path.string()});
  ASSERT_GT(child.pid, 0);
  const Geometry box = AwaitWindow(server.display, "ZEL File Info...", &child);
  ASSERT_FALSE(box.id.empty()) << server.State();
  const Picture picture = PhotographDrawn(server.display, box, "zelinfo_xvfb_kv2.png");
  ASSERT_GT(picture.w, 0);
  // Text in two columns: dark ink both left and right of the middle.
  int32_t left = 0, right = 0;
  for (int32_t y = 0; y < picture.h; ++y)
    for (int32_t x = 0; x < picture.w; ++x) {
      const uint32_t p = picture.At(x, y);
      if ((p >> 16) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60) (x < picture.w / 2 ? left : right)++;
    }
  EXPECT_GT(left, 0);
  EXPECT_GT(right, 0);
  XvfbXdotool(server.display, "windowfocus --sync " + box.id);
  XvfbXdotool(server.display, "key Escape");
  const int status = child.WaitFor();
  ASSERT_TRUE(WIFEXITED(status)) << server.State();
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
