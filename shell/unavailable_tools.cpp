#include "shell/unavailable_tools.h"

#include "host/ui/ui.h"
#include "shell/settings.h"

int32_t ToolNotAvailable() {
  UiMessageBox(UI_NO_WINDOW, SETTINGS_SECTION, "This tool is not available in this build.", UI_ICON_ERROR,
               UI_BUTTONS_OK, 0);
  return 1;
}

int32_t KorvaCompressCommand(InstanceHandle, char*, int32_t) { return ToolNotAvailable(); }
int32_t KorvaPlayCommand(InstanceHandle, InstanceHandle, char*, int32_t) { return ToolNotAvailable(); }
int32_t BatchCommand(InstanceHandle, char*, int32_t) { return ToolNotAvailable(); }
int32_t ToExeCommand(InstanceHandle, char*, int32_t) { return ToolNotAvailable(); }
int32_t ConvCommand(InstanceHandle, char*, int32_t) { return ToolNotAvailable(); }
int32_t MixKivoCommand(InstanceHandle, char*, int32_t) { return ToolNotAvailable(); }
int32_t MixKorvaCommand(InstanceHandle, char*, int32_t) { return ToolNotAvailable(); }
int32_t FileInfoCommand(InstanceHandle, char*, int32_t) { return ToolNotAvailable(); }
int32_t AnaCommand(InstanceHandle, InstanceHandle, char*, int32_t) { return ToolNotAvailable(); }
