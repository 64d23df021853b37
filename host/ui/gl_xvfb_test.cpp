// OpenGL drawing of a window on an X server of the test's own: the context given before the window
// shows, the draw hook under what the window paints, a resize drawn at the new size, the context
// kept while the window is hidden and gone with the window; on a driver with OpenGL 3.3 core and on
// one that offers only 2.1 (Mesa told so by MESA_GL_VERSION_OVERRIDE), where the layer's own drawing
// goes on with ImGui's OpenGL2 renderer. Pictures stay in the build folder as gl_window_*.png.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "host/ui/ui.h"
#include "host/ui/testing/xvfb_test_server.h"
#include "platform/testing/test_temp_folder.h"

namespace {

const char kTitle[] = "GL window";

struct HookLog {
  int32_t calls = 0, width = 0, height = 0;
};

// The hook paints the whole client area blue.
void BlueHook(void* user, int32_t width, int32_t height) {
  HookLog* log = static_cast<HookLog*>(user);
  ++log->calls;
  log->width = width;
  log->height = height;
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

// The window paints a red square over the hook's picture.
intptr_t RedSquareProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  if (message != UI_MSG_PAINT) return UiDefWindowProc(window, message, first, second);
  UiPaintFill(reinterpret_cast<UiPainter*>(first), {10, 10, 20, 20}, 0xFF0000);
  return 0;
}

TEST(GlWindowChild, Run) {
  const char* done = std::getenv("ZEL_GL_CHILD_DONE");
  const char* presented = std::getenv("ZEL_GL_CHILD_PRESENTED");
  if (!done || !presented) GTEST_SKIP() << "runs only inside the tests below";
  alarm(2 * kXvfbPatienceSeconds);  // a hang becomes SIGALRM
  ASSERT_FALSE(UiIsHeadless());
  const UiWindowDesc desc = {kTitle, RedSquareProc, UI_NO_WINDOW, {0, 0, 120, 80}, UI_WINDOW_RESIZABLE, nullptr};
  UiWindow window = UiCreateWindow(&desc);
  // The context comes before the window shows, so that a presenter can be made at set-up.
  ASSERT_TRUE(UiGlMakeCurrent(window));
  const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (std::getenv("MESA_GL_VERSION_OVERRIDE"))
    EXPECT_EQ(version.rfind("2.1", 0), 0u) << version;
  else
    EXPECT_NE(version.find("Core Profile"), std::string::npos) << version;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glBindTexture(GL_TEXTURE_2D, 0);

  HookLog log;
  UiSetGlDrawHook(window, BlueHook, &log);
  UiShowWindow(window, true);
  PumpMessagesFor(100);
  const int32_t before = log.calls;
  ASSERT_TRUE(UiGlPresent(window, 1));
  EXPECT_EQ(log.calls, before + 1);
  EXPECT_EQ(log.width, 120);
  EXPECT_EQ(log.height, 80);
  // The pump showed the window already drawn at this size, before this present: the parent waits
  // for word of the present before it photographs, widens the window and photographs again.
  std::ofstream(presented) << "presented";
  // The parent widens the window. The pump that hears of the new size draws the window at it. A frame
  // drawn after the server widened the window but before the program heard of it draws at the old
  // size into the already wider picture, which can then look whole to the parent: the parent's word
  // that it saw the wide picture does not say that the program has heard of the size.
  UiRect client;
  Eventually([&] { return PumpMessagesFor(10), UiGetWindowRect(window, &client) && client.w == 200; }, 0);
  EXPECT_EQ(log.width, 200);
  EXPECT_EQ(log.height, 80);
  Eventually([&] { return PumpMessagesFor(10), Exists(done); }, 0);

  // Hidden, the window keeps its context and what was made on it.
  UiShowWindow(window, false);
  PumpMessagesFor(100);
  ASSERT_TRUE(UiGlMakeCurrent(window));
  EXPECT_TRUE(glIsTexture(texture));
  glDeleteTextures(1, &texture);
  UiDestroyWindow(window);
  PumpMessagesFor(50);
  EXPECT_FALSE(UiGlMakeCurrent(window));
  EXPECT_FALSE(UiGlPresent(window, 0));
}

// The window as photographed: blue with the red square at (10, 10) to (29, 29).
int WrongPixels(const Picture& picture) {
  int wrong = 0;
  for (int y = 0; y < picture.h; ++y)
    for (int x = 0; x < picture.w; ++x) {
      const bool square = x >= 10 && x < 30 && y >= 10 && y < 30;
      wrong += picture.At(x, y) != (square ? 0xFF0000u : 0x0000FFu);
    }
  return wrong;
}

Picture AwaitPicture(const std::string& display, const Geometry& window, int32_t width) {
  Picture picture;
  Eventually([&] {
    picture = Photograph(display, window);
    return picture.w == width && WrongPixels(picture) == 0;
  });
  return picture;
}

class GlWindowUnderXvfb : public testing::TestWithParam<const char*> {};

TEST_P(GlWindowUnderXvfb, HookUnderThePaintedPictureAtEverySize) {
  std::string missing;
  if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  XServer server;
  ASSERT_GT(server.pid, 0) << "no X server could be started";
  TestTempFolder folder;
  const std::string done = folder.Name("done"), presented = folder.Name("presented");
  std::vector<std::string> environment = {"ZEL_GL_CHILD_DONE=" + done, "ZEL_GL_CHILD_PRESENTED=" + presented};
  const std::string override = GetParam();
  if (!override.empty()) environment.push_back("MESA_GL_VERSION_OVERRIDE=" + override);
  Child child;
  StartOnDisplay(&child, server.display, ThisTest("GlWindowChild.Run"), environment);
  ASSERT_GT(child.pid, 0);
  Geometry window = AwaitWindow(server.display, kTitle, &child);
  ASSERT_FALSE(window.id.empty()) << server.State();
  const std::string shot = override.empty() ? "gl_window_core" : "gl_window_" + override;
  // The window shows drawn before the child's first present, which checks the size it was made at:
  // it is widened only once that present is done.
  ASSERT_TRUE(Eventually([&] { return Exists(presented) || child.Ended(); }) && Exists(presented))
      << "the child did not present" << child.Ending();

  Picture picture = AwaitPicture(server.display, window, 120);
  std::system(("timeout 30 import -display " + server.display + " -window " + window.id + " '" + ZEL_BUILD_DIR + "/" + shot +
               ".png' 2>/dev/null").c_str());
  EXPECT_EQ(picture.w, 120);
  EXPECT_EQ(WrongPixels(picture), 0);

  std::system(("DISPLAY=" + server.display + " xdotool windowsize " + window.id + " 200 80 >/dev/null 2>&1").c_str());
  picture = AwaitPicture(server.display, window, 200);
  std::system(("timeout 30 import -display " + server.display + " -window " + window.id + " '" + ZEL_BUILD_DIR + "/" + shot +
               "_wide.png' 2>/dev/null").c_str());
  EXPECT_EQ(picture.w, 200);
  EXPECT_EQ(WrongPixels(picture), 0);

  std::ofstream(done) << "done";
  const int status = child.WaitFor();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, GlWindowUnderXvfb, testing::Values("", "2.1"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).empty() ? "Core33" : "Only21";
                         });

}  // namespace
