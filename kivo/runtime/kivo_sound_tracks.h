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

struct KivoHandle;

// The sound's part of a pause: notes what the output still had queued, so that the sound resumes
// where it was heard.
void KivoSoundPauseStart(KivoHandle* handle);
// The sound's part of the end of a pause, run before the frame clock resumes; re-anchors a running
// frame clock at the time the pause began.
void KivoSoundPauseEnd(KivoHandle* handle);
// Restarts the sound in step with the frames (a frame was far behind, or a track ran dry): the rings
// are emptied and refilled from the coming frames, and the frame clock starts over from them.
void KivoRestartSound(KivoHandle* handle);
