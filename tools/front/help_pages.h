// The help pages of the maker's web site, opened in the desktop's browser.
#pragma once

// The site the help pages lie under, without a trailing "/".
extern const char* const BrowserSite;

// Opens "<site>/kivoh<page code>.htm#START" ("bch" the batch editor, "mal" the list editor); false
// when the browser cannot be started.
bool BrowserOpenHelpPage(const char* pageCode);
