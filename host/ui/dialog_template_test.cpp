/*
 * Checks the dialog engine at three levels: the parser that turns template text into data, the
 * mapping from dialog units to pixels, and live dialogs driven by clicks and key messages. One
 * template text serves both the parser test and the fixture, which registers it and builds a
 * hidden dialog from it for each test. The window procedure logs commands into a shared list, and
 * TakeCommands first pumps the message queue, then hands the list over and empties it. A test that
 * checks commands therefore sees what came since the previous take.
 */
#include "host/ui/dialog_template.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace {

// The tests reach controls by id and also by position, counted from 0 in each dialog: in the first
// one, index 1 is edit 101 and index 10 is button 1. A control added or moved here shifts those
// indexes and the expected count of 12.
const char kTemplates[] = R"(# Two dialogs.
dialog "TestDialog" "Test \"Dialog\"" 200 100
  static 100 "Progress" 4 4 192 8
  edit 101 "" 4 14 192 40 multiline readonly
  edit 102 "name" 4 56 100 12
  check 103 "Option" 4 70 60 10
  radio 104 "A" 70 70 20 10 group
  radio 105 "B" 90 70 20 10
  radio 106 "C" 110 70 20 10 group
  combo 107 "" 4 84 60 40
  list 108 "" 70 84 60 12 disabled
  group 109 "Frame" 0 0 200 100
  button 1 "OK" 130 84 30 12 default
  button 2 "Cancel" 164 84 30 12
end
dialog "other" "" 10 10
end
dialog "withstatus" "" 200 20
  static 110 "" 4 4 100 8 status path
  progress 200 "" 4 12 192 8 status
end
)";

TEST(DialogTemplate, ParsesDialogsControlsFlagsAndEscapes) {
  std::vector<UiTemplate> dialogs;
  std::string error;
  // The fatal assertions here and on the sizes keep the indexing below from running on vectors
  // that are too short.
  ASSERT_TRUE(UiParseTemplates(kTemplates, std::strlen(kTemplates), &dialogs, &error)) << error;
  ASSERT_EQ(dialogs.size(), 3u);
  const UiTemplate& dialog = dialogs[0];
  EXPECT_EQ(dialog.name, "TestDialog");
  EXPECT_EQ(dialog.caption, "Test \"Dialog\"");
  EXPECT_EQ(dialog.w, 200);
  ASSERT_EQ(dialog.controls.size(), 12u);
  EXPECT_EQ(dialog.controls[1].kind, UI_CONTROL_EDIT);
  EXPECT_EQ(dialog.controls[1].flags, UI_CONTROL_MULTILINE | UI_CONTROL_READONLY);
  EXPECT_EQ(dialog.controls[10].flags, UI_CONTROL_DEFAULT);
  // The parser keeps template units: 130 is the number written in the text, not yet pixels.
  EXPECT_EQ(dialog.controls[10].rect.x, 130);
  const std::vector<UiTemplateControl>& status = dialogs[2].controls;
  EXPECT_EQ(status[0].flags, UI_CONTROL_STATUS | UI_CONTROL_PATH);
  EXPECT_EQ(status[1].kind, UI_CONTROL_PROGRESS);
  EXPECT_EQ(status[1].flags, UI_CONTROL_STATUS);
  EXPECT_TRUE(dialogs[1].controls.empty());
}

TEST(DialogTemplate, FaultsNameTheirLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"dialog \"a\" \"b\" 10\nend", "line 1: a word is missing"},
      {"dialog \"a\" \"b\" 10 10\n  slider 1 \"\" 0 0 1 1\nend", "line 2: unknown control kind"},
      {"dialog \"a\" \"b\" 10 10\n  button 1 \"x\" 0 0 1 1 shiny\nend", "line 2: unknown control flag"},
      {"dialog \"a\" \"b\" 10 10\n  button 70000 \"x\" 0 0 1 1\nend", "line 2: a number is missing or out of range"},
      {"dialog \"a\" \"b\" 10 10\n  button 1 \"x\" -1 0 1 1\nend", "line 2: a number is missing or out of range"},
      {"dialog \"a\" \"b\" 10 10\n  button 1 \"x 0 0 1 1\nend", "line 2: a text is not closed"},
      {"dialog \"a\" \"b\" 10 10\n  button 1 \"\\q\" 0 0 1 1\nend", "line 2: unknown escape in a text"},
      {"dialog \"a\" \"b\" 10 10\n", "line 2: a dialog is not ended"},
      {"button 1 \"x\" 0 0 1 1", "line 1: a control outside a dialog"},
      {"end", "line 1: end without a dialog"},
      {"dialog \"\" \"b\" 10 10\nend", "line 1: a dialog needs a name"},
      {"dialog \"a\" \"b\" 10 10 extra\nend", "line 1: unknown dialog flag"},
      {"dialog \"a\" \"b\" 10 10\ndialog \"c\" \"d\" 1 1\nend", "line 2: dialog inside a dialog"},
  };
  // The checks in the loop are non-fatal, so one failing case does not hide the rest, and each
  // prints its text to tell which it was.
  for (const auto& [text, expected] : cases) {
    std::vector<UiTemplate> dialogs;
    std::string error;
    EXPECT_FALSE(UiParseTemplates(text, std::strlen(text), &dialogs, &error)) << text;
    EXPECT_EQ(error, expected) << text;
  }
}

// The commands the dialog's procedure got, in their order: those the engine handles at once and
// those posted, which TakeCommands handles.
std::vector<std::string> commandsSeen;

intptr_t DialogProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  // A command packs the control's id in the low 16 bits and the notification above them. Item 1
  // picked in combo 107 arrives as 65536 + 107 = 65643 and is logged as "107:1".
  if (message == UI_MSG_COMMAND) commandsSeen.push_back(std::to_string(first & 0xFFFF) + ":" + std::to_string(first >> 16));
  if (message == UI_MSG_CREATE) {
    // The controls exist when the procedure is told the dialog was made.
    EXPECT_NE(UiGetControl(window, 2), UI_NO_WINDOW);
  }
  return UiDefWindowProc(window, message, first, second);
}

// The commands the dialog was sent since the last call, as "id:notification".
std::vector<std::string> TakeCommands() {
  UiMessage message;
  while (UiPeekMessage(&message)) UiDispatchMessage(&message);
  // Reading also empties the list, so the next call returns later commands only.
  return std::exchange(commandsSeen, {});
}

struct DialogTest : testing::Test {
  void SetUp() override {
    // The static's initializer runs once per process, so the templates are registered a single
    // time however many tests use the fixture.
    static bool added = [] {
      UiAddTemplates(kTemplates);
      return true;
    }();
    (void)added;
    // The list is global and outlives a test, so what an earlier one left unread must go before
    // this dialog is made.
    commandsSeen.clear();
    // The template is named "TestDialog"; the lower-case name here also checks that the lookup
    // ignores case.
    dialog = UiCreateDialog("testdialog", UI_NO_WINDOW, DialogProc, nullptr);
    ASSERT_NE(dialog, UI_NO_WINDOW);
  }
  void TearDown() override { UiDestroyWindow(dialog); }
  UiWindow dialog = UI_NO_WINDOW;
};

TEST_F(DialogTest, HasTheTemplatesCaptionControlsAndPixelSize) {
  EXPECT_EQ(UiGetWindowText(dialog), "Test \"Dialog\"");
  EXPECT_FALSE(UiIsWindowVisible(dialog));
  UiRect rect;
  ASSERT_TRUE(UiGetWindowRect(dialog, &rect));
  EXPECT_EQ(rect.w, UiDialogUnitsToPixelsX(200));
  // 100 units down are 100 * 13 / 8 = 162.5 pixels, which must come out as 163.
  EXPECT_EQ(rect.h, UiDialogUnitsToPixelsY(100));
  EXPECT_EQ(rect.w, 350);  // 7-pixel characters: 4 units across make one
  EXPECT_EQ(rect.h, 163);  // 13-pixel lines: 8 units down make one
  EXPECT_EQ(UiControlCount(dialog), 12u);
  UiWindow ok = UiGetControl(dialog, 1);
  EXPECT_EQ(UiGetControlKind(ok), UI_CONTROL_BUTTON);
  EXPECT_EQ(UiGetControlFlags(ok), UI_CONTROL_DEFAULT);
  EXPECT_EQ(UiGetControlText(dialog, 102), "name");
  EXPECT_EQ(UiGetControl(dialog, 999), UI_NO_WINDOW);
  EXPECT_EQ(UiCreateDialog("missing", UI_NO_WINDOW, DialogProc, nullptr), UI_NO_WINDOW);
}

// Rectangles map by their edges, so that controls that meet in dialog units meet in pixels whatever
// the rounding, neither overlapping nor leaving a gap; a check box's box fits a row of 9 units.
TEST(DialogUnits, RectanglesMapByTheirEdgesAndMarksFitTheirRows) {
  // Pixels across repeat their rounding every 4 units and pixels down every 8, so 16 starting
  // points meet every remainder of both.
  for (int32_t at = 0; at < 16; ++at)
    for (int32_t size : {1, 9, 10, 13, 70}) {
      // With rounding to the nearest pixel, a height of 1 unit at y 1 runs from 1.625 to 3.25, so
      // from 2 to 3: one pixel. Rounding the height by itself would give 2 and overlap the next
      // control.
      const UiRect first = UiDialogRectToPixels({at, at, size, size});
      const UiRect next = UiDialogRectToPixels({at + size, at + size, 5, 5});
      EXPECT_EQ(first.x + first.w, next.x) << at << " " << size;
      EXPECT_EQ(first.y + first.h, next.y) << at << " " << size;
    }
  for (int32_t y = 0; y < 8; ++y) {
    // Nine units are 14.625 pixels, so the row is 14 or 15 pixels high depending on where it
    // starts; the eight values of y cover each case.
    const UiRect row = UiDialogRectToPixels({7, y, 100, 9});
    const UiControlLayout check = UiLayOutControl(UI_CONTROL_CHECK, 0, row, "&Check");
    EXPECT_GE(check.mark.y, row.y) << y;
    EXPECT_LE(check.mark.y + check.mark.h, row.y + row.h) << y;
    // The ampersand marks the access letter and takes no room: the width is that of the five
    // letters of "Check".
    EXPECT_EQ(check.text.w, UiTextWidth("Check", 5, false));
  }
}

TEST_F(DialogTest, ClicksChangeStateAndReachTheDialogAsCommands) {
  UiClickControl(dialog, 103);
  EXPECT_EQ(UiGetCheck(dialog, 103), 1);
  UiClickControl(dialog, 103);
  EXPECT_EQ(UiGetCheck(dialog, 103), 0);
  // Radios: A and B form a group, C starts the next one.
  UiClickControl(dialog, 106);
  // C is already set. A and then B must clear only within their own group, so C staying set shows
  // that the group flag on C ends the group before it.
  UiClickControl(dialog, 104);
  UiClickControl(dialog, 105);
  EXPECT_EQ(UiGetCheck(dialog, 104), 0);
  EXPECT_EQ(UiGetCheck(dialog, 105), 1);
  EXPECT_EQ(UiGetCheck(dialog, 106), 1);
  UiClickControl(dialog, 2);
  // One command for each click, also for the one that clears the check box. Radio A, cleared by
  // the click on B, sends none of its own.
  EXPECT_EQ(TakeCommands(), (std::vector<std::string>{"103:0", "103:0", "106:0", "104:0", "105:0", "2:0"}));

  // Lists: a click selects an existing item; the combo shows it.
  UiListAdd(dialog, 107, "first");
  UiListAdd(dialog, 107, "second");
  // Item 5 does not exist in a list of two, so this click must neither select nor send a command.
  UiClickControl(dialog, 107, 5);
  UiClickControl(dialog, 107, 1);
  EXPECT_EQ(UiListGetSelection(dialog, 107), 1);
  EXPECT_EQ(UiGetControlText(dialog, 107), "second");
  EXPECT_EQ(TakeCommands(), (std::vector<std::string>{"107:1"}));
  UiListClear(dialog, 107);
  EXPECT_EQ(UiListCount(dialog, 107), 0);
  EXPECT_EQ(UiListGetSelection(dialog, 107), -1);

  // Disabled controls and static ones take no clicks.
  UiListAdd(dialog, 108, "x");
  // The list has an item to hit, so only its disabled flag can stop this click.
  UiClickControl(dialog, 108, 0);
  UiClickControl(dialog, 100);
  UiEnableControl(dialog, 2, false);
  UiClickControl(dialog, 2);
  EXPECT_TRUE(TakeCommands().empty());
}

TEST_F(DialogTest, EnterPressesTheDefaultButtonAndEscapeCancels) {
  // Enter is addressed to the name field, not to the button, and still has to press the button
  // flagged default. Escape brings id 2, which has no flag in the template.
  UiMessage enter = {UiGetControl(dialog, 102), UI_MSG_KEY_DOWN, UI_KEY_ENTER, 0};
  UiMessage escape = {dialog, UI_MSG_KEY_DOWN, UI_KEY_ESCAPE, 0};
  UiMessage letter = {dialog, UI_MSG_KEY_DOWN, 'X', 0};
  EXPECT_TRUE(UiIsDialogMessage(dialog, &enter));
  EXPECT_TRUE(UiIsDialogMessage(dialog, &escape));
  // False leaves the message to the caller, which must then dispatch it; true means the dialog has
  // used it up.
  EXPECT_FALSE(UiIsDialogMessage(dialog, &letter));
  EXPECT_EQ(TakeCommands(), (std::vector<std::string>{"1:0", "2:0"}));
}

// The command a key brings is handled before the keys queued behind it: a letter typed right after
// the Enter whose command empties the name field stays in the field.
TEST_F(DialogTest, KeysQueuedBehindEnterFindWhatItsCommandDid) {
  const UiWindow emptying = UiCreateDialog(
      "testdialog", UI_NO_WINDOW,
      [](UiWindow window, uint32_t message, uintptr_t first, intptr_t second) -> intptr_t {
        if (message == UI_MSG_COMMAND && first == 1) UiSetControlText(window, 102, "");
        return UiDefWindowProc(window, message, first, second);
      },
      nullptr);
  const UiWindow name = UiGetControl(emptying, 102);
  UiSetFocus(name);
  // Both keys are queued before either is handled. Were the command of Enter queued too, it would
  // run after the letter and wipe it, leaving the field empty instead of "z".
  UiPostMessage(name, UI_MSG_KEY_DOWN, UI_KEY_ENTER, 0);
  UiPostMessage(name, UI_MSG_CHAR, 'z', 0);
  for (UiMessage message; UiPeekMessage(&message);)
    if (!UiIsDialogMessage(emptying, &message)) UiDispatchMessage(&message);
  EXPECT_EQ(UiGetControlText(emptying, 102), "z");
  // The fixture destroys only its own dialog, so this second one has to be destroyed here.
  UiDestroyWindow(emptying);
}

TEST_F(DialogTest, HeadlessPrintsProgressAndOnlyTheNewPartOfTheLog) {
  testing::internal::CaptureStderr();
  UiSetControlText(dialog, 100, "Frame 1 of 3");
  UiSetControlText(dialog, 101, "one\r\ntwo\r\n");
  // The old text ends with "two" and the new one starts with it, so this overlap is left out and
  // only "three" is printed.
  UiSetControlText(dialog, 101, "two\r\nthree\r\n");  // the log's window slid on
  UiSetControlText(dialog, 101, "two\r\nthree\r\n");  // unchanged: nothing
  UiSetControlText(dialog, 102, "typed");            // an ordinary edit: nothing
  UiSetControlText(dialog, 2, "&Done");              // a button: nothing
  // The progress text gets a newline added, while the log's lines keep the line ends they came
  // with.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Frame 1 of 3\none\r\ntwo\r\nthree\r\n");
  // The text is 3 + 2 + 5 + 2 = 12 characters long, so a start of 100 is cut to 12. The end of 11
  // stays, and the two are not swapped although the start now lies behind the end.
  UiSetEditSelection(dialog, 101, 100, 11);
  int32_t start, end;
  UiGetEditSelection(dialog, 101, &start, &end);
  EXPECT_EQ(start, 12);
  EXPECT_EQ(end, 11);
}

}  // namespace
