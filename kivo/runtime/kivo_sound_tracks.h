// The sound tracks of a handle. A file carries up to 256 tracks, each with an audio packet in every
// frame; a handle opens some of them for playback. Each opened track gets an audio decoder and a ring
// of 16-bit samples that the mixer reads through its SoundTrack record: the frame decode fills the
// rings frame by frame, and the library's source ops let the mixer find the tracks of all open
// handles. Besides: the track readers that decode one track's sound into a caller's buffer, the track
// queries, the choice of output, and the switching that keeps sound and frames in step across seeks,
// pauses and late frames.
//
// Locking: everything that rewrites ring positions or track fields from the caller's side holds the
// handle's slot sound lock (KIVO_SLOT_SOUND_LOCK), which the source ops also hold while the mixer
// mixes that handle; mixer state is read under the library's sound lock.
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
  int32_t lastSoundFrame;     // the last frame whose packet brought the track sound; 0 none
  int32_t lead;               // bytes the file's sound runs ahead of its frames (0.75 s)
  uint8_t* firstPacket;       // frame 1's packet (length word and bytes), kept for the next pass
  uint32_t firstPacketSpace;  // bytes allocated for it
  int32_t nextPassFrom;       // the frame after whose packet the next pass's first sound went in; 0 none
  int64_t passBytes;          // bytes decoded into the ring since frame 1; -1 after a move or restart
};

struct KivoHandle;

// A track's format word: low 16 bits the sample rate.
constexpr uint32_t KIVO_TRACK_STEREO = 0x20000000;
constexpr uint32_t KIVO_TRACK_CODING_11 = 0x10000000;  // sound codings 1.1 and 2
constexpr uint32_t KIVO_TRACK_CODING_10 = 0x80000000;  // sound coding 1.0

// At open, after read-ahead is set up: opens the first track with audio of each id (an id repeated in
// the list counts once), starts them in the mixer and the "Kivo Snd" thread. When no driver, thread or
// memory is there the handle plays silently: its opened track count is 0.
void KivoOpenSoundTracks(KivoHandle* handle, const uint32_t* ids, uint32_t count);
// At close (and when an open is undone): ends the handle's tracks in the mixer.
void KivoEndSoundTracks(KivoHandle* handle);
// Whether the handle plays sound tracks.
bool KivoSoundTracksOpen(const KivoHandle* handle);

// Decodes the current frame's packets into the opened tracks' rings: each call takes tracks by the
// handle's sound claim counter until all are taken, so several threads may share the work.
void KivoFrameSoundDecode(KivoHandle* handle);

// Whether another pass follows the last frame (the caller loops). While one does, the next pass's
// first packet goes into the rings as soon as the sound decoded since frame 1 reaches the end of the
// pass's pictures and they have room for it, rather than with frame 1: the sound runs 0.75 s ahead of
// the frames, so the last frames bring none, and an output that takes its sound faster than the frames
// come would run dry before the wrap.
void KivoSetPassFollows(KivoHandle* handle, int follows);

// Switches the opened tracks off (0) or on (1) keeping their position; returns on.
int32_t KivoSetSoundOn(KivoHandle* handle, int32_t on);
// The switch itself; without `keep` a track's preroll stays as it is when the sound goes off. While the
// sound is off the rings keep their sound and that of the frames decoded since, as far as they hold it. When frames were decoded between
// off and on (a seek), the sound takes up at the time of the frame before the current one, the frame
// on show: what the output still had queued from before is dropped.
void KivoSoundSwitch(KivoHandle* handle, int32_t on, bool keep);
// The sound's part of a pause: notes what the output still had queued, so that the sound resumes
// where it was heard.
void KivoSoundPauseStart(KivoHandle* handle);
// The sound's part of the end of a pause, run before the frame clock resumes; re-anchors a running
// frame clock at the time the pause began.
void KivoSoundPauseEnd(KivoHandle* handle);
// Restarts the sound in step with the frames (a frame was far behind, or a track ran dry): the rings
// are emptied and refilled from the coming frames, and the frame clock starts over from them.
// Nothing when no tracks play or the sound is off.
void KivoRestartSound(KivoHandle* handle);
// Brings the sound back in step with the current frame, whose packet is in (a frame was far behind, a
// track ran dry, or the output went without sound): what the output still queues plays out, and each
// ring goes on from the current frame's time plus that queue (silence in front where it holds less),
// so that the sound only jumps, without a second gap; the frame clock starts over from it. Nothing
// when no tracks play or the sound is off.
void KivoResyncSound(KivoHandle* handle);
// Whether a track ran dry (its restart flag, which is cleared) while the current frame is above 1. Up
// to the track's end frame: KIVO_SOUND_STARVED when one did while its frames still brought it sound
// (sound was lost), KIVO_SOUND_ENDED when only tracks whose sound the file had stopped giving for a
// quarter of a second or more did (nothing was lost: the file's own silence). Beyond it:
// KIVO_SOUND_GAP_AT_END when only such tracks did while their rings still held sound (the output went
// without sound while the file's last sound played: a gap, but no frame brings sound to restart
// with). Else 0.
constexpr int KIVO_SOUND_STARVED = 1, KIVO_SOUND_ENDED = 2, KIVO_SOUND_GAP_AT_END = 4;
int KivoSoundStarved(KivoHandle* handle);
// One mixer pass on the caller's thread while the handle plays sound, when the sound lock is free at
// once: with every core busy the sound thread may be held off for longer than the output's queue
// lasts, and the caller, which asks for its frames' times every few milliseconds, then keeps the
// output fed. The caller never waits for the sound thread.
void KivoSoundServiceFromCaller(KivoHandle* handle);

// The id and the format word of file track n; 0 for a null handle or n beyond the file's tracks.
uint32_t KivoGetTrackId(const KivoHandle* handle, uint32_t n);
uint32_t KivoGetTrackFormat(const KivoHandle* handle, uint32_t n);

// A reader of one track's sound, frame by frame as the handle steps.
struct KivoTrackReader {
  uint32_t sampleRate;
  uint32_t channels;
  uint32_t bufferBytes;  // a buffer of this size takes any packet of the track
  KivoHandle* handle;
  KivoAudioDecoder* decoder;
  uint32_t track;        // file-track number
};
// Null for a null handle, n out of range, a track without audio or no memory.
KivoTrackReader* KivoOpenTrack(KivoHandle* handle, uint32_t n);
// Decodes the track's packet of the handle's current frame into the buffer; returns the bytes
// written (at most `bytes`: what does not fit is lost). 0 for a null reader or buffer, a failed
// handle, or an empty packet.
uint32_t KivoReadTrackAudio(KivoTrackReader* reader, void* buffer, uint32_t bytes);
// Null does nothing.
void KivoFreeTrack(KivoTrackReader* reader);

// Selects the output for the process: the SDL output (standing in for WASAPI) or DirectSound (not
// available here). A device name (may be null) picks the first device whose name holds it.
int KivoUseWasapi(const char* deviceName, uint32_t rate, uint32_t channels);
int KivoUseDirectSound(const char* deviceName, uint32_t rate, uint32_t channels);

// The body of the "Kivo Snd" thread: mixer passes under the sound lock until told to stop.
void KivoSoundThreadBody();
