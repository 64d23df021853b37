// The windowed back end for real: a tool window, a text box and message boxes on an X server of the
// test's own (Xvfb), photographed with ImageMagick's import and measured with xwininfo and xprop;
// interrupts of a program that shows a window; and a display that does not answer. The screenshots
// stay in the build folder as xvfb_*.png.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/audio/audio_devices.h"
#include "host/ui/message_box_internal.h"
#include "host/ui/ui_backend.h"
#include "host/ui/testing/xvfb_test_server.h"
#include "shell/testing/demo_tool.h"
#include "shell/text_box.h"
#include "shell/tool_progress.h"
#include "shell/text_box_internal.h"

namespace {

const char kBoxTitle[] = "ZEL Text Box";
const char kBoxText[] = "Screenshot\t\n    Label:\tvalue\n    Longer label:\tanother value\nA line without a tab";
const char kLastLogLine[] = "The last line of the log, with descenders: gjpqy";

// ---- The tool window, its log and the text box ----

// A Hebrew word, shin lamed vav final-mem: shown from the right, its first letter at its right end.
const char kHebrewValue[] = "\u05e9\u05dc\u05d5\u05dd";

// A text box of forty lines, the first with the Hebrew word for its value, its selection written to
// ZEL_XVFB_SELECTION_FILE when it closes.
std::string SelectionBoxText() {
  std::string text = "Line 1\t" + std::string(kHebrewValue) + "\n";
  for (int i = 2; i <= 40; ++i) text += "Line " + std::to_string(i) + "\tvalue " + std::to_string(i) + "\n";
  return text;
}

TEST(WindowsUnderXvfb, ChildShowsATextBoxToSelectIn) {
  const char* file = std::getenv("ZEL_XVFB_SELECTION_FILE");
  if (!file) GTEST_SKIP() << "runs only inside the test below";
  const UiWindow box = TextBoxCreate(UI_NO_WINDOW, "Selection Test", SelectionBoxText().c_str());
  TextBoxRun(box);
  std::ofstream(file) << TextBoxSelectedText(*TextBoxStateOf(box));
  TextBoxClose(box);
}

// A selection dragged over six lines stays those six lines once the button is up, whatever the
// pointer and the wheel do after it. It starts at the left edge of the Hebrew word, which is the
// word's end: nothing of the word is selected or lit, only the first line's break after it.
TEST(WindowsUnderXvfb, TextBoxSelectionEndsWhereTheButtonComesUp) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  XServer server;
  ASSERT_TRUE(server.StartWindowManager()) << server.State();
  const std::string file = std::string(ZEL_BUILD_DIR) + "/xvfb_selection_" + std::to_string(getpid());
  std::remove(file.c_str());
  Child child;
  StartOnDisplay(&child, server.display, ThisTest("WindowsUnderXvfb.ChildShowsATextBoxToSelectIn"),
                 {"ZEL_XVFB_SELECTION_FILE=" + file});
  const Geometry window = AwaitWindow(server.display, "Selection Test", &child);
  ASSERT_FALSE(window.id.empty()) << server.State() << child.Ending();
  // The same box measured here gives the lines' places and the text six whole lines make.
  // What the drag needs is taken from the box before it is closed, which frees its state.
  const UiWindow measured = TextBoxCreate(UI_NO_WINDOW, "Selection Test", SelectionBoxText().c_str());
  TextBoxState& box = *TextBoxStateOf(measured);
  const int32_t margin = box.margin, lineHeight = box.lineHeight;
  const int32_t right = box.clientWidth - margin - 4;
  const int32_t bottom = box.clientHeight - box.buttonArea - 2;
  auto lineY = [=](int32_t line) { return std::to_string(margin + line * lineHeight + lineHeight / 2); };
  const int32_t wordLeft = margin + box.tabColumn;
  const int32_t wordRight = wordLeft + UiTextWidth(kHebrewValue, std::strlen(kHebrewValue), false);
  TextBoxHitTest(box, wordLeft + 1, std::stoi(lineY(0)), &box.anchorLine, &box.anchorChar);
  TextBoxHitTest(box, right, std::stoi(lineY(5)), &box.endLine, &box.endChar);
  box.selection = true;
  const std::string expected = TextBoxSelectedText(box);
  TextBoxClose(measured);
  ASSERT_EQ(expected.rfind("\nLine 2", 0), 0u) << expected;
  ASSERT_NE(expected.find("Line 6"), std::string::npos);

  const std::string at = "mousemove --window " + window.id + " ";
  XvfbXdotool(server.display, at + std::to_string(wordLeft + 1) + " " + lineY(0) + " mousedown 1 sleep 0.2 " + at +
                                  std::to_string(right) + " " + lineY(5) + " sleep 0.2 mouseup 1");
  // The first line lights its break, right of the word, and none of the word.
  const int32_t row = std::stoi(lineY(0));
  Picture picture;
  EXPECT_TRUE(Eventually([&] {
    picture = Photograph(server.display, window);
    return picture.w > wordRight + 2 && picture.At(wordRight + 2, row) == UI_COLOUR_HIGHLIGHT;
  })) << "the first line's break is not lit";
  int32_t lit = 0;
  for (int32_t x = wordLeft; x < wordRight && x < picture.w; ++x) lit += picture.At(x, row) == UI_COLOUR_HIGHLIGHT;
  EXPECT_EQ(lit, 0) << "the word is lit";
  XvfbKeep(server.display, window, "xvfb_text_box_selection.png");
  XvfbXdotool(server.display, "sleep 0.2 " + at + std::to_string(right) + " " + std::to_string(bottom) +
                                  " sleep 0.2 click --repeat 5 5");
  XvfbXdotool(server.display, "sleep 0.5 key Escape");
  ASSERT_TRUE(Eventually([&] { return Exists(file) && child.Ended(); }, 50, 60)) << child.Ending();
  std::ifstream in(file);
  const std::string selected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(file.c_str());
  EXPECT_EQ(selected, expected);
  EXPECT_EQ(child.WaitFor(30), 0);
}

// The child's work: the text box over the tool window, kept open until the parent is done.
ToolExitCode ScreenshotWork(char*, UiWindow dialog) {
  UiSetControlText(dialog, 100, "Waiting for the screenshot");
  std::string log;
  for (int i = 1; i < 40; ++i) log += "Log line " + std::to_string(i) + "\r\n";
  log += std::string(kLastLogLine) + "\r\n";
  UiSetControlText(dialog, 101, log.c_str());
  // The box opens once the tool window has been photographed, so that it does not cover it.
  std::string doneFile = std::getenv("ZEL_XVFB_DONE_FILE");
  Eventually([&] { return Exists(doneFile + ".tool"); }, 10);
  UiWindow box = TextBoxCreate(dialog, kBoxTitle, kBoxText);
  Eventually(
      [&] {
        UiMessage message;
        while (UiPeekMessage(&message)) UiDispatchMessage(&message);
        return Exists(doneFile);
      },
      10);
  TextBoxClose(box);
  return TOOL_EXIT_DONE;
}

int32_t ScreenshotCommand(int32_t, UiWindow) { return 1; }

void AddDemoDialog() {
  std::ifstream file(ZEL_DIALOGS_DIR "/zeldemo.dlg");
  std::stringstream text;
  text << file.rdbuf();
  UiAddTemplates(text.str().c_str());
}

TEST(WindowsUnderXvfb, ChildShowsToolWindowAndTextBox) {
  if (!std::getenv("ZEL_XVFB_DONE_FILE")) GTEST_SKIP() << "runs only inside the test below";
  alarm(2 * kXvfbPatienceSeconds);  // a hang becomes SIGALRM
  AddDemoDialog();
  UiAddWindowIcons(DemoToolIconText("ZELVID").c_str());
  ASSERT_FALSE(UiIsHeadless());
  char commandText[] = "/#";
  EXPECT_EQ(ToolRunWindow(nullptr, UI_NO_WINDOW, commandText, 1, 1, ScreenshotWork, ScreenshotCommand, "zeldemo"),
            TOOL_EXIT_DONE);
}

// The rows of a rectangle of the picture that hold ink (dark pixels), as runs of rows with the
// columns their ink spans.
struct InkRun {
  int32_t top, bottom, left, right;  // bottom and right exclusive
};

std::vector<InkRun> InkRuns(const Picture& picture, UiRect area) {
  std::vector<InkRun> runs;
  bool inRun = false;
  for (int32_t y = area.y; y < area.y + area.h; ++y) {
    int32_t left = INT32_MAX, right = INT32_MIN;
    for (int32_t x = area.x; x < area.x + area.w; ++x) {
      uint32_t p = picture.At(x, y);
      if ((p >> 16) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60) left = std::min(left, x), right = x + 1;
    }
    if (left > right) {
      inRun = false;
      continue;
    }
    if (!inRun) runs.push_back({y, y, left, right});
    inRun = true;
    InkRun& run = runs.back();
    run.bottom = y + 1;
    run.left = std::min(run.left, left);
    run.right = std::max(run.right, right);
  }
  return runs;
}

TEST(WindowsUnderXvfb, ToolWindowAndTextBoxAreDrawnAtTheirSize) {
  std::string missing;
  if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
  XServer server;
  ASSERT_GT(server.pid, 0) << "no X server could be started";

  std::string doneFile = std::string(ZEL_BUILD_DIR) + "/xvfb_done_" + std::to_string(getpid());
  std::remove(doneFile.c_str());
  Child child;
  StartOnDisplay(&child, server.display, ThisTest("WindowsUnderXvfb.ChildShowsToolWindowAndTextBox"),
                 {"ZEL_XVFB_DONE_FILE=" + doneFile});
  ASSERT_GT(child.pid, 0) << "cannot start the test program";

  // The windows' sizes as the template and the text box's layout ask for them, and where the log is.
  UiWindow measured = TextBoxCreate(UI_NO_WINDOW, kBoxTitle, kBoxText);
  const Geometry expectedTool = {"", 420, 211};
  const Geometry expectedBox = {"", TextBoxStateOf(measured)->clientWidth, TextBoxStateOf(measured)->clientHeight};
  TextBoxClose(measured);
  AddDemoDialog();
  UiWindow dialog = UiCreateDialog("zeldemo", UI_NO_WINDOW, UiDefWindowProc, nullptr);
  UiRect log = {};
  ASSERT_TRUE(UiGetWindowRect(UiGetControl(dialog, 101), &log));
  UiDestroyWindow(dialog);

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
    Geometry found = AwaitWindow(server.display, window.title, &child);
    EXPECT_EQ(found.w, window.expected.w) << window.title << server.State();
    EXPECT_EQ(found.h, window.expected.h) << window.title;
    if (!found.id.empty()) {
      Picture picture = PhotographDrawn(server.display, found, window.shot);
      EXPECT_EQ(picture.w, found.w) << window.title;
      EXPECT_EQ(picture.h, found.h) << window.title;
      std::set<uint32_t> colours(picture.pixels.begin(), picture.pixels.end());
      EXPECT_GT(colours.size(), 4u) << window.title;
      EXPECT_TRUE(colours.count(0xF0F0F0)) << window.title;
      // The icon reaches the window manager as the big picture (the text box has its owner's).
      std::string icon = Property(server.display, found, "_NET_WM_ICON");
      EXPECT_NE(icon.find("Icon (32 x 32)"), std::string::npos) << window.title << ": " << icon.substr(0, 80);
      if (window.shot == std::string("xvfb_tool_window.png") && picture.w >= log.x + log.w) {
        // The log, scrolled to its end, shows whole lines of equal height inside a margin, the
        // longest (the last line) at the bottom. A loaded machine may show the window a while
        // before the log's text and its scrolling, so the log is photographed until its last line
        // is the longest.
        const UiRect inside = {log.x + 1, log.y + 1, log.w - 2, log.h - 2};
        std::vector<InkRun> runs = InkRuns(picture, inside);
        auto lastIsLongest = [&] {
          for (size_t i = 0; i + 1 < runs.size(); ++i)
            if (runs[i].right - runs[i].left >= runs.back().right - runs.back().left) return false;
          return runs.size() >= 3;
        };
        Eventually([&] {
          if (lastIsLongest()) return true;
          runs = InkRuns(Photograph(server.display, found), inside);
          return false;
        });
        ASSERT_GE(runs.size(), 3u);
        EXPECT_GE(runs.front().top, log.y + 3) << "the first line touches the top";
        EXPECT_LE(runs.back().bottom, log.y + log.h - 3) << "the last line touches the bottom";
        for (size_t i = 0; i < runs.size(); ++i) {
          EXPECT_EQ(runs[i].bottom - runs[i].top, runs[0].bottom - runs[0].top) << "a line cut at row " << runs[i].top;
          EXPECT_GE(runs[i].left, log.x + 3) << "text touches the left border";
          if (i + 1 < runs.size()) {
            EXPECT_LT(runs[i].right - runs[i].left, runs.back().right - runs.back().left) << "the last line is not last";
          }
        }
      }
    }
    std::ofstream(window.doneFile) << "done\n";
  }

  int status = child.WaitFor();
  std::remove(doneFile.c_str());
  std::remove((doneFile + ".tool").c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The text box made smaller than its four lines by the window manager: it gains its scroll bar
// beside a narrower text area, the window keeping the size it was given, and shows whole lines, as
// many as its page holds, down to its smallest size, which the bar widens by its own width.
TEST(WindowsUnderXvfb, ATextBoxMadeSmallKeepsItsBarAndWholeLines) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  XServer server;
  ASSERT_TRUE(server.StartWindowManager()) << server.State();
  Child child;
  StartOnDisplay(&child, server.display, ThisTest("WindowsUnderXvfb.ChildShowsAWindowUntilInterrupted"),
                 {"ZEL_XVFB_WINDOW=textbox"});
  const Geometry shown = AwaitWindow(server.display, kBoxTitle, &child);
  ASSERT_FALSE(shown.id.empty()) << server.State() << child.Ending();
  struct {
    int32_t margin, lineHeight, buttonWidth, buttonArea;
  } box;
  const UiWindow measured = TextBoxCreate(UI_NO_WINDOW, kBoxTitle, kBoxText);
  const TextBoxState& state = *TextBoxStateOf(measured);
  box = {state.margin, state.lineHeight, state.buttonWidth, state.buttonArea};
  TextBoxClose(measured);
  const int32_t smallest = box.buttonWidth + 2 * box.margin;
  const int32_t bar = UiScrollBarWidth();
  struct Size {
    int32_t w, h;     // as the window manager is asked for it
    int32_t shownW, shownH;  // the window, its bar included
    const char* shot;
  };
  for (const Size& size : {Size{250, 120, 250, 120, "xvfb_text_box_250x120.png"},
                           Size{1, 1, smallest + bar, box.buttonArea + box.lineHeight + 2 * box.margin,
                                "xvfb_text_box_smallest.png"}}) {
    XvfbXdotool(server.display, "windowsize " + shown.id + " " + std::to_string(size.w) + " " + std::to_string(size.h));
    const int32_t pageLines = (size.shownH - 2 * box.margin - box.buttonArea) / box.lineHeight;
    const int32_t textBottom = size.shownH - box.buttonArea;
    Picture picture;
    std::vector<InkRun> lines;
    // The bar shows its thumb at the top of its track, right of the text's lines.
    const auto drawn = [&] {
      const Geometry now = FindWindow(WindowTree(server.display), kBoxTitle);
      if (now.w != size.shownW || now.h != size.shownH) return false;
      picture = Photograph(server.display, now);
      if (picture.w != size.shownW || picture.h != size.shownH) return false;
      lines = InkRuns(picture, {0, 0, picture.w - bar, textBottom});
      return picture.At(picture.w - bar / 2, 2) == 0xA0A0A0 && picture.At(picture.w - bar / 2, picture.h - 2) == 0xE6E6E6 &&
             static_cast<int32_t>(lines.size()) == pageLines;
    };
    EXPECT_TRUE(Eventually(drawn)) << size.w << "x" << size.h << ": the window is "
                                   << FindWindow(WindowTree(server.display), kBoxTitle).w << "x"
                                   << FindWindow(WindowTree(server.display), kBoxTitle).h << ", " << lines.size()
                                   << " lines of ink for a page of " << pageLines;
    XvfbKeep(server.display, FindWindow(WindowTree(server.display), kBoxTitle), size.shot);
    // A descender hangs a row below its line.
    for (const InkRun& line : lines)
      EXPECT_LE(line.bottom, textBottom - box.margin + 1) << "a line drawn into the margin above the button";
  }
  ASSERT_TRUE(child.Signal(SIGTERM)) << child.Ending();
  const int status = child.WaitFor();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// ---- Windows at rest and a running tool ----

std::atomic<bool> stopRunningWork = false;

// The tool window's progress while its work runs: the percent in the caption and the status line
// change every 20 ms, until it is asked to stop; it then ends as cancelled, which closes the window.
ToolExitCode RunningWork(char*, UiWindow dialog) {
  for (int32_t step = 0; !stopRunningWork; ++step) {
    ToolShowPercentCaption(dialog, step % 100, "ZEL Demo Tool");
    UiSetControlText(dialog, 100, ("Working on step " + std::to_string(step)).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return TOOL_EXIT_USER_CANCELLED;
}

ToolExitCode FinishedWork(char*, UiWindow) { return TOOL_EXIT_DONE; }

// Every button and close request closes the window, once a running work has stopped.
int32_t ClosingCommand(int32_t, UiWindow) {
  stopRunningWork = true;
  return 0;
}

// The child's window, as ZEL_XVFB_WINDOW names it: a finished tool window ("tool"), a tool window
// whose work runs ("running") or the text box ("textbox"); until an interrupt closes it.
TEST(WindowsUnderXvfb, ChildShowsAWindowUntilInterrupted) {
  const char* which = std::getenv("ZEL_XVFB_WINDOW");
  if (!which) GTEST_SKIP() << "runs only inside the tests below";
  alarm(4 * kXvfbPatienceSeconds);  // a hang becomes SIGALRM
  AddDemoDialog();
  ASSERT_FALSE(UiIsHeadless());
  char commandText[] = "/#";
  if (std::string(which) == "textbox")
    TextBoxShow(UI_NO_WINDOW, kBoxTitle, kBoxText);
  else
    ToolRunWindow(nullptr, UI_NO_WINDOW, commandText, 1, 0, std::string(which) == "tool" ? FinishedWork : RunningWork,
                  ClosingCommand, "zeldemo");
}

// Starts the child on a window of that kind and waits for its title: the window's id, empty when it
// did not show.
Geometry ShowChildWindow(const XServer& server, Child* child, const char* which, const char* title) {
  StartOnDisplay(child, server.display, ThisTest("WindowsUnderXvfb.ChildShowsAWindowUntilInterrupted"),
                 {std::string("ZEL_XVFB_WINDOW=") + which});
  return child->pid > 0 ? AwaitWindow(server.display, title, child) : Geometry{};
}

// A window that nothing changes is not drawn again: a finished tool window and the text box use a
// small share of a core, where drawing every frame took a fifth of one and more.
TEST(WindowsUnderXvfb, WindowsAtRestUseLittleProcessorTime) {
  if (kSanitizerName)
    GTEST_SKIP() << "processor time is judged only in a build without a sanitizer: " << kSanitizerName << " multiplies it";
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  XServer server;
  ASSERT_GT(server.pid, 0) << "no X server could be started";
  ASSERT_TRUE(server.StartWindowManager()) << server.State();
  for (const auto& [which, title] : {std::pair{"tool", "ZEL Demo Tool - Done!"}, std::pair{"textbox", kBoxTitle}}) {
    Child child;
    const Geometry window = ShowChildWindow(server, &child, which, title);
    ASSERT_FALSE(window.id.empty()) << which << server.State() << child.Ending();
    PhotographDrawn(server.display, window, (std::string("xvfb_at_rest_") + which + ".png").c_str());
    const double share = ProcessorShare(child.pid, 10);
    std::printf("%s at rest: %.1f %% of a core\n", which, share * 100);
    EXPECT_GE(share, 0) << which << child.Ending();
    EXPECT_LT(share, 0.05) << which;
    ASSERT_TRUE(child.Signal(SIGTERM)) << which << child.Ending();
    const int status = child.WaitFor();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << which << " " << status;
  }
}

// While the work runs, the window shows its progress at least four times a second: captions read
// 300 ms apart differ, bar a few reads that a busy machine may delay.
TEST(WindowsUnderXvfb, ARunningToolShowsItsProgressFourTimesASecond) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  XServer server;
  ASSERT_GT(server.pid, 0) << "no X server could be started";
  ASSERT_TRUE(server.StartWindowManager()) << server.State();
  Child child;
  StartOnDisplay(&child, server.display, ThisTest("WindowsUnderXvfb.ChildShowsAWindowUntilInterrupted"),
                 {"ZEL_XVFB_WINDOW=running"});
  int status = 0;
  const std::string id = AwaitCaption(server.display, std::regex("\"[0-9]+% - ZEL Demo Tool\""), &child, &status);
  ASSERT_FALSE(id.empty()) << server.State() << " status " << status;
  const Geometry window = {id};
  std::vector<std::string> captions;
  for (int read = 0; read < 16; ++read) {
    captions.push_back(Property(server.display, window, "WM_NAME"));
    Sleep(300);
  }
  int32_t unchanged = 0;
  for (size_t i = 1; i < captions.size(); ++i) unchanged += captions[i] == captions[i - 1];
  EXPECT_LE(unchanged, 3) << captions.front() << " ... " << captions.back();
  EXPECT_NE(captions.back().find("% - ZEL Demo Tool"), std::string::npos) << captions.back();
  ASSERT_TRUE(child.Signal(SIGTERM)) << child.Ending();
  status = child.WaitFor();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// ---- Message boxes and interrupts ----

struct BoxCase {
  const char* title;
  UiIcon icon;
  UiButtons buttons;
  int32_t defaultButton;
  UiButton closeAnswer;  // what an interrupt answers
  const char* shot;
};
const BoxCase kBoxes[] = {
    {"Box error", UI_ICON_ERROR, UI_BUTTONS_OK, 0, UI_BUTTON_OK, "xvfb_box_error.png"},
    {"Box warning", UI_ICON_WARNING, UI_BUTTONS_OK_CANCEL, 0, UI_BUTTON_CANCEL, "xvfb_box_warning.png"},
    {"Box information", UI_ICON_INFORMATION, UI_BUTTONS_OK, 0, UI_BUTTON_OK, "xvfb_box_information.png"},
    {"Box question", UI_ICON_QUESTION, UI_BUTTONS_YES_NO_CANCEL, 1, UI_BUTTON_CANCEL, "xvfb_box_question.png"},
};
const char kBoxOwner[] = "Box owner";

TEST(WindowsUnderXvfb, ChildShowsMessageBoxes) {
  if (!std::getenv("ZEL_XVFB_BOXES")) GTEST_SKIP() << "runs only inside the test below";
  alarm(2 * kXvfbPatienceSeconds);  // a hang becomes SIGALRM
  ASSERT_FALSE(UiIsHeadless());
  UiWindowDesc desc = {kBoxOwner, UiDefWindowProc, UI_NO_WINDOW, {40, 40, 640, 480}, 0, nullptr};
  UiWindow owner = UiCreateWindow(&desc);
  UiShowWindow(owner, true);
  for (const BoxCase& box : kBoxes)
    EXPECT_EQ(UiMessageBox(owner, box.title, "A message box of the test, waiting for an interrupt.", box.icon,
                           box.buttons, box.defaultButton),
              box.closeAnswer)
        << box.title;
  EXPECT_TRUE(UiIsWindowEnabled(owner));
  UiDestroyWindow(owner);
}

TEST(WindowsUnderXvfb, MessageBoxesShowTheirIconOverTheirOwnerAndAnInterruptCancelsThem) {
  std::string missing;
  if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
  XServer server;
  ASSERT_GT(server.pid, 0) << "no X server could be started";
  Child child;
  StartOnDisplay(&child, server.display, ThisTest("WindowsUnderXvfb.ChildShowsMessageBoxes"), {"ZEL_XVFB_BOXES=1"});
  ASSERT_GT(child.pid, 0) << "cannot start the test program";
  Geometry owner = AwaitWindow(server.display, kBoxOwner, &child);
  for (const BoxCase& box : kBoxes) {
    Geometry found = AwaitWindow(server.display, box.title, &child);
    ASSERT_FALSE(found.id.empty()) << box.title << server.State();
    // The icon's colour fills most of its square at the top left; the text's field is white. The
    // box's first frame may come long after its window shows (a sanitizer build on a busy machine),
    // which shows what lay below it meanwhile: the icon itself is awaited.
    Picture picture;
    int32_t iconPixels = 0;
    Eventually(
        [&] {
          picture = Photograph(server.display, found);
          iconPixels = 0;
          for (int32_t y = 20; y < 52 && picture.w >= 60 && picture.h >= 60; ++y)
            for (int32_t x = 20; x < 52; ++x) iconPixels += picture.At(x, y) == UiBoxIconColour(box.icon);
          return iconPixels > 400;
        },
        250);
    XvfbKeep(server.display, found, box.shot);
    ASSERT_GE(picture.w, 60) << box.title;
    ASSERT_GE(picture.h, 60) << box.title;
    EXPECT_GT(iconPixels, 400) << box.title;
    EXPECT_EQ(picture.At(4, 4), 0xFFFFFFu) << box.title;
    // A box of a fixed size that the window manager keeps over its owner, without minimise and
    // maximise buttons.
    std::string hints = Property(server.display, found, "WM_NORMAL_HINTS");
    std::string size = std::to_string(found.w) + " by " + std::to_string(found.h);
    EXPECT_NE(hints.find("minimum size: " + size), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: " + size), std::string::npos) << hints;
    EXPECT_NE(Property(server.display, found, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_UTILITY"),
              std::string::npos);
    std::string transient = Property(server.display, found, "WM_TRANSIENT_FOR");
    EXPECT_EQ(std::strtoul(transient.substr(transient.find('#') + 1).c_str(), nullptr, 16),
              std::strtoul(owner.id.c_str(), nullptr, 16))
        << transient;
    EXPECT_TRUE(child.Signal(SIGINT)) << "the program never took the signal";
  }
  int status = child.WaitFor();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WindowsUnderXvfb, InterruptsEndTheProgramsBoxesAsTheirClose) {
  std::string missing;
  if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
  XServer server;
  ASSERT_GT(server.pid, 0) << "no X server could be started";
  const struct {
    const char* word;
    const char* title;
    int signal;
    const char* shot;
  } cases[] = {
      {"Foo", "ZEL Video Tools", SIGINT, "xvfb_unknown_command.png"},
      {"/?", "ZEL Video Tools Help", SIGTERM, nullptr},
  };
  for (const auto& c : cases) {
    Child child;
    StartOnDisplay(&child, server.display, {ZEL_VIDEO64_BINARY, c.word});
    ASSERT_GT(child.pid, 0) << "cannot start the program";
    Geometry found = AwaitWindow(server.display, c.title, &child);
    ASSERT_FALSE(found.id.empty()) << c.word << server.State();
    if (c.shot) {
      Picture picture = PhotographDrawn(server.display, found, c.shot);
      int32_t iconPixels = 0;
      for (size_t i = 0; i < picture.pixels.size(); ++i) iconPixels += picture.pixels[i] == UiBoxIconColour(UI_ICON_ERROR);
      EXPECT_GT(iconPixels, 400) << c.word;
    }
    EXPECT_TRUE(child.Signal(c.signal)) << "the program never took the signal";
    int status = child.WaitFor();
    ASSERT_TRUE(WIFEXITED(status)) << c.word << ": status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.word;
  }
}

// ---- A display that does not answer ----

TEST(DeadDisplay, ChildIsHeadlessWithTheDefaultSignalActions) {
  if (!std::getenv("ZEL_DEAD_DISPLAY")) GTEST_SKIP() << "runs only inside the test below";
  alarm(2 * kXvfbPatienceSeconds);  // a hang becomes SIGALRM; a loaded machine may take long to get here
  EXPECT_STREQ(UiCurrentBackend()->name, "headless");
  AudioOutputDevices();
  for (int signal : {SIGINT, SIGTERM}) {
    struct sigaction action = {};
    ASSERT_EQ(sigaction(signal, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL) << signal;
  }
}

TEST(DeadDisplay, ProgramsEndAtOnceAndHeadless) {
  std::string display = ":" + std::to_string(FreeDisplayNumber(300 + getpid() % 200));
  std::string folder = std::string(ZEL_BUILD_DIR) + "/dead_display_" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  const struct {
    std::vector<std::string> argv;
    int code;
    const char* printed;  // the start of what goes to stdout
  } cases[] = {
      {{ZEL_VIDEO64_BINARY, "/?"}, 1, "Syntax:  ZELVideo64.exe <Command> <Files> [/Switches]\n"},
      {{ZEL_VIDEO64_BINARY, "zelsi"}, 1, "System Information\n    Operating system:  "},
      {ThisTest("DeadDisplay.ChildIsHeadlessWithTheDefaultSignalActions"), 0, ""},
  };
  for (const auto& c : cases) {
    std::string out = folder + "/stdout";
    Child child;
    Start(&child, c.argv, {"DISPLAY=" + display, "ZEL_DEAD_DISPLAY=1"}, out.c_str());
    ASSERT_GT(child.pid, 0) << "cannot start the program";
    int status = child.WaitFor();  // headless, it ends at once; a window would wait for ever
    ASSERT_TRUE(WIFEXITED(status)) << c.argv[1] << ": status " << status;
    EXPECT_EQ(WEXITSTATUS(status), c.code) << c.argv[1];
    std::ifstream file(out);
    std::string printed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(printed.rfind(c.printed, 0), 0u) << printed;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
