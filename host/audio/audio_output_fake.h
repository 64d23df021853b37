// Test support: a fake sound system behind AudioOutputBackend. Tests script its device list, default
// device, refused opens, device period and lost devices, set what it still has queued, and read back
// what was queued, paused and cleared. Header-only; put in place with AudioOutputSetBackend(
// AudioOutputFakeBackend()) and reset with AudioOutputFakeReset().
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "host/audio/audio_output.h"

struct AudioOutputFake {
  // Inputs.
  bool systemRuns = true;
  std::vector<std::string> devices;
  std::string defaultName;  // empty: the sound system cannot name its default
  bool refuseOpen = false;
  uint16_t periodFrames = 512;  // the buffer the device grants
  const char* driver = "fake";  // SDL's driver name
  bool lost = false;
  // The device's queue; tests drain it (the device plays) by lowering it.
  uint32_t queuedBytes = 0;
  // Records.
  int systemUsers = 0;  // init calls less quit calls
  int opens = 0;
  std::string openedName;  // "" for the default device
  SDL_AudioSpec wanted{};
  SDL_AudioDeviceID openId = 0;  // the device open now, 0 when none
  bool paused = true;
  int clears = 0;
  std::vector<uint32_t> queueCalls;  // bytes of every queue call
  std::vector<uint8_t> played;       // every byte queued, in order
};

inline AudioOutputFake audioOutputFake;

inline void AudioOutputFakeReset() { audioOutputFake = AudioOutputFake{}; }

inline const AudioOutputBackend* AudioOutputFakeBackend() {
  static const AudioOutputBackend backend = {
      [] {
        if (!audioOutputFake.systemRuns) return -1;
        ++audioOutputFake.systemUsers;
        return 0;
      },
      [] { --audioOutputFake.systemUsers; },
      [] { return int(audioOutputFake.devices.size()); },
      [](int i) { return audioOutputFake.devices[size_t(i)].c_str(); },
      [](std::string* name) {
        if (audioOutputFake.defaultName.empty()) return 0;
        *name = audioOutputFake.defaultName;
        return 1;
      },
      [](const char* device, const SDL_AudioSpec* want, SDL_AudioSpec* have) -> SDL_AudioDeviceID {
        AudioOutputFake& f = audioOutputFake;
        ++f.opens;
        if (f.refuseOpen) return 0;
        f.openedName = device ? device : "";
        f.wanted = *want;
        *have = *want;
        have->samples = f.periodFrames;
        f.openId = SDL_AudioDeviceID(f.opens + 1);
        f.paused = true;
        f.lost = false;
        f.queuedBytes = 0;
        return f.openId;
      },
      [](SDL_AudioDeviceID id) {
        if (id == audioOutputFake.openId) audioOutputFake.openId = 0;
      },
      [](SDL_AudioDeviceID, const void* data, uint32_t bytes) {
        AudioOutputFake& f = audioOutputFake;
        f.queueCalls.push_back(bytes);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        f.played.insert(f.played.end(), p, p + bytes);
        f.queuedBytes += bytes;
        return 0;
      },
      [](SDL_AudioDeviceID) { return audioOutputFake.queuedBytes; },
      [](SDL_AudioDeviceID, int pause) { audioOutputFake.paused = pause != 0; },
      [](SDL_AudioDeviceID) {
        ++audioOutputFake.clears;
        audioOutputFake.queuedBytes = 0;
      },
      [](SDL_AudioDeviceID id) {
        const AudioOutputFake& f = audioOutputFake;
        if (f.lost || id != f.openId) return SDL_AUDIO_STOPPED;
        return f.paused ? SDL_AUDIO_PAUSED : SDL_AUDIO_PLAYING;
      },
      [] { return audioOutputFake.driver; },
  };
  return &backend;
}
