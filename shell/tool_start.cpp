/*
 * Either starts a tool's command line or shows and copies it, and picks the loop switches for a
 * preview player from a saved setting.
 */
#include "shell/tool_start.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/sys/process.h"
#include "host/ui/ui.h"
#include "shell/settings.h"
#include "shell/switches.h"

int32_t ToolDlgRunCommand(const char* toolTitle, const char* commandLine) {
  char text[SWITCH_TEXT_SIZE * 2];
  if ((UiGetModifierState() & (UI_MOD_SHIFT | UI_MOD_CTRL)) == 0) {
    if (SysStartDetachedProcess(commandLine)) return 1;
    std::snprintf(text, sizeof text, "Error loading the %s.", toolTitle);
    UiMessageBox(UI_NO_WINDOW, "Notice...", text, UI_ICON_ERROR, UI_BUTTONS_OK, 0);
    return 0;
  }
  // The owner switch is cut out in place, so this works on a writable copy, terminator included.
  std::vector<char> line(commandLine, commandLine + std::strlen(commandLine) + 1);
  // The value comes out of the line, so a buffer of the line's size can hold it.
  std::vector<char> owner(line.size());
  SwitchGetString(line.data(), "#", owner.data(), "", owner.size());
  // Cutting "/#1234" from the end can leave the blank before it, which would reach the clipboard.
  SwitchTrimBlanks(line.data());
  std::snprintf(text, sizeof text, "%s command:", toolTitle);
  UiMessageBox(UI_NO_WINDOW, text, line.data(), UI_ICON_INFORMATION, UI_BUTTONS_OK, 0);
  UiSetClipboardText(line.data());
  return 1;
}

std::string BrowserQuickPlayLoopSwitch(const char* settingsSection) {
  std::vector<char> saved(SWITCH_TEXT_SIZE + 1);
  SettingsGetString(settingsSection, "KivoQuickPlaySwitches", "", saved.data(), static_cast<uint32_t>(saved.size()));
  // A looping switch with or without a count ("/L", "/L3", "/Loop") counts.
  for (const char* at = SwitchFindNext(saved.data()); at; at = SwitchFindNext(SwitchSkip(at)))
    if (SwitchMatchName(at, "Loop;L")) return "/!";
  // Saved switches such as "/F30" or "/LightVAQ" match neither name, so "/L" is added here.
  return "/! /L";
}
