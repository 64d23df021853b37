// Inside host/ui: the Xbox-layout buttons of SDL's game controllers and their UiPadState bits.
#pragma once

#include <SDL.h>

#include <cstdint>

struct SdlPadButton {
  SDL_GameControllerButton button;
  uint16_t bit;
};
extern const SdlPadButton kSdlPadButtons[14];
