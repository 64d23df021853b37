/*
 * Plugs a virtual SDL game controller into the test's own process, sets its axes and buttons, and
 * unplugs it, keeping the device index and the open joystick between calls in two file-level
 * variables.
 */
#include "host/ui/testing/virtual_pad.h"

#include <SDL.h>

#include <algorithm>

#include "host/ui/sdl/pad_buttons.h"
#include "host/ui/ui.h"

namespace {

int device = -1;
SDL_Joystick* joystick = nullptr;

}  // namespace

// When only the open fails, the index stays set, so UiTestPadDetach can still remove the attached
// device.
bool UiTestPadAttach() {
  if (!UiPadsStart()) return false;
  SDL_VirtualJoystickDesc desc = {};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "test pad";
  device = SDL_JoystickAttachVirtualEx(&desc);
  if (device < 0) return false;
  joystick = SDL_JoystickOpen(device);
  return joystick != nullptr;
}

void UiTestPadSet(const int16_t axes[6], uint16_t buttons) {
  static constexpr SDL_GameControllerAxis kAxes[6] = {
      SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,       SDL_CONTROLLER_AXIS_RIGHTX,
      SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
  for (int i = 0; i < 6; ++i) {
    // SDL reads a virtual trigger's axis over its whole range, 0 of the trigger at -32768: the
    // smallest axis value that it scales back to the trigger's.
    const int32_t value = i < 4 ? axes[i] : (std::max<int32_t>(axes[i], 0) * 65535 + 32766) / 32767 - 32768;
    // Trigger values 0, 1 and 32767 become -32768, -32765 and 32767; the largest sum on the way,
    // 2147418111, still fits in int32_t.
    SDL_JoystickSetVirtualAxis(joystick, kAxes[i], static_cast<int16_t>(value));
  }
  // A button in the table whose bit is clear is released, so no press carries over from an earlier
  // call.
  for (const auto& [button, bit] : kSdlPadButtons) SDL_JoystickSetVirtualButton(joystick, button, (buttons & bit) ? 1 : 0);
}

void UiTestPadDetach() {
  if (joystick) SDL_JoystickClose(joystick);
  joystick = nullptr;
  SDL_JoystickDetachVirtual(device);
  device = -1;
}
