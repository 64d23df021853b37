// The switch help of the tools that run in a tool window, on an X server of the test's own under
// openbox: started with "/?" (as the compressor dialog's "..." button starts the compressor), each
// shows its help in a text box alone, without its empty tool window behind it, and ends with its
// switch error once the box is closed. The boxes stay in the build folder (ZEL_BUILD_DIR) as
// switch_help_<word>.png.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "host/registry/testing/temp_config_dir.h"
#include "host/ui/testing/xvfb_test_server.h"
#include "resources/resources.h"

namespace {

TEST(SwitchHelpOnXvfb, TheHelpShowsWithoutTheToolWindow) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  XServer server;
  ASSERT_TRUE(server.StartWindowManager()) << server.State();
  TempConfigDir config;
  ResourcesRegister();
  const struct {
    const char* word;
    const char* dialog;
    int status;  // the process status: the switch error 8005 keeps its low 8 bits; the batch editor ends with 1
  } tools[] = {
      {"kivoc", "kivoc", 8005 & 0xFF},        {"korva", "korva", 8005 & 0xFF},
      {"kivoconv", "kivoconv", 8005 & 0xFF},  {"kivomix", "kivomix", 8005 & 0xFF},
      {"korvamix", "korvamix", 8005 & 0xFF},  {"zel2exe", "zel2exe", 8005 & 0xFF},
      {"zelbatch", "zelbatch", 1},
  };
  for (const auto& tool : tools) {
    // The tool window's caption, which the help box has too, and its size, which tells them apart.
    const UiWindow dialog = UiCreateDialog(tool.dialog, UI_NO_WINDOW, UiDefWindowProc, nullptr);
    ASSERT_NE(dialog, UI_NO_WINDOW) << tool.dialog;
    const std::string caption = UiGetWindowText(dialog);
    UiRect toolWindow = {};
    UiGetWindowRect(dialog, &toolWindow);
    UiDestroyWindow(dialog);
    const auto isToolWindow = [&](const Geometry& window) { return window.w == toolWindow.w && window.h == toolWindow.h; };

    Child child;
    StartOnDisplay(&child, server.display, {ZEL_VIDEO64_BINARY, tool.word, "/?"},
                   {"ZEL_CONFIG_DIR=" + config.path.string()});
    ASSERT_GT(child.pid, 0);
    // Once the box shows, every window of that caption that shows is the box.
    std::vector<Geometry> shown;
    const bool boxShown = Eventually([&] {
      shown.clear();
      for (const Geometry& window : FindWindows(WindowTree(server.display), caption))
        if (Viewable(server.display, window)) shown.push_back(window);
      for (const Geometry& window : shown)
        if (!isToolWindow(window)) return true;
      return child.Ended();
    });
    ASSERT_TRUE(boxShown && !child.Ended()) << tool.word << ": no help box" << child.Ending() << server.State();
    for (const Geometry& window : shown) {
      EXPECT_FALSE(isToolWindow(window)) << tool.word << ": the tool window shows behind its help";
      if (!isToolWindow(window)) XvfbKeep(server.display, window, ("switch_help_" + std::string(tool.word) + ".png").c_str());
    }
    ASSERT_TRUE(WindowHasTheKeyboard(server.display, caption)) << tool.word;
    XvfbXdotool(server.display, "key Return");
    const int status = child.WaitFor();
    ASSERT_TRUE(WIFEXITED(status)) << tool.word << " status " << status;
    EXPECT_EQ(WEXITSTATUS(status), tool.status) << tool.word;
  }
}

}  // namespace
