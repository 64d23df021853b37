// The one software mixer of the process. Sound sources (the run-time libraries) offer their playing
// tracks through SoundSourceOps; every mix pass resamples each offered track from its own rate to the
// output rate with a 4-point cubic stepping in 9.23 fixed point, weights it by volume, pan and
// speaker gains, sums into a float buffer, clamps the sum to 16 bits and hands one block to the
// registered output driver (SoundDriverOps). The driver says how many blocks it wants.
//
// Locking: callers run every operation under the run-time library's sound lock; registration calls
// the lock hooks itself, because a driver may be chosen from another thread. Ring positions and the
// started and restart flags are shared with the sources through atomic loads and stores.
#pragma once

#include <cstdint>

// The table of an output driver.
struct SoundDriverOps {
  // Opens the device; stores the bytes of 16-bit output one mix pass must deliver. Nonzero on success.
  int (*open)(uint32_t rate, uint32_t channels, uint32_t* blockBytes);
  void (*close)();
  // Nonzero while the driver wants one more block now.
  uint32_t (*service)();
  // Queues one block of 16-bit interleaved samples.
  int (*write)(const int16_t* samples, uint32_t bytes);
  // Sample frames still queued in the device, 0xFFFFFFFF when not known; may be null.
  uint32_t (*queued)();
  // Drops what the device still has queued and goes back to its start-up state; may be null.
  void (*drop)();
};

struct SoundTrack;

// The table through which the mixer walks a source's playing tracks.
struct SoundSourceOps {
  // Called at the start of every mix pass.
  void (*begin)();
  // The first source (previous null) or the one after `previous`; null after the last.
  void* (*nextSource)(void* previous);
  // The first or next track of `source` to mix in this pass; null after the last. `late` is nonzero
  // when more than the underrun grace has passed since the mixer last wrote a block.
  SoundTrack* (*nextTrack)(void* source, SoundTrack* previous, int late);
};

// The mixer's record of one playing track; the source owns it.
struct SoundTrack {
  uint8_t* ringWrite;  // advanced by the source (atomic 64-bit store)
  uint8_t* ringStart;
  uint8_t* ringEnd;    // one past the last byte
  uint32_t ringSize;   // bytes; ringEnd - ringStart
  int32_t channels;    // 1 or 2
  uint32_t sampleRate;
  float volume;        // 1.0 = unity
  float pan;           // 0 left .. 1 right, 0.5 centre
  // Speaker s (0 FL, 1 FR, 2 C, 3 LFE, 4 BL, 5 BR, 6 SL, 7 SR): a mono track uses gain s; a stereo
  // track uses gain 2s + c for source channel c, only FL from L (0), FR from R (3), C (4, 5),
  // LFE (6, 7), BL from L (8), BR from R (11), SL from L (12) and SR from R (15).
  float speakerGains[16];
  uint8_t* ringRead;   // advanced by the mixer (atomic 64-bit store)
  uint32_t step;       // source frames per output frame, 9.23 fixed point
  uint32_t fraction;   // 23-bit fraction of the read position
  uint32_t bytesPerPass;
  // Set by the mixer when the output restarted, or the mixer was held off longer than the output held,
  // since the last mix; the source clears it.
  int32_t restartFlag;
  uint32_t startTotal;  // output frame total at the first mix
  uint32_t startTime;   // ms at the first mix
  int32_t restartCountSeen;
  int32_t bufferGenerationSeen;
  int32_t started;      // set at the first mix
  uint32_t clockTime;   // ms when started or its clock restarted
};

// Registers the output driver (null: none); rate outside 501..48000 becomes 48000, channels 0 become
// 2, 3..6 become 6, more than 6 become 8. While tracks play the output format is kept and the new
// driver opens at once. Returns 1.
int SoundRegisterDriver(const SoundDriverOps* ops, uint32_t rate, uint32_t channels, uint32_t serviceWaitMs,
                        uint32_t underrunGraceMs);
// The registered output driver, null when none has been chosen yet.
const SoundDriverOps* SoundRegisteredDriver();
void SoundSetSource(const SoundSourceOps* ops);
void SoundSetLockHooks(void (*enter)(), void (*leave)());

// Opens the driver when needed and sets up the tracks; 1 started, 0 when no driver could be opened.
int SoundStartTracks(SoundTrack* tracks, uint32_t count);
// 1 when the busy count dropped to 0.
int SoundEndTracks();
// Mixes and writes as many blocks as the driver wants.
void SoundMixService();
// The older-format player's mode for processors without SSE2: on, every pass mixes and converts with
// the scalar kernels or the SSE2 ones as CPU_SSE2 of the CpuFeatureWord stands at the pass's start
// (one load a pass); off (the default), with the process's table chosen once.
void SoundSetKernelChoicePerPass(bool on);
// Closes the open driver while no track set is started; 1 when it was closed.
int SoundOutputClose();
int SoundOutputIsOpen();
// Milliseconds of sound queued ahead, 0xFFFFFFFF when not known.
uint32_t SoundQueuedMilliseconds();
// Drops the sound queued in the output while only one track set plays (it is then all that set's);
// the queue is unknown until the next pass. 1 when dropped.
int SoundDropQueued();
uint32_t SoundGetServiceWait();
uint32_t SoundGetUnderrunGrace();
// Source bytes one pass takes from the track, counted as 4-byte floats (twice the 16-bit bytes); cached.
uint32_t SoundTrackBytesPerPass(SoundTrack* track);
void SoundTrackRestartClock(SoundTrack* track);
// Milliseconds until the track's first mixed frame is heard (negative once it is audible).
int32_t SoundTrackStartDelay(const SoundTrack* track);
int32_t SoundBusyCount();
void SoundNoteDriverRestart();

// The millisecond clock of the sound layer (TimerReadMs); tests put a clock of their own in place
// (null restores TimerReadMs).
uint32_t SoundNow();
void SoundSetClock(uint32_t (*now)());
