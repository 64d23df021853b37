// The interface every back end of host/ui fills in. Back ends live in folders of their own below
// host/ui/ and are listed, in order of preference, in ui.cpp.
#pragma once

#include "host/ui/ui.h"

struct UiBackend {
  const char* name;
  // True when the back end can run here (a display is reachable, its library starts).
  bool (*available)();
  UiButton (*messageBox)(UiWindow owner, const char* caption, const char* text, UiIcon icon, UiButtons buttons,
                         int32_t defaultButton);
  void (*textBox)(UiWindow owner, const char* title, const char* text);
};

// The back end that needs no display (host/ui/headless/).
const UiBackend* UiHeadlessBackend();

// The back end in use; chosen on the first call.
const UiBackend* UiCurrentBackend();
