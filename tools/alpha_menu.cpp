/*
 * Turns the alpha-plane choices of an option dialog into flags and back into a menu, a button
 * caption and a numeric code. A dialog keeps the flags itself: it opens the menu with them, passes
 * the picked position through ToolDlgAlphaPick and shows the result with ToolDlgAlphaCaption.
 */
#include "tools/alpha_menu.h"

#include <string>

#include "tools/option_dialog.h"

int32_t ToolDlgAlphaFlagsFromCode(uint32_t code) {
  // The thousands digit carries the three low flags and 20000 stands for no weighting: 23000 gives
  // 3 | 8 = 11.
  return static_cast<int32_t>(code % 10000 / 1000 & 7) | (code > 19999 ? DLG_ALPHA_NO_WEIGHT : 0);
}

uint32_t ToolDlgAlphaCodeFromFlags(int32_t flags) {
  // The reverse: flags 11 give 3 * 1000 + 20000 = 23000.
  return static_cast<uint32_t>(flags & 7) * 1000 + ((flags & DLG_ALPHA_NO_WEIGHT) ? 20000 : 0);
}

void ToolDlgAlphaMenu(UiWindow dialog, int32_t button, int32_t flags, uint32_t message) {
  const bool included = (flags & DLG_ALPHA_INCLUDE) != 0;
  const UiMenuItem items[] = {
      {"Do not include an alpha plane at all", !included},
      {"Include the alpha plane", included},
      {nullptr, false},
      {"Do not use alpha plane for weighting", (flags & DLG_ALPHA_NO_WEIGHT) != 0, !included},
      {"Alpha on input is already premultiplied", (flags & DLG_ALPHA_PREMUL_IN) != 0, !included},
      {"Alpha on output should be premultiplied", (flags & DLG_ALPHA_PREMUL_OUT) != 0, !included},
  };
  int32_t x, y;
  DlgMenuPoint(dialog, button, &x, &y);
  UiOpenMenu(dialog, items, 6, x, y, message);
}

int32_t ToolDlgAlphaPick(int32_t flags, int32_t item) {
  // Menu positions count the separator: 1, 2, then 4 to 6 for the items 3 to 5.
  switch (item) {
    case 1: return 0;
    case 2: return DLG_ALPHA_INCLUDE;
    // While the plane is left out, a pick here changes nothing.
    case 4: return (flags & DLG_ALPHA_INCLUDE) ? flags ^ DLG_ALPHA_NO_WEIGHT : flags;
    case 5: return (flags & DLG_ALPHA_INCLUDE) ? flags ^ DLG_ALPHA_PREMUL_IN : flags;
    case 6: return (flags & DLG_ALPHA_INCLUDE) ? flags ^ DLG_ALPHA_PREMUL_OUT : flags;
    default: return flags;
  }
}

void ToolDlgAlphaCaption(UiWindow dialog, int32_t button, int32_t flags) {
  std::string caption = "Set Alpha plane options (currently off)...";
  if (flags & DLG_ALPHA_INCLUDE) {
    caption = "Include Alpha plane";
    std::string kinds;
    // The order here is the order in the caption: flags 11 read "Include Alpha plane (no
    // weighting, input premult)".
    for (const auto& [bit, name] : {std::pair{DLG_ALPHA_NO_WEIGHT, "no weighting"},
                                    std::pair{DLG_ALPHA_PREMUL_IN, "input premult"},
                                    std::pair{DLG_ALPHA_PREMUL_OUT, "output premult"}})
      if (flags & bit) kinds += (kinds.empty() ? "" : ", ") + std::string(name);
    if (!kinds.empty()) caption += " (" + kinds + ")";
  }
  UiSetControlText(dialog, button, caption.c_str());
  UiSetCheck(dialog, button, (flags & DLG_ALPHA_INCLUDE) != 0);
}
