// What the parts of the compressor library share among themselves: the file's locks, the frame
// writer, the summary builder, the input-frame pool and the choice of pixel conversion.
#pragma once

#include <cstdint>

#include "kivo/encode/kivo_compressor.h"

// The frame writer holds the file while it appends a frame; a rewrite (checkpoint) holds it alone and
// gives up after 250 ms.
void KivoCompWriterEnter(KivoCompressor* compressor);
void KivoCompWriterLeave(KivoCompressor* compressor);

// The layout writer's sink over the compressor's file, or one that discards everything (analysis pass).
KivoCompSink KivoCompOutputSink(KivoCompressor* compressor);

// Codes and writes the oldest window frame, or every window frame with flush.
void KivoCompWriteFrames(KivoCompressor* compressor, bool flush);
// The summary of an analysis pass from the frames written (all of them, or the first m of a pass that
// ended early), or null without memory.
KivoCompPrepass* KivoCompBuildPrepass(const KivoCompressor* compressor);

// The brightest value in nits (rounded to tens below 1000, to hundreds above) that a largest HDR-plane
// byte stands for under a maximum brightness; 0 for byte 0.
uint32_t KivoCompHdrByteNits(uint32_t largestByte, uint32_t maxNits);
// Max nits and measured nits of a summary from the measured peak (linear, 1.0 = SDR white).
void KivoCompPeakNits(float peak, int32_t* maxNits, int32_t* measuredNits);

// A buffer from the pool or a new one; null when memory runs out.
KivoCompInputFrame* KivoCompTakeInputFrame(KivoCompressor* compressor);
// Puts a buffer back on the free list.
void KivoCompReturnInputFrame(KivoCompressor* compressor, KivoCompInputFrame* frame);
// Frees every buffer of the pool.
void KivoCompFreeInputFrames(KivoCompressor* compressor);
// Converts the caller's pixels into the frame's planes: HDR with KivoCompFlagHdr, else limited range
// without KivoCompFlagFullRange and full range with it; alpha with its flag.
void KivoCompConvertInput(KivoCompressor* compressor, KivoCompInputFrame* frame, const void* pixels,
                          int64_t pitchBytes, bool bottomUp, bool isFloat, bool redFirst);
