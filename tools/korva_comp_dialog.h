// The Korvane compressor's option dialog "KRVCOMP" of the file browser ("&Korva"): the saved
// compressor switches (KorvaCompSwitches) as controls, written back as switch text, then the
// compressor started as a process or queued in the batch editor, one line per file in batch mode.
#pragma once

#include <cstdint>
#include <string>

#include "host/ui/ui.h"

// The browser button's action on its selection text.
void ToolDlgKorvaComp(UiWindow owner, const char* selection);

intptr_t ToolDlgKorvaCompProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t second);
// Switches to controls.
void ToolDlgKorvaCompFill(UiWindow dialog);
// Controls to KorvaCompSwitches; true when an output name is given and the frame-control text fits.
bool ToolDlgKorvaCompStore(UiWindow dialog);
// The scaling value (0 none, 1 interlaced, 2 doubled) with its button caption and check mark.
void ToolDlgKorvaCompSetScaling(UiWindow dialog, int32_t scaling);

// The dialog's state for one run: what ToolDlgKorvaComp sets before the dialog shows and what the
// store leaves for the lines it starts.
struct KorvaCompDialogState {
  std::string input;        // the input name or series text
  std::string inputOutput;  // after a store: input and output, each quoted where needed
  std::string output;       // after a store: the output name (or folder in batch mode)
  std::string selection;    // the browser's selection (batch mode makes one line per name)
  int32_t batch = 0;
};
KorvaCompDialogState& KorvaCompDialog();
