// Modal dialogs and lists of several selections, headless.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/ui/dialog_template.h"
#include "host/ui/ui.h"

namespace {

const char kTemplates[] = R"(
dialog "runtest" "Run Test" 200 100 resizable
  list 100 "" 5 5 100 60 multiple
  list 101 "" 110 5 80 60
  button 1 "OK" 100 80 40 14 default
  button 2 "Cancel" 150 80 40 14
end
)";

// The test hook runs a function of the test with each dialog that shows.
struct Driver {
  std::function<void(UiWindow, const char*)> drive;
  std::vector<std::string> shown;
};

void Drive(UiWindow dialog, const char* name, void* user) {
  Driver* driver = static_cast<Driver*>(user);
  driver->shown.push_back(name);
  if (driver->drive) driver->drive(dialog, name);
}

struct HookScope {
  Driver driver;
  explicit HookScope(std::function<void(UiWindow, const char*)> drive) {
    driver.drive = std::move(drive);
    UiSetDialogTestHook(Drive, &driver);
  }
  ~HookScope() { UiSetDialogTestHook(nullptr, nullptr); }
};

struct Seen {
  std::vector<uint32_t> commands;
  bool created = false;
};

// Ends with the id of any command of ids 1 and 2; records every command.
intptr_t EndingProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t) {
  Seen* seen = static_cast<Seen*>(UiGetWindowData(dialog));
  if (message == UI_MSG_CREATE) {
    seen->created = UiGetControl(dialog, 100) != UI_NO_WINDOW;
    for (const char* item : {"a", "b", "c", "d", "e"}) UiListAdd(dialog, 100, item);
  }
  if (message == UI_MSG_COMMAND) {
    seen->commands.push_back(static_cast<uint32_t>(first));
    if ((first & 0xFFFF) == 1 || (first & 0xFFFF) == 2) UiEndDialog(dialog, static_cast<intptr_t>(first & 0xFFFF) + 40);
  }
  return 0;
}

UiWindow MakeOwner(UiRect rect) {
  UiWindowDesc desc = {"owner", nullptr, UI_NO_WINDOW, rect, 0, nullptr};
  return UiCreateWindow(&desc);
}

TEST(UiDialogRun, RunsModallyOverItsOwnerUntilEnded) {
  UiAddTemplates(kTemplates);
  UiWindow owner = MakeOwner({100, 200, 800, 600});
  UiRect dialogRect = {};
  bool ownerEnabledMeanwhile = true;
  Seen seen;
  {
    HookScope hook([&](UiWindow dialog, const char*) {
      UiGetWindowRect(dialog, &dialogRect);
      ownerEnabledMeanwhile = UiIsWindowEnabled(owner);
      EXPECT_TRUE(UiIsWindowVisible(dialog));
      UiClickControl(dialog, 1);
    });
    EXPECT_EQ(UiDialogRun("RUNTEST", owner, EndingProc, &seen), 41);
    EXPECT_EQ(hook.driver.shown, std::vector<std::string>{"RUNTEST"});
  }
  EXPECT_TRUE(seen.created);
  EXPECT_FALSE(ownerEnabledMeanwhile);
  EXPECT_TRUE(UiIsWindowEnabled(owner));
  // Centred over the owner.
  EXPECT_EQ(dialogRect.x, 100 + (800 - dialogRect.w) / 2);
  EXPECT_EQ(dialogRect.y, 200 + (600 - dialogRect.h) / 2);
  // A template of the flag "resizable" makes a window the user may size.
  UiTemplate found;
  ASSERT_TRUE(UiFindTemplate("runtest", &found));
  EXPECT_EQ(found.flags, uint32_t(UI_WINDOW_RESIZABLE));
  EXPECT_EQ(found.controls[0].flags, uint32_t(UI_CONTROL_MULTIPLE));
  UiDestroyWindow(owner);
}

TEST(UiDialogRun, EscapeAndTheCloseBoxAreTheCommandOfId2) {
  UiAddTemplates(kTemplates);
  UiWindow owner = MakeOwner({0, 0, 400, 300});
  UiEnableWindow(owner, false);
  for (bool escape : {true, false}) {
    Seen seen;
    HookScope hook([&](UiWindow dialog, const char*) {
      if (escape)
        UiPostMessage(dialog, UI_MSG_KEY_DOWN, UI_KEY_ESCAPE, 0);
      else
        UiPostMessage(dialog, UI_MSG_CLOSE, 0, 0);
    });
    EXPECT_EQ(UiDialogRun("runtest", owner, EndingProc, &seen), 42) << escape;
    EXPECT_EQ(seen.commands, std::vector<uint32_t>{2});
  }
  // An owner that was disabled before (under another dialog) stays disabled.
  EXPECT_FALSE(UiIsWindowEnabled(owner));
  UiDestroyWindow(owner);
  EXPECT_EQ(UiDialogRun("no such template", UI_NO_WINDOW, EndingProc, nullptr), -1);
}

TEST(UiDialogRun, HeadlessWithoutADriverTheDialogIsClosedAtOnce) {
  UiAddTemplates(kTemplates);
  Seen seen;
  EXPECT_EQ(UiDialogRun("runtest", UI_NO_WINDOW, EndingProc, &seen), 42);
  EXPECT_EQ(seen.commands, std::vector<uint32_t>{2});
  // A procedure that does not end on id 2 ends with 2 all the same.
  EXPECT_EQ(UiDialogRun("runtest", UI_NO_WINDOW, [](UiWindow, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; },
                        nullptr),
            2);
}

TEST(UiDialogRun, ListsOfSeveralSelectionsTakeCtrlAndShiftClicks) {
  UiAddTemplates(kTemplates);
  struct Step {
    int32_t mods, index;
    std::vector<int32_t> selected;
  };
  const Step steps[] = {
      {0, 1, {1}},
      {UI_MOD_CTRL, 3, {1, 3}},
      {UI_MOD_CTRL, 1, {3}},        // Ctrl toggles off
      {UI_MOD_SHIFT, 0, {0, 1}},  // from the last click (1) to 0, alone
      {0, 4, {4}},
      {UI_MOD_SHIFT | UI_MOD_CTRL, 2, {2, 3, 4}},
  };
  Seen seen;
  std::vector<std::vector<int32_t>> got;
  std::vector<int32_t> single;
  HookScope hook([&](UiWindow dialog, const char*) {
    for (const Step& step : steps) {
      UiInjectModifierState(step.mods);
      UiClickControl(dialog, 100, step.index);
      got.push_back(UiListSelectedItems(dialog, 100));
    }
    UiInjectModifierState(UI_MOD_CTRL);
    // A list of one selection ignores the keys.
    for (const char* item : {"x", "y"}) UiListAdd(dialog, 101, item);
    UiClickControl(dialog, 101, 0);
    UiClickControl(dialog, 101, 1);
    single = UiListSelectedItems(dialog, 101);
    UiInjectModifierState(0);
    UiDoubleClickControl(dialog, 100, 2);
    UiClickControl(dialog, 2);
  });
  UiDialogRun("runtest", UI_NO_WINDOW, EndingProc, &seen);
  ASSERT_EQ(got.size(), std::size(steps));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], steps[i].selected) << "step " << i;
  EXPECT_EQ(single, std::vector<int32_t>{1});
  // The double click selects its item alone and notifies after the change.
  const uint32_t changed = 100 | UI_NOTIFY_CHANGED << 16;
  ASSERT_GE(seen.commands.size(), 3u);
  EXPECT_EQ(seen.commands[seen.commands.size() - 3], changed);
  EXPECT_EQ(seen.commands[seen.commands.size() - 2], 100 | UI_NOTIFY_DOUBLE_CLICKED << 16);
}

TEST(UiDialogRun, ListRowsFollowEachOtherAtOneLineAndFourPixels) {
  const UiRect list = {10, 20, 200, 100};
  const UiRect first = UiListRowRect(list, 0), third = UiListRowRect(list, 2);
  EXPECT_GT(first.y, list.y);
  EXPECT_EQ(third.y - first.y, 2 * (UiLineHeight() + 4));
  EXPECT_EQ(first.h, UiLineHeight() + 4);
}

}  // namespace
