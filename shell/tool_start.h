// Starting a tool's command line from a window (or copying it to the clipboard instead), and the
// switch text that makes a preview player loop.
#pragma once

#include <cstdint>
#include <string>

// With neither Shift nor Ctrl held: starts the command line as a process and does not wait for it;
// when it cannot be started, "Error loading the <title>." in an error box captioned "Notice...".
// With Shift or Ctrl held nothing is started: the line without its owner switch ("/#" and a number)
// is shown in a box captioned "<title> command:" and put on the clipboard. Returns 1 when the line
// was started or shown, 0 when it could not be started.
int32_t ToolDlgRunCommand(const char* toolTitle, const char* commandLine);

// The switches to append to a player line so that it loops: "/!" when the saved quick-play switches
// ("KivoQuickPlaySwitches" of the section) hold a switch of the group "Loop;L", else "/! /L".
std::string BrowserQuickPlayLoopSwitch(const char* settingsSection);
