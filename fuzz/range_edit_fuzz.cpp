// Feeds arbitrary switch text to the frame-range editor. Byte 0: the kind mask (low 3 bits). The rest
// is the switch text. What the editor writes of the entries it took parses again into entries with
// the same lines, and writes the same text; an entry its kind's dialog stores is stored the same
// once filled into the dialog again. The same text as the compressor dialog's saved switches: filled
// and stored twice, both stores save the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "resources/resources.h"
#include "shell/switches.h"
#include "tools/kivo_comp_dialog.h"
#include "tools/range_editor.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

std::vector<std::string> Lines(const RangeEditor& editor) {
  std::vector<std::string> lines;
  for (const RangeEditEntry& entry : editor.entries) lines.push_back(RangeEditEntryText(entry));
  return lines;
}

// The compressor dialog filled from the saved switches and stored twice: both stores save the same.
void FillAndStoreTwice() {
  RangeEditInit(&KivoCompDialog.ranges, RANGE_EDIT_RATES | RANGE_EDIT_FILTERS, 530, 531, 532, 533, 534, 535);
  // Without the dialog's procedure, whose start also draws the dialog's icons.
  const UiWindow dialog = UiCreateDialog("KIVOCOMP", UI_NO_WINDOW, UiDefWindowProc, nullptr);
  Check(dialog != UI_NO_WINDOW);
  ToolDlgKivoCompFill(dialog);
  ToolDlgKivoCompStore(dialog);
  const std::string once = KivoCompSavedSwitches();
  ToolDlgKivoCompStore(dialog);
  Check(once == KivoCompSavedSwitches());
  UiDestroyWindow(dialog);
  RangeEditFreeAll(&KivoCompDialog.ranges);
}

// The messages the dialogs left in the thread's queue.
void DrainMessages() {
  UiMessage message;
  while (UiPeekMessage(&message)) UiDispatchMessage(&message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  static const bool ready = [] {
    setenv("ZEL_HEADLESS", "1", 1);
    ResourcesRegister();
    KivoCompDialog.input = "clip.avi";
    return true;
  }();
  (void)ready;
  const int32_t mask = data[0] & 7;
  std::vector<char> text(SWITCH_TEXT_SIZE);
  for (size_t i = 1; i < size; ++i) text[i - 1] = data[i] ? static_cast<char>(data[i]) : ' ';
  RangeEditor editor;
  RangeEditInit(&editor, mask, 530, 531, 532, 533, 534, 535);
  RangeEditParse(&editor, text.data());
  std::vector<char> written(SWITCH_TEXT_SIZE);
  // Entries may write longer than they were given ("/crop1" is " /crop1,0,0,0"): past the limit the
  // format refuses and leaves the text alone.
  if (!RangeEditFormat(&editor, written.data())) {
    Check(written[0] == 0);
    RangeEditFreeAll(&editor);
    return 0;
  }
  const std::vector<std::string> lines = Lines(editor);
  const std::string first = written.data();
  RangeEditParse(&editor, written.data());
  for (char* c = written.data(); *c; ++c) Check(static_cast<unsigned char>(*c) <= ' ');
  Check(Lines(editor) == lines);
  written[0] = 0;
  Check(RangeEditFormat(&editor, written.data()));
  Check(first == written.data());
  for (RangeEditEntry& entry : editor.entries) {
    const int32_t kind = RangeEditEntryKind(entry);
    const char* name = RangeEditKindTemplate(kind);
    if (!name) continue;
    // The dialog may refuse what the switch parser took (it asks for less); what it stores, filled
    // into it again, stores the same.
    const UiWindow dialog = UiCreateDialog(name, UI_NO_WINDOW, UiDefWindowProc, nullptr);
    RangeEditDlgFill(dialog, kind, &entry);
    RangeEditEntry stored;
    if (RangeEditDlgStore(dialog, kind, mask, &stored).empty()) {
      const UiWindow again = UiCreateDialog(name, UI_NO_WINDOW, UiDefWindowProc, nullptr);
      RangeEditDlgFill(again, kind, &stored);
      RangeEditEntry second;
      Check(RangeEditDlgStore(again, kind, mask, &second).empty());
      Check(RangeEditEntrySwitch(second) == RangeEditEntrySwitch(stored));
      RangeEditFreeEntry(&second);
      RangeEditFreeEntry(&stored);
      UiDestroyWindow(again);
    }
    UiDestroyWindow(dialog);
  }
  RangeEditFreeAll(&editor);

  for (size_t i = 1; i < size; ++i) KivoCompSavedSwitches()[i - 1] = data[i] ? static_cast<char>(data[i]) : ' ';
  KivoCompSavedSwitches()[size - 1] = 0;
  FillAndStoreTwice();
  DrainMessages();
  return 0;
}
