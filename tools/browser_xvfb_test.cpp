// The file browser for real: the tools program without a command word on an X server of the test's
// own, in a home folder with a file of each format. It shows at 100, 100 on a first start with the
// logos on its two large buttons, one row per file, and its minimum width in its size hints; Close
// ends it with 0 and keeps its placement. The photograph stays in the build folder (ZEL_BUILD_DIR)
// as browser.png. The program is ZEL_VIDEO64_BINARY.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>

#include "host/registry/testing/temp_config_dir.h"
#include "host/ui/file_dialog.h"
#include "host/ui/window_icon.h"
#include "platform/testing/test_temp_folder.h"
#include "resources/resources.h"
#include "tools/browser.h"
#include "tools/browser_icons.h"
#include "tools/front/testing/front_xvfb_test_support.h"

namespace {

// The file dialog's own part, above the panel, in pixels.
int32_t OwnHeight() {
  UiTemplate own;
  UiFileDialogAddTemplates();
  return UiFindTemplate("ZELFileDialogMultiple", &own) ? UiDialogUnitsToPixelsY(own.h) : 0;
}

UiRect PanelRect(int32_t id) {
  UiRect r = FrontXvfbDialog::ControlRect("ZELVID", id);
  r.y += OwnHeight();
  return r;
}

TEST(BrowserUnderXvfb, ShowsItsPanelWithTheLogosAndKeepsItsPlacement) {
  std::string missing;
  if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  ResourcesRegister();
  TestTempFolder home;
  home.Write("a.kv2", std::string("VK2n") + std::string(60, '\0'));
  home.Write("b.krv", std::string("KRV2") + std::string(60, '\0'));
  home.Write("c.txt", "not a video");  // not among the media files: no row
  TempConfigDir config;
  FrontXvfbDialog browser;
  const std::vector<std::string> environment = {"ZEL_CONFIG_DIR=" + config.path.string(), "HOME=" + home.path.string()};
  StartOnDisplay(&browser.child, browser.server.display, {ZEL_VIDEO64_BINARY}, environment);
  browser.window = AwaitWindow(browser.server.display, "ZEL Video Tools", &browser.child);
  ASSERT_FALSE(browser.window.id.empty()) << browser.server.State();
  const Picture picture = PhotographDrawn(browser.server.display, browser.window, "browser.png");
  ASSERT_GT(picture.w, 0);

  const std::string info = Output("xwininfo -display " + browser.server.display + " -id " + browser.window.id);
  EXPECT_NE(info.find("Absolute upper-left X:  100\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  100\n"), std::string::npos) << info;
  const std::string hints = Property(browser.server.display, browser.window, "WM_NORMAL_HINTS");
  const UiRect group = PanelRect(BROWSER_ID_GROUP), kivo = PanelRect(BROWSER_ID_KIVO);
  const int32_t minimum = group.w + 4 * (kivo.x - group.x) + 200;
  EXPECT_NE(hints.find("program specified minimum size: " + std::to_string(minimum) + " by"), std::string::npos)
      << hints;

  // Each logo's own pixels where they are opaque, at the middle of its button: the main format's on
  // 149, the older format's a fifth larger on 150.
  const int32_t side = std::min(kivo.w, kivo.h) * 3 / 4;
  const UiRect korva = PanelRect(BROWSER_ID_KORVA);
  for (const bool older : {false, true}) {
    const UiRect button = older ? korva : kivo;
    const int32_t logoSide = older ? side * 6 / 5 : side;
    const UiIconPicture* logo = UiWindowIconPicture(BrowserLogoIcon(logoSide, older));
    ASSERT_NE(logo, nullptr);
    int32_t matched = 0, opaque = 0;
    for (int32_t y = 0; y < logoSide; ++y)
      for (int32_t x = 0; x < logoSide; ++x) {
        const uint32_t argb = logo->argb[static_cast<size_t>(y) * logoSide + x];
        if ((argb >> 24) != 0xFF) continue;
        ++opaque;
        const uint32_t shown =
            picture.At(button.x + (button.w - logoSide) / 2 + x, button.y + (button.h - logoSide) / 2 + y);
        matched += shown == (argb & 0xFFFFFF);
      }
    EXPECT_GT(opaque, logoSide * logoSide / 8) << older;
    EXPECT_GT(matched, opaque * 9 / 10) << matched << " of " << opaque << (older ? " (older format)" : "");
  }
  // The list shows one row of ink per video file.
  const UiRect list = FrontXvfbDialog::ControlRect("ZELFileDialogMultiple", UI_FILE_ID_LIST);
  for (int32_t row = 0; row < 3; ++row) {
    const UiRect r = UiListRowRect(list, row);
    int32_t ink = 0;
    for (int32_t y = r.y + 2; y < r.y + r.h - 2; ++y)
      for (int32_t x = r.x + 2; x < r.x + r.w - 20; ++x) ink += picture.At(x, y) != 0xFFFFFF;
    EXPECT_EQ(ink > 0, row < 2) << "row " << row;
  }

  // The window is wider than the dialog's own part (its minimum width): Close keeps its distance to
  // the right edge.
  UiTemplate own;
  ASSERT_TRUE(UiFindTemplate("ZELFileDialogMultiple", &own));
  const UiRect close = FrontXvfbDialog::ControlRect("ZELFileDialogMultiple", UI_FILE_ID_CANCEL);
  browser.Click(close.x + close.w / 2 + browser.window.w - UiDialogUnitsToPixelsX(own.w), close.y + close.h / 2);
  const int status = browser.child.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string store = config.Read("registry");
  EXPECT_NE(store.find("\"X\"=dword:00000064\n\"Y\"=dword:00000064\n"), std::string::npos) << store;
  EXPECT_NE(store.find("\"Path\"=\"" + home.path.string() + "\""), std::string::npos) << store;
}

}  // namespace
