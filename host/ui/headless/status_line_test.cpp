#include "host/ui/headless/status_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

const char kTemplate[] = R"(
dialog "statusdemo" "Status Demo" 200 60
  static 100 "Input file:" 0 0 40 9
  static 300 "" 40 0 160 9 path
  static 101 "Frame:" 0 10 40 9
  static 303 "" 40 10 160 9 status
  static 105 "Elapsed:" 0 20 40 9
  static 305 "" 40 20 160 9 status
  static 106 "Remaining:" 0 30 40 9
  static 306 "" 40 30 160 9 status
  progress 200 "" 0 40 200 9 status
  button 2 "&Cancel" 150 48 50 12 default
end
dialog "plain" "Plain" 100 20
  static 100 "" 0 0 100 9
end
)";

class StatusLine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { UiAddTemplates(kTemplate); }
  void SetUp() override { dialog = UiCreateDialog("statusdemo", UI_NO_WINDOW, nullptr, nullptr); }
  void TearDown() override {
    if (UiIsWindow(dialog)) UiDestroyWindow(dialog);
  }
  UiWindowView View() const {
    UiWindowView view;
    EXPECT_TRUE(UiModelWindowView(dialog, &view));
    return view;
  }
  UiWindow dialog = UI_NO_WINDOW;
};

TEST_F(StatusLine, BarPercentAndLabelledStatusFieldsInDialogOrder) {
  EXPECT_TRUE(UiStatusWindow(View()));
  EXPECT_EQ(UiStatusLine(View()), "") << "no progress yet";
  UiSetControlText(dialog, 300, "/videos/in.kv2");
  EXPECT_EQ(UiStatusLine(View()), "") << "the input is no status field";
  UiSetProgressRange(dialog, 200, 0, 60);
  UiSetControlText(dialog, 306, "13 seconds");
  UiSetControlText(dialog, 303, "Processing 18 of 60 (30%)...\r\n");
  UiSetProgressPosition(dialog, 200, 18);
  EXPECT_EQ(UiStatusLine(View()),
            "[######..............]  30%  Frame: Processing 18 of 60 (30%)...  Remaining: 13 seconds");
  EXPECT_EQ(UiStatusStep(View()), 3);
  UiSetProgressPosition(dialog, 200, 60);
  EXPECT_EQ(UiStatusStep(View()), 10);
  EXPECT_EQ(UiStatusLine(View()).substr(0, 27), "[####################] 100%");

  // The summary: every field with a text once, labels as the window has them at its end.
  UiSetControlText(dialog, 105, "Total time:");
  UiSetControlText(dialog, 305, "Done!");
  UiSetControlText(dialog, 306, "Done!");
  EXPECT_EQ(UiStatusSummary(View()),
            "Input file: /videos/in.kv2\nFrame: Processing 18 of 60 (30%)...\nTotal time: Done!\n");
  UiWindow plain = UiCreateDialog("plain", UI_NO_WINDOW, nullptr, nullptr);
  UiWindowView view;
  ASSERT_TRUE(UiModelWindowView(plain, &view));
  EXPECT_FALSE(UiStatusWindow(view));
  UiDestroyWindow(plain);
  testing::internal::CaptureStderr();
  UiDestroyWindow(dialog);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Total time: Done!\n"), std::string::npos);
}

TEST_F(StatusLine, ProgressRangeIsSixteenBitsAndHoldsThePosition) {
  int32_t low, high;
  UiGetProgressRange(dialog, 200, &low, &high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 100);
  UiSetProgressRange(dialog, 200, -5, 70000);
  UiGetProgressRange(dialog, 200, &low, &high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 65535);
  UiSetProgressPosition(dialog, 200, 90000);
  EXPECT_EQ(UiGetProgressPosition(dialog, 200), 65535);
  UiSetProgressRange(dialog, 200, 10, 20);
  EXPECT_EQ(UiGetProgressPosition(dialog, 200), 20);
  UiSetProgressPosition(dialog, 200, 3);
  EXPECT_EQ(UiGetProgressPosition(dialog, 200), 10);
  UiSetProgressRange(dialog, 200, 20, 20);  // an empty range shows an empty bar
  UiWindowView view = View();
  EXPECT_EQ(UiProgressFraction(view.controls[8]), 0.0);
  // Controls of other kinds have no position.
  UiSetProgressPosition(dialog, 303, 5);
  EXPECT_EQ(UiGetProgressPosition(dialog, 303), 0);
}

TEST(StatusLineText, CutCountsCharactersNotBytes) {
  const struct {
    const char* line;
    int32_t columns;
    const char* cut;
  } cases[] = {
      {"abcdef", 4, "abcd"},     {"abcdef", 10, "abcdef"},          {"abc", 0, ""},
      {"a\u2026bc", 2, "a\u2026"}, {"\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(UiStatusCut(c.line, c.columns), c.cut) << c.line << " " << c.columns;
}

TEST(StatusLineText, PaceOfTerminalsAndPipes) {
  const struct {
    UiStatusForm form;
    int64_t shownMs;
    int32_t shownStep;
    int64_t nowMs;
    int32_t step;
    bool due;
  } cases[] = {
      {UI_STATUS_TERMINAL, -1, -1, 0, 0, true},       // nothing shown yet
      {UI_STATUS_TERMINAL, 1000, 0, 1199, 5, false},  // five redraws a second at most
      {UI_STATUS_TERMINAL, 1000, 0, 1200, 0, true},
      {UI_STATUS_LINES, -1, -1, 0, 0, true},
      {UI_STATUS_LINES, 1000, 3, 5999, 3, false},  // every 5 s
      {UI_STATUS_LINES, 1000, 3, 6000, 3, true},
      {UI_STATUS_LINES, 1000, 3, 1001, 4, true},  // and at every tenth
      {UI_STATUS_LINES, 1000, 3, 1001, 0, true},  // a bar that starts again
      {UI_STATUS_NONE, -1, -1, 0, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UiStatusDue(c.form, c.shownMs, c.shownStep, c.nowMs, c.step), c.due)
        << c.form << " " << c.shownMs << " " << c.nowMs << " " << c.step;
}

// stderr on a pseudo-terminal of the test's own (raw, so that what is written comes back as it is)
// or on a pipe, for the time of a test.
class StderrSwap {
 public:
  StderrSwap() { saved = dup(STDERR_FILENO); }
  ~StderrSwap() {
    dup2(saved, STDERR_FILENO);
    close(saved);
    if (reader >= 0) close(reader);
  }
  // A terminal of that many columns (0: a terminal that does not tell).
  void Terminal(int columns) {
    int terminal;
    ASSERT_EQ(openpty(&reader, &terminal, nullptr, nullptr, nullptr), 0);
    termios raw;
    tcgetattr(terminal, &raw);
    cfmakeraw(&raw);
    tcsetattr(terminal, TCSANOW, &raw);
    winsize size = {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    ioctl(terminal, TIOCSWINSZ, &size);
    Redirect(terminal);
  }
  void Pipe() {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    reader = ends[0];
    Redirect(ends[1]);
  }
  // The pipe's reader goes: writes fail with EPIPE and raise SIGPIPE.
  void CloseReader() {
    close(reader);
    reader = -1;
  }
  void CloseStderr() { close(STDERR_FILENO); }
  std::string Take() {
    std::string text;
    char buffer[4096];
    for (;;) {
      ssize_t n = read(reader, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  void Redirect(int fd) {
    fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) | O_NONBLOCK);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  int saved = -1, reader = -1;
};

// Lets the thread's message pump show what is due.
void Pump() {
  UiMessage message;
  while (UiPeekMessage(&message)) UiDispatchMessage(&message);
}

// A run of the window: progress, a message box, the bar full, the texts of the end, the window gone.
void RunWindow(UiWindow dialog) {
  UiSetProgressRange(dialog, 200, 0, 60);
  UiSetControlText(dialog, 300, "/videos/a/rather/long/path/in.kv2");
  UiSetControlText(dialog, 303, "Processing 30 of 60 (50%)...");
  UiSetProgressPosition(dialog, 200, 30);
  Pump();
  UiMessageBox(dialog, "Box", "A message.", UI_ICON_INFORMATION, UI_BUTTONS_OK, 0);
  UiSetControlText(dialog, 303, "Processing 60 of 60 (100%)...");
  UiSetControlText(dialog, 306, "0 seconds");
  UiSetProgressPosition(dialog, 200, 60);
  UiSetControlText(dialog, 303, "60 total frames compressed.");
  UiSetControlText(dialog, 105, "Total time:");
  UiSetControlText(dialog, 305, "2 seconds");
  UiSetControlText(dialog, 306, "Done!");
  Pump();
  UiDestroyWindow(dialog);
}

const char kSummary[] =
    "Input file: /videos/a/rather/long/path/in.kv2\n"
    "Frame: 60 total frames compressed.\n"
    "Total time: 2 seconds\n"
    "Remaining: Done!\n";
const char kHalf[] = "[##########..........]  50%  Frame: Processing 30 of 60 (50%)...";
const char kFull[] = "[####################] 100%  Frame: Processing 60 of 60 (100%)...  Remaining: 0 seconds";

TEST_F(StatusLine, TerminalRedrawsOneLineInPlaceCutToItsWidth) {
  StderrSwap swap;
  swap.Terminal(40);
  RunWindow(dialog);
  // The line is cut to 39 columns; the box clears it first; the line of the full bar stays, ended,
  // over the summary (the texts of the end do not enter it).
  EXPECT_EQ(swap.Take(), "\r" + std::string(kHalf).substr(0, 39) + "\033[K" + "\r\033[K" + "Box: A message.\n" + "\r" +
                             std::string(kFull).substr(0, 39) + "\033[K" + "\n" + kSummary);
}

TEST_F(StatusLine, PipesNarrowTerminalsAndSilentOnesGetWholeLines) {
  for (int columns : {-1, 19, 0}) {
    SCOPED_TRACE(columns);
    if (!UiIsWindow(dialog)) dialog = UiCreateDialog("statusdemo", UI_NO_WINDOW, nullptr, nullptr);
    StderrSwap swap;
    if (columns < 0)
      swap.Pipe();
    else
      swap.Terminal(columns);
    RunWindow(dialog);
    EXPECT_EQ(swap.Take(), std::string(kHalf) + "\n" + "Box: A message.\n" + kFull + "\n" + kSummary);
  }
}

TEST_F(StatusLine, ClosedStderrOrAReaderThatWentShowNothingAndDoNoHarm) {
  for (bool closed : {true, false}) {
    if (!UiIsWindow(dialog)) dialog = UiCreateDialog("statusdemo", UI_NO_WINDOW, nullptr, nullptr);
    StderrSwap swap;
    if (closed) {
      swap.CloseStderr();
    } else {
      swap.Pipe();
      swap.CloseReader();
    }
    RunWindow(dialog);  // a SIGPIPE would end the test program here
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  }
}

}  // namespace
