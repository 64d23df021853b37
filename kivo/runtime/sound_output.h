// The sound output drivers of the mixer. The default output is an SDL playback device (the default
// device, following default-device changes, or the first device whose name contains a text) driven
// like a shared-mode stream: blocks of 5 ms, playback starting once 40 ms are staged, a restart when
// the device starves and a reopen when it is lost. The DirectSound output has no counterpart here and
// always reports its library missing.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

#include "kivo/runtime/sound_mixer.h"

// Selects the SDL output for the mixer (service wait 5 ms, underrun grace 40 ms). With a name, only
// when some device's name contains it: 1 registered, 0 when none does (nothing is registered).
int SoundOutputOpenWasapi(const char* name, uint32_t rate, uint32_t channels);

// The driver's operations (the entries of kSoundWasapiOps).
int SoundWasapiOpen(uint32_t rate, uint32_t channels, uint32_t* blockBytes);
void SoundWasapiClose();
uint32_t SoundWasapiService();
int SoundWasapiWrite(const int16_t* samples, uint32_t bytes);
uint32_t SoundWasapiQueued();
void SoundWasapiDrop();
extern const SoundDriverOps kSoundWasapiOps;

// The name of the first output device whose name contains `name` (case-sensitive).
bool SoundEndpointByName(const char* name, std::string* deviceName);
int SoundEndpointExists(const char* name);
// The text by which the output device is chosen, at most 255 characters.
void SoundEndpointNameSet(const char* name);
const char* SoundEndpointNameGet();

// 16-bit samples at `rate` in `channels` channels, fed through the queue, with a device buffer of
// about 10 ms.
void SoundWaveFormatSetup(SDL_AudioSpec* spec, uint32_t rate, uint32_t channels);

// The default-device poller: registered while the driver is open; polled from the service op.
void SoundNotifyRegister();
void SoundNotifyUnregister();
void SoundNotifyPoll();
// The number of default-device changes seen so far and the time of the last (either may be null).
void SoundDefaultDeviceChanges(int32_t* count, uint32_t* time);

// Lets go of what the output keeps for the calling thread; a thread that serviced the output calls it
// before it ends.
void SoundOutputThreadEnd();

// Always 0, registering nothing: DirectSound is not available on this system.
int SoundOutputOpenDirectSound(const char* name, uint32_t rate, uint32_t channels);
