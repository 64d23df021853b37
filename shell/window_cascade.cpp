/*
 * Reserves a slot by window kind and screen, then turns its index into an offset.
 */
#include "shell/window_cascade.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "host/ui/display_name.h"

UiRect WindowCascadeTake(const char* kind, const UiRect& alone, const UiRect& area, SysCascadeSlot* slot) {
  const std::string display = UiDisplayName();
  const std::string screen = display.empty() ? "headless-" + std::to_string(getpid()) : display;
  *slot = SysTakeCascadeSlot((std::string(kind) + "-" + screen).c_str());
  const int32_t cascade = slot->index * WINDOW_CASCADE_STEP;
  UiRect placed = alone;
  // With 100 pixels free, slot 3 moves 72 and slot 5 stops at 100, not 120; without room the
  // offset is 0.
  placed.x += std::clamp(cascade, 0, std::max(area.x + area.w - alone.x - alone.w, 0));
  placed.y += std::clamp(cascade, 0, std::max(area.y + area.h - alone.y - alone.h, 0));
  return placed;
}
