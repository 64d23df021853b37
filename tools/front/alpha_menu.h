// The alpha plane options of the compressor's and the converter's dialogs: a menu button whose menu
// sets the alpha flags and whose caption and check mark show them.
#pragma once

#include <cstdint>

#include "host/ui/ui.h"

// Alpha flags of the dialogs.
enum : int32_t {
  TOOL_ALPHA_INCLUDE = 1,         // include the alpha plane
  TOOL_ALPHA_PREMUL_IN = 2,       // alpha on input is already premultiplied
  TOOL_ALPHA_PREMUL_OUT = 4,      // alpha on output should be premultiplied
  TOOL_ALPHA_NO_WEIGHTING = 8,    // do not use the alpha plane for weighting
};

// Between the flags and the packed alpha code of the input switches (InputParseAlphaSwitches): the
// code's point-sample and no-warning parts have no flag.
int32_t ToolDlgAlphaFlagsFromCode(uint32_t code);
uint32_t ToolDlgAlphaCodeFromFlags(int32_t flags);

// The menu under the button: "Do not include" or "Include" the plane, and the three options (greyed
// without the plane), each toggled by its item. Returns the new flags (unchanged when nothing is
// picked) and sets the button's caption and check mark.
int32_t ToolDlgAlphaMenu(UiWindow dialog, int32_t button, int32_t flags);
// The button's caption for the flags ("Include Alpha plane (no weighting, input premult)"), checked
// while the plane is included.
void ToolDlgAlphaCaption(UiWindow dialog, int32_t button, int32_t flags);
