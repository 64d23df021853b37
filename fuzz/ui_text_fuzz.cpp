// Feeds arbitrary bytes, as file names and captions may hold, to the text measuring of the window
// layer, which looks up installed fonts for the characters it meets and puts lines in display order:
// byte 0 gives the width to fit, and a place on the line. The caret and the editing keys of a field
// holding the text go by the characters a reader sees.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/ui/characters.h"
#include "host/ui/display_order.h"
#include "host/ui/edit_text.h"
#include "host/ui/ui_backend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 12) return 0;
  const int32_t width = data[0] * 2;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (UiTextWidth(text.data(), text.size(), false) < 0) __builtin_trap();
  // A line cut to a field fits in it.
  const std::string shown = UiSingleLineText(text, width, 0);
  if (UiTextWidth(shown.data(), shown.size(), false) > width) __builtin_trap();
  UiSingleLineText(text, width, UI_CONTROL_PATH);
  const UiControlLayout layout = UiLayOutControl(UI_CONTROL_STATIC, 0, {0, 0, width, 100}, text);
  if (layout.text.w < 0 || layout.text.h < 0) __builtin_trap();
  // The first line in display order: its glyphs stand side by side and each stands for bytes of its
  // own, the caret and a click stay on the line, and it is as wide as the text measures.
  const std::string first = text.substr(0, text.find('\n'));
  const UiShownLine line = UiShowLine(first.data(), first.size());
  const int32_t length = static_cast<int32_t>(first.size());
  std::string owner(first.size(), 0);
  int32_t x = 0;
  for (const UiShownGlyph& glyph : line.glyphs) {
    if (glyph.x != x || glyph.width < 0 || glyph.from < 0 || glyph.from >= glyph.to || glyph.to > length) __builtin_trap();
    for (int32_t at = glyph.from; at < glyph.to; ++at)
      if (owner[static_cast<size_t>(at)]++) __builtin_trap();
    x += glyph.width;
  }
  if (x != line.width || line.width != UiTextWidth(first.data(), first.size(), false)) __builtin_trap();
  for (int32_t at = 0; at <= length; ++at) {
    const int32_t caret = UiShownCaretX(line, at);
    if (caret < 0 || caret > line.width) __builtin_trap();
  }
  const int32_t at = UiShownOffsetAt(line, width - 10);
  if (at < 0 || at > length) __builtin_trap();
  for (const UiShownSpan& span : UiShownSpans(line, at / 2, at))
    if (span.left < 0 || span.left >= span.right || span.right > line.width) __builtin_trap();
  if (UiShownText(text).size() > 5 * text.size()) __builtin_trap();
  // The characters a reader sees: boundaries go forward inside the text, and the editing keys keep the
  // caret on them and the text's bytes outside what they delete.
  const std::vector<int32_t> stops = UiCharacterBoundaries(text);
  const int32_t bytes = static_cast<int32_t>(text.size());
  if (stops.front() != 0 || stops.back() != bytes) __builtin_trap();
  for (size_t i = 1; i < stops.size(); ++i) {
    if (stops[i] <= stops[i - 1] || UiNextCharacter(text, stops[i - 1]) != stops[i]) __builtin_trap();
    const int32_t back = UiBackspaceStart(text, stops[i]);
    if (back < stops[i - 1] || back >= stops[i]) __builtin_trap();
  }
  UiEditState edit;
  edit.multiline = true;
  edit.area = {0, 0, width + 1, 100};
  edit.text = text;
  edit.anchor = edit.caret = bytes / 2;
  std::string copied;
  for (const int32_t key : {UI_KEY_LEFT, UI_KEY_DOWN, UI_KEY_RIGHT, UI_KEY_END, UI_KEY_BACKSPACE, UI_KEY_UP, UI_KEY_DELETE,
                            UI_KEY_LEFT}) {
    UiEditKey(&edit, key, 0, false, "", &copied);
    if (edit.caret < 0 || edit.caret > static_cast<int32_t>(edit.text.size())) __builtin_trap();
    const bool move = key != UI_KEY_BACKSPACE && key != UI_KEY_DELETE;
    if (move && UiCharacterStart(edit.text, edit.caret) != edit.caret) __builtin_trap();
  }
  UiEditPoint(&edit, width, 20, UI_EDIT_WORD);
  if (std::min(edit.anchor, edit.caret) < 0 || std::max(edit.anchor, edit.caret) > static_cast<int32_t>(edit.text.size()))
    __builtin_trap();
  // Wrapped, each line in its paragraph's direction.
  UiShownWrappedText(text, width);
  UiInParagraphDirection(text, first);
  return 0;
}
