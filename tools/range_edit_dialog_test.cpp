// The frame-range editor's kind dialogs headless: what each dialog's fields make (or the message that
// refuses them), entries filled back into their dialog, modal runs driven by a test hook, the Add
// menu by scripted picks, and random entries through switch text and back.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "resources/resources.h"
#include "shell/switches.h"
#include "tools/range_editor.h"

namespace {

void RegisterTemplates() {
  // A function-local static is initialised once, so the comma expression registers the resources
  // on the first call only, however many dialogs ask for it.
  static bool registered = (ResourcesRegister(), true);
  (void)registered;
}

// One kind dialog, made from its template without running it.
struct KindDialog {
  UiWindow dialog;
  // The dialog runs with UiDefWindowProc and not its own procedure, so nothing fills the controls
  // or reacts to OK; the tests call RangeEditDlgFill and RangeEditDlgStore themselves. The object
  // owns the window and destroys it, so it must not be copied.
  explicit KindDialog(int32_t kind) {
    RegisterTemplates();
    dialog = UiCreateDialog(RangeEditKindTemplate(kind), UI_NO_WINDOW, UiDefWindowProc, nullptr);
  }
  ~KindDialog() { UiDestroyWindow(dialog); }
};

// The switch text of an entry, or the message that refused the fields. checked: a control clicked,
// or minus a radio cleared.
std::string Store(int32_t kind, int32_t mask, const std::vector<const char*>& values, const char* frames,
                  int32_t checked = 0) {
  KindDialog d(kind);
  EXPECT_NE(d.dialog, UI_NO_WINDOW) << kind;
  // Filling with null sets the starting choices of a new entry: the even field for deinterlace,
  // the first radio for the rate kinds. It has to come before the click below, or it would undo
  // the choice.
  RangeEditDlgFill(d.dialog, kind, nullptr);
  for (size_t i = 0; i < values.size(); ++i) UiSetControlText(d.dialog, RANGE_ID_VALUE1 + int32_t(i), values[i]);
  UiSetControlText(d.dialog, RANGE_ID_FRAMES, frames);
  // A positive id is clicked, which also has to clear the other radio: StoreValues looks at the
  // even field first, so /deinterlace2 comes out only if even went off. A negative id clears a
  // radio the fill has set, leaving no field chosen.
  if (checked > 0) UiClickControl(d.dialog, checked);
  if (checked < 0) UiSetCheck(d.dialog, -checked, 0);
  RangeEditEntry entry;
  const std::string problem = RangeEditDlgStore(d.dialog, kind, mask, &entry);
  if (!problem.empty()) return problem;
  std::string text = RangeEditEntrySwitch(entry);
  // On success the entry owns the frame list, so it is freed here; after a refusal there is
  // nothing to free.
  RangeEditFreeEntry(&entry);
  return text;
}

// Turns a text with exactly one switch into an entry. The text is copied to a buffer first,
// because RangeEditParse takes out the switches it understands. Clearing the vector without
// freeing leaves the returned copy as owner of the frames, and the caller passes it to
// RangeEditFreeEntry.
RangeEditEntry ParseOne(const char* text, int32_t mask) {
  RangeEditor editor;
  RangeEditInit(&editor, mask, 530, 531, 532, 533, 534, 535);
  std::vector<char> buffer(SWITCH_TEXT_SIZE);
  std::snprintf(buffer.data(), buffer.size(), "%s", text);
  RangeEditParse(&editor, buffer.data());
  EXPECT_EQ(editor.entries.size(), 1u) << text;
  RangeEditEntry entry = editor.entries.empty() ? RangeEditEntry{} : editor.entries[0];
  editor.entries.clear();
  return entry;
}

constexpr const char* kNotANumber = "One of the values isn't a number.";
constexpr const char* kFrames =
    "The frames are a list like 1-4 8 e10-e: frame numbers from 1, s for the first frame and e for the last, s10 "
    "ten frames in from the start, e10 ten back from the end.";

TEST(RangeEditDialogs, FieldsMakeEntriesOrSayWhatIsWrong) {
  const std::string long63(63, '1');
  // The values go to the fields from RANGE_ID_VALUE1 up, and want is either the switch text or the
  // message. Masks 3 and 7 differ in the lossless bit, which is why a data rate of -1 is refused
  // with one and gives /d-1 with the other.
  const struct {
    int32_t kind, mask;
    std::vector<const char*> values;
    const char* frames;
    int32_t checked;
    std::string want;
  } cases[] = {
      {RANGE_KIND_INCLUDE, 3, {}, "1-100", 0, " /i(1-100)"},
      {RANGE_KIND_INCLUDE, 3, {}, " ", 0,
       "Give the frames to include (blank would be all of them, which is the same as no include)."},
      {RANGE_KIND_INCLUDE, 3, {}, "1-", 0, " /i(1-e)"},
      {RANGE_KIND_INCLUDE, 3, {}, "e-s", 0, " /i(e-1)"},
      {RANGE_KIND_INCLUDE, 3, {}, "x", 0, kFrames},
      {RANGE_KIND_DATA_RATE, 3, {"500000"}, "", 0, " /d500000"},
      {RANGE_KIND_DATA_RATE, 3, {"0"}, "t5.5-t10", 0, " /d0(t5.5-t10)"},
      {RANGE_KIND_DATA_RATE, 3, {"1000.9"}, "", 0, " /d1000"},
      {RANGE_KIND_DATA_RATE, 3, {""}, "", 0, "Give the data rate in bytes per second (0 = the automatic rate)."},
      {RANGE_KIND_DATA_RATE, 3, {"500"}, "", 0,
       "The data rate must be at least 1000 bytes per second (0 = the automatic rate)."},
      {RANGE_KIND_DATA_RATE, 3, {"-1"}, "", 0,
       "The data rate must be at least 1000 bytes per second (0 = the automatic rate)."},
      {RANGE_KIND_DATA_RATE, 7, {"-1"}, "", 0, " /d-1"},
      {RANGE_KIND_DATA_RATE, 7, {"500"}, "", 0,
       "The data rate must be at least 1000 bytes per second (0 = the automatic rate, -1 = lossless)."},
      {RANGE_KIND_DATA_RATE, 3, {"", "50.7"}, "", RANGE_ID_MODE2, " /d50"},
      {RANGE_KIND_DATA_RATE, 3, {"", "201"}, "", RANGE_ID_MODE2, "The percentage must be from 1 to 200."},
      {RANGE_KIND_DATA_RATE, 3, {"", ""}, "", RANGE_ID_MODE2, "The percentage must be from 1 to 200."},
      {RANGE_KIND_PEAK_RATE, 3, {"3"}, "", 0, " /m3"},
      {RANGE_KIND_PEAK_RATE, 3, {"2.555"}, "e10-e", 0, " /m2.56(e10-e)"},
      {RANGE_KIND_PEAK_RATE, 3, {"10.5"}, "", 0, "The multiple must be from 1.0 to 10.0."},
      {RANGE_KIND_PEAK_RATE, 3, {"", "1000"}, "", RANGE_ID_MODE2, " /peakdatarate1000"},
      {RANGE_KIND_PEAK_RATE, 3, {"", "250000"}, "", RANGE_ID_MODE2, " /m250000"},
      {RANGE_KIND_PEAK_RATE, 3, {"", "999"}, "", RANGE_ID_MODE2,
       "The peak data rate must be at least 1000 bytes per second."},
      {RANGE_KIND_KEY_FRAMES, 3, {""}, "5 9", 0, " /keyframes(5;9)"},
      {RANGE_KIND_KEY_FRAMES, 3, {"1"}, "", 0, " /keyframes"},
      {RANGE_KIND_KEY_FRAMES, 3, {"30"}, "", 0, " /keyframes30"},
      {RANGE_KIND_KEY_FRAMES, 3, {"2.5"}, "", 0,
       "The count is a whole number of frames (blank = every listed frame)."},
      {RANGE_KIND_KEY_FRAMES, 3, {"0"}, "", 0, "The count is a whole number of frames (blank = every listed frame)."},
      {RANGE_KIND_CROP, 3, {"8", "", "320", "240"}, "", 0, " /crop8,0,320,240"},
      {RANGE_KIND_CROP, 3, {"8", "-1", "", ""}, "", 0, "The crop values can't be negative."},
      {RANGE_KIND_CROP, 3, {"", "", "", ""}, "", 0, "Give the crop window."},
      {RANGE_KIND_PAD, 3, {"", "720"}, "", 0, " /pad0,720"},
      {RANGE_KIND_PAD, 3, {"-2", "720"}, "", 0, "The size can't be negative."},
      {RANGE_KIND_PAD, 3, {"", ""}, "", 0, "Give a width or a height (or both)."},
      {RANGE_KIND_SCALE, 3, {"640", "-1"}, "", 0, " /scale640,-1"},
      {RANGE_KIND_POINT_SCALE, 3, {"-0.5", ""}, "", 0, " /pointscale-0.5,0"},
      {RANGE_KIND_SCALE, 3, {"0", ""}, "", 0, "Give a width or a height (or both)."},
      {RANGE_KIND_SMOOTH, 3, {"1"}, "", 0, " /smooth1"},
      {RANGE_KIND_SMOOTH, 3, {"100.5"}, "", 0, "The smoothing must be above 0 and at most 100."},
      {RANGE_KIND_SMOOTH, 3, {"0"}, "", 0, "The smoothing must be above 0 and at most 100."},
      {RANGE_KIND_DENOISE, 3, {"", ""}, "", 0, " /denoise0.05,2"},
      {RANGE_KIND_DENOISE, 3, {"0.1", "8"}, "", 0, " /denoise0.1,8"},
      {RANGE_KIND_DENOISE, 3, {"1.5", ""}, "", 0,
       "The strength is a fraction of the brightness range, above 0 and up to 1 (0.05 is typical)."},
      {RANGE_KIND_DENOISE, 3, {"", "9"}, "", 0, "The radius is 1 to 8 pixels."},
      {RANGE_KIND_TEMPORAL, 3, {""}, "", 0, " /temporaldenoise0.03"},
      {RANGE_KIND_TEMPORAL, 3, {"0"}, "", 0,
       "The strength is a fraction of the brightness range, above 0 and up to 1 (0.03 is typical)."},
      {RANGE_KIND_DEINTERLACE, 3, {}, "", 0, " /deinterlace1"},
      {RANGE_KIND_DEINTERLACE, 3, {}, "", RANGE_ID_ODD, " /deinterlace2"},
      {RANGE_KIND_DEINTERLACE, 3, {}, "", RANGE_ID_BLEND, " /deinterlace9"},
      {RANGE_KIND_DEINTERLACE, 3, {}, "", -RANGE_ID_EVEN, "Pick the field to keep."},
      {RANGE_KIND_CONTRAST, 3, {"0.25"}, "", 0, " /contrast0.25"},
      {RANGE_KIND_CONTRAST, 3, {"0.6"}, "", 0, "The contrast must be above 0 and at most 0.5."},
      {RANGE_KIND_BLACK_CLAMP, 3, {"0.1"}, "", 0, " /blackclamp0.1"},
      {RANGE_KIND_BLACK_CLAMP, 3, {""}, "", 0, "The black clamp must be above 0 and at most 1."},
      {RANGE_KIND_BRIGHTNESS, 3, {"0.5", "1.5"}, "", 0, " /brightness0.5,1.5"},
      {RANGE_KIND_BRIGHTNESS, 3, {"2", ""}, "", 0, " /brightness2"},
      {RANGE_KIND_BRIGHTNESS, 3, {"1", "1"}, "", 0, "A brightness of 1.0 at both ends changes nothing."},
      {RANGE_KIND_BRIGHTNESS, 3, {"1", "-1"}, "", 0,
       "The brightness multipliers must be 0 or more (1.0 changes nothing)."},
      {RANGE_KIND_BRIGHTNESS, 3, {"", "2"}, "", 0,
       "The brightness multipliers must be 0 or more (1.0 changes nothing)."},
      {RANGE_KIND_GAMMA, 3, {"2.2"}, "", 0, " /gamma2.2"},
      {RANGE_KIND_GAMMA, 3, {"1.0"}, "", 0, "The gamma must be above 0 (1.0 changes nothing)."},
      {RANGE_KIND_SATURATION, 3, {"0"}, "", 0, " /saturation0"},
      {RANGE_KIND_SATURATION, 3, {"1"}, "", 0, "The saturation must be 0 or more (1.0 changes nothing)."},
      // Values that are no numbers, and ratios that are.
      {RANGE_KIND_GAMMA, 3, {"abc"}, "", 0, kNotANumber},
      {RANGE_KIND_GAMMA, 3, {"1.5.5"}, "", 0, kNotANumber},
      {RANGE_KIND_GAMMA, 3, {"-"}, "", 0, kNotANumber},
      {RANGE_KIND_GAMMA, 3, {"."}, "", 0, kNotANumber},
      {RANGE_KIND_GAMMA, 3, {long63.c_str()}, "", 0, kNotANumber},
      {RANGE_KIND_GAMMA, 3, {" 9;4 "}, "", 0, " /gamma2.25"},
  };
  // Several results differ from what was typed: 1000.9 is cut to 1000, a multiple of 2.555 is
  // rounded to 2.56, a key frame count of 1 is dropped, a blank crop field becomes 0, blank
  // denoise fields become 0.05 and 2, and the frames e-s are written as e-1.
  for (const auto& c : cases)
    EXPECT_EQ(Store(c.kind, c.mask, c.values, c.frames, c.checked), c.want)
        << RangeEditKindLabel(c.kind) << " " << (c.values.empty() ? "" : c.values[0]);
}

// An entry filled into its dialog and stored again is the same entry.
TEST(RangeEditDialogs, EditedEntriesFillTheirDialog) {
  // The ids 711 to 714 are the value fields from RANGE_ID_VALUE1 up. The texts must be spelled as
  // RangeEditEntrySwitch writes them, since the loop compares them exactly. An empty string
  // demands a blank field, as for key frames without a count or a brightness with equal ends.
  const struct {
    const char* text;
    std::vector<std::pair<int32_t, std::string>> fields;
  } cases[] = {
      {" /i(1-4;8;e10-e)", {{RANGE_ID_FRAMES, "1-4 8 e10-e"}}},
      {" /d500000(2)", {{711, "500000"}, {RANGE_ID_FRAMES, "2"}}},
      {" /d50", {{712, "50"}}},
      {" /m2.5(t5.5-t10)", {{711, "2.5"}, {RANGE_ID_FRAMES, "t5.5-t10"}}},
      {" /m250000", {{712, "250000"}}},
      {" /keyframes", {{711, ""}}},
      {" /keyframes30", {{711, "30"}}},
      {" /crop8,0,320,240", {{711, "8"}, {712, "0"}, {713, "320"}, {714, "240"}}},
      {" /pad0,720", {{711, "0"}, {712, "720"}}},
      {" /scale640,-1", {{711, "640"}, {712, "-1"}}},
      {" /pointscale-0.5,0", {{711, "-0.5"}, {712, "0"}}},
      {" /smooth1.5", {{711, "1.5"}}},
      {" /denoise0.1,3", {{711, "0.1"}, {712, "3"}}},
      {" /temporaldenoise0.03", {{711, "0.03"}}},
      {" /deinterlace10", {}},
      {" /contrast0.25", {{711, "0.25"}}},
      {" /blackclamp0.1", {{711, "0.1"}}},
      {" /brightness2", {{711, "2"}, {712, ""}}},
      {" /brightness0.5,1.5(te)", {{711, "0.5"}, {712, "1.5"}, {RANGE_ID_FRAMES, "te"}}},
      {" /gamma2.2", {{711, "2.2"}}},
      {" /saturation0", {{711, "0"}}},
  };
  for (const auto& c : cases) {
    RangeEditEntry entry = ParseOne(c.text, 7);
    const int32_t kind = RangeEditEntryKind(entry);
    KindDialog d(kind);
    RangeEditDlgFill(d.dialog, kind, &entry);
    // Checks only the fields listed for the case. The store below covers the others, because a
    // wrongly filled one would change the switch text.
    for (const auto& [id, text] : c.fields) EXPECT_EQ(UiGetControlText(d.dialog, id), text) << c.text;
    RangeEditEntry stored;
    // Stops the test on a refusal, because stored would not have been written and the comparisons
    // below would say nothing.
    ASSERT_EQ(RangeEditDlgStore(d.dialog, kind, 7, &stored), "") << c.text;
    EXPECT_EQ(RangeEditEntrySwitch(stored), c.text);
    EXPECT_EQ(RangeEditEntryText(stored), RangeEditEntryText(entry));
    RangeEditFreeEntry(&stored);
    RangeEditFreeEntry(&entry);
  }
  // The radios follow the entry: the odd field blended; the percentage with its field enabled.
  RangeEditEntry odd = ParseOne(" /deinterlace10", 3);
  KindDialog deinterlace(RANGE_KIND_DEINTERLACE);
  RangeEditDlgFill(deinterlace.dialog, RANGE_KIND_DEINTERLACE, &odd);
  // 10 is 2 + 8, the odd field with blending. Even is checked by default only for a new entry, so
  // here it must be off.
  EXPECT_EQ(UiGetCheck(deinterlace.dialog, RANGE_ID_EVEN), 0);
  EXPECT_EQ(UiGetCheck(deinterlace.dialog, RANGE_ID_ODD), 1);
  EXPECT_EQ(UiGetCheck(deinterlace.dialog, RANGE_ID_BLEND), 1);
  RangeEditFreeEntry(&odd);
  RangeEditEntry percent = ParseOne(" /d50", 3);
  KindDialog rate(RANGE_KIND_DATA_RATE);
  RangeEditDlgFill(rate.dialog, RANGE_KIND_DATA_RATE, &percent);
  EXPECT_EQ(UiGetCheck(rate.dialog, RANGE_ID_MODE2), 1);
  EXPECT_FALSE(UiIsWindowEnabled(UiGetControl(rate.dialog, 711)));
  EXPECT_TRUE(UiIsWindowEnabled(UiGetControl(rate.dialog, 712)));
  RangeEditFreeEntry(&percent);
}

// A list dialog with the editor's six controls, its kind dialogs driven by a hook.
struct ListDialog {
  UiWindow dialog;
  RangeEditor editor;
  // Called while a kind dialog runs, with its window and template name. It has to end the dialog
  // by clicking 1 (OK) or 2 (Cancel).
  std::function<void(UiWindow, const char*)> drive;
  std::vector<std::string> shown;  // the kind dialogs that ran

  // Builds the list dialog, parses the switches into the editor and shows them with nothing
  // selected. The ids 530 to 535 in the template must match those given to RangeEditInit, in the
  // order list, add, edit, up, down, delete.
  explicit ListDialog(int32_t mask, const char* switches) {
    RegisterTemplates();
    UiAddTemplates("dialog \"RangeListTest\" \"\" 200 100\n  list 530 \"\" 4 4 100 80\n"
                   "  button 531 \"&Add...\" 110 4 40 12\n  button 532 \"&Edit...\" 110 18 40 12\n"
                   "  button 533 \"&Up\" 110 32 40 12\n  button 534 \"Do&wn\" 110 46 40 12\n"
                   "  button 535 \"De&lete\" 110 60 40 12\nend\n");
    dialog = UiCreateDialog("RangeListTest", UI_NO_WINDOW, UiDefWindowProc, nullptr);
    RangeEditInit(&editor, mask, 530, 531, 532, 533, 534, 535);
    std::vector<char> text(SWITCH_TEXT_SIZE);
    std::snprintf(text.data(), text.size(), "%s", switches);
    RangeEditParse(&editor, text.data());
    RangeEditRefresh(&editor, dialog, -1);
    // The hook is a lambda without captures and finds the object through the user pointer, so a
    // ListDialog must stay at its address while the hook is set. There is one hook for the
    // process, so only one ListDialog can be in use at a time.
    UiSetDialogTestHook(
        [](UiWindow kindDialog, const char* name, void* user) {
          ListDialog* self = static_cast<ListDialog*>(user);
          // Recorded before the drive runs, so a dialog that is then cancelled counts as well.
          self->shown.push_back(name);
          if (self->drive) self->drive(kindDialog, name);
        },
        this);
  }
  ~ListDialog() {
    // The hook and the scripted picks would outlive the object, so they are cleared here;
    // otherwise a later dialog would call into a destroyed ListDialog.
    UiSetDialogTestHook(nullptr, nullptr);
    UiSetScriptedMenuPicks(nullptr);
    UiSetScriptedAnswers(nullptr);
    RangeEditFreeAll(&editor);
    UiDestroyWindow(dialog);
  }
  std::string Switches() const {
    std::vector<char> text(SWITCH_TEXT_SIZE);
    EXPECT_TRUE(RangeEditFormat(&editor, text.data()));
    return text.data();
  }
  void Command(int32_t id, uint32_t notify = UI_NOTIFY_CLICKED) {
    EXPECT_TRUE(RangeEditHandleCommand(&editor, dialog, static_cast<uintptr_t>(id) | notify << 16));
  }
};

TEST(RangeEditDialogs, EditRunsTheKindDialogAndCancelChangesNothing) {
  ListDialog list(3, " /i(1-9) /d500000 /fliph /rotateleft");
  // Nothing selected: no dialog.
  list.Command(532);
  EXPECT_TRUE(list.shown.empty());
  // OK with a new value: the entry and its line change, the selection stays.
  UiListSetSelection(list.dialog, 530, 1);
  list.drive = [](UiWindow d, const char*) {
    UiSetControlText(d, 711, "250000");
    UiClickControl(d, 1);
  };
  list.Command(532);
  EXPECT_EQ(list.Switches(), " /i(1-9) /d250000 /fliph /rotateleft");
  EXPECT_EQ(UiListItem(list.dialog, 530, 1), "Data rate 250,000 bytes/sec - all frames");
  EXPECT_EQ(UiListGetSelection(list.dialog, 530), 1);
  // A refused value keeps the dialog open (its notice shows); Cancel then leaves the entry alone.
  list.drive = [](UiWindow d, const char*) {
    UiSetControlText(d, 711, "500");
    UiClickControl(d, 1);
    UiClickControl(d, 2);
  };
  list.Command(530, UI_NOTIFY_DOUBLE_CLICKED);
  EXPECT_EQ(list.Switches(), " /i(1-9) /d250000 /fliph /rotateleft");
  EXPECT_EQ(list.shown, (std::vector<std::string>{"RANGEEDIT_DATARATE", "RANGEEDIT_DATARATE"}));
  // Flips and rotations have no dialog to edit them with.
  for (int32_t index : {2, 3}) {
    UiListSetSelection(list.dialog, 530, index);
    list.Command(532);
  }
  EXPECT_EQ(list.shown.size(), 2u);
  EXPECT_EQ(list.Switches(), " /i(1-9) /d250000 /fliph /rotateleft");
}

TEST(RangeEditDialogs, AddMenuMakesEntriesWhereTheSelectionIs) {
  ListDialog list(3, " /d500000 /smooth1");
  // One drive serves the include and the gamma dialogs, so it goes by the template name to fill
  // the right field. The flip opens no dialog and never gets here.
  list.drive = [](UiWindow d, const char* name) {
    if (std::string(name) == "RANGEEDIT_INCLUDE") UiSetControlText(d, RANGE_ID_FRAMES, "5-e");
    if (std::string(name) == "RANGEEDIT_GAMMA") UiSetControlText(d, 711, "2.2");
    UiClickControl(d, 1);
  };
  // Items of mask 3: include, separator, three rate kinds, separator, the seventeen filters; a pick
  // of a separator or past the end adds nothing.
  ASSERT_TRUE(UiSetScriptedMenuPicks("11,2,30,0,1,22,1"));
  UiListSetSelection(list.dialog, 530, 0);
  list.Command(531);  // "Flip horizontally", no dialog, after the selected entry
  EXPECT_EQ(list.Switches(), " /d500000 /fliph /smooth1");
  EXPECT_EQ(UiListGetSelection(list.dialog, 530), 1);
  // These three use up the picks 2 (the separator after the include), 30 (past the end) and 0.
  for (int i = 0; i < 3; ++i) list.Command(531);
  EXPECT_EQ(list.Switches(), " /d500000 /fliph /smooth1");
  EXPECT_TRUE(list.shown.empty());
  list.Command(531);  // "Include frames": first, whatever is selected
  EXPECT_EQ(list.Switches(), " /i(5-e) /d500000 /fliph /smooth1");
  EXPECT_EQ(UiListGetSelection(list.dialog, 530), 0);
  // With the selection cleared the next entry goes to the end: four entries are there, so the new
  // one gets index 4.
  UiListSetSelection(list.dialog, 530, -1);
  list.Command(531);  // "Gamma", nothing selected: last
  EXPECT_EQ(list.Switches(), " /i(5-e) /d500000 /fliph /smooth1 /gamma2.2");
  EXPECT_EQ(UiListGetSelection(list.dialog, 530), 4);
  list.drive = [](UiWindow d, const char*) {
    UiSetControlText(d, RANGE_ID_FRAMES, "7");
    UiClickControl(d, 1);
  };
  list.Command(531);  // "Include frames" again edits the one there is
  EXPECT_EQ(list.Switches(), " /i(7) /d500000 /fliph /smooth1 /gamma2.2");
  EXPECT_EQ(list.shown, (std::vector<std::string>{"RANGEEDIT_INCLUDE", "RANGEEDIT_GAMMA", "RANGEEDIT_INCLUDE"}));
  // Cancel adds nothing.
  ASSERT_TRUE(UiSetScriptedMenuPicks("3"));
  // Pick 3 is the data rate. Its dialog opens and is cancelled, so RangeEditAddKind returns before
  // it inserts anything.
  list.drive = [](UiWindow d, const char*) { UiClickControl(d, 2); };
  list.Command(531);
  EXPECT_EQ(list.Switches(), " /i(7) /d500000 /fliph /smooth1 /gamma2.2");
}

TEST(RangeEditDialogs, AddMenuShowsTheKindsOfTheMask) {
  // Bit 1 of the mask brings the rate kinds and bit 2 the filters. With one group left out the
  // second separator goes too, so with mask 2 the filters start at item 3, rotate right is 10 and
  // the bilateral denoise 12. With mask 1 item 6 doesn't exist, hence one entry from two picks.
  const struct {
    int32_t mask;
    const char* picks;
    const char* want;
  } cases[] = {
      {1, "5,6", " /keyframes"},  // include, separator, the three rate kinds and no more
      {2, "3,4", ""},             // crop and pad right after the first separator, refused when empty
      {2, "10,12", " /rotateright /denoise0.05,2"},
  };
  for (const auto& c : cases) {
    ListDialog list(c.mask, "");
    // An accepted OK finishes the dialog and the Cancel after it changes nothing; a refused one
    // leaves it open and Cancel ends it. That is how crop and pad with blank fields leave the list
    // empty.
    list.drive = [](UiWindow d, const char*) {
      UiClickControl(d, 1);
      UiClickControl(d, 2);
    };
    ASSERT_TRUE(UiSetScriptedMenuPicks(c.picks));
    list.Command(531);
    list.Command(531);
    EXPECT_EQ(list.Switches(), c.want) << c.picks;
  }
}

// Entries of every kind with random values and frame lists, written and parsed back: the same line
// and the same switch text; random sequences of them format, parse and format to the same text.
TEST(RangeEditDialogs, RandomEntriesComeBackFromTheirSwitchText) {
  // The fixed seed makes each run of the same build draw the same entries, so a failure can be
  // repeated.
  std::mt19937 random(63);
  auto pick = [&](int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); };
  // whole is the highest integer part, and places only switches one decimal on. That digit is 1 to
  // 9, so decimal(3, 1) gives 0.1 to 3.9 and never a whole number; a saturation of exactly 1,
  // which changes nothing, can't come up.
  auto decimal = [&](int32_t whole, int32_t places) {
    std::string text = std::to_string(pick(0, whole));
    if (places) text += "." + std::to_string(pick(1, 9));
    return text;
  };
  const char* const frameLists[] = {"", "(5)", "(s)", "(e10)", "(t5.5-t10)", "(te)", "(1-4;8;e10-e)", "(s3-20)"};
  auto frames = [&] { return std::string(frameLists[pick(0, 7)]); };
  // Both /d and /m carry two meanings told apart by size, so each has two cases: after /d, 1 to
  // 200 is a percentage and 1000 up a rate; after /m, 1.1 to 9.9 is a multiple and 1001 up a peak
  // rate.
  auto one = [&]() -> std::string {
    switch (pick(0, 16)) {
      case 0: return " /d" + std::to_string(pick(1000, 9000000)) + frames();
      case 1: return " /d" + std::to_string(pick(1, 200)) + frames();
      case 2: return " /m" + std::to_string(pick(1, 9)) + "." + std::to_string(pick(1, 9)) + frames();
      // Starts above 1000, because a peak rate of exactly 1000 is written with the longer
      // /peakdatarate.
      case 3: return " /m" + std::to_string(pick(1001, 900000)) + frames();
      // Starts at 2, since the dialog treats a count of 1 as no count.
      case 4: return " /keyframes" + std::to_string(pick(2, 300)) + frames();
      case 5: return " /crop" + std::to_string(pick(0, 99)) + "," + std::to_string(pick(0, 99)) + "," +
                     std::to_string(pick(1, 999)) + "," + std::to_string(pick(1, 999)) + frames();
      case 6: return " /pad" + std::to_string(pick(1, 999)) + "," + std::to_string(pick(0, 999)) + frames();
      case 7: return " /scale" + std::to_string(pick(1, 4000)) + ",-" + decimal(3, 1) + frames();
      case 8: return " /smooth" + std::to_string(pick(1, 100)) + frames();
      // Gives 1, 2, 9 or 10: the even or odd field, with or without the 8 for blending.
      case 9: return " /deinterlace" + std::to_string(pick(1, 2) + 8 * pick(0, 1)) + frames();
      case 10: return " /gamma" + std::to_string(pick(2, 3)) + "." + std::to_string(pick(1, 9)) + frames();
      // The start is below 1 and the end above it, so the two never match and neither can be left
      // out of the text.
      case 11: return " /brightness0." + std::to_string(pick(1, 9)) + ",1." + std::to_string(pick(1, 9)) + frames();
      case 12: return " /denoise0.0" + std::to_string(pick(1, 9)) + "," + std::to_string(pick(1, 8)) + frames();
      case 13: return " /fliph" + frames();
      case 14: return pick(0, 1) ? " /rotateleft" : " /rotateright";
      case 15: return " /saturation" + decimal(3, 1) + frames();
      default: return " /contrast0." + std::to_string(pick(1, 5)) + frames();
    }
  };
  for (int round = 0; round < 300; ++round) {
    const std::string text = one();
    RangeEditEntry entry = ParseOne(text.c_str(), 3);
    // The second parse starts from this text and not from the drawn one, which may be spelled
    // differently. What the editor writes itself has to come back unchanged.
    const std::string written = RangeEditEntrySwitch(entry);
    RangeEditEntry again = ParseOne(written.c_str(), 3);
    EXPECT_EQ(RangeEditEntryText(again), RangeEditEntryText(entry)) << text;
    EXPECT_EQ(RangeEditEntrySwitch(again), written) << text;
    RangeEditFreeEntry(&entry);
    RangeEditFreeEntry(&again);
  }
  for (int round = 0; round < 50; ++round) {
    std::string text = pick(0, 1) ? " /i(" + std::to_string(pick(1, 50)) + "-e)" : "";
    for (int n = pick(1, 12); n > 0; --n) text += one();
    RangeEditor editor;
    RangeEditInit(&editor, 3, 530, 531, 532, 533, 534, 535);
    std::vector<char> buffer(SWITCH_TEXT_SIZE);
    std::snprintf(buffer.data(), buffer.size(), "%s", text.c_str());
    RangeEditParse(&editor, buffer.data());
    SwitchTrimBlanks(buffer.data());
    EXPECT_STREQ(buffer.data(), "") << text;
    buffer[0] = 0;
    ASSERT_TRUE(RangeEditFormat(&editor, buffer.data()));
    const std::string first = buffer.data();
    // Parses into the editor that still holds the entries of the first pass. The new ones must
    // replace them, or the second text would hold each switch twice.
    RangeEditParse(&editor, buffer.data());
    buffer[0] = 0;
    ASSERT_TRUE(RangeEditFormat(&editor, buffer.data()));
    EXPECT_EQ(buffer.data(), first) << text;
    RangeEditFreeAll(&editor);
  }
}

}  // namespace
