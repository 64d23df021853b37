#include "resources/resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <strings.h>

#include "host/ui/dialog_template.h"

namespace {

// Every template file parses, and no two dialogs share a name.
TEST(Resources, EveryDialogTemplateParses) {
  std::vector<std::string> names;
  for (const char* const* text = ResourceDialogTexts; *text; ++text) {
    std::vector<UiTemplate> dialogs;
    std::string error;
    EXPECT_TRUE(UiParseTemplates(*text, std::strlen(*text), &dialogs, &error)) << error;
    for (const UiTemplate& dialog : dialogs) {
      for (const std::string& name : names) EXPECT_NE(strcasecmp(name.c_str(), dialog.name.c_str()), 0) << name;
      names.push_back(dialog.name);
    }
  }
  EXPECT_FALSE(names.empty());
  ResourcesAddDialogs();
  UiWindow dialog = UiCreateDialog(names[0].c_str(), UI_NO_WINDOW, UiDefWindowProc, nullptr);
  EXPECT_NE(dialog, UI_NO_WINDOW);
  UiDestroyWindow(dialog);
}

}  // namespace
