// Sound output of the window layer: the program writes float stereo samples into two buffers each
// frame, the main loop mixes them into a ring, and the sound device's callback thread (the feeder)
// takes the ring's samples as 16-bit PCM whenever the device asks.
#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "analyzer/grix.h"
#include "host/audio/audio_output.h"

namespace {

// The clock whose ring the default fill callback reads (set when the buffers are made).
grix_clock* soundClock = nullptr;
AudioOutput device = {};

// The feeder converts in pieces of this many frames, so that it never allocates.
constexpr int32_t kFeederFrames = 1024;
float feederSamples[kFeederFrames * 2];

void Feeder(void* user, Uint8* stream, int bytes) {
  grix_state* state = static_cast<grix_state*>(user);
  int16_t* out = reinterpret_cast<int16_t*>(stream);
  int32_t frames = bytes / 4;
  while (frames > 0) {
    const int32_t n = std::min(frames, kFeederFrames);
    std::memset(feederSamples, 0, sizeof(float) * 2 * n);
    state->fill(feederSamples, 2 * n);
    grix_sound_convert(feederSamples, out, 2 * n);
    out += 2 * n;
    frames -= n;
  }
}

// Adds frames of a buffer to the ring from position at, in two runs where the ring wraps.
void AddToRing(grix_clock* clock, int32_t at, float* source, int32_t frames) {
  const int32_t samples = 2 * frames;
  const int32_t first = std::min(samples, clock->ring_length - at);
  grix_sound_accumulate(clock->ring + at, source, first / 2);
  grix_sound_accumulate(clock->ring, source + first, (samples - first) / 2);
}

}  // namespace

int32_t grix_sound_buffers(grix_clock* clock, grix_state* state) {
  const int32_t rate = state->sound_rate > 0 ? state->sound_rate : 44100;
  int32_t a = state->prompt_frames;
  if (!a) a = state->prompt_latency_ms ? static_cast<int32_t>(int64_t{rate} * state->prompt_latency_ms / 1000) : rate;
  if (!state->stream_latency_ms) state->stream_latency_ms = 300;
  const int32_t b = static_cast<int32_t>(int64_t{state->stream_latency_ms} * rate / 1000);
  clock->prompt_capacity = a;
  clock->stream_capacity = b;
  state->prompt_buffer = static_cast<float*>(grix_arena_alloc(clock, sizeof(float) * 2 * size_t(a)));
  state->stream_buffer = static_cast<float*>(grix_arena_alloc(clock, sizeof(float) * 2 * size_t(b)));
  std::memset(state->prompt_buffer, 0, sizeof(float) * 2 * size_t(a));
  std::memset(state->stream_buffer, 0, sizeof(float) * 2 * size_t(b));
  if (!clock->prompt_lead) clock->prompt_lead = rate * 20 / 1000 * 2;
  clock->ring_length = clock->prompt_lead + rate * 50 / 1000 * 2 + 2 * std::max(a, b);
  clock->ring = static_cast<float*>(grix_arena_alloc(clock, sizeof(float) * size_t(clock->ring_length)));
  std::memset(clock->ring, 0, sizeof(float) * size_t(clock->ring_length));
  clock->read_position.store(0);
  clock->read_at_mix = 0;
  clock->stream_start = 0;
  clock->stream_end = 2 * b;
  clock->first_mix = true;
  soundClock = clock;
  return 2 * b;
}

void grix_sound_accumulate(float* destination, float* source, int32_t frames) {
  for (int32_t k = 0; k < 2 * frames; ++k) {
    destination[k] += source[k];
    source[k] = 0;
  }
}

void grix_sound_pull(float* destination, int32_t samples) {
  grix_clock* clock = soundClock;
  int32_t r = clock->read_position.load(std::memory_order_acquire);
  for (int32_t k = 0; k + 1 < samples; k += 2) {
    destination[k] = clock->ring[r];
    destination[k + 1] = clock->ring[r + 1];
    clock->ring[r] = clock->ring[r + 1] = 0;
    r += 2;
    if (r >= clock->ring_length) r = 0;
  }
  clock->read_position.store(r, std::memory_order_release);
}

void grix_sound_frame(grix_clock* clock, grix_state* state) {
  const int32_t length = clock->ring_length;
  state->prompt_frames = clock->prompt_capacity;
  state->stream_frames =
      std::min(clock->stream_capacity, ((clock->stream_end - clock->stream_start + length) % length) / 2);
}

void grix_sound_mix(grix_clock* clock, grix_state* state) {
  const int32_t length = clock->ring_length;
  const int32_t r = clock->read_position.load(std::memory_order_acquire);
  const int32_t consumed = (length + r - clock->read_at_mix) % length;
  clock->read_at_mix = r;
  const int32_t w = (clock->prompt_lead + r) % length;
  if (clock->first_mix) {
    clock->stream_start = w;
    clock->stream_end = (w + 2 * clock->stream_capacity) % length;
    clock->first_mix = false;
  }
  AddToRing(clock, clock->stream_start, state->stream_buffer, std::clamp(state->stream_frames, 0, clock->stream_capacity));
  AddToRing(clock, w, state->prompt_buffer, std::clamp(state->prompt_frames, 0, clock->prompt_capacity));
  clock->stream_start = clock->stream_end;
  clock->stream_end = (clock->stream_end + consumed) % length;
}

void grix_sound_convert(const float* source, int16_t* destination, int32_t samples) {
  // Samples beyond full scale are clamped: they would wrap around in 16 bits.
  for (int32_t k = 0; k < samples; ++k)
    destination[k] = static_cast<int16_t>(std::clamp(source[k], -1.0f, 1.0f) * 32767.0f + 0.5f);
}

void grix_sound_open(grix_clock* clock, grix_state* state) {
  if (state->sound_rate < 0 || state->sound_off) return;
  state->sound_off = 1;
  SDL_AudioSpec want = {};
  want.freq = state->sound_rate > 0 ? state->sound_rate : 44100;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;  // about 21 ms at 48 kHz
  want.callback = Feeder;
  want.userdata = state;
  if (!AudioOutputOpen(&device, nullptr, want)) return;
  state->sound_rate = static_cast<int32_t>(device.rate);
  if (!state->fill) state->fill = grix_sound_pull;
  state->sound_off = 0;
  grix_sound_buffers(clock, state);
  AudioOutputPlay(device, true);
}
