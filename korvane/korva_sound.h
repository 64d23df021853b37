// The sound tracks of open Korvane files and the sound clock that paces their pictures. Each playing
// track owns a ring of 16-bit samples that the library fills frame by frame from the file's sound
// chunks; the process's mixer reads the rings. A process-wide sound service holds the playing
// tracks (at most 32), offers them to the mixer as sources of one track each, guards them with the
// sound lock and runs the mixer from its thread "Korvane sound" while tracks play, and from the
// library's own calls at every frame, wait and read.
#pragma once

#include <cstdint>

#include "kivo/runtime/sound_mixer.h"
#include "korvane/korva_library.h"

struct KivoAudioDecoder;

constexpr uint32_t KorvaMaxSoundTracks = 32;

struct KorvaSoundTrack {
  SoundTrack mix;            // the mixer's record of the ring
  uint32_t bytesPerSecond;   // of the ring's 16-bit sound at the file's rate
  uint64_t frameBytes1024;   // one chunk's sound in ring bytes, times 1024
  // The current frame's position in the track's byte stream: framePos1024 / 1024 + framePosBase.
  uint64_t framePos1024;
  uint64_t framePosBase;
  uint64_t latePos1024;      // the same position plus half a second
  uint64_t bytesFed;         // written into the ring since the start, inserted silence included
  int32_t soundSkips;        // silences inserted after an underrun
  uint32_t prefill;          // bytes the ring should hold ahead of the listener
  KivoAudioDecoder* decoder; // main-format coded tracks, else null
  uint32_t playbackRate;     // handed to the mixer: scaled with an overridden frame rate
  uint32_t index;            // of the track in the file
  uint32_t noData;           // the current frame brought no sound for this track
  uint32_t is16Bit, isStereo;
  // Set by the mixer side: the track starved for longer than starveTimeout; underrunSeen: the feed
  // has reacted to it.
  uint32_t underrun, underrunSeen;
  uint32_t lastFedTime, starveTimeout, starved;  // ms of the last pass with enough sound
  uint32_t active, held;     // the mixer takes tracks that are active and not held
  // The clock's pace: bytes heard at paceTime (ms), from which it advances at most at the playback
  // rate; and the clock's last reading.
  uint64_t paceBytes, played;
  uint32_t paceTime;
  // Bytes by which the clock was pinned back to the fed sound in this pass (its sound ended before
  // its pictures): with them the positions count as the pictures run.
  uint64_t passShort;
  uint64_t seamPos;  // where the next pass's first sound starts in the stream
};

// Opens track `index` of the file: its ring, its decoder and its place in the service. The ring and
// the clock step by the file frame time's sound; the playback rate is scaled by file frame time over
// the effective one, so that an overridden frame rate keeps sound and picture together. The first
// track that opens becomes the clock track. False when the track cannot play.
bool KorvaOpenTrack(KorvaHandle* handle, uint32_t index, uint32_t fileFrameTime, uint32_t frameTime);
// Takes the track out of the service and frees it.
void KorvaCloseTrack(KorvaHandle* handle, uint32_t index);
// At every frame before its video: steps the clock track's position and writes the frame's sound
// into the rings.
void KorvaFeedSound(KorvaHandle* handle);
// Bytes of the track already heard: fed, less what the ring and the output still hold, but never
// more than real time allows since the sound started, resumed or the output restarted.
uint64_t KorvaSoundPlayedBytes(KorvaSoundTrack* track);
// Whether the sound clock has reached the current frame (clearing WaitSound when it has).
bool KorvaSoundFrameDue(KorvaHandle* handle);
// Whether the sound clock has passed the current frame by half a second (checked after its feed).
bool KorvaSoundFrameLate(KorvaHandle* handle);
// At a jump to frame 0 after sound was fed: the queued sound goes and the clock starts over.
void KorvaSoundRestart(KorvaHandle* handle);
// At a jump to another frame: the queued sound goes, and the clock stands at the frame with the
// second of silence that the file's sound runs ahead of its pictures before the frame's own sound.
void KorvaSoundJump(KorvaHandle* handle);
// At the wrap from the last frame to the first while playing on: the next pass's sound follows the
// last one's in the rings, and its first frame comes due where the last frame ends.
void KorvaSoundSeam(KorvaHandle* handle);
// While the player waits: queues the next pass's first sound as soon as the rings have room for it
// and nothing more of this pass is to be fed, so that it is there before the last sound runs out.
void KorvaSoundQueueAhead(KorvaHandle* handle);
// Frees what KorvaSetLooping kept of the handle.
void KorvaSoundFreeLead(KorvaHandle* handle);

bool KorvaSoundAdd(KorvaSoundTrack* track);
void KorvaSoundRemove(KorvaSoundTrack* track);
void KorvaSoundHold(KorvaSoundTrack* track);
void KorvaSoundFlush(KorvaSoundTrack* track);
bool KorvaSoundResume(KorvaSoundTrack* track);
// Releases the holds of a handle's track slots and runs one mixer pass when the sound lock is free.
void KorvaSoundService(KorvaSoundTrack* const* tracks);
// The service pass of the library's calls: only while some handle plays tracks.
void KorvaSoundServiceIfPlaying(KorvaHandle* handle);
void KorvaSoundLock();
void KorvaSoundUnlock();
// Tracks open in all handles.
uint32_t KorvaSoundOpenTracks();
