// Feeds arbitrary texts to the dialog template parser and builds a dialog from what parses.
#include <cstdint>
#include <string>

#include "host/ui/dialog_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<UiTemplate> dialogs;
  std::string error;
  if (UiParseTemplates(text.data(), text.size(), &dialogs, &error) != error.empty()) __builtin_trap();
  for (const UiTemplate& dialog : dialogs)
    for (const UiTemplateControl& control : dialog.controls)
      if (control.rect.w < 0 || control.id < 0 || control.id > 65535) __builtin_trap();
  return 0;
}
