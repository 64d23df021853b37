// What kind of video a selected file is, by its first four bytes: also inside an executable that
// carries videos appended to a player (".exe" and ".scr", any case), whose self-play text names the
// byte offset of the first one.
#pragma once

#include <cstdint>

enum BrowserFileKind : int32_t {
  BROWSER_FILE_OTHER = 0,     // other or unreadable
  BROWSER_FILE_KIVO = 1,      // main format (the second generation too, unless told apart)
  BROWSER_FILE_KORVANE = 2,   // older format
  BROWSER_FILE_KIVO2 = 3,     // main format, second generation (with BROWSER_SNIFF_TELL_KIVO2)
  BROWSER_FILE_OLD_KIVO = 16, // an old or beta main-format revision the tools no longer read
};

enum : uint32_t {
  BROWSER_SNIFF_EXECUTABLES = 1,  // look into ".exe" and ".scr" files for appended video
  BROWSER_SNIFF_TELL_KIVO2 = 2,   // answer BROWSER_FILE_KIVO2 for the second generation
};

// Sniffs the file that a name of a selection text names (BrowserFullName: relative to `Path`).
// Only regular files are opened. Clears BrowserSelfPlayOffset and BrowserSelfPlayText first; an
// executable looked into sets them from its self-play text (its player command area, or the string
// table of a Windows player): the text's first ":" followed by digits gives the offset, and the
// text without every ":" and the digits after it is the switch text. An offset that cannot be
// reached (2 GiB or more) leaves the offset 0 and sniffs as BROWSER_FILE_OTHER. An old main-format
// revision is reported in a notice over the browser's frame.
BrowserFileKind BrowserSniffFileKind(const char* name, uint32_t flags);
