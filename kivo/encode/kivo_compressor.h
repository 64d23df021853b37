// The compressor library: turns pictures and the sound of several tracks into one main-format file.
//
// A caller opens a compressor (KivoCompressOpen), then for every frame takes an input frame with its
// pixels converted into planes (KivoCompressGetFrame), hands it back with the frame's byte target
// (KivoCompressSubmitFrame) and lets the library code what its two-frame window allows
// (KivoCompressFrame); KivoCompressClose finishes the file. Without an output path the same sequence is
// an analysis pass that writes nothing and ends with a summary (KivoCompressEndPrepass) which the final
// pass takes over (KivoCompressUsePrepass).
//
// The file grows under the output name with ".tmp" appended. Every 2,000,000 bytes or 60 seconds the
// header, the tables and the frame index are rewritten in place and the file is put on disk, so the
// growing file stays playable up to that checkpoint; at close the temporary file replaces the output
// in one rename, so the output name only ever holds a whole file.
//
// The video encoder of each generation is one registered table of entry points. Threads: the caller's
// thread submits, codes and closes; one other thread may take (GetFrame) the next frame meanwhile, and
// another may ask for a checkpoint at any time.
#pragma once

#include <cstdint>

#include "kivo/encode/kivo_comp_sound.h"
#include "kivo/encode/kivo_file_layout.h"

struct BufFile;
struct KivoCompressor;

// The message callback. Kind 1 (progress): the text is a verb ("Compressing", or an encoder's word),
// the pointer the compressor, whose totalFrames, framesWritten and progressFrame may be read; a nonzero
// answer cancels. Kind 2 (message): a text to show; one beginning with '@' is a notice that the caller
// may hide and shows without the '@'.
using KivoCompCallback = int32_t (*)(int32_t kind, void* pointer, const char* text);
constexpr int32_t KIVO_COMP_PROGRESS = 1;
constexpr int32_t KIVO_COMP_MESSAGE = 2;

// Flags of KivoCompressOpen (everything outside KivoCompOpenMask is dropped).
constexpr uint32_t KivoCompOpenMask = 0x35EC007;
constexpr uint32_t KivoCompFlagSliceCode = 0x3;     // 0 .. 3: 2, 3, 4, 8 slices (second generation)
constexpr uint32_t KivoCompFlagDeblock = 0xC000;    // 0x4000 no up-down, 0x8000 no left-right deblocking
constexpr uint32_t KivoCompFlagAlphaWeight = 0x80000;
constexpr uint32_t KivoCompFlagExactColour = 0x400000;  // colour coded as supplied (premultiplied)
constexpr uint32_t KivoCompFlagVaq = 0x3000000;         // VAQ code 0 default, 1 none, 2 light, 3 heavy
// The flags KivoCompFlagHdr, KivoCompFlagGray, KivoCompFlagSound2 and KivoCompFlagAlpha of the file
// layout keep their meaning; the library adds KivoCompFlagFullRange or KivoCompFlagColorBlock.

enum KivoCompPlane : uint32_t {
  KIVO_COMP_Y = 0,
  KIVO_COMP_CHROMA1 = 1,  // Cr (Ct for HDR)
  KIVO_COMP_CHROMA2 = 2,  // Cb (Cp for HDR)
  KIVO_COMP_ALPHA = 3,
  KIVO_COMP_HIGH = 4,  // the HDR plane
  KIVO_COMP_PLANES = 5,
};

// One input-frame buffer of the compressor's pool. Planes are 64-byte aligned, rows at the aligned
// widths; alpha and the HDR plane are null without their flags.
struct KivoCompInputFrame {
  uint8_t* planes[KIVO_COMP_PLANES];
  KivoCompInputFrame* nextFree;  // free list
  KivoCompInputFrame* nextAll;   // list of every buffer
};

// Results of an encoder's frame call.
constexpr int32_t KIVO_COMP_ENCODE_FAILED = 0;
constexpr int32_t KIVO_COMP_ENCODE_DELTA = 1;
constexpr int32_t KIVO_COMP_ENCODE_KEY = 5;

// A video encoder as the library calls it.
struct KivoCompVideoEncoder {
  // Codes the frame in window slot `slot` (0 or 1) to about `target` bytes; a quality above 0.000001
  // codes at that quality instead. Second generation: sizes[0] = bytes of the frame block in
  // codedOutput. First generation: sizes[0..3] = bytes (multiples of 4) of the Y, Cr, Cb and alpha
  // bitstreams in codedPlanes[0..3], 0 for a plane not written, and the planes' squared errors in
  // errors[0..3]. Returns KIVO_COMP_ENCODE_KEY for a key frame, DELTA for another, FAILED on failure.
  int32_t (*encodeFrame)(KivoCompressor* compressor, uint32_t slot, uint32_t target, uint32_t sizes[4],
                         uint32_t errors[4], float quality);
  // Frees what the encoder made (its state in encoderState); called once at close.
  void (*free)(KivoCompressor* compressor);
};

enum KivoCompGeneration : int32_t {
  KIVO_COMP_FIRST_GEN = 0,   // format versions below 200
  KIVO_COMP_SECOND_GEN = 1,  // 200 and above
};

// Registers the encoder of a generation; null returns to the built-in one. Compressors opened earlier
// keep theirs.
void KivoCompRegisterEncoder(KivoCompGeneration generation, const KivoCompVideoEncoder* encoder);

// The analysis-pass summary that the final pass takes over: per-frame byte targets and key flags, and
// what the pass found of brightness and alpha. One MemAlloc block.
struct KivoCompPrepass {
  uint32_t frameCount;
  uint32_t* targets;  // per frame
  uint8_t* keyFlags;  // per frame, 1 = key frame in the analysis pass
  int32_t maxNits;    // 0 without HDR data, 80 at SDR white, else a multiple of 500 from 1000 to 10000
  int32_t measuredNits;  // brightest value, rounded to tens below 1000 and hundreds above; at most 10000
  int32_t constantAlpha;  // the one alpha value of every frame, or -1
};

// The compressor record; encoders read and write its window, planes and buffers. One arena block with
// everything it owns. bytesWritten and framesWritten are stored atomically after each frame, so that
// another thread (a status timer) may read them with qxAtomicLoad64 and qxAtomicLoad32.
struct KivoCompressor {
  uint64_t bytesWritten;  // file size after the last frame (analysis pass: as if written)
  int32_t errorFlag;      // an encoder or a disk write failed
  uint32_t totalFrames;
  uint32_t framesWritten;
  int32_t progressFrame;  // frame last reported to the callback, -1 none in particular
  char* outputPath;       // whole paths, null in an analysis pass
  char* tempPath;
  uint32_t width, height;
  uint32_t rateNumerator, rateDenominator;  // reduced
  uint32_t flags;
  int32_t version;
  uint32_t* frameIndex;  // totalFrames + 1 entries as they go to the file
  uint32_t lumaWidth, lumaHeight, chromaWidth, chromaHeight;  // aligned plane sizes
  KivoCompTrack* tracks;
  uint32_t trackCount;
  int32_t keyInterval, keyCountdown;
  BufFile* file;  // null in an analysis pass
  // 1 until the first frame; then the frame word's constant-alpha bit (0x80000) and value (top byte)
  // while every frame so far had the same constant alpha, else 0.
  uint32_t constantAlpha;
  uint32_t sliceCode;
  // Per-slice plane sizes of the last coded frame (plane * 13 + slice), left by the encoder.
  uint32_t sliceBytes[KivoCompPlaneCount * KivoCompSliceSlots];
  uint32_t vaqCode, deblockCode;
  uint32_t keyBonus;  // extra bytes per key frame from the key rate
  uint32_t* frameVideoBytes;  // per frame: video bytes, given target, peak
  uint32_t* frameTargets;
  uint32_t* framePeaks;
  // The window: two slots, the frame being measured and the one before it.
  uint32_t windowTarget[2], windowPeak[2], windowKey[2], windowComplexity[2];
  int64_t carryOver;  // bytes saved (+) or overspent (-) so far, within -/+ the window's budget
  uint32_t windowCount;  // 0, 1 or 2; the next submitted frame fills slot windowCount
  uint8_t* windowPlanes[2][KIVO_COMP_PLANES];
  const KivoCompVideoEncoder* encoder;
  void* encoderState;
  // The input-frame pool, guarded by the spin-lock word.
  KivoCompInputFrame* freeFrames;
  KivoCompInputFrame* allFrames;
  uint32_t poolLock;
  // Two sets of encoder work planes (the reconstructions) and the one holding the reference.
  uint8_t* workPlanes[2][KIVO_COMP_PLANES];
  uint32_t workSelector;
  // Coded output: second generation one buffer; first generation one per plane (Y, Cr, Cb, alpha).
  uint8_t* codedOutput;
  uint64_t codedCapacity;
  uint8_t* codedPlanes[4];
  uint32_t codedPlaneCapacity[4];
  uint8_t* videoScratch;  // first generation: the planes laid out as the frame's video data
  int32_t cancelFlag;
  KivoCompCallback callback;
  uint32_t textLength;
  uint8_t* text;
  uint32_t maxNits;  // 80 .. 10000
  float hdrInvPeak;  // 1 / PQ(max nits / 10000)
  float hdrScaleT, hdrOffsetT, hdrScaleP, hdrOffsetP;
  uint32_t largestHdrByte;
  uint32_t measuredPeak;  // float bits, raised atomically
  uint64_t nextCheckpointBytes;
  uint32_t nextCheckpointTime;
  float quality;
  int32_t prepassAttached;
  KivoCompPrepass* prepass;
  uint32_t writerCount, rewriterCount;  // the file's locks
  KivoCompLayout layout;  // header, tables and index as the file holds them
};

// Opens a compressor; null after a message through the callback. With an output path the file
// "<path>.tmp" is created. The flags are KivoCompOpenMask bits; versions below 200 are the first
// generation. colourInfo is 24 bytes or null. Refused (with a message): sizes outside 1 .. 16384,
// a rate the run-time library would refuse, 0 or more than 1,000,000 frames, more than 256 tracks, a
// track it cannot hold (see KivoCompCheckSoundTrack), text over 1020 bytes, HDR with colour
// information, and a version whose encoder is not registered.
KivoCompressor* KivoCompressOpen(const char* outputPath, uint32_t flags, int32_t version, uint32_t width,
                                 uint32_t height, uint32_t frameCount, uint32_t textLength, const uint8_t* text,
                                 int32_t keyInterval, uint32_t rateNumerator, uint32_t rateDenominator,
                                 uint32_t trackCount, const KivoCompSoundTrack* tracks, uint32_t maxNits,
                                 const uint8_t* colourInfo, uint32_t keyRate, float quality,
                                 KivoCompCallback callback);

// A buffer of the pool with the pixels converted into its planes, or null (no compressor, no memory).
// Pixels are 8-bit B, G, R, A or, with isFloat, four floats a pixel (linear light, 1.0 = SDR white);
// with redFirst R and B trade places; bottomUp: the first row in memory is the picture's bottom row.
KivoCompInputFrame* KivoCompressGetFrame(KivoCompressor* compressor, const void* pixels, int64_t pitchBytes,
                                         bool bottomUp, bool isFloat, bool redFirst);
// Frames kept from an analysis pass for the final pass, so that the final pass need not read and
// convert its input again: the planes of the frames in the order they were kept.
struct KivoCompKeptFrames;
// Room for frameCount frames of the compressor's planes, or null when they would take more than
// byteLimit bytes or memory runs out.
KivoCompKeptFrames* KivoCompressKeepFrames(const KivoCompressor* compressor, uint32_t frameCount, uint64_t byteLimit);
// Keeps a copy of the frame's planes as the next frame; false when the room is full (or a null argument).
bool KivoCompressKeepFrame(KivoCompKeptFrames* kept, const KivoCompInputFrame* frame);
uint32_t KivoCompressKeptCount(const KivoCompKeptFrames* kept);  // 0 for null
// True when the compressor converts pixels into planes as the one whose frames were kept did.
bool KivoCompressCanUseKept(const KivoCompressor* compressor, const KivoCompKeptFrames* kept);
// A buffer of the pool holding kept frame `index`, as KivoCompressGetFrame would have made it from the
// same pixels; null when the compressor converts otherwise, the frame was not kept, or memory runs out.
KivoCompInputFrame* KivoCompressGetKeptFrame(KivoCompressor* compressor, const KivoCompKeptFrames* kept, uint32_t index);
void KivoCompressFreeKeptFrames(KivoCompKeptFrames* kept);
// Gives the frame to the window with its byte target, peak and key request; the buffer goes back to
// the pool (its planes exchanged with the window slot's). A compressor that has all its frames, was
// cancelled or failed takes the buffer straight back.
void KivoCompressSubmitFrame(KivoCompressor* compressor, uint32_t target, uint32_t peak, uint32_t keyRequest,
                             KivoCompInputFrame* frame);
// Measures the submitted frame and codes what the window allows: frame n once frame n + 1 is in, the
// last frame together with the one before it.
void KivoCompressFrame(KivoCompressor* compressor);
// Rewrites header, tables and index in place and puts the file on disk: 1 when done, 0 otherwise
// (no file, a write error, or another rewrite held it for 250 ms).
int32_t KivoCompressCheckpoint(KivoCompressor* compressor);
// Finishes and frees the compressor. Returns the output size in bytes, 0 after a failure, with
// cancel set (the temporary file is deleted), or when no frame was written. A cancel from the progress
// callback still finishes the file so far.
uint64_t KivoCompressClose(KivoCompressor* compressor, int32_t cancel);

// Ends an analysis pass: the summary (null when cancelled or failed); always closes the compressor.
KivoCompPrepass* KivoCompressEndPrepass(KivoCompressor* compressor);
// Attaches a summary before the first frame; the compressor then owns it. 0 when either is null, the
// frame counts differ, a frame was taken already or a summary is attached.
int32_t KivoCompressUsePrepass(KivoCompressor* compressor, KivoCompPrepass* summary);
int32_t KivoCompressGetPrepassAlpha(const KivoCompPrepass* summary);    // -1 for null
int32_t KivoCompressGetPrepassMaxNits(const KivoCompPrepass* summary);  // 0 for null
void KivoCompressFreePrepass(KivoCompPrepass* summary);

// The encoders' progress report: stores the frame number and calls the callback with kind 1; a nonzero
// answer sets the cancel flag. Nothing without a callback.
void KivoCompReportProgress(KivoCompressor* compressor, const char* verb, int32_t frame);
