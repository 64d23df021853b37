// Feeds arbitrary bytes, as file names and captions may hold, to the text measuring of the window
// layer, which looks up installed fonts for the characters it meets: byte 0 gives the width to fit.
#include <cstdint>
#include <string>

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
  return 0;
}
