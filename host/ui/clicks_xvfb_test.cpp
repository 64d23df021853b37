// Double clicks as the desktop counts them, on an X server of the test's own under openbox: by the
// display's times of the presses, not by when the program got to them. A child of this program shows
// a window whose procedure stays busy for a while after every press, as a program drawing slowly
// does, and writes down each press and double click it hears, with the display's time of the press.
// openbox keeps its files in the build folder (ZEL_BUILD_DIR).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/ui/testing/xvfb_test_server.h"
#include "host/ui/ui.h"
#include "platform/testing/test_temp_folder.h"

namespace {

const char kTitle[] = "Clicks";
constexpr int kBusyMs = 700;          // longer than a double click may take
constexpr uint32_t kDoubleClickMs = 500;  // the longest a double click may take
const char* clicksLog = nullptr;

intptr_t ClicksProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  if (message != UI_MSG_MOUSE_DOWN && message != UI_MSG_MOUSE_DOUBLE_CLICK)
    return UiDefWindowProc(window, message, first, second);
  std::ofstream(clicksLog, std::ios::app) << (message == UI_MSG_MOUSE_DOWN ? "press " : "double ")
                                          << UiLastInputTime() << "\n";
  if (message == UI_MSG_MOUSE_DOWN) Sleep(kBusyMs);
  return 0;
}

TEST(ClicksXvfbChild, Run) {
  clicksLog = std::getenv("ZEL_CLICKS_LOG");
  const char* done = std::getenv("ZEL_CLICKS_DONE");
  if (!clicksLog || !done) GTEST_SKIP() << "runs only inside the test below";
  alarm(3 * kXvfbPatienceSeconds);
  ASSERT_FALSE(UiIsHeadless());
  const UiWindowDesc desc = {kTitle, ClicksProc, UI_NO_WINDOW, {100, 100, 300, 200}, 0, nullptr};
  const UiWindow window = UiCreateWindow(&desc);
  UiShowWindow(window, true);
  while (!Exists(done)) PumpMessagesFor(10);
  UiDestroyWindow(window);
}

struct Heard {
  std::string what;  // "press" or "double"
  uint32_t time;     // the display's time of the press
};

std::vector<Heard> HeardIn(const std::string& path) {
  std::ifstream in(path);
  std::vector<Heard> heard;
  for (std::string line; std::getline(in, line);) {
    Heard h{};
    std::istringstream(line) >> h.what >> h.time;
    heard.push_back(h);
  }
  return heard;
}

TEST(ClicksUnderXvfb, ADoubleClickCountsByTheTimesOfItsPresses) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  XServer server;
  ASSERT_GT(server.pid, 0) << "Xvfb did not start";
  ASSERT_TRUE(server.StartWindowManager());
  TestTempFolder folder;
  const std::string log = folder.Name("log"), done = folder.Name("done");
  Child child;
  StartOnDisplay(&child, server.display, ThisTest("ClicksXvfbChild.Run"),
                 {"ZEL_CLICKS_LOG=" + log, "ZEL_CLICKS_DONE=" + done});
  const Geometry window = AwaitWindow(server.display, kTitle, &child);
  ASSERT_FALSE(window.id.empty()) << "the window did not show" << child.Ending() << server.State();

  const struct {
    const char* what;
    int apartMs, secondX;  // the second press: how long after the first, and where (the first at 100)
    std::vector<std::string> heard;
  } cases[] = {
      // The second press comes while the program is still busy with the first.
      {"two quick presses in place", 80, 100, {"press", "double"}},
      {"two quick presses 3 pixels apart", 80, 103, {"press", "double"}},
      // A double click is two presses in place, as the hand holds the pointer still: 17 pixels is
      // the next row of a list.
      {"two quick presses 17 pixels apart", 80, 117, {"press", "press"}},
      {"two presses further apart in place than a double click may take", 700, 100, {"press", "press"}},
      {"two quick presses far apart", 80, 180, {"press", "press"}},
  };
  // A loaded machine can deliver two quick presses further apart than a double click may take, as
  // the display's times show; such a try says nothing of the rule, and the case is tried again.
  constexpr int kTries = 5;
  size_t heard = 0;
  const std::string move = "mousemove --window " + window.id + " ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int attempt = 1;; ++attempt) {
      XvfbXdotool(server.display, move + "100 100 click 1 sleep " + std::to_string(c.apartMs / 1000.0) + " " +
                                      move + std::to_string(c.secondX) + " 100 click 1");
      std::vector<Heard> lines;
      EXPECT_TRUE(Eventually([&] { return (lines = HeardIn(log)).size() >= heard + 2; })) << child.Ending();
      // Time for anything more the presses would bring.
      Sleep(kBusyMs + 300);
      lines = HeardIn(log);
      ASSERT_GE(lines.size(), heard + 2);
      const uint32_t apart = lines.back().time - lines[heard].time;
      std::vector<std::string> what;
      for (size_t i = heard; i < lines.size(); ++i) what.push_back(lines[i].what);
      heard = lines.size();
      if (c.apartMs < static_cast<int>(kDoubleClickMs) && apart > kDoubleClickMs && attempt < kTries) {
        std::printf("%s: the presses came %u ms apart; trying again\n", c.what, apart);
        continue;
      }
      EXPECT_EQ(what, c.heard) << "the presses came " << apart << " ms apart";
      break;
    }
  }
  std::ofstream(done) << "done";
  const int status = child.WaitFor();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
