// Modal dialogs, lists of several selections and the keys of the dialog engine, headless.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "host/ui/dialog_template.h"
#include "host/ui/edit_text.h"
#include "host/ui/testing/dialog_input.h"
#include "host/ui/ui.h"
#include "host/ui/ui_backend.h"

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

// The keys of the dialog engine: tab stops are the edit 11, the check box 13, the list 16 and the
// buttons 17, 1 and 2; the statics, the read-only edit, the hidden static and the disabled button are
// none.
const char kKeysTemplate[] = R"(
dialog "keystest" "Keys Test" 200 140
  static 10 "&Name:" 5 5 40 8
  edit 11 "" 50 5 100 12
  edit 12 "log" 50 20 100 12 readonly
  check 13 "&Loop && repeat" 5 35 80 9
  static 14 "Hidden &zone" 5 45 80 8 hidden
  button 15 "&Disabled" 5 55 40 14 disabled
  list 16 "" 5 70 100 44
  button 17 "&Add..." 110 70 40 14
  button 1 "OK" 100 120 40 14 default
  button 2 "Cancel" 150 120 40 14
end
)";

// Records every command; ends nothing.
intptr_t RecordingProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t) {
  if (message == UI_MSG_COMMAND) static_cast<Seen*>(UiGetWindowData(dialog))->commands.push_back(static_cast<uint32_t>(first));
  return 0;
}

struct KeysDialog {
  Seen seen;
  UiWindow dialog;
  KeysDialog() {
    UiAddTemplates(kKeysTemplate);
    dialog = UiCreateDialog("keystest", UI_NO_WINDOW, RecordingProc, &seen);
    for (const char* item : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}) UiListAdd(dialog, 16, item);
    Focus(11);
  }
  ~KeysDialog() { UiDestroyWindow(dialog); }
  void Focus(int32_t id) { UiSetFocus(UiGetControl(dialog, id)); }
  int32_t FocusId() { return UiGetControlId(UiGetFocus(dialog)); }
  // Presses the key with mods: whether the engine took it, once the messages it posted are handled.
  bool Press(int32_t key, int32_t mods = 0) {
    seen.commands.clear();
    const UiMessage message = {dialog, UI_MSG_KEY_DOWN, static_cast<uintptr_t>(key), mods};
    const bool taken = UiIsDialogMessage(dialog, &message);
    for (UiMessage waiting; UiPeekMessage(&waiting);) UiDispatchMessage(&waiting);
    return taken;
  }
};

TEST(UiDialogKeys, TheFirstTabStopHasTheFocusUnlessTheProcedureGaveIt) {
  UiAddTemplates(kKeysTemplate);
  for (int32_t given : {0, 17}) {
    int32_t focused = -1;
    HookScope hook([&](UiWindow dialog, const char*) {
      focused = UiGetControlId(UiGetFocus(dialog));
      UiClickControl(dialog, 2);
    });
    Seen seen;
    UiDialogRun("keystest", UI_NO_WINDOW,
                [](UiWindow dialog, uint32_t message, uintptr_t first, intptr_t) -> intptr_t {
                  const int32_t* given = static_cast<const int32_t*>(UiGetWindowData(dialog));
                  if (message == UI_MSG_CREATE && *given) UiSetFocus(UiGetControl(dialog, *given));
                  if (message == UI_MSG_COMMAND && (first & 0xFFFF) == 2) UiEndDialog(dialog, 2);
                  return 0;
                },
                &given);
    EXPECT_EQ(focused, given ? given : 11);
  }
}

TEST(UiDialogKeys, TabAndShiftTabGoRoundTheTabStops) {
  KeysDialog keys;
  std::vector<int32_t> forth, back;
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(keys.Press(UI_KEY_TAB));
    forth.push_back(keys.FocusId());
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(keys.Press(UI_KEY_TAB, UI_MOD_SHIFT));
    back.push_back(keys.FocusId());
  }
  EXPECT_EQ(forth, (std::vector<int32_t>{13, 16, 17, 1, 2, 11}));
  EXPECT_EQ(back, (std::vector<int32_t>{2, 1}));
  // A control disabled meanwhile is passed over.
  keys.Focus(11);
  UiEnableControl(keys.dialog, 13, false);
  keys.Press(UI_KEY_TAB);
  EXPECT_EQ(keys.FocusId(), 16);
  EXPECT_TRUE(keys.seen.commands.empty());
}

TEST(UiDialogKeys, EnterPressesTheFocusedButtonElseTheDefaultOneFromAnyField) {
  KeysDialog keys;
  const struct {
    int32_t focus, key;
    uint32_t command;
  } cases[] = {
      {11, UI_KEY_ENTER, 1}, {16, UI_KEY_ENTER, 1}, {13, UI_KEY_ENTER, 1}, {17, UI_KEY_ENTER, 17}, {11, UI_KEY_ESCAPE, 2},
  };
  for (const auto& c : cases) {
    keys.Focus(c.focus);
    EXPECT_TRUE(keys.Press(c.key)) << c.focus;
    EXPECT_EQ(keys.seen.commands, std::vector<uint32_t>{c.command}) << c.focus;
  }
  // With a modifier held Enter is not the dialog's.
  EXPECT_FALSE(keys.Press(UI_KEY_ENTER, UI_MOD_CTRL));
}

TEST(UiDialogKeys, AltAndAMarkedLetterMovesToOrPressesItsControl) {
  const struct {
    int32_t letter, mods;
    bool taken;
    int32_t focus;  // afterwards, from the edit 11
    std::vector<uint32_t> commands;
  } cases[] = {
      {'A', UI_MOD_ALT, true, 11, {17}},                // a button is pressed
      {'L', UI_MOD_ALT, true, 13, {13}},                // a check box takes the focus and is clicked
      {'N', UI_MOD_ALT, true, 11, {}},                  // a static's mark: the tab stop after it
      {'Z', UI_MOD_ALT, false, 11, {}},                 // a hidden static's mark
      {'D', UI_MOD_ALT, false, 11, {}},                 // a disabled button's mark
      {'R', UI_MOD_ALT, false, 11, {}},                 // "&&" marks no letter
      {'A', 0, false, 11, {}},                          // without Alt a letter is typing
      {'A', UI_MOD_ALT | UI_MOD_CTRL, false, 11, {}},
  };
  for (const auto& c : cases) {
    KeysDialog keys;
    keys.Focus(c.letter == 'N' ? 17 : 11);  // from the button the static's mark goes round to the edit
    EXPECT_EQ(keys.Press(c.letter, c.mods), c.taken) << char(c.letter) << " " << c.mods;
    EXPECT_EQ(keys.FocusId(), c.focus) << char(c.letter);
    EXPECT_EQ(keys.seen.commands, c.commands) << char(c.letter);
    EXPECT_EQ(UiGetCheck(keys.dialog, 13), c.letter == 'L' && c.taken) << char(c.letter);
  }
}

// Alt and the letter of a field's caption select the field's whole text, whether the focus comes to
// it or was there already, so that what is typed replaces the text.
TEST(UiDialogKeys, AltAndACaptionsLetterSelectTheWholeField) {
  for (const int32_t from : {11, 17}) {
    KeysDialog keys;
    UiSetControlText(keys.dialog, 11, "abc");
    keys.Focus(from);
    UiSetEditSelection(keys.dialog, 11, 3, 3);
    Feed(keys.dialog, {Key('N', UI_MOD_ALT), Typed("xyz")});
    EXPECT_EQ(UiGetControlText(keys.dialog, 11), "xyz") << "from " << from;
  }
}

TEST(UiDialogKeys, ListKeysMoveTheSelectionByRowsPagesAndEnds) {
  KeysDialog keys;
  UiRect list;
  ASSERT_TRUE(UiGetWindowRect(UiGetControl(keys.dialog, 16), &list));
  const int32_t page = (list.h - 2) / UiListRowRect(list, 0).h - 1;
  ASSERT_GT(page, 1);
  // Not while the focus is elsewhere.
  EXPECT_FALSE(keys.Press(UI_KEY_DOWN));
  EXPECT_EQ(UiListGetSelection(keys.dialog, 16), -1);
  keys.Focus(16);
  const uint32_t changed = 16 | UI_NOTIFY_CHANGED << 16;
  const struct {
    int32_t key, selection;
    bool moved;
  } steps[] = {
      {UI_KEY_DOWN, 0, true},  {UI_KEY_DOWN, 1, true},    {UI_KEY_END, 9, true},
      {UI_KEY_DOWN, 9, false}, {UI_KEY_PAGE_UP, 9 - page, true}, {UI_KEY_HOME, 0, true},
      {UI_KEY_UP, 0, false},   {UI_KEY_PAGE_DOWN, page, true},
  };
  for (const auto& step : steps) {
    EXPECT_TRUE(keys.Press(step.key)) << step.key;
    EXPECT_EQ(UiListGetSelection(keys.dialog, 16), step.selection) << step.key;
    EXPECT_EQ(keys.seen.commands, step.moved ? std::vector<uint32_t>{changed} : std::vector<uint32_t>{}) << step.key;
  }
}

// Characters go in turn with the keys to the edit the focus has come to by then: one that the focus
// came to has its text selected, which the first character replaces; one that kept the focus takes
// them at its caret. A character while the focus is on no edit goes to the dialog's procedure.
TEST(UiDialogKeys, CharactersLandInTheEditTheFocusHasComeTo) {
  const uint32_t smile = 0x1F600;
  const struct {
    int32_t from, key, mods;
    const char* text;   // of the edit afterwards, from "old"
  } cases[] = {
      {2, UI_KEY_TAB, 0, "a\u00e9\u20ac\U0001F600"},  // Tab from Cancel round to the edit
      {17, 'N', UI_MOD_ALT, "a\u00e9\u20ac\U0001F600"},  // the caption's mark
      {11, 0, 0, "olda\u00e9\u20ac\U0001F600"},  // the edit kept the focus, the caret at the end
  };
  for (const auto& c : cases) {
    KeysDialog keys;
    keys.Focus(c.from);
    UiSetControlText(keys.dialog, 11, "old");
    if (c.from == 11) UiSetEditSelection(keys.dialog, 11, 3, 3);
    const uint64_t before = UiModelInputPosted(keys.dialog);
    if (c.key) UiPostMessage(keys.dialog, UI_MSG_KEY_DOWN, static_cast<uintptr_t>(c.key), c.mods);
    for (uint32_t code : {uint32_t('a'), 0xE9u, 0x20ACu, smile}) UiPostMessage(keys.dialog, UI_MSG_CHAR, code, 0);
    UiPostMessage(keys.dialog, UI_MSG_KEY_DOWN, UI_KEY_TAB, 0);
    UiPostMessage(keys.dialog, UI_MSG_CHAR, 'x', 0);  // on the check box: no typing
    const uint64_t posted = UiModelInputPosted(keys.dialog);
    EXPECT_EQ(posted - before, c.key ? 7u : 6u);
    std::vector<uint32_t> characters;  // those the dialog's procedure was given
    for (UiMessage message; UiPeekMessage(&message);) {
      if (UiIsDialogMessage(keys.dialog, &message)) continue;
      if (message.message == UI_MSG_CHAR) characters.push_back(static_cast<uint32_t>(message.first));
      UiDispatchMessage(&message);
    }
    UiWindowView view;
    ASSERT_TRUE(UiModelWindowView(keys.dialog, &view));
    EXPECT_EQ(view.inputHandled, posted) << c.key;
    EXPECT_EQ(UiGetControlText(keys.dialog, 11), c.text) << c.key;
    EXPECT_EQ(characters, (std::vector<uint32_t>{'x'})) << c.key;
    EXPECT_EQ(keys.FocusId(), 13) << c.key;
  }
}

// Only an edit the user may change takes typing.
TEST(UiDialogKeys, CharactersPassOverReadOnlyAndDisabledEdits) {
  KeysDialog keys;
  for (bool readOnly : {true, false}) {
    const int32_t id = readOnly ? 12 : 11;
    if (!readOnly) UiEnableControl(keys.dialog, 11, false);
    keys.Focus(id);
    const UiMessage typed = {keys.dialog, UI_MSG_CHAR, 'q', 0};
    EXPECT_FALSE(UiIsDialogMessage(keys.dialog, &typed)) << id;
    EXPECT_EQ(UiGetControlText(keys.dialog, id), readOnly ? "log" : "") << id;
  }
}

const char kComboTemplate[] = R"(
dialog "combotest" "Combo Test" 200 100
  combo 20 "" 5 5 100 12
  edit 21 "" 5 25 100 12
  button 1 "OK" 100 80 40 14 default
  button 2 "Cancel" 150 80 40 14
end
)";

// A dialog with a combo box of ten items, the first selected and the box focused.
struct ComboDialog {
  Seen seen;
  UiWindow dialog, combo;
  ComboDialog() {
    UiAddTemplates(kComboTemplate);
    dialog = UiCreateDialog("combotest", UI_NO_WINDOW, RecordingProc, &seen);
    for (const char* item : {"Automatic", "2D blitting", "3D blitting", "bright", "Blue", "cyan", "dark", "e", "f", "g"})
      UiListAdd(dialog, 20, item);
    UiListSetSelection(dialog, 20, 0);
    combo = UiGetControl(dialog, 20);
    UiSetFocus(combo);
  }
  ~ComboDialog() { UiDestroyWindow(dialog); }
  // A key (or, with a character, the character typed) for the dialog engine: whether it took it,
  // once the messages it posted are handled.
  bool Press(int32_t key, int32_t mods = 0, uint32_t character = 0) {
    seen.commands.clear();
    const UiMessage message = character ? UiMessage{dialog, UI_MSG_CHAR, character, 0}
                                        : UiMessage{dialog, UI_MSG_KEY_DOWN, static_cast<uintptr_t>(key), mods};
    const bool taken = UiIsDialogMessage(dialog, &message);
    for (UiMessage waiting; UiPeekMessage(&waiting);) UiDispatchMessage(&waiting);
    return taken;
  }
  UiWindowView View() const {
    UiWindowView window;
    UiModelWindowView(dialog, &window);
    for (const UiWindowView& control : window.controls)
      if (control.handle == combo) return control;
    return {};
  }
};

// With the list open its keys stay in it: they move its highlight, Enter takes the highlighted item
// and Escape closes only the list; closed, the arrows change the choice and Enter is the dialog's.
TEST(UiDialogKeys, AComboBoxListOpensWithF4OrAltAndAnArrowAndKeepsItsKeys) {
  ComboDialog box;
  const uint32_t changed = 20 | UI_NOTIFY_CHANGED << 16;
  const struct {
    int32_t key, mods;
    bool open;
    int32_t highlight, selection;
    std::vector<uint32_t> commands;
  } steps[] = {
      {UI_KEY_DOWN, 0, false, -1, 1, {changed}},      // closed: the choice moves
      {UI_KEY_F4, 0, true, 1, 1, {}},                 // opens on the choice
      {UI_KEY_DOWN, 0, true, 2, 1, {}},               // the highlight moves, the choice stays
      {UI_KEY_END, 0, true, 9, 1, {}},
      {UI_KEY_DOWN, 0, true, 9, 1, {}},               // no going round
      {UI_KEY_HOME, 0, true, 0, 1, {}},
      {UI_KEY_PAGE_DOWN, 0, true, UI_COMBO_LIST_ROWS - 1, 1, {}},
      {UI_KEY_UP, 0, true, UI_COMBO_LIST_ROWS - 2, 1, {}},
      {UI_KEY_ESCAPE, 0, false, UI_COMBO_LIST_ROWS - 2, 1, {}},  // only the list closes
      {UI_KEY_DOWN, UI_MOD_ALT, true, 1, 1, {}},
      {UI_KEY_DOWN, 0, true, 2, 1, {}},
      {UI_KEY_ENTER, 0, false, 2, 2, {changed}},      // takes the item, presses no button
      {UI_KEY_UP, UI_MOD_ALT, true, 2, 2, {}},
      {UI_KEY_DOWN, 0, true, 3, 2, {}},
      {UI_KEY_F4, 0, false, 3, 3, {changed}},         // closing by F4 takes the item too
      {UI_KEY_ENTER, 0, false, 3, 3, {1}},            // closed: the default button
  };
  for (const auto& step : steps) {
    const std::string at = std::to_string(&step - steps);
    EXPECT_TRUE(box.Press(step.key, step.mods)) << at;
    const UiWindowView view = box.View();
    EXPECT_EQ(view.listOpen, step.open) << at;
    if (step.open) {
      EXPECT_EQ(view.listHighlight, step.highlight) << at;
    }
    EXPECT_EQ(view.selection, step.selection) << at;
    EXPECT_EQ(view.text, UiListItem(box.dialog, 20, step.selection)) << at;
    EXPECT_EQ(box.seen.commands, step.commands) << at;
  }
}

// A character goes to the next item that starts with it, in either case and going round: the
// choice while the list is closed, the highlight while it is open.
TEST(UiDialogKeys, ACharacterGoesToTheNextComboItemThatStartsWithIt) {
  ComboDialog box;
  const uint32_t changed = 20 | UI_NOTIFY_CHANGED << 16;
  const struct {
    uint32_t character;
    bool open;
    int32_t highlight, selection;
    std::vector<uint32_t> commands;
  } steps[] = {
      {'b', false, -1, 3, {changed}}, {'B', false, -1, 4, {changed}}, {'b', false, -1, 3, {changed}},
      {'3', false, -1, 2, {changed}}, {'z', false, -1, 2, {}},        {'a', false, -1, 0, {changed}},
      {0, true, 0, 0, {}},  // F4 opens the list
      {'b', true, 3, 0, {}},          {'b', true, 4, 0, {}},          {'C', true, 5, 0, {}},
  };
  for (const auto& step : steps) {
    const std::string at = std::to_string(&step - steps);
    EXPECT_TRUE(step.character ? box.Press(0, 0, step.character) : box.Press(UI_KEY_F4)) << at;
    const UiWindowView view = box.View();
    EXPECT_EQ(view.listOpen, step.open) << at;
    if (step.open) {
      EXPECT_EQ(view.listHighlight, step.highlight) << at;
    }
    EXPECT_EQ(view.selection, step.selection) << at;
    EXPECT_EQ(box.seen.commands, step.commands) << at;
  }
  // Enter and Escape as characters are not the list's.
  EXPECT_FALSE(box.Press(0, 0, 13));
  EXPECT_FALSE(box.Press(0, 0, 27));
  EXPECT_TRUE(box.View().listOpen);
}

// The list closes, taking nothing, when the focus leaves its box (Tab, a click elsewhere); a click
// on an item takes it, and the pointer moves the highlight.
TEST(UiDialogKeys, AComboBoxListClosesWithTheFocusAndTakesAClickedItem) {
  ComboDialog box;
  EXPECT_TRUE(box.Press(UI_KEY_F4));
  EXPECT_TRUE(box.Press(UI_KEY_DOWN));
  EXPECT_TRUE(box.Press(UI_KEY_TAB));
  EXPECT_FALSE(box.View().listOpen);
  EXPECT_EQ(box.View().selection, 0);
  EXPECT_EQ(UiGetControlId(UiGetFocus(box.dialog)), 21);

  UiSetFocus(box.combo);
  UiModelComboOpen(box.combo, true);
  EXPECT_TRUE(box.View().listOpen);
  UiSetFocus(UiGetControl(box.dialog, 21));  // a click on the edit
  EXPECT_FALSE(box.View().listOpen);

  UiSetFocus(box.combo);
  UiModelComboOpen(box.combo, true);
  UiModelComboHighlight(box.combo, 6);
  EXPECT_EQ(box.View().listHighlight, 6);
  UiModelComboHighlight(box.combo, 10);  // past the end: stays
  EXPECT_EQ(box.View().listHighlight, 6);
  box.seen.commands.clear();
  UiModelComboTake(box.combo, 5);
  for (UiMessage waiting; UiPeekMessage(&waiting);) UiDispatchMessage(&waiting);
  EXPECT_FALSE(box.View().listOpen);
  EXPECT_EQ(box.View().selection, 5);
  EXPECT_EQ(box.View().text, "cyan");
  EXPECT_EQ(box.seen.commands, std::vector<uint32_t>{20 | UI_NOTIFY_CHANGED << 16});
  // Closed, the pointer and a take do nothing.
  UiModelComboTake(box.combo, 2);
  EXPECT_EQ(box.View().selection, 5);
}

// The editing keys on a field of one line, with the modifiers each key carries, and the clipboard.
TEST(UiDialogKeys, EditingKeysChangeTheFieldInOrder) {
  const int32_t C = UI_MOD_CTRL, S = UI_MOD_SHIFT;
  const struct {
    const char* what;
    const char* text;
    int32_t start, end;  // the selection before
    std::vector<DialogInput> inputs;
    const char* after;
    int32_t selectionStart, selectionEnd;
  } cases[] = {
      {"BackSpaces, then typing", "qqqqqqqqqqqq", 12, 12,
       {Key(UI_KEY_BACKSPACE), Key(UI_KEY_BACKSPACE), Key(UI_KEY_BACKSPACE), Key(UI_KEY_BACKSPACE),
        Key(UI_KEY_BACKSPACE), Key(UI_KEY_BACKSPACE), Key(UI_KEY_BACKSPACE), Key(UI_KEY_BACKSPACE),
        Key(UI_KEY_BACKSPACE), Key(UI_KEY_BACKSPACE), Typed("ab")},
       "qqab", 4, 4},
      {"Ctrl+A, then typing", "p0.krv", 6, 6, {Key('A', C), Typed("clip2.krv")}, "clip2.krv", 9, 9},
      {"Shift+Home from the middle", "p0.krv", 3, 3, {Key(UI_KEY_HOME, S), Typed("xy")}, "xykrv", 2, 2},
      {"Shift+End from the middle", "p0.krv", 2, 2, {Key(UI_KEY_END, S)}, "p0.krv", 2, 6},
      {"Home, Right, Ctrl+Right, Left", "one two", 7, 7,
       {Key(UI_KEY_HOME), Key(UI_KEY_RIGHT), Key(UI_KEY_RIGHT, C), Key(UI_KEY_LEFT), Typed("X")}, "oneX two", 4, 4},
      {"Left collapses a selection to its start", "abcdef", 1, 4, {Key(UI_KEY_LEFT)}, "abcdef", 1, 1},
      {"Shift+Left over a character of two bytes", "a\u00e9", 3, 3, {Key(UI_KEY_LEFT, S)}, "a\u00e9", 3, 1},
      {"BackSpace deletes a whole character", "a\u20ac", 4, 4, {Key(UI_KEY_BACKSPACE)}, "a", 1, 1},
      {"Delete, and Ctrl+BackSpace a word", "one two three", 4, 4, {Key(UI_KEY_DELETE), Key(UI_KEY_END), Key(UI_KEY_BACKSPACE, C)},
       "one wo ", 7, 7},
      {"cut and paste", "abcdef", 0, 2, {Key('X', C), Key(UI_KEY_END), Key('V', C), Key(UI_KEY_HOME), Key(UI_KEY_INSERT, S)},
       "abcdefab", 2, 2},
      {"a line break goes no further into a field of one line", "", 0, 0, {Typed("ab"), Key(UI_KEY_ENTER, S)}, "ab", 2, 2},
      {"Ctrl+Z takes back a run of typing", "", 0, 0, {Typed("abc def"), Key('Z', C)}, "", 0, 0},
      {"Ctrl+Z again redoes it", "", 0, 0, {Typed("abc def"), Key('Z', C), Key('Z', C)}, "abc def", 7, 7},
      {"typing after a move is an edit of its own, Alt+BackSpace undoes it", "one", 3, 3,
       {Typed("x"), Key(UI_KEY_LEFT), Typed("y"), Key(UI_KEY_BACKSPACE, UI_MOD_ALT)}, "onex", 3, 3},
      {"a cut undone comes back selected", "abcdef", 0, 2, {Key('X', C), Key('Z', C)}, "abcdef", 0, 2},
      {"BackSpaces undone", "abc", 3, 3, {Key(UI_KEY_BACKSPACE), Key(UI_KEY_BACKSPACE), Key('Z', C)}, "ab", 2, 2},
      {"the program's text is no edit to undo", "set", 3, 3, {Key('Z', C)}, "set", 3, 3},
  };
  for (const auto& c : cases) {
    KeysDialog keys;
    UiSetControlText(keys.dialog, 11, c.text);
    UiSetEditSelection(keys.dialog, 11, c.start, c.end);
    Feed(keys.dialog, c.inputs);
    EXPECT_EQ(UiGetControlText(keys.dialog, 11), c.after) << c.what;
    int32_t start, end;
    UiGetEditSelection(keys.dialog, 11, &start, &end);
    EXPECT_EQ(start, c.selectionStart) << c.what;
    EXPECT_EQ(end, c.selectionEnd) << c.what;
  }
}

// The pointer on controls comes in turn with the keys: a press on the list's row that is already
// selected gives the list the focus before the Tab after it is read; a press in a field puts the
// caret at the character under it, a drag selects, a double press selects the word.
TEST(UiDialogKeys, PressesOnControlsComeInTurnWithTheKeys) {
  KeysDialog keys;
  UiListSetSelection(keys.dialog, 16, 0);
  UiSetControlText(keys.dialog, 11, "alpha beta");
  UiRect list;
  UiGetWindowRect(UiGetControl(keys.dialog, 16), &list);
  const UiRect row = UiListRowRect(list, 0);
  UiModelPostControlPointer(UiGetControl(keys.dialog, 16), UI_POINTER_PRESS, 0, row.x + 5, row.y + 2);
  Feed(keys.dialog, {Key(UI_KEY_TAB), Typed("x")});
  EXPECT_EQ(keys.FocusId(), 17);  // the button after the list, not the check box after the field
  EXPECT_EQ(UiGetControlText(keys.dialog, 11), "alpha beta");

  UiRect field;
  UiGetWindowRect(UiGetControl(keys.dialog, 11), &field);
  const UiRect area = UiEditTextArea(field, 0);
  const int32_t y = area.y + 2, alpha = UiTextWidth("alpha", 5, false);
  const UiWindow edit = UiGetControl(keys.dialog, 11);
  UiModelPostControlPointer(edit, UI_POINTER_PRESS, 0, area.x + alpha, y);
  Feed(keys.dialog, {Typed("!")});
  EXPECT_EQ(UiGetControlText(keys.dialog, 11), "alpha! beta");
  EXPECT_EQ(keys.FocusId(), 11);
  UiModelPostControlPointer(edit, UI_POINTER_PRESS, 0, area.x + 1, y);
  UiModelPostControlPointer(edit, UI_POINTER_DRAG, 0, area.x + alpha, y);
  Feed(keys.dialog, {Typed("A")});
  EXPECT_EQ(UiGetControlText(keys.dialog, 11), "A! beta");
  const int32_t be = area.x + UiTextWidth("A! be", 5, false);
  UiModelPostControlPointer(edit, UI_POINTER_PRESS, 0, be, y);
  UiModelPostControlPointer(edit, UI_POINTER_DOUBLE, 0, be, y);
  Feed(keys.dialog, {Typed("gamma")});
  EXPECT_EQ(UiGetControlText(keys.dialog, 11), "A! gamma");
}

// A second press that the back end hears as a double one is a double click only on the control, the
// row of a list and the word of a field that the press before it fell on; otherwise it is a press of
// its own, and the one after a double click is a press again.
TEST(UiDialogKeys, ADoubleClickIsTwoPressesOnOneRowOrWord) {
  KeysDialog keys;
  const UiWindow list = UiGetControl(keys.dialog, 16), edit = UiGetControl(keys.dialog, 11);
  UiRect listRect, field;
  UiGetWindowRect(list, &listRect);
  UiGetWindowRect(edit, &field);
  const auto row = [&](int32_t index) {
    const UiRect r = UiListRowRect(listRect, index);
    return std::pair{r.x + 5, r.y + r.h / 2};
  };
  const uint32_t changed = 16 | UI_NOTIFY_CHANGED << 16, doubled = 16 | UI_NOTIFY_DOUBLE_CLICKED << 16;
  const struct {
    const char* what;
    std::vector<std::pair<UiControlPointer, int32_t>> presses;  // on rows of the list
    std::vector<uint32_t> commands;
    int32_t selection;
  } cases[] = {
      {"two presses on one row", {{UI_POINTER_PRESS, 2}, {UI_POINTER_DOUBLE, 2}}, {changed, changed, doubled}, 2},
      {"a double press on the row below", {{UI_POINTER_PRESS, 2}, {UI_POINTER_DOUBLE, 3}}, {changed, changed}, 3},
      {"a third press", {{UI_POINTER_PRESS, 2}, {UI_POINTER_DOUBLE, 2}, {UI_POINTER_DOUBLE, 2}},
       {changed, changed, doubled, changed}, 2},
      {"a fourth press", {{UI_POINTER_PRESS, 2}, {UI_POINTER_DOUBLE, 2}, {UI_POINTER_DOUBLE, 2}, {UI_POINTER_DOUBLE, 2}},
       {changed, changed, doubled, changed, changed, doubled}, 2},
  };
  for (const auto& c : cases) {
    keys.seen.commands.clear();
    for (const auto& [action, index] : c.presses) UiModelPostControlPointer(list, action, 0, row(index).first, row(index).second);
    Feed(keys.dialog, {});
    EXPECT_EQ(keys.seen.commands, c.commands) << c.what;
    EXPECT_EQ(UiListGetSelection(keys.dialog, 16), c.selection) << c.what;
  }
  // A double press on another control is a press there.
  UiModelPostControlPointer(list, UI_POINTER_PRESS, 0, row(1).first, row(1).second);
  keys.seen.commands.clear();
  UiSetControlText(keys.dialog, 11, "alpha beta");
  const UiRect area = UiEditTextArea(field, 0);
  const int32_t y = area.y + 2, inAlpha = area.x + UiTextWidth("al", 2, false),
                inBeta = area.x + UiTextWidth("alpha be", 8, false);
  UiModelPostControlPointer(edit, UI_POINTER_DOUBLE, 0, inAlpha, y);
  Feed(keys.dialog, {Typed("X")});
  EXPECT_EQ(UiGetControlText(keys.dialog, 11), "alXpha beta") << "a double press after a press on the list";
  // In a field, a second press on another word places the caret; on the same word it selects it.
  UiModelPostControlPointer(edit, UI_POINTER_PRESS, 0, inAlpha, y);
  UiModelPostControlPointer(edit, UI_POINTER_DOUBLE, 0, area.x + UiTextWidth("alXpha be", 9, false), y);
  Feed(keys.dialog, {Typed("Y")});
  EXPECT_EQ(UiGetControlText(keys.dialog, 11), "alXpha beYta") << "presses on two words";
  UiModelPostControlPointer(edit, UI_POINTER_PRESS, 0, inBeta, y);
  UiModelPostControlPointer(edit, UI_POINTER_DOUBLE, 0, inBeta, y);
  Feed(keys.dialog, {Typed("gamma")});
  EXPECT_EQ(UiGetControlText(keys.dialog, 11), "alXpha gamma") << "two presses on one word";
}

// The program's text shows at once in the field the user types in, whatever it held before, and
// typing goes on from it; a long text is kept, shown scrolled to the caret, and edited whole.
TEST(UiDialogKeys, TextSetWhileTheFieldHasTheFocusIsTheOneEdited) {
  KeysDialog keys;
  Feed(keys.dialog, {Typed("s10-e10;30")});
  UiSetControlText(keys.dialog, 11, "1-4;8;20-e");
  Feed(keys.dialog, {Typed(";30")});
  EXPECT_EQ(UiGetControlText(keys.dialog, 11), "1-4;8;20-e;30");
  std::string range;
  for (int i = 1; range.size() < 2000; ++i) range += std::to_string(i) + ";";
  UiSetControlText(keys.dialog, 11, range.c_str());
  Feed(keys.dialog, {Key(UI_KEY_BACKSPACE), Typed("e")});
  range.back() = 'e';
  EXPECT_EQ(UiGetControlText(keys.dialog, 11), range);
  UiWindowView view;
  ASSERT_TRUE(UiModelWindowView(keys.dialog, &view));
  for (const UiWindowView& control : view.controls) {
    if (control.id != 11) continue;
    const UiRect area = UiEditTextArea(control.rect, control.flags);
    const int32_t caretX = UiTextWidth(range.data(), range.size(), false) - control.editScrollX;
    EXPECT_GT(control.editScrollX, 0);
    EXPECT_GE(caretX, 0);
    EXPECT_LT(caretX, area.w);
  }
  Feed(keys.dialog, {Key(UI_KEY_HOME)});
  ASSERT_TRUE(UiModelWindowView(keys.dialog, &view));
  for (const UiWindowView& control : view.controls)
    if (control.id == 11) {
      EXPECT_EQ(control.editScrollX, 0);
    }
}

// The scroll of the field 11 as the view shows it.
int32_t FieldScroll(UiWindow dialog) {
  UiWindowView view;
  if (!UiModelWindowView(dialog, &view)) return -1;
  for (const UiWindowView& control : view.controls)
    if (control.id == 11) return control.editScrollX;
  return -1;
}

// A name a little wider than its field shows from its start, its first letter whole, while the field
// has no focus; with the focus it shows its end, where the caret is, and leaving it shows the start
// again. A click on the field without the focus puts the caret where the letters were drawn.
TEST(UiDialogKeys, AFieldWithoutTheFocusShowsItsTextFromTheStart) {
  KeysDialog keys;
  std::string name = "alpha_";
  UiRect field;
  UiGetWindowRect(UiGetControl(keys.dialog, 11), &field);
  const UiRect area = UiEditTextArea(field, 0);
  while (UiTextWidth(name.data(), name.size(), false) <= area.w + 3) name += "x";
  name += ".kv2";
  keys.Focus(17);
  UiSetControlText(keys.dialog, 11, name.c_str());
  EXPECT_EQ(FieldScroll(keys.dialog), 0) << "set while another control had the focus";
  keys.Focus(11);
  EXPECT_GT(FieldScroll(keys.dialog), 0) << "the caret at its end is in view";
  keys.Focus(16);
  EXPECT_EQ(FieldScroll(keys.dialog), 0) << "the focus left";
  UiModelPostControlPointer(UiGetControl(keys.dialog, 11), UI_POINTER_PRESS, 0,
                            area.x + UiTextWidth("alpha", 5, false), area.y + 2);
  Feed(keys.dialog, {Typed("!")});
  EXPECT_EQ(UiGetControlText(keys.dialog, 11), "alpha!" + name.substr(5));
}

// The menu of a field: its items greyed where they would do nothing.
TEST(UiDialogKeys, AFieldsMenuGreysWhatWouldDoNothing) {
  const auto greyed = [](const std::string& text, int32_t anchor, int32_t caret, bool undo, bool canPaste) {
    UiEditState edit;
    edit.text = text;
    edit.anchor = anchor;
    edit.caret = caret;
    edit.undo.held = undo;
    std::string marks;
    for (const UiMenuItem& item : UiEditMenuItems(edit, canPaste))
      marks += !item.text ? '|' : item.greyed ? '-' : '+';
    return marks;
  };
  const struct {
    const char* what;
    std::string text;
    int32_t anchor, caret;
    bool undo, canPaste;
    const char* marks;  // Undo | Cut Copy Paste Delete | Select All
  } cases[] = {
      {"an empty field", "", 0, 0, false, false, "-|----|-"},
      {"an empty field, text to paste", "", 0, 0, false, true, "-|--+-|-"},
      {"a caret in the text", "clip.kv2", 4, 4, false, true, "-|--+-|+"},
      {"part selected, an edit made", "clip.kv2", 0, 4, true, false, "+|++-+|+"},
      {"all selected, backwards", "clip.kv2", 8, 0, false, true, "-|++++|-"},
  };
  for (const auto& c : cases) EXPECT_EQ(greyed(c.text, c.anchor, c.caret, c.undo, c.canPaste), c.marks) << c.what;
  std::vector<std::string> texts;
  for (const UiMenuItem& item : UiEditMenuItems(UiEditState{}, true)) texts.push_back(item.text ? item.text : "");
  EXPECT_EQ(texts, (std::vector<std::string>{"&Undo", "", "Cu&t", "&Copy", "&Paste", "&Delete", "", "Select &All"}));
}

// A right click on a field gives it the focus and keeps its selection; the item picked from its menu
// acts on it as its key does, and a greyed one does nothing.
TEST(UiDialogKeys, ARightClickOnAFieldFocusesItAndItsMenuEdits) {
  KeysDialog keys;
  UiSetControlText(keys.dialog, 11, "clip.kv2");
  UiSetEditSelection(keys.dialog, 11, 4, 4);
  keys.Focus(17);
  UiSetClipboardText("before");
  const UiWindow edit = UiGetControl(keys.dialog, 11);
  UiRect field;
  UiGetWindowRect(edit, &field);
  const struct {
    const char* what;
    const char* pick;
    const char* text;
    int32_t start, end;
    const char* clipboard;
  } steps[] = {
      {"dismissed: the focus came, the selection stayed", "0", "clip.kv2", 4, 4, "before"},
      {"Cut without a selection is greyed", "3", "clip.kv2", 4, 4, "before"},
      {"Paste", "5", "clipbefore.kv2", 10, 10, "before"},
      {"Select All", "8", "clipbefore.kv2", 0, 14, "before"},
      {"Cut", "3", "", 0, 0, "clipbefore.kv2"},
      {"Undo", "1", "clipbefore.kv2", 0, 14, "clipbefore.kv2"},
      {"Delete", "6", "", 0, 0, "clipbefore.kv2"},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(UiSetScriptedMenuPicks(step.pick));
    UiModelPostControlPointer(edit, UI_POINTER_MENU, 0, field.x + 5, field.y + 5);
    Feed(keys.dialog, {});
    EXPECT_EQ(keys.FocusId(), 11) << step.what;
    EXPECT_EQ(UiGetControlText(keys.dialog, 11), step.text) << step.what;
    int32_t start, end;
    UiGetEditSelection(keys.dialog, 11, &start, &end);
    EXPECT_EQ(std::min(start, end), step.start) << step.what;
    EXPECT_EQ(std::max(start, end), step.end) << step.what;
    std::string clipboard;
    UiGetClipboardText(&clipboard);
    EXPECT_EQ(clipboard, step.clipboard) << step.what;
  }
  UiSetScriptedMenuPicks(nullptr);
  // A read-only field opens no menu.
  ASSERT_TRUE(UiSetScriptedMenuPicks("8"));
  UiModelPostControlPointer(UiGetControl(keys.dialog, 12), UI_POINTER_MENU, 0, field.x + 5, field.y + 25);
  Feed(keys.dialog, {});
  EXPECT_EQ(keys.FocusId(), 11);
  UiSetScriptedMenuPicks(nullptr);
}

// A field of several lines keeps Enter for a line break and moves between lines with Up and Down.
TEST(UiDialogKeys, AFieldOfSeveralLinesTakesEnterUpAndDown) {
  UiAddTemplates(R"(
dialog "linestest" "Lines" 200 100
  edit 11 "" 5 5 150 60 multiline
  button 1 "OK" 100 80 40 14 default
end
)");
  Seen seen;
  const UiWindow dialog = UiCreateDialog("linestest", UI_NO_WINDOW, RecordingProc, &seen);
  UiSetFocus(UiGetControl(dialog, 11));
  Feed(dialog, {Typed("one"), Key(UI_KEY_ENTER), Typed("three"), Key(UI_KEY_UP), Typed("+"), Key(UI_KEY_DOWN),
                Key(UI_KEY_END), Typed("!")});
  EXPECT_EQ(UiGetControlText(dialog, 11), "one+\r\nthree!");
  EXPECT_EQ(seen.commands, std::vector<uint32_t>(11, 11u | UI_NOTIFY_CHANGED << 16));  // no OK
  UiDestroyWindow(dialog);
}

TEST(UiDialogKeys, AMnemonicIsTheLetterAfterASingleAmpersand) {
  const std::pair<const char*, int32_t> cases[] = {
      {"&Open", 'o'}, {"C&onvert", 'o'}, {"Loop && repeat", 0}, {"&&&X", 'x'}, {"plain", 0}, {"end&", 0}, {"", 0},
  };
  for (const auto& [text, letter] : cases) EXPECT_EQ(UiMnemonicOf(text), letter) << text;
}

// Letters that several controls mark, and the radios of a group: "&Output file:" captions the
// field 21; "a&udio" and "&Up", "C&onvert" and the caption, the radio "&HDR" and the button "&Help"
// share a letter; "&Single" is alone.
const char kSharedTemplate[] = R"(
dialog "sharedtest" "Shared Test" 200 140
  static 20 "&Output file:" 5 5 40 8
  edit 21 "" 50 5 100 12
  check 22 "Compress a&udio" 5 20 80 9
  button 23 "&Up" 100 20 40 14
  button 24 "C&onvert" 150 20 40 14
  radio 25 "&HDR" 5 40 60 9 group
  radio 26 "Second" 5 50 60 9
  radio 27 "Third" 5 60 60 9 disabled
  radio 28 "Fourth" 5 70 60 9
  radio 29 "Other group" 5 80 60 9 group
  button 30 "&Help" 100 40 40 14
  button 31 "&Single" 100 60 40 14
  button 1 "OK" 100 120 40 14 default
  button 2 "Cancel" 150 120 40 14
end
)";

struct SharedDialog {
  Seen seen;
  UiWindow dialog;
  SharedDialog() {
    UiAddTemplates(kSharedTemplate);
    dialog = UiCreateDialog("sharedtest", UI_NO_WINDOW, RecordingProc, &seen);
    UiClickControl(dialog, 25);
    UiSetFocus(UiGetControl(dialog, 21));
    Settle();
  }
  ~SharedDialog() { UiDestroyWindow(dialog); }
  void Settle() {
    for (UiMessage waiting; UiPeekMessage(&waiting);)
      if (!UiIsDialogMessage(dialog, &waiting)) UiDispatchMessage(&waiting);
    seen.commands.clear();
  }
  int32_t FocusId() { return UiGetControlId(UiGetFocus(dialog)); }
  std::vector<int32_t> Checks() {
    std::vector<int32_t> checks;
    for (int32_t id = 22; id <= 29; ++id) checks.push_back(UiGetCheck(dialog, id));
    return checks;
  }
};

TEST(UiDialogKeys, ALetterSeveralControlsMarkOnlyMovesTheFocusAmongThem) {
  const struct {
    int32_t letter;
    std::vector<int32_t> focus;  // after each Alt and the letter, from the field 21
  } cases[] = {
      {'U', {22, 23, 22}},
      {'O', {24, 21, 24}},   // the caption's turn gives the focus to its field
      {'H', {25, 30, 25}},
  };
  for (const auto& c : cases) {
    SharedDialog shared;
    const std::vector<int32_t> checks = shared.Checks();
    std::vector<int32_t> focus;
    for (size_t i = 0; i < c.focus.size(); ++i) {
      Feed(shared.dialog, {Key(c.letter, UI_MOD_ALT)});
      focus.push_back(shared.FocusId());
    }
    EXPECT_EQ(focus, c.focus) << char(c.letter);
    EXPECT_EQ(shared.Checks(), checks) << char(c.letter);
    EXPECT_TRUE(shared.seen.commands.empty()) << char(c.letter);
  }
  // A letter one control marks presses it; so does a shared one once the other is disabled.
  SharedDialog shared;
  Feed(shared.dialog, {Key('S', UI_MOD_ALT)});
  EXPECT_EQ(shared.seen.commands, std::vector<uint32_t>{31});
  UiEnableControl(shared.dialog, 23, false);
  Feed(shared.dialog, {Key('U', UI_MOD_ALT)});
  EXPECT_EQ(shared.FocusId(), 22);
  EXPECT_EQ(UiGetCheck(shared.dialog, 22), 1);
}

// Space goes down and up on the control with the focus: a button is pressed once, a check box
// toggled, a radio selected; a release after the focus moved on clicks nothing.
TEST(UiDialogKeys, SpaceClicksTheFocusedButtonCheckBoxOrRadioOnItsRelease) {
  const struct {
    int32_t focus;
    std::vector<DialogInput> inputs;
    std::vector<uint32_t> commands;
    std::vector<int32_t> checks;  // 22 to 29 afterwards; 25 starts selected
  } cases[] = {
      {23, {Key(UI_KEY_SPACE), Key(UI_KEY_SPACE), KeyUp(UI_KEY_SPACE)}, {23}, {0, 0, 0, 1, 0, 0, 0, 0}},
      {22, {Key(UI_KEY_SPACE), KeyUp(UI_KEY_SPACE)}, {22}, {1, 0, 0, 1, 0, 0, 0, 0}},
      {26, {Key(UI_KEY_SPACE), KeyUp(UI_KEY_SPACE)}, {26}, {0, 0, 0, 0, 1, 0, 0, 0}},
      {23, {Key(UI_KEY_SPACE), Key(UI_KEY_TAB), KeyUp(UI_KEY_SPACE)}, {}, {0, 0, 0, 1, 0, 0, 0, 0}},
      {21, {Key(UI_KEY_SPACE), Typed(" "), KeyUp(UI_KEY_SPACE)}, {21 | UI_NOTIFY_CHANGED << 16}, {0, 0, 0, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SharedDialog shared;
    UiSetFocus(UiGetControl(shared.dialog, c.focus));
    Feed(shared.dialog, c.inputs);
    EXPECT_EQ(shared.seen.commands, c.commands) << c.focus;
    EXPECT_EQ(shared.Checks(), c.checks) << c.focus;
  }
}

// The arrows on a radio move the focus and the selection to the next radio of its group, going
// round, past a disabled one and never into the next group.
TEST(UiDialogKeys, ArrowsMoveAmongTheRadiosOfAGroup) {
  SharedDialog shared;
  UiSetFocus(UiGetControl(shared.dialog, 25));
  std::vector<int32_t> focus, selected;
  for (int32_t key : {UI_KEY_DOWN, UI_KEY_RIGHT, UI_KEY_DOWN, UI_KEY_UP, UI_KEY_LEFT}) {
    Feed(shared.dialog, {Key(key)});
    focus.push_back(shared.FocusId());
    for (int32_t id = 25; id <= 29; ++id)
      if (UiGetCheck(shared.dialog, id)) selected.push_back(id);
  }
  EXPECT_EQ(focus, (std::vector<int32_t>{26, 28, 25, 28, 26}));
  EXPECT_EQ(selected, focus);
}

// A radio group is one tab stop: Tab and Shift+Tab come to its checked radio, or to its first where
// none is checked, and pass over the others.
TEST(UiDialogKeys, ARadioGroupIsOneTabStopAtItsCheckedRadio) {
  SharedDialog shared;
  const auto walk = [&](int32_t from, int32_t mods, int count) {
    UiSetFocus(UiGetControl(shared.dialog, from));
    std::vector<int32_t> focus;
    for (int i = 0; i < count; ++i) {
      Feed(shared.dialog, {Key(UI_KEY_TAB, mods)});
      focus.push_back(shared.FocusId());
    }
    return focus;
  };
  EXPECT_EQ(walk(24, 0, 3), (std::vector<int32_t>{25, 29, 30})) << "25 checked; 29's group has none checked";
  UiClickControl(shared.dialog, 28);
  shared.Settle();
  EXPECT_EQ(walk(24, 0, 2), (std::vector<int32_t>{28, 29}));
  EXPECT_EQ(walk(30, UI_MOD_SHIFT, 3), (std::vector<int32_t>{29, 28, 24}));
}

// A character typed on a focused list selects the next row that starts with it, in either case,
// going round; one that starts no row leaves the selection.
TEST(UiDialogKeys, ACharacterGoesToTheNextListRowThatStartsWithIt) {
  KeysDialog keys;
  UiListClear(keys.dialog, 16);
  for (const char* item : {"sub/", "clip1.krv", "clip2.krv", "folder/", "Fast.kv2"}) UiListAdd(keys.dialog, 16, item);
  UiListSetSelection(keys.dialog, 16, 2);
  keys.Focus(16);
  std::vector<int32_t> rows;
  for (const char* typed : {"f", "F", "f", "z", "c", "s"}) {
    Feed(keys.dialog, {Typed(typed)});
    rows.push_back(UiListGetSelection(keys.dialog, 16));
  }
  EXPECT_EQ(rows, (std::vector<int32_t>{3, 4, 3, 3, 1, 0}));
}

}  // namespace
