// Feeds arbitrary bytes, as file names and captions may hold, to the text measuring of the window
// layer, which looks up installed fonts for the characters it meets and puts lines in display order:
// byte 0 gives the width to fit, and a place on the line.
#include <cstdint>
#include <string>

#include "host/ui/display_order.h"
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
  return 0;
}
