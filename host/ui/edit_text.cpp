/*
 * Turns keys, typed text and pointer presses into changes of a UiEditState: its text, a selection
 * between anchor and caret in either order, and one held state for undo. Positions are byte
 * offsets into the text, and line starts are worked out afresh from it at each call. UiEditKey and
 * UiEditType change the text through UiEditInsert, which replaces the selection. Horizontal places
 * are measured on the line as UiShowLine shows it, since stored and shown order can differ. None
 * of the editing calls scrolls: UiEditScrollToCaret has to follow them, and UiEditPoint reads the
 * scroll offsets it leaves.
 */
#include "host/ui/edit_text.h"

#include <algorithm>

#include "host/ui/characters.h"
#include "host/ui/display_order.h"
#include "host/ui/ui_backend.h"

namespace {

int32_t Length(const std::string& text) { return static_cast<int32_t>(text.size()); }

// Line ends count as blanks, so the word moves cross from one line to the next.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Ctrl+Right: past the rest of the word and the blanks after it. Ctrl+Left: back over blanks to the
// start of the word before. A mark after a blank goes with it: the caret stops beside the two.
int32_t NextWord(const std::string& text, int32_t at) {
  // In "ab  cd" a caret at 0 passes the word to 2, then the blanks to 4.
  const int32_t end = Length(text);
  while (at < end && !IsBlank(text[at])) ++at;
  while (at < end && IsBlank(text[at])) ++at;
  return UiCharacterEnd(text, at);
}
// The blanks go first here: in "ab  cd" a caret at 4 goes back to 2, then to 0, while one at 6
// stops at 4.
int32_t PreviousWord(const std::string& text, int32_t at) {
  while (at > 0 && IsBlank(text[at - 1])) --at;
  while (at > 0 && !IsBlank(text[at - 1])) --at;
  return UiCharacterStart(text, at);
}

// The line from start to end as it is shown.
UiShownLine ShowLine(const std::string& text, int32_t start, int32_t end) {
  // The end must not lie before the start, or the cast makes a huge length. Offsets in the result
  // count from the line's start, so callers add or subtract it.
  return UiShowLine(text.data() + start, static_cast<size_t>(end - start));
}

// Where the caret at at stands, in pixels from the left of the line that starts at start.
int32_t CaretX(const std::string& text, int32_t start, int32_t at) {
  return UiShownCaretX(ShowLine(text, start, UiEditLineEnd(text, start)), at - start);
}

// The line (from 0) that holds the position.
int32_t LineOf(const std::vector<int32_t>& starts, int32_t at) {
  return static_cast<int32_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
}

// The character boundary of the line from start to end nearest to x pixels from the line's left, as
// the line is shown.
int32_t BoundaryAt(const std::string& text, int32_t start, int32_t end, int32_t x) {
  return UiCharacterStart(text, start + UiShownOffsetAt(ShowLine(text, start, end), x));
}

int32_t Rows(const UiEditState& edit) { return UiEditRows(edit.area); }

// The caret moved to to; with extend the selection keeps its start.
void MoveCaret(UiEditState* edit, int32_t to, bool extend) {
  edit->caret = std::clamp(to, 0, Length(edit->text));
  if (!extend) edit->anchor = edit->caret;
}

// The caret one line up or down (lines from the caret's), at the same distance from the left.
int32_t LineMove(const UiEditState& edit, int32_t lines) {
  // The distance is measured from the caret at each move and not remembered, so passing through a
  // short line loses the earlier column. Beyond the first or last line the move stays on that
  // line.
  const std::vector<int32_t> starts = UiEditLineStarts(edit.text);
  const int32_t line = LineOf(starts, edit.caret);
  const int32_t x = CaretX(edit.text, starts[line], edit.caret);
  const int32_t to = std::clamp(line + lines, 0, static_cast<int32_t>(starts.size()) - 1);
  return BoundaryAt(edit.text, starts[to], UiEditLineEnd(edit.text, starts[to]), x);
}

}  // namespace

// Only whole rows count: an area 50 high with lines of 13 has 3. The lower limits avoid a division
// by zero and give callers at least one row.
int32_t UiEditRows(const UiRect& area) { return std::max(1, area.h / std::max(UiLineHeight(), 1)); }

UiRect UiEditScrollBarRect(const UiRect& rect, uint32_t flags) {
  // Both flags are needed for a bar. The empty rectangle otherwise has width 0, which
  // UiEditTextArea subtracts without a test of its own.
  if ((flags & (UI_CONTROL_MULTILINE | UI_CONTROL_VSCROLL)) != (UI_CONTROL_MULTILINE | UI_CONTROL_VSCROLL)) return {};
  const UiRect frame = UiLayOutControl(UI_CONTROL_EDIT, flags, rect, "").frame;
  // The bar stays inside a frame edge of one pixel: in a frame 100 wide, a bar of 16 covers
  // columns 83 to 98.
  const int32_t w = std::min(UiScrollBarWidth(), std::max(frame.w - 2, 0));
  return {frame.x + frame.w - 1 - w, frame.y + 1, w, std::max(frame.h - 2, 0)};
}

UiRect UiEditTextArea(const UiRect& rect, uint32_t flags) {
  const UiRect frame = UiLayOutControl(UI_CONTROL_EDIT, flags, rect, "").frame;
  if (flags & UI_CONTROL_MULTILINE) {
    // The bar's width comes off the text: a frame 100 wide with a bar of 16 leaves 76. Sizes stop
    // at 1, which the scroll limits in UiEditScrollToCaret rely on.
    const int32_t bar = UiEditScrollBarRect(rect, flags).w;
    return {frame.x + 4, frame.y + 3, std::max(frame.w - 8 - bar, 1), std::max(frame.h - 6, 1)};
  }
  const int32_t pad = UiEditFramePadding(rect.h);
  return {frame.x + 4, frame.y + pad, std::max(frame.w - 8, 1), UiLineHeight()};
}

std::vector<int32_t> UiEditLineStarts(const std::string& text) {
  // There is at least one line, even in an empty text, and a text that ends in a line feed has an
  // empty last line starting at its length. "a\r\nb" gives 0 and 3.
  std::vector<int32_t> starts = {0};
  for (int32_t i = 0; i < Length(text); ++i)
    if (text[i] == '\n') starts.push_back(i + 1);
  return starts;
}

int32_t UiEditLineEnd(const std::string& text, int32_t start) {
  // The line break is left out, both bytes of "\r\n": in "a\r\nb" the line from 0 ends at 1. The
  // test against start keeps the end from falling before it on an empty line.
  size_t end = text.find('\n', static_cast<size_t>(start));
  int32_t at = end == std::string::npos ? Length(text) : static_cast<int32_t>(end);
  if (at > start && text[at - 1] == '\r') --at;
  return at;
}

bool UiEditInsert(UiEditState* edit, const std::string& typed) {
  // A field of one line takes the text up to its first line break: pasting "ab\r\ncd" inserts
  // "ab".
  std::string text = edit->multiline ? typed : typed.substr(0, typed.find_first_of("\r\n"));
  const int32_t from = std::min(edit->anchor, edit->caret), to = std::max(edit->anchor, edit->caret);
  // An empty text still deletes a selection, which is how cutting and deleting work. False means
  // that there was nothing to insert or remove.
  if (text.empty() && from == to) return false;
  edit->text.replace(static_cast<size_t>(from), static_cast<size_t>(to - from), text);
  edit->caret = edit->anchor = from + Length(text);
  return true;
}

void UiEditSelectAll(UiEditState* edit) {
  // The caret goes to the end, so a following move with Shift changes the selection from that
  // side.
  edit->anchor = 0;
  edit->caret = Length(edit->text);
}

bool UiEditType(UiEditState* edit, const std::string& typed) {
  // Typing goes on as one undo step while the caret stands, with nothing selected, where the last
  // typing left it. After "a" and then "b" in an empty field, the held text is still the empty
  // one, so one undo removes both.
  const bool continuesRun = edit->undo.typedTo >= 0 && edit->undo.typedTo == edit->caret && edit->anchor == edit->caret;
  // Copied before the insertion, which changes the state in place.
  const UiEditUndo before = {edit->text, edit->anchor, edit->caret, true, -1};
  if (!UiEditInsert(edit, typed)) return false;
  if (!continuesRun) edit->undo = before;
  edit->undo.typedTo = edit->caret;
  return true;
}

namespace {

// UI_EDIT_KEY_CHANGED makes UiEditKey hold the earlier state for undo, so it is returned for
// changes of the text and not for moves of the caret. The line starts, from and to describe the
// text before the key acts.
UiEditKeyResult EditKey(UiEditState* edit, int32_t key, int32_t mods, bool readOnly, const std::string& clipboard,
                        std::string* copied) {
  const bool shift = (mods & UI_MOD_SHIFT) != 0, ctrl = (mods & UI_MOD_CTRL) != 0;
  if (mods & UI_MOD_ALT) return UI_EDIT_KEY_NOT_MINE;
  const std::string& text = edit->text;
  const int32_t from = std::min(edit->anchor, edit->caret), to = std::max(edit->anchor, edit->caret);
  const auto cut = [&](bool keep) {
    // With nothing selected, *copied keeps what it had.
    if (from == to) return UI_EDIT_KEY_TAKEN;
    *copied = text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
    // Cutting in a read-only field still copies.
    if (keep || readOnly) return UI_EDIT_KEY_TAKEN;
    UiEditInsert(edit, "");
    return UI_EDIT_KEY_CHANGED;
  };
  const auto paste = [&] {
    if (readOnly) return UI_EDIT_KEY_TAKEN;
    return UiEditInsert(edit, clipboard) ? UI_EDIT_KEY_CHANGED : UI_EDIT_KEY_TAKEN;
  };
  // Other keys with Ctrl go on to the switch below, where the arrows, Home, End and the deleting
  // keys look at ctrl themselves.
  if (ctrl && !shift) {
    switch (key) {
      case UI_KEY_A: UiEditSelectAll(edit); return UI_EDIT_KEY_TAKEN;
      case UI_KEY_C: case UI_KEY_INSERT: return cut(true);
      case UI_KEY_X: return cut(false);
      case UI_KEY_V: return paste();
      default: break;
    }
  }
  // These two come before the switch, whose Delete case turns Shift away.
  if (shift && !ctrl && key == UI_KEY_INSERT) return paste();
  if (shift && !ctrl && key == UI_KEY_DELETE) return cut(false);
  const std::vector<int32_t> starts = UiEditLineStarts(text);
  const int32_t line = LineOf(starts, edit->caret);
  switch (key) {
    case UI_KEY_LEFT:
      // A plain arrow with a selection only drops it, leaving the caret at the selection's lower
      // end, or at its upper end for Right.
      if (from != to && !shift && !ctrl) return MoveCaret(edit, from, false), UI_EDIT_KEY_TAKEN;
      MoveCaret(edit, ctrl ? PreviousWord(text, edit->caret) : UiPreviousCharacter(text, edit->caret), shift);
      return UI_EDIT_KEY_TAKEN;
    case UI_KEY_RIGHT:
      if (from != to && !shift && !ctrl) return MoveCaret(edit, to, false), UI_EDIT_KEY_TAKEN;
      MoveCaret(edit, ctrl ? NextWord(text, edit->caret) : UiNextCharacter(text, edit->caret), shift);
      return UI_EDIT_KEY_TAKEN;
    case UI_KEY_HOME:
      MoveCaret(edit, ctrl ? 0 : starts[line], shift);
      return UI_EDIT_KEY_TAKEN;
    case UI_KEY_END:
      MoveCaret(edit, ctrl ? Length(text) : UiEditLineEnd(text, starts[line]), shift);
      return UI_EDIT_KEY_TAKEN;
    case UI_KEY_UP: case UI_KEY_DOWN: case UI_KEY_PAGE_UP: case UI_KEY_PAGE_DOWN: {
      if (!edit->multiline || ctrl) return UI_EDIT_KEY_NOT_MINE;
      // A page keeps one line in view: with 5 rows it moves 4 lines. With a single row it still
      // moves one.
      const int32_t page = std::max(Rows(*edit) - 1, 1);
      const int32_t lines = key == UI_KEY_UP ? -1 : key == UI_KEY_DOWN ? 1 : key == UI_KEY_PAGE_UP ? -page : page;
      MoveCaret(edit, LineMove(*edit, lines), shift);
      return UI_EDIT_KEY_TAKEN;
    }
    case UI_KEY_BACKSPACE:
    case UI_KEY_DELETE: {
      if (readOnly || shift) return readOnly ? UI_EDIT_KEY_TAKEN : UI_EDIT_KEY_NOT_MINE;
      if (from == to) {
        const bool back = key == UI_KEY_BACKSPACE;
        const int32_t other = back ? (ctrl ? PreviousWord(text, from) : UiBackspaceStart(text, from))
                                   : (ctrl ? NextWord(text, from) : UiNextCharacter(text, from));
        if (other == from) return UI_EDIT_KEY_TAKEN;
        // With no selection, the stretch to delete is made into one, so that inserting nothing
        // removes it.
        edit->anchor = other;
      }
      UiEditInsert(edit, "");
      return UI_EDIT_KEY_CHANGED;
    }
    case UI_KEY_ENTER:
      if (!edit->multiline || readOnly || mods) return UI_EDIT_KEY_NOT_MINE;
      // A line break is stored as two bytes, which UiEditLineEnd leaves out together.
      UiEditInsert(edit, "\r\n");
      return UI_EDIT_KEY_CHANGED;
    default:
      return UI_EDIT_KEY_NOT_MINE;
  }
}

}  // namespace

UiEditKeyResult UiEditKey(UiEditState* edit, int32_t key, int32_t mods, bool readOnly, const std::string& clipboard,
                          std::string* copied) {
  // Handled before EditKey, which turns away every key with Alt.
  if ((key == UI_KEY_Z && mods == UI_MOD_CTRL) || (key == UI_KEY_BACKSPACE && mods == UI_MOD_ALT)) {
    UiEditUndo& undo = edit->undo;
    if (readOnly || !undo.held) return UI_EDIT_KEY_TAKEN;
    // Swapping makes the undone state the held one, so a second undo brings it back.
    std::swap(edit->text, undo.text);
    std::swap(edit->anchor, undo.anchor);
    std::swap(edit->caret, undo.caret);
    undo.typedTo = -1;
    // The texts are equal when only the selection differed; that is no change of text.
    return edit->text == undo.text ? UI_EDIT_KEY_TAKEN : UI_EDIT_KEY_CHANGED;
  }
  if (readOnly) return EditKey(edit, key, mods, readOnly, clipboard, copied);  // changes nothing: nothing to keep
  UiEditUndo before = {edit->text, edit->anchor, edit->caret, true, -1};
  const UiEditKeyResult result = EditKey(edit, key, mods, readOnly, clipboard, copied);
  if (result == UI_EDIT_KEY_CHANGED) edit->undo = std::move(before);
  // A key that was taken ends the typing run, even if the caret returns: after "ab", Left, Right
  // and "c", undo removes only "c".
  if (result != UI_EDIT_KEY_NOT_MINE) edit->undo.typedTo = -1;
  return result;
}

void UiEditPoint(UiEditState* edit, int32_t x, int32_t y, UiEditPointer action) {
  edit->undo.typedTo = -1;
  const std::string& text = edit->text;
  const std::vector<int32_t> starts = UiEditLineStarts(text);
  int32_t line = 0;
  if (edit->multiline) {
    const int32_t height = std::max(UiLineHeight(), 1);
    // Division rounds towards zero, so a point just above the area would count as row 0. The -1
    // lets a drag above it reach the line before the first one shown, however far up the pointer
    // is.
    const int32_t row = y < edit->area.y ? -1 : (y - edit->area.y) / height;
    line = std::clamp(edit->scrollY + row, 0, static_cast<int32_t>(starts.size()) - 1);
  }
  const int32_t at = BoundaryAt(text, starts[line], UiEditLineEnd(text, starts[line]), x - edit->area.x + edit->scrollX);
  if (action == UI_EDIT_WORD) {
    // The run of word characters, or of blanks, the pointer is on.
    int32_t begin = at, end = at;
    // At the end of the text this is false, so the word before is taken. In "ab  cd" a point at 3
    // selects the blanks from 2 to 4.
    const bool blank = at < Length(text) && IsBlank(text[at]);
    while (begin > starts[line] && IsBlank(text[begin - 1]) == blank && text[begin - 1] != '\n') --begin;
    while (end < Length(text) && IsBlank(text[end]) == blank && text[end] != '\n' && text[end] != '\r') ++end;
    edit->anchor = UiCharacterStart(text, begin);
    edit->caret = UiCharacterEnd(text, end);
    return;
  }
  MoveCaret(edit, at, action == UI_EDIT_EXTEND);
}

void UiEditScrollToCaret(UiEditState* edit) {
  const std::string& text = edit->text;
  // Done first, as the line lookup and the offsets below need positions inside the text, which may
  // have become shorter.
  edit->anchor = std::clamp(edit->anchor, 0, Length(text));
  edit->caret = std::clamp(edit->caret, 0, Length(text));
  const std::vector<int32_t> starts = UiEditLineStarts(text);
  const int32_t line = LineOf(starts, edit->caret);
  if (edit->multiline) {
    const int32_t rows = Rows(*edit), lines = static_cast<int32_t>(starts.size());
    edit->scrollY = std::clamp(edit->scrollY, std::max(line - rows + 1, 0), line);
    edit->scrollY = std::min(edit->scrollY, std::max(lines - rows, 0));
  } else {
    edit->scrollY = 0;
  }
  // The caret's line decides: the caret stays inside the area with a pixel for itself, and the text
  // is not scrolled past its end while there is room for it.
  const UiShownLine shown = ShowLine(text, starts[line], UiEditLineEnd(text, starts[line]));
  const int32_t caretX = UiShownCaretX(shown, edit->caret - starts[line]);
  const int32_t lineWidth = shown.width;
  const int32_t room = edit->area.w - 1;
  // In an area 100 wide the room is 99, so a caret at 150 moves scrollX from 0 to 51. If the line
  // is then only 120 wide, the next step lowers it to 21.
  edit->scrollX = std::clamp(edit->scrollX, std::max(caretX - room, 0), caretX);
  edit->scrollX = std::min(edit->scrollX, std::max(lineWidth - room, 0));
}
