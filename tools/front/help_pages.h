// The pages of the maker's web site that the front end opens in the desktop's browser: help pages,
// the two FAQ pages and the version check.
#pragma once

// The web site of the help, FAQ and version pages, without a trailing "/".
constexpr const char* BROWSER_WEB_SITE = "https://zel-video-tools.example";

// Opens "<site>/kivoh<page code>.htm#START" ("browser" the browser, "bch" the batch editor, "mal"
// the list editor, "cmp" the compressor's options); false when the browser cannot be started.
bool BrowserOpenHelpPage(const char* pageCode);
// The main-format and the older-format FAQ pages.
bool BrowserOpenFaqPage();
bool BrowserOpenKorvaFaqPage();
