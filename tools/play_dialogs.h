// The players' option dialogs of the file browser ("Ad&vanced play"): "KIVOPLAY" for main-format
// files and "KRVPLAY" for older-format ones. Each shows the saved player switches
// (KivoPlaySwitches, KorvaPlaySwitches) as controls and plays the files with them, stores them as
// the quick-play switches, or hands them to the video-to-executable dialog.
#pragma once

#include <cstdint>
#include <string>

#include "host/ui/ui.h"

// The browser's actions on the file list it built (names in double quotes, executables as
// "name|offset").
void ToolDlgKivoPlay(UiWindow owner, const char* list);
void ToolDlgKorvaPlay(UiWindow owner, const char* list);

intptr_t ToolDlgPlayProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t second);
// Switches to controls; a saved switch that no control shows empties the saved switches and the
// fill starts again from the defaults.
void ToolDlgKivoPlayFill(UiWindow dialog);
void ToolDlgKorvaPlayFill(UiWindow dialog);
// Controls to the saved switches. The read speed and read-ahead fields are in the units of their
// labels (KB/s, MB) and the switches in bytes. False, after a notice and with nothing stored, when
// such a field holds no number of its unit that the player takes.
bool ToolDlgKivoPlayStore(UiWindow dialog);
bool ToolDlgKorvaPlayStore(UiWindow dialog);
// The count and rate fields follow their check boxes.
void ToolDlgPlayEnable(UiWindow dialog);
// The player line of "&Play" for the dialog's file list and saved switches.
std::string ToolDlgPlayLine(UiWindow dialog);

struct PlayDialogState {
  int32_t kivo = 1;  // 1 the main-format dialog, 0 the older-format one
  std::string list;
  UiWindow owner = UI_NO_WINDOW;
};
PlayDialogState& PlayDialog();
