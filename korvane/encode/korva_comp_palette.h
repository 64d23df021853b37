// The Korvane compressor's palette per frame: which palette each frame uses (the input's own, one
// from a palette file, or one built from the colours of the next frames), the mapping of the frame's
// pixels to it, and the palette chunk of a frame whose palette changed.
//
// The state is a record of the command's run state. Frames come in as KorvaSourceFrame records; the
// palette source (a second reader on the palette file or on the input itself) is reached through the
// hooks of a KorvaPaletteSource, so this library never opens a file itself.
#pragma once

#include <cstdint>

#include "filters/frame_job.h"
#include "korvane/encode/palette_reduce.h"
#include "platform/buf_file.h"

// The palette switches as the command parsed them.
struct KorvaPaletteSwitches {
  int32_t palMode = 1;       // 1 copy the input's palettes, 2 new palette, 3 new palette at input palette changes
  int32_t colors = 256;      // entries of the window
  int32_t palStart = -1;     // first entry of the window; -1: centred
  int32_t palEvery = 65536;  // frames per palette
  int32_t palRotate = 0;     // entries left for rotation
  int32_t halftone = 0;      // 0 automatic, 1 always, other never
  int32_t winColors = 0;     // system colours: 0 when a palette is built, 1 always, 2 never
  bool palFile = false;      // a palette file is given
};

// Brings the switches into their ranges: modes other than 1 to 3 give 1, colours outside 1..256 give
// 256, an absent or too large start (256 - colours at most, not negative) the centred or last start,
// frames per palette outside 1..65536 give 65536, a rotation above (colours + 1) / 2 or negative gives
// (colours + 1) / 2. The window always keeps at least one entry.
KorvaPaletteSwitches KorvaPaletteSwitchesSettle(KorvaPaletteSwitches raw);
uint32_t KorvaPaletteWindowCount(const KorvaPaletteSwitches& s);

// One frame as the reader delivered it.
struct KorvaSourceFrame {
  const uint8_t* pixels;   // B, G, R, X bytes, or floats with a float pixel code
  int32_t pitch;
  uint32_t width, height;
  int32_t pixelCode;       // FramePixelCode
  bool palettised;         // the pixels are palette colours of an indexed input (no filter but crops)
  const uint8_t* palette;  // the input's 256 R, G, B entries (null for a true-colour input)
  bool paletteChanged;     // the input's palette changed with this frame
  bool firstSourceFrame;   // the input's first source frame
  uint32_t sourceFrames;   // source frames of the input
};

// The palette source: a second reader, opened when a palette is first built. open gives false after
// reporting "Error opening palette graphics file."; read shows its progress line ("Analyzing colors in
// frame %i of %i...") and gives one of KorvaSourceRead.
enum KorvaSourceRead : int32_t { KORVA_SOURCE_FAILED = -1, KORVA_SOURCE_END = 0, KORVA_SOURCE_FRAME = 1 };
struct KorvaPaletteSource {
  void* context;
  bool (*open)(void* context);
  int32_t (*read)(void* context, KorvaSourceFrame* frame);  // KorvaSourceRead; a failure was reported
  void (*close)(void* context);
};

// Two 32-bit work frames for one source, grown to its size.
struct KorvaWorkBuffers {
  uint8_t* frames[2];
  uint64_t bytes;
};

void KorvaWorkBuffersFree(KorvaWorkBuffers* work);

// A frame ready for mapping: the input's own pixels or a work buffer.
struct KorvaPreparedFrame {
  const uint8_t* pixels;
  int32_t pitch;
  bool direct;  // the input's own palette colours, neither dithered nor converted
  bool valid;   // false when a work buffer could not be had
};

struct KorvaCompPaletteState {
  KorvaPaletteSwitches switches;
  uint32_t width, height;  // output frames
  FrameJobDispatcher parallelFor;
  uint32_t workers;
  KorvaCompMessageCallback message;
  KorvaPaletteSource source;

  uint8_t framePalette[768];    // chosen for the frame just read
  uint8_t codedPalette[768];    // what the frame is coded with
  uint8_t decoderPalette[768];  // what the decoder holds before the frame's palette chunk
  uint8_t* picture;             // the frame's indices, width x height
  uint32_t windowFirst, windowCount;
  bool rotated;                 // the window starts at PalStart + PalRotate
  int32_t framesUntilBuild;     // 0: build with the next frame
  bool sourceOpen, sourcePending, firstOfPass;
  KorvaSourceFrame pending;
  KorvaPreparedFrame pendingPrepared;
  PaletteHistogram* histogram;
  uint16_t* cache;
  bool cacheValid, nearestMapValid, exactUsedLast;
  uint8_t nearestMap[256], identityMap[256];
  KorvaWorkBuffers inputWork, sourceWork;
};

// Null when memory runs out. The switches are settled here.
KorvaCompPaletteState* KorvaCompPaletteCreate(const KorvaPaletteSwitches& switches, uint32_t width, uint32_t height,
                                              FrameJobDispatcher parallelFor, uint32_t workers,
                                              KorvaCompMessageCallback message, const KorvaPaletteSource& source);
void KorvaCompPaletteFree(KorvaCompPaletteState* state);
// Back to the start of a pass: palettes and picture zeroed, the source closed, a build due at once,
// the window at its start.
void KorvaCompPaletteRewind(KorvaCompPaletteState* state);

// Dithers or converts a frame as the halftone setting asks (never for a palette file).
KorvaPreparedFrame KorvaCompPrepareSource(const KorvaSourceFrame& frame, int32_t halftone, bool paletteFile,
                                          KorvaWorkBuffers* work, FrameJobDispatcher parallelFor);

// Chooses the frame's palette and maps its pixels into the picture. False on failure (reported).
bool KorvaCompChoosePalette(KorvaCompPaletteState* state, const KorvaSourceFrame& frame, bool* changed);
// Builds a palette into `palette` from the next frames of the palette source; the previous picture's
// index usage steers the placement. Returns the frames covered (65536 at the end of the source), 0 on
// failure (reported).
uint32_t KorvaCompBuildPalette(KorvaCompPaletteState* state, uint8_t* palette, const uint8_t* previous);
// After the reader delivered a frame: chooses its palette and tells whether the coded palette changed
// (always at the first frame of a pass). False on failure.
bool KorvaCompPaletteFrame(KorvaCompPaletteState* state, const KorvaSourceFrame& frame, bool* changed);

// The palette chunk from `previous` to `next` (256 R, G, B entries; colours stored as their top 6 bits)
// into out (at least KorvaPaletteChunkMax bytes): keep runs, copies of earlier entries and colours, or
// all 256 colours. Returns its length (a multiple of 4), 0 when the palettes are equal and runs are
// allowed.
constexpr uint32_t KorvaPaletteChunkMax = 772;
uint32_t KorvaPaletteChunkEncode(const uint8_t* previous, const uint8_t* next, bool allColours, uint8_t* out);
// Writes the frame's palette chunk at the current position against the decoder palette; a key frame
// other than frame 0 gets all 256 colours. False (nothing written) when the palette did not change.
bool KorvaCompWritePaletteChunk(KorvaCompPaletteState* state, BufFile* file, bool key, uint32_t frameIndex);
