// The handle of one open main-format video (".kvo", ".kv2") and its open and close. KivoOpen takes a
// file name, an open file descriptor or a memory image of a file, checks the header and the frame
// index, builds the arena that holds the handle and everything it points to, and registers the
// handle for the service threads. Errors of the open leave a process-wide last-error text.
#pragma once

#include <cstdint>

#include "kivo/runtime/kivo_arena.h"
#include "kivo/runtime/kivo_frame_buffer.h"
#include "kivo/runtime/kivo_io.h"
#include "kivo/runtime/kivo_slice_layout.h"

// Open flags (KivoOpenFlags).
constexpr uint32_t KIVO_OPEN_THREE_BUFFERS = 0x8;
constexpr uint32_t KIVO_OPEN_FILE_OFFSET = 0x20;  // the preset file offset applies
constexpr uint32_t KIVO_OPEN_KEEP_SERVICE_THREADS = 0x40;
constexpr uint32_t KIVO_OPEN_LOOP_READAHEAD = 0x80;
constexpr uint32_t KIVO_OPEN_GPU = 0x100;  // no integer second-generation decoder state, no frame buffers
constexpr uint32_t KIVO_OPEN_NO_FRAME_BUFFERS = 0x400;
constexpr uint32_t KIVO_OPEN_SWAP_ALPHA = 0x800;
constexpr uint32_t KIVO_OPEN_FRAME_RATE = 0x1000;  // the preset playback rate applies
constexpr uint32_t KIVO_OPEN_PRELOAD = 0x2000;
constexpr uint32_t KIVO_OPEN_TRACK_LIST = 0x4000;  // the preset sound-track list applies
constexpr uint32_t KIVO_OPEN_GRAYSCALE = 0x20000;
constexpr uint32_t KIVO_OPEN_NEVER_SKIP = 0x80000;
constexpr uint32_t KIVO_OPEN_ALPHA = 0x100000;  // cleared at open when the file has no alpha plane
constexpr uint32_t KIVO_OPEN_NO_FILL = 0x200000;
constexpr uint32_t KIVO_OPEN_SIMULATE = 0x400000;     // the preset simulated read speed applies
constexpr uint32_t KIVO_OPEN_FILE_HANDLE = 0x800000;  // the name is an open descriptor (KivoDescriptorName)
constexpr uint32_t KIVO_OPEN_IO_SIZE = 0x1000000;     // the preset read-ahead size applies
constexpr uint32_t KIVO_OPEN_MEMORY_IMAGE = 0x4000000;  // the name is the address of the whole file in memory
constexpr uint32_t KIVO_OPEN_NO_IO_THREAD = 0x8000000;
constexpr uint32_t KIVO_OPEN_HEADER_ONLY = 0x10000000;  // whole file read, header and index checked; cannot decode

// Header flags that the handle's flags word carries.
constexpr uint32_t KIVO_FLAG_SLICE_CODE = 0x3;
constexpr uint32_t KIVO_FLAG_FIFTH_PLANE = 0x4;  // HDR plane with a 12-byte HDR block
constexpr uint32_t KIVO_FLAG_FULL_RANGE = 0x10;
constexpr uint32_t KIVO_FLAG_OLD_FIRST_GEN = 0x8000;
constexpr uint32_t KIVO_FLAG_COLOUR_BLOCK = 0x10000;
constexpr uint32_t KIVO_FLAG_GRAYSCALE = 0x20000;
constexpr uint32_t KIVO_FLAG_NEW_AUDIO = 0x40000;
constexpr uint32_t KIVO_FLAG_ALPHA = 0x100000;

enum KivoOpenError : int {
  KIVO_ERROR = 0,
  KIVO_ERROR_OPEN_FILE = 1,
  KIVO_ERROR_NOT_KIVO = 2,
  KIVO_ERROR_NO_FRAMES = 3,
  KIVO_ERROR_CORRUPT_HEADER = 4,
  KIVO_ERROR_KIVO20 = 5,
  KIVO_ERROR_NO_KIVO1 = 6,
  KIVO_ERROR_READ_HEADER = 7,
  KIVO_ERROR_READ_FILE = 8,
  KIVO_ERROR_BAD_FRAME_SIZE = 9,
  KIVO_ERROR_OUT_OF_MEMORY = 10,
  KIVO_ERROR_TOO_MANY = 11,
  KIVO_ERROR_NONE = -1,  // the steps' "carry on"
};

// Four rows (Cr, Cb, constant, Y weights) of four columns (R, G, B, A) on samples scaled to 0..1;
// files with the fifth plane keep their six HDR parameters in the first six floats instead.
struct KivoColourMatrix {
  float m[16];
};

// The service threads a handle may use: "Kivo IO" and "Kivo Snd" (kivo_service_threads.h).
constexpr uint32_t KIVO_SERVICE_KINDS = 2;

struct KivoHandle {
  uint32_t width, height;
  uint32_t frameCount;
  int32_t currentFrame;  // 1-based; -1 until the open positions the handle
  int32_t lastFrame;
  uint32_t rateNumerator, rateDenominator;  // playback rate: the preset when it applies, else the header's
  int32_t errorFlag;
  uint32_t flags;        // open flags merged with the header's
  uint32_t headerFlags;  // the header's flags word unchanged
  uint32_t largestFrame;
  uint32_t openedTrackCount;
  int32_t fileTrackCount;
  uint32_t extensionLength;  // bytes after the colour block, without the per-slice limit table
  int32_t soundOn;
  int32_t soundOffFrame;  // the last decoded frame when the sound went off; 0 after a restart
  uint32_t videoOn;
  int32_t skipState;   // 0 none; 1 the frame clock found the frame on time; 2 it skipped the frame
  int64_t timeMark;    // ms of the first conversion of the current frame; -1 after a frame end; 0 accounted
  int32_t lastDecodedFrame;       // 0 before the first decode
  uint32_t framesDone;
  uint32_t soundClaimCounter;     // atomic: the next sound share to hand out
  uint32_t loopTimer;             // milliseconds when frame 1 was last reached; 0 never
  uint32_t loopResync;            // frame 1 came round after a long run: the sound restarts in sync
  uint32_t passFollows;           // another pass follows the last frame
  uint32_t asyncDecoding;         // atomic: an asynchronous decode is in progress
  uint32_t asyncThreadCount;      // decode threads asked to decode the current frame
  uint64_t asyncThreadMask;       // bit n: decode thread n works on the current frame
  uint32_t soundPacketsReported;  // a frame's sound packets ran past its end (reported once)
  const uint8_t* videoData;       // the current frame's video data, found at frame begin
  const char* decodeErrorText;    // why the error flag was set by a decode
  uint32_t gpuMode;  // opened with KIVO_OPEN_GPU
  const struct KivoVideoDecoder* decoder;  // of the file's revision, as registered at open; null none
  uint32_t readPending;  // atomic
  uint32_t closeStep;    // atomic: 0 while open, then the step the close has reached
  KivoColourMatrix colourMatrix;
  uint64_t startOffset;   // where the video starts in its file
  uint64_t peakBytesPerSecond;
  KivoFrameBufferDesc* frameBuffers;  // the active description
  int32_t frameInBuffers;
  uint32_t paused;
  const uint8_t* frameData;  // the current frame's bytes
  uint8_t* frameReadBuffer;  // the index's largest frame + 5376 bytes; absent with the data in memory
  const uint8_t* fileImage;  // the data from the first frame on (memory image); the whole file (header only)
  uint64_t dataSize;         // file size less 8, plus 2^32 for each wrap of the frame offsets
  uint64_t bytesAllocated;
  uint64_t frameOffset;  // file offset of the current frame
  uint32_t magic;
  uint32_t outstandingWork;  // atomic
  uint32_t frameSize;
  uint32_t keyFrame;
  KivoSliceLayout slices;
  const uint64_t* frameIndex;  // frame count + 1 offsets; bit 0 marks a key frame
  const uint32_t* trackMaxSizes;
  const uint32_t* trackFormats;
  const uint32_t* trackIds;
  const uint32_t* openedTracks;        // file-track numbers of the opened tracks
  struct KivoTrackState* trackStates;  // one per opened track
  uint8_t tracksStarted;               // the opened tracks are started in the mixer
  const uint8_t* imageEnd;             // one past the caller's memory image; null for other sources
  uint32_t peakWindowStart;  // 0-based frame where the busiest second starts
  uint32_t registrySlot;     // 1-based; 0 when not registered
  KivoIoState io;
  uint8_t usesServiceThread[KIVO_SERVICE_KINDS];         // by KivoServiceKind
  uint32_t serviceThreadGeneration[KIVO_SERVICE_KINDS];  // start count to wait for at close; 0 none
  uint32_t* statisticsRings[7];
  uint32_t roundedRate, ringLength, ringStep, ringPosition;
  uint32_t indexEntries;
  int32_t lateLimit;  // milliseconds
  uint32_t openTime;  // milliseconds the open took
  // Frame clock and statistics (kivo_frame_clock.h); milliseconds of the clock.
  uint32_t clockStart;     // when the frame after the clock frame is due; 0 while the clock is stopped
  uint32_t clockFrame;     // frames done when the clock started, less 1
  uint32_t pauseOffset;    // how much of the current frame had passed when the clock stopped
  uint32_t lateFlag;       // a frame was far behind: the sound restarts in sync at the next step
  uint32_t skippedFrames, skipsInRow, soundForcedFrames;
  uint32_t lastFrameEndTime;     // 0: the next gap is not measured
  uint32_t longestGaps[2];       // the longest and the second longest time between frame ends
  uint32_t longestGapFrames[2];  // the frame before each
  uint32_t firstFrameTime;
  uint32_t decodeTime, soundDecodeTime;  // atomic: added by the decoding threads
  uint32_t showTime;
  uint32_t idleReadMark, busyReadMark;  // the read-ahead's idle and busy read times at the first frame end
  uint32_t headerRateNumerator, headerRateDenominator;
  KivoFrameBufferDesc* ownFrameBuffers;
  void* revisionFDecoder;
  void* secondGenDecoder;  // the integer second generation's state, or the first generation's
  KivoArena* arena;
  const uint32_t* sliceLimits;  // KivoSliceLimitEntries, second generation only
  const uint8_t* extension;     // header extension after the colour block (header only: all of it)
  uint32_t openSerial;          // handles opened before this one in the process
  uint8_t* subtitleBuffer;      // the subtitle file as read, parsed in place
  uint64_t subtitleCapacity;
  uint8_t* subtitleTable;  // room for the parsed subtitles
  uint64_t subtitleTableCapacity;
  struct KivoSubtitles* subtitles;  // null when none
};
using HKIVO = KivoHandle*;

// The name argument for an open descriptor with KIVO_OPEN_FILE_HANDLE.
inline const void* KivoDescriptorName(int fd) { return reinterpret_cast<const void*>(static_cast<intptr_t>(fd)); }

// Opens a file name, a descriptor or a memory image (see the flags). `imageLength` is the byte length
// of a memory image: offsets beyond it are refused; 0 trusts the image's own size field.
HKIVO KivoOpen(const void* name, uint32_t openFlags, uint64_t imageLength = 0);
// Stops everything the handle started and frees it; null does nothing.
void KivoClose(HKIVO handle);

// Settings of the next KivoOpen only, successful or not.
void KivoPresetFileOffset(uint64_t offset);
// Ignored when either term is 0.
void KivoPresetFrameRate(int32_t numerator, int32_t denominator);
void KivoPresetIOBufferSize(uint64_t bytes);
void KivoPresetSimulatedRate(int32_t bytesPerSecond);
// Keeps at most 32 ids; returns the number kept.
uint32_t KivoPresetSoundTracks(uint32_t count, const uint32_t* ids);

// A copy of the last-error text, valid on the calling thread until its next call.
const char* KivoLastError();
// Sets the last-error text (null: "Kivo Error"), at most 254 characters.
void KivoSetError(const char* message);
// Sets the message of an open error; KIVO_ERROR_OPEN_FILE keeps a text that is already there.
void KivoSetErrorCode(KivoOpenError code);
const char* KivoOpenErrorText(KivoOpenError code);
