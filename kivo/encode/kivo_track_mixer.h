// The track mixer: writes an existing main-format file again with a new set of sound tracks. The video
// of every frame and the packets of the tracks kept are copied byte for byte; the new tracks are coded
// from the caller's read callbacks. The result grows under the output name with ".tmp" appended and
// replaces the output in one rename at the end, so the output name only ever holds a whole file.
//
// The input's header, extension, track tables and frame index pass the run-time library's own checks
// before anything is sized from them: the mixer accepts exactly the files the reader plays.
#pragma once

#include <cstdint>

#include "kivo/encode/kivo_compressor.h"
#include "platform/file_paths.h"

// What the mixer hands its message callback (as the pointer of kind 1 progress calls, whose text is
// empty) and the read callbacks (as their context).
struct KivoCompMixProgress {
  uint64_t bytesWritten;  // where the current frame starts in the new file
  uint64_t inputSize;     // bytes of the input file
  uint32_t frame;         // 0-based
  uint32_t width, height;
  uint32_t frameCount;
  uint32_t rateNumerator, rateDenominator;  // after any override
  const char* inputPath;
  const char* outputPath;
  const char* tempPath;
  // Sound totals over the new tracks: input bytes (from 45) and coded bytes (from 1), whose ratio the
  // tools show; the first new track's rate and bits, and the new tracks' channels in all (rate 0 when
  // the run only removes tracks).
  uint64_t soundInputBytes, soundOutputBytes;
  uint32_t soundRate, soundChannels, soundBits;
};

// Why a run wrote no file (or left it under the temporary name).
enum KivoCompMixFailure : int32_t {
  KIVO_MIX_WRITTEN = 0,        // written, or cancelled
  KIVO_MIX_BAD_INPUT = 1,      // the input is missing, not a main-format file, or damaged
  KIVO_MIX_NO_OUTPUT = 2,      // the temporary file was not made, or the output not replaced
  KIVO_MIX_WRITE_FAILED = 3,   // a write failed (a full disk) or memory ran out
  KIVO_MIX_BAD_LAYOUT = 4,     // a rate, track set or sound the format cannot hold
};

// Writes `inputPath` (the main-format file starting `inputOffset` bytes into it) again as `outputPath`
// with new sound tracks. A rate whose terms are both nonzero replaces the file's frame rate, and the
// sound is laid out for it. The start frame places the new sound: above 0 at that 1-based video frame,
// below 0 after that many milliseconds of silence, 0 at the first frame. Each new track with a read
// callback is coded; an old track with the id of a new track (with or without a callback) is dropped.
// Returns the size of the file written, or 0 when nothing was written (the reason was given to the
// callback as a kind 2 message; none for a cancel or an empty track list). When the output cannot be
// replaced the new file keeps the temporary name, the callback is told and the size is returned.
// *failure (when given) tells why the run failed: KIVO_MIX_WRITTEN after a whole run or a cancel.
uint64_t KivoCompressMixTracks(const char* inputPath, const char* outputPath, uint64_t inputOffset,
                               uint32_t rateNumerator, uint32_t rateDenominator, int32_t startFrame,
                               uint32_t trackCount, const KivoCompSoundTrack* tracks, KivoCompCallback callback,
                               KivoCompMixFailure* failure = nullptr);

// The read callback the mixer installs in each new track: zeros while the track's leading silence
// lasts, then the caller's own callback. `userData` is the track's KivoCompTrack record.
uint32_t KivoCompSilenceRead(void* context, void* userData, uint32_t trackId, uint8_t* buffer, uint32_t bytes);

// Tests only: the call that puts the finished file in place of the output (PathReplaceFile).
extern PathResult (*KivoCompMixReplaceFile)(const char* newPath, const char* existingPath);
