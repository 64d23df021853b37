// Game controllers through SDL's game-controller layer, which maps every known pad to the Xbox layout.
#include <SDL.h>

#include <algorithm>

#include "host/ui/sdl/pad_buttons.h"
#include "host/ui/ui.h"

const SdlPadButton kSdlPadButtons[14] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, UI_PAD_DPAD_UP},         {SDL_CONTROLLER_BUTTON_DPAD_DOWN, UI_PAD_DPAD_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, UI_PAD_DPAD_LEFT},     {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, UI_PAD_DPAD_RIGHT},
    {SDL_CONTROLLER_BUTTON_START, UI_PAD_START},             {SDL_CONTROLLER_BUTTON_BACK, UI_PAD_BACK},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, UI_PAD_LEFT_THUMB},    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, UI_PAD_RIGHT_THUMB},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, UI_PAD_LEFT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, UI_PAD_RIGHT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_A, UI_PAD_A},                     {SDL_CONTROLLER_BUTTON_B, UI_PAD_B},
    {SDL_CONTROLLER_BUTTON_X, UI_PAD_X},                     {SDL_CONTROLLER_BUTTON_Y, UI_PAD_Y},
};

namespace {

constexpr int32_t kPads = 4;
SDL_GameController* pads[kPads] = {};
bool started = false;

bool Held(SDL_JoystickID id) {
  for (SDL_GameController* pad : pads)
    if (pad && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) == id) return true;
  return false;
}

// The first plugged-in controller that no number holds yet.
SDL_GameController* OpenFree() {
  for (int device = 0; device < SDL_NumJoysticks(); ++device)
    if (SDL_IsGameController(device) && !Held(SDL_JoystickGetDeviceInstanceID(device)))
      return SDL_GameControllerOpen(device);
  return nullptr;
}

int16_t Axis(SDL_GameController* pad, SDL_GameControllerAxis axis) { return SDL_GameControllerGetAxis(pad, axis); }

// SDL's y axes grow downwards: the mirror image keeps the whole range (-32768 <-> 32767).
int16_t Upwards(int16_t value) { return static_cast<int16_t>(~value); }

// SDL's triggers are 0..32767.
uint8_t Trigger(int16_t value) { return static_cast<uint8_t>(std::max<int16_t>(value, 0) >> 7); }

}  // namespace

bool UiPadsStart() {
  // SDL's events start with the controllers: without the hint they would take SIGINT and SIGTERM,
  // which the windows answer as their close boxes.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (!started) started = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  return started;
}

bool UiPadRead(int32_t index, UiPadState* state) {
  if (!started || index < 0 || index >= kPads) return false;
  if (index == 0) SDL_GameControllerUpdate();
  SDL_GameController*& pad = pads[index];
  if (pad && !SDL_GameControllerGetAttached(pad)) {
    SDL_GameControllerClose(pad);
    pad = nullptr;
  }
  if (!pad) {
    pad = OpenFree();
    if (!pad) return false;
    // A controller just opened shows its triggers' state only after an update.
    SDL_GameControllerUpdate();
  }
  state->leftX = Axis(pad, SDL_CONTROLLER_AXIS_LEFTX);
  state->leftY = Upwards(Axis(pad, SDL_CONTROLLER_AXIS_LEFTY));
  state->rightX = Axis(pad, SDL_CONTROLLER_AXIS_RIGHTX);
  state->rightY = Upwards(Axis(pad, SDL_CONTROLLER_AXIS_RIGHTY));
  state->leftTrigger = Trigger(Axis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
  state->rightTrigger = Trigger(Axis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
  state->buttons = 0;
  for (const auto& [button, bit] : kSdlPadButtons)
    if (SDL_GameControllerGetButton(pad, button)) state->buttons |= bit;
  return true;
}
