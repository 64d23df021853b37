#include "host/ui/display_name.h"

#include <cstdlib>

#include "host/ui/ui.h"

std::string UiDisplayName() {
  if (UiIsHeadless()) return "";
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* name = std::getenv(variable); name && *name) return name;
  return "";
}
