#include "host/ui/testing/shown_whole.h"

#include "host/ui/ui_backend.h"

namespace {

// The drop-down list keeps its items four pixels from its sides (the padding of a field).
constexpr int32_t kDropPadding = 4;

std::string Cut(const UiWindowView& control, const std::string& text, int32_t width, int32_t room) {
  return std::to_string(control.id) + " \"" + text + "\": " + std::to_string(width) + " pixels in " +
         std::to_string(room);
}

}  // namespace

std::vector<std::string> UiTestTextsNotShownWhole(UiWindow dialog) {
  std::vector<std::string> cut;
  UiWindowView view;
  if (!UiModelWindowView(dialog, &view)) return {"the dialog is gone"};
  for (const UiWindowView& control : view.controls) {
    if (!control.visible) continue;
    if (control.kind == UI_CONTROL_COMBO) {
      const int32_t room = (control.dropWidth ? control.dropWidth : control.rect.w) - 2 * kDropPadding;
      for (const std::string& item : control.items) {
        const int32_t width = UiTextWidth(item.data(), item.size(), false);
        if (width > room) cut.push_back(Cut(control, item, width, room));
      }
      continue;
    }
    // Fields scroll and logs wrap; a path is shortened to its field by design.
    if (control.kind == UI_CONTROL_EDIT || (control.flags & UI_CONTROL_PATH)) continue;
    const UiControlLayout layout = UiLayOutControl(control.kind, control.flags, control.rect, control.text);
    const UiRect& text = layout.text;
    const UiRect& room = layout.room;
    if (text.w <= 0 || text.h <= 0) continue;
    if (text.x < room.x || text.y < room.y || text.x + text.w > room.x + room.w || text.y + text.h > room.y + room.h)
      cut.push_back(Cut(control, control.text, text.w, room.w));
  }
  return cut;
}
