/*
 * Opens and feeds queued sound output, and watches for a change of the default device. Every
 * device call goes through a replaceable table of functions, SDL's unless another is set. Lookups
 * hold the sound system up only while they run, whereas a successful open keeps its reference
 * until the matching close. The watch is polled with the caller's millisecond clock and records
 * changes for the caller to read.
 */
#include "host/audio/audio_output.h"

#include <cstring>

namespace {

const AudioOutputBackend kSdlBackend = {
    [] { return SDL_InitSubSystem(SDL_INIT_AUDIO); },
    [] { SDL_QuitSubSystem(SDL_INIT_AUDIO); },
    [] { return SDL_GetNumAudioDevices(0); },
    [](int index) { return SDL_GetAudioDeviceName(index, 0); },
    [](std::string* name) {
      char* found = nullptr;
      SDL_AudioSpec spec;
      if (SDL_GetDefaultAudioInfo(&found, &spec, 0) != 0 || !found) return 0;
      *name = found;
      // SDL allocates this name for the caller, so it is freed once copied.
      SDL_free(found);
      return 1;
    },
    [](const char* device, const SDL_AudioSpec* want, SDL_AudioSpec* have) {
      return SDL_OpenAudioDevice(device, 0, want, have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    },
    SDL_CloseAudioDevice,
    [](SDL_AudioDeviceID device, const void* data, uint32_t bytes) { return SDL_QueueAudio(device, data, bytes); },
    SDL_GetQueuedAudioSize,
    SDL_PauseAudioDevice,
    SDL_ClearQueuedAudio,
    SDL_GetAudioDeviceStatus,
    SDL_GetCurrentAudioDriver,
};

// Shared by all calls: a device must be closed through the table that opened it, so switch only
// while none is open.
const AudioOutputBackend* backend = &kSdlBackend;

// Holds the sound system up for its lifetime.
struct SystemReference {
  bool up = backend->init() == 0;
  ~SystemReference() {
    if (up) backend->quit();
  }
};

// Needs the sound system up. The first device whose name contains the text wins, case-sensitively.
bool FindLocked(const char* text, std::string* name) {
  const int count = backend->deviceCount();
  for (int i = 0; i < count; ++i) {
    const char* candidate = backend->deviceName(i);
    if (candidate && std::strstr(candidate, text)) {
      *name = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

void AudioOutputSetBackend(const AudioOutputBackend* b) { backend = b ? b : &kSdlBackend; }

bool AudioOutputFind(const char* text, std::string* name) {
  SystemReference system;
  return system.up && text && FindLocked(text, name);
}

bool AudioOutputDefaultName(std::string* name) {
  SystemReference system;
  return system.up && backend->defaultName(name);
}

int AudioOutputOpen(AudioOutput* out, const char* text, const SDL_AudioSpec& want) {
  *out = {};
  if (want.format != AUDIO_S16SYS || (want.channels != 1 && want.channels != 2 && want.channels != 6 && want.channels != 8))
    return 0;
  if (backend->init() != 0) return 0;
  std::string name;
  const bool byName = text && *text;
  SDL_AudioSpec have{};
  // Null or empty text opens the default device, but a name that matches nothing fails rather than
  // falling back to it.
  const SDL_AudioDeviceID id =
      byName && !FindLocked(text, &name) ? 0 : backend->open(byName ? name.c_str() : nullptr, &want, &have);
  if (!id) {
    backend->quit();
    return 0;
  }
  const char* driver = backend->driverName();
  // SDL's disk and dummy drivers have no sound hardware behind them, so the last field is false
  // for them.
  const bool paced = driver && (std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0);
  *out = {id, uint32_t(want.freq), want.channels, have.samples ? have.samples : want.samples, !paced};
  return 1;
}

// The cleared id makes a second close do nothing, so the sound system's reference is dropped once.
void AudioOutputClose(AudioOutput* out) {
  if (!out->id) return;
  backend->close(out->id);
  backend->quit();
  *out = {};
}

int AudioOutputQueue(const AudioOutput& out, const void* data, uint32_t bytes) {
  return backend->queue(out.id, data, bytes) == 0 ? 1 : 0;
}

uint32_t AudioOutputQueuedBytes(const AudioOutput& out) { return backend->queuedBytes(out.id); }

void AudioOutputPlay(const AudioOutput& out, bool play) { backend->pause(out.id, play ? 0 : 1); }

void AudioOutputClear(const AudioOutput& out) { backend->clear(out.id); }

bool AudioOutputLost(const AudioOutput& out) { return backend->status(out.id) == SDL_AUDIO_STOPPED; }

void AudioOutputThreadEnd() { SDL_TLSCleanup(); }

void AudioDefaultWatchStart(AudioDefaultWatch* watch, uint32_t nowMs) {
  watch->known = AudioOutputDefaultName(&watch->name);
  watch->lastPoll = nowMs;
}

void AudioDefaultWatchPoll(AudioDefaultWatch* watch, uint32_t nowMs) {
  // Unsigned subtraction survives the clock's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
  if (uint32_t(nowMs - watch->lastPoll) < AUDIO_DEFAULT_POLL_MS) return;
  watch->lastPoll = nowMs;
  std::string name;
  // A failed lookup keeps the old name, so a default that comes back unchanged counts as no
  // change. The next try waits a full interval.
  if (!AudioOutputDefaultName(&name)) return;
  // The first name ever learned is not a change.
  if (watch->known && name != watch->name) {
    ++watch->changes;
    watch->changeTime = nowMs;
  }
  watch->name = name;
  watch->known = true;
}
