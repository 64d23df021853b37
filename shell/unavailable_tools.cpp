/*
 * Reports a missing tool in an error box captioned with the settings section.
 */
#include "shell/unavailable_tools.h"

#include "host/ui/ui.h"
#include "shell/settings.h"

int32_t ToolNotAvailable() {
  UiMessageBox(UI_NO_WINDOW, SETTINGS_SECTION, "This tool is not available in this build.", UI_ICON_ERROR,
               UI_BUTTONS_OK, 0);
  return 1;
}
