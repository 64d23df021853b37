// The video-to-executable options dialog "ZEL2EXED" ("Make &EXE" of the player dialogs): the
// videos to join, the executable or screen saver to make and the player switches it plays them
// with; then the tool started as a process or queued in the batch editor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/ui/ui.h"

// The "Make &EXE" action over a player dialog: its file list, its switches and the format (1 main,
// 0 older).
void ToolDlgRunToExe(UiWindow owner, const char* list, const char* playerSwitches, int32_t format);

intptr_t ToolDlgToExeProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t second);
void ToolDlgToExeFill(UiWindow dialog);
// True when an output and videos are given.
bool ToolDlgToExeStore(UiWindow dialog);
// The output's extension by the screen-saver box: "scr" checked, "exe" not.
void ToolDlgToExeSetKind(UiWindow dialog);
// The open picker of several videos; the picked names replace the videos field.
void ToolDlgToExeChooseVideos(UiWindow dialog);

// The lines of a run: the tool line, and the batch editor's lines (after its "cd").
std::string ToolDlgToExeRunLine();
std::vector<std::string> ToolDlgToExeQueueLines();

struct ToExeDialogState {
  int32_t format = 1;   // 1 main format, 0 older format
  int32_t batch = 0;    // one executable per video
  std::string videos;   // the file list without its offsets
  std::string output;
  std::string compileSwitches;  // after a store: in double quotes
  UiWindow owner = UI_NO_WINDOW;
};
ToExeDialogState& ToExeDialog();
// The overwrite box, kept from one run to the next while the browser runs.
int32_t& ToExeOverwrite();
