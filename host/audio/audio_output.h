// One SDL2 playback device for the sound output: the default device or the first whose SDL name
// contains a text, 16-bit samples in 1, 2, 6 or 8 channels (SDL's channel orders for 6 and 8 are
// FL FR C LFE BL BR and those plus SL SR), fed through SDL's queue. The device opens paused.
//
// The SDL calls sit behind AudioOutputBackend so that tests can put a fake sound system in place
// (device lists, lost devices, default-device changes, refused opens, device periods).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

struct AudioOutputBackend {
  int (*init)();  // SDL_InitSubSystem(SDL_INIT_AUDIO): 0 when the sound system runs; counted
  void (*quit)();
  int (*deviceCount)();
  const char* (*deviceName)(int index);
  // The default output device's name (SDL_GetDefaultAudioInfo); 0 when the sound system cannot say.
  int (*defaultName)(std::string* name);
  // SDL_OpenAudioDevice: 0 on failure.
  SDL_AudioDeviceID (*open)(const char* device, const SDL_AudioSpec* want, SDL_AudioSpec* have);
  void (*close)(SDL_AudioDeviceID device);
  int (*queue)(SDL_AudioDeviceID device, const void* data, uint32_t bytes);  // 0 on success
  uint32_t (*queuedBytes)(SDL_AudioDeviceID device);
  void (*pause)(SDL_AudioDeviceID device, int pause);
  void (*clear)(SDL_AudioDeviceID device);
  SDL_AudioStatus (*status)(SDL_AudioDeviceID device);
  // SDL's name of the driver in use (SDL_GetCurrentAudioDriver); null when none.
  const char* (*driverName)();
};

// Puts a backend in place; null restores SDL's.
void AudioOutputSetBackend(const AudioOutputBackend* backend);

// The name of the first output device whose name contains `text` (case-sensitive); false when none
// does or no sound system runs.
bool AudioOutputFind(const char* text, std::string* name);
// The default output device's name; false when the sound system cannot say.
bool AudioOutputDefaultName(std::string* name);

struct AudioOutput {
  SDL_AudioDeviceID id;
  uint32_t rate;
  uint32_t channels;
  uint32_t periodFrames;  // the device's buffer as SDL obtained it
  // The device plays in real time. SDL's "disk" and "dummy" drivers take sound at a pace of their own
  // (tests slow them down), not the clock's.
  bool realTime;
};

// Opens the device found by `text` (null or empty: the default device) for 16-bit samples of `want`,
// paused. The sound system stays up while the device is open. 1 on success.
int AudioOutputOpen(AudioOutput* out, const char* text, const SDL_AudioSpec& want);
void AudioOutputClose(AudioOutput* out);
// Adds samples to the device's queue; 1 on success.
int AudioOutputQueue(const AudioOutput& out, const void* data, uint32_t bytes);
uint32_t AudioOutputQueuedBytes(const AudioOutput& out);
void AudioOutputPlay(const AudioOutput& out, bool play);
void AudioOutputClear(const AudioOutput& out);
// The device is gone (SDL reports it stopped).
bool AudioOutputLost(const AudioOutput& out);
// Lets go of what the sound system keeps for the calling thread; a thread that SDL did not start
// calls it before it ends.
void AudioOutputThreadEnd();

// Follows the default output device by polling its name at a low rate; every change of name counts.
struct AudioDefaultWatch {
  bool known;         // a name has been read
  std::string name;
  uint32_t lastPoll;  // ms
  int32_t changes;    // only grows
  uint32_t changeTime;  // ms of the last change
};

constexpr uint32_t AUDIO_DEFAULT_POLL_MS = 500;

// Reads the current name as the baseline.
void AudioDefaultWatchStart(AudioDefaultWatch* watch, uint32_t nowMs);
// Reads the name again when AUDIO_DEFAULT_POLL_MS have passed since the last reading.
void AudioDefaultWatchPoll(AudioDefaultWatch* watch, uint32_t nowMs);
