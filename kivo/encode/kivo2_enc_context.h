// State of the second-generation video encoder: the per-compressor context that the frame driver
// makes on the first frame and keeps until the compressor closes, the per-macroblock record that the
// wavefront hands to the macroblock coder, and the per-worker scratch of that coder.
//
// The context, its planes, its macroblock records, its bit buffers, its ready heap and its worker
// scratch live in one block of the compressor's arena; the rate model and the decoder state (for the
// reconstruction through the player's own decoder) are separate blocks that it owns.
//
// A frame runs: prepare (geometry, plane pointers, alpha analysis, macroblock set-up), one or more
// tries of the macroblock pass at a quality (every macroblock coded once, in a wavefront over the job
// pool), packing, deblocking edge flags, reconstruction through the decoder, and the swap of the
// reconstruction planes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kivo/decode/kivo2_decoder_state.h"
#include "kivo/decode/kivo2_format.h"
#include "kivo/encode/kivo2_block_bits.h"
#include "kivo/encode/kivo2_block_distortion.h"
#include "kivo/encode/kivo2_enc_kernels.h"
#include "kivo/encode/kivo2_mb_scratch.h"
#include "kivo/encode/kivo2_motion_search.h"
#include "kivo/encode/kivo2_rate_model.h"
#include "kivo/runtime/kivo_frame_buffer.h"
#include "kivo/runtime/kivo_slice_layout.h"
#include "platform/job_pool.h"

struct KivoCompressor;

// Macroblock geometry: 32 x 32 luma pixels, 16 x 16 in each chroma plane.
inline constexpr uint32_t kKivo2EncMbSize = 32;

// Size limits of a macroblock's bits (the coder never writes past them).
inline constexpr uint32_t kKivo2EncMbMaxBits = 0xE000;
inline constexpr uint32_t kKivo2EncMbBitUnits = kKivo2EncMbMaxBits / 16;  // 16-bit units of bits per record

// Kind byte of a macroblock record before and during the choice (the coded kinds are kKivo2MbIntra ..
// kKivo2MbMotionResidual).
inline constexpr uint8_t kKivo2EncKindUnset = 255;  // set up for the frame, not coded in this try
inline constexpr uint8_t kKivo2EncKindChoosing = 16;

// Quarter-mask bits: a 16 x 16 luma quarter lies outside the visible picture (or is ignored).
inline constexpr uint8_t kKivo2EncQuarterTopLeft = 1;
inline constexpr uint8_t kKivo2EncQuarterTopRight = 2;
inline constexpr uint8_t kKivo2EncQuarterBottomLeft = 4;
inline constexpr uint8_t kKivo2EncQuarterBottomRight = 8;

// Quantiser and pattern classes: intra, and motion with residual.
inline constexpr int kKivo2EncClassIntra = 0;
inline constexpr int kKivo2EncClassResidual = 1;

// Measures a 16 x 16 reconstruction of one sub-area of one plane: Kivo2EncDistortion or, in
// masked-alpha mode, Kivo2EncDistortionMasked.
using Kivo2EncDistortionFunction = float (*)(const uint8_t* recon, int32_t reconPitch,
                                             const Kivo2EncDistortionSource& mb, int plane, int32_t srcPitch,
                                             int subArea, Kivo2EncReconActivity* activity);

// One macroblock, in raster order inside the context. The wavefront sets up the geometry and the
// pointers every frame; the coder fills the rest at every try. A record is written only by the worker
// coding it; its right and lower neighbours read it after the wavefront has seen it done.
struct Kivo2EncMacroblock {
  // Set up per frame.
  uint32_t x, y;        // top-left luma pixel (multiples of 32)
  uint32_t index;       // raster index
  uint8_t slice;        // slice that holds the macroblock's row
  uint8_t firstInSlice; // 1 for the first macroblock of its slice
  Kivo2EncMacroblock* left;   // left neighbour, null in the first column
  Kivo2EncMacroblock* above;  // null in the first row of a slice
  Kivo2EncMacroblock* below;  // null in the last row of a slice
  uint32_t dependencies;      // atomic: left adds 1, above adds 4; back to 0 when posted
  uint8_t kind;               // kKivo2EncKindUnset, kKivo2EncKindChoosing, or the coded kind
  uint8_t quarterMask;        // kKivo2EncQuarter* bits
  uint8_t prepared;           // cleared per frame; the coder prepares the source data once
  // Sources at the macroblock (luma, alpha and HDR at x, y; chroma at x / 2, y / 2; null when the
  // plane is absent), visibility masks in masked-alpha mode (else null), and the source activity.
  Kivo2EncDistortionSource source;
  const uint8_t* lumaMask;    // full-size alpha mask at x, y
  const uint8_t* chromaMask;  // half-size alpha mask at x / 2, y / 2
  Kivo2EncDistortionFunction distortion;
  // The encoder's reconstruction planes at the macroblock: the current set (written by the coder) and
  // the previous frame's set. Null when the plane is absent.
  uint8_t* recon[kKivo2Planes];
  const uint8_t* previousRecon[kKivo2Planes];

  // Filled by the coder at every try.
  double bestCost;
  float bestDistortion;
  float copyDistortion;           // from the preparation (delta frames)
  float sourceEnergy;             // from the preparation: squared AC of the transformed source, chroma twice
  float sourceAbsSum;             // from the preparation: |AC| of the transformed source, chroma twice
  uint32_t bestBits;              // size of the chosen coding in bits
  uint32_t planeBytes[kKivo2Planes];  // storage sizes: luma, first chroma, second chroma, alpha, HDR
  uint16_t* bits;                 // kKivo2EncMbBitUnits units owned by the context: the chosen coding
  uint8_t kindList[4];            // most-recently-used kind order after this macroblock
  Kivo2EncVector vectors[4];      // kept vectors for the neighbours' prediction
  int32_t vectorDiffs[8];         // x0..x3, y0..y3 vector differences as coded (motion kinds), else 0
  uint8_t quantiser[2];           // per class: the coded quantiser or the predicted one passed on
  uint32_t pattern[2][kKivo2Planes];  // block patterns per class and plane: coded or passed on
  int32_t dc[kKivo2Planes][16];       // reconstructed DC values by grid cell, for the neighbours
};

// Per-worker scratch of the macroblock coder: large temporaries that need no sharing. The wavefront
// hands one to each participant of a pass and clears it before the participant's first macroblock.
struct alignas(64) Kivo2EncWorkerScratch {
  Kivo2EncCoderScratch coder;
};

// The encoder's context, one per compressor.
struct Kivo2EncContext {
  KivoCompressor* compressor;
  double quality;        // scale of the current try (0.1 when a frame starts)
  uint32_t framesCoded;

  // Plane geometry (pitches in bytes; luma width a multiple of 32).
  uint32_t lumaWidth, lumaPitch, lumaHeight;  // luma height a multiple of 32
  uint32_t decodedHeight;                     // luma height rounded up to 16 from the visible height
  uint32_t chromaWidth, chromaPitch, chromaHeight;
  uint32_t visibleWidth, visibleHeight;
  // Macroblock grid.
  uint32_t columns, rows, mbCount;

  // Plane flags.
  bool alphaPresent;   // compressor flag 0x100000
  bool hdrPresent;     // compressor flag 4
  bool alphaCoded;     // this frame codes the alpha plane
  bool constantAlpha;  // this frame's visible alpha is one value
  uint8_t constantAlphaValue;
  bool maskedAlpha;        // colours under fully transparent alpha need not be kept
  bool fillTransparent;    // fill colours under zero alpha before coding
  bool blendPrediction;    // replace the source by the motion prediction under zero alpha
  Kivo2EncDistortionFunction distortion;

  // The decoder pair: buffer 0 the frame being coded (its source during the macroblock pass, the
  // reconstruction target afterwards), buffer 1 the reference (the compressor's current work planes);
  // currentBuffer names the current entry. The encoder pair: the encoder's two reconstruction sets,
  // currentBuffer the one this frame writes.
  KivoFrameBufferDesc decoderPair;
  KivoFrameBufferDesc encoderPair;
  // The reference's planes (null when absent) and their half-pel planes (right, down, both) for luma,
  // alpha and HDR.
  const uint8_t* reference[kKivo2Planes];
  Kivo2EncHalfPlanes halfPel[3];
  uint8_t* halfPelPlanes[3][3];  // [luma, alpha, HDR][right, down, both]; null when absent
  // The two chroma planes' bilinear predictions half a chroma pixel right, down and both: what the
  // full-pel stage of the motion search compares for chroma, built once per frame instead of per
  // candidate.
  Kivo2EncHalfPlanes chromaHalfPel[2];
  // The reference planes that all the half-pel planes were built from (null: none, or stale), whether
  // alpha's were built too, and the build for the next frame while it runs on the job pool with the
  // next band row its participants claim.
  const uint8_t* halfPelSource[kKivo2Planes];
  bool halfPelAlpha;
  JobsDoneHandle halfPelJob;
  uint32_t halfPelNextRow;  // atomic
  // Alpha masks of masked-alpha mode: full size (luma pitch) and half size (chroma pitch).
  uint8_t* lumaMask;
  uint8_t* chromaMask;
  // What the motion search reads, filled per frame.
  Kivo2EncSearchFrame search;

  // Frame kind and the search's bookkeeping.
  bool key;
  bool forcedKey;
  double bestDeltaDistortion;
  uint32_t bestDeltaBytes;
  uint32_t vaqMode;       // 0 .. 3
  uint32_t deblockBits;   // 0, 0x4000, 0x8000 or 0xC000
  double lambdaFactor;    // the block coder's factor, 1.0

  Kivo2EncRateModel* rateModel;

  // Reconstruction through the decoder (each state lies 64-byte aligned inside its own block). With
  // more workers than slices, the second state decodes the chroma planes beside the first, so that
  // twice as many workers share the reconstruction; both parse every slice.
  void* decoderBlock;
  Kivo2DecoderState* decoder;
  void* chromaDecoderBlock;
  Kivo2DecoderState* chromaDecoder;
  KivoSliceLayout sliceLayout;
  uint32_t sliceCount;
  uint32_t sliceStartRows[KivoMaxSlices];  // luma rows where slices 1.. start; then the luma height

  // Macroblocks, their bit buffers, the ready heap and the worker scratch.
  Kivo2EncMacroblock* macroblocks;
  uint16_t* bitStore;
  uint64_t* readyHeap;  // the wavefront's macroblocks ready to code, one entry per macroblock
  Kivo2EncWorkerScratch* scratch;
  uint32_t scratchCount;
  Kivo2EncMeasureCache* measureCaches;  // one per macroblock (null: the motion search keeps none)

  // Packing results of the current frame.
  uint32_t slice0Bits;  // size in bits of slice 0's macroblock data
  uint32_t frameWord;
};

// Codes one macroblock of the current try (context->quality, context->key): chooses its coding and
// leaves kind, cost, distortion, size, bits, per-plane sizes, predictors and its reconstruction in
// the record and the current reconstruction planes. Called by the wavefront once per macroblock and
// try, after its left and upper neighbours are done.
void Kivo2EncCodeMacroblock(Kivo2EncContext* context, Kivo2EncMacroblock* mb, Kivo2EncWorkerScratch* scratch);
