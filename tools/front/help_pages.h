// The pages of the maker's web site that the front end opens in the desktop's browser: help pages,
// the two FAQ pages and the version check.
#pragma once

#include "host/ui/ui.h"

// The web site of the help, FAQ and version pages, without a trailing "/".
constexpr const char* BROWSER_WEB_SITE = "https://zel-video-tools.example";

// Opens "<site><path>" in the desktop's web browser (ToolShellOpen). Once the page counts as shown,
// `shown` (when given) is called; when the opener fails, an error box over owner gives the address
// instead.
void BrowserOpenPage(UiWindow owner, const char* path, void (*shown)());
// "<site>/kivoh<page code>.htm#START" ("browser" the browser, "bch" the batch editor, "mal" the list
// editor, "cmp" the compressor's options), and the main-format and the older-format FAQ pages.
void BrowserOpenHelpPage(UiWindow owner, const char* pageCode);
void BrowserOpenFaqPage(UiWindow owner);
void BrowserOpenKorvaFaqPage(UiWindow owner);
