// The main-format compressor's options dialog "KIVOCOMP", opened by the browser's "&Kivo" button:
// the saved compressor switches as controls and back, then the compressor started as a process on
// the selection or queued in the batch editor, one line per file.
#pragma once

#include <cstdint>
#include <string>

#include "host/ui/ui.h"
#include "tools/range_editor.h"

// Ids of "KIVOCOMP".
enum : int32_t {
  KIVOCOMP_ID_KIVO2 = 300,
  KIVOCOMP_ID_KIVO1 = 301,
  KIVOCOMP_ID_DEBLOCK = 303,
  KIVOCOMP_ID_VAQ = 304,
  KIVOCOMP_ID_SLICES = 305,
  KIVOCOMP_ID_EXTRA = 306,
  KIVOCOMP_ID_KIVO2_HDR = 307,
  KIVOCOMP_ID_TOOL_HELP = 320,
  KIVOCOMP_ID_OUTPUT = 500,
  KIVOCOMP_ID_BROWSE = 501,
  KIVOCOMP_ID_OVERWRITE = 502,
  KIVOCOMP_ID_FRAME_RATE = 509,
  KIVOCOMP_ID_LEVEL = 511,
  KIVOCOMP_ID_OUTPUT_RATE = 522,
  KIVOCOMP_ID_SOUND = 529,
  KIVOCOMP_ID_LIST = 530,  // the range editor: list 530, buttons 531 to 535
  KIVOCOMP_ID_SOUND_RATE = 559,
  KIVOCOMP_ID_ALPHA = 572,
  KIVOCOMP_ID_TRACK = 592,
  KIVOCOMP_ID_DEFAULTS = 600,
  KIVOCOMP_ID_HELP = 601,
  KIVOCOMP_ID_FAQ = 602,
  KIVOCOMP_ID_BATCH = 620,
  KIVOCOMP_ID_OUTPUT_GROUP = 1500,
};

// The dialog's state while it runs (one at a time in the process).
struct KivoCompDialogState {
  std::string input;           // the first selected name or its series text
  std::string inputAndOutput;  // after a store: both names, quoted where needed; in batch mode the folder
  int32_t batch = 0;           // several files, one output each
  int32_t secondGeneration = 0;
  int32_t slices = 0, deblock = 0, vaq = 0;  // menu values, 0 the default
  int32_t alphaFlags = 0;                    // TOOL_ALPHA_* flags
  RangeEditor ranges;
};
extern KivoCompDialogState KivoCompDialog;

// The saved switch text of the dialog (the browser's "KivoCompSwitches").
char* KivoCompSavedSwitches();

// The "&Kivo" button's action on the browser's selection text.
void ToolDlgKivoComp(UiWindow owner, const char* selection);
intptr_t ToolDlgKivoCompProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t second);
// The saved switches into the controls.
void ToolDlgKivoCompFill(UiWindow dialog);
// The controls into the saved switches; true when an output name is given (false also, after its
// notice, when the frame-control list does not fit).
bool ToolDlgKivoCompStore(UiWindow dialog);
// The command word of the stored codec: "Kivo2c" or "Kivoc".
const char* ToolDlgKivoCompWord();
