// The front end's pictures drawn from the built-in vector logos: the browser's two large buttons,
// the format icon of every option dialog, and the window icons of both.
#pragma once

#include <cstdint>

#include "host/ui/ui.h"

// An icon of side x side pixels of the main-format logo, or with `older` the older-format one;
// UI_NO_ICON when it cannot be drawn.
UiWindowIcon BrowserLogoIcon(int32_t side, bool older);
// The logo, or else the icon resource of that name ("ZELVID", "KRVVID") at the size.
UiWindowIcon BrowserLogoOrResource(int32_t side, bool older);
// The browser's buttons 149 and 150 show the two logos: three quarters of the smaller side of
// button 149, the older format's a fifth larger.
void BrowserSetButtonLogos(UiWindow frame);
// Every icon static of the dialog that names "ZELVID" or "KRVVID" shows that format's logo at its
// size; the dialog's window icons become the last one's resource. A hidden one is passed over: a
// dialog that holds both and shows only its format's (hiding the other first) takes that one.
void ToolDlgSetIcons(UiWindow dialog);
