// The pages of the maker's web site that the front end opens in the desktop's browser: help pages,
// the two FAQ pages and the version check.
#pragma once

#include <cstdint>

#include "host/ui/ui.h"

// The web site of the help, FAQ and version pages, without a trailing "/".
constexpr const char* BROWSER_WEB_SITE = "https://zel-video-tools.example";

// How long the opener may run before the page counts as shown: xdg-open keeps running while a
// browser that it started in the foreground is open.
constexpr uint32_t BROWSER_PAGE_PATIENCE_MS = 10000;

// Opens "<site><path>" in the desktop's web browser ("xdg-open"). The answer comes later, on the
// calling thread while it serves its messages: when the opener ends well, or still runs after
// BROWSER_PAGE_PATIENCE_MS, the page counts as shown and `shown` (when given) is called; when it
// cannot start or ends with an error, an error box over owner gives the address instead.
void BrowserOpenPage(UiWindow owner, const char* path, void (*shown)());
// "<site>/kivoh<page code>.htm#START" ("browser" the browser, "bch" the batch editor, "mal" the list
// editor, "cmp" the compressor's options), and the main-format and the older-format FAQ pages.
void BrowserOpenHelpPage(UiWindow owner, const char* pageCode);
void BrowserOpenFaqPage(UiWindow owner);
void BrowserOpenKorvaFaqPage(UiWindow owner);
