// A demonstration tool for the tests of the tool runner (not a command word): its work logs a line
// per step and shows its progress, honours Cancel, and returns the result its switches ask for. The
// tests script what the "user" does through the fields below.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "shell/tool_runner.h"

struct DemoToolState {
  // What the user does: close the window or press Cancel at a step (0: never), how the command
  // function answers a close request, and whether "&Done" is pressed once the work is done.
  int32_t closeAtStep = 0;
  int32_t clickCancelAtStep = 0;
  bool keepOnClose = false;       // id 2 keeps the window without asking
  bool closeByInterrupt = false;  // the close comes as an interrupt of the process brings it
  bool destroyOnCancel = false;   // id 2 during the work destroys the dialog
  bool pressWhenDone = false;
  int32_t holdMs = 0;             // how long the work waits after its last step

  const char* dialogName = "zeldemo";

  // What was seen.
  UiWindow dialog = UI_NO_WINDOW;
  UiWindowIcon smallIcon = UI_NO_ICON, bigIcon = UI_NO_ICON;
  UiRect dialogRect = {};
  std::string commandText;
  std::vector<int32_t> commands;  // ids given to the command function
  std::string buttonWhenDone, titleWhenDone;
  std::string lastLog;
  int32_t logSelection = -2;
  bool windowStayedAfterClose = false;
  bool sawCancelRequest = false;
  std::atomic<bool> returned = false;
  std::atomic<int32_t> stepsDone = 0;
  std::atomic<int32_t> commandCount = 0;
  std::atomic<int32_t> cancel = 0;

  std::mutex logLock;
  std::string log;
  std::string posted;  // the tail of the log last posted to the log control
};

extern DemoToolState demoTool;

void DemoToolReset();

// The entry as a tool has it: "/#<number>" the owner, a bare "/#" or "/AutoClose" to close by
// itself; "/Steps<n>" (3), "/Result<code>" (0), "/StepMs<ms>" (2), "/TimerMs<ms>" (20).
int32_t DemoToolCommand(InstanceHandle instance, char* commandText, int32_t showCommand);
ToolExitCode DemoToolWork(char* commandText, UiWindow dialog);
int32_t DemoToolCommandFn(int32_t id, UiWindow dialog);

// An icon text for the tests: name as a filled square at the small and the big window icon size.
std::string DemoToolIconText(const char* name);
