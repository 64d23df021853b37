// What the front end keeps for the whole process beside the settings that start-up reads (the
// browser's folder `Path` is BrowserFolder, the tools folder ProgramFolder, both in shell/entry.h).
#pragma once

#include <cstdint>
#include <string>

#include "host/ui/ui.h"

// The browser's frame: the owner of every box and dialog of the front end; UI_NO_WINDOW until the
// browser exists, so boxes then have no owner.
extern UiWindow BrowserFrame;

// The executable the sniffer looked into last: the byte offset of its first appended video (0 when
// it was no such executable) and its player switches, the self-play text without the offsets.
extern uint32_t BrowserSelfPlayOffset;
extern std::string BrowserSelfPlayText;

// A name of a selection as a file name: an absolute name as it is, any other under `Path` (under the
// current folder while `Path` is empty).
std::string BrowserFullName(const char* name);
