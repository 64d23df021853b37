#include "resources/resources.h"

#include "host/ui/ui.h"

void ResourcesAddDialogs() {
  for (const char* const* text = ResourceDialogTexts; *text; ++text) UiAddTemplates(*text);
}
