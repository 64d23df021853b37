/*
 * Defines the front end's process-wide values and resolves names against BrowserFolder as it
 * stands at each call.
 */
#include "tools/front/front_state.h"

#include "shell/entry.h"

UiWindow BrowserFrame = UI_NO_WINDOW;
uint32_t BrowserSelfPlayOffset = 0;
std::string BrowserSelfPlayText;

std::string BrowserFullName(const char* name) {
  std::string path = BrowserFolder;
  if (name[0] == '/' || path.empty()) return name;
  if (path.back() != '/') path += '/';
  return path + name;
}
