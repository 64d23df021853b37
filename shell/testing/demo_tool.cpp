/*
 * Runs a scripted tool through the tool runner, so that tests can play the user and look at the
 * outcome. DemoToolCommand hands the runner a work function, a command function and a window hook;
 * the work logs its steps, the timer carries the log's tail to the dialog, and the hook records
 * how the finished dialog looks. They share the global demoTool, where logLock guards the log
 * during a run and atomics hold the flags that the work and the command function exchange. A test
 * resets the state, sets its script fields, then runs the command.
 */
#include "shell/testing/demo_tool.h"

#include <chrono>
#include <thread>

#include "host/ui/ui_backend.h"
#include "shell/switches.h"

DemoToolState demoTool;

namespace {

constexpr int32_t PROGRESS_ID = 100;
constexpr int32_t LOG_ID = 101;
constexpr size_t LOG_TAIL = 511;

void Sleep(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The timer callback: the last 511 characters of the log to the log control, when they changed.
void DemoToolTimer(UiWindow dialog) {
  std::lock_guard<std::mutex> guard(demoTool.logLock);
  // A log of 600 characters is cut from position 89, so the tail may begin in the middle of a
  // line.
  std::string tail = demoTool.log.size() > LOG_TAIL ? demoTool.log.substr(demoTool.log.size() - LOG_TAIL) : demoTool.log;
  if (tail == demoTool.posted) return;
  demoTool.posted = tail;
  UiPostMessage(dialog, WM_TOOL_LOG_TEXT, UiGetControl(dialog, LOG_ID), reinterpret_cast<intptr_t>(demoTool.posted.c_str()));
}

intptr_t DemoToolHook(UiWindow window, uint32_t message, uintptr_t, intptr_t) {
  if (message != WM_TOOL_DONE) return 0;
  UiGetWindowRect(window, &demoTool.dialogRect);
  demoTool.buttonWhenDone = UiGetControlText(window, 2);
  demoTool.titleWhenDone = UiGetWindowText(window);
  demoTool.smallIcon = UiGetWindowIcon(window, false);
  demoTool.bigIcon = UiGetWindowIcon(window, true);
  if (demoTool.pressWhenDone) {
    // The timer may not have run since the last line was logged, and DemoToolCommandFn copies the
    // log control into lastLog, so the tail is posted before the press.
    DemoToolTimer(window);
    UiClickControl(window, 2);
  }
  return 0;
}

}  // namespace

// Call this between runs only: it clears the log without taking logLock, and it wipes the script
// fields as well as the results.
void DemoToolReset() {
  demoTool.closeAtStep = demoTool.clickCancelAtStep = demoTool.holdMs = 0;
  demoTool.keepOnClose = demoTool.closeByInterrupt = demoTool.destroyOnCancel = demoTool.pressWhenDone = false;
  demoTool.dialogName = "zeldemo";
  demoTool.dialog = UI_NO_WINDOW;
  demoTool.smallIcon = demoTool.bigIcon = UI_NO_ICON;
  demoTool.dialogRect = {};
  demoTool.commandText.clear();
  demoTool.commands.clear();
  demoTool.buttonWhenDone.clear();
  demoTool.titleWhenDone.clear();
  demoTool.lastLog.clear();
  demoTool.logSelection = -2;
  demoTool.windowStayedAfterClose = demoTool.sawCancelRequest = false;
  demoTool.returned = false;
  demoTool.stepsDone = demoTool.commandCount = demoTool.cancel = 0;
  demoTool.log.clear();
  demoTool.posted.clear();
}

int32_t DemoToolCommand(InstanceHandle instance, char* commandText, int32_t showCommand) {
  UiWindow owner = static_cast<UiWindow>(SwitchGetInt(commandText, "#", 0));
  bool autoClose = SwitchPresent(commandText, "AutoClose;#");
  ToolSetWindowHook(DemoToolHook);
  return ToolRunWindow(instance, owner, commandText, showCommand, autoClose, DemoToolWork, DemoToolCommandFn,
                       demoTool.dialogName);
}

ToolExitCode DemoToolWork(char* commandText, UiWindow dialog) {
  demoTool.dialog = dialog;
  demoTool.commandText = commandText;
  int32_t steps = SwitchGetInt(commandText, "Steps", 3);
  int32_t result = SwitchGetInt(commandText, "Result", 0);
  int32_t stepMs = SwitchGetInt(commandText, "StepMs", 2);
  ToolSetTimer(DemoToolTimer, static_cast<uint32_t>(SwitchGetInt(commandText, "TimerMs", 20)));
  for (int32_t step = 1; step <= steps; ++step) {
    if (ToolCancelRequested()) {
      // The dialog is gone: finish the step being written, then stop.
      demoTool.sawCancelRequest = true;
      Sleep(20);
      demoTool.returned = true;
      return TOOL_EXIT_USER_CANCELLED;
    }
    // Set by DemoToolCommandFn, apart from the runner's own request above. It is read only at the
    // start of a step, so a cancel during the last step still ends with the Result code.
    if (demoTool.cancel) {
      demoTool.returned = true;
      return TOOL_EXIT_USER_CANCELLED;
    }
    {
      // The lock covers the append alone. Held across the control update below, it could block
      // DemoToolTimer, which takes the same lock.
      std::lock_guard<std::mutex> guard(demoTool.logLock);
      demoTool.log += "Step " + std::to_string(step) + " of " + std::to_string(steps) + "\r\n";
    }
    UiSetControlText(dialog, PROGRESS_ID, ("Working on step " + std::to_string(step)).c_str());
    ++demoTool.stepsDone;
    if (step == demoTool.closeAtStep) {
      if (demoTool.closeByInterrupt)
        UiModelCloseActiveWindows();
      else
        UiPostMessage(dialog, UI_MSG_CLOSE, 0, 0);
      // Waits about a second at most for the command function to hear of the close, then a little
      // longer for the dialog to act on its answer.
      for (int i = 0; i < 500 && demoTool.commandCount == 0; ++i) Sleep(2);
      Sleep(20);
      demoTool.windowStayedAfterClose = UiIsWindow(dialog);
    }
    if (step == demoTool.clickCancelAtStep) UiClickControl(dialog, 2);
    Sleep(stepMs);
  }
  Sleep(demoTool.holdMs);
  // Set after the hold, so a press during holdMs still counts as one made while the work runs.
  demoTool.returned = true;
  return result;
}

int32_t DemoToolCommandFn(int32_t id, UiWindow dialog) {
  demoTool.commands.push_back(id);
  ++demoTool.commandCount;
  if (demoTool.returned) {
    demoTool.lastLog = UiGetControlText(dialog, LOG_ID);
    int32_t end;
    UiGetEditSelection(dialog, LOG_ID, &demoTool.logSelection, &end);
    return 0;
  }
  // Returning 1 keeps the dialog and 0 lets it go. A confirmed stop also returns 1: the window
  // stays while the work notices cancel at its next step.
  if (id != 2 || demoTool.keepOnClose) return 1;
  if (demoTool.destroyOnCancel) return 0;
  if (ToolAskYesNoCancel("Do you want to stop?", 1) == 1) demoTool.cancel = 1;
  return 1;
}

std::string DemoToolIconText(const char* name) {
  std::string text = "colour X 808080\n";
  for (bool big : {false, true}) {
    int32_t size = UiWindowIconSize(big);
    text += "icon \"" + std::string(name) + "\" " + std::to_string(size) + "\n";
    for (int32_t row = 0; row < size; ++row) text += std::string(size, 'X') + "\n";
  }
  return text;
}
