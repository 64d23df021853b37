// Tests only: keys and typed characters for a dialog, handled by the dialog engine in the order they
// were posted, as a dialog's own loop handles them.
#pragma once

#include <cstdint>
#include <vector>

#include "host/ui/ui.h"

// One step of input for the control with the focus: a key going down (or up) with modifiers, or
// characters typed.
struct DialogInput {
  int32_t key = 0, mods = 0;
  const char* typed = nullptr;
  bool up = false;
};
inline DialogInput Key(int32_t key, int32_t mods = 0) { return {key, mods, nullptr}; }
inline DialogInput KeyUp(int32_t key, int32_t mods = 0) { return {key, mods, nullptr, true}; }
inline DialogInput Typed(const char* text) { return {0, 0, text}; }

// Posts the inputs in order, then lets the dialog engine handle them as a dialog's loop does.
inline void Feed(UiWindow dialog, const std::vector<DialogInput>& inputs) {
  for (const DialogInput& input : inputs) {
    if (!input.typed) {
      UiPostMessage(dialog, input.up ? UI_MSG_KEY_UP : UI_MSG_KEY_DOWN, static_cast<uintptr_t>(input.key), input.mods);
      continue;
    }
    for (const char* c = input.typed; *c; ++c) UiPostMessage(dialog, UI_MSG_CHAR, static_cast<unsigned char>(*c), 0);
  }
  for (UiMessage message; UiPeekMessage(&message);)
    if (!UiIsDialogMessage(dialog, &message)) UiDispatchMessage(&message);
}
