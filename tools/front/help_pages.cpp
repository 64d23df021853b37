/*
 * Joins site and path into an address, hands it to the desktop's opener and deals with the outcome
 * in a callback.
 */
#include "tools/front/help_pages.h"

#include <string>

#include "tools/front/shell_open.h"

void BrowserOpenPage(UiWindow owner, const char* path, void (*shown)()) {
  const std::string address = std::string(BROWSER_WEB_SITE) + path;
  // The captures are copies, so the callback does not depend on this call's locals.
  ToolShellOpen(address.c_str(), nullptr, [owner, address, shown](bool opened) {
    if (!opened)
      UiMessageBox(owner, "Error", ("Couldn't open the page in a web browser:\n\n" + address).c_str(), UI_ICON_ERROR,
                   UI_BUTTONS_OK, 0);
    else if (shown)
      shown();
  });
}

void BrowserOpenHelpPage(UiWindow owner, const char* pageCode) {
  // "bch" gives "/kivohbch.htm#START".
  BrowserOpenPage(owner, ("/kivoh" + std::string(pageCode) + ".htm#START").c_str(), nullptr);
}
void BrowserOpenFaqPage(UiWindow owner) { BrowserOpenPage(owner, "/kivofaq.htm", nullptr); }
void BrowserOpenKorvaFaqPage(UiWindow owner) { BrowserOpenPage(owner, "/krvfaq.htm", nullptr); }
