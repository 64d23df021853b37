// Where controls draw their captions, and text measured as the fonts of host/ui/fonts.h lay it out,
// so that a program without a display measures text as the windowed back end draws it and dialog
// units map to pixels as the drawn font asks.
#include <algorithm>
#include <cmath>

#include "host/ui/display_order.h"
#include "host/ui/fonts.h"
#include "host/ui/ui_backend.h"

// Text is measured as it is shown, Arabic letters in their joined forms. Bold text is drawn twice,
// one pixel apart, so it is one pixel wider.
int32_t UiTextWidth(const char* text, size_t length, bool bold) {
  if (!length) return 0;
  const std::string shown = UiShownText(text, length);
  return static_cast<int32_t>(UiFontsMeasure(shown.data(), shown.size(), 0).x) + (bold ? 1 : 0);
}

int32_t UiLineHeight() { return static_cast<int32_t>(UiFontsLineHeight()); }

// As the platform takes a dialog font's average width: the width of the 52 letters, halved and
// rounded from their width over 26.
int32_t UiAverageCharWidth() {
  static const int32_t average = [] {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    return (UiTextWidth(letters, sizeof letters - 1, false) / 26 + 1) / 2;
  }();
  return average;
}

std::string UiWithoutMnemonic(const std::string& text) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

size_t UiMnemonicPosition(const std::string& text) {
  size_t shown = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i, ++shown) {
    if (text[i] != '&') continue;
    if (text[i + 1] != '&') return shown;
    ++i;  // "&&" shows one "&"
  }
  return std::string::npos;
}

int32_t UiEditFramePadding(int32_t height) { return std::clamp((height - UiLineHeight()) / 2, 0, 3); }

UiControlLayout UiLayOutControl(UiControlKind kind, uint32_t flags, const UiRect& r, const std::string& text) {
  UiControlLayout layout = {};
  const std::string caption = UiWithoutMnemonic(text);
  const int32_t line = UiLineHeight();
  const int32_t width = UiTextWidth(caption.data(), caption.size(), false);
  switch (kind) {
    case UI_CONTROL_STATIC:
      if (flags & UI_CONTROL_ICON) break;
      layout.room = r;
      if (UiStaticIsSingleLine(r)) {
        // A path is shortened to its field by design; other texts show their first line whole or cut.
        const std::string shown = (flags & UI_CONTROL_PATH) ? UiSingleLineText(caption, r.w, flags)
                                                            : caption.substr(0, caption.find_first_of("\r\n"));
        if (!shown.empty()) layout.text = {r.x, r.y, UiTextWidth(shown.data(), shown.size(), false), line};
      } else if (!caption.empty()) {
        const std::string shown = UiShownWrappedText(caption, r.w);
        const ImVec2 size = UiFontsMeasure(shown.data(), shown.size(), 0);
        layout.text = {r.x, r.y, static_cast<int32_t>(size.x), static_cast<int32_t>(size.y)};
      }
      break;
    case UI_CONTROL_BUTTON: {
      layout.frame = r;
      if ((flags & UI_CONTROL_ICON) || caption.empty()) break;
      // Centred in the button inside a margin of four pixels left and right (ImGui's frame padding).
      layout.room = {r.x + 4, r.y, r.w - 8, r.h};
      layout.text = {r.x + 4 + std::max((r.w - 8 - width) / 2, 0), r.y + std::max((r.h - line) / 2, 0), width, line};
      break;
    }
    case UI_CONTROL_CHECK:
    case UI_CONTROL_RADIO:
      // A box (or circle) of the line's height, centred in the row like the caption beside it, four
      // pixels (ImGui's inner item spacing) after the box.
      layout.room = r;
      layout.mark = {r.x, r.y + (r.h - line) / 2, line, line};
      if (!caption.empty()) layout.text = {r.x + line + 4, layout.mark.y, width, line};
      break;
    case UI_CONTROL_GROUP:
      // The frame's top line runs through the middle of the caption, which sits on a gap in it.
      layout.frame = {r.x, r.y + line / 2, r.w, r.h - line / 2};
      if (!caption.empty()) {
        layout.room = {r.x + 8, r.y, r.w - 16, line};
        layout.text = {r.x + 8, r.y, width, line};
      }
      break;
    case UI_CONTROL_EDIT:
    case UI_CONTROL_COMBO:
      // A field of one line is a line high inside its padding; a log or a text of several lines
      // takes its whole rectangle.
      layout.frame = r;
      if (kind == UI_CONTROL_COMBO || !(flags & (UI_CONTROL_MULTILINE | UI_CONTROL_READONLY)))
        layout.frame.h = line + 2 * UiEditFramePadding(r.h);
      break;
    case UI_CONTROL_LIST:
    case UI_CONTROL_PROGRESS:
      layout.frame = r;
      break;
    case UI_CONTROL_WINDOW:
      break;
  }
  return layout;
}
