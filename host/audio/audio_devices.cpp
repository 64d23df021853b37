/*
 * Starts SDL's audio subsystem just long enough to copy each named output device, with the current
 * driver's name, into strings the caller owns.
 */
#include "host/audio/audio_devices.h"

#include <SDL.h>

std::vector<AudioOutputDevice> AudioOutputDevices() {
  std::vector<AudioOutputDevice> devices;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return devices;
  const char* driver = SDL_GetCurrentAudioDriver();
  int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    if (name) devices.push_back({name, driver ? driver : ""});
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return devices;
}
