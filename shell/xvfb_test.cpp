// The windowed back end for real: a tool window and a text box on an X server of the test's own
// (Xvfb), photographed with ImageMagick's import and measured with xwininfo. The screenshots stay in
// the build folder as xvfb_tool_window.png and xvfb_text_box.png.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/demo_tool.h"
#include "shell/text_box_internal.h"

namespace {

const char kBoxTitle[] = "ZEL Text Box";
const char kBoxText[] = "Screenshot\t\n    Label:\tvalue\n    Longer label:\tanother value\nA line without a tab";

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool OnPath(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

// The child's work: the text box over the tool window, kept open until the parent is done.
ToolExitCode ScreenshotWork(char*, UiWindow dialog) {
  UiSetControlText(dialog, 100, "Waiting for the screenshot");
  std::string log;
  for (int i = 1; i <= 40; ++i) log += "Log line " + std::to_string(i) + "\r\n";
  UiSetControlText(dialog, 101, log.c_str());
  // The box opens once the tool window has been photographed, so that it does not cover it.
  std::string doneFile = std::getenv("ZEL_XVFB_DONE_FILE");
  for (int i = 0; i < 6000 && !Exists(doneFile + ".tool"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  UiWindow box = TextBoxCreate(dialog, kBoxTitle, kBoxText);
  for (int i = 0; i < 6000 && !Exists(doneFile); ++i) {
    UiMessage message;
    while (UiPeekMessage(&message)) UiDispatchMessage(&message);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  TextBoxClose(box);
  return TOOL_EXIT_DONE;
}

int32_t ScreenshotCommand(int32_t, UiWindow) { return 1; }

TEST(WindowsUnderXvfb, ChildShowsToolWindowAndTextBox) {
  if (!std::getenv("ZEL_XVFB_DONE_FILE")) GTEST_SKIP() << "runs only inside the test below";
  alarm(90);
  std::ifstream file(ZEL_DIALOGS_DIR "/zeldemo.dlg");
  std::stringstream text;
  text << file.rdbuf();
  UiAddTemplates(text.str().c_str());
  ASSERT_FALSE(UiIsHeadless());
  char commandText[] = "/#";
  EXPECT_EQ(ToolRunWindow(nullptr, UI_NO_WINDOW, commandText, 1, 1, ScreenshotWork, ScreenshotCommand, "zeldemo"),
            TOOL_EXIT_DONE);
}

struct Geometry {
  std::string id;
  int32_t w = 0, h = 0;
};

// The window of xwininfo's tree whose name is title.
Geometry FindWindow(const std::string& tree, const std::string& title) {
  std::istringstream lines(tree);
  std::string line;
  while (std::getline(lines, line)) {
    size_t quoted = line.find("\"" + title + "\"");
    if (quoted == std::string::npos) continue;
    Geometry found;
    std::istringstream words(line);
    words >> found.id;
    size_t size = line.find("  ", quoted + title.size() + 2);
    while (size < line.size() && !std::isdigit(static_cast<unsigned char>(line[size]))) ++size;
    if (std::sscanf(line.c_str() + std::min(size, line.size()), "%dx%d", &found.w, &found.h) == 2) return found;
  }
  return {};
}

// The distinct colours of a window's picture, read as a binary PPM of 8-bit samples from import.
std::set<uint32_t> Colours(const std::string& display, const Geometry& window, int32_t* w, int32_t* h) {
  std::string ppm = Output("import -display " + display + " -window " + window.id + " -depth 8 ppm:- 2>/dev/null");
  std::set<uint32_t> colours;
  int32_t maxValue = 0, offset = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", w, h, &maxValue, &offset) != 3) return colours;
  const unsigned char* pixel = reinterpret_cast<const unsigned char*>(ppm.data()) + offset + 1;
  size_t count = static_cast<size_t>(*w) * *h;
  if (ppm.size() < offset + 1 + count * 3) return colours;
  for (size_t i = 0; i < count; ++i, pixel += 3) colours.insert(pixel[0] << 16 | pixel[1] << 8 | pixel[2]);
  return colours;
}

TEST(WindowsUnderXvfb, ToolWindowAndTextBoxAreDrawnAtTheirSize) {
  if (!OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  ASSERT_TRUE(OnPath("xwininfo")) << "package x11-utils";
  ASSERT_TRUE(OnPath("import")) << "package imagemagick";

  // A display number nobody uses; Xvfb is tried on the next one when it cannot take it.
  pid_t server = -1;
  std::string display;
  for (int number = 90 + getpid() % 200, tries = 0; tries < 20 && server < 0; ++number, ++tries) {
    if (Exists("/tmp/.X11-unix/X" + std::to_string(number)) || Exists("/tmp/.X" + std::to_string(number) + "-lock"))
      continue;
    display = ":" + std::to_string(number);
    pid_t started = fork();
    if (started == 0) {
      execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    for (int i = 0; i < 100 && !Exists("/tmp/.X11-unix/X" + std::to_string(number)); ++i) {
      if (waitpid(started, nullptr, WNOHANG) == started) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (Exists("/tmp/.X11-unix/X" + std::to_string(number)))
      server = started;
    else
      kill(started, SIGTERM), waitpid(started, nullptr, 0);
  }
  ASSERT_GT(server, 0) << "no X server could be started";

  std::string doneFile = std::string(ZEL_BUILD_DIR) + "/xvfb_done_" + std::to_string(getpid());
  std::remove(doneFile.c_str());
  // The system's D-Bus library, which SDL starts, keeps a buffer to the end; in a sanitizer build
  // that is no leak of ours.
  std::string suppressions = std::string(ZEL_BUILD_DIR) + "/xvfb_leaks.supp";
  std::ofstream(suppressions) << "leak:libdbus-1.so\n";
  pid_t child = fork();
  if (child == 0) {
    setenv("LSAN_OPTIONS", ("suppressions=" + suppressions + ":print_suppressions=0").c_str(), 1);
    unsetenv("ZEL_HEADLESS");
    setenv("DISPLAY", display.c_str(), 1);
    setenv("ZEL_XVFB_DONE_FILE", doneFile.c_str(), 1);
    execl("/proc/self/exe", "shell_test", "--gtest_filter=WindowsUnderXvfb.ChildShowsToolWindowAndTextBox", nullptr);
    _exit(127);
  }

  // The windows' sizes as the template and the text box's layout ask for them.
  UiWindow measured = TextBoxCreate(UI_NO_WINDOW, kBoxTitle, kBoxText);
  const Geometry expectedTool = {"", 420, 211};
  const Geometry expectedBox = {"", TextBoxStateOf(measured)->clientWidth, TextBoxStateOf(measured)->clientHeight};
  TextBoxClose(measured);

  const struct {
    const char* title;
    const Geometry& expected;
    const char* shot;
    std::string doneFile;
  } windows[] = {
      {"ZEL Demo Tool", expectedTool, "xvfb_tool_window.png", doneFile + ".tool"},
      {kBoxTitle, expectedBox, "xvfb_text_box.png", doneFile},
  };
  for (const auto& window : windows) {
    Geometry found;
    for (int i = 0; i < 300 && found.id.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      found = FindWindow(Output("xwininfo -display " + display + " -root -tree 2>/dev/null"), window.title);
    }
    EXPECT_EQ(found.w, window.expected.w) << window.title;
    EXPECT_EQ(found.h, window.expected.h) << window.title;
    if (!found.id.empty()) {
      // Drawn once the face, text, frames and the button show: far more than a cleared window's
      // one colour. The first frames may take a while in a sanitizer build.
      int32_t w = 0, h = 0;
      std::set<uint32_t> colours;
      for (int i = 0; i < 120 && colours.size() <= 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        colours = Colours(display, found, &w, &h);
      }
      EXPECT_EQ(w, found.w) << window.title;
      EXPECT_EQ(h, found.h) << window.title;
      EXPECT_GT(colours.size(), 4u) << window.title;
      EXPECT_TRUE(colours.count(0xF0F0F0)) << window.title;
      std::system(("import -display " + display + " -window " + found.id + " '" + ZEL_BUILD_DIR + "/" + window.shot +
                   "'").c_str());
    }
    std::ofstream(window.doneFile) << "done\n";
  }

  int status = 0;
  waitpid(child, &status, 0);
  std::remove(doneFile.c_str());
  std::remove((doneFile + ".tool").c_str());
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
