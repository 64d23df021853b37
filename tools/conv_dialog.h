// The converter's option dialog "KIVOVDLG" of the file browser ("C&onvert a file"): output name
// and type, frame rates, alpha plane, the filter list and sound, from and to the saved switches
// (KivoConvSwitches); then the converter started or queued, one line per file in batch mode.
#pragma once

#include <cstdint>
#include <string>

#include "host/ui/ui.h"

// Output types of the "Output type..." menu, by their position in it.
enum ConvOutputType : int32_t {
  CONV_TYPE_DEFAULT, CONV_TYPE_AVI, CONV_TYPE_WAV, CONV_TYPE_MP4, CONV_TYPE_BMP,
  CONV_TYPE_JPEG, CONV_TYPE_TGA, CONV_TYPE_TIFF, CONV_TYPE_EXR, CONV_TYPE_PNG, CONV_TYPE_COUNT
};

void ToolDlgConv(UiWindow owner, const char* selection);

intptr_t ToolDlgConvProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t second);
void ToolDlgConvFill(UiWindow dialog);
// True when an output name is given and the filter text fits.
bool ToolDlgConvStore(UiWindow dialog);
// Enabling by the two check boxes, and outside batch mode the output name of the current kind.
void ToolDlgConvUpdate(UiWindow dialog);
// A pick of the output-type menu: the check boxes follow the type, then the update.
void ToolDlgConvSetType(UiWindow dialog, int32_t type);
// The output's file kind (ToolFileKind) of the type and check boxes.
int32_t ToolDlgConvOutputKind(UiWindow dialog);

struct ConvDialogState {
  std::string input;        // the input name or series text
  std::string inputOutput;  // after a store: input and output, each quoted where needed
  std::string output;       // after a store: the output name (or folder in batch mode)
  std::string selection;
  int32_t batch = 0;
  int32_t alphaFlags = 0;
  int32_t outputKind = 0;   // after a store: the kind batch outputs are named with
};
ConvDialogState& ConvDialog();
// The output type, kept while the browser runs.
int32_t& ConvOutputTypeValue();
