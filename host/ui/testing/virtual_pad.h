// Tests only: a game controller of the test's own (SDL's virtual joystick in the Xbox layout) that the
// layer's controller reading finds as if it were plugged in.
#pragma once

#include <cstdint>

// Plugs one in; false when the system cannot make one.
bool UiTestPadAttach();
// Sets its sticks and triggers as SDL's controller axes (left x, left y, right x, right y, left trigger,
// right trigger; sticks -32768..32767 with y downwards, triggers 0..32767) and its buttons (UI_PAD_* bits).
void UiTestPadSet(const int16_t axes[6], uint16_t buttons);
// Unplugs it.
void UiTestPadDetach();
