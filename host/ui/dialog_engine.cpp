// The dialog engine: the focus and tab order, mnemonics, typing and editing keys for the control with
// the focus, drop-down lists by keys, the default button, and clicks on controls.
#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/ui/edit_text.h"
#include "host/ui/ui_backend.h"
#include "host/ui/window_model.h"

using namespace ui_model;

namespace {

// How a control's notification (UI_MSG_COMMAND, the code above the id) reaches the dialog. One that
// the user's key or click brings is handled at once, as the input itself is: the input already
// queued behind it (a name typed right after the Enter that opens a folder) must find what it did.
// One that a program's call brings is queued.
enum class Delivery { Queued, AtOnce };

void Notify(UiWindow dialog, int32_t id, uint32_t code, Delivery delivery) {
  const uintptr_t first = static_cast<uint32_t>(id) | (code << 16);
  if (delivery == Delivery::AtOnce)
    UiSendMessage(dialog, UI_MSG_COMMAND, first, 0);
  else
    UiPostMessage(dialog, UI_MSG_COMMAND, first, 0);
}

void ClickControl(UiWindow dialog, int32_t id, int32_t index, int32_t mods, Delivery delivery);
void DoubleClickControl(UiWindow dialog, int32_t id, int32_t index, Delivery delivery);

// Callers hold tableLock. The positions of the radio group that holds position `at`: from the
// nearest control at or before it marked as a group start up to the next one.
std::pair<size_t, size_t> GroupAround(const Record& dialog, size_t at) {
  size_t begin = at, end = at + 1;
  while (begin > 0 && !(Find(dialog.children[begin])->flags & UI_CONTROL_GROUP_START)) --begin;
  while (end < dialog.children.size() && !(Find(dialog.children[end])->flags & UI_CONTROL_GROUP_START)) ++end;
  return {begin, end};
}

// Callers hold tableLock. A radio the user can reach: shown and enabled.
bool ReachableRadio(const Record* control) {
  return control && control->kind == UI_CONTROL_RADIO && control->visible && control->enabled;
}

// Callers hold tableLock. Whether the focus goes to the control at position `at` by Tab and at the
// start: a control the user works, shown and enabled. Read-only edits are logs, which take no keys. A
// radio group is one stop, at its checked radio (its first where none is checked); the arrows move
// within it.
bool IsTabStop(const Record& dialog, size_t at) {
  const Record* control = Find(dialog.children[at]);
  if (!control || !control->visible || !control->enabled) return false;
  switch (control->kind) {
    case UI_CONTROL_EDIT: return !(control->flags & UI_CONTROL_READONLY);
    case UI_CONTROL_BUTTON: case UI_CONTROL_CHECK: case UI_CONTROL_COMBO: case UI_CONTROL_LIST: return true;
    case UI_CONTROL_RADIO: {
      if (control->check) return true;
      const auto [begin, end] = GroupAround(dialog, at);
      size_t first = end;
      for (size_t i = begin; i < end; ++i) {
        const Record* other = Find(dialog.children[i]);
        if (!ReachableRadio(other)) continue;
        if (other->check) return false;
        if (first == end) first = i;
      }
      return first == at;
    }
    default: return false;
  }
}

// Callers hold tableLock. The position of the dialog's focused control among its children, -1 when
// none has the focus.
int32_t FocusIndex(const Record& dialog) {
  auto at = std::find(dialog.children.begin(), dialog.children.end(), dialog.focus);
  return at == dialog.children.end() ? -1 : static_cast<int32_t>(at - dialog.children.begin());
}

// Callers hold tableLock. The next tab stop after position from (backwards with step -1), going
// round; UI_NO_WINDOW when the dialog has none.
UiWindow NextTabStop(const Record& dialog, int32_t from, int32_t step) {
  const int32_t count = static_cast<int32_t>(dialog.children.size());
  if (count == 0) return UI_NO_WINDOW;
  for (int32_t i = 1; i <= count; ++i) {
    const int32_t at = ((from + step * i) % count + count) % count;
    if (IsTabStop(dialog, at)) return dialog.children[at];
  }
  return UI_NO_WINDOW;
}

// Up, Down, Home, End, Page Up and Page Down on a list or combo box: its selection moves as by a
// click, and the dialog hears of the change. False when the key moves nothing there.
bool MoveListSelection(UiWindow dialog, UiWindow focus, int32_t key) {
  int32_t id;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* control = Find(focus);
    if (!control || !control->enabled || (control->kind != UI_CONTROL_LIST && control->kind != UI_CONTROL_COMBO))
      return false;
    const int32_t last = static_cast<int32_t>(control->items.size()) - 1;
    if (last < 0) return true;
    const int32_t rows = std::max(1, (control->rect.h - 2) / UiListRowRect(control->rect, 0).h);
    const int32_t page = std::max(rows - 1, 1), at = control->selection;
    int32_t to;
    switch (key) {
      case UI_KEY_UP: to = at - 1; break;
      case UI_KEY_DOWN: to = at + 1; break;
      case UI_KEY_HOME: to = 0; break;
      case UI_KEY_END: to = last; break;
      case UI_KEY_PAGE_UP: to = at - page; break;
      case UI_KEY_PAGE_DOWN: to = at + page; break;
      default: return false;
    }
    to = std::clamp(to, 0, last);  // without a selection (-1) Down and Up both take the first item
    if (to == at) return true;
    ClickListItem(control, to, 0);
    ++control->keyMoves;
    id = control->id;
  }
  Notify(dialog, id, UI_NOTIFY_CHANGED, Delivery::AtOnce);
  return true;
}

// Callers hold tableLock. Where Alt and the letter the control at position `at` marks takes the
// focus: a button, check box or radio itself, the tab stop after a caption (a static or a group);
// UI_NO_WINDOW for a control that answers no letter (hidden, disabled, or of a kind without one).
UiWindow MnemonicTarget(const Record& dialog, int32_t at) {
  const Record* control = Find(dialog.children[at]);
  if (!control || !control->visible || !control->enabled) return UI_NO_WINDOW;
  switch (control->kind) {
    case UI_CONTROL_STATIC: case UI_CONTROL_GROUP: return NextTabStop(dialog, at, 1);
    case UI_CONTROL_BUTTON: case UI_CONTROL_CHECK: case UI_CONTROL_RADIO: return control->handle;
    default: return UI_NO_WINDOW;
  }
}

// Alt and a letter. When one control of the dialog marks that letter with "&": a button is pressed,
// a check box or radio takes the focus and is clicked, and a caption gives the focus to the tab stop
// after it. When several do, the focus moves to the next of them after it, and nothing is pressed:
// the user reaches each in turn and presses it with Space. False when no control marks the letter.
bool PressMnemonic(UiWindow dialog, int32_t letter) {
  UiWindow focus = UI_NO_WINDOW, clicked = UI_NO_WINDOW;
  int32_t id = 0;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(dialog);
    const int32_t count = static_cast<int32_t>(record->children.size()), from = FocusIndex(*record);
    std::vector<int32_t> answering;  // positions after the focus, going round
    for (int32_t i = 1; i <= count; ++i) {
      const int32_t at = ((from + i) % count + count) % count;
      const Record* control = Find(record->children[at]);
      if (control && UiMnemonicOf(control->text) == letter && MnemonicTarget(*record, at)) answering.push_back(at);
    }
    if (answering.empty()) return false;
    if (answering.size() > 1) {
      for (int32_t at : answering) {
        focus = MnemonicTarget(*record, at);
        if (focus != record->focus) break;
      }
    } else {
      Record* found = Find(record->children[answering[0]]);
      focus = MnemonicTarget(*record, answering[0]);
      if (found->kind != UI_CONTROL_STATIC && found->kind != UI_CONTROL_GROUP) {
        clicked = found->handle;
        id = found->id;
        if (found->kind == UI_CONTROL_BUTTON) focus = UI_NO_WINDOW;
      }
    }
  }
  if (focus) {
    UiSetFocus(focus);
    // A field reached by its caption's letter has its whole text selected, also where it had the
    // focus already: what is typed next replaces it.
    std::lock_guard<std::mutex> guard(tableLock);
    if (Record* field = Find(focus)) SelectWholeLine(field);
  }
  if (clicked) ClickControl(dialog, id, -1, UiGetModifierState(), Delivery::AtOnce);
  return true;
}

// Callers hold tableLock. A button, check box or radio that takes Space: shown and enabled.
bool TakesSpace(const Record* control) {
  return control && control->visible && control->enabled &&
         (control->kind == UI_CONTROL_BUTTON || control->kind == UI_CONTROL_CHECK || control->kind == UI_CONTROL_RADIO);
}

// Space on a focused button, check box or radio: it goes down on it, and its release clicks it
// (SpaceUp). False when the focus takes no Space.
bool SpaceDown(UiWindow dialog, UiWindow focus) {
  std::lock_guard<std::mutex> guard(tableLock);
  if (!TakesSpace(Find(focus))) return false;
  Find(dialog)->spaceDown = focus;
  return true;
}

// The release of Space: the control it went down on is clicked (a button pressed, a check box
// toggled, a radio selected) when it still has the focus.
bool SpaceUp(UiWindow dialog, UiWindow focus) {
  int32_t id;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* control = Find(focus);
    if (std::exchange(Find(dialog)->spaceDown, UI_NO_WINDOW) != focus || !TakesSpace(control)) return false;
    id = control->id;
  }
  ClickControl(dialog, id, -1, UiGetModifierState(), Delivery::AtOnce);
  return true;
}

// Up and Left, Down and Right on a focused radio: the previous or next radio of its group, going
// round, takes the focus and is selected. False when the focus is no radio or the key no arrow.
bool MoveInRadioGroup(UiWindow dialog, UiWindow focus, int32_t key) {
  const int32_t step = key == UI_KEY_UP || key == UI_KEY_LEFT ? -1 : key == UI_KEY_DOWN || key == UI_KEY_RIGHT ? 1 : 0;
  UiWindow next = UI_NO_WINDOW;
  int32_t id = 0;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(dialog);
    const Record* radio = Find(focus);
    if (!step || !radio || radio->kind != UI_CONTROL_RADIO) return false;
    const auto [begin, end] = GroupAround(*record, static_cast<size_t>(FocusIndex(*record)));
    const int32_t size = static_cast<int32_t>(end - begin), at = FocusIndex(*record) - static_cast<int32_t>(begin);
    for (int32_t i = 1; i < size && !next; ++i) {
      const Record* other = Find(record->children[begin + ((at + step * i) % size + size) % size]);
      if (ReachableRadio(other)) next = other->handle, id = other->id;
    }
  }
  if (next) {
    UiSetFocus(next);
    ClickControl(dialog, id, -1, UiGetModifierState(), Delivery::AtOnce);
  }
  return true;
}

void AppendUtf8(std::string* text, uint32_t code) {
  if (code < 0x80) {
    *text += static_cast<char>(code);
    return;
  }
  static constexpr uint8_t lead[] = {0, 0xC0, 0xE0, 0xF0};
  const int more = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
  *text += static_cast<char>(lead[more] | code >> (6 * more));
  for (int i = more - 1; i >= 0; --i) *text += static_cast<char>(0x80 | ((code >> (6 * i)) & 0x3F));
}

// Callers hold tableLock. The control when it is an edit the user can reach: shown and enabled.
Record* ReachableEdit(UiWindow control) {
  Record* edit = Find(control);
  return edit && edit->kind == UI_CONTROL_EDIT && edit->enabled && edit->visible ? edit : nullptr;
}

// A character typed while the focus is on an edit that takes typing: it replaces the selection.
// False when the focus is no such edit, or the code is no printable character.
bool TypeIntoFocus(UiWindow dialog, UiWindow focus, uint32_t code) {
  if (code < 0x20 || code == 0x7F || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) return false;
  int32_t id;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* edit = ReachableEdit(focus);
    if (!edit || (edit->flags & UI_CONTROL_READONLY)) return false;
    std::string typed;
    AppendUtf8(&typed, code);
    UiEditState state = EditStateOf(*edit);
    UiEditType(&state, typed);
    StoreEditState(edit, std::move(state));
    id = edit->id;
  }
  Notify(dialog, id, UI_NOTIFY_CHANGED, Delivery::AtOnce);
  return true;
}

// Callers hold tableLock. The next item after `from`, going round, whose text starts with the
// character typed (letters in either case); -1 when none does.
int32_t NextItemStartingWith(const Record& control, int32_t from, uint32_t code) {
  std::string typed;
  AppendUtf8(&typed, code);
  const auto sameLetter = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  const int32_t count = static_cast<int32_t>(control.items.size());
  for (int32_t i = 1; i <= count; ++i) {
    const int32_t item = ((from + i) % count + count) % count;
    const std::string& text = control.items[item];
    if (text.size() >= typed.size() && std::equal(typed.begin(), typed.end(), text.begin(), sameLetter)) return item;
  }
  return -1;
}

// A character typed on a focused list: the next row that starts with it is selected alone, as by a
// click. False when the focus is no list that takes keys.
bool TypeAheadInList(UiWindow dialog, UiWindow focus, uint32_t code) {
  int32_t id;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* list = Find(focus);
    if (!list || list->kind != UI_CONTROL_LIST || !list->visible || !list->enabled) return false;
    if (code <= 0x20 || code == 0x7F || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) return true;
    const int32_t next = NextItemStartingWith(*list, list->selection, code);
    if (next < 0 || next == list->selection) return true;
    ClickListItem(list, next, 0);
    ++list->keyMoves;
    id = list->id;
  }
  Notify(dialog, id, UI_NOTIFY_CHANGED, Delivery::AtOnce);
  return true;
}

// Keys and characters for the combo box with the focus. F4, Alt+Down and Alt+Up open its list with
// the selection highlighted. While the list is open, Up, Down, Page Up, Page Down, Home and End move
// the highlight; Enter, F4, Alt+Down and Alt+Up take the highlighted item and close the list, and
// Escape closes it taking nothing. A character typed goes to the next item that starts with it: the
// highlight while the list is open, else the selection. False for other keys, and when the focus is
// no combo box that takes keys.
bool ComboKey(UiWindow dialog, UiWindow focus, const UiMessage& message) {
  int32_t id;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* combo = Find(focus);
    if (!combo || combo->kind != UI_CONTROL_COMBO || !combo->visible || !combo->enabled) return false;
    const int32_t last = static_cast<int32_t>(combo->items.size()) - 1;
    int32_t& at = combo->listHighlight;
    int32_t taken = -1;
    if (message.message == UI_MSG_CHAR) {
      const uint32_t code = static_cast<uint32_t>(message.first);
      if (code < 0x20 || code == 0x7F || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) return false;
      const int32_t next = NextItemStartingWith(*combo, combo->listOpen ? at : combo->selection, code);
      if (combo->listOpen && next >= 0) at = next;
      if (!combo->listOpen) taken = next;
    } else {
      const int32_t key = static_cast<int32_t>(message.first), mods = static_cast<int32_t>(message.second);
      const bool toggle =
          (key == UI_KEY_F4 && mods == 0) || ((key == UI_KEY_DOWN || key == UI_KEY_UP) && mods == UI_MOD_ALT);
      const int32_t page = UI_COMBO_LIST_ROWS - 1;
      if (!combo->listOpen) {
        if (!toggle) return false;
        combo->listOpen = true;
        at = combo->selection;
      } else if (toggle || (key == UI_KEY_ENTER && mods == 0)) {
        combo->listOpen = false;
        taken = at;
      } else if (key == UI_KEY_ESCAPE && mods == 0) {
        combo->listOpen = false;
      } else if (mods == 0 && last >= 0) {
        switch (key) {
          case UI_KEY_UP: at = std::clamp(at - 1, 0, last); break;
          case UI_KEY_DOWN: at = std::clamp(at + 1, 0, last); break;
          case UI_KEY_HOME: at = 0; break;
          case UI_KEY_END: at = last; break;
          case UI_KEY_PAGE_UP: at = std::clamp(at - page, 0, last); break;
          case UI_KEY_PAGE_DOWN: at = std::clamp(at + page, 0, last); break;
          default: return false;
        }
      } else {
        return false;
      }
    }
    if (taken < 0 || taken > last || taken == combo->selection) return true;
    ClickListItem(combo, taken, 0);
    id = combo->id;
  }
  Notify(dialog, id, UI_NOTIFY_CHANGED, Delivery::AtOnce);
  return true;
}

// An editing key for the edit with the focus (UiEditKey). False when the focus is on no edit or the
// key edits nothing there.
bool EditFocus(UiWindow dialog, UiWindow focus, int32_t key, int32_t mods) {
  // The clipboard is read before, and written after, the model's lock is held.
  const bool pastes = ((mods & ~UI_MOD_SHIFT) == UI_MOD_CTRL && key == UI_KEY_V) ||
                      (mods == UI_MOD_SHIFT && key == UI_KEY_INSERT);
  std::string clipboard, copied;
  if (pastes) UiGetClipboardText(&clipboard);
  UiEditKeyResult result;
  int32_t id;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* edit = ReachableEdit(focus);
    if (!edit) return false;
    UiEditState state = EditStateOf(*edit);
    result = UiEditKey(&state, key, mods, (edit->flags & UI_CONTROL_READONLY) != 0, clipboard, &copied);
    if (result == UI_EDIT_KEY_NOT_MINE) return false;
    StoreEditState(edit, std::move(state));
    id = edit->id;
  }
  if (!copied.empty()) UiSetClipboardText(copied.c_str());
  if (result == UI_EDIT_KEY_CHANGED)
    Notify(dialog, id, UI_NOTIFY_CHANGED, Delivery::AtOnce);
  return true;
}

// The items of a field's menu and the key each stands for.
struct EditMenuEntry {
  const char* text;  // null: a separator
  int32_t key, mods;
};
constexpr EditMenuEntry kEditMenu[] = {
    {"&Undo", UI_KEY_Z, UI_MOD_CTRL},  {nullptr, 0, 0},          {"Cu&t", UI_KEY_X, UI_MOD_CTRL},
    {"&Copy", UI_KEY_C, UI_MOD_CTRL},  {"&Paste", UI_KEY_V, UI_MOD_CTRL}, {"&Delete", UI_KEY_DELETE, 0},
    {nullptr, 0, 0},                   {"Select &All", UI_KEY_A, UI_MOD_CTRL},
};

// A right click on a field: it takes the focus with its selection as it was, and its menu opens at
// the point; the item picked acts as its key does.
void EditMenu(UiWindow dialog, UiWindow edit, bool focused, int32_t x, int32_t y) {
  if (!focused) {
    int32_t anchor, caret;
    {
      std::lock_guard<std::mutex> guard(tableLock);
      Record* record = Find(edit);
      if (!record) return;
      anchor = record->editStart;
      caret = record->editEnd;
    }
    UiSetFocus(edit);
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(edit);
    if (!record) return;
    UiEditState state = EditStateOf(*record);
    state.anchor = std::min(anchor, static_cast<int32_t>(state.text.size()));
    state.caret = std::min(caret, static_cast<int32_t>(state.text.size()));
    StoreEditState(record, std::move(state));
  }
  std::string clipboard;
  const bool canPaste = UiGetClipboardText(&clipboard) && !clipboard.empty();
  std::vector<UiMenuItem> items;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(edit);
    if (!record) return;
    items = UiEditMenuItems(EditStateOf(*record), canPaste);
  }
  const int32_t picked = UiPopupMenu(dialog, items.data(), static_cast<int32_t>(items.size()), x, y);
  if (picked > 0 && kEditMenu[picked - 1].text) EditFocus(dialog, edit, kEditMenu[picked - 1].key, kEditMenu[picked - 1].mods);
}

// Enter: the focused push button, else the dialog's default button, is pressed.
bool PressDefault(UiWindow dialog) {
  int32_t id = -1;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(dialog);
    const Record* focused = Find(record->focus);
    if (focused && focused->kind == UI_CONTROL_BUTTON && focused->enabled && focused->visible) id = focused->id;
    for (size_t i = 0; i < record->children.size() && id < 0; ++i) {
      Record* control = Find(record->children[i]);
      if (control && control->kind == UI_CONTROL_BUTTON && (control->flags & UI_CONTROL_DEFAULT) && control->enabled)
        id = control->id;
    }
  }
  if (id < 0) return false;
  Notify(dialog, id, 0, Delivery::AtOnce);
  return true;
}

}  // namespace

bool UiIsDialogMessage(UiWindow dialog, const UiMessage* message) {
  if (message->message != UI_MSG_KEY_DOWN && message->message != UI_MSG_KEY_UP && message->message != UI_MSG_CHAR)
    return false;
  const int32_t key = static_cast<int32_t>(message->first), mods = static_cast<int32_t>(message->second);
  UiWindow focus;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(message->window);
    if (!record || (message->window != dialog && record->parent != dialog) || !Find(dialog)) return false;
    focus = Find(dialog)->focus;
  }
  if (message->message == UI_MSG_KEY_UP) return key == UI_KEY_SPACE && SpaceUp(dialog, focus);
  if (ComboKey(dialog, focus, *message)) return true;
  if (message->message == UI_MSG_CHAR) {
    const uint32_t code = static_cast<uint32_t>(message->first);
    return TypeIntoFocus(dialog, focus, code) || TypeAheadInList(dialog, focus, code);
  }
  if (key == UI_KEY_SPACE && !(mods & (UI_MOD_CTRL | UI_MOD_ALT)) && SpaceDown(dialog, focus)) return true;
  if (key == UI_KEY_TAB && (mods & ~UI_MOD_SHIFT) == 0) {
    UiWindow next;
    {
      std::lock_guard<std::mutex> guard(tableLock);
      Record* record = Find(dialog);
      const int32_t at = FocusIndex(*record);
      next = NextTabStop(*record, at < 0 && (mods & UI_MOD_SHIFT) ? 0 : at, (mods & UI_MOD_SHIFT) ? -1 : 1);
    }
    if (next) UiSetFocus(next);
    return next != UI_NO_WINDOW;
  }
  if (mods == UI_MOD_ALT && key >= 'A' && key <= 'Z') return PressMnemonic(dialog, key - 'A' + 'a');
  if (EditFocus(dialog, focus, key, mods)) return true;
  if (mods != 0) return false;
  if (key == UI_KEY_ESCAPE) {
    Notify(dialog, 2, 0, Delivery::AtOnce);
    return true;
  }
  if (key == UI_KEY_ENTER) return PressDefault(dialog);
  return MoveInRadioGroup(dialog, focus, key) || MoveListSelection(dialog, focus, key);
}

std::vector<UiMenuItem> UiEditMenuItems(const UiEditState& edit, bool canPaste) {
  const int32_t from = std::min(edit.anchor, edit.caret), to = std::max(edit.anchor, edit.caret);
  const bool selected = from != to, whole = from == 0 && to == static_cast<int32_t>(edit.text.size());
  const bool greyed[] = {!edit.undo.held, false, !selected, !selected, !canPaste, !selected, false, whole};
  std::vector<UiMenuItem> items;
  for (size_t i = 0; i < std::size(kEditMenu); ++i) items.push_back({kEditMenu[i].text, false, greyed[i]});
  return items;
}

void UiModelFocusFirstTabStop(UiWindow dialog) {
  UiWindow first;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(dialog);
    if (!record || Find(record->focus)) return;
    first = NextTabStop(*record, -1, 1);
  }
  if (first) UiSetFocus(first);
}

int32_t UiMnemonicOf(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] != '&') return std::tolower(static_cast<unsigned char>(text[i + 1]));
    ++i;  // "&&" is an "&" shown
  }
  return 0;
}

void UiDoubleClickControl(UiWindow dialog, int32_t id, int32_t index) { DoubleClickControl(dialog, id, index, Delivery::Queued); }

void UiClickControl(UiWindow dialog, int32_t id, int32_t index) {
  ClickControl(dialog, id, index, UiGetModifierState(), Delivery::Queued);
}

namespace {

void DoubleClickControl(UiWindow dialog, int32_t id, int32_t index, Delivery delivery) {
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* parent = Find(dialog);
    Record* control = FindControl(dialog, id);
    if (!parent || !control || !control->enabled || !parent->enabled || control->kind != UI_CONTROL_LIST ||
        index < 0 || index >= static_cast<int32_t>(control->items.size()))
      return;
    ClickListItem(control, index, 0);
  }
  Notify(dialog, id, UI_NOTIFY_CHANGED, delivery);
  Notify(dialog, id, UI_NOTIFY_DOUBLE_CLICKED, delivery);
}

void ClickControl(UiWindow dialog, int32_t id, int32_t index, int32_t mods, Delivery delivery) {
  uint32_t notify = UI_NOTIFY_CLICKED;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* parent = Find(dialog);
    Record* control = FindControl(dialog, id);
    if (!parent || !control || !control->enabled || !parent->enabled) return;
    switch (control->kind) {
      case UI_CONTROL_CHECK:
        control->check = !control->check;
        break;
      case UI_CONTROL_RADIO: {
        const size_t at = std::find(parent->children.begin(), parent->children.end(), control->handle) -
                          parent->children.begin();
        const auto [begin, end] = GroupAround(*parent, at);
        for (size_t i = begin; i < end; ++i) {
          Record* other = Find(parent->children[i]);
          if (other->kind == UI_CONTROL_RADIO) other->check = 0;
        }
        control->check = 1;
        break;
      }
      case UI_CONTROL_COMBO:
      case UI_CONTROL_LIST:
        if (index < 0 || index >= static_cast<int32_t>(control->items.size())) return;
        ClickListItem(control, index, mods);
        notify = UI_NOTIFY_CHANGED;
        break;
      case UI_CONTROL_BUTTON:
        break;
      default:
        return;
    }
  }
  Notify(dialog, id, notify, delivery);
}

// The parameters of UI_MSG_CONTROL_POINTER: the control's handle in the low 32 bits of the first
// (handles stay below 2^31), the action and the modifiers above it; the point in the second.
constexpr int kPointerActionShift = 32, kPointerModsShift = 40;

// What a press of the pointer fell on: the control, a list's row (-1 for none) and the word of a
// field's text (its start and end).
struct PressedPlace {
  UiWindow control = UI_NO_WINDOW;
  int32_t row = -1, wordStart = 0, wordEnd = 0;
  bool operator==(const PressedPlace&) const = default;
};
// The place of the last single press, which the next press may make a double click of; none after a
// double click, whose next press is a single one again. Guarded by tableLock.
PressedPlace lastPress;

}  // namespace

void ui_model::ControlPointer(const UiMessage& message) {
  const UiWindow control = message.first & 0xFFFFFFFFu;
  auto action = static_cast<UiControlPointer>((message.first >> kPointerActionShift) & 0xFF);
  const int32_t mods = static_cast<int32_t>((message.first >> kPointerModsShift) & 0xFF);
  const int32_t x = UiPointX(message.second), y = UiPointY(message.second);
  UiWindow dialog;
  int32_t id, row = -1, drawnScrollX = 0;
  UiControlKind kind;
  bool focused;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(control);
    Record* parent = record ? Find(record->parent) : nullptr;
    if (!parent || !parent->enabled || !record->enabled || !record->visible) return;
    dialog = parent->handle;
    id = record->id;
    kind = record->kind;
    focused = parent->focus == control;
    drawnScrollX = record->editScrollX;
    if (action == UI_POINTER_MENU && (kind != UI_CONTROL_EDIT || (record->flags & UI_CONTROL_READONLY))) return;
    if (kind == UI_CONTROL_LIST) {
      const UiRect first = UiListRowRect(record->rect, 0);
      if (y >= first.y) row = (y - first.y) / first.h;
      if (row >= static_cast<int32_t>(record->items.size())) row = -1;
    }
    if (action == UI_POINTER_DRAG) {
      // The selection of the edit pressed follows the pointer while the button is held.
      if (kind == UI_CONTROL_EDIT && focused) {
        UiEditState edit = EditStateOf(*record);
        UiEditPoint(&edit, x, y, UI_EDIT_EXTEND);
        StoreEditState(record, std::move(edit));
      }
      return;
    }
    // The back end hears a second press close in time and place as a double one; it is a double
    // click only on the same control, the same row of a list and the same word of a field as the
    // press before it. Two presses on neighbouring rows are two clicks: the second selects its row.
    PressedPlace place = {control, row};
    if (kind == UI_CONTROL_EDIT) {
      UiEditState probe = EditStateOf(*record);
      UiEditPoint(&probe, x, y, UI_EDIT_WORD);
      place.wordStart = std::min(probe.anchor, probe.caret);
      place.wordEnd = std::max(probe.anchor, probe.caret);
    }
    if (action == UI_POINTER_DOUBLE && !(place == lastPress)) action = UI_POINTER_PRESS;
    if (action != UI_POINTER_MENU) lastPress = action == UI_POINTER_DOUBLE ? PressedPlace{} : place;
  }
  if (action == UI_POINTER_MENU) {
    EditMenu(dialog, control, focused, x, y);
    return;
  }
  if (!focused) UiSetFocus(control);
  if (kind == UI_CONTROL_EDIT) {
    std::lock_guard<std::mutex> guard(tableLock);
    if (Record* record = Find(control)) {
      // The point falls on the text as it was drawn: a field without the focus shows it from its start.
      UiEditState edit = EditStateOf(*record);
      edit.scrollX = drawnScrollX;
      UiEditPoint(&edit, x, y,
                  action == UI_POINTER_DOUBLE ? UI_EDIT_WORD : (mods & UI_MOD_SHIFT) ? UI_EDIT_EXTEND : UI_EDIT_PRESS);
      StoreEditState(record, std::move(edit));
    }
  } else if (kind == UI_CONTROL_LIST && row >= 0) {
    if (action == UI_POINTER_DOUBLE)
      DoubleClickControl(dialog, id, row, Delivery::AtOnce);
    else
      ClickControl(dialog, id, row, mods, Delivery::AtOnce);
  }
}

void UiModelPostControlPointer(UiWindow control, UiControlPointer action, int32_t mods, int32_t x, int32_t y) {
  UiWindow window;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(control);
    if (!record || !record->parent) return;
    window = record->parent;
  }
  const uintptr_t first = (control & 0xFFFFFFFFu) | static_cast<uintptr_t>(action) << kPointerActionShift |
                          static_cast<uintptr_t>(mods & 0xFF) << kPointerModsShift;
  UiPostMessage(window, UI_MSG_CONTROL_POINTER, first, UiPackPoint(x, y));
}
