/*
 * Shows a text in a scrolling box with an OK button, or prints it when the UI is headless. Parse
 * cuts the text into lines of a label and, after a tab, a value, and Measure derives the window's
 * size from them. TextBoxCreate, TextBoxRun and TextBoxClose must then follow in that order around
 * one heap-allocated TextBoxState, which the window procedure finds through the window and
 * updates. A selection is an anchor and an end in character positions, with the tab counted as one
 * character; hit testing, painting and copying all rely on that counting.
 */
#include "shell/text_box.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/text_box_internal.h"

namespace {

constexpr int32_t OK_ID = 1;

// UTF-8 continuation bytes have the form 10xxxxxx, and any other byte starts a character. For the
// two bytes C3 A9 only C3 counts, so CountChars gives 1.
bool IsLead(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

int32_t CountChars(const char* text, int32_t bytes) {
  int32_t count = 0;
  for (int32_t i = 0; i < bytes; ++i) count += IsLead(text[i]);
  return count;
}

// The byte offset of a character (UTF-8) within text; bytes for positions at or past the end.
int32_t ByteOf(const char* text, int32_t bytes, int32_t character) {
  int32_t i = 0;
  // seen counts the characters begun so far. With a two-byte character between "a" and "b",
  // character 2 is found at byte 3, since byte 2 only continues character 1.
  for (int32_t seen = 0; i < bytes; ++i)
    if (IsLead(text[i]) && seen++ == character) return i;
  return bytes;
}

// The lines keep pointers into box.text, so the whole text is stored before the first line is cut.
// Changing box.text afterwards would leave those pointers dangling.
void Parse(TextBoxState& box, const char* text) {
  for (const char* p = text; *p; ++p)
    if (*p != '\r') box.text += *p;
  const char* at = box.text.c_str();
  // Runs at least once, so an empty text gives one empty line, and the trimming below also stops
  // at one. SelectAll, TextBoxSelectedText and the hit test need that line to exist.
  for (;;) {
    const char* end = std::strchr(at, '\n');
    int32_t length = end ? static_cast<int32_t>(end - at) : static_cast<int32_t>(std::strlen(at));
    // Only the first tab of a line divides it; later ones stay in the value. A tab at the very end
    // gives a value that is empty but not null, and the drawing code treats the two differently.
    const char* tab = static_cast<const char*>(std::memchr(at, '\t', length));
    TextBoxLine line = {};
    line.label = at;
    line.labelBytes = tab ? static_cast<int32_t>(tab - at) : length;
    line.labelChars = CountChars(at, line.labelBytes);
    if (tab) {
      line.value = tab + 1;
      line.valueBytes = length - line.labelBytes - 1;
      line.valueChars = CountChars(line.value, line.valueBytes);
    }
    box.lines.push_back(line);
    if (!end) break;
    at = end + 1;
  }
  while (box.lines.size() > 1 && !box.lines.back().value && box.lines.back().labelBytes == 0) box.lines.pop_back();
  // Copied values start two columns past the longest label that has one.
  box.labelColumn = 0;
  for (const TextBoxLine& line : box.lines)
    if (line.value && line.valueBytes) box.labelColumn = std::max(box.labelColumn, line.labelChars);
  box.labelColumn += 2;
}

// Needs the parsed lines and the owner, and must run before the window is created, because the
// client size it leaves goes into the window's description.
void Measure(TextBoxState& box) {
  box.lineHeight = UiLineHeight();
  int32_t average = UiAverageCharWidth();
  int32_t widestLabel = 0;
  for (const TextBoxLine& line : box.lines)
    if (line.value && line.valueBytes) widestLabel = std::max(widestLabel, UiTextWidth(line.label, line.labelBytes, true));
  // tabColumn is in pixels and places values on screen, while labelColumn is in characters and
  // places them in copied text. Labels without a value to their right do not widen either.
  box.tabColumn = widestLabel + 3 * average;
  int32_t content = 0;
  for (const TextBoxLine& line : box.lines) {
    if (!line.value)
      content = std::max(content, UiTextWidth(line.label, line.labelBytes, false));
    else if (!line.valueBytes)
      content = std::max(content, UiTextWidth(line.label, line.labelBytes, true));
    else
      content = std::max(content, UiTextWidth(line.value, line.valueBytes, false) + box.tabColumn);
  }
  box.margin = 12;
  box.buttonWidth = 88;
  box.buttonHeight = 26;
  box.buttonArea = box.buttonHeight + 2 * box.margin;

  UiRect area = UiWorkArea(box.owner);
  int32_t lines = static_cast<int32_t>(box.lines.size());
  // Computed in 64 bits so that a very long text cannot overflow before it is compared with the
  // limit. Ten lines of 16 pixels want 160 + 24 + 50 = 234.
  int64_t wanted = static_cast<int64_t>(box.lineHeight) * lines + 2 * box.margin + box.buttonArea;
  int32_t limit = area.h * 6 / 10;
  box.scrollBar = wanted > limit;
  box.clientHeight = box.scrollBar ? limit : static_cast<int32_t>(wanted);
  // The scroll bar sits beside the client area; the width limit holds for both together.
  int32_t bar = box.scrollBar ? UiScrollBarWidth() : 0;
  // At least as wide as the button with its margins, so a short text still shows the whole button.
  int32_t width = std::max(content + 2 * box.margin + average, box.buttonWidth + 2 * box.margin);
  // The bar is added for the limit and taken off again. On an area 1000 wide with a bar of 16, a
  // wanted width of 1200 is cut to 900, which leaves 884 for the client.
  box.clientWidth = std::min(width + bar, area.w * 9 / 10) - bar;
}

void Layout(TextBoxState& box) {
  // With a button of 26 in an area of 50, the top is 38 above the client's bottom edge, which
  // leaves 12 pixels above and below the button.
  UiMoveWindow(box.okButton, box.clientWidth - box.margin - box.buttonWidth,
               box.clientHeight - (box.buttonHeight + box.buttonArea) / 2);
}

void UpdateScroll(TextBoxState& box) {
  int32_t lines = static_cast<int32_t>(box.lines.size());
  // A client height of 234 with lines of 16 gives (234 - 24 - 50) / 16 = 10 lines. The minimum of
  // 1 keeps paging moving in a very low window.
  box.pageLines = std::max(1, (box.clientHeight - 2 * box.margin - box.buttonArea) / box.lineHeight);
  // Callers may ask for any top line, as it is brought into range here. With 30 lines and a page
  // of 10 the last top line is 20; with 5 lines the inner result is -5 and becomes 0.
  box.topLine = std::max(0, std::min(box.topLine, lines - box.pageLines));
  UiSetScrollBar(box.window, lines - 1, box.pageLines, box.topLine, lines > box.pageLines);
  UiInvalidate(box.window);
}

// Character positions of the selection, its start first.
void Ordered(const TextBoxState& box, int32_t* startLine, int32_t* startChar, int32_t* endLine, int32_t* endChar) {
  // A drag upwards leaves the end before the anchor: anchor (4, 2) with end (1, 5) comes out as
  // start (1, 5) and end (4, 2).
  bool forward = box.anchorLine < box.endLine || (box.anchorLine == box.endLine && box.anchorChar <= box.endChar);
  *startLine = forward ? box.anchorLine : box.endLine;
  *startChar = forward ? box.anchorChar : box.endChar;
  *endLine = forward ? box.endLine : box.anchorLine;
  *endChar = forward ? box.endChar : box.anchorChar;
}

void DrawLine(const TextBoxState& box, UiPainter* painter, const TextBoxLine& line, int32_t y, UiColour colour) {
  UiPaintText(painter, box.margin, y, line.label, line.labelBytes, line.value != nullptr, colour);
  if (line.value && line.valueBytes)
    UiPaintText(painter, box.margin + box.tabColumn, y, line.value, line.valueBytes, false, colour);
}

void Paint(const TextBoxState& box, UiPainter* painter) {
  int32_t bottom = box.clientHeight - box.buttonArea;
  UiRect textArea = {0, 0, box.clientWidth, bottom};
  UiPaintFill(painter, {0, 0, box.clientWidth, box.clientHeight}, UI_COLOUR_FACE);
  UiPaintClip(painter, textArea);
  int32_t lines = static_cast<int32_t>(box.lines.size());
  // Whole lines only, as many as the page holds: a line cut at the bottom would read as another.
  const int32_t last = std::min(lines, box.topLine + box.pageLines);
  for (int32_t index = box.topLine, y = box.margin; index < last; ++index, y += box.lineHeight) {
    const TextBoxLine& line = box.lines[index];
    DrawLine(box, painter, line, y, UI_COLOUR_TEXT);
    // Selected parts are painted by drawing the whole line again, clipped to each span. The text
    // keeps its exact position that way, which drawing a cut-out piece would not ensure.
    for (const UiShownSpan& span : TextBoxSelectionSpans(box, index)) {
      UiPaintFill(painter, {span.left, y, span.right - span.left, box.lineHeight}, UI_COLOUR_HIGHLIGHT);
      int32_t clipBottom = std::min(y + box.lineHeight, bottom);
      UiPaintClip(painter, {span.left, y, span.right - span.left, clipBottom - y});
      DrawLine(box, painter, line, y, UI_COLOUR_HIGHLIGHT_TEXT);
      // Back to the whole text area, or the next span's fill and the following lines would be
      // clipped to this span.
      UiPaintClip(painter, textArea);
    }
  }
}

void SelectAll(TextBoxState& box) {
  box.anchorLine = box.anchorChar = 0;
  box.endLine = static_cast<int32_t>(box.lines.size()) - 1;
  box.endChar = TextBoxLineLength(box.lines.back());
  box.selection = true;
}

void Scroll(TextBoxState& box, int32_t topLine) {
  box.topLine = topLine;
  UpdateScroll(box);
}

intptr_t TextBoxWindowProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  TextBoxState* box = TextBoxStateOf(window);
  // Until TextBoxCreate has stored the OK button, messages get the default handling, because
  // Layout would otherwise move a button that does not exist yet.
  if (!box || !box->okButton) return UiDefWindowProc(window, message, first, second);
  int32_t lines = static_cast<int32_t>(box->lines.size());
  int32_t x = UiPointX(second), y = UiPointY(second);
  switch (message) {
    case UI_MSG_SIZE:
      box->clientWidth = static_cast<int32_t>(first);
      box->clientHeight = static_cast<int32_t>(second);
      Layout(*box);
      UpdateScroll(*box);
      return 0;
    case UI_MSG_PAINT:
      Paint(*box, reinterpret_cast<UiPainter*>(first));
      return 0;
    case UI_MSG_KEY_DOWN:
      // With Ctrl held the key ends here whether or not it is known, so Ctrl+Home does not scroll.
      // Copying with nothing selected takes the whole text.
      if (second & UI_MOD_CTRL) {
        if (first == UI_KEY_C || first == UI_KEY_INSERT) UiSetClipboardText(TextBoxSelectedText(*box).c_str());
        if (first == UI_KEY_A) {
          SelectAll(*box);
          UiInvalidate(window);
        }
        return 0;
      }
      switch (first) {
        case UI_KEY_PAGE_UP: Scroll(*box, box->topLine - box->pageLines); break;
        case UI_KEY_PAGE_DOWN: Scroll(*box, box->topLine + box->pageLines); break;
        case UI_KEY_HOME: Scroll(*box, 0); break;
        // Asks for a line past the end and lets UpdateScroll bring it back to the last full page.
        case UI_KEY_END: Scroll(*box, lines); break;
        case UI_KEY_UP: Scroll(*box, box->topLine - 1); break;
        case UI_KEY_DOWN: Scroll(*box, box->topLine + 1); break;
        default: break;
      }
      return 0;
    case UI_MSG_COMMAND:
      // The low 16 bits carry the id. Closing only sets done; TextBoxRun then leaves its loop and
      // TextBoxClose destroys the window, so the state outlives this call.
      if ((first & 0xFFFF) == 1 || (first & 0xFFFF) == 2) box->done = true;
      return 0;
    case UI_MSG_CLOSE:
      box->done = true;
      return 0;
    case UI_MSG_VSCROLL:
      switch (first) {
        case UI_SCROLL_LINE_UP: Scroll(*box, box->topLine - 1); break;
        case UI_SCROLL_LINE_DOWN: Scroll(*box, box->topLine + 1); break;
        case UI_SCROLL_PAGE_UP: Scroll(*box, box->topLine - box->pageLines); break;
        case UI_SCROLL_PAGE_DOWN: Scroll(*box, box->topLine + box->pageLines); break;
        case UI_SCROLL_THUMB: Scroll(*box, static_cast<int32_t>(second & 0xFFFF)); break;
        case UI_SCROLL_TOP: Scroll(*box, 0); break;
        case UI_SCROLL_BOTTOM: Scroll(*box, lines); break;
        default: break;
      }
      return 0;
    case UI_MSG_MOUSE_DOWN:
      if (first != UI_MOUSE_LEFT) return 0;
      UiSetFocus(window);
      if (y < box->clientHeight - box->buttonArea) {
        TextBoxHitTest(*box, x, y, &box->anchorLine, &box->anchorChar);
        box->endLine = box->anchorLine;
        box->endChar = box->anchorChar;
        // The selection starts out empty and grows with the mouse moves; the button's release
        // drops it if it is still empty.
        box->selection = box->dragging = true;
        UiInvalidate(window);
      }
      return 0;
    case UI_MSG_MOUSE_MOVE:
      if (!box->dragging) return 0;
      // Each move outside the text scrolls by one line. topLine may be out of range for a moment,
      // which the hit test tolerates by clamping its line, and UpdateScroll then corrects it.
      if (y < 0) box->topLine -= 1;
      if (y >= box->clientHeight - box->buttonArea) box->topLine += 1;
      TextBoxHitTest(*box, x, y, &box->endLine, &box->endChar);
      UpdateScroll(*box);
      return 0;
    case UI_MSG_MOUSE_UP:
      if (first == UI_MOUSE_RIGHT) {
        static const char* const items[] = {"&Copy\tCtrl+C", "Select &All\tCtrl+A"};
        int32_t chosen = UiPopupMenu(window, items, 2, x, y);
        if (chosen == 1) UiSetClipboardText(TextBoxSelectedText(*box).c_str());
        if (chosen == 2) {
          SelectAll(*box);
          UiInvalidate(window);
        }
        return 0;
      }
      if (!box->dragging) return 0;
      box->dragging = false;
      // A plain click clears the selection, so a later copy takes the whole text again and not an
      // empty piece.
      if (box->anchorLine == box->endLine && box->anchorChar == box->endChar) box->selection = false;
      UiInvalidate(window);
      return 0;
    case UI_MSG_MOUSE_DOUBLE_CLICK:
      if (first != UI_MOUSE_LEFT) return 0;
      TextBoxHitTest(*box, x, y, &box->anchorLine, &box->anchorChar);
      box->endLine = box->anchorLine;
      box->anchorChar = 0;
      box->endChar = TextBoxLineLength(box->lines[box->anchorLine]);
      box->selection = true;
      UiInvalidate(window);
      return 0;
    case UI_MSG_MOUSE_WHEEL:
      // A delta of 120 moves three lines up and -120 three lines down. The division drops
      // fractions, so a delta below 40 moves nothing.
      Scroll(*box, box->topLine + static_cast<int32_t>(static_cast<intptr_t>(first)) * -3 / 120);
      return 0;
    default:
      return UiDefWindowProc(window, message, first, second);
  }
}

}  // namespace

// The tab takes one position: label "Name" with value "x" has length 6, with the tab at 4 and the
// value starting at 5.
int32_t TextBoxLineLength(const TextBoxLine& line) {
  return line.labelChars + (line.value ? 1 + line.valueChars : 0);
}

std::vector<UiShownSpan> TextBoxSelectionSpans(const TextBoxState& box, int32_t index) {
  // Without a selection endLine stays -1, so any line index lies beyond it and the result is
  // empty.
  int32_t startLine = 0, startChar = 0, endLine = -1, endChar = 0;
  if (box.selection) Ordered(box, &startLine, &startChar, &endLine, &endChar);
  if (index < startLine || index > endLine) return {};
  const TextBoxLine& line = box.lines[index];
  const int32_t from = index == startLine ? startChar : 0;
  const int32_t to = index == endLine ? endChar : TextBoxLineLength(line);
  std::vector<UiShownSpan> spans;
  const auto add = [&](int32_t left, int32_t right) {
    if (right <= left) return;
    // Touching pieces are joined, so a label, its tab gap and its value normally come out as one
    // span.
    if (!spans.empty() && spans.back().right == left)
      spans.back().right = right;
    else
      spans.push_back({left, right});
  };
  // The selected characters of the label or the value, shown from x: a part that mixes directions
  // shows them in several places. Gives the part's shown width.
  const auto part = [&](const char* text, int32_t bytes, int32_t x, int32_t firstPosition) {
    const UiShownLine shown = UiShowLine(text, static_cast<size_t>(bytes));
    // Turns line positions into positions within this part. For a selection from 2 to 7 and a
    // value starting at 5, the value gives 0 to 2, while the label runs from 2 to its end, as
    // ByteOf stops there.
    const int32_t begin = ByteOf(text, bytes, std::max(from - firstPosition, 0));
    const int32_t end = ByteOf(text, bytes, std::max(to - firstPosition, 0));
    for (const UiShownSpan& span : UiShownSpans(shown, begin, end)) add(x + span.left, x + span.right);
    return shown.width;
  };
  int32_t lineEnd = box.margin + part(line.label, line.labelBytes, box.margin, 0);
  if (line.value) {
    // The tab runs from the label's end to the value column.
    const int32_t valueX = box.margin + box.tabColumn;
    if (from <= line.labelChars && line.labelChars < to) add(lineEnd, valueX);
    lineEnd = valueX + part(line.value, line.valueBytes, valueX, line.labelChars + 1);
  }
  // A selection that goes on to the next line shows a little of the line's break.
  if (index < endLine) add(lineEnd, lineEnd + box.margin / 2);
  return spans;
}

void TextBoxHitTest(const TextBoxState& box, int32_t x, int32_t y, int32_t* line, int32_t* character) {
  int32_t lines = static_cast<int32_t>(box.lines.size());
  // The space above the first line is handled apart because division rounds towards zero: y = 5
  // gives -7 / 16 = 0, which would name the top line and not the one before it.
  int32_t index = y < box.margin ? box.topLine - 1 : box.topLine + (y - box.margin) / box.lineHeight;
  index = std::clamp(index, 0, lines - 1);
  *line = index;
  const TextBoxLine& l = box.lines[index];
  // The nearer edge of the character under the pointer, as the label or the value is shown; left of
  // the value column, at the label's end (before the tab) at the latest.
  const int32_t valueX = box.margin + box.tabColumn;
  const bool inValue = l.value && x >= valueX;
  const char* text = inValue ? l.value : l.label;
  const int32_t bytes = inValue ? l.valueBytes : l.labelBytes;
  // The offset found is in bytes of the label or value alone; the next step counts its characters
  // and, for a value, adds the label and the tab.
  const int32_t at = UiShownOffsetAt(UiShowLine(text, static_cast<size_t>(bytes)), x - (inValue ? valueX : box.margin));
  *character = (inValue ? l.labelChars + 1 : 0) + CountChars(text, at);
}

// Joins the selected lines with line feeds and puts none after the last. With no selection it
// returns the whole text, which the headless output in TextBoxShow relies on.
std::string TextBoxSelectedText(const TextBoxState& box) {
  int32_t startLine = 0, startChar = 0;
  int32_t endLine = static_cast<int32_t>(box.lines.size()) - 1;
  int32_t endChar = TextBoxLineLength(box.lines.back());
  if (box.selection) Ordered(box, &startLine, &startChar, &endLine, &endChar);
  std::string copied;
  for (int32_t index = startLine; index <= endLine; ++index) {
    const TextBoxLine& line = box.lines[index];
    int32_t from = index == startLine ? startChar : 0;
    int32_t to = index == endLine ? endChar : TextBoxLineLength(line);
    if (index > startLine) copied += '\n';
    auto part = [&](const char* text, int32_t bytes, int32_t firstPosition) {
      int32_t begin = ByteOf(text, bytes, std::max(from - firstPosition, 0));
      int32_t end = ByteOf(text, bytes, std::max(to - firstPosition, 0));
      if (end > begin) copied.append(text + begin, end - begin);
    };
    part(line.label, line.labelBytes, 0);
    // Spaces replace the tab only when the tab itself is selected. With a longest label of 7
    // characters the column is 9, so "Name" is followed by 5 spaces; a selection inside the value
    // gets none.
    if (line.value && line.valueBytes && from <= line.labelChars && line.labelChars < to)
      copied.append(std::max(box.labelColumn - line.labelChars, 0), ' ');
    if (line.value) part(line.value, line.valueBytes, line.labelChars + 1);
  }
  return copied;
}

TextBoxState* TextBoxStateOf(UiWindow window) { return static_cast<TextBoxState*>(UiGetWindowData(window)); }

// The title is searched without regard to case, and a null title takes the second name. If the
// chosen icon does not load, the first window icon is tried, and that result is returned even when
// it is null.
UiWindowIcon TextBoxLoadIcon(const char* title, int32_t size) {
  UiWindowIcon icon = UiLoadWindowIcon(title && strcasestr(title, "korva") ? "KRVVID" : "ZELVID", size);
  return icon ? icon : UiLoadWindowIcon(UiFirstWindowIconName().c_str(), size);
}

UiWindow TextBoxCreate(UiWindow owner, const char* title, const char* text) {
  // Owned by the window from here on, through the data pointer in its description, until
  // TextBoxClose deletes it.
  TextBoxState* box = new TextBoxState{};
  box->owner = owner;
  Parse(*box, text ? text : "");
  Measure(*box);
  UiRect area = UiWorkArea(owner);
  // Centring includes the scroll bar, though the window is created from its client width. A client
  // of 884 and a bar of 16 on an area 1000 wide starting at 0 put the left edge at 50.
  int32_t windowWidth = box->clientWidth + (box->scrollBar ? UiScrollBarWidth() : 0);
  const UiRect centred = {area.x + (area.w - windowWidth) / 2, area.y + (area.h - box->clientHeight) / 2, windowWidth,
                          box->clientHeight};
  const UiRect placed = WindowCascadeTake("textbox", centred, area, &box->slot);
  UiWindowDesc desc = {title, TextBoxWindowProc, owner, {placed.x, placed.y, box->clientWidth, box->clientHeight},
                       UI_WINDOW_RESIZABLE | (box->scrollBar ? UI_WINDOW_VSCROLL : 0u), box};
  box->window = UiCreateWindow(&desc);
  // The owner's icons where it has them, otherwise the ones the title calls for.
  UiWindowIcon icons[2];
  for (bool big : {false, true}) {
    icons[big] = UiGetWindowIcon(owner, big);
    if (!icons[big]) icons[big] = TextBoxLoadIcon(title, UiWindowIconSize(big));
  }
  UiSetWindowIcons(box->window, icons[0], icons[1]);
  UiControlDesc ok = {UI_CONTROL_BUTTON, OK_ID, "OK", {0, 0, box->buttonWidth, box->buttonHeight}, UI_CONTROL_DEFAULT};
  box->okButton = UiAddControl(box->window, &ok);
  // At its smallest the box still shows the button with its margins and a line of text.
  UiSetMinimumSize(box->window, box->buttonWidth + 2 * box->margin, box->buttonArea + box->lineHeight + 2 * box->margin);
  // Done by hand because size messages that came before okButton was set went to the default
  // handling.
  Layout(*box);
  UpdateScroll(*box);
  UiShowWindow(box->window, true);
  UiSetFocus(box->okButton);
  // The owner takes no input while the box is open; TextBoxClose must run to enable it again.
  UiEnableWindow(owner, false);
  return box->window;
}

void TextBoxRun(UiWindow window) {
  TextBoxState* box = TextBoxStateOf(window);
  UiMessage message;
  while (!box->done) {
    if (!UiGetMessage(&message)) {
      // A quit message ends this inner loop too, so it is posted again with its code for the loop
      // outside to see.
      UiPostQuitMessage(static_cast<int32_t>(message.first));
      break;
    }
    // Enter and Escape close the box; other keys meant for it go to its procedure.
    if (message.message == UI_MSG_KEY_DOWN && message.window == window && message.second == 0 &&
        (message.first == UI_KEY_ENTER || message.first == UI_KEY_ESCAPE)) {
      box->done = true;
      break;
    }
    UiDispatchMessage(&message);
  }
}

void TextBoxClose(UiWindow window) {
  TextBoxState* box = TextBoxStateOf(window);
  UiEnableWindow(box->owner, true);
  // The window goes before the state, which its procedure still reads, and the slot is released
  // before the delete because it is stored inside the state.
  UiDestroyWindow(window);
  SysReleaseCascadeSlot(&box->slot);
  delete box;
}

void TextBoxShow(UiWindow owner, const char* title, const char* text) {
  if (!text) text = "";
  if (UiIsHeadless()) {
    // Nothing is drawn: the text goes to stdout as the copy command gives it, the values lined up
    // in a column instead of after tabs, ending with a line feed.
    TextBoxState box = {};
    Parse(box, text);
    std::string printed = TextBoxSelectedText(box) + "\n";
    std::fwrite(printed.data(), 1, printed.size(), stdout);
    std::fflush(stdout);
    return;
  }
  UiWindow window = TextBoxCreate(owner, title, text);
  TextBoxRun(window);
  TextBoxClose(window);
}
