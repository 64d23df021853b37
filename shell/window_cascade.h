// Windows of one kind that are open at once on the same screen, in any process, cascade: each new one
// takes the lowest free place (a cascade slot of host/sys, held while it is open) and stands that many
// steps right and down of where it would go alone, as far as it stays inside the work area.
#pragma once

#include <cstdint>

#include "host/sys/cascade_slot.h"
#include "host/ui/ui.h"

// How far each place moves a window right and down, in pixels.
constexpr int32_t WINDOW_CASCADE_STEP = 24;

// Takes the place of a new window of the kind (a short name without blanks) that would stand at
// `alone` by itself, and returns where it stands; *slot holds the place until SysReleaseCascadeSlot.
// Windows cascade among those on the same screen: the display's, or headless this process's own.
UiRect WindowCascadeTake(const char* kind, const UiRect& alone, const UiRect& area, SysCascadeSlot* slot);
