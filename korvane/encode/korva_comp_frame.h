// The frame encoder of the Korvane compressor. The first pass decides, frame by frame, how every 4 x 4
// block is coded (skipped, one solid colour, two colours with a pattern, four 2 x 2 quarters, two
// doubled rows or all 16 pixels): each block starts at its cheapest kind and is upgraded, best error
// drop per bit first, until the frame's bit budget is spent. A frame with too much change becomes a
// key frame. The pass keeps the picture the decoder will show, counts the symbols of the four video
// trees and writes each frame's sound chunk and block runs to the temporary file. The second pass
// reads the runs back and writes the same runs with the trees' codes; both passes share the run
// writers, so the symbols counted are the symbols written.
//
// Temporary record of a frame: u32 sound chunk length n, the n bytes of the chunk, then run records
// until the frame's blocks are covered. A run record starts with its type byte (run index in bits
// 2-7, block type in bits 0-1); two-colour runs add a 4-byte block word per block, full runs a mode
// byte (0 16 pixels, nothing more; 1 quads, 4 colours per block; 2 doubled rows, 8 per block), solid
// runs the colour byte, skip runs nothing.
#pragma once

#include <cstdint>

#include "filters/frame_job.h"
#include "korvane/encode/korva_audio_enc.h"
#include "korvane/encode/korva_comp_fit.h"
#include "korvane/encode/korva_comp_rate.h"
#include "korvane/encode/korva_huff.h"
#include "korvane/encode/palette_reduce.h"
#include "platform/buf_file.h"

// How a block is coded, cheapest first.
enum KorvaCompBlockKind : uint8_t {
  KORVA_KIND_SKIP = 0,
  KORVA_KIND_SOLID = 1,
  KORVA_KIND_TWO_COLOUR = 2,
  KORVA_KIND_QUADS = 3,
  KORVA_KIND_ROW_PAIRS = 4,
  KORVA_KIND_PIXELS = 5,
};
// Per block: the current kind in bits 0-3, the next candidate kind in bits 4-7 (0: final).
using KorvaCompBlockChoice = uint8_t;

// Per block, what the runs write: a two-colour word (bit 15 clear, pattern not 0, as KorvaBlockFit's
// twoWord), or one of these.
using KorvaCompBlockWord = uint32_t;
constexpr KorvaCompBlockWord KorvaWordPixels = 0;  // full block, 16 pixels
constexpr KorvaCompBlockWord KorvaWordSolid = 0x8000;  // plus the colour
constexpr KorvaCompBlockWord KorvaWordSkip = 0x8100;
constexpr KorvaCompBlockWord KorvaWordQuads = 0x8200;
constexpr KorvaCompBlockWord KorvaWordRowPairs = 0x8300;

// The four video trees: two-colour patterns, two-colour colour pairs, full-block pixel pairs, block
// type words.
constexpr uint32_t KorvaTreePatterns = 0, KorvaTreeColourPairs = 1, KorvaTreePixelPairs = 2, KorvaTreeTypes = 3;

// Skip errors of blocks that may not be skipped.
constexpr uint32_t KorvaSkipNotAllowed = 0xfffffff;   // key frames
constexpr uint32_t KorvaSkipOutsideWindow = 0xffffffe;  // a pixel the decoder shows lies outside the window
// Errors of blocks that stay unchanged into a frame with a new palette.
constexpr uint32_t KorvaErrorKeepExact = 0xffffff;

// A run is written in pieces of one type word each: 2048, 1024, 512, 256, 128 while that many
// remain, then 59 while 59 remain, then the rest. The length of the next piece of a run of `remaining`
// blocks.
uint32_t KorvaCompRunPiece(uint32_t remaining);
// The run index of a piece of 1 to 59, 128, 256, 512, 1024 or 2048 blocks.
uint32_t KorvaCompRunIndex(uint32_t length);

// One frame's block words and the colours that quads and doubled-row words refer to; `pixels` holds
// the frame's blocks (16 bytes each, raster order of blocks, rows of a block top first) for full
// blocks.
struct KorvaCompFrameBlocks {
  uint32_t count;
  KorvaCompBlockWord* words;
  uint8_t* quads;    // 4 per block: top-left, top-right, bottom-left, bottom-right
  uint8_t* doubled;  // 8 per block: upper row (rows 0 and 1), lower row (rows 2 and 3)
  uint8_t* pixels;   // 16 per block
};
// Null when memory runs out.
KorvaCompFrameBlocks* KorvaCompFrameBlocksCreate(uint32_t count);
void KorvaCompFrameBlocksFree(KorvaCompFrameBlocks* blocks);

// Rearranges a picture into 16-byte blocks: stored row y of the frame is picture row y x rowStep / width
// (rowStep = width, or 2 x width to take the even rows of a full picture).
void KorvaCompGatherBlocks(const uint8_t* picture, uint32_t width, uint32_t storedHeight, uint32_t rowStep,
                           uint8_t* blocks);
// The reverse, for a picture of width x storedHeight with rows `pitch` bytes apart.
void KorvaCompScatterBlocks(const uint8_t* blocks, uint32_t width, uint32_t storedHeight, uint8_t* picture,
                            uint32_t pitch);

// Average code length in bits of a histogram of 256 counts: sum of c x min(32, -log2(c / total))
// over the non-zero counts, divided by the total (0 for an empty histogram).
float KorvaCompEntropyBits(const uint32_t* histogram);

// The run writers. In the first pass (trees counting, file = the temporary file) each piece's type
// word and block values are counted in their trees and the run record is written; in the second pass
// (trees built, file = the output) the codes are written.
struct KorvaCompRunSink {
  bool firstPass;
  KorvaHuffTree* const* trees;  // the four video trees
  BufFile* file;
};
// Each writes the run of `count` blocks of its kind starting at block `first`, in pieces.
void KorvaCompEmitTwoColour(const KorvaCompRunSink& sink, const KorvaCompFrameBlocks& blocks, uint32_t first,
                            uint32_t count);
void KorvaCompEmitFull(const KorvaCompRunSink& sink, const KorvaCompFrameBlocks& blocks, uint32_t first,
                       uint32_t count);
void KorvaCompEmitDoubled(const KorvaCompRunSink& sink, const KorvaCompFrameBlocks& blocks, uint32_t first,
                          uint32_t count);
void KorvaCompEmitQuads(const KorvaCompRunSink& sink, const KorvaCompFrameBlocks& blocks, uint32_t first,
                        uint32_t count);
void KorvaCompEmitSolid(const KorvaCompRunSink& sink, uint32_t colour, uint32_t count);
void KorvaCompEmitSkip(const KorvaCompRunSink& sink, uint32_t count);
// All of a frame's blocks as runs: from the current block a run of full 16-pixel blocks, of doubled
// rows, of quads, of solid blocks of one colour, of skipped blocks, of two-colour blocks (each the
// longest that starts there, possibly none), repeated until every block is written.
void KorvaCompWriteRuns(const KorvaCompRunSink& sink, const KorvaCompFrameBlocks& blocks);

// Second pass: reads one frame's run records (after its sound chunk) into blocks->words, quads and
// doubled. False when a record is damaged: a run longer than the blocks left, an unknown mode, a
// two-colour word that is not one, or the file ending early; nothing past the arrays is written.
bool KorvaCompReadBlockRecords(BufFile* temporary, KorvaCompFrameBlocks* blocks);

// What the first pass works with. The window and the plan belong to the caller; the window must be
// initialised (KorvaCompLookAheadInit) on pictures of width x full height and not yet started.
struct KorvaCompFirstPassSetup {
  uint32_t width;         // a multiple of 4
  uint32_t storedHeight;  // a multiple of 4
  uint32_t rowStep;       // bytes between stored rows in the window's pictures: width, or 2 x width
  uint32_t frames;        // N, the ring frame included
  uint32_t keyFrameEvery;  // frames after an intra frame until the next one is coded without skips; 0: never
  uint32_t autoKeyLimit;   // blocks that may be coded (not skipped) before a frame becomes a key frame
  uint32_t frameTime;      // frame duration in 10 microsecond units
  int32_t firstFrameNumber;  // the input's first-frame offset, for messages
  KorvaLookAhead* window;
  KorvaCompRatePlan* plan;  // the window's plan: promoted frames become key frames in its key plan
  KorvaHuffTree* const* trees;  // the four video trees, counting
  BufFile* temporary;
  KorvaAudioEnc* audio;     // bound to the temporary file, or null
  FrameJobDispatcher parallelFor;  // null: the calling thread alone
  KorvaCompMessageCallback message;  // status texts (kind 0) and errors (kind 2); answers the failure flag
  void* context;
  // Frame counter and percent of the run (92 x (n + 1) / N); true stops the pass (the failure flag).
  bool (*progress)(void* context, uint32_t frame, uint32_t percent);
};

// The first pass's per-run state (one allocation each, freed by KorvaCompFrameEncoderFree).
struct KorvaCompFrameEncoder {
  KorvaCompFirstPassSetup setup;
  uint32_t blocks;
  KorvaFitTables* tables;
  uint8_t* current;          // this frame's blocks
  uint8_t* previousDecoded;  // what the decoder shows before this frame (after it, once coded)
  uint8_t* previousInput;    // the previous frame's blocks
  KorvaBlockFit* fits;       // kept from frame to frame
  uint8_t* fitted;
  uint32_t* skipError;       // per block, this frame's
  uint32_t* errors;          // per block, this frame's: solid, two-colour, quads, doubled
  KorvaCompBlockChoice* choice;
  double* heapRatio;
  uint32_t* heapBlock;
  uint32_t heapSize;
  KorvaCompFrameBlocks* frame;  // this frame's words and colours; pixels = current
  uint64_t nextBudget;          // bytes, for the frame after the current one
  bool nextPaletteChanged;
  uint32_t sinceIntra;          // frames since the last intra-coded frame
  uint64_t soundConsumed;       // PCM bytes the audio encoder took
  bool key;                     // the frame just coded was a key frame (also when promoted)
  bool intra;                   // the frame just coded was coded without skips
};

// Null when memory runs out.
KorvaCompFrameEncoder* KorvaCompFrameEncoderCreate(const KorvaCompFirstPassSetup& setup);
void KorvaCompFrameEncoderFree(KorvaCompFrameEncoder* encoder);
// Codes frame n (frames in order from 0). False on failure (reported through the message callback) or
// when the progress hook asks to stop.
bool KorvaCompEncodeFrame(KorvaCompFrameEncoder* encoder, uint32_t n);
// Restores the upgrade heap below a position.
void KorvaCompHeapSiftDown(KorvaCompFrameEncoder* encoder, uint32_t position);

// The whole first pass over the setup's N frames. False on failure ("Out of memory." when the state
// cannot be had; write errors, the sound's complexity error and read failures are reported too).
bool KorvaCompFirstPass(const KorvaCompFirstPassSetup& setup);

// Second pass, one frame: writes its video (the runs of blocks->words with the trees' codes) at the
// output's current bit position. blocks->pixels must hold the frame's blocks, read again.
void KorvaCompWriteVideo(const KorvaCompFrameBlocks& blocks, KorvaHuffTree* const* trees, BufFile* output);
