#include "host/ui/ui.h"

#include <gtest/gtest.h>

#include "host/ui/ui_backend.h"

namespace {

TEST(Ui, TestsRunHeadless) { EXPECT_STREQ(UiCurrentBackend()->name, "headless"); }

TEST(Ui, HeadlessMessageBoxPrintsAndAnswersItsDefaultButton) {
  struct Case {
    UiButtons buttons;
    int32_t defaultButton;
    UiButton answer;
  };
  const Case cases[] = {
      {UI_BUTTONS_OK, 0, UI_BUTTON_OK},
      {UI_BUTTONS_OK, 2, UI_BUTTON_OK},
      {UI_BUTTONS_OK_CANCEL, 1, UI_BUTTON_CANCEL},
      {UI_BUTTONS_YES_NO, 0, UI_BUTTON_YES},
      {UI_BUTTONS_YES_NO, 1, UI_BUTTON_NO},
      {UI_BUTTONS_YES_NO, 2, UI_BUTTON_YES},
      {UI_BUTTONS_YES_NO_CANCEL, 2, UI_BUTTON_CANCEL},
      {UI_BUTTONS_YES_NO_CANCEL, -1, UI_BUTTON_YES},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    UiButton answer = UiMessageBox(UI_NO_WINDOW, "Caption", "Some text.", UI_ICON_QUESTION, c.buttons, c.defaultButton);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Caption: Some text.\n");
    EXPECT_EQ(answer, c.answer) << c.buttons << " " << c.defaultButton;
  }
  testing::internal::CaptureStderr();
  UiMessageBox(UI_NO_WINDOW, "", "No caption.", UI_ICON_NONE, UI_BUTTONS_OK, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No caption.\n");
}

TEST(Ui, HeadlessTextBoxPrintsTheTextOnItsOwnLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"Head\t\n    Label:\tvalue", "Head\t\n    Label:\tvalue\n"},
      {"ends with a line feed\n", "ends with a line feed\n"},
      {"", "\n"},
  };
  for (const auto& [text, printed] : cases) {
    testing::internal::CaptureStdout();
    UiTextBox(UI_NO_WINDOW, "Title", text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), printed);
  }
}

}  // namespace
