#include "kivo/runtime/sound_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/audio/audio_output.h"
#include "platform/mem_alloc.h"

namespace {

constexpr uint32_t kPrerollBlocks = 8;  // 40 ms of 5 ms blocks before playback starts
constexpr uint32_t kPaceWindowMs = 50;
// A rise of the device's lag by more than this between two windows is silence the device played.
constexpr uint32_t kPaceGapMs = 15;

// The open stream. Its buffer size stands for the shared-mode buffer: max(device period, 10 ms)
// + 100 ms; the padding is what SDL still has queued. SDL offers no position clock, so the padding
// is the only measure of the queue.
// A shared-mode buffer is read by the system's real-time audio engine; SDL's queue is refilled by the
// mixer's thread, which runs above normal priority only where the process may raise it and, with
// every core busy, may be held off for longer than 40 ms, which then cost a restart of the tracks
// (three quarters of a second of sound).
// An empty queue alone does not say that the device starved: a sound server takes sound from SDL's
// queue ahead of playing it, often more than the queue holds. The device has starved only when the
// queue is empty and what it held after the last write has had the time to play. The queue figures
// count once the device has taken something.
// The device itself may stand still while the queue holds plenty: a sound server or its client thread
// held off on a busy machine plays silence once its own buffer runs out, and takes the rest later.
// That shows in the device's pace (see WatchPace).
struct Client {
  AudioOutput device;
  uint64_t framesWritten;
  uint8_t* stagingBlock;  // the pre-roll buffer, kept for the client's life
  uint8_t* staging;       // stagingBlock during pre-roll, null once started
  uint32_t blockBytes;
  uint32_t blockAlign;
  uint32_t stagingCapacity;
  uint32_t stagingFill;
  uint32_t bufferFrames;
  int32_t changeCountSeen;
  uint32_t retryDelay;  // ms before a reopen is tried
  bool failing;         // the device was found lost at firstFailureTime
  uint32_t firstFailureTime;
  bool started;
  bool positionValid;   // the queue figures can be trusted
  uint32_t framesAtStart;
  uint32_t lastPadding;
  uint32_t lastWriteTime;     // ms of the last write
  uint32_t framesAfterWrite;  // what the queue held right after it
  // The device's pace since playback started (WatchPace).
  uint32_t startTime;       // ms when playback started
  uint64_t framesTaken;     // what the device had taken from the queue at the last service
  uint32_t lastService;     // ms of the last service while playing
  uint32_t windowStart;     // ms when the current window began
  bool windowTook;          // the device took sound in the current window
  int64_t windowLag;        // the least lag seen in it, frames
  bool lagKnown;            // a window before it gave lagReference
  int64_t lagReference;     // the least lag of the last window in which the device took sound
  bool rising;              // the lag rose in that window: a further rise is the same gap
  uint32_t rate;
  uint32_t channels;
};

Client client{};

struct Endpoint {
  bool byName = false;
  char name[256] = {};
};
Endpoint endpoint;

struct Notify {
  bool registered = false;
  AudioDefaultWatch watch{};
};
Notify notify;

// Back to pre-roll: the queue emptied, the staging buffer offered again.
void ResetStream(Client* c) {
  c->retryDelay = 5;
  c->failing = false;
  c->firstFailureTime = 0;
  c->started = false;
  c->positionValid = false;
  c->framesAtStart = 0;
  c->lastWriteTime = 0;
  c->framesAfterWrite = 0;
  c->lagKnown = false;
  c->rising = false;
  c->framesWritten = 0;
  c->stagingFill = 0;
  c->staging = nullptr;
  c->stagingCapacity = 0;
  if (!c->device.id) return;
  AudioOutputClear(c->device);
  c->staging = c->stagingBlock;
  c->stagingCapacity = (c->blockBytes * kPrerollBlocks + 8) / c->blockAlign * c->blockAlign;
}

void ReleaseClient(Client* c) {
  AudioOutputClose(&c->device);
  MemFree(c->stagingBlock);
  *c = {};
}

int OpenClient(Client* c, uint32_t rate, uint32_t channels) {
  *c = {};
  SDL_AudioSpec want;
  SoundWaveFormatSetup(&want, rate, channels);
  if (!AudioOutputOpen(&c->device, endpoint.byName ? endpoint.name : nullptr, want)) return 0;
  c->rate = rate;
  c->channels = channels;
  c->blockAlign = channels * 2;
  // In 100-ns units, as a shared-mode buffer duration: the longer of the period and 10 ms, plus 100 ms.
  const uint64_t period = uint64_t(c->device.periodFrames) * 10000000 / rate;
  c->bufferFrames = uint32_t((std::max<uint64_t>(period, 100000) + 1000000) * rate / 10000000);
  c->blockBytes = (rate * 5 / 1000 + 7) / 8 * 8 * c->blockAlign;
  c->stagingBlock = static_cast<uint8_t*>(MemAlloc(uint64_t(c->blockBytes) * kPrerollBlocks + 8));
  if (!c->stagingBlock) {
    ReleaseClient(c);
    return 0;
  }
  ResetStream(c);
  return 1;
}

void NoteWrite(Client* c, uint32_t queuedFrames) {
  c->lastWriteTime = SoundNow();
  c->framesAfterWrite = queuedFrames;
}

// What the queue held after the last write has had the time to play at the output's rate.
bool PlayedOut(const Client& c, uint32_t now) {
  return uint64_t(now - c.lastWriteTime) * c.rate >= uint64_t(c.framesAfterWrite) * 1000;
}

// Whether the device stood still and played silence: the lag of what it took behind the time since
// playback started. A device that plays on takes sound at the output's rate, in bursts of its own
// buffer, and the lag keeps to a band; its least value in a window (read right after the device took
// sound) is where the device's buffer was fullest. A device that stood still once its buffer ran out
// played silence for as long as it stood, and its lag rises by that and stays up: one rise is one
// gap, noted as a restart of the output, however long the device stood (a rise that goes on into the
// next window, as the device catches up in steps, is the same gap). A window in which the device
// took nothing is not compared, and neither is one after a service held off for longer than a window:
// the mixer's own check answers for a stall of its thread, and a starving queue for an empty one. A
// slow drift of the device's clock against ours stays below the rise between two windows. Only a device
// that plays in real time has such a pace.
void WatchPace(Client* c, uint32_t now, uint32_t padding) {
  const uint64_t taken = c->framesWritten - std::min<uint64_t>(padding, c->framesWritten);
  const bool took = taken > c->framesTaken;
  c->framesTaken = taken;
  const bool held = uint32_t(now - c->lastService) > kPaceWindowMs;
  c->lastService = now;
  if (held) {
    c->lagKnown = false;
    c->rising = false;
    c->windowStart = now;
    c->windowTook = false;
    return;
  }
  const int64_t lag = int64_t(uint64_t(uint32_t(now - c->startTime)) * c->rate / 1000) - int64_t(taken);
  if (took) {
    c->windowLag = c->windowTook ? std::min(c->windowLag, lag) : lag;
    c->windowTook = true;
  }
  if (uint32_t(now - c->windowStart) < kPaceWindowMs) return;
  if (c->windowTook) {
    const bool rose = c->lagKnown && c->windowLag - c->lagReference > int64_t(kPaceGapMs) * c->rate / 1000;
    if (rose && !c->rising) SoundNoteDriverRestart();
    c->rising = rose;
    c->lagReference = c->windowLag;
    c->lagKnown = true;
  }
  c->windowStart = now;
  c->windowTook = false;
}

// A new client in place of the old; the old one stays when the new one cannot open.
int Reopen() {
  Client fresh;
  if (!OpenClient(&fresh, client.rate, client.channels)) return 0;
  if (client.started) {
    SoundNoteDriverRestart();
  } else if (client.staging) {
    const uint32_t n = std::min(client.stagingFill, fresh.stagingCapacity);
    std::memcpy(fresh.staging, client.staging, n);
    fresh.stagingFill = n;
  }
  fresh.changeCountSeen = client.changeCountSeen;
  ReleaseClient(&client);
  client = fresh;
  return 1;
}

}  // namespace

const SoundDriverOps kSoundWasapiOps = {SoundWasapiOpen,  SoundWasapiClose,  SoundWasapiService,
                                        SoundWasapiWrite, SoundWasapiQueued, SoundWasapiDrop};

int SoundOutputOpenWasapi(const char* name, uint32_t rate, uint32_t channels) {
  if (name && *name) {
    if (!SoundEndpointExists(name)) return 0;
    endpoint.byName = true;
    SoundEndpointNameSet(name);
  } else {
    endpoint.byName = false;
  }
  return SoundRegisterDriver(&kSoundWasapiOps, rate, channels, 5, 40);
}

int SoundWasapiOpen(uint32_t rate, uint32_t channels, uint32_t* blockBytes) {
  ReleaseClient(&client);
  if (!OpenClient(&client, rate, channels)) return 0;
  SoundNotifyRegister();
  SoundDefaultDeviceChanges(&client.changeCountSeen, nullptr);
  *blockBytes = client.blockBytes;
  return 1;
}

void SoundWasapiClose() {
  ReleaseClient(&client);
  SoundNotifyUnregister();
}

uint32_t SoundWasapiService() {
  if (!client.device.id) return 0;
  const uint32_t now = SoundNow();
  if (!endpoint.byName) {
    SoundNotifyPoll();
    int32_t changes;
    uint32_t changeTime;
    SoundDefaultDeviceChanges(&changes, &changeTime);
    if (changes != client.changeCountSeen && uint32_t(now - changeTime) >= client.retryDelay) {
      if (Reopen())
        client.changeCountSeen = changes;
      else
        client.retryDelay += 100;
    }
  }
  if (!client.started) return client.staging && client.stagingCapacity - client.stagingFill >= client.blockBytes;

  if (AudioOutputLost(client.device)) {
    if (!client.failing) {
      client.failing = true;
      client.firstFailureTime = now;
    }
    if (uint32_t(now - client.firstFailureTime) >= client.retryDelay) {
      std::fputs("hey now!\n", stderr);
      if (!Reopen()) client.retryDelay += 5000;
    }
    return 0;
  }

  const uint32_t padding = AudioOutputQueuedBytes(client.device) / client.blockAlign;
  if (padding < client.framesWritten) client.positionValid = true;
  client.lastPadding = padding;
  const bool starving = client.positionValid && padding == 0 && PlayedOut(client, now);
  if (!starving && client.device.realTime) WatchPace(&client, now, padding);
  if (padding >= client.bufferFrames || (client.bufferFrames - padding) * client.blockAlign < client.blockBytes)
    return 0;
  if (starving) {  // back to pre-roll
    AudioOutputPlay(client.device, false);
    ResetStream(&client);
    SoundNoteDriverRestart();
  }
  return client.blockBytes;
}

int SoundWasapiWrite(const int16_t* samples, uint32_t bytes) {
  if (client.started) {
    // SDL's queue takes the whole block; the service op keeps it within the buffer size.
    if (AudioOutputLost(client.device)) return 0;
    const uint32_t frames = bytes / client.blockAlign;
    if (!AudioOutputQueue(client.device, samples, frames * client.blockAlign)) return 0;
    client.framesWritten += frames;
    NoteWrite(&client, client.lastPadding + frames);
    return 1;
  }
  if (!client.staging) return 1;
  const uint32_t n = std::min(bytes, client.stagingCapacity - client.stagingFill);
  std::memcpy(client.staging + client.stagingFill, samples, n);
  client.stagingFill += n;
  if (client.stagingFill >= kPrerollBlocks * client.blockBytes) {
    const uint32_t frames = client.stagingFill / client.blockAlign;
    if (!AudioOutputQueue(client.device, client.staging, frames * client.blockAlign)) return 0;
    AudioOutputPlay(client.device, true);
    client.started = true;
    client.framesAtStart = frames;
    client.framesWritten = frames;
    NoteWrite(&client, frames);
    client.startTime = client.lastService = client.windowStart = client.lastWriteTime;
    client.framesTaken = 0;
    client.windowTook = false;
    client.stagingCapacity = 0;
    client.stagingFill = 0;
    client.staging = nullptr;
  }
  return 1;
}

uint32_t SoundWasapiQueued() { return client.positionValid ? client.lastPadding : 0xFFFFFFFF; }

// The stream stops and goes back to pre-roll; nothing was lost to the device, so no restart is noted.
void SoundWasapiDrop() {
  if (!client.device.id) return;
  AudioOutputPlay(client.device, false);
  ResetStream(&client);
}

bool SoundEndpointByName(const char* name, std::string* deviceName) { return AudioOutputFind(name, deviceName); }

int SoundEndpointExists(const char* name) {
  std::string found;
  return SoundEndpointByName(name, &found) ? 1 : 0;
}

void SoundEndpointNameSet(const char* name) {
  std::snprintf(endpoint.name, sizeof(endpoint.name), "%s", name ? name : "");
}

const char* SoundEndpointNameGet() { return endpoint.name; }

void SoundWaveFormatSetup(SDL_AudioSpec* spec, uint32_t rate, uint32_t channels) {
  *spec = {};
  spec->freq = int(rate);
  spec->format = AUDIO_S16SYS;
  spec->channels = Uint8(channels);
  uint32_t samples = 64;
  while (samples < rate / 100 && samples < 8192) samples *= 2;
  spec->samples = Uint16(samples);
}

void SoundNotifyRegister() {
  if (notify.registered) return;
  AudioDefaultWatchStart(&notify.watch, SoundNow());
  notify.registered = true;
}

void SoundNotifyUnregister() { notify.registered = false; }

void SoundNotifyPoll() {
  if (notify.registered) AudioDefaultWatchPoll(&notify.watch, SoundNow());
}

void SoundDefaultDeviceChanges(int32_t* count, uint32_t* time) {
  if (count) *count = notify.watch.changes;
  if (time) *time = notify.watch.changeTime;
}

void SoundOutputThreadEnd() { AudioOutputThreadEnd(); }

// DirectSound has no counterpart here: the output takes the path of a missing library and leaves
// the registered driver alone.
int SoundOutputOpenDirectSound(const char*, uint32_t, uint32_t) { return 0; }
