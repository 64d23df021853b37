// The sound tracks a handle opened for playback: one record per opened track beside the mixer's
// SoundTrack that it feeds.
#pragma once

#include <cstdint>

struct SoundTrack;
struct KivoAudioDecoder;

struct KivoTrackState {
  SoundTrack* track;          // the mixer's record of this track
  KivoAudioDecoder* decoder;
  uint32_t channels;          // 1 or 2
  int32_t endFrame;           // the last frame whose sound is waited for
  int32_t preroll;            // bytes of samples buffered when the sound starts
  int32_t syncTarget;         // bytes to keep buffered at the next start; -1 none
  int32_t startDelay;         // milliseconds the mixer waits before the track is heard
};
