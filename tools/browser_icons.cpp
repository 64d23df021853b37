/*
 * Draws the two built-in logos into pixel buffers, makes window icons of them and puts these on
 * controls. Both setters go through BrowserLogoOrResource, which takes the cached or newly drawn
 * logo from BrowserLogoIcon and falls back to the icon resource when there is none. The cache is
 * shared by all callers and guarded by a mutex.
 */
#include "tools/browser_icons.h"

#include <strings.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "kivo/runtime/kivo_logo.h"
#include "korvane/korva_logo.h"
#include "tools/browser.h"

UiWindowIcon BrowserLogoIcon(int32_t side, bool older) {
  // The limit also bounds the buffer: at most 256 x 256 = 65536 pixels, with rows of 1024 bytes.
  if (side < 1 || side > 256) return UI_NO_ICON;
  // Icons live as long as the process: each logo is drawn once per size, however often a dialog opens.
  static std::mutex lock;
  static std::map<std::pair<int32_t, bool>, UiWindowIcon> drawn;
  std::lock_guard<std::mutex> guard(lock);
  if (auto found = drawn.find({side, older}); found != drawn.end()) return found->second;
  // B, G, R, A bytes read as one little-endian word are 0xAARRGGBB.
  std::vector<uint32_t> pixels(static_cast<size_t>(side) * side);
  const auto size = static_cast<uint32_t>(side);
  const uint32_t ok = older ? KorvaGetLogo(pixels.data(), side * 4, size, size)
                            : KivoGetLogo(pixels.data(), side * 4, size, size, 1);
  // A failed drawing is not put in the map, so the next call for this size tries again.
  if (!ok) return UI_NO_ICON;
  return drawn[{side, older}] = UiCreateWindowIcon(side, pixels.data());
}

UiWindowIcon BrowserLogoOrResource(int32_t side, bool older) {
  const UiWindowIcon logo = BrowserLogoIcon(side, older);
  return logo ? logo : UiLoadWindowIcon(older ? "KRVVID" : "ZELVID", side);
}

void BrowserSetButtonLogos(UiWindow frame) {
  UiRect button;
  if (!UiGetWindowRect(UiGetControl(frame, BROWSER_ID_KIVO), &button)) return;
  // Multiplied before dividing, since 3 / 4 alone is 0 in integers: a button of 60 x 40 gives 30,
  // and the older logo below gets 30 * 6 / 5 = 36.
  const int32_t side = std::min(button.w, button.h) * 3 / 4;
  UiSetControlIcon(frame, BROWSER_ID_KIVO, BrowserLogoOrResource(side, false));
  UiSetControlIcon(frame, BROWSER_ID_KORVA, BrowserLogoOrResource(side * 6 / 5, true));
}

void ToolDlgSetIcons(UiWindow dialog) {
  const char* last = nullptr;
  for (size_t i = 0; i < UiControlCount(dialog); ++i) {
    const UiWindow control = UiControlAt(dialog, i);
    if (UiGetControlKind(control) != UI_CONTROL_STATIC || !(UiGetControlFlags(control) & UI_CONTROL_ICON) ||
        !UiIsWindowVisible(control))
      continue;
    const std::string name = UiGetWindowText(control);
    const bool older = strcasecmp(name.c_str(), "KRVVID") == 0;
    if (!older && strcasecmp(name.c_str(), "ZELVID") != 0) continue;
    UiRect rect;
    UiGetWindowRect(control, &rect);
    UiSetControlIcon(dialog, UiGetControlId(control), BrowserLogoOrResource(std::min(rect.w, rect.h), older));
    last = older ? "KRVVID" : "ZELVID";
  }
  // Stays null when no visible icon matched, and the dialog then keeps its window icons.
  if (last)
    UiSetWindowIcons(dialog, UiLoadWindowIcon(last, UiWindowIconSize(false)), UiLoadWindowIcon(last, UiWindowIconSize(true)));
}
