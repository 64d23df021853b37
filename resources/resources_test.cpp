#include "resources/resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <strings.h>

#include "host/ui/dialog_template.h"
#include "host/ui/window_icon.h"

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
  ResourcesRegister();
  UiWindow dialog = UiCreateDialog(names[0].c_str(), UI_NO_WINDOW, UiDefWindowProc, nullptr);
  EXPECT_NE(dialog, UI_NO_WINDOW);
  UiDestroyWindow(dialog);
}

// Both icons parse and come at the small and the big window icon size, and they differ.
TEST(Resources, IconsComeAtBothSizes) {
  for (const char* const* text = ResourceIconTexts; *text; ++text) {
    std::vector<UiIconPicture> icons;
    std::string error;
    EXPECT_TRUE(UiParseWindowIcons(*text, std::strlen(*text), &icons, &error)) << error;
  }
  ResourcesRegister();
  for (bool big : {false, true}) {
    const UiIconPicture* pictures[2];
    for (int i = 0; i < 2; ++i) {
      pictures[i] = UiWindowIconPicture(UiLoadWindowIcon(i ? "KRVVID" : "ZELVID", UiWindowIconSize(big)));
      ASSERT_NE(pictures[i], nullptr);
      EXPECT_EQ(pictures[i]->size, UiWindowIconSize(big));
    }
    EXPECT_NE(pictures[0]->argb, pictures[1]->argb);
  }
}

}  // namespace
