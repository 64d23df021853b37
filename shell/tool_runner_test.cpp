#include "shell/tool_runner.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/ui/ui_backend.h"
#include "platform/testing/test_sanitizer.h"
#include "shell/testing/demo_tool.h"
#include "shell/window_cascade.h"

namespace {

void AddDemoDialog() {
  static bool added = [] {
    std::ifstream file(ZEL_DIALOGS_DIR "/zeldemo.dlg");
    std::stringstream text;
    text << file.rdbuf();
    UiAddTemplates(text.str().c_str());
    // The same dialog under the name of a tool of the older format, and the two icons.
    std::string older = text.str();
    older.replace(older.find("\"zeldemo\""), 9, "\"KOdemo\"");
    UiAddTemplates(older.c_str());
    return UiAddWindowIcons(DemoToolIconText("ZELVID").c_str()) && UiAddWindowIcons(DemoToolIconText("KRVVID").c_str());
  }();
  ASSERT_TRUE(added);
}

struct ToolRunner : testing::Test {
  void SetUp() override {
    AddDemoDialog();
    DemoToolReset();
  }
  // Runs the demo tool on a command text and returns its exit code.
  ToolExitCode Run(const char* commandText) {
    std::snprintf(text, sizeof text, "%s", commandText);
    return DemoToolCommand(nullptr, text, 1);
  }
  char text[SWITCH_TEXT_SIZE];
};

TEST_F(ToolRunner, BareOwnerSwitchClosesWhenTheWorkReturnsWithItsResult) {
  const std::pair<const char*, ToolExitCode> cases[] = {
      {"in.mov /# /Steps2", TOOL_EXIT_DONE},
      {"in.mov /# /Steps1 /Result8003", TOOL_EXIT_NO_OVERWRITE},
      {"/AutoClose /Result8002", TOOL_EXIT_INPUT_FILE_ERROR},
      // A non-zero result closes the window even without the switch.
      {"/Result8006", TOOL_EXIT_OUTPUT_FILE_ERROR},
  };
  for (const auto& [commandText, expected] : cases) {
    DemoToolReset();
    EXPECT_EQ(Run(commandText), expected) << commandText;
    EXPECT_TRUE(demoTool.commands.empty()) << commandText;
    EXPECT_FALSE(UiIsWindow(demoTool.dialog));
  }
  EXPECT_STREQ(ToolCaption, "ZEL Demo Tool");
}

TEST_F(ToolRunner, NumberedOwnerWaitsAfterSuccessWithDoneButtonAndTitle) {
  // The owner number names no window of this process: it is only remembered.
  demoTool.pressWhenDone = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run("out.kv2 /#4242 /Steps3"), TOOL_EXIT_DONE);
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(demoTool.buttonWhenDone, "&Done");
  EXPECT_EQ(demoTool.titleWhenDone, "ZEL Demo Tool - Done!");
  EXPECT_EQ(demoTool.commands, (std::vector<int32_t>{2}));  // the press of "&Done"
  // The command text the work saw has the owner switch removed.
  EXPECT_EQ(demoTool.commandText.find("4242"), std::string::npos);
  // Headless, the log and the progress line go to stderr; the log through the private message.
  EXPECT_NE(printed.find("Step 3 of 3\r\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Working on step 3"), std::string::npos) << printed;
  EXPECT_EQ(demoTool.logSelection, static_cast<int32_t>(demoTool.lastLog.size()) - 1);
}

// Headless nobody can press Done: once the hook has seen the work end, the window closes as Done
// would, with the work's result. A test that says it presses keeps the window until it does.
TEST_F(ToolRunner, HeadlessTheDoneWindowClosesUnlessATestPressesIt) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run("out.kv2 /#4242 /Steps2"), TOOL_EXIT_DONE);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(demoTool.buttonWhenDone, "&Done");
  EXPECT_TRUE(demoTool.commands.empty());
  EXPECT_FALSE(UiIsWindow(demoTool.dialog));

  DemoToolReset();
  UiSetHeadlessPresser(true);
  std::atomic<bool> stayed = false;
  std::thread presser([&] {
    UiWindow done = UI_NO_WINDOW;
    for (int i = 0; i < 6000 && !done; ++i) {
      for (const UiWindowView& window : UiModelVisibleWindows())
        if (window.text == "ZEL Demo Tool - Done!") done = window.handle;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The end of the work reaches the window right after its title: time for it, then a round trip.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    UiSendMessage(done, UI_MSG_WAKE, 0, 0);
    stayed = UiIsWindow(done);
    UiClickControl(done, 2);
    if (!done) UiModelCloseActiveWindows();  // never seen: the run must still end
  });
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run("out.kv2 /#4242 /Steps2"), TOOL_EXIT_DONE);
  testing::internal::GetCapturedStderr();
  presser.join();
  UiSetHeadlessPresser(false);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(demoTool.commands, (std::vector<int32_t>{2}));
}

TEST_F(ToolRunner, CloseRequestDuringWorkGoesToTheCommandFunctionAndTheWindowStays) {
  // By the window's close button, or by an interrupt of the process (Ctrl-C, SIGTERM).
  for (bool interrupt : {false, true}) {
    DemoToolReset();
    demoTool.closeAtStep = 1;
    demoTool.keepOnClose = true;
    demoTool.closeByInterrupt = interrupt;
    EXPECT_EQ(Run("/# /Steps3"), TOOL_EXIT_DONE) << interrupt;
    EXPECT_EQ(demoTool.commands, (std::vector<int32_t>{2})) << interrupt;
    EXPECT_TRUE(demoTool.windowStayedAfterClose) << interrupt;
  }
}

TEST_F(ToolRunner, CancelAsksAndEndsWithUserCancelledAsTheProcessStatus) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    demoTool.clickCancelAtStep = 1;
    std::freopen("/dev/null", "w", stderr);  // the question; a captured stream would outlive _exit
    _exit(Run("/#77 /Steps1000") & 0xFF);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), TOOL_EXIT_USER_CANCELLED & 0xFF);

  // The same in this process, to see the question.
  demoTool.clickCancelAtStep = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run("/#77 /Steps1000"), TOOL_EXIT_USER_CANCELLED);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ZEL Demo Tool: Do you want to stop?\n"), std::string::npos);
  EXPECT_LT(demoTool.stepsDone, 1000);
}

TEST_F(ToolRunner, ButtonThatDestroysTheDialogWaitsForTheWorkAndEndsWithOne) {
  demoTool.clickCancelAtStep = 1;
  demoTool.destroyOnCancel = true;
  EXPECT_EQ(Run("/#77 /Steps1000"), 1);
  // The work saw the request and finished its last step before the runner returned.
  EXPECT_TRUE(demoTool.sawCancelRequest);
  EXPECT_TRUE(demoTool.returned);
}

// Runs in a fresh process started by the test below (a forked one would reuse cached thread stacks):
// with too little address space left for the worker's 16 MB stack, the runner reports it and fails.
TEST_F(ToolRunner, WorkerStartFailsUnderAddressLimit) {
  if (!std::getenv("ZEL_WORKER_LIMIT_CHILD")) GTEST_SKIP() << "runs only inside the test below";
  alarm(20);  // a hang becomes SIGALRM
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  struct rlimit limit = {};
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (8 << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run("/# /Steps1"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZEL Demo Tool: Couldn't start the work thread.\n");
  EXPECT_EQ(demoTool.stepsDone, 0);
}

TEST_F(ToolRunner, WorkerThatCannotStartIsReportedAndFails) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("ZEL_WORKER_LIMIT_CHILD", "1", 1);
    execl("/proc/self/exe", "shell_test", "--gtest_filter=ToolRunner.WorkerStartFailsUnderAddressLimit", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ToolRunner, DialogNameStartingWithKoTakesTheOlderFormatsIcon) {
  const std::pair<const char*, const char*> cases[] = {{"zeldemo", "ZELVID"}, {"KOdemo", "KRVVID"}, {"kodemo", "KRVVID"}};
  for (const auto& [dialogName, icon] : cases) {
    DemoToolReset();
    demoTool.dialogName = dialogName;
    EXPECT_EQ(Run("/#"), 0) << dialogName;
    EXPECT_EQ(demoTool.smallIcon, UiLoadWindowIcon(icon, UiWindowIconSize(false))) << dialogName;
    EXPECT_EQ(demoTool.bigIcon, UiLoadWindowIcon(icon, UiWindowIconSize(true))) << dialogName;
    EXPECT_NE(demoTool.bigIcon, UI_NO_ICON);
  }
}

TEST_F(ToolRunner, MissingDialogTemplate) {
  char commandText[] = "/#";
  testing::internal::CaptureStderr();
  EXPECT_EQ(ToolRunWindow(nullptr, UI_NO_WINDOW, commandText, 1, 1, DemoToolWork, DemoToolCommandFn, "nosuchtool"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't create window.\n");
  EXPECT_EQ(demoTool.stepsDone, 0);
}

// Work that finds its switches wrong: its help, and whether the tool window showed meanwhile.
std::atomic<bool> shownWithHelp{true};
ToolExitCode SwitchHelpWork(char*, UiWindow dialog) {
  ToolShowSwitchHelp("Syntax:  demo <input> [/Switches]");
  shownWithHelp = UiIsWindowVisible(dialog);
  return TOOL_EXIT_BAD_SWITCHES;
}

// The switch help stands alone: the tool window goes out of sight for it, and closes as the work
// ends with its switch error.
TEST_F(ToolRunner, SwitchHelpHidesTheToolWindow) {
  char commandText[] = "/?";
  testing::internal::CaptureStdout();
  EXPECT_EQ(ToolRunWindow(nullptr, UI_NO_WINDOW, commandText, 1, 0, SwitchHelpWork, DemoToolCommandFn, "zeldemo"),
            TOOL_EXIT_BAD_SWITCHES);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Syntax:  demo <input> [/Switches]\n");
  EXPECT_FALSE(shownWithHelp);
  EXPECT_TRUE(UiModelVisibleWindows().empty());
}

intptr_t OwnerProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  return UiDefWindowProc(window, message, first, second);
}

TEST_F(ToolRunner, DialogIsPlacedOverItsOwner) {
  // The demo dialog is 420 by 211 pixels; the headless screen 1920 by 1080.
  struct Case {
    UiRect owner;
    int32_t x, y;
  };
  const Case cases[] = {
      {{100, 100, 800, 600}, 100 + (800 - 420) / 2, 100 + (600 - 211) / 2},  // wide: centred
      {{100, 100, 600, 300}, 100 + 600 - 20, 100 + (300 - 211) / 2},        // narrow: at its right edge
      {{1500, 900, 300, 300}, 1920 - 420, 1080 - 211},                       // pulled back onto the screen
      {{-500, -400, 100, 100}, -500 + 100 - 20, -400 + (100 - 211) / 2},     // no clamp at left or top
  };
  for (const Case& c : cases) {
    DemoToolReset();
    UiWindowDesc desc = {"Owner", OwnerProc, UI_NO_WINDOW, c.owner, 0, nullptr};
    UiWindow owner = UiCreateWindow(&desc);
    char commandText[32];
    std::snprintf(commandText, sizeof commandText, "/# /#%lu", static_cast<unsigned long>(owner));
    EXPECT_EQ(Run(commandText), 0);
    EXPECT_EQ(demoTool.dialogRect.w, 420);
    EXPECT_EQ(demoTool.dialogRect.h, 211);
    EXPECT_EQ(demoTool.dialogRect.x, c.x) << c.owner.w;
    EXPECT_EQ(demoTool.dialogRect.y, c.y) << c.owner.w;
    UiDestroyWindow(owner);
  }
}

// A tool window opened while another is open (its place held, here by the test) stands a step right
// and down of it; once that place is free again, the next one takes it.
TEST_F(ToolRunner, ToolWindowsOpenAtOnceCascade) {
  EXPECT_EQ(Run("/#"), 0);
  const UiRect alone = demoTool.dialogRect;
  SysCascadeSlot held;
  WindowCascadeTake("toolwindow", alone, UiWorkArea(UI_NO_WINDOW), &held);
  DemoToolReset();
  EXPECT_EQ(Run("/#"), 0);
  EXPECT_EQ(demoTool.dialogRect.x, alone.x + WINDOW_CASCADE_STEP);
  EXPECT_EQ(demoTool.dialogRect.y, alone.y + WINDOW_CASCADE_STEP);
  SysReleaseCascadeSlot(&held);
  DemoToolReset();
  EXPECT_EQ(Run("/#"), 0);
  EXPECT_EQ(demoTool.dialogRect.x, alone.x);
  EXPECT_EQ(demoTool.dialogRect.y, alone.y);
}

TEST(ToolBoxes, QuestionsAnswerTheirDefaultButtonHeadless) {
  struct Case {
    uint32_t flags;
    int32_t yesNoCancel, okCancel;
  };
  const Case cases[] = {
      {0, 0, 0},     // Yes/No, No is the default; OK alone
      {1, 1, 0},     // Yes/No with Yes
      {2, 1, 0},     // Yes/No has no third button: the first
      {32, 0, 0},    // Yes/No/Cancel, No; OK/Cancel, OK
      {33, 1, 0},
      {34, 2, 2},    // the third (Cancel); OK/Cancel's second
      {64, 0, 0},    // other high bits: two buttons
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ToolAskYesNoCancel("Stop?", c.flags), c.yesNoCancel) << c.flags;
    EXPECT_EQ(ToolAskOkCancel("Note.", c.flags), c.okCancel) << c.flags;
    testing::internal::GetCapturedStderr();
  }
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ToolAskYesNo("Replace?", false));
  EXPECT_FALSE(ToolAskYesNo("Replace?", true));
  ToolShowMessage("Text.", "Caption", true);
  EXPECT_EQ(ToolShowInfo("Info.", false), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Replace?\nReplace?\nCaption: Text.\nInfo.\n");
}

TEST(ToolBoxes, PumpingStopsAtAQuitMessage) {
  EXPECT_EQ(ToolPumpMessages(), 0);
  UiPostQuitMessage(3);
  EXPECT_EQ(ToolPumpMessages(), 1);
  EXPECT_EQ(ToolPumpMessages(), 0);
}

}  // namespace
