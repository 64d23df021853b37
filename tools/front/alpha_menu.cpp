/*
 * Converts alpha options between a flag word and a packed decimal code, and edits them through a
 * popup menu. No state is kept here, so the caller must store the flags the menu returns. The menu
 * ends by redrawing the button from those flags, even when nothing was picked.
 */
#include "tools/front/alpha_menu.h"

#include <string>
#include <utility>

int32_t ToolDlgAlphaFlagsFromCode(uint32_t code) {
  // 23000 gives 3 from the thousands digit plus 8, so 11; a thousands digit of 8 or 9 loses its
  // top bit.
  return static_cast<int32_t>((code % 10000 / 1000) & 7) + (code > 19999 ? TOOL_ALPHA_NO_WEIGHTING : 0);
}

uint32_t ToolDlgAlphaCodeFromFlags(int32_t flags) {
  return static_cast<uint32_t>(flags & 7) * 1000 + (flags & TOOL_ALPHA_NO_WEIGHTING ? 20000 : 0);
}

int32_t ToolDlgAlphaMenu(UiWindow dialog, int32_t button, int32_t flags) {
  const bool included = flags & TOOL_ALPHA_INCLUDE;
  const UiMenuItem items[] = {
      {"Do not include an alpha plane at all", !included},
      {"Include the alpha plane", included},
      {nullptr, false},
      {"Do not use alpha plane for weighting", (flags & TOOL_ALPHA_NO_WEIGHTING) != 0, !included},
      {"Alpha on input is already premultiplied", (flags & TOOL_ALPHA_PREMUL_IN) != 0, !included},
      {"Alpha on output should be premultiplied", (flags & TOOL_ALPHA_PREMUL_OUT) != 0, !included},
  };
  UiRect r = {};
  UiGetWindowRect(UiGetControl(dialog, button), &r);
  // Results count from 1 and include the separator as 3, so the options start at 4.
  switch (UiPopupMenu(dialog, items, 6, r.x + 16, r.y - 16)) {
    case 1: flags = 0; break;
    // Picking this again also clears the three options.
    case 2: flags = TOOL_ALPHA_INCLUDE; break;
    case 4: flags ^= TOOL_ALPHA_NO_WEIGHTING; break;
    case 5: flags ^= TOOL_ALPHA_PREMUL_IN; break;
    case 6: flags ^= TOOL_ALPHA_PREMUL_OUT; break;
  }
  ToolDlgAlphaCaption(dialog, button, flags);
  return flags;
}

void ToolDlgAlphaCaption(UiWindow dialog, int32_t button, int32_t flags) {
  std::string caption;
  if (!(flags & TOOL_ALPHA_INCLUDE)) {
    caption = "Set Alpha plane options (currently off)...";
  } else {
    std::string options;
    // List order is caption order.
    for (const auto& [bit, text] : {std::pair{TOOL_ALPHA_NO_WEIGHTING, "no weighting"},
                                    std::pair{TOOL_ALPHA_PREMUL_IN, "input premult"},
                                    std::pair{TOOL_ALPHA_PREMUL_OUT, "output premult"}})
      if (flags & bit) options += (options.empty() ? "" : ", ") + std::string(text);
    caption = "Include Alpha plane" + (options.empty() ? std::string() : " (" + options + ")");
  }
  UiSetControlText(dialog, button, caption.c_str());
  UiSetCheck(dialog, button, (flags & TOOL_ALPHA_INCLUDE) != 0);
}
