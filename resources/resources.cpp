#include "resources/resources.h"

#include "host/ui/ui.h"

void ResourcesRegister() {
  for (const char* const* text = ResourceDialogTexts; *text; ++text) UiAddTemplates(*text);
  for (const char* const* text = ResourceIconTexts; *text; ++text) UiAddWindowIcons(*text);
  // The suite's icon on every window that shows no other.
  UiSetDefaultWindowIcons(UiLoadWindowIcon("ZELVID", UiWindowIconSize(false)),
                          UiLoadWindowIcon("ZELVID", UiWindowIconSize(true)));
}
