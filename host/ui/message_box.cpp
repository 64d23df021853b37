// The message box of the back ends that draw: a window of this layer with the icon kind the caller
// asks for, the text wrapped beside it on a white field, and the buttons right-aligned in a strip
// of the face colour below. It is modal to its owner: the owner is disabled while it is open.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/ui/characters.h"
#include "host/ui/display_order.h"
#include "host/ui/message_box_internal.h"
#include "host/ui/ui_backend.h"

namespace {

constexpr int32_t MARGIN = 20;         // round the icon and the text
constexpr int32_t ICON_SIZE = 32;
constexpr int32_t ICON_GAP = 12;       // between the icon and the text
constexpr int32_t BUTTON_W = 88, BUTTON_H = 26, BUTTON_GAP = 8;
constexpr int32_t STRIP_MARGIN = 12;   // round the buttons in the strip
constexpr int32_t MAX_TEXT_WIDTH = 560;
// The window manager's title bar shows the caption, in a bold font about a quarter wider than ours,
// beside the window's icon and its buttons: about five squares of 20 pixels in common themes.
constexpr int32_t TITLE_BAR_BUTTONS = 100;
constexpr UiColour FIELD = 0xFFFFFF;

// The mark inside the other icons: 5 by 7 cells, drawn 3 pixels to the cell.
constexpr int32_t CELL = 3;
const char* const MARKS[] = {
    // UI_ICON_INFORMATION
    "..#.."
    "....."
    ".##.."
    "..#.."
    "..#.."
    "..#.."
    ".###.",
    // UI_ICON_QUESTION
    ".###."
    "#...#"
    "....#"
    "...#."
    "..#.."
    "....."
    "..#..",
    // UI_ICON_WARNING
    "..#.."
    "..#.."
    "..#.."
    "..#.."
    "..#.."
    "....."
    "..#..",
};
// The error icon's mark is a cross of two strokes this many pixels across and this thick.
constexpr int32_t CROSS = 14, STROKE = 3;

// The set's buttons in order.
std::vector<UiButton> ButtonsOf(UiButtons buttons) {
  std::vector<UiButton> list = {UiButtonAt(buttons, 0)};
  for (int32_t position = 1; position < 3 && UiButtonAt(buttons, position) != list[0]; ++position)
    list.push_back(UiButtonAt(buttons, position));
  return list;
}

bool InSet(UiButtons buttons, int32_t id) {
  for (UiButton button : ButtonsOf(buttons))
    if (button == id) return true;
  return false;
}

const char* ButtonText(UiButton button) {
  switch (button) {
    case UI_BUTTON_CANCEL: return "&Cancel";
    case UI_BUTTON_YES: return "&Yes";
    case UI_BUTTON_NO: return "&No";
    default: return "OK";
  }
}

// The shape row by row (a circle, or a triangle for a warning), then the mark in its middle.
void PaintIcon(UiPainter* painter, UiIcon icon, int32_t x, int32_t y) {
  UiColour shape = UiBoxIconColour(icon);
  if (!shape) return;
  bool triangle = icon == UI_ICON_WARNING;
  for (int32_t row = 0; row < ICON_SIZE; ++row) {
    int32_t half;
    if (triangle) {
      half = row / 2 + 1;
    } else {
      double dy = row + 0.5 - ICON_SIZE / 2.0;
      half = static_cast<int32_t>(std::lround(std::sqrt(ICON_SIZE * ICON_SIZE / 4.0 - dy * dy)));
    }
    if (half > 0) UiPaintFill(painter, {x + ICON_SIZE / 2 - half, y + row, 2 * half, 1}, shape);
  }
  UiColour ink = triangle ? 0x000000 : 0xFFFFFF;
  if (icon == UI_ICON_ERROR) {
    int32_t left = x + (ICON_SIZE - CROSS - STROKE) / 2, top = y + (ICON_SIZE - CROSS) / 2;
    for (int32_t row = 0; row < CROSS; ++row) {
      UiPaintFill(painter, {left + row, top + row, STROKE, 1}, ink);
      UiPaintFill(painter, {left + CROSS - 1 - row, top + row, STROKE, 1}, ink);
    }
    return;
  }
  const char* mark = MARKS[icon - UI_ICON_INFORMATION];
  int32_t left = x + (ICON_SIZE - 5 * CELL) / 2 + 1;
  int32_t top = y + (triangle ? ICON_SIZE - 7 * CELL - 2 : (ICON_SIZE - 7 * CELL) / 2 + 1);
  for (int32_t cell = 0; cell < 35; ++cell)
    if (mark[cell] == '#') UiPaintFill(painter, {left + cell % 5 * CELL, top + cell / 5 * CELL, CELL, CELL}, ink);
}

intptr_t BoxProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  UiBoxState* box = UiBoxStateOf(window);
  if (!box) return UiDefWindowProc(window, message, first, second);
  switch (message) {
    case UI_MSG_PAINT: {
      UiPainter* painter = reinterpret_cast<UiPainter*>(first);
      UiPaintFill(painter, {0, 0, box->clientWidth, box->stripTop}, FIELD);
      UiPaintFill(painter, {0, box->stripTop, box->clientWidth, box->clientHeight - box->stripTop}, UI_COLOUR_FACE);
      PaintIcon(painter, box->icon, box->iconRect.x, box->iconRect.y);
      int32_t y = box->textY;
      for (const std::string& line : box->lines) {
        UiPaintText(painter, box->textX, y, line.data(), line.size(), false, UI_COLOUR_TEXT);
        y += UiLineHeight();
      }
      return 0;
    }
    case UI_MSG_COMMAND: {
      // A button answers with itself; Escape (the command of id 2) as a close.
      int32_t id = static_cast<int32_t>(first & 0xFFFF);
      if (InSet(box->buttons, id))
        box->answer = static_cast<UiButton>(id);
      else if (id == UI_BUTTON_CANCEL)
        box->answer = box->closeAnswer;
      return 0;
    }
    case UI_MSG_CLOSE:
      box->answer = box->closeAnswer;
      return 0;
    case UI_MSG_SET_FOCUS:
      // The keyboard given back finds the button that had it; the default button where none had.
      if (UiGetFocus(window) == window) UiSetFocus(UiGetControl(window, box->defaultAnswer));
      return 0;
    default:
      return UiDefWindowProc(window, message, first, second);
  }
}

// A box's keys as the platform's boxes take them: the letter a button marks, in either case, alone or
// with Alt, answers with that button ("y" Yes, "n" No, "c" Cancel); 0 for any other key.
UiButton MarkedButton(UiButtons buttons, int32_t key, int32_t mods) {
  if ((mods & UI_MOD_CTRL) || key < 'A' || key > 'Z') return static_cast<UiButton>(0);
  for (UiButton button : ButtonsOf(buttons))
    if (UiMnemonicOf(ButtonText(button)) == key - 'A' + 'a') return button;
  return static_cast<UiButton>(0);
}

}  // namespace

UiColour UiBoxIconColour(UiIcon icon) {
  switch (icon) {
    case UI_ICON_INFORMATION:
    case UI_ICON_QUESTION: return 0x0063B1;
    case UI_ICON_WARNING: return 0xFFB900;
    case UI_ICON_ERROR: return 0xE81123;
    default: return 0;
  }
}

std::vector<std::string> UiBoxWrap(const char* text, int32_t width) {
  auto widthOf = [](const std::string& piece) { return UiTextWidth(piece.data(), piece.size(), false); };
  const int32_t blank = widthOf(" ");
  std::vector<std::string> lines;
  for (const char* at = text;;) {
    const char* end = std::strchr(at, '\n');
    std::string paragraph(at, end ? static_cast<size_t>(end - at) : std::strlen(at));
    std::erase(paragraph, '\r');
    const size_t first = lines.size();
    // Words go on the line while they fit; one that fits on no line is broken between characters, a
    // letter staying with its marks.
    std::string line;
    int32_t lineWidth = 0;
    bool started = false;
    for (size_t from = 0;;) {
      size_t to = std::min(paragraph.find(' ', from), paragraph.size());
      std::string word = paragraph.substr(from, to - from);
      int32_t wordWidth = widthOf(word);
      if (!started || lineWidth + blank + wordWidth <= width) {
        if (started) line += ' ', lineWidth += blank;
        started = true;
      } else {
        lines.push_back(line);
        line.clear();
        lineWidth = 0;
      }
      if (lineWidth + wordWidth <= width) {
        line += word;
        lineWidth += wordWidth;
      } else {
        for (size_t i = 0; i < word.size();) {
          const size_t next = static_cast<size_t>(UiNextCharacter(word, static_cast<int32_t>(i)));
          int32_t characterWidth = UiTextWidth(word.data() + i, next - i, false);
          if (lineWidth && lineWidth + characterWidth > width) {
            lines.push_back(line);
            line.clear();
            lineWidth = 0;
          }
          line.append(word, i, next - i);
          lineWidth += characterWidth;
          i = next;
        }
      }
      if (to == paragraph.size()) break;
      from = to + 1;
    }
    lines.push_back(line);
    // Each line of a paragraph reads in the paragraph's direction.
    for (auto wrapped = lines.begin() + static_cast<std::ptrdiff_t>(first); wrapped != lines.end(); ++wrapped)
      *wrapped = UiInParagraphDirection(paragraph, *wrapped);
    if (!end) break;
    at = end + 1;
  }
  return lines;
}

std::string UiBoxClipboardText(const UiBoxState& box) {
  const std::string dashes = "---------------------------\n";
  std::string buttons;
  for (UiButton button : ButtonsOf(box.buttons)) buttons += (buttons.empty() ? "" : "   ") + UiWithoutMnemonic(ButtonText(button));
  return dashes + box.caption + "\n" + dashes + box.text + "\n" + dashes + buttons + "\n" + dashes;
}

UiBoxState* UiBoxStateOf(UiWindow box) { return static_cast<UiBoxState*>(UiGetWindowData(box)); }

UiWindow UiBoxCreate(UiWindow owner, const char* caption, const char* text, UiIcon icon, UiButtons buttons,
                     int32_t defaultButton) {
  UiBoxState* box = new UiBoxState{};
  box->owner = owner;
  box->caption = caption ? caption : "";
  box->text = text ? text : "";
  box->icon = UiBoxIconColour(icon) ? icon : UI_ICON_NONE;
  box->buttons = buttons;
  box->defaultAnswer = UiButtonAt(buttons, defaultButton);
  // Escape and the close button never answer Yes: they cancel, or say No to a question without Cancel.
  box->closeAnswer = InSet(buttons, UI_BUTTON_CANCEL) ? UI_BUTTON_CANCEL
                     : InSet(buttons, UI_BUTTON_NO)   ? UI_BUTTON_NO
                                                      : UI_BUTTON_OK;

  UiRect area = UiWorkArea(owner);
  box->lines = UiBoxWrap(text ? text : "", std::max(UiAverageCharWidth(), std::min(area.w * 3 / 5, MAX_TEXT_WIDTH)));
  int32_t textWidth = 0;
  for (const std::string& line : box->lines)
    textWidth = std::max(textWidth, UiTextWidth(line.data(), line.size(), false));
  int32_t textHeight = UiLineHeight() * static_cast<int32_t>(box->lines.size());
  bool hasIcon = box->icon != UI_ICON_NONE;
  box->iconRect = hasIcon ? UiRect{MARGIN, MARGIN, ICON_SIZE, ICON_SIZE} : UiRect{};
  box->textX = hasIcon ? MARGIN + ICON_SIZE + ICON_GAP : MARGIN;
  // A text shorter than the icon is centred beside it.
  int32_t contentHeight = hasIcon ? std::max(textHeight, ICON_SIZE) : textHeight;
  box->textY = MARGIN + (contentHeight - textHeight) / 2;
  box->stripTop = MARGIN + contentHeight + MARGIN;
  std::vector<UiButton> list = ButtonsOf(buttons);
  int32_t count = static_cast<int32_t>(list.size());
  int32_t buttonsWidth = count * BUTTON_W + (count - 1) * BUTTON_GAP;
  // As wide as the text, the buttons and the caption need, within the work area.
  const std::string title = caption ? caption : "";
  const int32_t titleWidth = UiTextWidth(title.data(), title.size(), true) * 5 / 4 + TITLE_BAR_BUTTONS;
  box->clientWidth = std::max({box->textX + textWidth + MARGIN, buttonsWidth + 2 * STRIP_MARGIN,
                               std::min(titleWidth, area.w)});
  box->clientHeight = box->stripTop + BUTTON_H + 2 * STRIP_MARGIN;

  UiWindowDesc desc = {caption, BoxProc, owner, UiCentredOver(owner, box->clientWidth, box->clientHeight),
                       UI_WINDOW_BOX, box};
  box->window = UiCreateWindow(&desc);
  int32_t buttonX = box->clientWidth - STRIP_MARGIN - buttonsWidth;
  for (UiButton button : list) {
    UiControlDesc control = {UI_CONTROL_BUTTON, button, ButtonText(button),
                             {buttonX, box->stripTop + STRIP_MARGIN, BUTTON_W, BUTTON_H},
                             button == box->defaultAnswer ? UI_CONTROL_DEFAULT : 0u};
    UiAddControl(box->window, &control);
    buttonX += BUTTON_W + BUTTON_GAP;
  }
  UiShowWindow(box->window, true);
  UiSetFocus(UiGetControl(box->window, box->defaultAnswer));
  box->ownerWasEnabled = UiIsWindowEnabled(owner);
  UiEnableWindow(owner, false);
  return box->window;
}

UiButton UiBoxRun(UiWindow window) {
  UiBoxState* box = UiBoxStateOf(window);
  UiMessage message;
  while (!box->answer) {
    if (!UiGetMessage(&message)) {
      UiPostQuitMessage(static_cast<int32_t>(message.first));
      box->answer = box->closeAnswer;
      break;
    }
    // Ctrl+C (and Ctrl+Insert) copies the box as text.
    if (message.message == UI_MSG_KEY_DOWN && message.window == window && message.second == UI_MOD_CTRL &&
        (message.first == UI_KEY_C || message.first == UI_KEY_INSERT)) {
      UiSetClipboardText(UiBoxClipboardText(*box).c_str());
      continue;
    }
    if (message.message == UI_MSG_KEY_DOWN && message.window == window) {
      box->answer = MarkedButton(box->buttons, static_cast<int32_t>(message.first), static_cast<int32_t>(message.second));
      if (box->answer) continue;
    }
    if (UiIsDialogMessage(window, &message)) continue;
    UiDispatchMessage(&message);
  }
  return box->answer;
}

void UiBoxClose(UiWindow window) {
  UiBoxState* box = UiBoxStateOf(window);
  if (box->ownerWasEnabled) UiEnableWindow(box->owner, true);
  UiDestroyWindow(window);
  delete box;
}

UiButton UiModelMessageBox(UiWindow owner, const char* caption, const char* text, UiIcon icon, UiButtons buttons,
                           int32_t defaultButton) {
  UiWindow box = UiBoxCreate(owner, caption, text, icon, buttons, defaultButton);
  UiButton answer = UiBoxRun(box);
  UiBoxClose(box);
  return answer;
}
