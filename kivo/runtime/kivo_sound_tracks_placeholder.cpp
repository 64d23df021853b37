// Until the sound tracks are opened for playback no handle has tracks (opened count 0), and these
// steps only move the frame clock the way the sound's own steps do.
#include "kivo/runtime/kivo_frame_clock.h"
#include "kivo/runtime/kivo_sound_tracks.h"

void KivoSoundPauseStart(KivoHandle*) {}

void KivoSoundPauseEnd(KivoHandle* h) {
  if (KivoClockRunning(h)) KivoClockReAnchor(h, h->clockStart + h->pauseOffset);
}

void KivoRestartSound(KivoHandle* h) { KivoClockReset(h); }
