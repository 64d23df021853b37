// The alpha-plane menu of the compressor and converter option dialogs: whether the output carries an
// alpha plane and how it is weighted and premultiplied, as flags, shown in the button's caption.
#pragma once

#include <cstdint>

#include "host/ui/ui.h"

// Alpha flags: bit 0 include the alpha plane, bit 1 input already premultiplied, bit 2 output to be
// premultiplied, bit 3 no alpha weighting.
enum : int32_t {
  DLG_ALPHA_INCLUDE = 1,
  DLG_ALPHA_PREMUL_IN = 2,
  DLG_ALPHA_PREMUL_OUT = 4,
  DLG_ALPHA_NO_WEIGHT = 8,
};

// Between flags and the alpha code of the input switches (InputParseAlphaSwitches).
int32_t ToolDlgAlphaFlagsFromCode(uint32_t code);
uint32_t ToolDlgAlphaCodeFromFlags(int32_t flags);

// The menu's five items with their check marks and greyed state (items 3 to 5 greyed while the plane
// is left out), opened at the button; the pick comes back to the dialog as `message`.
void ToolDlgAlphaMenu(UiWindow dialog, int32_t button, int32_t flags, uint32_t message);
// The flags after the pick at a menu position (from 1, the separator counted as 3): 1 clears all,
// 2 sets exactly bit 0, 4 to 6 toggle no weighting, input premultiplied and output premultiplied
// while the plane is included.
int32_t ToolDlgAlphaPick(int32_t flags, int32_t item);
// The button's caption and check mark for the flags.
void ToolDlgAlphaCaption(UiWindow dialog, int32_t button, int32_t flags);
