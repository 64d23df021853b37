// The file browser for real: the tools program without a command word on an X server of the test's
// own, in a home folder with a file of each format. It shows at 100, 100 on a first start with the
// logos on its two large buttons, one row per file, and its minimum width in its size hints; moved
// and resized by xdotool, Close ends it with 0 and the next start comes back there, where "&Play" of
// a file made by the compressor opens the real player on its first frame. A child of this program
// runs the browser with a tools folder of recorders: typed names, buttons and a double click give
// their lines. The photographs stay in the build folder (ZEL_BUILD_DIR) as browser*.png. The program
// is ZEL_VIDEO64_BINARY.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <tuple>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "host/registry/registry.h"
#include "host/registry/testing/temp_config_dir.h"
#include "host/sys/testing/handoff_decoy.h"
#include "host/ui/file_dialog.h"
#include "host/ui/window_icon.h"
#include "platform/testing/test_temp_folder.h"
#include "resources/resources.h"
#include "shell/settings.h"
#include "tools/browser.h"
#include "tools/browser_icons.h"
#include "tools/front/testing/front_test_support.h"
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

// A control of the dialog's own part where it lies in a window of that size: the buttons keep their
// distance to the right and bottom edges, the name field to the bottom.
UiRect OwnRect(int32_t id, int32_t w, int32_t h) {
  UiTemplate own, panel;
  UiFileDialogAddTemplates();
  if (!UiFindTemplate("ZELFileDialogMultiple", &own) || !UiFindTemplate("ZELVID", &panel)) return {};
  UiRect r = FrontXvfbDialog::ControlRect("ZELFileDialogMultiple", id);
  const int32_t dw = w - UiDialogUnitsToPixelsX(own.w), dh = h - OwnHeight() - UiDialogUnitsToPixelsY(panel.h);
  if (id == UI_FILE_ID_OK || id == UI_FILE_ID_CANCEL) r.x += dw;
  if (id != UI_FILE_ID_LIST) r.y += dh;
  return r;
}

// Whether a row of the list at its place in the template shows ink (a name) in the picture.
bool ListRowHasInk(const Picture& picture, int32_t row) {
  const UiRect list = FrontXvfbDialog::ControlRect("ZELFileDialogMultiple", UI_FILE_ID_LIST);
  const UiRect r = UiListRowRect(list, row);
  for (int32_t y = r.y + 2; y < r.y + r.h - 2; ++y)
    for (int32_t x = r.x + 2; x < r.x + r.w - 20; ++x)
      if (picture.At(x, y) != 0xFFFFFF) return true;
  return false;
}

// The window's white pixels that carry ink: a new row in the list adds a name's worth to them (far
// more than the name field's blinking caret).
size_t InkOnWhite(const Picture& picture) {
  size_t ink = 0;
  for (size_t i = 0; i + 1 < picture.pixels.size(); ++i)
    ink += picture.pixels[i] != 0xFFFFFF && (picture.pixels[i + 1] == 0xFFFFFF);
  return ink;
}

// The window's place and size as xwininfo tells them.
UiRect Placement(const std::string& display, const Geometry& window) {
  const std::string info = Output("xwininfo -display " + display + " -id " + window.id);
  UiRect r = {};
  std::smatch m;
  if (std::regex_search(info, m, std::regex("Absolute upper-left X: +(-?[0-9]+)"))) r.x = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex("Absolute upper-left Y: +(-?[0-9]+)"))) r.y = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex("Width: +([0-9]+)"))) r.w = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex("Height: +([0-9]+)"))) r.h = std::stoi(m[1]);
  return r;
}

// The process id of the program that shows the window (_NET_WM_PID); -1 when it is not told.
pid_t WindowPid(const std::string& display, const Geometry& window) {
  std::smatch pid;
  const std::string property = Property(display, window, "_NET_WM_PID");
  return std::regex_search(property, pid, std::regex("= ([0-9]+)")) ? static_cast<pid_t>(std::stol(pid[1])) : -1;
}

// A program that a program under test started on its own, ended as a failed test ends: a failed
// assertion that leaves the test early leaves it running otherwise. A test that passed saw it end,
// and its number may belong to another process by then.
struct EndedWithTheTest {
  pid_t pid = -1;
  ~EndedWithTheTest() {
    if (pid > 0 && ::testing::Test::HasFailure()) kill(pid, SIGKILL);
  }
};

// Types the text into the empty name field of a window of that size (the keyboard goes to the window
// that has the X focus: there is no window manager to give it).
void TypeName(const FrontXvfbDialog& browser, const std::string& text, int32_t w, int32_t h) {
  const UiRect name = OwnRect(UI_FILE_ID_NAME, w, h);
  browser.Click(name.x + name.w / 2, name.y + name.h / 2);
  XvfbXdotool(browser.server.display, "windowfocus --sync " + browser.window.id);
  XvfbXdotool(browser.server.display, "type --delay 20 '" + text + "'");
}

void ClickOwn(const FrontXvfbDialog& browser, int32_t id, int32_t w, int32_t h) {
  const UiRect r = OwnRect(id, w, h);
  browser.Click(r.x + r.w / 2, r.y + r.h / 2);
}

class BrowserUnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = FrontXvfbMissingTools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ResourcesRegister();
  }
  // A file of each format in the home folder.
  void WriteVideos() {
    home.Write("a.kv2", std::string("VK2n") + std::string(60, '\0'));
    home.Write("b.krv", std::string("KRV2") + std::string(60, '\0'));
  }
  TestTempFolder home;
  TempConfigDir config;
  FrontXvfbDialog browser;
};

TEST_F(BrowserUnderXvfb, ShowsItsPanelWithTheLogosAndKeepsItsPlacement) {
  WriteVideos();
  home.Write("c.txt", "not a video");  // not among the media files: no row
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
  for (int32_t row = 0; row < 3; ++row) EXPECT_EQ(ListRowHasInk(picture, row), row < 2) << "row " << row;

  // Moved and resized by xdotool (no window manager: the window itself moves); Close keeps the place.
  XvfbXdotool(browser.server.display, "windowmove --sync " + browser.window.id + " 300 200");
  XvfbXdotool(browser.server.display, "windowsize --sync " + browser.window.id + " 900 600");
  const UiRect moved = {300, 200, 900, 600};
  UiRect shown;
  EXPECT_TRUE(Eventually([&] {
    shown = Placement(browser.server.display, browser.window);
    return shown.x == moved.x && shown.y == moved.y && shown.w == moved.w && shown.h == moved.h;
  })) << shown.x << "," << shown.y << " " << shown.w << "x" << shown.h;
  XvfbKeep(browser.server.display, browser.window, "browser_resized.png");
  ClickOwn(browser, UI_FILE_ID_CANCEL, moved.w, moved.h);
  int status = browser.child.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string store = config.Read("registry");
  EXPECT_NE(store.find("\"X\"=dword:0000012c\n\"Y\"=dword:000000c8\n\"W\"=dword:00000384\n\"H\"=dword:00000258"),
            std::string::npos)
      << store;
  EXPECT_NE(store.find("\"Path\"=\"" + home.path.string() + "\""), std::string::npos) << store;

  // The next start comes back there, and ends well again.
  Child again;
  StartOnDisplay(&again, browser.server.display, {ZEL_VIDEO64_BINARY}, environment);
  browser.window = AwaitWindow(browser.server.display, "ZEL Video Tools", &again);
  ASSERT_FALSE(browser.window.id.empty()) << browser.server.State();
  PhotographDrawn(browser.server.display, browser.window, "browser_again.png");
  shown = Placement(browser.server.display, browser.window);
  EXPECT_TRUE(shown.x == moved.x && shown.y == moved.y && shown.w == moved.w && shown.h == moved.h)
      << shown.x << "," << shown.y << " " << shown.w << "x" << shown.h;
  ClickOwn(browser, UI_FILE_ID_CANCEL, shown.w, shown.h);
  status = again.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A stored place of any values (off every edge, larger than the screen, of a screen that is gone)
// opens on the screen, at a size that keeps the panel.
TEST_F(BrowserUnderXvfb, AStoredPlaceOffTheScreenOpensOnIt) {
  struct Case {
    const char* what;
    int32_t x, y, w, h;
  };
  const Case cases[] = {
      {"far off the top left, larger than the screen", -5000, -99999, 100000, 70000},
      {"on a screen to the right that is gone, too small", 3000, 400, 3, -7},
  };
  const UiRect screen = {0, 0, 1280, 1024};  // the test's X server's
  for (const Case& c : cases) {
    char path[512];
    ASSERT_TRUE(SettingsKeyPath(SETTINGS_SECTION, path));
    RegistryKey* key = RegistryCreateKey(REGISTRY_USER, path, 0);
    ASSERT_NE(key, nullptr);
    for (const auto& [name, value] : {std::pair{"X", c.x}, {"Y", c.y}, {"W", c.w}, {"H", c.h}})
      RegistrySetDword(key, name, static_cast<uint32_t>(value));
    RegistryCloseKey(key);
    Child program;
    StartOnDisplay(&program, browser.server.display, {ZEL_VIDEO64_BINARY},
                   {"ZEL_CONFIG_DIR=" + config.path.string(), "HOME=" + home.path.string()});
    browser.window = AwaitWindow(browser.server.display, "ZEL Video Tools", &program);
    ASSERT_FALSE(browser.window.id.empty()) << c.what << browser.server.State();
    PhotographDrawn(browser.server.display, browser.window, "browser_stored_place.png");
    const UiRect shown = Placement(browser.server.display, browser.window);
    EXPECT_TRUE(shown.x >= screen.x && shown.y >= screen.y && shown.x + shown.w <= screen.w &&
                shown.y + shown.h <= screen.h)
        << c.what << ": " << shown.x << "," << shown.y << " " << shown.w << "x" << shown.h;
    const std::string hints = Property(browser.server.display, browser.window, "WM_NORMAL_HINTS");
    std::smatch minimum;
    ASSERT_TRUE(std::regex_search(hints, minimum, std::regex("minimum size: ([0-9]+) by ([0-9]+)"))) << hints;
    EXPECT_GE(shown.w, std::stoi(minimum[1])) << c.what;
    EXPECT_GE(shown.h, std::stoi(minimum[2])) << c.what;
    ClickOwn(browser, UI_FILE_ID_CANCEL, shown.w, shown.h);
    const int status = program.WaitFor(60);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// The bar of typing under a window manager, at the speed of keys sent by a program: ten BackSpaces
// 10 ms apart wipe ten typed letters, a folder's path and Enter go to that folder; the chord Ctrl+A
// selects what was typed after it, so a subfolder's name replaces it and Enter goes on into the
// subfolder. Escape closes the browser, which stores the folder it shows.
TEST_F(BrowserUnderXvfb, TypedPathsReachTheSubfolderAfterBackSpacesAndCtrlA) {
  std::string missing;
  if (!ToolsForXvfbTyping(&missing)) GTEST_SKIP() << missing;
  ASSERT_TRUE(browser.server.StartWindowManager()) << browser.server.State();
  KeyRepeatOff(browser.server.display);
  WriteVideos();
  const std::string outer = home.Name("outer"), inner = outer + "/inner";
  ASSERT_TRUE(std::filesystem::create_directories(inner));
  StartOnDisplay(&browser.child, browser.server.display, {ZEL_VIDEO64_BINARY},
                 {"ZEL_CONFIG_DIR=" + config.path.string(), "HOME=" + home.path.string()});
  browser.window = AwaitWindow(browser.server.display, "ZEL Video Tools", &browser.child);
  ASSERT_FALSE(browser.window.id.empty()) << browser.server.State();
  const std::string& display = browser.server.display;
  ASSERT_TRUE(browser.HasTheKeyboard()) << "the browser did not get the keyboard";
  XvfbXdotool(display, "type --delay 0 qqqqqqqqqq");
  XvfbXdotool(display, "key --delay 10 BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace "
                       "BackSpace BackSpace");
  XvfbXdotool(display, "type --delay 0 '" + outer + "'");
  XvfbXdotool(display, "key Return");
  XvfbXdotool(display, "type --delay 0 zzz");
  XvfbXdotool(display, "key ctrl+a");
  XvfbXdotool(display, "type --delay 0 inner");
  XvfbXdotool(display, "key Return");
  XvfbXdotool(display, "key Escape");
  const int status = browser.child.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string store = config.Read("registry");
  EXPECT_NE(store.find("\"Path\"=\"" + inner + "\""), std::string::npos) << store;
}

// A file that a tool writes into the folder shown (here the test) gets its row in the list by itself,
// without the user leaving and entering the folder again. How long it took is printed, not judged.

// The browser that nothing changes is not drawn again: at rest, its folder's files listed, it uses
// a small share of a core.
TEST_F(BrowserUnderXvfb, AtRestUsesLittleProcessorTime) {
  if (kSanitizerName)
    GTEST_SKIP() << "processor time is judged only in a build without a sanitizer: " << kSanitizerName << " multiplies it";
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  ASSERT_TRUE(browser.server.StartWindowManager()) << browser.server.State();
  WriteVideos();
  StartOnDisplay(&browser.child, browser.server.display, {ZEL_VIDEO64_BINARY},
                 {"ZEL_CONFIG_DIR=" + config.path.string(), "HOME=" + home.path.string()});
  browser.window = AwaitWindow(browser.server.display, "ZEL Video Tools", &browser.child);
  ASSERT_FALSE(browser.window.id.empty()) << browser.server.State();
  PhotographDrawn(browser.server.display, browser.window, "browser_at_rest.png");
  const double share = ProcessorShare(browser.child.pid, 10);
  std::printf("the browser at rest: %.1f %% of a core\n", share * 100);
  EXPECT_GE(share, 0) << browser.child.Ending();
  EXPECT_LT(share, 0.05);
  ASSERT_TRUE(browser.child.Signal(SIGTERM)) << browser.child.Ending();
  const int status = browser.child.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status)) << status;
}
TEST_F(BrowserUnderXvfb, FileWrittenIntoTheFolderShownGetsItsRow) {
  WriteVideos();
  StartOnDisplay(&browser.child, browser.server.display, {ZEL_VIDEO64_BINARY},
                 {"ZEL_CONFIG_DIR=" + config.path.string(), "HOME=" + home.path.string()});
  browser.window = AwaitWindow(browser.server.display, "ZEL Video Tools", &browser.child);
  ASSERT_FALSE(browser.window.id.empty()) << browser.server.State();
  const size_t inkBefore = InkOnWhite(PhotographDrawn(browser.server.display, browser.window, "browser_watch_before.png"));

  home.Write("New_pan.kv2", std::string("VK2n") + std::string(60, '\0'));  // sorts after a.kv2 and b.krv
  const auto written = std::chrono::steady_clock::now();
  EXPECT_TRUE(Eventually([&] {
    const Picture picture = Photograph(browser.server.display, browser.window);
    return picture.w > 0 && InkOnWhite(picture) > inkBefore + 20;
  }));
  std::printf("the new file's row showed after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - written)
                                         .count()));
  XvfbKeep(browser.server.display, browser.window, "browser_watch_after.png");
  EXPECT_FALSE(browser.child.Ended());
  ClickOwn(browser, UI_FILE_ID_CANCEL, browser.window.w, browser.window.h);
  const int status = browser.child.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// "&Play" of a file that the compressor made opens the real player, which shows its first frame: a
// picture red at the top and blue at the bottom. The quick-play switches loop it and draw it as it
// is, so that it stays until the test ends it.
TEST_F(BrowserUnderXvfb, PlayOpensThePlayerOnAFileTheCompressorMade) {
  if (!OnPath("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  const std::string make = "cd '" + home.path.string() + "' && convert -size 128x96 gradient:red-blue src.png && ZEL_HEADLESS=1 '" +
                           ZEL_VIDEO64_BINARY + "' kivo2c src.png clip.kv2 /o /# >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_TRUE(SettingsSetString(SETTINGS_SECTION, "KivoQuickPlaySwitches", "/L /Draw2D", false));
  const std::vector<std::string> environment = {"ZEL_CONFIG_DIR=" + config.path.string(), "HOME=" + home.path.string(),
                                                "SDL_AUDIODRIVER=dummy"};
  StartOnDisplay(&browser.child, browser.server.display, {ZEL_VIDEO64_BINARY}, environment);
  browser.window = AwaitWindow(browser.server.display, "ZEL Video Tools", &browser.child);
  ASSERT_FALSE(browser.window.id.empty()) << browser.server.State();
  PhotographDrawn(browser.server.display, browser.window, "browser_before_play.png");
  TypeName(browser, "clip.kv2", browser.window.w, browser.window.h);
  ClickOwn(browser, UI_FILE_ID_OK, browser.window.w, browser.window.h);

  const Geometry player = AwaitWindow(browser.server.display, "clip.kv2 - Kivo Video Player");
  ASSERT_FALSE(player.id.empty()) << browser.server.State();
  EXPECT_EQ(player.w, 128);
  EXPECT_EQ(player.h, 96);
  const Picture picture = PhotographDrawn(browser.server.display, player, "browser_player.png");
  ASSERT_EQ(picture.w, 128);
  ASSERT_EQ(picture.h, 96);
  for (const auto& [row, red, blue] : {std::tuple{2, true, false}, std::tuple{93, false, true}}) {
    const uint32_t p = picture.At(64, row);
    EXPECT_EQ((p >> 16) > 0xC0, red) << std::hex << p;
    EXPECT_EQ((p & 0xFF) > 0xC0, blue) << std::hex << p;
  }
  // The browser stays; the player, a process of its own, ends on Ctrl-C.
  EXPECT_FALSE(browser.child.Ended());
  const pid_t playerPid = WindowPid(browser.server.display, player);
  ASSERT_GT(playerPid, 0) << Property(browser.server.display, player, "_NET_WM_PID");
  kill(playerPid, SIGINT);
  EXPECT_TRUE(Eventually([&] {
    return FindWindow(Output("xwininfo -display " + browser.server.display + " -root -tree"),
                      "clip.kv2 - Kivo Video Player").id.empty();
  }));
  ClickOwn(browser, UI_FILE_ID_CANCEL, browser.window.w, browser.window.h);
  const int status = browser.child.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A window manager on the test's own display (openbox, as on a user's desktop), running until the
// test ends; pid -1 when it did not come up.
struct OpenboxOn {
  Child child;
  explicit OpenboxOn(const XServer& server, const std::string& home) {
    StartOnDisplay(&child, server.display, {"/usr/bin/openbox", "--sm-disable"},
                   {"HOME=" + home, "XDG_CACHE_HOME=" + home, "XDG_CONFIG_HOME=" + home});
    const bool managing = Eventually([&] {
      return child.Ended() || Output("xprop -display " + server.display + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
                                      .find("window id") != std::string::npos;
    });
    if (!managing || child.Ended()) child.WaitFor(1);
  }
};

// System information from the browser's own button, under a window manager: the report opens over
// the browser (the browser's number is only its owner, from another process) with OK enabled, and
// closes on Escape, on OK and on its close box (the window manager's Alt+F4) like a box without owner.
TEST_F(BrowserUnderXvfb, SystemInfoFromItsButtonClosesOnEscapeOkAndItsCloseBox) {
  if (!OnPath("openbox")) GTEST_SKIP() << "openbox is not installed";
  ASSERT_GT(browser.server.pid, 0);
  OpenboxOn windowManager(browser.server, home.Name("openbox"));
  ASSERT_GT(windowManager.child.pid, 0) << "openbox did not come up";
  const std::vector<std::string> environment = {"ZEL_CONFIG_DIR=" + config.path.string(), "HOME=" + home.path.string()};
  StartOnDisplay(&browser.child, browser.server.display, {ZEL_VIDEO64_BINARY}, environment);
  browser.window = AwaitWindow(browser.server.display, "ZEL Video Tools", &browser.child);
  ASSERT_FALSE(browser.window.id.empty()) << browser.server.State();
  PhotographDrawn(browser.server.display, browser.window, "browser_openbox.png");
  const std::string& display = browser.server.display;
  const auto reportShown = [&] { return !FindWindow(Output("xwininfo -display " + display + " -root -tree"), "ZEL System Info...").id.empty(); };
  const struct {
    const char* name;
    std::function<void(const Geometry&)> close;
  } closers[] = {
      {"Escape", [&](const Geometry&) { XvfbXdotool(display, "key Escape"); }},
      {"OK",
       [&](const Geometry& box) {
         // The button sits in the bottom right corner: 88 by 26 pixels, 12 from the edges.
         XvfbXdotool(display, "mousemove --window " + box.id + " " + std::to_string(box.w - 12 - 44) + " " +
                                  std::to_string(box.h - 12 - 13) + " click 1");
       }},
      {"its close box", [&](const Geometry&) { XvfbXdotool(display, "key alt+F4"); }},
  };
  for (const auto& closer : closers) {
    const UiRect button = PanelRect(BROWSER_ID_SYSTEM_INFO);
    browser.Click(button.x + button.w / 2, button.y + button.h / 2);
    const Geometry box = AwaitWindow(display, "ZEL System Info...");
    ASSERT_FALSE(box.id.empty()) << closer.name << browser.server.State();
    const Picture shown = PhotographDrawn(display, box, "browser_system_info.png");
    // OK is drawn as an enabled button: its caption in the text colour, not greyed.
    int32_t dark = 0;
    for (int32_t y = box.h - 12 - 26; y < box.h - 12; ++y)
      for (int32_t x = box.w - 12 - 88; x < box.w - 12; ++x) {
        const uint32_t p = shown.At(x, y);
        dark += (p >> 16) < 0x40 && ((p >> 8) & 0xFF) < 0x40 && (p & 0xFF) < 0x40;
      }
    EXPECT_GT(dark, 10) << closer.name << ": OK is greyed";
    // The window manager gives the new box the input focus.
    Sleep(500);
    closer.close(box);
    EXPECT_TRUE(Eventually([&] { return !reportShown(); }, 100, 30)) << "the report stayed open after " << closer.name;
  }
  EXPECT_FALSE(browser.child.Ended());
  browser.child.Signal(SIGINT);
  browser.child.WaitFor(60);
}

// Under a window manager the batch editor comes to the front, as the user asked for it in the
// browser: started by the Batch button, found running by it again after the user went back to the
// browser, and handed the lines of the compressor dialog's "Ba&tch". It stays in front after the
// dialog closes.
TEST_F(BrowserUnderXvfb, TheBatchEditorComesToTheFrontFromTheBatchButtonAndAHandOff) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  WriteVideos();
  ASSERT_TRUE(browser.server.StartWindowManager()) << browser.server.State();
  const std::string& display = browser.server.display;
  StartOnDisplay(&browser.child, display, {ZEL_VIDEO64_BINARY},
                 {"ZEL_CONFIG_DIR=" + config.path.string(), "HOME=" + home.path.string(),
                  "XDG_RUNTIME_DIR=" + home.path.string()});
  browser.window = AwaitWindow(display, "ZEL Video Tools", &browser.child);
  ASSERT_FALSE(browser.window.id.empty()) << browser.server.State();
  PhotographDrawn(display, browser.window, "browser_batch.png");
  const unsigned long browserId = std::stoul(browser.window.id, nullptr, 16);
  const UiRect batch = PanelRect(BROWSER_ID_BATCH);
  Geometry editor;
  // The editor is active, and still is a second later (nothing takes the front back). Once it is
  // not, the rest of the test would only wait for keys that reach the wrong window.
  const auto editorInFront = [&](const char* after) -> ::testing::AssertionResult {
    const unsigned long editorId = std::stoul(editor.id, nullptr, 16);
    if (!Eventually([&] { return ActiveWindow(display) == editorId; }))
      return ::testing::AssertionFailure() << "after " << after << " the active window is " << ActiveWindow(display)
                                           << ", not the editor " << editor.id;
    Sleep(1000);
    if (ActiveWindow(display) != editorId)
      return ::testing::AssertionFailure() << "a second after " << after << " the active window is "
                                           << ActiveWindow(display) << ", not the editor " << editor.id;
    return ::testing::AssertionSuccess();
  };

  // Back to the browser with a click. On a busy machine the editor may come up after the browser
  // waited its second for it and said so in a "Notice...", which is closed first.
  const auto backToTheBrowser = [&] {
    const Geometry notice = FindWindow(WindowTree(display), "Notice...");
    if (!notice.id.empty()) XvfbXdotool(display, "windowfocus --sync " + notice.id + " key Return");
    EXPECT_TRUE(Eventually([&] { return FindWindow(WindowTree(display), "Notice...").id.empty(); }));
    browser.Click(1, 1);
    return Eventually([&] { return ActiveWindow(display) == browserId; });
  };

  browser.Click(batch.x + batch.w / 2, batch.y + batch.h / 2);
  editor = AwaitWindow(display, "ZEL Batch Editor");
  ASSERT_FALSE(editor.id.empty()) << browser.server.State();
  const EndedWithTheTest editorProgram{WindowPid(display, editor)};
  ASSERT_TRUE(editorInFront("the Batch button started it"));

  ASSERT_TRUE(backToTheBrowser());
  browser.Click(batch.x + batch.w / 2, batch.y + batch.h / 2);
  ASSERT_TRUE(editorInFront("the Batch button found it"));

  ASSERT_TRUE(backToTheBrowser());
  const UiRect row = UiListRowRect(OwnRect(UI_FILE_ID_LIST, browser.window.w, browser.window.h), 0);
  browser.Click(row.x + 20, row.y + row.h / 2);
  const UiRect kivo = PanelRect(BROWSER_ID_KIVO);
  browser.Click(kivo.x + kivo.w / 2, kivo.y + kivo.h / 2);
  // The compressor's dialog names its file in its caption.
  std::string title;
  Eventually([&] {
    std::smatch caption;
    const std::string tree = WindowTree(display);
    if (std::regex_search(tree, caption, std::regex("\"(Kivo Compressor[^\"]*)\""))) title = caption[1];
    return !title.empty();
  });
  const Geometry options = AwaitWindow(display, title);
  ASSERT_FALSE(options.id.empty()) << browser.server.State();
  PhotographDrawn(display, options, "browser_batch_options.png");
  const UiRect queue = FrontXvfbDialog::ControlRect("KIVOCOMP", 620);
  XvfbXdotool(display, "mousemove --window " + options.id + " " + std::to_string(queue.x + queue.w / 2) + " " +
                           std::to_string(queue.y + queue.h / 2) + " click 1");
  EXPECT_TRUE(Eventually([&] { return FindWindow(WindowTree(display), title).id.empty(); }));
  ASSERT_TRUE(editorInFront("the compressor dialog's hand-off"));
  XvfbKeep(display, editor, "browser_batch_editor.png");

  // The editor asks whether to save the lines it was handed: No.
  XvfbXdotool(display, "key alt+c");
  EXPECT_TRUE(Eventually([&] {
    if (WindowsTitled(display, "ZEL Batch Editor").size() == 2) XvfbXdotool(display, "key n");
    return WindowsTitled(display, "ZEL Batch Editor").empty();
  }));
  ClickOwn(browser, UI_FILE_ID_CANCEL, browser.window.w, browser.window.h);
  const int status = browser.child.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Two logins of one user on two displays, each with a home of its own and no $XDG_RUNTIME_DIR, share
// the temporary folder: the Batch button on each display starts an editor there, and pressed again
// brings that display's own editor to the front. Neither reaches a socket of the editors' name that
// waits in the temporary folder itself.
TEST_F(BrowserUnderXvfb, TheBatchButtonOfEachDisplayReachesThatDisplaysEditor) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  WriteVideos();
  FrontXvfbDialog other;
  TestTempFolder otherHome, otherConfig, temp;
  const HandoffDecoy decoy(temp.Name("ZEL Batch Editor 1"));
  ASSERT_GE(decoy.fd, 0);
  struct Login {
    FrontXvfbDialog* browser;
    std::string home, config;
    Geometry editor;
  };
  Login logins[] = {{&browser, home.path.string(), config.path.string(), {}},
                    {&other, otherHome.path.string(), otherConfig.path.string(), {}}};
  for (Login& login : logins) {
    const std::string& display = login.browser->server.display;
    ASSERT_TRUE(login.browser->server.StartWindowManager()) << display << login.browser->server.State();
    // A name without "=" takes the variable out of the program's environment.
    StartOnDisplay(&login.browser->child, display, {ZEL_VIDEO64_BINARY},
                   {"ZEL_CONFIG_DIR=" + login.config, "HOME=" + login.home, "TMPDIR=" + temp.path.string(),
                    "XDG_RUNTIME_DIR"});
    login.browser->window = AwaitWindow(display, "ZEL Video Tools", &login.browser->child);
    ASSERT_FALSE(login.browser->window.id.empty()) << display << login.browser->server.State();
  }
  const UiRect batch = PanelRect(BROWSER_ID_BATCH);
  const auto editorActive = [](const Login& login) {
    return ActiveWindow(login.browser->server.display) == std::stoul(login.editor.id, nullptr, 16);
  };
  for (Login& login : logins) {
    const std::string& display = login.browser->server.display;
    login.browser->Click(batch.x + batch.w / 2, batch.y + batch.h / 2);
    login.editor = AwaitWindow(display, "ZEL Batch Editor");
    ASSERT_FALSE(login.editor.id.empty()) << "no editor came up on " << display;
    // The browser found the editor it started, which came to the front; or, on a busy machine, the
    // editor came up after the browser had waited its second for it and said so in a "Notice...",
    // which is closed.
    const auto notice = [&] { return FindWindow(WindowTree(display), "Notice..."); };
    EXPECT_TRUE(Eventually([&] { return editorActive(login) || !notice().id.empty(); })) << display;
    if (!notice().id.empty()) XvfbXdotool(display, "windowfocus --sync " + notice().id + " key Return");
    EXPECT_TRUE(Eventually([&] { return notice().id.empty(); })) << display;
  }
  // Each display has its one editor, each its socket in the user's own folder.
  const std::string userFolder = temp.Name("zel-video-" + std::to_string(geteuid()));
  const auto sockets = [&] {
    std::error_code error;
    return std::distance(std::filesystem::directory_iterator(userFolder, error), {});
  };
  EXPECT_TRUE(Eventually([&] { return sockets() == 2; })) << sockets();
  for (Login& login : logins)
    EXPECT_EQ(WindowsTitled(login.browser->server.display, "ZEL Batch Editor").size(), 1u)
        << login.browser->server.display;

  // Pressed again, each display's button brings its own editor to the front and starts none.
  for (Login& login : logins) {
    const std::string& display = login.browser->server.display;
    const unsigned long browserId = std::stoul(login.browser->window.id, nullptr, 16);
    login.browser->Click(1, 1);
    ASSERT_TRUE(Eventually([&] { return ActiveWindow(display) == browserId; })) << display;
    login.browser->Click(batch.x + batch.w / 2, batch.y + batch.h / 2);
    EXPECT_TRUE(Eventually([&] { return editorActive(login); }))
        << display << ": the active window is " << ActiveWindow(display) << ", not the editor " << login.editor.id;
  }
  for (Login& login : logins)
    EXPECT_EQ(WindowsTitled(login.browser->server.display, "ZEL Batch Editor").size(), 1u)
        << login.browser->server.display;
  EXPECT_EQ(sockets(), 2);
  EXPECT_FALSE(decoy.Connected()) << "a socket in the temporary folder itself was reached";

  for (Login& login : logins) {
    const std::string& display = login.browser->server.display;
    XvfbXdotool(display, "windowfocus --sync " + login.editor.id + " key alt+c");
    EXPECT_TRUE(Eventually([&] { return WindowsTitled(display, "ZEL Batch Editor").empty(); })) << display;
    // As a user sees the browser in front again before pressing its Close.
    const unsigned long browserId = std::stoul(login.browser->window.id, nullptr, 16);
    EXPECT_TRUE(Eventually([&] { return ActiveWindow(display) == browserId; }))
        << display << ": the active window is " << ActiveWindow(display);
    ClickOwn(*login.browser, UI_FILE_ID_CANCEL, login.browser->window.w, login.browser->window.h);
    const int status = login.browser->child.WaitFor(60);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << display << ": " << status << "; the active window was " << ActiveWindow(display) << " of\n"
        << WindowTree(display);
  }
  EXPECT_TRUE(Eventually([&] { return sockets() == 0; })) << "the editors' sockets are gone";
}

// The browser in a child of this program with the tools folder and entries of the test's recorders.
std::string childEntries;
void RecordEntry(const char* entry, const char* selection) {
  std::ofstream(childEntries, std::ios::app) << entry << "|" << selection << "\n";
}

TEST(BrowserXvfbChild, Run) {
  const char* folder = std::getenv("ZEL_BROWSER_FOLDER");
  if (!folder) GTEST_SKIP() << "runs only inside the test below";
  alarm(300);
  ResourcesRegister();
  std::snprintf(BrowserFolder, sizeof BrowserFolder, "%s", folder);
  std::snprintf(ProgramFolder, sizeof ProgramFolder, "%s", std::getenv("ZEL_BROWSER_TOOLS"));
  childEntries = std::getenv("ZEL_BROWSER_ENTRIES");
  BrowserEntryTable table = {};
  table.kivoComp = [](UiWindow, const char* s) { RecordEntry("kivoComp", s); };
  table.korvaComp = [](UiWindow, const char* s) { RecordEntry("korvaComp", s); };
  table.listEditOpen = [](UiWindow, const char* s) { RecordEntry("listEdit", s); };
  BrowserSetEntries(table);
  BrowserRun();
}

// The table's lines from a browser driven as a user would: names typed into the name field, "&Play",
// a double click on a row and the panel's buttons. The frame number the lines end in is the same in
// all of them.
TEST_F(BrowserUnderXvfb, TypedNamesAndClicksGiveTheirLines) {
  WriteVideos();
  home.Write("c.wav", "RIFF....WAVE");
  home.Write("my d.kvo", std::string("KVOf") + std::string(60, '\0'));
  home.Write("shots.lst", "a.kv2\n");
  FrontRecordingTools tools;
  const std::string entries = tools.Name("entries.txt");
  ASSERT_TRUE(browser.Start("BrowserXvfbChild.Run", "ZEL Video Tools",
                            {"ZEL_BROWSER_FOLDER=" + home.path.string(), "ZEL_BROWSER_TOOLS=" + tools.path.string() + "/",
                             "ZEL_BROWSER_ENTRIES=" + entries, "ZEL_CONFIG_DIR=" + config.path.string(),
                             "HOME=" + home.path.string()}))
      << browser.server.State();
  PhotographDrawn(browser.server.display, browser.window, "browser_child.png");
  const int32_t w = browser.window.w, h = browser.window.h;
  using Calls = std::vector<std::vector<std::string>>;
  // The recorded starts since the last call, sorted, with the frame's number as "/#n".
  std::string frame;
  size_t seen = 0;
  auto starts = [&](size_t count, int seconds = 30) {
    Calls calls = tools.AwaitCalls(seen + count, seconds);
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(seen, calls.size())));
    seen += calls.size();
    for (auto& call : calls)
      for (std::string& word : call)
        if (std::regex_match(word, std::regex("/#[0-9]+"))) {
          if (frame.empty()) frame = word;
          EXPECT_EQ(word, frame);
          word = "/#n";
        }
    std::sort(calls.begin(), calls.end());
    return calls;
  };

  TypeName(browser, "\"a.kv2\" \"b.krv\" \"c.wav\" \"my d.kvo\"", w, h);
  ClickOwn(browser, UI_FILE_ID_OK, w, h);
  EXPECT_EQ(starts(3), (Calls{{"ZELVideo64", "KivoPlay", "\"a.kv2\"", "\"my d.kvo\"", "/!", "/#n"},
                              {"ZELVideo64", "KorvaPlay", "\"b.krv\"", "/!", "/#n"},
                              {"xdg-open", "c.wav"}}));
  // Clicks on the list's rows (a.kv2, b.krv, c.wav, my d.kvo, shots.lst) set the name field: one
  // name with a blank, taken whole.
  const UiRect list = OwnRect(UI_FILE_ID_LIST, w, h);
  auto clickRow = [&](int32_t row, const std::string& keys = "") {
    const UiRect r = UiListRowRect(list, row);
    browser.Click(r.x + 20, r.y + r.h / 2, keys);
  };
  clickRow(3);
  ClickOwn(browser, UI_FILE_ID_OK, w, h);
  EXPECT_EQ(starts(1), (Calls{{"ZELVideo64", "KivoPlay", "\"my d.kvo\"", "/!", "/#n"}}));
  // A double click plays its row, also one whose two clicks come within a few milliseconds, before the
  // dialog draws a frame between them (as on a busy machine).
  const UiRect row = UiListRowRect(list, 1);
  XvfbXdotool(browser.server.display, "mousemove --window " + browser.window.id + " " + std::to_string(row.x + 20) +
                                          " " + std::to_string(row.y + row.h / 2) + " click --repeat 2 --delay 2 1");
  Calls played = starts(1, 30);
  Sleep(1000);
  for (Calls late = starts(0, 0); !late.empty(); late.clear()) played.insert(played.end(), late.begin(), late.end());
  ASSERT_FALSE(played.empty());
  for (const auto& call : played)
    EXPECT_EQ(call, (std::vector<std::string>{"ZELVideo64", "KorvaPlay", "\"b.krv\"", "/!", "/#n"}));
  // The panel's buttons on two rows.
  clickRow(0);
  clickRow(3, "ctrl");
  auto clickPanel = [&](int32_t id) {
    const UiRect r = PanelRect(id);
    browser.Click(r.x + r.w / 2, r.y + r.h / 2);
  };
  clickPanel(BROWSER_ID_FILE_INFO);
  EXPECT_EQ(starts(2), (Calls{{"ZELVideo64", "ZELInfo", "/#n", "\"a.kv2\""}, {"ZELVideo64", "ZELInfo", "/#n", "\"my d.kvo\""}}));
  clickPanel(BROWSER_ID_ANALYZE);
  EXPECT_EQ(starts(1), (Calls{{"ZELVideo64", "ZELAna", "\"a.kv2\"", "\"my d.kvo\""}}));
  clickPanel(BROWSER_ID_SYSTEM_INFO);
  EXPECT_EQ(starts(1), (Calls{{"ZELVideo64", "ZELSI", "/#n"}}));
  clickPanel(BROWSER_ID_KIVO);
  clickRow(4);
  ClickOwn(browser, UI_FILE_ID_OK, w, h);
  // The entries run in the browser; a list file goes to the list editor, and no player starts.
  const std::string expected = "kivoComp|\"a.kv2\" \"my d.kvo\"\nlistEdit|\"shots.lst\"\n";
  EXPECT_TRUE(Eventually([&] { return tools.Read("entries.txt") == expected; }, 100, 30)) << tools.Read("entries.txt");
  EXPECT_EQ(starts(0), Calls{});
  EXPECT_FALSE(browser.child.Ended());
  ClickOwn(browser, UI_FILE_ID_CANCEL, w, h);
  const int status = browser.child.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A file given to the desktop under a window manager without a desktop, where xdg-open runs the
// program itself and ends with it: the browser does not wait for it. While a stand-in opener stays
// running on "frame02.png", the browser plays a name typed into it, starts a tool from a click on
// its panel, and shows a file written into its folder; an opener that fails at once on "bad.png"
// gives its "Notice...". Each opener is collected once it ends.
TEST_F(BrowserUnderXvfb, AnOpenFileDoesNotHoldUpTheBrowser) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  WriteVideos();
  home.Write("frame02.png", "");
  home.Write("bad.png", "");
  FrontRecordingTools tools;
  FrontStandInOpener openers("frame02.png", "bad.png");
  ASSERT_TRUE(browser.server.StartWindowManager()) << browser.server.State();
  ASSERT_TRUE(browser.Start("BrowserXvfbChild.Run", "ZEL Video Tools",
                            {"ZEL_BROWSER_FOLDER=" + home.path.string(), "ZEL_BROWSER_TOOLS=" + tools.path.string() + "/",
                             "ZEL_BROWSER_ENTRIES=" + tools.Name("entries.txt"), "ZEL_CONFIG_DIR=" + config.path.string(),
                             "HOME=" + home.path.string(),
                             "PATH=" + openers.Name("bin") + ":" + std::getenv("PATH")}))
      << browser.server.State();
  const std::string& display = browser.server.display;
  ASSERT_TRUE(browser.HasTheKeyboard()) << "the browser did not get the keyboard";
  XvfbXdotool(display, "type --delay 50 frame02.png");
  XvfbXdotool(display, "key Return");
  ASSERT_TRUE(Eventually([&] { return openers.Pid("frame02.png") != 0; })) << "no opener started";
  const pid_t staying = openers.Pid("frame02.png");
  const EndedWithTheTest stayingOpener{staying};

  // Keys: a name typed over the one in the field plays.
  XvfbXdotool(display, "key ctrl+a");
  XvfbXdotool(display, "type --delay 50 a.kv2");
  XvfbXdotool(display, "key Return");
  auto calls = tools.AwaitCalls(1);
  ASSERT_EQ(calls.size(), 1u) << "the browser took no keys while the file was open";
  EXPECT_EQ(std::vector<std::string>(calls[0].begin(), calls[0].begin() + 3),
            (std::vector<std::string>{"ZELVideo64", "KivoPlay", "\"a.kv2\""}));
  // A click on the panel.
  const UiRect info = PanelRect(BROWSER_ID_SYSTEM_INFO);
  browser.Click(info.x + info.w / 2, info.y + info.h / 2);
  calls = tools.AwaitCalls(2);
  ASSERT_EQ(calls.size(), 2u) << "the browser took no click while the file was open";
  EXPECT_EQ(calls[1][1], "ZELSI");
  // The list follows its folder.
  browser.MoveAway();
  const size_t inkBefore = InkOnWhite(PhotographDrawn(display, browser.window, "browser_file_open.png"));
  home.Write("New_pan.kv2", std::string("VK2n") + std::string(60, '\0'));
  EXPECT_TRUE(Eventually([&] {
    const Picture picture = Photograph(display, browser.window);
    return picture.w > 0 && InkOnWhite(picture) > inkBefore + 20;
  })) << "the list did not show the new file while another was open";
  EXPECT_EQ(kill(staying, 0), 0) << "the opener of the open file has ended";

  // An opener that fails at once gives the notice.
  const UiRect name = OwnRect(UI_FILE_ID_NAME, browser.window.w, browser.window.h);
  browser.Click(name.x + name.w / 2, name.y + name.h / 2);
  XvfbXdotool(display, "key ctrl+a");
  XvfbXdotool(display, "type --delay 50 bad.png");
  XvfbXdotool(display, "key Return");
  const Geometry notice = AwaitWindow(display, "Notice...");
  ASSERT_FALSE(notice.id.empty()) << "no notice for an opener that failed; the openers started:\n"
                                  << openers.Read("opened.txt") << WindowTree(display);
  XvfbKeep(display, notice, "browser_open_failed.png");
  XvfbXdotool(display, "windowfocus --sync " + notice.id + " key Return");
  EXPECT_TRUE(Eventually([&] { return FindWindow(WindowTree(display), "Notice...").id.empty(); }));
  const pid_t failing = openers.Pid("bad.png");
  EXPECT_TRUE(failing > 0 && Eventually([&] { return FrontStandInOpener::Collected(failing); })) << "the failed opener was not collected";

  // The program closed: its opener ends and is collected, and the browser closes as always.
  kill(staying, SIGTERM);
  EXPECT_TRUE(Eventually([&] { return FrontStandInOpener::Collected(staying); })) << "the ended opener was not collected";
  EXPECT_TRUE(FindWindow(WindowTree(display), "Notice...").id.empty()) << "a program that was closed is no failure";
  ClickOwn(browser, UI_FILE_ID_CANCEL, browser.window.w, browser.window.h);
  const int status = browser.child.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Under a window manager, with the keys alone: a name typed at once goes into the name field and
// Enter plays it; Shift+Tab goes to the list, where Home and Down walk to the second row and Enter
// plays that; Escape closes the browser.
TEST_F(BrowserUnderXvfb, KeysAloneTypeANameAndWalkTheList) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  WriteVideos();
  FrontRecordingTools tools;
  ASSERT_TRUE(browser.server.StartWindowManager()) << browser.server.State();
  ASSERT_TRUE(browser.Start("BrowserXvfbChild.Run", "ZEL Video Tools",
                            {"ZEL_BROWSER_FOLDER=" + home.path.string(), "ZEL_BROWSER_TOOLS=" + tools.path.string() + "/",
                             "ZEL_BROWSER_ENTRIES=" + tools.Name("entries.txt"), "ZEL_CONFIG_DIR=" + config.path.string(),
                             "HOME=" + home.path.string()}))
      << browser.server.State();
  PhotographDrawn(browser.server.display, browser.window, "browser_keys.png");
  XvfbXdotool(browser.server.display, "type --delay 50 a.kv2");
  XvfbXdotool(browser.server.display, "key Return");
  auto calls = tools.AwaitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(calls[0].begin(), calls[0].begin() + 3),
            (std::vector<std::string>{"ZELVideo64", "KivoPlay", "\"a.kv2\""}));
  XvfbXdotool(browser.server.display, "key shift+Tab Home Down");
  Sleep(500);
  XvfbXdotool(browser.server.display, "key Return");
  calls = tools.AwaitCalls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(calls[1].begin(), calls[1].begin() + 3),
            (std::vector<std::string>{"ZELVideo64", "KorvaPlay", "\"b.krv\""}));
  XvfbXdotool(browser.server.display, "key Escape");
  const int status = browser.child.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
